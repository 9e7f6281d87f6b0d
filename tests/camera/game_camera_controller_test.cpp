/*
 * Drives the game camera controller by hand and checks the solver angles, the lens and the eye
 * position it produces. A typical test activates the fixture's settings in a profile slot, snaps
 * to skip the approach, then moves the player, feeds input or starts a hint and ticks. A slot
 * keeps its own copy of the settings, so later edits to the fixture's object reach only later
 * activations, and a live profile is changed through GetProfile. Hints and stick input both work
 * on the same solver and on the profile's immediate ideals, which is why several tests reset that
 * state between cases.
 */
#include "camera/game_camera_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/input/virtual_gamepad.h"
#include "camera/camera_shake_data.h"
#include "camera/co_camera.h"
#include "core/math/scalar.h"
#include "core/random/random.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "render/scene/scene_graph.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::CameraWorldTest;

// Compares component by component; a tolerance of 0 demands equal values.
void ExpectNear(const vec3& a, const vec3& b, f32 tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A game camera in the game world following a viewer at the origin that
// faces +Z.
class GameCameraTest : public CameraWorldTest {
protected:
  void SetUp() override {
    CoGameCameraController::GetStaticType();
    CameraWorldTest::SetUp();
    camera = Entity::Create(Name::Intern("GameCam"), GameWorld(), GetKnownDomain(kKD_Player));
    lens = static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject());
    camera->AddComponent(lens);
    lens->SetRenderSize(1280, 720);
    controller = static_cast<CoGameCameraController*>(CoGameCameraController::GetStaticType()->CreateObject());
    camera->AddComponent(controller);
    // The player is not tied to the camera here; Activate hands it over as the target.
    player = NewViewer(vec3(0, 0, 0));
  }

  // One component tick: the controller's update, then its state machine.
  void Tick(f32 dt) {
    controller->Update(dt);
    controller->GetStateMachine()->Update(dt);
  }
  void Run(f32 seconds, f32 dt = 1.0f / 30.0f) {
    // The margin keeps rounding in the summed dt from adding a tick: 0.5 s at 1/30 s gives 15
    // ticks.
    for (f32 t = 0.0f; t < seconds - 1e-4f; t += dt) Tick(dt);
  }
  s32 Activate(s32 slot, bool snap = true) {
    // Returns the handle, which is the slot number on success. DeactivateProfile takes it by
    // pointer and sets it to -1.
    return CoGameCameraController::ActivateProfile(&settings, controller, slot, player, snap);
  }
  vec3 Eye() { return lens->GetWorldPosition(); }
  void MovePlayer(const vec3& at) { player->GetComponent<CoTransform>()->SetWorldPosition(at); }
  f32 Azimuth() { return controller->GetSolver().azimuth; }
  f32 Altitude() { return controller->GetSolver().altitude; }

  CameraSettings settings;
  Entity* camera = nullptr;
  CoCamera* lens = nullptr;
  CoGameCameraController* controller = nullptr;
  Entity* player = nullptr;
};

// --- attributes -----------------------------------------------------------------------

TEST_F(GameCameraTest, AttributesKeepTheirDefaultsAndDescriptions) {
  struct Case {
    const char* name;
    f32 value;
    const char* description;
  };
  // Names and descriptions are compared character by character, spelling included. A null
  // description means that none may be registered.
  const Case cases[] = {
      {"StoppingFactor", 0.5f, nullptr},
      {"SoftLockFactor", 0.5f, nullptr},
      {"CameraHintAzimuthSpeed", 0.5f, "The speed of the immediate ideals during a camera hing along the azimuth"},
      {"CameraHintAltitudeSpeed", 0.5f, "The speed of the immediate ideals during a camera hing along the altitude"},
      {"CameraHintAzimuthTolerance", 10.0f,
       "Azimuth tolerance in degrees for when the camera hint considers itself on target"},
      {"CameraHintAltitudeTolerance", 10.0f,
       "Altitude tolerance in degrees for when the camera hint considers itself on target"},
      {"CameraHintTargetSpringK", 50.0f,
       "Spring K for the secondary target data during a camera hint. A higher number will make the camer hint move "
       "faster"},
      {"InputHoldTime", 2.0f, nullptr},
  };
  Array<Attribute*>& list = *CoGameCameraController::GetAttributes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attribute* found = nullptr;
    for (Attribute* attribute : list)
      if (std::strcmp(attribute->Name.Text(), c.name) == 0) found = attribute;
    ASSERT_NE(found, nullptr);
    // Offset is not counted from the start of the object, so the class's base offset is added
    // before the bytes are read. The cast is right for f32 attributes only; NamedCameraSettings is
    // looked up by name alone further down.
    const f32 value = *reinterpret_cast<const f32*>(reinterpret_cast<const char*>(controller) +
                                                    AttributeBaseOffsetOf<CoGameCameraController>() + found->Offset);
    EXPECT_EQ(value, c.value);
    if (c.description == nullptr)
      EXPECT_EQ(found->Description, nullptr);
    else
      EXPECT_STREQ(found->Description, c.description);
  }
  bool named = false;
  for (Attribute* attribute : list) named = named || std::strcmp(attribute->Name.Text(), "NamedCameraSettings") == 0;
  EXPECT_TRUE(named);
  // The controller is already in its chase state before any profile has been activated.
  EXPECT_TRUE(controller->GetStateMachine()->GetCurrentState() != nullptr);
  EXPECT_STREQ(controller->GetStateMachine()->GetCurrentState()->GetType()->Name.Text(),
               "CoGameCameraController::State_Chase");
}

