/*
 * Sends a player with the robot power through trigger volumes and checks the boost that follows:
 * the turn to the boost's heading, the vignette, the count of distinct ramps and the achievement.
 * Each boost refers to a separate volume entity, whose entry report it needs before it acts. Walk
 * moves the player and steps the world so that the report can arrive, and FinishCutscenes clears a
 * running vignette before the next use.
 */
#include "game/interaction/co_robot_boost.h"

#include <gtest/gtest.h>

#include <string>

#include "core/math/quat.h"
#include "cutscene/cutscene.h"
#include "game/interaction/co_player_trigger.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

class RobotBoostTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    if (HasFatalFailure()) return;
    // The last unlocked achievement is checked further down, so the achievements must be available
    // in the rules.
    UseAllAchievements();
    RegisterCutsceneType();
    resources->PutTextResource("Vignettes/Boost.Ctsn", RsTypeOf<Cutscene>::Descriptor(), "Cutscene{Name=Boost;CutsceneMode=true;Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.5;GroupID=0;}];};}");
    CutsceneManager::Create();
    // The volumes reach 2 units from the origin, so at x 20 the player starts outside and must
    // walk in.
    hero = Player(vec3(20, 0, 0));
    // Three different angles let a test see that the boost replaces the yaw of 30 and keeps the
    // other two.
    hero->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(10, 30, 5)));
  }
  // A boost named `name` facing yaw 60 with a volume around the origin.
  CoRobotBoost* Boost(const char* name, bool withVignette = true) {
    Entity* volumeEntity = Thing((std::string(name) + "Volume").c_str());
    auto* volume = static_cast<CoPlayerTrigger*>(volumeEntity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
    volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
    Entity* entity = Thing(name);
    entity->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler(0, 60, 0)));
    auto* boost = static_cast<CoRobotBoost*>(CoRobotBoost::GetStaticType()->CreateObject());
    // The trigger, vignette and power are set before AddComponent, so the boost is complete when
    // it is attached.
    boost->Trigger = EntityRef::FromEntity(volumeEntity);
    if (withVignette) boost->Vignette = Cutscene::FindByName("Vignettes/Boost");
    boost->ZuzirezPower = Name::Intern("Zuzirez_Robot");
    entity->AddComponent(boost);
    return boost;
  }
  void Walk(bool inside) {
    hero->GetComponent<CoTransform>()->SetWorldPosition(inside ? vec3(0, 0, 0) : vec3(20, 0, 0));
    // The move by itself reports nothing; the volume notices it in a world step and the boost
    // reacts after that.
    Step(3);
  }
  void FinishCutscenes() {
    // At most 60 ticks of 0.1 are made, 6 seconds in all, so a vignette that does not end cannot
    // hang the test.
    for (int i = 0; i < 60 && CutsceneManager::IsCutscenePlaying(); ++i) CutsceneManager::Get()->Tick(0.1f);
  }

  Entity* hero = nullptr;
};

TEST_F(RobotBoostTest, ABoostTurnsThePlayerToItsHeadingAndPlaysItsVignetteOnce) {
  // A vignette that failed to load would look like a boost that does not act, so this is ruled out
  // first.
  ASSERT_TRUE(Cutscene::FindByName("Vignettes/Boost").IsValid());
  CoRobotBoost* boost = Boost("BoostTestRamp");
  SetPower(true);
  Walk(true);
  ASSERT_TRUE(boost->IsVignettePlaying());
  const Euler turned = quat::ToEulerDegrees(hero->GetComponent<CoTransform>()->GetWorldRotation());
  EXPECT_NEAR(turned.x, 10.0f, 1e-3f);
  EXPECT_NEAR(turned.y, 60.0f, 1e-3f);
  EXPECT_NEAR(turned.z, 5.0f, 1e-3f);
  EXPECT_EQ(rules->RobotRampJumos, 1u);
  // The accomplishment carries the name of the boost's entity, which lets a repeated use be told
  // from a new ramp.
  EXPECT_TRUE(rules->HasVividAccomplishment(Name::Intern("BoostTestRamp")));
  CutsceneRef* first = boost->GetCurrentCutscene();
  Walk(false);
  Walk(true);
  // Comparing the pointer shows that the same vignette is still running and was not restarted by
  // the second entry.
  EXPECT_EQ(boost->GetCurrentCutscene(), first) << "no second vignette while one plays";
  FinishCutscenes();
  EXPECT_FALSE(boost->IsVignettePlaying());
  Walk(false);
  Walk(true);
  EXPECT_TRUE(boost->IsVignettePlaying());
  EXPECT_EQ(rules->RobotRampJumos, 1u) << "the same boost counts once";
}

