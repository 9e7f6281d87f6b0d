/*
 * Checks how a cutaway volume fades nearby roofs while a watched entity is inside it and lets them
 * return on exit. The fixture puts a volume of half size 2 at the origin and the player 20 units
 * away. Tests move entities with Walk, which sets the transform and then steps the world so that
 * the volume can react. Activation is read from the counter of each CoCutaway, the fade from its
 * opacity, and hiding from the messages recorded in g_delivered.
 */
#include "game/interaction/co_cutaway.h"

#include <gtest/gtest.h>

#include "effects/effect_manager.h"
#include "game/interaction/co_ability_target.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

class CutawayTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the player and volume would be made in a world that failed to set up.
    if (HasFatalFailure()) return;
    hero = Player(vec3(20, 0, 0));
    volume = Volume("CutTestVolume", vec3(0, 0, 0), 0);
  }
  void TearDown() override {
    // Just one test creates the manager, so the others arrive here without one.
    if (EffectManager::Get() != nullptr) EffectManager::Destroy();
    WorldObjectFixture::TearDown();
  }
  // The volume is its entity's transform.
  CoCutawayVolume* Volume(const char* name, const vec3& at, u32 id) {
    Entity* entity = Entity::Create(Name::Intern(name), Game(), GetKnownDomain(kKD_Debug));
    entity->SetName(Name::Intern(name));
    auto* made = static_cast<CoCutawayVolume*>(CoCutawayVolume::GetStaticType()->CreateObject());
    made->ActivationId = id;
    made->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
    entity->AddComponent(made);
    // The bounds are local, so this moves the box: at x = 1 it spans x from -1 to 3.
    made->SetWorldPosition(at);
    return made;
  }
  CoCutaway* Roof(const char* name, const vec3& at, f32 opacity = 0.0f, u32 id = 0) {
    Entity* entity = Thing(name, at);
    auto* made = static_cast<CoCutaway*>(CoCutaway::GetStaticType()->CreateObject());
    // Opacity and id are set before AddComponent, because a roof added while its volume is
    // occupied is activated and faded during that call.
    made->ActivatedOpacity = opacity;
    made->ActivationId = id;
    entity->AddComponent(made);
    return made;
  }
  void Walk(Entity* who, const vec3& to, int steps = 2) {
    who->GetComponent<CoTransform>()->SetWorldPosition(to);
    Step(steps);
  }
  size_t Count(const char* messageClass) {
    size_t n = 0;
    // Searching backwards from position 0 matches only at the start of the line, and the added
    // space keeps a longer class name with the same beginning from counting.
    for (const std::string& line : worldobjecttest::g_delivered)
      if (line.rfind(std::string(messageClass) + " ", 0) == 0) ++n;
    return n;
  }

  Entity* hero = nullptr;
  CoCutawayVolume* volume = nullptr;
};

TEST_F(CutawayTest, TheRoofFadesOutInTwoThirdsOfASecondAndComesBackWhenThePlayerLeaves) {
  CoCutaway* roof = Roof("CutTestRoof", vec3(3, 0, 0));
  Step(2);
  EXPECT_EQ(roof->GetOpacity(), 1.0f);
  Walk(hero, vec3(0, 0, 0));
  ASSERT_EQ(roof->GetActivations(), 1);
  // With the two steps in Walk this makes 17 since the move, when the roof must still be partly
  // visible; after 8 more, 25 in all, it must be gone.
  Step(15);
  EXPECT_GT(roof->GetOpacity(), 0.0f);
  EXPECT_EQ(Count("HideMessage"), 0u);
  Step(8);
  EXPECT_EQ(roof->GetOpacity(), 0.0f);
  EXPECT_EQ(Count("HideMessage"), 1u);
  Step(5);
  EXPECT_EQ(Count("HideMessage"), 1u) << "once";
  EXPECT_FALSE(roof->IsFading());
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(20, 0, 0));
  // The exit may take a few steps to show, so each pass checks that no unhide message came while
  // the opacity was still zero.
  for (int i = 0; i < 5 && roof->GetOpacity() == 0.0f; ++i) {
    EXPECT_EQ(Count("UnhideMessage"), 0u);
    Step();
  }
  EXPECT_GT(roof->GetOpacity(), 0.0f);
  EXPECT_EQ(Count("UnhideMessage"), 1u) << "as soon as it starts to come back";
  Step(30);
  EXPECT_EQ(roof->GetOpacity(), 1.0f);
}