// --- profiles ---------------------------------------------------------------------------

TEST_F(GameCameraTest, NullSettingsGiveNoHandleAndChangeNothing) {
  EXPECT_EQ(CoGameCameraController::ActivateProfile(nullptr, controller, kCP_Hover, player, true), -1);
  EXPECT_EQ(controller->GetCurrentProfileIndex(), -1);
  EXPECT_FALSE(controller->GetProfile(kCP_Hover).Active);
  // A handle of -1 stands for no profile, and deactivating it must leave the controller as it was.
  s32 handle = -1;
  CoGameCameraController::DeactivateProfile(controller, &handle);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(controller->GetCurrentProfileIndex(), -1);
}

TEST_F(GameCameraTest, ALowerSlotWaitsAndTakesOverWhenTheCurrentOneGoes) {
  // Whether the fall-back snaps: either profile's AlwaysSnap; a snap clears
  // the running shakes.
  struct Case {
    bool oldSnaps;
    bool newSnaps;
    bool snapped;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    SCOPED_TRACE(c.oldSnaps * 2 + c.newSnaps);
    s32 hover = -1, targeting = -1;
    // The same settings object serves both activations. Its values are changed between the calls,
    // and each slot keeps those it was activated with.
    settings.AlwaysSnap = c.oldSnaps;
    hover = Activate(kCP_Hover);
    settings.AlwaysSnap = c.newSnaps;
    settings.FieldOfView = 60.0f;
    // Hover outranks this slot, so the activation yields a valid handle but does not change the
    // current profile.
    targeting = Activate(kCP_ZTargeting, false);
    settings.FieldOfView = 45.0f;
    EXPECT_EQ(targeting, kCP_ZTargeting);
    EXPECT_EQ(controller->GetCurrentProfileIndex(), kCP_Hover);
    // The shake serves as a marker for a snap. It lasts ten seconds and no tick runs before the
    // count is read, so only a snap can have removed it.
    CameraShakeData shake;
    shake.Strength = 1.0f;
    shake.Duration = 10.0f;
    controller->StartShake(shake);
    ASSERT_EQ(controller->GetShakeCount(), 1u);
    CoGameCameraController::DeactivateProfile(controller, &hover);
    EXPECT_EQ(hover, -1);
    EXPECT_EQ(controller->GetCurrentProfileIndex(), kCP_ZTargeting);
    EXPECT_EQ(controller->GetShakeCount(), c.snapped ? 0u : 1u);
    // The new profile's lens is blended to over a second.
    EXPECT_TRUE(controller->fieldOfViewBlendActive);
    EXPECT_NEAR(controller->GetTargetFieldOfView(), 60.0f, 1e-3f);
    // Puts the controller back for the next round: no profile, no shakes and a lens at 45, so that
    // the blend to 60 has a distance to cover again.
    CoGameCameraController::DeactivateProfile(controller, &targeting);
    controller->ClearShakes();
    controller->SnapToIdeal();
    CoGameCameraController::SetFieldOfView(controller, 45.0f, 0.0f);
  }
}

TEST_F(GameCameraTest, DeactivatingTheOnlySlotLeavesNoProfileAndTheCameraWhereItIs) {
  s32 handle = Activate(kCP_Exploration);
  Run(0.5f);
  const vec3 eye = Eye();
  CoGameCameraController::DeactivateProfile(controller, &handle);
  EXPECT_EQ(controller->GetCurrentProfileIndex(), -1);
  EXPECT_EQ(handle, -1);
  // The player moves ten metres, yet without a profile the eye has to stay exactly where it was.
  MovePlayer(vec3(10, 0, 0));
  Run(0.5f);
  ExpectNear(Eye(), eye, 0.0f);
}

