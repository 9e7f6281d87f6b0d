// The commands on local lights and shadows: switching every light of the
// play's world off and on again, the point and projected light settings
// with the moves of their actors, and the shadow range factor. The lights
// live on entities of a real game world; plays come from cutscene texts.
#include <gtest/gtest.h>

#include <string>

#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_light_commands.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_graph.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// The fixture sets up a simulation with a game world, a scene graph and a cutscene manager. Tests
// build lights with MakeLight, create a cutscene with Play, bind actors to it, then start and tick
// it.
class LightCommands : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    CoTransform::GetStaticType();
    CoPointLight::GetStaticType();
    CoProjectedLight::GetStaticType();
    // Set before the world is made. The setting is static and outlives the test, which is why
    // TearDown puts 2 back.
    SimWorld::SetGameWorldWorkerCount(0);
    simulation.Init();
    simulation.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&simulation);
    scene = CreateSceneGraph(0);
    // A fatal failure in SetUp skips the test body, yet gtest still runs TearDown.
    ASSERT_NE(scene, nullptr);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  // The cutscene manager goes first: ending a play can destroy commands that switch the world's
  // lights back on, and that needs the world. The global pointer is cleared before the simulation
  // it names shuts down, and destroyed components are flushed once the shutdown has queued its
  // own.
  void TearDown() override {
    CutsceneManager::Destroy();
    DestroySceneGraph();
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
    ResourceFolderTest::TearDown();
  }
  SimWorld* GameWorld() { return simulation.GetWorld(WORLD_Game); }
  // An entity of the game world with a transform (unless told) and a light
  // of type L (none for a null type).
  template <class L>
  L* MakeLight(const char* name, bool transform = true) {
    Entity* entity = Entity::Create(Name::Intern("LightProto", kNAME_Copy), GameWorld(), GetKnownDomain(kKD_Player));
    entity->SetName(Name::Intern(name, kNAME_Copy));
    if (transform) entity->AddComponentOfType(CoTransform::GetStaticType());
    return static_cast<L*>(entity->AddComponentOfType(L::GetStaticType()));
  }
  // Creates the cutscene but does not start it, so a test can still bind actors and set the origin
  // on the returned reference. The commands are pasted into the timeline's list, separated by
  // commas.
  CutsceneRef* Play(const std::string& commands) {
    const std::string text = "Cutscene{Name=Lights;Timeline=CutsceneTimeline{Commands=[" + commands + "];};}";
    CutsceneRef* ref = manager->CreateCutsceneFromText(text.c_str());
    EXPECT_NE(ref, nullptr) << text;
    return ref;
  }
  // GetState is negative once the cutscene has left the manager. The limit of 900 ticks, 30
  // seconds of play, keeps a cutscene that does not end from hanging the test; reaching it reports
  // nothing by itself.
  void TickUntilGone(CutsceneRef* ref) {
    for (u32 i = 0; i < 900 && manager->GetState(ref) >= 0; ++i) manager->Tick(1.0f / 30.0f);
  }
  // The tests tick the cutscene manager but not the world, so a moved transform may still be dirty
  // and is brought up to date before it is read. The light's owner must have a transform, so this
  // does not suit a light made without one.
  static vec3 WorldPosition(Component* light) {
    CoTransform* transform = light->GetOwner()->GetComponent<CoTransform>();
    if (transform->IsDirty()) transform->UpdateWorldTransform();
    return transform->GetWorldPosition();
  }

  SimulationManager simulation;
  SceneGraph* scene = nullptr;
  CutsceneManager* manager = nullptr;
};

}  // namespace

// ---- Disable all lights ----

