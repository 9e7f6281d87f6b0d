// Environment triggers over the real climate manager and scene graph: the
// climate layer, audio entry and scene override a trigger pushes for the
// first player, their weights by depth, and the meta environment's shared
// overrides.
#include "game/interaction/co_environment_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/curves/attribute_modifier.h"
#include "tests/game/interaction/trigger_test_world.h"
#include "tests/world/climate/climate_test_support.h"

namespace {

// The two bases nest: the climate world is set up first and torn down last, and the trigger world
// opens and closes within it.
class EnvironmentTriggerTest : public ClimateWorldTest, protected triggertest::TriggerTestWorld {
protected:
  void SetUp() override {
    ClimateWorldTest::SetUp();
    CoEnvironmentTrigger::GetStaticType();
    CoMetaEnvironment::GetStaticType();
    Open("EnvironmentTriggerTest");
    AddWeather("Clear");
    // The period refers to the Clear weather by name, so that weather has to be added before this
    // climate.
    fog = AddClimate("Fog", Period("0:0:0", "0:0:0", "PossibleWeather={kWEATHER_Default=" + Ref("Clear") +
                                                         ";};WeatherChances=[1];"));
    ASSERT_TRUE(fog.IsValid());
  }
  void TearDown() override {
    Close();
    ClimateWorldTest::TearDown();
  }

  // The qualified call is needed because this overload hides the base's Player, which also takes a
  // name.
  Entity* Player(const vec3& at) { return TriggerTestWorld::Player("Player", at); }
  // A sphere of `radius` at `at` pushing the fog climate.
  CoEnvironmentTrigger* Trigger(const vec3& at, f32 radius, f32 edge) {
    Entity* entity = Entity::Create(Name::Intern("Hollow"), world, domain);
    auto* trigger = static_cast<CoEnvironmentTrigger*>(CoEnvironmentTrigger::GetStaticType()->CreateObject());
    trigger->SetWorldPosition(at);
    trigger->SetSphere(Sphere{vec3(0, 0, 0), radius});
    trigger->SetEdgeWidth(edge);
    trigger->ClimateOverride = fog;
    // The scene graph registers overrides that carry modifiers only.
    Array<AttributeModifier*> fogModifiers;
    auto* thicker = new FloatAttributeModifier();
    // Only the name is set, as the tests read the override's blend and not the fog it would
    // produce.
    thicker->AttributeName = Name::Intern("FogDensity");
    fogModifiers.PushBack(thicker);
    trigger->SetFogModifiers(fogModifiers);
    // Attached last, so position, sphere, edge, climate and modifiers are in place when the
    // component joins the entity.
    entity->AddComponent(trigger);
    return trigger;
  }
  // Occupants are refreshed before the update so that it works with the player's present place.
  // The time step is zero: the weights the tests read come from position, not from elapsed time.
  static void Tick(CoPlayerTrigger* trigger) {
    trigger->UpdateOccupants();
    trigger->Update(0);
  }
  // The weight of the topmost pushed climate layer, -1 without one.
  f32 PushedWeight() const {
    // The bottom layer is the manager's own, so fewer than two means that no trigger has pushed
    // one.
    if (climate->stack.Count() < 2) return -1.0f;
    return climate->stack.Back()->weight;
  }
  f32 SceneBlend() const {
    const Array<EnvironmentOverride*>& overrides = scene->GetEnvironmentOverrides();
    // Weights run from 0 to 1, so -1 cannot be taken for a real blend.
    return overrides.Count() != 0 ? overrides.Back()->blend : -1.0f;
  }

  RsRef<Climate> fog;
};

}  // namespace