TEST_F(GameCameraTest, ASwitchSetsTheTrackersFromTheProfileAndRestartsItsClock) {
  Activate(kCP_Exploration);
  Run(0.5f);
  EXPECT_NEAR(controller->GetTimeInProfile(), 0.5f, 1e-4f);
  // Edited after the first activation, so these values can reach the trackers only through the
  // switch below.
  settings.TargetOffsets[kTARGET_Primary] = vec3(0, 1.5f, 0);
  settings.TargetOffsets[kTARGET_Secondary] = vec3(0, 0, 2);
  settings.EnableTargetSpring = false;
  settings.VerticalOnlyTargetSpring = false;
  settings.TargetSpringK = 250.0f;
  settings.FallbackTargetPoints[kTARGET_Secondary] = vec3(3, 0, 0);
  Activate(kCP_Melee, false);
  for (s32 i = 0; i < 2; ++i) {
    CameraTarget& tracker = controller->GetTracker(i);
    ExpectNear(tracker.targetOffset, settings.TargetOffsets[i], 0.0f);
    EXPECT_FALSE(tracker.springEnabled);
    EXPECT_FALSE(tracker.verticalOnly);
    EXPECT_EQ(tracker.spring.stiffness, 250.0f);
  }
  EXPECT_EQ(controller->GetTracker(kTARGET_Primary).GetTargetEntity(), player);
  // A tracker without an entity uses its fallback point plus its offset: (3, 0, 0) + (0, 0, 2) =
  // (3, 0, 2).
  ExpectNear(controller->GetTracker(kTARGET_Secondary).GetTargetPoint(), vec3(3, 0, 2), 0.0f);
  EXPECT_EQ(controller->GetTimeInProfile(), 0.0f);
}

// --- chase ------------------------------------------------------------------------------

TEST_F(GameCameraTest, SnappingWithDefaultSettingsStandsBehindTheTarget) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  // At radius 5 and altitude -10 the height is 5 · sin 10° = 0.8682 and the distance behind is 5 ·
  // cos 10° = 4.9240.
  ExpectNear(Eye(), vec3(0.0f, 0.8682f, -4.9240f));
  EXPECT_NEAR(controller->GetSolver().radius, 5.0f, 1e-4f);
  // Azimuths of 180 and -180 name the same direction, so only the size is compared.
  EXPECT_NEAR(std::fabs(Azimuth()), 180.0f, 1e-3f);
  EXPECT_NEAR(Altitude(), -10.0f, 1e-3f);
  // It looks at the target.
  ExpectNear(lens->GetForward(), vec3(0, -0.8682f, 4.9240f).Normalized());
}

TEST_F(GameCameraTest, TheChaseFollowsAMovingTargetInBoundedSteps) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  for (int i = 1; i <= 30; ++i) {
    // 0.2 m a tick is 6 m/s and brings the player to z = 6 after thirty ticks.
    MovePlayer(vec3(0, 0, 0.2f * f32(i)));
    Tick(1.0f / 30.0f);
  }
  const vec3 target = controller->GetFollowedTargetPoint();
  EXPECT_NEAR(target.z, 6.0f, 1e-4f);
  // The eye may lag or lead by up to 0.2 m around the ideal radius of 5 while the target moves.
  EXPECT_NEAR((Eye() - target).Length(), 5.0f, 0.2f);
  EXPECT_LT(Eye().z, target.z);
  // A long frame counts as one second.
  const f32 before = controller->GetTimeInProfile();
  Tick(5.0f);
  EXPECT_NEAR(controller->GetTimeInProfile() - before, 1.0f, 1e-5f);
}

TEST_F(GameCameraTest, TheEyeStaysAboveTheWater) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  SceneGraph::Get()->GetRenderOptions().oceanLevel = 2.0f;
  SceneGraph::Get()->GetLightingEnvironment().ocean.WaveHeight = 0.5f;
  // The floor is the ocean level plus the wave height, 2 + 0.5.
  EXPECT_EQ(CoGameCameraController::SceneFloorHeight(), 2.5f);
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  Tick(1.0f / 30.0f);
  // The eye is held 0.75 above that floor. Unraised it would stand at 0.8682, below the water, so
  // the floor decides the height here.
  EXPECT_NEAR(Eye().y, 3.25f, 1e-4f);
  // The scene graph is reached through a static Get, so the test that created it also takes it
  // down.
  DestroySceneGraph();
}

TEST_F(GameCameraTest, AnEyeOnTheTargetBacksOffToAQuarterMetre) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  // Held at the player's own position.
  controller->CameraHint(player, vec3(), vec3(0, 0, 0), false, true, 0.0f, false);
  // Brings the eye to the held place at once, so the following tick starts with eye and target at
  // the same point.
  controller->SnapToIdeal();
  Tick(1.0f / 30.0f);
  EXPECT_NEAR((Eye() - controller->GetFollowedTargetPoint()).Length(), 0.25f, 1e-4f);
}