TEST_F(LightCommands, EveryLightOfTheWorldGoesOffUntilTheEndAndEveryOneComesOnAgain) {
  CoPointLight* lamp = MakeLight<CoPointLight>("Lamp");
  CoProjectedLight* window = MakeLight<CoProjectedLight>("Window");
  CoPointLight* hidden = MakeLight<CoPointLight>("Hidden");
  // This light is off before the command starts. It is still counted as disabled and comes on at
  // the end, because the command does not remember how each light stood before.
  hidden->enabled = false;
  // The command stays active: the play ends at its end marker.
  CutsceneRef* ref = Play("CcDisableAllLights{StartTime=0;GroupID=0;},CcEndCutscene{StartTime=0.5;GroupID=0;}");
  ASSERT_NE(ref, nullptr);
  manager->StartCutscene(ref);
  manager->Tick(1.0f / 30.0f);
  EXPECT_FALSE(lamp->enabled);
  EXPECT_FALSE(window->enabled);
  EXPECT_FALSE(hidden->enabled);
  // Still active, and a light made after its start stays on.
  const Array<CutsceneCommand*>& active = ref->GetPlayCopy()->Timeline->GetActive();
  ASSERT_EQ(active.Count(), 1u);
  EXPECT_EQ(static_cast<CcDisableAllLights*>(active[0])->disabledCount, 3u);
  // The lights are switched off when the command starts and not again on later ticks, so a light
  // made in between is left alone.
  CoPointLight* late = MakeLight<CoPointLight>("Late");
  manager->Tick(1.0f / 30.0f);
  EXPECT_TRUE(late->enabled);
  // The end marker at 0.5 seconds ends the play, and the command's destruction with it switches
  // the lights on.
  TickUntilGone(ref);
  EXPECT_LT(manager->GetState(ref), 0);
  EXPECT_TRUE(lamp->enabled);
  EXPECT_TRUE(window->enabled);
  EXPECT_TRUE(hidden->enabled);
}

TEST_F(LightCommands, TwoDisablersBothSwitchOffAndTheFirstDestroyedSwitchesAllOn) {
  CoPointLight* lamp = MakeLight<CoPointLight>("Lamp");
  CutsceneRef* ref = Play("CcNullCommand{StartTime=0;GroupID=0;}");
  ASSERT_NE(ref, nullptr);
  // The commands below are started by hand, outside a tick, so the play has to be made current for
  // them. The second command is declared after this scope and is therefore destroyed while the
  // play is still current.
  CutsceneHelpers::CurrentCutsceneScope current(ref->GetPlayCopy());
  // Made on the heap so that it can be destroyed in mid-test while the second command is still
  // alive.
  auto* first = new CcDisableAllLights;
  CcDisableAllLights second;
  // A skipped play disables them too.
  second.skipping = true;
  first->started = second.started = true;
  first->Start();
  second.Start();
  EXPECT_TRUE(first->lightsDisabled);
  EXPECT_TRUE(second.lightsDisabled);
  EXPECT_FALSE(lamp->enabled);
  // The lamp comes on although the second command still has lightsDisabled set: the disablers keep
  // no common count, unlike the commands that hide the HUD.
  delete first;
  EXPECT_TRUE(lamp->enabled);
  // A clone has switched nothing off.
  CutsceneCommand* clone = second.Clone();
  EXPECT_FALSE(static_cast<CcDisableAllLights*>(clone)->lightsDisabled);
  // Switched off by hand, so that a clone which wrongly believed it had disabled the lights would
  // be caught turning this one on when deleted.
  lamp->enabled = false;
  delete clone;
  EXPECT_FALSE(lamp->enabled);
}

// ---- Point and projected light settings ----