TEST_F(EnvironmentTriggerTest, TheWeightRisesOverTheEdgeBand) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  Entity* probe = Thing("Probe", vec3(0, 0, 0));
  // The weight is the depth below the surface divided by the edge width, held between 0 and 1.
  // With radius 10 and width 4, x = 9 lies 1 deep and gives 0.25, x = 6 lies 4 deep and gives 1,
  // and x = 12 is outside and gives 0.
  const struct {
    f32 x;
    f32 weight;
  } cases[] = {{10, 0}, {12, 0}, {9, 0.25f}, {6, 1}, {2, 1}};
  for (const auto& c : cases) {
    Place(probe, vec3(c.x, 0, 0));
    EXPECT_NEAR(trigger->EnvironmentBlendWeight(probe), c.weight, 1e-5f) << c.x;
  }
  EXPECT_EQ(trigger->EnvironmentBlendWeight(nullptr), 0.0f);
  // A width of zero is raised to 0.001, which leaves a band to divide by. At 9.9 the depth of 0.1
  // is a hundred such widths, so the weight is already full.
  trigger->SetEdgeWidth(0);
  EXPECT_FLOAT_EQ(trigger->GetEdgeWidth(), 0.001f);
  Place(probe, vec3(9.9f, 0, 0));
  EXPECT_EQ(trigger->EnvironmentBlendWeight(probe), 1.0f) << "full just inside the surface";
}

TEST_F(EnvironmentTriggerTest, ThePlayerPushesTheOverridesWeightedByDepthAndTakesThemAlong) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  Entity* player = Player(vec3(30, 0, 0));
  // A tick with the player outside, to show that the trigger pushes nothing by merely existing.
  Tick(trigger);
  EXPECT_EQ(PushedWeight(), -1.0f);
  Place(player, vec3(9, 0, 0));
  Tick(trigger);
  EXPECT_EQ(climate->stack.Back()->climate, fog);
  EXPECT_NEAR(PushedWeight(), 0.25f, 1e-5f);
  EXPECT_NEAR(SceneBlend(), 0.25f, 1e-5f);
  EXPECT_EQ(trigger->GetTrackedEntity(), player);
  Place(player, vec3(7, 0, 0));
  // At x = 7 the depth is 3 of 4, so the climate layer and the scene override both move from 0.25
  // to 0.75 while the player stays inside.
  Tick(trigger);
  EXPECT_NEAR(PushedWeight(), 0.75f, 1e-5f);
  EXPECT_NEAR(SceneBlend(), 0.75f, 1e-5f);
  Place(player, vec3(30, 0, 0));
  Tick(trigger);
  EXPECT_EQ(PushedWeight(), -1.0f);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
  EXPECT_EQ(trigger->GetTrackedEntity(), nullptr);
}

TEST_F(EnvironmentTriggerTest, OnlyTheFirstPlayerDrives) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  // Creation order decides who is first. This player stays outside while the second stands at the
  // centre, so the trigger has one occupant and still pushes nothing.
  Player(vec3(30, 0, 0));
  Player(vec3(0, 0, 0));
  Tick(trigger);
  EXPECT_EQ(trigger->GetEntitiesInside().Count(), 1u);
  EXPECT_EQ(PushedWeight(), -1.0f);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
}

TEST_F(EnvironmentTriggerTest, ADefaultClimateStaysAfterTheExit) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  trigger->SetDefaultClimate = true;
  Entity* player = Player(vec3(0, 0, 0));
  Tick(trigger);
  // The default layer can be null, so this has to stop the test before the next line reads through
  // it.
  ASSERT_NE(climate->GetDefaultLayer(), nullptr);
  EXPECT_EQ(climate->GetDefaultLayer()->climate, fog);
  EXPECT_EQ(PushedWeight(), -1.0f) << "no layer is pushed";
  Place(player, vec3(30, 0, 0));
  // The exit tick would take away a pushed layer, but the default was changed in place and there
  // is nothing to undo.
  Tick(trigger);
  EXPECT_EQ(climate->GetDefaultLayer()->climate, fog);
}

TEST_F(EnvironmentTriggerTest, DeactivatingRemovesTheOverridesAtOnceAndTheNextEntryBringsThemBack) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  Player(vec3(0, 0, 0));
  Tick(trigger);
  // Without this the checks after switching off would pass even if nothing had ever been pushed.
  ASSERT_NE(PushedWeight(), -1.0f);
  trigger->SetActive(false);
  // Read without a tick, so the removal has to happen inside SetActive itself.
  EXPECT_EQ(PushedWeight(), -1.0f);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
  trigger->SetActive(true);
  // The player never moved, so the tick after switching on counts as a new entry. At the centre
  // the depth of 10 exceeds the width of 4, hence the full weight.
  Tick(trigger);
  EXPECT_EQ(PushedWeight(), 1.0f);
}