TEST_F(GameCameraTest, PlacingWritesTheShakeIntoTheViewOffsetAndIgnoresTinyMoves) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  // The lens counts its changes, which shows whether a placement was applied or dropped.
  const u64 changes = lens->GetChangeCount();
  const vec3 eye = Eye();
  // Along the line of sight the look stays the same.
  const vec3 back = eye.Normalized();
  // A move of 4 mm is dropped and one of 10 mm is applied. Both are measured from the same
  // starting eye, since the first call leaves the lens untouched.
  controller->PlaceCamera(eye + back * 0.004f, vec3(0, 0, 0));
  EXPECT_EQ(lens->GetChangeCount(), changes);
  controller->PlaceCamera(eye + back * 0.01f, vec3(0, 0, 0));
  EXPECT_GT(lens->GetChangeCount(), changes);

  CameraShakeData shake;
  shake.Strength = 1.0f;
  shake.Duration = 10.0f;
  shake.Frequency = 3.0f;
  shake.Movement = vec3(1, 1, 1);
  EXPECT_TRUE(controller->AllowsCameraShake());
  controller->StartShake(shake);
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  Tick(0.25f);
  vec3 position;
  quat rotation;
  // Reading the offset does not advance the shake, so it can be compared exactly with what the
  // tick wrote into the lens.
  controller->GetShakeOffset(position, rotation);
  ExpectNear(lens->ViewOffsetPosition, position, 0.0f);
  EXPECT_GT(position.Length(), 0.0f);

  // No profile allows shakes: none start.
  settings.AllowCameraShake = false;
  Activate(kCP_Death, false);
  EXPECT_FALSE(controller->AllowsCameraShake());
}

TEST_F(GameCameraTest, AFirstShakeSeedsTheNoiseFromTheWorldNotTheProcess) {
  Activate(kCP_Exploration);
  // Both generators are copied by value, so the copies can be advanced beside the real ones
  // without disturbing them.
  Random world = GameWorld()->GetRandom();
  Random process = GlobalRandom(0);
  CameraShakeData shake;
  shake.Strength = 1.0f;
  shake.Duration = 1.0f;
  controller->StartShake(shake);
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  // Starting the shake is expected to draw exactly one number from the world. After one draw the
  // copy is level with the world's generator again, while the process generator must still match
  // its untouched copy.
  world.Next();
  EXPECT_EQ(GameWorld()->GetRandom().Next(), world.Next());
  EXPECT_EQ(GlobalRandom(0).Next(), process.Next());
}

TEST_F(GameCameraTest, LookAtRequestsAreIgnored) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  const vec3 eye = Eye();
  controller->LookAt(vec3(20, 20, 20), vec3(0, 0, 0), vec3(0, 1, 0));
  ExpectNear(Eye(), eye, 0.0f);
}

TEST_F(GameCameraTest, HoverRaisesTheTargetPointByTheAltitude) {
  Activate(kCP_Hover);
  controller->SnapToIdeal();
  controller->GetStateMachine()->SetState(Name::Intern("CoGameCameraController::State_Hover"));
  Tick(1.0f / 30.0f);
  // The target offset mixes height and depth through one value taken from the last placed
  // position. A lastPlaced.z of -4.924 would give b = 0.164 and the offset (0, 2.836, 0.164). The
  // state writes it to the tracker and to the live profile alike.
  const f32 b = -controller->GetSolver().lastPlaced.z / 30.0f;
  ExpectNear(controller->GetTracker(kTARGET_Primary).targetOffset, vec3(0, 3 - b, b), 1e-6f);
  ExpectNear(controller->GetProfile(kCP_Hover).TargetOffsets[kTARGET_Primary], vec3(0, 3 - b, b), 1e-6f);
}

// --- field of view ------------------------------------------------------------------

TEST_F(GameCameraTest, TheFieldOfViewBlendsOnTheEaseCurveAndEndsOnTime) {
  Activate(kCP_Exploration);
  // Activation itself starts a one-second blend, which has to finish before the test can start its
  // own.
  Run(1.0f);
  ASSERT_NEAR(lens->FieldOfView, 45.0f, 1e-4f);
  controller->baseFieldOfView = 45.0f;
  // Floats near 45 lie about 4e-6 apart, so this target rounds to 45 itself, which the lens
  // already shows, and no blend starts.
  CoGameCameraController::SetFieldOfView(controller, 45.000001f, 1.0f);
  EXPECT_FALSE(controller->fieldOfViewBlendActive);

  CoGameCameraController::SetFieldOfView(controller, 80.0f, 2.0f);
  EXPECT_TRUE(controller->fieldOfViewBlendActive);
  EXPECT_FALSE(controller->atBaseFieldOfView);
  EXPECT_NEAR(controller->GetTargetFieldOfView(), 80.0f, 1e-3f);
  // Half of the two-second blend. One second is also the longest that a single frame counts for,
  // so the blend is run in two updates.
  controller->Update(1.0f);
  // Halfway the ease curve stands at 6/4 - 8/8 + 3/16.
  const f32 e = 0.6875f;
  // The blend runs on 1/tan of the half angle, not on the angle. Here that goes from 2.414 to
  // 1.192 and stands at 1.574, which is about 64.9 degrees; blending the angle itself would give
  // 69.1.
  const f32 z0 = 1.0f / std::tan(22.5f * 0.017453292f);
  const f32 z1 = 1.0f / std::tan(40.0f * 0.017453292f);
  EXPECT_NEAR(lens->FieldOfView, 2.0f * std::atan(1.0f / (z0 * (1 - e) + z1 * e)) * 57.29578f, 1e-3f);
  // At the end the curve gives 6 - 8 + 3 = 1, so the lens lands on the target.
  controller->Update(1.0f);
  EXPECT_FALSE(controller->fieldOfViewBlendActive);
  EXPECT_NEAR(lens->FieldOfView, 80.0f, 1e-3f);

  // Without a blend time it is set at once and the matrices are rebuilt.
  lens->GetView();
  // A stamp with all bits set marks the cached matrices as stale. GetView fills them first, so the
  // stale stamp found below must come from the change of the field of view.
  ASSERT_NE(lens->GetCachedStamp(), ~u64(0));
  CoGameCameraController::SetFieldOfView(controller, 45.0f, 0.0f);
  EXPECT_EQ(lens->FieldOfView, 45.0f);
  EXPECT_EQ(lens->GetCachedStamp(), ~u64(0));
  EXPECT_TRUE(controller->atBaseFieldOfView);
}

