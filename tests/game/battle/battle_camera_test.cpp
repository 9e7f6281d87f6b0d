/*
 * Checks the battle camera at two levels: the view an operator computes for itself, read by name,
 * and the position and field of view that reach the camera entity. A typical case starts the
 * battle, requests an operator with a blend time, ticks the camera and compares the two. The views
 * depend on the flow state's current actor and target and on the actors' transforms, so the tests
 * move those between ticks. The last case needs no battle and parses the shipped operator data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/object_text.h"
#include "object/values/record_value_kinds.h"
#include "object/reflection/container_kinds.h"
#include "object/entity/co_transform.h"
#include "tests/game/battle/battle_library_fixture.h"

namespace battlecameratest {
namespace {

constexpr f32 kTick = 1.0f / 30.0f;

class BattleCameraTest : public battlelibtest::BattleLibraryFixture {
protected:
  // The camera manager and its viewer must be there before a battle starts, because the battle
  // camera becomes the main camera through them. StartBattle is left to each test, which checks
  // for a fatal failure afterwards, since a failed assertion inside a helper returns only from
  // that helper.
  void SetUp() override {
    BattleLibraryFixture::SetUp();
    if (HasFatalFailure()) return;
    player = GivePlayer();
    ASSERT_NE(player, nullptr);
    cameras = CameraManager::Create();
    ASSERT_NE(cameras, nullptr);
    cameras->RegisterViewer(player);
  }
  // The battle ends while the camera manager still exists, as ending it also gives up the main
  // camera. A test may have ended its battle already, so this can be the second call.
  void TearDown() override {
    EndBattle();
    CameraManager::Destroy();
    BattleLibraryFixture::TearDown();
  }
  static CoCamera* Camera() {
    Entity* entity = GetBattleCameraEntity();
    return entity != nullptr ? entity->GetComponent<CoCamera>() : nullptr;
  }
  // Gives the operator's own view, not the blended one on screen. An unknown name is reported as a
  // failure but the test goes on with a default view.
  static BattleCameraView View(const char* name) {
    BattleCameraView view;
    EXPECT_TRUE(GetBattleCameraOperatorView(name, view)) << name;
    return view;
  }
  static void Tick(int ticks) {
    for (int i = 0; i < ticks; ++i) TickBattleCamera(kTick);
  }
  static void ExpectNear(const vec3& a, const vec3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
  }

  Entity* player = nullptr;
  CameraManager* cameras = nullptr;
};

TEST_F(BattleCameraTest, TheBattleMakesBattleCamInTheArenaAsThePlayersCameraAndDropsItAtItsEnd) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  Entity* cam = GetBattleCameraEntity();
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->GetName(), Name::Intern("BattleCam"));
  EXPECT_EQ(cam->GetWorld(), simulation.GetWorld(WORLD_Anvilworks));
  ASSERT_NE(Camera(), nullptr);
  EXPECT_EQ(cameras->GetMainCamera(), cam);
  EXPECT_STREQ(GetBattleCameraOperatorName(), "PlayerTurn1");
  EXPECT_EQ(GetBattleCameraOperatorCount(), 5u);
  ExpectNear(Camera()->GetWorldPosition(), vec3(0, 4, -10), "the first operator's eye");
  EXPECT_FLOAT_EQ(Camera()->GetFieldOfView(), 30.0f);
  EndBattle();
  EXPECT_TRUE(cam->IsMarkedForRemoval());
  EXPECT_EQ(GetBattleCameraEntity(), nullptr);
  // The old entity is only marked for removal at this point, so the pointer can still be compared.
  EXPECT_NE(cameras->GetMainCamera(), cam);
}

TEST_F(BattleCameraTest, AOneSecondBlendIsAtTheEasedValueAfterHalfASecondWithTheFocalLengthBlend) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  // Half the time is 0.6875 of the way, so the blend is ahead of a linear one at its middle, while
  // both ends stay exact.
  EXPECT_EQ(BattleCameraEase(0.5f), 0.6875f);
  EXPECT_EQ(BattleCameraEase(0.0f), 0.0f);
  EXPECT_EQ(BattleCameraEase(1.0f), 1.0f);
  const BattleCameraView from = View("PlayerTurn1");
  const BattleCameraView to = View("Wide");
  RequestBattleCameraChange("Wide", 1.0f);
  TickBattleCamera(0.5f);
  const f32 s = 0.6875f;
  ExpectNear(Camera()->GetWorldPosition(), vec3::Lerp(from.eye, to.eye, s), "eye at s(0.5)");
  // What is mixed is the focal length, 1 / tan(fov / 2), and not the angle. For 30 and 60 degrees
  // these are about 3.732 and 1.732; at 0.6875 the mix is about 2.357, which turns back into
  // roughly 46 degrees. Mixing the angles would give about 50.6.
  const f32 expected = 2.0f * std::atan(1.0f / ((1.0f - s) / std::tan(15.0f * 3.14159265f / 180.0f) +
                                                s / std::tan(30.0f * 3.14159265f / 180.0f))) *
                       180.0f / 3.14159265f;
  EXPECT_NEAR(Camera()->GetFieldOfView(), expected, 1e-3f);
  // This function takes the weight as it is, without easing: the mean focal length 2.732 gives
  // 40.2 degrees, not 45.
  EXPECT_NEAR(CoCamera::BlendFieldOfView(30.0f, 60.0f, 0.5f), 40.2f, 0.05f);
  TickBattleCamera(0.5f);
  ExpectNear(Camera()->GetWorldPosition(), to.eye, "blend done");
  EXPECT_FLOAT_EQ(Camera()->GetFieldOfView(), 60.0f);
}

TEST_F(BattleCameraTest, ReselectingTheCurrentOperatorWithABlendShowsNoJump) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  Tick(2);
  const vec3 before = Camera()->GetWorldPosition();
  RequestBattleCameraChange("PlayerTurn1", 0.5f);
  Tick(1);
  // After one tick a real half-second blend would be only a fifteenth done, so a progress of 1
  // shows that none was started.
  EXPECT_EQ(GetBattleCameraBlendProgress(), 1.0f);
  ExpectNear(Camera()->GetWorldPosition(), before, "no jump");
}

TEST_F(BattleCameraTest, AZeroFovReadsTwentyFiveAndTheEyeNeverSinksBelowOneAndAHalf) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  const BattleCameraView low = View("Low");
  EXPECT_EQ(low.fov, 25.0f);
  // The height limit is part of the view itself, so it holds before the camera has ticked.
  EXPECT_EQ(low.eye.y, 1.5f);
  ExpectNear(low.lookAt, vec3(0, 0, 5), "a fixed anchor looks at its offset");
  RequestBattleCameraChange("Low", 0.0f);
  Tick(1);
  EXPECT_FLOAT_EQ(Camera()->GetFieldOfView(), 25.0f);
  EXPECT_EQ(Camera()->GetWorldPosition().y, 1.5f);
}

TEST_F(BattleCameraTest, AZeroBlendReleasesEveryStickyHitReactionAndAnUnknownNameKeepsTheOperator) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  // Slots may be empty, hence the null test. A progress of 0 puts every actor at the start of its
  // return, so a release is visible as a jump to 1.
  for (s32 i = 0; i < kBattleSlotCount; ++i)
    if (CoBattleActor* actor = GetBattleActorSlots()[i]) actor->returnProgress = 0.0f;
  RequestBattleCameraChange("Wide", 0.5f);
  EXPECT_EQ(GetBattleActorSlots()[0]->returnProgress, 0.0f) << "only a blend of 0 releases";
  // The release happens in the request itself; no tick lies between this call and the check.
  RequestBattleCameraChange("Wide", 0.0f);
  for (s32 i = 0; i < kBattleSlotCount; ++i)
    if (CoBattleActor* actor = GetBattleActorSlots()[i]) {
      EXPECT_EQ(actor->returnProgress, 1.0f) << i;
    }
  Tick(1);
  const vec3 wide = Camera()->GetWorldPosition();
  RequestBattleCameraChange("NoSuchOperator", 0.0f);
  Tick(1);
  // The name reported is the last one requested, even when no operator has it, so it does not
  // prove which operator is running.
  EXPECT_STREQ(GetBattleCameraOperatorName(), "NoSuchOperator");
  EXPECT_TRUE(HasCurrentBattleCameraOperator());
  ExpectNear(Camera()->GetWorldPosition(), wide, "the running operator stays in charge");
}

TEST_F(BattleCameraTest, AnActorAnchorIsTrackedWithoutMovingTheEyeAndNamesIgnoreCase) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  BattleFlowState& flow = GetBattleFlowState();
  // The anchor is the current actor, so the slot is chosen before the request.
  flow.currentActor = 3;
  RequestBattleCameraChange("OnActor", 0.0f);
  Tick(1);
  CoTransform* enemy = GetBattleActorSlots()[3]->GetOwner()->GetComponent<CoTransform>();
  const vec3 home = enemy->GetWorldPosition();
  const BattleCameraView start = View("OnActor");
  ExpectNear(start.lookAt, home, "the look-at point on the actor");
  ExpectNear(start.eye, home + vec3(0, 2, -4), "the eye at its offset from the actor");
  // Look-at and eye follow the actor separately: after this move by (1, 0, 2) the look-at point
  // shifts by the same amount while the eye stays.
  enemy->SetWorldPosition(home + vec3(1, 0, 2));
  Tick(1);
  const BattleCameraView moved = View("OnActor");
  ExpectNear(moved.lookAt, home + vec3(1, 0, 2), "tracking scale 1 and no lag follow the actor");
  ExpectNear(moved.eye, start.eye, "motion scale 0 keeps the eye");
}

TEST_F(BattleCameraTest, AutoAnchorsMoveToTheActorThatActsWithoutAJump) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  BattleFlowState& flow = GetBattleFlowState();
  flow.currentActor = 0;
  // Slot 3 is the target and not the one acting, so the notification accepted below shows that
  // being targeted is enough.
  flow.currentTarget = 3;
  RequestBattleCameraChange("Follow", 0.0f);
  Tick(1);
  // Taken before the anchor changes, as the reference for the eye, which must not move when slot 3
  // takes over.
  const BattleCameraView before = View("Follow");
  NotifyBattleCameraActorIfActive(4);
  EXPECT_EQ(GetBattleCameraActorSlot(), -1) << "slot 4 neither acts nor is targeted";
  NotifyBattleCameraActorIfActive(3);
  EXPECT_EQ(GetBattleCameraActorSlot(), 3);
  Tick(1);
  CoTransform* enemy = GetBattleActorSlots()[3]->GetOwner()->GetComponent<CoTransform>();
  const BattleCameraView after = View("Follow");
  ExpectNear(after.eye, before.eye, "re-anchoring keeps the eye where it was");
  ExpectNear(after.lookAt, enemy->GetWorldPosition(), "full tracking looks at the new actor");
  // Once re-anchored, the eye moves along with the actor, unlike the OnActor view above: one unit
  // in z shifts both the eye and the look-at point.
  enemy->SetWorldPosition(enemy->GetWorldPosition() + vec3(0, 0, 1));
  Tick(1);
  ExpectNear(View("Follow").eye, before.eye + vec3(0, 0, 1), "the eye now drifts with the target");
  ExpectNear(View("Follow").lookAt, enemy->GetWorldPosition(), "and looks at it");
}

// The shipped operators read cleanly and hold the one every battle starts
// with and those the sample battle script asks for.
TEST(BattleCameraData, TheShippedOperatorsHoldTheStartAndTheSampleScriptsViews) {
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/PackSources/base/battle/cameras_default.CamOp", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  TextInputDataStream stream(text.c_str(), text.size());
  CameraOperatorData data;
  CameraOperatorData* read = &data;
  ASSERT_TRUE(ReadRecordText(stream, read));
  // A successful read is not enough on its own; the stream keeps its own record of errors, which
  // must be empty too.
  EXPECT_FALSE(stream.HasErrors());
  for (const char* name : {"PlayerTurn1", "EnemyTurn", "Wide", "ActorCloseUp", "TargetCloseUp"})
    EXPECT_NE(data.Entries.Find(String(name)), nullptr) << name;
}

}  // namespace
}  // namespace battlecameratest