// The boost reacts to the moment of entry: power switched on while the player stands inside does
// nothing until the player has left and come back.
TEST_F(RobotBoostTest, TurningThePowerOnInsideNeedsAReentry) {
  CoRobotBoost* boost = Boost("BoostTestRamp");
  Walk(true);
  EXPECT_TRUE(boost->IsPlayerInside());
  EXPECT_FALSE(boost->IsVignettePlaying());
  SetPower(true);
  Step(3);
  EXPECT_FALSE(boost->IsVignettePlaying());
  Walk(false);
  EXPECT_FALSE(boost->IsPlayerInside());
  Walk(true);
  EXPECT_TRUE(boost->IsVignettePlaying());
}

// The volume tells of the entry before the new boost listens: the boost
// still sees the player arrive.
TEST_F(RobotBoostTest, APlayerWhoEntersInTheStepTheBoostIsMadeIsBoosted) {
  SetPower(true);
  Entity* volumeEntity = Thing("BoostTestLateVolume");
  auto* volume = static_cast<CoPlayerTrigger*>(volumeEntity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
  volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Step();
  ASSERT_TRUE(volume->ContainsEntity(hero));
  Entity* entity = Thing("BoostTestLate");
  auto* boost = static_cast<CoRobotBoost*>(CoRobotBoost::GetStaticType()->CreateObject());
  boost->Trigger = EntityRef::FromEntity(volumeEntity);
  boost->Vignette = Cutscene::FindByName("Vignettes/Boost");
  boost->ZuzirezPower = Name::Intern("Zuzirez_Robot");
  entity->AddComponent(boost);
  Step(2);
  EXPECT_TRUE(boost->IsPlayerInside());
  EXPECT_TRUE(boost->IsVignettePlaying());
  EXPECT_EQ(rules->RobotRampJumos, 1u);
}

TEST_F(RobotBoostTest, TheFifteenthDistinctBoostUnlocksTheAchievement) {
  SetPower(true);
  // Starting at 13 saves thirteen real ramps. The first boost makes 14, which must not unlock
  // anything yet, and the second makes 15.
  rules->RobotRampJumos = 13;
  CoRobotBoost* fourteenth = Boost("BoostTestRamp14");
  Walk(true);
  EXPECT_EQ(rules->RobotRampJumos, 14u);
  EXPECT_NE(rules->GetLastUnlocked(), Name::Intern("Achv_RobotRamps"));
  Walk(false);
  FinishCutscenes();
  // Both boosts sit at the origin, so the first is removed before the second is tried, leaving one
  // boost to answer the next walk.
  fourteenth->GetOwner()->QueueDelete();
  Step();
  CoRobotBoost* fifteenth = Boost("BoostTestRamp15");
  Step();  // the boost listens from its first update on
  Walk(true);
  EXPECT_TRUE(fifteenth->IsPlayerInside());
  EXPECT_EQ(rules->RobotRampJumos, 15u);
  EXPECT_EQ(rules->GetLastUnlocked(), Name::Intern("Achv_RobotRamps"));
}

// With no vignette to play, the boost must not remain registered with the cutscene manager, yet
// the ramp is still counted.
TEST_F(RobotBoostTest, ABoostWhoseVignetteCannotBeMadeStaysReady) {
  CoRobotBoost* boost = Boost("BoostTestRamp", false);
  SetPower(true);
  Walk(true);
  EXPECT_FALSE(boost->IsVignettePlaying());
  EXPECT_EQ(boost->GetCurrentCutscene(), nullptr);
  EXPECT_EQ(CutsceneManager::Get()->GetListenerCount(), 0u);
  EXPECT_EQ(rules->RobotRampJumos, 1u) << "the use still counts";
}

}  // namespace