TEST_F(GameCameraTest, TheBaseFieldOfViewReachesTheLensOnlyWhileTheCameraShowsIt) {
  Activate(kCP_Exploration);
  Run(1.0f);
  // The activation blend has run out by now; a running blend would keep a new base away from the
  // lens.
  ASSERT_TRUE(controller->atBaseFieldOfView);
  controller->SetBaseFieldOfView(50.0f);
  EXPECT_EQ(lens->FieldOfView, 50.0f);
  // Zoomed away from the base: the base is kept but the lens stays.
  CoGameCameraController::SetFieldOfView(controller, 30.0f, 0.0f);
  EXPECT_FALSE(controller->atBaseFieldOfView);
  controller->SetBaseFieldOfView(55.0f);
  EXPECT_EQ(controller->baseFieldOfView, 55.0f);
  EXPECT_EQ(lens->FieldOfView, 30.0f);
  // Back at the base, but a blend runs.
  CoGameCameraController::SetFieldOfView(controller, 55.0f, 1.0f);
  // The flag follows the requested value, not the one on show: 55 equals the base while the lens
  // still stands at 30. The blend alone is what holds the next base back.
  EXPECT_TRUE(controller->atBaseFieldOfView);
  controller->SetBaseFieldOfView(60.0f);
  EXPECT_EQ(lens->FieldOfView, 30.0f);
}

TEST_F(GameCameraTest, AHintHeldAtAPlaceLocksTheFieldOfViewAndTheEyeUntilCleared) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  const vec3 place(6, 3, -2);
  // As used in these tests, the first two arguments give the entity or point to look at and the
  // third the place for the eye. The flags after them let the hint replace the primary target and
  // hold the eye at that place. Then comes a field of view, where 0 leaves the lens as it is, and
  // last whether input may end the hint.
  controller->CameraHint(player, vec3(), place, false, true, 0.0f, false);
  controller->SnapToIdeal();
  // A held eye locks the lens too, so this request is dropped. The same call succeeds once the
  // hint has been cleared.
  CoGameCameraController::SetFieldOfView(controller, 70.0f, 0.0f);
  EXPECT_EQ(lens->FieldOfView, 45.0f);
  for (int i = 1; i <= 60; ++i) {
    MovePlayer(vec3(0, 0, 0.05f * f32(i)));
    Tick(1.0f / 30.0f);
    ASSERT_TRUE(controller->GetHint().active);
    ExpectNear(Eye(), place, 0.0f);
  }
  // The player has reached z = 3 after sixty ticks, so only the look has followed it: the eye is
  // compared exactly with its place in each tick.
  const vec3 toPlayer = (vec3(0, 0, 3) - place).Normalized();
  ExpectNear(lens->GetForward(), toPlayer, 1e-3f);
  controller->CameraHintClear();
  EXPECT_FALSE(controller->GetHint().active);
  CoGameCameraController::SetFieldOfView(controller, 70.0f, 0.0f);
  EXPECT_EQ(lens->FieldOfView, 70.0f);
  MovePlayer(vec3(0, 0, 10));
  Run(1.0f);
  EXPECT_GT((Eye() - place).Length(), 1.0f);
}

// --- stick ---------------------------------------------------------------------------