TEST_F(LightCommands, APositionBelowTheThresholdLeavesTheActorAndASetOneGoesThroughTheOrigin) {
  // The threshold lies between 0.000009, which leaves the actor alone, and 0.0001, which moves it.
  // The sign does not matter, as the -2 case shows.
  struct Case {
    const char* position;
    bool moves;
    vec3 local;
  } cases[] = {
      {"<0,0,0>", false, {0, 0, 0}},
      {"<0.000001,0,0>", false, {0, 0, 0}},
      {"<0,-0.000009,0>", false, {0, 0, 0}},
      {"<0.0001,0,0>", true, {0.0001f, 0, 0}},
      {"<0,0,-2>", true, {0, 0, -2}},
  };
  for (const Case& c : cases) {
    CoPointLight* lamp = MakeLight<CoPointLight>("Lamp");
    // A starting place far from the play's origin. A zero position that was applied after all
    // would put the lamp at (100, 0, 50) and not leave it at (7, 8, 9).
    lamp->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(vec3(7, 8, 9));
    CutsceneRef* ref = Play(std::string("CcPointLightSetProperties{StartTime=0;GroupID=0;ActorName=Lamp;Position=") +
                            c.position + ";}");
    ASSERT_NE(ref, nullptr);
    // The origin has no rotation, so a position is simply shifted: <0,0,-2> ends at (100, 0, 48).
    const mat4 origin = mat4::FromQuatPosition(quat::Identity(), vec3(100, 0, 50));
    ref->SetOriginTransform(origin);
    // Binds the entity to the name that the command gives as ActorName. This has to be done before
    // the start, since the command runs at time 0.
    ref->AddNamedEntity(lamp->GetOwner(), Name::Intern("Lamp", kNAME_Copy));
    manager->StartCutscene(ref);
    TickUntilGone(ref);
    const vec3 expected = c.moves ? mat4::TransformPoint3(origin, c.local) : vec3(7, 8, 9);
    const vec3 got = WorldPosition(lamp);
    EXPECT_NEAR(got.x, expected.x, 1e-4f) << c.position;
    EXPECT_NEAR(got.y, expected.y, 1e-4f) << c.position;
    EXPECT_NEAR(got.z, expected.z, 1e-4f) << c.position;
    // The next case makes another "Lamp", so this one leaves the world first.
    lamp->GetOwner()->QueueDelete();
    GameWorld()->FlushDeletions();
  }
}

TEST_F(LightCommands, APointLightCommandWritesEverySettingWithItsDefaultsAndKeepsThemAfterTheEnd) {
  CoPointLight* lamp = MakeLight<CoPointLight>("Lamp");
  // These values differ from what the command will write, so that a setting it failed to touch
  // would show. Radius, for example, goes from 3 to 10 although the text does not mention it.
  lamp->Brightness = 4.0f;
  lamp->Radius = 3.0f;
  lamp->FlickerRate = 2.0f;
  lamp->ShadowAttenuation = 0.2f;
  lamp->AffectStaticOnly = true;
  lamp->Position = vec3(0, 1, 0);
  CutsceneRef* ref =
      Play("CcPointLightSetProperties{StartTime=0;GroupID=0;ActorName=Lamp;Color=<1,0.5,0.25>;InnerRadius=2;}");
  ASSERT_NE(ref, nullptr);
  ref->AddNamedEntity(lamp->GetOwner(), Name::Intern("Lamp", kNAME_Copy));
  manager->StartCutscene(ref);
  TickUntilGone(ref);
  // Read after the play is gone: the settings stay as written, where the light switch-off is
  // undone at the end. Only Color and InnerRadius come from the text, the rest are the command's
  // defaults.
  EXPECT_EQ(lamp->Color, vec3(1, 0.5f, 0.25f));
  EXPECT_EQ(lamp->Brightness, 1.0f);
  EXPECT_EQ(lamp->InnerRadius, 2.0f);
  EXPECT_EQ(lamp->InnerColor, vec3(1, 1, 1));
  EXPECT_EQ(lamp->InnerBrightness, 1.0f);
  EXPECT_EQ(lamp->Radius, 10.0f);
  EXPECT_EQ(lamp->FlickerScale, 0.0f);
  EXPECT_EQ(lamp->FlickerRate, 0.0f);
  EXPECT_EQ(lamp->ShadowAttenuation, 1.0f);
  EXPECT_FALSE(lamp->AffectStaticOnly);
  EXPECT_EQ(lamp->SpecularIntensity, 0.0f);
  // The light's own offset from its actor is not a command setting.
  EXPECT_EQ(lamp->Position, vec3(0, 1, 0));
}

