#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_manager.h"
#include "camera/camera_shake_data.h"
#include "camera/co_camera.h"
#include "camera/cutscene_camera_commands.h"
#include "camera/script_camera_controller.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "resource/handles/rs_handle.h"
#include "tests/camera/camera_path_support.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::LinePath;
using cameratest::MakePath;
using cameratest::PathTable;

struct CutsceneRumble {
  f32 low, high, duration, priority;
};
std::vector<CutsceneRumble>& CutsceneRumbles() {
  static std::vector<CutsceneRumble> rumbles;
  return rumbles;
}
void RecordCutsceneRumble(Entity*, f32 low, f32 high, f32 duration, f32 priority) {
  CutsceneRumbles().push_back({low, high, duration, priority});
}

Entity*& LocalPlayerForHelpers() {
  static Entity* player = nullptr;
  return player;
}

// The base service, with the test's local player.
class PlayerHelpers : public CutsceneHelpers {
public:
  Entity* GetLocalPlayerEntity() override { return LocalPlayerForHelpers(); }
};
CutsceneHelpers* MakePlayerHelpers() { return new PlayerHelpers; }

// As the game's service: entering and leaving cutscene mode stop the
// script camera.
class StoppingHelpers : public PlayerHelpers {
public:
  void ResetOverrideCamera() override { StopCutsceneCamera(); }
  void LeaveCameraOverride() override { StopCutsceneCamera(); }
};
CutsceneHelpers* MakeStoppingHelpers() { return new StoppingHelpers; }

constexpr f32 kTick = 1.0f / 30.0f;

class CameraCommandTest : public cameratest::CameraWorldTest {
protected:
  void SetUp() override {
    CameraWorldTest::SetUp();
    RegisterCutsceneCameraCommands();
    paths = std::make_unique<PathTable>();
    viewer = NewViewer(vec3(0, 0, 0));
    session.players = {viewer};
    session.local = 0;
    cameras->RegisterViewer(viewer);
    gameCamera = cameras->GetMainCamera();
    ASSERT_NE(gameCamera, nullptr);
    gameCamera->GetComponent<CoCamera>()->SetWorldPosition(vec3(0, 3, 8));
    cameras->CreateOverrideCamera();
    camera = cameras->GetOverrideCamera();
    ASSERT_NE(camera, nullptr);
    lens = camera->GetComponent<CoCamera>();
    controller = camera->GetComponent<CoScriptCameraController>();
    LocalPlayerForHelpers() = viewer;
    CutsceneHelpers::SetFactory(&MakePlayerHelpers);
    CutsceneManager::Create();
    play = std::make_unique<Cutscene>();
    play->Name = Name::Intern("Play");
    CutsceneHelpers::Get()->SetCurrentCutscene(play.get());
    CutsceneHelpers::Get()->SetOrigin(vec3(0, 0, 100), Euler(0, 0, 0));
    CutsceneRumbles().clear();
    SetRumbleStarter(&RecordCutsceneRumble);
  }
  void TearDown() override {
    SetRumbleStarter(nullptr);
    play.reset();
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    LocalPlayerForHelpers() = nullptr;
    CameraWorldTest::TearDown();
    paths.reset();
  }

  template <class C>
  void Start(C& command) {
    command.started = true;
    command.Start();
  }
  void Run(CutsceneCommand& command, int ticks) {
    for (int i = 0; i < ticks && !command.IsDone(); ++i) {
      command.Update(kTick);
      controller->Update(kTick);
    }
  }
  vec3 Position() { return lens->GetWorldPosition(); }
  void UseStoppingHelpers() {
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(&MakeStoppingHelpers);
    CutsceneManager::Create();
    CutsceneHelpers::Get()->SetCurrentCutscene(play.get());
    CutsceneHelpers::Get()->SetOrigin(vec3(0, 0, 100), Euler(0, 0, 0));
  }

  std::unique_ptr<PathTable> paths;
  std::unique_ptr<Cutscene> play;
  Entity* viewer = nullptr;
  Entity* gameCamera = nullptr;
  Entity* camera = nullptr;
  CoCamera* lens = nullptr;
  CoScriptCameraController* controller = nullptr;
};