TEST_F(EnvironmentTriggerTest, WithoutResourcesNothingIsPushedButTheSceneOverride) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  trigger->ClimateOverride = RsRef<Climate>();
  // Asks for the default audio to be replaced while no audio environment is set, which must leave
  // the existing entry alone.
  trigger->SetDefaultAudioEnvironment = true;
  Player(vec3(0, 0, 0));
  const u32 layers = climate->stack.Count();
  // There may be no default audio entry here, so its environment is read and later compared only
  // when one exists.
  AudioEnvironmentEntry* entry = climate->GetDefaultAudioEntry();
  const RsRef<AudioEnvironment> before = entry != nullptr ? entry->environment : RsRef<AudioEnvironment>();
  Tick(trigger);
  EXPECT_EQ(climate->stack.Count(), layers);
  if (entry != nullptr) {
    EXPECT_EQ(entry->environment, before);
  }
  EXPECT_EQ(trigger->GetReverbZone(), nullptr);
}

TEST_F(EnvironmentTriggerTest, AMetaEnvironmentAppliesTheCappedSumAndDropsItAtOnceWhenEmptied) {
  // Two spheres of radius 10 and width 10 whose surfaces lie 7 beyond the
  // player on either side: 0.7 in each.
  CoEnvironmentTrigger* left = Trigger(vec3(-3, 0, 0), 10, 10);
  CoEnvironmentTrigger* right = Trigger(vec3(3, 0, 0), 10, 10);
  // Both triggers give up their own climate, so a climate layer on the stack can only be the meta
  // environment's.
  left->ClimateOverride = RsRef<Climate>();
  right->ClimateOverride = RsRef<Climate>();
  Entity* owner = Entity::Create(Name::Intern("Meta"), world, domain);
  auto* meta = static_cast<CoMetaEnvironment*>(owner->AddComponentOfType(CoMetaEnvironment::GetStaticType()));
  meta->ClimateOverride = fog;
  Array<EntityRef> triggers;
  triggers.PushBack(EntityRef::FromEntity(left->GetOwner()));
  triggers.PushBack(EntityRef::FromEntity(right->GetOwner()));
  meta->SetEnvironmentTriggers(triggers);
  EXPECT_EQ(meta->GetEnvironmentTriggers().Count(), 2u);
  Entity* player = Player(vec3(0, 0, 0));
  meta->Update(0);  // registers with both
  EXPECT_EQ(left->GetListenerCount(), 1u);
  // The triggers tick after the meta has registered with them and before its next update, which
  // then finds the player inside both and sums the weights.
  Tick(left);
  Tick(right);
  EXPECT_NEAR(left->EnvironmentBlendWeight(player), 0.7f, 1e-5f);
  meta->Update(0);
  EXPECT_EQ(PushedWeight(), 1.0f) << "0.7 + 0.7 applies 1";
  Place(player, vec3(40, 0, 0));
  // The player is already outside both spheres, but only the left trigger has looked. The right
  // one still lists the player, so the meta keeps its overrides.
  Tick(left);
  EXPECT_EQ(PushedWeight(), 1.0f) << "one trigger still counts the player";
  Tick(right);
  EXPECT_EQ(PushedWeight(), -1.0f) << "removed at once, before the meta's next update";
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
  owner->QueueDelete();
  // QueueDelete only marks the entity; the flush destroys it. The meta must then be off the
  // trigger's listener list, or the trigger would go on notifying a dead component.
  world->FlushDeletions();
  EXPECT_EQ(left->GetListenerCount(), 0u);
}

namespace {

// With the recording audio system running and environmental reverb on.
class EnvironmentAudioTest : public EnvironmentTriggerTest {
protected:
  void SetUp() override {
    EnvironmentTriggerTest::SetUp();
    StartClimateAudio();
    // The preset has to exist before the Cave environment that names it. Quiet names none and
    // stands for an environment without reverb.
    AddReverbPreset(Name::Intern("Cavern"));
    cave = AddEnvironment("Cave", "ReverbPreset=Cavern;");
    quiet = AddEnvironment("Quiet", "");
  }
  void TearDown() override {
    // The trigger world closes first, so the audio is still running while the triggers go away.
    EnvironmentTriggerTest::TearDown();
    StopClimateAudio();
  }
  RsRef<AudioEnvironment> cave, quiet;
};

}  // namespace

