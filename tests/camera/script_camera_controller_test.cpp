/*
 * Drives a scripted camera controller by hand along straight test paths and checks what it writes
 * to the lens: position, rotation, field of view, near plane, post-effect weight and shake offset.
 * StartPath applies the first frame but leaves the controller idle, so a test that wants playback
 * clears idle itself. The next Update samples time 0 again, and later ones advance the clock until
 * the path ends and the controller turns idle. BlendFrom comes after StartPath, since it mixes a
 * start pose into the path already chosen. The fixture keeps the path table, the override camera
 * and its two components for the test body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "camera/script_camera_controller.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "tests/camera/camera_path_support.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::LinePath;
using cameratest::MakePath;
using cameratest::PathTable;

class ScriptCameraTest : public cameratest::CameraWorldTest {
protected:
  // The base SetUp comes first because it provides the cameras object used here. The null checks
  // are ASSERTs, since the lines after them and the test bodies dereference these pointers.
  void SetUp() override {
    CameraWorldTest::SetUp();
    paths = std::make_unique<PathTable>();
    cameras->CreateOverrideCamera();
    camera = cameras->GetOverrideCamera();
    ASSERT_NE(camera, nullptr);
    lens = camera->GetComponent<CoCamera>();
    controller = camera->GetComponent<CoScriptCameraController>();
    ASSERT_NE(lens, nullptr);
    ASSERT_NE(controller, nullptr);
  }
  // The world goes first and the path table last, so a controller that still refers to a path
  // never outlives the table that path was added to.
  void TearDown() override {
    CameraWorldTest::TearDown();
    paths.reset();
  }

  vec3 Position() { return lens->GetWorldPosition(); }

  std::unique_ptr<PathTable> paths;
  Entity* camera = nullptr;
  CoCamera* lens = nullptr;
  CoScriptCameraController* controller = nullptr;
};

TEST_F(ScriptCameraTest, AnIdleControllerOnlyAgesShakesAndResetsTheAuxiliaryValue) {
  EXPECT_TRUE(controller->idle);
  EXPECT_FALSE(controller->firstSample);
  EXPECT_FALSE(controller->AllowsCameraShake());
  EXPECT_FLOAT_EQ(controller->length, -1.0f);
  // The channel values an untouched controller starts with; the index is printed on failure to
  // tell which one differs.
  const f32 defaults[7] = {0.0f, 1.0f, 0.5f, 4096.0f, 2.5f, 800.0f, 0.6f};
  for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(controller->channels[i], defaults[i]) << i;
  lens->SetWorldPosition(vec3(4, 5, 6));
  // 0.25 differs from the expected 1.0, so the check shows that an idle Update really writes the
  // weight, while position and field of view stay as they were.
  lens->PostEffectWeight = 0.25f;
  controller->Update(0.5f);
  EXPECT_FLOAT_EQ(lens->PostEffectWeight, 1.0f);
  EXPECT_FLOAT_EQ(Position().x, 4.0f);
  EXPECT_FLOAT_EQ(lens->GetFieldOfView(), 45.0f);
}

TEST_F(ScriptCameraTest, APathOf90FramesLastsThreeSecondsAndItsLastStepAppliesTheLastFrame) {
  // LinePath(90) moves one unit along x per frame, and 90 frames in 3 s make 30 frames a second.
  // So x is 30 after 1 s, and 89 on the last frame.
  controller->StartPath(paths->Add(MakePath(LinePath(90))), mat4::Identity());
  // The start jumps to the first frame and leaves the controller idle.
  EXPECT_TRUE(controller->idle);
  EXPECT_TRUE(controller->firstSample);
  EXPECT_FLOAT_EQ(controller->length, 3.0f);
  EXPECT_NEAR(Position().x, 0.0f, 1e-4f);
  controller->idle = false;
  // The first step with time in it samples time 0 again.
  controller->Update(1.0f);
  EXPECT_FLOAT_EQ(controller->time, 0.0f);
  EXPECT_NEAR(Position().x, 0.0f, 1e-4f);
  controller->Update(1.0f);
  EXPECT_NEAR(Position().x, 30.0f, 1e-3f);
  controller->Update(1.0f);
  EXPECT_FALSE(controller->idle);
  // The clock has gone 0, 1, 2 and now reaches 3 s, the full length. Frame 90 does not exist, so
  // the last frame, 89, is applied before the controller goes idle.
  controller->Update(1.0f);
  EXPECT_TRUE(controller->idle);
  EXPECT_FLOAT_EQ(controller->time, 3.0f);
  EXPECT_NEAR(Position().x, 89.0f, 1e-3f);
  // Idle again: the camera stays where it is put.
  lens->SetWorldPosition(vec3(-1, -1, -1));
  controller->Update(1.0f);
  EXPECT_FLOAT_EQ(Position().x, -1.0f);
}

// The blend weight is the smoothstep 3t² - 2t³ of the elapsed share of the blend time. It mixes a
// fixed start pose with a path that keeps moving, so the path side has to be taken at the current
// time.
TEST_F(ScriptCameraTest, TheBlendLeavesFromTheStartPoseAlongASmoothstepAndReachesThePath) {
  controller->StartPath(paths->Add(MakePath(LinePath(90, 40.0f))), mat4::Identity());
  const quat turned = quat::FromEulerDegrees(Euler(0, 90, 0));
  controller->BlendFrom(vec3(0, 10, 0), turned, 1.0f, 30.0f);
  // Placed at the start pose at once, still idle.
  EXPECT_TRUE(controller->idle);
  EXPECT_NEAR(Position().y, 10.0f, 1e-4f);
  EXPECT_NEAR(lens->GetFieldOfView(), 30.0f, 1e-3f);
  controller->idle = false;
  controller->Update(0.25f);  // the first sample: time 0
  // At 0.5 s the path is at x = 15, y = 2 with a field of view of 40. Half way from the start (0,
  // 10, 0) and 30, this gives x = 7.5, y = 6 and 35.
  controller->Update(0.5f);
  // Half way the smoothstep is 0.5: between the start and the path at 0.5 s.
  EXPECT_NEAR(Position().x, 7.5f, 1e-3f);
  EXPECT_NEAR(Position().y, 6.0f, 1e-3f);
  EXPECT_NEAR(lens->GetFieldOfView(), 35.0f, 1e-3f);
  const quat half = quat::Slerp(turned, quat::Identity(), 0.5f);
  // A quaternion and its negation are the same rotation, so the dot product may be 1 or -1; fabs
  // accepts both.
  EXPECT_NEAR(std::fabs(quat::Dot(lens->GetWorldRotation(), half)), 1.0f, 1e-4f);
  controller->Update(0.25f);  // 0.75 s: e = 0.84375
  EXPECT_NEAR(Position().y, 10.0f * (1 - 0.84375f) + 2.0f * 0.84375f, 1e-3f);
  controller->Update(0.25f);  // 1 s: the path itself
  EXPECT_NEAR(Position().x, 30.0f, 1e-3f);
  EXPECT_NEAR(Position().y, 2.0f, 1e-4f);
  EXPECT_NEAR(lens->GetFieldOfView(), 40.0f, 1e-3f);
}

TEST_F(ScriptCameraTest, WithoutABlendTimeTheCameraJumpsToThePath) {
  controller->StartPath(paths->Add(MakePath(LinePath(90))), mat4::Identity());
  // With a blend time of zero the start pose gets no weight: y is the path's 2 and not 10, the
  // field of view 40 and not 30.
  controller->BlendFrom(vec3(0, 10, 0), quat::Identity(), 0.0f, 30.0f);
  EXPECT_NEAR(Position().y, 2.0f, 1e-4f);
  EXPECT_NEAR(lens->GetFieldOfView(), 40.0f, 1e-3f);
}

TEST_F(ScriptCameraTest, ThePathPlaysRelativeToTheOriginUnlessTheCameraHasAParent) {
  const mat4 origin = mat4::FromQuatPosition(quat::FromEulerDegrees(Euler(0, 90, 0)), vec3(0, 0, 50));
  const RsRef<CameraPath> path = paths->Add(MakePath(LinePath(90)));
  controller->StartPath(path, origin);
  // (10, 2, 0) turned a quarter about Y, then moved to the origin.
  controller->idle = false;
  // The first step samples time 0, the second reaches 1/3 s, which is frame 10 and so x = 10 on
  // the path.
  controller->Update(1.0f / 3.0f);
  controller->Update(1.0f / 3.0f);
  const vec3 expected = mat4::TransformPoint3(origin, vec3(10, 2, 0));
  EXPECT_NEAR(Position().x, expected.x, 1e-3f);
  EXPECT_NEAR(Position().z, expected.z, 1e-3f);

  Entity* holder = NewViewer(vec3(100, 0, 0));
  // With a parent the origin passed to StartPath is ignored and the path is relative to the
  // parent: first frame (0, 2, 0) plus the holder at (100, 0, 0).
  lens->SetParent(holder->GetComponent<CoTransform>());
  ASSERT_NE(lens->GetParent(), nullptr);
  controller->StartPath(path, origin);
  EXPECT_NEAR(Position().x, 100.0f, 1e-3f);
  EXPECT_NEAR(Position().y, 2.0f, 1e-3f);
  EXPECT_NEAR(Position().z, 0.0f, 1e-3f);
}

TEST_F(ScriptCameraTest, TheChannelsSetTheLensAndTheNearPlaneIsAPowerOfTwo) {
  struct Case {
    f32 nearChannel;
    f32 nearPlane;
  };
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // 0 and NaN leave the plane as it was (1.0).
  const Case cases[] = {{0.7f, 0.5f}, {3.0f, 2.0f}, {4.0f, 4.0f}, {0.0f, 1.0f}, {nan, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nearChannel);
    // Put back to 1.0 for every row, so that the rows expecting no change do not see the plane
    // left by the row before.
    lens->SetNearPlane(1.0f);
    controller->StartPath(paths->Add(MakePath(LinePath(3, 40.0f, 0.0f, c.nearChannel))), mat4::Identity());
    EXPECT_FLOAT_EQ(lens->GetNearPlane(), c.nearPlane);
    EXPECT_FLOAT_EQ(lens->GetFieldOfView(), 40.0f);
    EXPECT_FLOAT_EQ(lens->GetFarPlane(), 1000.0f);
    EXPECT_FLOAT_EQ(lens->PostEffectWeight, 0.8f);
  }
}

TEST_F(ScriptCameraTest, ShakesReachTheViewOffsetOnlyWhileAllowed) {
  controller->StartPath(paths->Add(MakePath(LinePath(90))), mat4::Identity());
  controller->idle = false;
  CameraShakeData shake;
  shake.Strength = 1.0f;
  shake.Duration = 2.0f;
  // Shakes are not allowed yet, so this one is dropped and not queued; the count stays 0 until the
  // same shake is started again below.
  controller->StartShake(shake);
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  controller->allowShakes = true;
  controller->StartShake(shake);
  EXPECT_EQ(controller->GetShakeCount(), 1u);
  // Two steps of 0.1 s stay well inside the 2 s duration, so the shake is still alive when its
  // offset is read.
  controller->Update(0.1f);
  controller->Update(0.1f);
  vec3 offset;
  quat rotation;
  controller->GetShakeOffset(offset, rotation);
  EXPECT_EQ(lens->ViewOffsetPosition.x, offset.x);
  EXPECT_EQ(lens->ViewOffsetPosition.y, offset.y);
  EXPECT_GT(offset.Length(), 0.0f);
}

TEST_F(ScriptCameraTest, StopMakesTheControllerIdle) {
  controller->StartPath(paths->Add(MakePath(LinePath(90))), mat4::Identity());
  // StartPath already leaves the controller idle, so without this line the check after Stop would
  // pass even if Stop did nothing.
  controller->idle = false;
  controller->Stop();
  EXPECT_TRUE(controller->idle);
}

}  // namespace