TEST_F(GameCameraTest, TheStickIsSquaredShapedAndScaled) {
  // A negative profile sensitivity falls back to the controller's own, while 3 replaces a base of
  // 2: 0.6 · 3 = 1.8. Zero stops both axes. The accuracy is an exponent that keeps the sign: -0.6
  // at 2 gives -0.36, and 0.5 at -2 gives 4, hence an altitude rate of -4 · 2 · 4 = -32. Base and
  // positive profile sensitivities scale the azimuth only.
  struct Case {
    f32 x, y;
    s32 accuracy;
    f32 profileSensitivity;
    f32 baseSensitivity;
    f32 azimuthRate, altitudeRate;
  };
  // Azimuth rate = x · 1.0 · sensitivity, altitude rate = -y · (1 + 1) · 4.
  const Case cases[] = {
      {0.6f, 0.6f, 1, -1.0f, 1.0f, 1.0f, -8.0f},
      {0.95f, 0.2f, 1, -1.0f, 1.0f, 1.0f, -1.6f},
      {0.6f, 0.3f, 1, -1.0f, 1.0f, 0.6f, -2.4f},
      {-0.6f, -0.3f, 2, -1.0f, 1.0f, -0.36f, 0.72f},
      {0.6f, 0.3f, 1, -1.0f, 2.0f, 1.2f, -2.4f},
      {0.6f, 0.3f, 1, 3.0f, 2.0f, 1.8f, -2.4f},
      {0.6f, 0.3f, 1, 0.0f, 1.0f, 0.0f, 0.0f},
      // A stick at rest stays at rest whatever the response curve.
      {0.0f, 0.5f, -2, -1.0f, 1.0f, 0.0f, -32.0f},
      {0.5f, 0.0f, -1, -1.0f, 1.0f, 2.0f, 0.0f},
  };
  Activate(kCP_Exploration);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " n " << c.accuracy);
    controller->GetProfile(kCP_Exploration).AccuracyAdjustment = c.accuracy;
    controller->GetProfile(kCP_Exploration).RotationSensitivity = c.profileSensitivity;
    controller->RotationSensitivity = c.baseSensitivity;
    // The rates are cleared so that a case which leaves one alone reads 0 and not the result of
    // the case before.
    controller->GetSolver().azimuthRate = 0.0f;
    controller->GetSolver().altitudeRate = 0.0f;
    controller->ApplyStickInput(true, c.x, c.y);
    EXPECT_NEAR(controller->GetSolver().azimuthRate, c.azimuthRate, 1e-5f);
    EXPECT_NEAR(controller->GetSolver().altitudeRate, c.altitudeRate, 1e-5f);
    EXPECT_TRUE(std::isfinite(controller->GetSolver().azimuthRate));
  }
  // Zero to a negative power would be infinite, so a resting stick is answered with 0 for any
  // exponent. An odd or even exponent keeps the stick's direction.
  EXPECT_EQ(CoGameCameraController::StickResponse(0.0f, -3), 0.0f);
  EXPECT_EQ(CoGameCameraController::StickResponse(-0.5f, 3), -0.125f);
}

TEST_F(GameCameraTest, TheStickTurnsTheCameraAndInvertedLookTurnsItBack) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  const f32 start = Azimuth();
  VirtualGamepad pad;
  pad.sticks[1].x = 1.0f;
  for (int i = 0; i < 10; ++i) {
    // The input goes in before the tick, which then turns the rates it set into movement.
    controller->HandleGamepad(&pad);
    Tick(1.0f / 30.0f);
  }
  // The camera starts at 180 degrees, where a small turn can flip the sign of the azimuth.
  // Wrapping keeps the difference from reading as nearly a full circle.
  const f32 turned = WrapAngleDegrees(Azimuth() - start);
  EXPECT_GT(std::fabs(turned), 1.0f);
  controller->InvertHorizontalLook = true;
  for (int i = 0; i < 10; ++i) {
    controller->HandleGamepad(&pad);
    Tick(1.0f / 30.0f);
  }
  EXPECT_LT(std::fabs(WrapAngleDegrees(Azimuth() - start)), std::fabs(turned));
}

TEST_F(GameCameraTest, ActiveInputEndsAnInterruptibleHintOnly) {
  // The flag says whether the press counts as active input. Sticks count at 0.02 but not at 0.01.
  // Buttons 0 and 11 count while held, whereas button 3 counts when just pressed and not when
  // merely held.
  struct Case {
    const char* what;
    void (*press)(VirtualGamepad&);
    bool active;
  };
  const Case cases[] = {
      {"right stick", [](VirtualGamepad& p) { p.sticks[1].x = 0.02f; }, true},
      {"left stick", [](VirtualGamepad& p) { p.sticks[0].y = -0.02f; }, true},
      {"button 0 held", [](VirtualGamepad& p) { p.held[0] = 1; }, true},
      {"button 11 held", [](VirtualGamepad& p) { p.held[11] = 1; }, true},
      {"button 3 pressed", [](VirtualGamepad& p) { p.justPressed[3] = 1; }, true},
      {"button 3 held", [](VirtualGamepad& p) { p.held[3] = 1; }, false},
      {"button 6 held", [](VirtualGamepad& p) { p.held[6] = 1; }, false},
      {"a stick inside the dead zone", [](VirtualGamepad& p) { p.sticks[1].y = 0.01f; }, false},
  };
  Activate(kCP_Exploration);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument makes this hint interruptible. It is started anew for each case because
    // the case before may have ended it.
    controller->CameraHint(nullptr, vec3(10, 0, 10), vec3(), false, false, 0.0f, true);
    ASSERT_TRUE(controller->GetHint().active);
    VirtualGamepad pad;
    c.press(pad);
    controller->HandleGamepad(&pad);
    EXPECT_EQ(controller->GetHint().active, !c.active);
    controller->CameraHintClear();
  }
  // A hint that may not be interrupted ignores the stick until it is on
  // target.
  controller->CameraHint(nullptr, vec3(10, 0, 10), vec3(), false, false, 0.0f, false);
  VirtualGamepad pad;
  pad.sticks[1].x = 1.0f;
  // Zeroed so that a full deflection would be visible if it got through to the solver.
  controller->GetSolver().azimuthRate = 0.0f;
  controller->HandleGamepad(&pad);
  EXPECT_TRUE(controller->GetHint().active);
  EXPECT_EQ(controller->GetSolver().azimuthRate, 0.0f);
}