TEST_F(CameraCommandTest, FollowPathBlendsFromThePlayersCameraAndEndsWhenThePathRunsOut) {
  CcCameraFollowPath follow;
  follow.CameraPath = paths->Add(MakePath(LinePath(30)));
  follow.InterpolationTime = 15;
  EXPECT_TRUE(follow.Preload(0.0f, true));
  EXPECT_TRUE(follow.IsPathReferenced());
  lens->SetNearPlane(8.0f);
  Start(follow);
  EXPECT_TRUE(play->inCutsceneMode);
  EXPECT_TRUE(cameras->GetOverrideFlag());
  EXPECT_FALSE(controller->idle);
  EXPECT_FALSE(follow.IsDone());
  // The path's own planes (0.7 and 1000) follow the command's 1 and 4096.
  EXPECT_FLOAT_EQ(lens->GetNearPlane(), 0.5f);
  EXPECT_FLOAT_EQ(lens->GetFarPlane(), 1000.0f);
  // The blend starts where the game camera is, over half a second.
  EXPECT_NEAR(Position().y, 3.0f, 1e-3f);
  EXPECT_NEAR(Position().z, 8.0f, 1e-3f);
  EXPECT_FLOAT_EQ(controller->blendTime, 15 * 0.033333335f);
  Run(follow, 20);
  // Past the blend the path plays relative to the origin.
  EXPECT_NEAR(Position().z, 100.0f, 1e-3f);
  EXPECT_NEAR(Position().y, 2.0f, 1e-3f);
  Run(follow, 30);
  EXPECT_TRUE(follow.IsDone());
  EXPECT_TRUE(controller->idle);
  follow.End();
  follow.LeaveShot();
  EXPECT_FALSE(follow.IsPathReferenced());
}