TEST_F(EnvironmentAudioTest, ANamedPresetPlacesAReverbZoneOverTheInnerRadius) {
  struct Case {
    RsRef<AudioEnvironment> audio;
    bool zone;
  } cases[] = {{cave, true}, {quiet, false}, {RsRef<AudioEnvironment>(), false}};
  for (const Case& c : cases) {
    Entity* entity = Entity::Create(Name::Intern("Cave"), world, domain);
    auto* trigger = static_cast<CoEnvironmentTrigger*>(CoEnvironmentTrigger::GetStaticType()->CreateObject());
    trigger->SetWorldPosition(vec3(4, 0, 0));
    trigger->SetSphere(Sphere{vec3(0, 0, 0), 10});
    // Set before the component is attached, since the test never ticks: the zone has to be there
    // right after AddComponent.
    trigger->AudioEnvironmentRef = c.audio;
    entity->AddComponent(trigger);
    ReverbZone* zone = trigger->GetReverbZone();
    ASSERT_EQ(zone != nullptr, c.zone);
    if (zone == nullptr) continue;
    EXPECT_EQ(zone->GetPreset(), Name::Intern("Cavern"));
    EXPECT_EQ(zone->GetPosition(), vec3(4, 0, 0));
    // No edge width is set here, so the inner radius shows the default of 1: 10 - 1 = 9, with the
    // outer distance at the full radius.
    EXPECT_FLOAT_EQ(zone->GetMinDistance(), 9.0f);
    EXPECT_FLOAT_EQ(zone->GetMaxDistance(), 10.0f);
  }
}

TEST_F(EnvironmentAudioTest, ADefaultAudioTriggerRepointsTheDefaultEntryAndItsReverb) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  trigger->SetDefaultAudioEnvironment = true;
  trigger->AudioEnvironmentRef = cave;
  Entity* player = Player(vec3(0, 0, 0));
  Tick(trigger);
  ASSERT_NE(climate->GetDefaultAudioEntry(), nullptr);
  EXPECT_EQ(climate->GetDefaultAudioEntry()->environment, cave);
  EXPECT_TRUE(GetReverbState().on);
  EXPECT_EQ(GetReverbState().preset, Name::Intern("Cavern"));
  Place(player, vec3(30, 0, 0));
  Tick(trigger);
  EXPECT_EQ(climate->GetDefaultAudioEntry()->environment, cave) << "the default stays";
  // Swapped while the player is outside, so it takes the next entry to apply it.
  trigger->AudioEnvironmentRef = quiet;
  Place(player, vec3(0, 0, 0));
  Tick(trigger);
  EXPECT_FALSE(GetReverbState().on) << "an empty preset switches the reverb off";
}

TEST_F(EnvironmentAudioTest, APushedAudioEnvironmentFollowsTheDepth) {
  CoEnvironmentTrigger* trigger = Trigger(vec3(0, 0, 0), 10, 4);
  trigger->AudioEnvironmentRef = cave;
  Entity* player = Player(vec3(9, 0, 0));
  Tick(trigger);
  // Looked up through the handle the trigger keeps. The same pointer is read again after the next
  // tick, so the entry must be updated in place and not replaced.
  AudioEnvironmentEntry* entry = climate->ResolveAudio(trigger->GetOverrides().audioEntry);
  ASSERT_NE(entry, nullptr);
  EXPECT_NEAR(entry->weight, 0.25f, 1e-5f);
  Place(player, vec3(0, 0, 0));
  Tick(trigger);
  EXPECT_EQ(entry->weight, 1.0f);
  Place(player, vec3(30, 0, 0));
  Tick(trigger);
  // After the exit the handle no longer resolves, and the pointer fetched earlier must not be used
  // again.
  EXPECT_EQ(climate->ResolveAudio(trigger->GetOverrides().audioEntry), nullptr);
}