TEST_F(GameCameraTest, StickInputSwitchesTheImmediateIdealsOff) {
  Activate(kCP_Exploration);
  CameraSettings& profile = controller->GetProfile(kCP_Exploration);
  for (TransientIdealSpherical& ideal : profile.ImmediateIdealSettings) {
    ideal.Enabled = true;
    ideal.ReleasedByInput = false;
  }
  // A deflection of 0.005 lies inside the dead zone, so the ideals must survive it.
  controller->ApplyStickInput(true, 0.0f, 0.005f);
  EXPECT_TRUE(profile.ImmediateIdealSettings[kCAMAXIS_Azimuth].Enabled);
  // Input on one axis releases all three ideals, the radius included, and marks them as released
  // by input.
  controller->ApplyStickInput(true, 0.5f, 0.0f);
  for (TransientIdealSpherical& ideal : profile.ImmediateIdealSettings) {
    EXPECT_FALSE(ideal.Enabled);
    EXPECT_TRUE(ideal.ReleasedByInput);
  }
}

// --- hints ----------------------------------------------------------------------------

TEST_F(GameCameraTest, ASecondaryHintClearsItselfOnceTheCameraIsBehindTheTarget) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  // Looking at the player from a lantern to the player's left.
  Entity* lantern = NewViewer(vec3(10, 0, 0));
  // The lantern becomes the secondary target and the player stays the primary one, so the camera
  // has to swing round until both line up.
  controller->CameraHint(lantern, vec3(), vec3(), false, false, 0.0f, false);
  ASSERT_TRUE(controller->GetHint().active);
  bool cleared = false;
  // Gives the hint ten seconds at most, so one that never clears fails the test instead of hanging
  // it.
  for (int i = 0; i < 300 && !cleared; ++i) {
    Tick(1.0f / 30.0f);
    cleared = !controller->GetHint().active;
  }
  ASSERT_TRUE(cleared);
  // The camera stands on the far side of the player from the lantern.
  EXPECT_NEAR(Azimuth(), -90.0f, 10.0f + 1e-3f);
  // The ideals are switched off along with the hint, so they no longer pull the camera to that
  // side.
  for (const TransientIdealSpherical& ideal : controller->GetProfile(kCP_Exploration).ImmediateIdealSettings)
    EXPECT_FALSE(ideal.Enabled);
}

TEST_F(GameCameraTest, AProfileThatAllowsNoHintsIgnoresThemAndTheirFieldOfView) {
  settings.AllowCameraHint = false;
  Activate(kCP_Exploration);
  // Lets the activation blend finish; otherwise the check that no blend is active would say
  // nothing about the hint.
  Run(1.0f);
  controller->CameraHint(nullptr, vec3(10, 0, 10), vec3(), false, false, 70.0f, false);
  EXPECT_FALSE(controller->GetHint().active);
  EXPECT_FALSE(controller->fieldOfViewBlendActive);
  EXPECT_EQ(lens->FieldOfView, 45.0f);

  // And switching to such a profile ends a running hint.
  settings.AllowCameraHint = true;
  // The earlier activation keeps its refusal of hints, and only this slot is given the permission.
  // Switching to the Death slot then brings the refusal back while a hint is running.
  s32 handle = Activate(kCP_Scripted, false);
  controller->CameraHint(nullptr, vec3(10, 0, 10), vec3(), false, false, 0.0f, false);
  ASSERT_TRUE(controller->GetHint().active);
  settings.AllowCameraHint = false;
  Activate(kCP_Death, false);
  EXPECT_FALSE(controller->GetHint().active);
  (void)handle;
}