TEST_F(CameraCommandTest, FollowPathWithoutAPathOrSkippedWithoutAHintDoesNothing) {
  struct Case {
    const char* name;
    bool withPath;
    bool skipping;
  };
  const Case cases[] = {{"no path", false, false}, {"skipped", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CcCameraFollowPath follow;
    if (c.withPath) follow.CameraPath = paths->Add(MakePath(LinePath(30)));
    follow.skipping = c.skipping;
    Start(follow);
    EXPECT_TRUE(follow.IsDone());
    EXPECT_FALSE(cameras->GetOverrideFlag());
    EXPECT_FALSE(play->inCutsceneMode);
    EXPECT_TRUE(controller->idle);
  }
}

TEST_F(CameraCommandTest, ASkippedFollowPathWithAHintJumpsToTheEndAndHandsItsPoseToTheGameCamera) {
  CcCameraFollowPath follow;
  follow.CameraPath = paths->Add(MakePath(LinePath(30)));
  follow.LeaveCameraAsHint = true;
  follow.skipping = true;
  Start(follow);
  EXPECT_FALSE(follow.IsDone());
  follow.Update(kTick);
  EXPECT_TRUE(follow.IsDone());
  EXPECT_NEAR(Position().x, 29.0f, 1e-3f);
  follow.End();
  auto* game = static_cast<cameratest::ShakyController*>(gameCamera->GetComponent<CoCameraController>());
  ASSERT_EQ(game->calls.size(), 1u);
  EXPECT_EQ(game->calls[0], "source camera flag 0 blend 1");
}

TEST_F(CameraCommandTest, TheFollowPathCommandFollowsAMovingOrigin) {
  CcCameraFollowPath follow;
  follow.CameraPath = paths->Add(MakePath(LinePath(90)));
  Start(follow);
  CutsceneHelpers::Get()->SetOrigin(vec3(0, 0, -40), Euler(0, 0, 0));
  follow.Update(kTick);
  controller->Update(kTick);
  EXPECT_NEAR(Position().z, -40.0f, 1e-3f);
}

TEST_F(CameraCommandTest, SetCameraTransformWithoutALengthCutsAtOnce) {
  // A negative length would never finish: it cuts like 0.
  for (f32 length : {0.0f, -5.0f}) {
    SCOPED_TRACE(length);
    CcCameraSetTransform place;
    place.Position = vec3(1, 2, 3);
    place.Orientation = vec3(0, 90, 0);
    place.FieldOfView = 30;
    place.Length = length;
    Start(place);
    EXPECT_TRUE(place.IsDone());
    EXPECT_TRUE(cameras->GetOverrideFlag());
    EXPECT_TRUE(play->inCutsceneMode);
    EXPECT_NEAR(Position().x, 1.0f, 1e-4f);
    EXPECT_NEAR(Position().z, 103.0f, 1e-4f);
    const vec3 forward = quat::Rotate(lens->GetWorldRotation(), vec3(0, 0, -1));
    EXPECT_NEAR(forward.x, -1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(lens->GetFieldOfView(), 30.0f);
  }
}

TEST_F(CameraCommandTest, SetCameraTransformOverThirtyFramesReachesItsTargetInOneSecond) {
  lens->SetWorldPosition(vec3(0, 0, 100));
  lens->SetFieldOfView(60.0f);
  CcCameraSetTransform move;
  move.Position = vec3(10, 0, 0);
  move.FieldOfView = 20;
  move.Length = 30;
  Start(move);
  EXPECT_FALSE(move.IsDone());
  for (int i = 0; i < 15; ++i) move.Update(kTick);
  EXPECT_FALSE(move.IsDone());
  EXPECT_NEAR(Position().x, 5.0f, 1e-3f);
  // The lens goes along the tangents with the progress itself.
  const f32 half = 2.0f * std::atan(0.5f * std::tan(30.0f * 0.017453292f) + 0.5f * std::tan(10.0f * 0.017453292f));
  EXPECT_NEAR(lens->GetFieldOfView(), half * 57.29578f, 1e-3f);
  for (int i = 0; i < 15; ++i) move.Update(kTick);
  EXPECT_TRUE(move.IsDone());
  EXPECT_NEAR(Position().x, 10.0f, 1e-3f);
  EXPECT_NEAR(lens->GetFieldOfView(), 20.0f, 1e-3f);

  // Without a field of view the lens stays.
  CcCameraSetTransform keep;
  keep.Position = vec3(0, 0, 0);
  keep.Length = 30;
  Start(keep);
  for (int i = 0; i < 30; ++i) keep.Update(kTick);
  EXPECT_NEAR(lens->GetFieldOfView(), 20.0f, 1e-4f);
}

TEST_F(CameraCommandTest, ACurvedMoveLeavesTheLineButEndsOnTheTarget) {
  auto midway = [&](bool curve) {
    lens->SetWorldPositionRotation(quat::Identity(), vec3(0, 0, 100));
    CcCameraSetTransform move;
    move.Position = vec3(10, 5, -10);
    move.Orientation = vec3(0, 90, 0);
    move.Length = 30;
    move.CurveInterpolation = curve;
    Start(move);
    for (int i = 0; i < 15; ++i) move.Update(kTick);
    const vec3 middle = Position();
    for (int i = 0; i < 15; ++i) move.Update(kTick);
    EXPECT_NEAR(Position().x, 10.0f, 1e-3f);
    EXPECT_NEAR(Position().y, 5.0f, 1e-3f);
    EXPECT_NEAR(Position().z, 90.0f, 1e-3f);
    return middle;
  };
  const vec3 straight = midway(false);
  const vec3 curved = midway(true);
  EXPECT_NEAR(straight.x, 5.0f, 1e-3f);
  EXPECT_GT((curved - straight).Length(), 0.5f);
}

TEST_F(CameraCommandTest, TheNearPlaneCommandSetsAPowerOfTwoAndPutsBothPlanesBack) {
  cameras->SetOverrideFlag(true);
  lens->SetNearPlane(2.0f);
  lens->SetFarPlane(500.0f);
  {
    CcCameraSetNearPlane nearPlane;
    nearPlane.NearPlane = 0.3f;
    Start(nearPlane);
    EXPECT_TRUE(nearPlane.IsDone());
    EXPECT_FLOAT_EQ(lens->GetNearPlane(), 0.25f);
    EXPECT_FLOAT_EQ(lens->GetFarPlane(), 4096.0f);
  }
  EXPECT_FLOAT_EQ(lens->GetNearPlane(), 2.0f);
  EXPECT_FLOAT_EQ(lens->GetFarPlane(), 500.0f);
  // The default 0 leaves the near plane as it was.
  CcCameraSetNearPlane unset;
  Start(unset);
  EXPECT_FLOAT_EQ(lens->GetNearPlane(), 2.0f);
}

TEST_F(CameraCommandTest, DepthOfFieldStaysWithinTheClipPlanes) {
  struct Case {
    const char* name;
    f32 nearPlane, farPlane, focus, range, blur;
    f32 wantNear, wantFar, wantFocus, wantRange, wantBlur;
  };
  const Case cases[] = {
      {"focus too close", 2.5f, 800, 0.1f, 0.75f, 0.4f, 2.5f, 800, 3.0f, 0.75f, 0.4f},
      {"near beyond the old focus", 20, 800, 8.5f, 0.75f, 0.4f, 8.0f, 800, 8.5f, 0.75f, 0.4f},
      {"far below the old focus", 2.5f, 4, 30, 5, 0.4f, 2.5f, 9.0f, 8.5f, 2.5f, 0.4f},
      {"blur above 8", 2.5f, 800, 8.5f, 0.75f, 12, 2.5f, 800, 8.5f, 0.75f, 8.0f},
      {"negative blur", 2.5f, 800, 8.5f, 0.75f, -1, 2.5f, 800, 8.5f, 0.75f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lens->DOFFocusPlane = 8.5f;
    lens->SetNearPlane(1.0f);
    CcCameraDOF dof;
    dof.DOFNearPlane = c.nearPlane;
    dof.DOFFarPlane = c.farPlane;
    dof.DOFFocusPlane = c.focus;
    dof.DOFFocusRange = c.range;
    dof.DOFBlurScale = c.blur;
    Start(dof);
    EXPECT_FLOAT_EQ(lens->DOFNearPlane, c.wantNear);
    EXPECT_FLOAT_EQ(lens->DOFFarPlane, c.wantFar);
    EXPECT_FLOAT_EQ(lens->DOFFocusPlane, c.wantFocus);
    EXPECT_FLOAT_EQ(lens->DOFFocusedRange, c.wantRange);
    EXPECT_FLOAT_EQ(lens->DOFBlurScale, c.wantBlur);
  }
}

TEST_F(CameraCommandTest, ShakesGoToTheCutsceneCameraWhileItHasTheViewAndRumbleThePad) {
  CcToggleCameraShake allow;
  allow.AllowShakes = true;
  Start(allow);
  EXPECT_TRUE(controller->allowShakes);
  allow.AllowShakes = false;
  Start(allow);
  EXPECT_FALSE(controller->allowShakes);

  cameras->SetOverrideFlag(true);
  CcDoCameraShake shake;
  shake.Strength = 0.3f;
  shake.Duration = 15;
  shake.RumbleDuration = 15;
  shake.RumbleLowFreqStrength = 0.25f;
  shake.RumbleHighFreqStrength = 0.0f;
  Start(shake);
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  EXPECT_FALSE(controller->allowShakes);
  const CameraShakeData& data = controller->GetShake(0)->data;
  EXPECT_FLOAT_EQ(data.Strength, 0.3f);
  EXPECT_FLOAT_EQ(data.Frequency, 15.0f);
  EXPECT_FLOAT_EQ(data.Duration, 0.5f);
  EXPECT_FLOAT_EQ(data.FadeOutTime, 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(data.ControllerRumble.Duration, 0.5f);
  EXPECT_FLOAT_EQ(data.ControllerRumble.Priority, 0.5f);
  ASSERT_EQ(CutsceneRumbles().size(), 1u);
  EXPECT_FLOAT_EQ(CutsceneRumbles()[0].duration, 0.5f);
  EXPECT_FLOAT_EQ(CutsceneRumbles()[0].low, 0.25f);
  EXPECT_FLOAT_EQ(CutsceneRumbles()[0].priority, 0.5f);

  // Without the override the players' cameras shake; no rumble duration,
  // no rumble.
  cameras->SetOverrideFlag(false);
  CutsceneRumbles().clear();
  CcDoCameraShake quiet;
  Start(quiet);
  EXPECT_EQ(gameCamera->GetComponent<CoCameraController>()->GetShakeCount(), 1u);
  EXPECT_EQ(controller->GetShakeCount(), 1u);
  EXPECT_TRUE(CutsceneRumbles().empty());
}

TEST_F(CameraCommandTest, LeavingCutsceneModeStopsTheScriptCameraDropsItsPathAndDisallowsShakes) {
  UseStoppingHelpers();
  CcCameraFollowPath follow;
  follow.CameraPath = paths->Add(MakePath(LinePath(90)));
  Start(follow);
  ASSERT_TRUE(play->inCutsceneMode);
  CcToggleCameraShake allow;
  allow.AllowShakes = true;
  Start(allow);
  Run(follow, 10);
  ASSERT_FALSE(controller->idle);
  follow.LeaveShot();
  play->EndPlay();
  EXPECT_TRUE(controller->idle);
  EXPECT_FALSE(controller->allowShakes);
  EXPECT_FALSE(controller->path.IsValid()) << "the next play's preloaded path is not the camera's to unload";
}

TEST_F(CameraCommandTest, APathTheCameraStillHoldsWhenCutsceneModeStartsIsFetchedAgainNotReadFromItsOldCopy) {
  UseStoppingHelpers();
  const RsRef<CameraPath> line = paths->Add(MakePath(LinePath(30)));
  // Left on the camera by a play that never held cutscene mode.
  controller->StartPath(line, mat4::Identity());
  CcCameraFollowPath follow;
  follow.CameraPath = line;
  follow.InterpolationTime = 15;
  ASSERT_TRUE(follow.Preload(0.0f, true));
  // Entering cutscene mode stops the camera, which unloads the path; the
  // test's table cannot load it again, so the command does nothing (the
  // game's loads it again) and, above all, reads no freed path.
  Start(follow);
  EXPECT_TRUE(play->inCutsceneMode);
  EXPECT_FALSE(line.IsLoaded());
  EXPECT_TRUE(follow.IsDone());
}

TEST_F(CameraCommandTest, FollowPathStartsBeforeACameraPlacementAtTheSameTimeAndHidesHoldLastFrame) {
  CcCameraFollowPath follow;
  CcCameraSetTransform place;
  EXPECT_TRUE(CutsceneCommandBefore(&follow, &place));
  EXPECT_FALSE(CutsceneCommandBefore(&place, &follow));
  Attribute* hold = FindAttribute(Name::Intern("HoldLastFrame"), *CcCameraFollowPath::GetAttributes());
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->Flags & (kATTR_Flag2 | kATTR_Saved), 0u);
}

}  // namespace