TEST_F(CutawayTest, HalfOpacityNeverHidesButTakesTheTargetableEffectAway) {
  EffectManager::Create();
  Entity* roofEntity = Thing("CutTestLamp", vec3(3, 0, 0));
  auto* target = static_cast<CoAbilityTarget*>(roofEntity->AddComponentOfType(CoAbilityTarget::GetStaticType()));
  target->TargetableEffect = LastingEffect("Fx/Targetable");
  auto* roof = static_cast<CoCutaway*>(CoCutaway::GetStaticType()->CreateObject());
  roof->ActivatedOpacity = 0.5f;
  roofEntity->AddComponent(roof);
  EXPECT_TRUE(target->IsTargetableEffectRunning()) << "fully visible: shown at once";
  // Forty steps outlast the fade, so the opacity has settled at 0.5, which is not zero and so
  // sends no hide message.
  Walk(hero, vec3(0, 0, 0), 40);
  EXPECT_EQ(roof->GetOpacity(), 0.5f);
  EXPECT_EQ(Count("HideMessage"), 0u);
  EXPECT_FALSE(target->IsTargetableEffectRunning());
  Walk(hero, vec3(20, 0, 0), 40);
  EXPECT_EQ(roof->GetOpacity(), 1.0f);
  EXPECT_TRUE(target->IsTargetableEffectRunning());
}

TEST_F(CutawayTest, OnlyCutawaysOfTheVolumesIdCloserThanItsRangeAreActivated) {
  struct Case {
    const char* name;
    vec3 at;
    u32 id;
    s32 activations;
  } cases[] = {
      {"CutTestNear", vec3(3, 0, 0), 0, 1},
      {"CutTestJustInside", vec3(6.99f, 0, 0), 0, 1},
      {"CutTestExactlyAtRange", vec3(7, 0, 0), 0, 0},
      {"CutTestOtherId", vec3(3, 0, 0), 1, 0},
  };
  std::vector<CoCutaway*> roofs;
  // The range limit is exclusive: 6.99 from the origin is activated and exactly 7 is not. The last
  // roof is near enough but has id 1 where the volume has 0.
  for (const Case& c : cases) roofs.push_back(Roof(c.name, c.at, 0.0f, c.id));
  Walk(hero, vec3(0, 0, 0));
  for (size_t i = 0; i < roofs.size(); ++i) EXPECT_EQ(roofs[i]->GetActivations(), cases[i].activations) << cases[i].name;
}

TEST_F(CutawayTest, AnyExitReleasesEverythingTheVolumeActivatedEvenWithSomebodyStillInside) {
  CoCutaway* roof = Roof("CutTestRoof", vec3(3, 0, 0));
  Entity* companion = Thing("CutTestCompanion", vec3(0, 0, 0));
  volume->AddWatchedEntity(companion);
  Walk(hero, vec3(0, 0, 0));
  // A lower bound, which leaves open whether the two occupants activate the roof once or once
  // each.
  EXPECT_GE(roof->GetActivations(), 1);
  Walk(hero, vec3(20, 0, 0));
  EXPECT_EQ(roof->GetActivations(), 0);
  EXPECT_TRUE(volume->HasEntitiesInside());
}

TEST_F(CutawayTest, TwoVolumesHoldTheRoofUntilBothRelease) {
  CoCutawayVolume* second = Volume("CutTestSecondVolume", vec3(1, 0, 0), 0);
  CoCutaway* roof = Roof("CutTestRoof", vec3(3, 0, 0));
  Walk(hero, vec3(0, 0, 0));
  EXPECT_EQ(roof->GetActivations(), 2);
  // At x = -1.5 the player is still in the first box (-2 to 2) but has left the second (-1 to 3),
  // so one activation remains.
  Walk(hero, vec3(-1.5f, 0, 0));
  EXPECT_FALSE(second->HasEntitiesInside());
  EXPECT_EQ(roof->GetActivations(), 1);
  Walk(hero, vec3(20, 0, 0));
  EXPECT_EQ(roof->GetActivations(), 0);
}

TEST_F(CutawayTest, ARoofMadeWhileThePlayerStandsInRangeStartsFaded) {
  Walk(hero, vec3(0, 0, 0));
  CoCutaway* roof = Roof("CutTestLateRoof", vec3(3, 0, 0), 0.25f);
  EXPECT_EQ(roof->GetActivations(), 1);
  // No step has run since the roof was made, so the faded opacity must come from adding it and not
  // from a fade over time.
  EXPECT_NEAR(roof->GetOpacity(), 0.25f, 1e-4f);
  Step();
  EXPECT_EQ(roof->GetOpacity(), 0.25f);
}

}  // namespace