// Each command lacks one thing: PointOnly has no projected light, Loose has no transform, and
// Nobody is not bound to an entity. A Brightness of 9 on either light would mean that a command
// wrote before all its needs were met.
TEST_F(LightCommands, ALightCommandWithoutItsActorLightOrTransformChangesNothing) {
  CoPointLight* pointOnly = MakeLight<CoPointLight>("PointOnly");
  pointOnly->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(vec3(1, 2, 3));
  CoPointLight* loose = MakeLight<CoPointLight>("Loose", false);
  CutsceneRef* ref = Play(
      "CcProjectedLightSetProperties{StartTime=0;GroupID=0;ActorName=PointOnly;Position=<5,5,5>;Brightness=9;},"
      "CcPointLightSetProperties{StartTime=0;GroupID=0;ActorName=Loose;Brightness=9;},"
      "CcPointLightSetProperties{StartTime=0;GroupID=0;ActorName=Nobody;Brightness=9;}");
  ASSERT_NE(ref, nullptr);
  ref->AddNamedEntity(pointOnly->GetOwner(), Name::Intern("PointOnly", kNAME_Copy));
  ref->AddNamedEntity(loose->GetOwner(), Name::Intern("Loose", kNAME_Copy));
  manager->StartCutscene(ref);
  TickUntilGone(ref);
  EXPECT_EQ(pointOnly->Brightness, 1.0f);
  // The position is kept too, so a missing light of the right type also prevents the move to
  // <5,5,5>.
  EXPECT_EQ(WorldPosition(pointOnly), vec3(1, 2, 3));
  EXPECT_EQ(loose->Brightness, 1.0f);
}

TEST_F(LightCommands, AProjectedLightCommandWritesItsSettingsAndRebuildsAPerspectiveProjection) {
  CoProjectedLight* window = MakeLight<CoProjectedLight>("Window");
  // Clears the dirty flag left from creation, so that finding it set later can be put down to the
  // command.
  window->FrameUpdate(0.0f);
  ASSERT_FALSE(window->dirty);
  // Kept as a starting value, since the update above may already have rebuilt the projection.
  const u32 rebuilds = window->rebuilds;
  CutsceneRef* ref = Play(
      "CcProjectedLightSetProperties{StartTime=0;GroupID=0;ActorName=Window;FieldOfView=45;Diameter=4;"
      "Color=<0.5,0.5,1>;AllowSubtractiveBlend=true;}");
  ASSERT_NE(ref, nullptr);
  ref->AddNamedEntity(window->GetOwner(), Name::Intern("Window", kNAME_Copy));
  manager->StartCutscene(ref);
  TickUntilGone(ref);
  EXPECT_TRUE(window->dirty);
  EXPECT_EQ(window->FieldOfView, 45.0f);
  EXPECT_EQ(window->Diameter, 4.0f);
  // Neither distance is in the text, and the command's default is 1000 for both.
  EXPECT_EQ(window->NearDistance, 1000.0f);
  EXPECT_EQ(window->FarDistance, 1000.0f);
  EXPECT_EQ(window->Color, vec3(0.5f, 0.5f, 1));
  EXPECT_TRUE(window->AllowSubtractiveBlend);
  // The command only marks the light dirty. The projection is rebuilt by the next frame update,
  // once for all the changed settings.
  window->FrameUpdate(0.0f);
  EXPECT_EQ(window->rebuilds, rebuilds + 1);
  EXPECT_FALSE(window->dirty);
}

// ---- Shadow range ----

TEST_F(LightCommands, TheShadowRangeFactorIsStoredAsGiven) {
  struct Case {
    const char* text;
    // A factor above 1 is not clamped, and a command without the attribute writes its default of
    // 0.1.
    f32 factor;
  } cases[] = {{"ShadowRange=5;", 5.0f}, {"", 0.1f}, {"ShadowRange=0.5;", 0.5f}};
  for (const Case& c : cases) {
    // Reset to a value that no case expects, so a command that stored nothing would fail in each
    // of them.
    scene->SetShadowRangeFactor(1.0f);
    CutsceneRef* ref = Play(std::string("CcSetShadowRange{StartTime=0;GroupID=0;") + c.text + "}");
    ASSERT_NE(ref, nullptr);
    manager->StartCutscene(ref);
    TickUntilGone(ref);
    EXPECT_EQ(scene->GetShadowRangeFactor(), c.factor) << c.text;
  }
}