TEST_F(GameCameraTest, AtIdealUsesTheHintTolerancesOnlyDuringAHint) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  CameraSettings& profile = controller->GetProfile(kCP_Exploration);
  // With no immediate ideal enabled there is nothing to be at, so the answer is false although the
  // camera has just snapped.
  EXPECT_FALSE(controller->AtIdeal());
  // Outside a hint the cases bracket the limits from both sides: 2 for the radius and 5 degrees
  // for each angle.
  struct Case {
    s32 axis;
    f32 off;
    bool at;
  };
  const Case cases[] = {
      {kCAMAXIS_Radius, 1.9f, true},    {kCAMAXIS_Radius, 2.1f, false},   {kCAMAXIS_Azimuth, 4.9f, true},
      {kCAMAXIS_Azimuth, 5.1f, false},  {kCAMAXIS_Altitude, -4.9f, true}, {kCAMAXIS_Altitude, 5.1f, false},
  };
  const f32 current[3] = {controller->GetSolver().radius, Azimuth(), Altitude()};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.axis << " off by " << c.off);
    for (s32 axis = 0; axis < 3; ++axis) {
      // The altitude ideal stays enabled in each case. When another axis is tested it equals the
      // current altitude and so passes, which leaves the tested axis to decide the answer.
      profile.ImmediateIdealSettings[axis].Enabled = axis == c.axis || axis == kCAMAXIS_Altitude;
      profile.ImmediateIdealSettings[axis].Ideal = current[axis] + (axis == c.axis ? c.off : 0.0f);
    }
    EXPECT_EQ(controller->AtIdeal(), c.at);
  }
  // During a hint the angles may be ten degrees off.
  controller->CameraHint(nullptr, vec3(), vec3(0, 20, 0), true, true, 0.0f, false);
  // The solver is moved away from the ideals rather than the other way round, since starting a
  // hint may set new ideals. Nine degrees would fail the usual limit of 5 but lies within the
  // hint's 10, and the radius is put exactly on its ideal.
  controller->GetSolver().altitude = profile.ImmediateIdealSettings[kCAMAXIS_Altitude].Ideal + 9.0f;
  controller->GetSolver().radius = profile.ImmediateIdealSettings[kCAMAXIS_Radius].Ideal;
  controller->GetSolver().azimuth = profile.ImmediateIdealSettings[kCAMAXIS_Azimuth].Ideal - 9.0f;
  EXPECT_TRUE(controller->AtIdeal());
}

TEST_F(GameCameraTest, ClearingAHintThatReplacedTheTargetSpringsBackFromItsPoint) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  controller->CameraHint(nullptr, vec3(4, 0, 4), vec3(0, 0, 0), true, false, 0.0f, true);
  ASSERT_TRUE(controller->GetHint().active);
  Run(0.5f);
  // Kept before the hint is cleared, because afterwards the tracker no longer reports this point.
  const vec3 hintPoint = controller->GetFollowedTargetPoint();
  EXPECT_NEAR(hintPoint.x, 4.0f, 1e-3f);
  controller->CameraHintClear();
  CameraTarget& primary = controller->GetTracker(kTARGET_Primary);
  EXPECT_EQ(primary.GetTargetEntity(), player);
  // The player is the target again at once, and only the previous position still holds the hint's
  // point. The spring therefore starts from there instead of jumping.
  ExpectNear(primary.previousPosition, hintPoint);
  ExpectNear(controller->GetFollowedTargetPoint(), vec3(0, 0, 0));
}

TEST_F(GameCameraTest, AHintFromASourceCameraTakesItsViewAndLens) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  Entity* source = NewCamera(vec3(3, 4, 5));
  source->GetComponent<CoCamera>()->SetFieldOfView(30.0f);
  controller->CameraHintFromSourceCamera(source, true, 0.5f);
  ASSERT_TRUE(controller->GetHint().active);
  // The eye and the lens match the source without a single tick having run.
  ExpectNear(Eye(), vec3(3, 4, 5), 0.0f);
  EXPECT_NEAR(lens->FieldOfView, 30.0f, 1e-3f);
  EXPECT_EQ(controller->GetSolver().multipliers.x, 1.0f);
  // Without a camera on the source nothing happens.
  controller->CameraHintClear();
  controller->CameraHintFromSourceCamera(player, true, 0.5f);
  EXPECT_FALSE(controller->GetHint().active);
}

TEST_F(GameCameraTest, AHintWhoseEntityIsGoneEnds) {
  Activate(kCP_Exploration);
  controller->SnapToIdeal();
  Entity* lantern = NewViewer(vec3(10, 0, 0));
  controller->CameraHint(lantern, vec3(), vec3(), false, false, 0.0f, false);
  ASSERT_TRUE(controller->GetHint().active);
  // Queueing only marks the entity, and the flush removes it. The hint notices the loss on the
  // next tick, not at the deletion itself.
  lantern->QueueDelete();
  GameWorld()->FlushDeletions();
  Tick(1.0f / 30.0f);
  EXPECT_FALSE(controller->GetHint().active);
}

}  // namespace
