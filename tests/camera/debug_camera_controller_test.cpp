#include "camera/debug_camera_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "app/input_devices.h"
#include "camera/co_camera.h"
#include "camera/model_view_camera_controller.h"
#include "core/math/quat.h"
#include "object/entity/domain.h"
#include "render/scene/scene_graph.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::CameraWorldTest;

InputEvent Key(s32 code, bool pressed, bool shift = false) {
  InputEvent event{};
  event.deviceKind = kINPUTDEVICE_Keyboard;
  event.type = kINPUTEVENT_Button;
  event.code = code;
  event.action = pressed ? kINPUTACTION_Pressed : kINPUTACTION_Released;
  event.shift = shift ? 1 : 0;
  return event;
}

InputEvent Mouse(s32 type, s32 code, s32 action, f32 x = 0.0f, f32 y = 0.0f) {
  InputEvent event{};
  event.deviceKind = kINPUTDEVICE_Mouse;
  event.type = type;
  event.code = code;
  event.action = action;
  event.value[0] = x;
  event.value[1] = y;
  return event;
}

InputEvent MoveTo(f32 x, f32 y) { return Mouse(kINPUTEVENT_Move, kINPUT_MouseMove, kINPUTACTION_None, x, y); }

InputEvent Button(s32 code, bool pressed, f32 x = 0.0f, f32 y = 0.0f) {
  return Mouse(kINPUTEVENT_Button, code, pressed ? kINPUTACTION_Pressed : kINPUTACTION_Released, x, y);
}

InputEvent Wheel(s32 code) { return Mouse(kINPUTEVENT_Wheel, code, kINPUTACTION_Pressed); }

class DebugCameraTest : public CameraWorldTest {
protected:
  void SetUp() override {
    CameraWorldTest::SetUp();
    RegisterDebugCameraTypes();
  }
  // A camera entity at the origin (identity rotation) with a controller of
  // the class.
  template <class T>
  T* NewController() {
    Entity* entity = Entity::Create(Name::Intern("DebugCamera"), GameWorld(), GetKnownDomain(kKD_Player));
    entity->AddComponent(static_cast<Component*>(CoCamera::GetStaticType()->CreateObject()));
    auto* controller = static_cast<T*>(T::GetStaticType()->CreateObject());
    entity->AddComponent(controller);
    return controller;
  }
  static Euler Angles(CoCameraController* controller) {
    return quat::ToEulerDegrees(controller->GetCamera()->GetWorldRotation());
  }
};

TEST_F(DebugCameraTest, KeysAndMouseButtonsMapToTheirActionsAndUnknownCodesAreNotConsumed) {
  struct Case {
    s32 code;
    s32 action;
  } const keys[] = {
      {30, CoDebugCameraController::kLeft},    {75, CoDebugCameraController::kLeft},
      {32, CoDebugCameraController::kRight},   {77, CoDebugCameraController::kRight},
      {17, CoDebugCameraController::kForward}, {72, CoDebugCameraController::kForward},
      {31, CoDebugCameraController::kBack},    {80, CoDebugCameraController::kBack},
      {16, CoDebugCameraController::kUp},      {73, CoDebugCameraController::kUp},
      {201, CoDebugCameraController::kUp},     {44, CoDebugCameraController::kDown},
      {81, CoDebugCameraController::kDown},    {209, CoDebugCameraController::kDown},
  };
  auto* controller = NewController<CoFirstPersonController>();
  for (const Case& c : keys) {
    EXPECT_TRUE(controller->HandleInputEvent(Key(c.code, true))) << c.code;
    EXPECT_TRUE(controller->IsHeld(c.action)) << c.code;
    EXPECT_TRUE(controller->HandleInputEvent(Key(c.code, false))) << c.code;
    EXPECT_FALSE(controller->IsHeld(c.action)) << c.code;
  }
  struct ButtonCase {
    s32 code;
    u32 bit;
  } const buttons[] = {{241, 1u}, {242, 4u}, {243, 2u}};
  for (const ButtonCase& c : buttons) {
    EXPECT_TRUE(controller->HandleInputEvent(Button(c.code, true))) << c.code;
    EXPECT_EQ(controller->GetButtonMask(), c.bit) << c.code;
    EXPECT_TRUE(controller->HandleInputEvent(Button(c.code, false))) << c.code;
    EXPECT_EQ(controller->GetButtonMask(), 0u) << c.code;
  }
  EXPECT_TRUE(controller->HandleInputEvent(Wheel(kINPUT_MouseWheelUp)));
  EXPECT_EQ(controller->GetWheelDelta(), 1);
  EXPECT_TRUE(controller->HandleInputEvent(Wheel(kINPUT_MouseWheelDown)));
  EXPECT_EQ(controller->GetWheelDelta(), -1);

  InputEvent pad{};
  pad.deviceKind = kINPUTDEVICE_Gamepad;
  pad.type = kINPUTEVENT_Button;
  pad.code = kINPUT_GamepadButton1;
  pad.action = kINPUTACTION_Pressed;
  const InputEvent unknown[] = {Key(kINPUT_KeyE, true),           Key(kINPUT_KeyE, false),
                                Key(kINPUT_KeyUp, true),          Key(0, true),
                                Button(kINPUT_MouseButton3, true), Wheel(kINPUT_MouseButton0),
                                Mouse(kINPUTEVENT_DPad, kINPUT_DPadUp, kINPUTACTION_Pressed), pad};
  for (const InputEvent& event : unknown)
    EXPECT_FALSE(controller->HandleInputEvent(event)) << event.deviceKind << " " << event.code;
  EXPECT_EQ(controller->GetButtonMask(), 0u);
}

TEST_F(DebugCameraTest, ARepeatedPressIsConsumedOnceAndAPressWithAModifierNotAtAll) {
  auto* controller = NewController<CoFirstPersonController>();
  EXPECT_TRUE(controller->HandleInputEvent(Key(kINPUT_KeyW, true)));
  EXPECT_FALSE(controller->HandleInputEvent(Key(kINPUT_KeyW, true)));
  EXPECT_TRUE(controller->IsHeld(CoDebugCameraController::kForward));
  EXPECT_TRUE(controller->HandleInputEvent(Key(kINPUT_KeyW, false)));

  EXPECT_FALSE(controller->HandleInputEvent(Key(kINPUT_KeyW, true, true)));
  EXPECT_FALSE(controller->IsHeld(CoDebugCameraController::kForward));
  InputEvent control = Key(kINPUT_KeyW, true);
  control.control = 1;
  InputEvent alt = Key(kINPUT_KeyW, true);
  alt.alt = 1;
  EXPECT_FALSE(controller->HandleInputEvent(control));
  EXPECT_FALSE(controller->HandleInputEvent(alt));
  // Letting go of a key is always taken.
  EXPECT_TRUE(controller->HandleInputEvent(Key(kINPUT_KeyW, false, true)));
}

TEST_F(DebugCameraTest, AButtonPressAnchorsTheLookSoThatEachPixelTurnsByTheSensitivities) {
  auto* controller = NewController<CoFirstPersonController>();
  controller->RotationSensitivity = 2.0f;
  // The mouse moved far while no button was held.
  controller->HandleInputEvent(MoveTo(500.0f, 300.0f));
  controller->HandleInputEvent(Button(kINPUT_MouseButton1, true, 500.0f, 300.0f));
  controller->Update(1.0f / 30.0f);
  Euler e = Angles(controller);
  EXPECT_NEAR(e.x, 0.0f, 1e-4f) << "the first step does not jump";
  EXPECT_NEAR(e.y, 0.0f, 1e-4f);

  controller->HandleInputEvent(MoveTo(505.0f, 300.0f));
  controller->Update(1.0f / 30.0f);
  e = Angles(controller);
  EXPECT_NEAR(e.y, -5 * 0.3f * 2.0f, 1e-3f);
  EXPECT_NEAR(e.x, 0.0f, 1e-4f);
  controller->HandleInputEvent(MoveTo(505.0f, 302.0f));
  controller->Update(0.25f);
  e = Angles(controller);
  EXPECT_NEAR(e.x, -2 * 0.3f * 2.0f, 1e-3f) << "the same per pixel at any step length";
  EXPECT_NEAR(e.y, -3.0f, 1e-3f);

  // Released, the mouse moves without turning the camera.
  controller->HandleInputEvent(Button(kINPUT_MouseButton1, false, 505.0f, 302.0f));
  controller->HandleInputEvent(MoveTo(900.0f, 20.0f));
  controller->Update(1.0f / 30.0f);
  EXPECT_NEAR(Angles(controller).y, -3.0f, 1e-3f);
}

TEST_F(DebugCameraTest, PitchStopsAt89DegreesAndATurnLevelsTheRoll) {
  auto* controller = NewController<CoFirstPersonController>();
  controller->GetCamera()->SetWorldRotation(quat::FromEulerDegrees(Euler(10.0f, 20.0f, 30.0f)));
  for (f32 dy : {-1000.0f, 2000.0f}) {
    controller->HandleInputEvent(Button(kINPUT_MouseButton0, true, 0.0f, 0.0f));
    controller->HandleInputEvent(MoveTo(1.0f, dy));
    controller->Update(1.0f / 30.0f);
    controller->HandleInputEvent(Button(kINPUT_MouseButton0, false));
    const Euler e = Angles(controller);
    EXPECT_NEAR(std::fabs(e.x), 89.0f, 1e-3f) << dy;
    EXPECT_LT(std::fabs(e.x), 89.001f) << dy;
    EXPECT_NEAR(e.z, 0.0f, 1e-3f) << dy;
    controller->HandleInputEvent(MoveTo(0.0f, 0.0f));
  }
}

TEST_F(DebugCameraTest, HeldKeysFlyAlongTheCameraAtAUnitASecondWhateverTheirNumber) {
  auto* controller = NewController<CoFirstPersonController>();
  CoCamera* camera = controller->GetCamera();
  camera->SetWorldRotation(quat::FromEulerDegrees(Euler(0.0f, 90.0f, 0.0f)));
  controller->HandleInputEvent(Key(kINPUT_KeyW, true));
  controller->Update(1.0f);
  const vec3 forward = quat::Rotate(camera->GetWorldRotation(), vec3(0.0f, 0.0f, -1.0f));
  EXPECT_NEAR((camera->GetWorldPosition() - forward).Length(), 0.0f, 1e-5f);

  camera->SetWorldPosition(vec3(0.0f, 0.0f, 0.0f));
  controller->HandleInputEvent(Key(kINPUT_KeyD, true));
  controller->HandleInputEvent(Key(kINPUT_KeyQ, true));
  controller->MovementSensitivity = 2.0f;
  controller->Update(0.5f);
  EXPECT_NEAR(camera->GetWorldPosition().Length(), 1.0f, 1e-5f) << "the direction is normalised";
  EXPECT_NEAR(camera->GetWorldPosition().y, 1.0f / std::sqrt(3.0f), 1e-5f);

  // Opposite keys cancel; nothing moves.
  camera->SetWorldPosition(vec3(0.0f, 0.0f, 0.0f));
  controller->HandleInputEvent(Key(kINPUT_KeyD, false));
  controller->HandleInputEvent(Key(kINPUT_KeyQ, false));
  controller->HandleInputEvent(Key(kINPUT_KeyS, true));
  const u64 changes = camera->GetChangeCount();
  controller->Update(1.0f);
  EXPECT_EQ(camera->GetWorldPosition(), vec3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(camera->GetChangeCount(), changes);
}

TEST_F(DebugCameraTest, TriggersAndShouldersScaleThePadSpeeds) {
  struct Case {
    f32 left, right;
    bool shoulder;
    f32 move, look;
  } const cases[] = {
      {0.0f, 0.0f, false, 1.0f, 1.0f},
      {1.0f, 1.0f, false, 2.0f, 0.9375f},
      {1.0f, 1.0f, true, 4.0f, 0.87890625f},
      {0.0f, 1.0f, false, 20.0f, 1.25f},
      {1.0f, 0.0f, false, 0.1f, 0.75f},
  };
  auto* controller = NewController<CoFirstPersonController>();
  for (const Case& c : cases) {
    VirtualGamepad pad;
    pad.buttonValues[BUTTON_TriggerLeft] = c.left;
    pad.buttonValues[BUTTON_TriggerRight] = c.right;
    pad.held[BUTTON_ShoulderLeft] = c.shoulder ? 1 : 0;
    pad.sticks[STICK_Left] = {1.0f, 0.5f};
    pad.sticks[STICK_Right] = {1.0f, 0.5f};
    controller->HandleGamepad(&pad);
    EXPECT_NEAR(controller->GetPadMoveInput().x, c.move, 1e-5f) << c.left << " " << c.right << " " << c.shoulder;
    EXPECT_NEAR(controller->GetPadMoveInput().z, -0.5f * c.move, 1e-5f);
    EXPECT_NEAR(controller->GetPadLookInput().x, c.look, 1e-5f);
    EXPECT_NEAR(controller->GetPadLookInput().y, -0.5f * c.look, 1e-5f);
  }

  // Inversion flips the look; X rises, A sinks, both cancel.
  controller->InvertHorizontalLook = true;
  controller->InvertVerticalLook = true;
  VirtualGamepad pad;
  pad.sticks[STICK_Right] = {1.0f, 0.5f};
  pad.held[BUTTON_X] = 1;
  controller->HandleGamepad(&pad);
  EXPECT_NEAR(controller->GetPadLookInput().x, -1.0f, 1e-5f);
  EXPECT_NEAR(controller->GetPadLookInput().y, 0.5f, 1e-5f);
  EXPECT_NEAR(controller->GetPadMoveInput().y, 0.6f, 1e-5f);
  pad.held[BUTTON_A] = 1;
  controller->HandleGamepad(&pad);
  EXPECT_EQ(controller->GetPadMoveInput().y, 0.0f);

  // The update flies at 25 units a second per unit of pad input, once.
  pad = VirtualGamepad();
  pad.sticks[STICK_Left] = {0.0f, 1.0f};
  controller->HandleGamepad(&pad);
  controller->Update(0.1f);
  EXPECT_NEAR(controller->GetCamera()->GetWorldPosition().z, -2.5f, 1e-5f);
  EXPECT_EQ(controller->GetPadMoveInput(), vec3(0.0f, 0.0f, 0.0f));
  controller->Update(0.1f);
  EXPECT_NEAR(controller->GetCamera()->GetWorldPosition().z, -2.5f, 1e-5f);
}

std::vector<std::string>* g_commands = nullptr;

class DebugCameraPadTest : public DebugCameraTest {
protected:
  void SetUp() override {
    DebugCameraTest::SetUp();
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    g_commands = &commands;
    SetCameraConsoleCommandSink([](const char* command) { g_commands->push_back(command); });
  }
  void TearDown() override {
    SetCameraConsoleCommandSink(nullptr);
    g_commands = nullptr;
    DestroySceneGraph();
    DebugCameraTest::TearDown();
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    TextDrawList list = SceneGraph::Get()->GetTextDrawList();
    for (u32 i = 0; i < list.Count(); ++i) {
      char at[32];
      std::snprintf(at, sizeof at, " @%g,%g", list.Get(i).x, list.Get(i).y);
      out.push_back(list.Get(i).text + at);
    }
    SceneGraph::Get()->ClearDrawLists(0);
    return out;
  }
  std::vector<std::string> commands;
};

TEST_F(DebugCameraPadTest, YTunesTheDepthOfFieldWithinItsLimitsAndShowsItsFourLines) {
  auto* controller = NewController<CoFirstPersonController>();
  CoCamera* camera = controller->GetCamera();
  camera->DOFBlurScale = 7.98f;
  camera->DOFFocusPlane = 8.5f;
  camera->DOFNearPlane = 7.8f;
  camera->DOFFarPlane = 9.2f;
  VirtualGamepad pad;
  pad.held[BUTTON_Y] = 1;
  pad.held[BUTTON_TriggerRight] = 1;
  pad.held[BUTTON_DPadRight] = 1;
  pad.held[BUTTON_DPadDown] = 1;
  pad.held[BUTTON_ShoulderRight] = 1;
  controller->HandleGamepad(&pad);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"DOF Blur: 8.00 @50,50", "DOF Near Plane: 8.00 @50,100",
                                               "DOF Far Plane: 9.00 @50,150", "DOF Focal Plane: 8.50 @50,200"}));
  EXPECT_EQ(camera->DOFBlurScale, 8.0f);

  pad = VirtualGamepad();
  pad.held[BUTTON_Y] = 1;
  pad.held[BUTTON_TriggerLeft] = 1;
  camera->DOFBlurScale = 0.02f;
  controller->HandleGamepad(&pad);
  EXPECT_EQ(camera->DOFBlurScale, 0.0f);
  EXPECT_EQ(Texts().size(), 4u) << "the lines show while Y is held";
  EXPECT_TRUE(commands.empty());
}

TEST_F(DebugCameraPadTest, BTunesTheFieldOfViewBetween2And179) {
  struct Case {
    s32 button;
    f32 before, after;
    const char* text;
  } const cases[] = {
      {BUTTON_DPadDown, 45.0f, 45.25f, "FOV: 45.25, Zoom: 2.40 @50,50"},
      {BUTTON_DPadDown, 178.9f, 179.0f, "FOV: 179.00, Zoom: 0.01 @50,50"},
      {BUTTON_DPadUp, 2.1f, 2.0f, "FOV: 2.00, Zoom: 57.29 @50,50"},
      {BUTTON_DPadLeft, 90.0f, 45.0f, "FOV: 45.00, Zoom: 2.41 @50,50"},
  };
  auto* controller = NewController<CoFirstPersonController>();
  CoCamera* camera = controller->GetCamera();
  for (const Case& c : cases) {
    camera->FieldOfView = c.before;
    camera->GetView();
    VirtualGamepad pad;
    pad.held[BUTTON_B] = 1;
    pad.held[c.button] = 1;
    controller->HandleGamepad(&pad);
    EXPECT_FLOAT_EQ(camera->FieldOfView, c.after) << c.before;
    EXPECT_EQ(camera->GetCachedStamp(), ~u64(0)) << "the lens is rebuilt";
    EXPECT_EQ(Texts(), std::vector<std::string>{c.text});
  }
}

TEST_F(DebugCameraPadTest, ShoulderReleasesPauseOrStepTheSimulationAndStopThere) {
  auto* controller = NewController<CoFirstPersonController>();
  VirtualGamepad pad;
  pad.justReleased[BUTTON_ShoulderLeft] = 1;
  pad.sticks[STICK_Left] = {1.0f, 0.0f};
  controller->HandleGamepad(&pad);
  EXPECT_EQ(controller->GetPadMoveInput(), vec3(0.0f, 0.0f, 0.0f)) << "no movement after a command";
  pad.justReleased[BUTTON_ShoulderLeft] = 0;
  pad.justReleased[BUTTON_ShoulderRight] = 1;
  controller->HandleGamepad(&pad);
  pad.held[BUTTON_B] = 1;
  controller->HandleGamepad(&pad);
  EXPECT_EQ(commands, (std::vector<std::string>{"app.DoTogglePause()", "app.DoStepSimulation()"}));
  SetCameraConsoleCommandSink(nullptr);
  pad.held[BUTTON_B] = 0;
  controller->HandleGamepad(&pad);
  EXPECT_EQ(commands.size(), 2u) << "without a console the command is dropped";
}

// ---- Model-view camera ------------------------------------------------------

TEST(Arcball, ThePointUnderTheCursorLiesOnTheBallOrItsRim) {
  Arcball ball;
  const vec3 centre = ball.ScreenToBall(400.0f, 300.0f, 800.0f, 600.0f);
  EXPECT_NEAR((centre - vec3(0.0f, 0.0f, -1.0f)).Length(), 0.0f, 1e-6f);
  const vec3 side = ball.ScreenToBall(400.0f + 0.9f * 400.0f * 0.6f, 300.0f, 800.0f, 600.0f);
  EXPECT_NEAR(side.x, -0.6f, 1e-5f) << "screen right is the ball's -x";
  EXPECT_NEAR(side.z, -0.8f, 1e-5f);
  const vec3 corner = ball.ScreenToBall(0.0f, 600.0f, 800.0f, 600.0f);
  EXPECT_NEAR(corner.Length(), 1.0f, 1e-5f);
  EXPECT_EQ(corner.z, 0.0f);
}

TEST(Arcball, ADragTurnsFromItsStartAndOnlyStartsOnTheScreen) {
  Arcball ball;
  ball.BeginDrag(800.0f, 10.0f, 800.0f, 600.0f);
  EXPECT_FALSE(ball.dragging) << "right of the screen";
  ball.BeginDrag(-1.0f, 10.0f, 800.0f, 600.0f);
  EXPECT_FALSE(ball.dragging);
  ball.MoveDrag(500.0f, 300.0f, 800.0f, 600.0f);
  EXPECT_EQ(ball.rotation, quat::Identity()) << "no drag, no turn";

  ball.BeginDrag(400.0f, 300.0f, 800.0f, 600.0f);
  ASSERT_TRUE(ball.dragging);
  ball.MoveDrag(550.0f, 300.0f, 800.0f, 600.0f);
  const quat turned = ball.rotation;
  EXPECT_NEAR(quat::Dot(turned, turned), 1.0f, 1e-5f);
  EXPECT_GT(std::fabs(turned.y), 0.1f) << "a horizontal drag turns about Y";
  ball.EndDrag();
  ball.MoveDrag(100.0f, 100.0f, 800.0f, 600.0f);
  EXPECT_EQ(ball.rotation, turned) << "after the drag the rotation stays";
  // A new drag that comes back to where it began keeps the rotation.
  ball.BeginDrag(200.0f, 200.0f, 800.0f, 600.0f);
  ball.MoveDrag(300.0f, 250.0f, 800.0f, 600.0f);
  ball.MoveDrag(200.0f, 200.0f, 800.0f, 600.0f);
  EXPECT_NEAR(std::fabs(quat::Dot(ball.rotation, turned)), 1.0f, 1e-5f);
}

TEST_F(DebugCameraTest, TheModelViewCameraOrbitsItsEntityAndTheWheelZoomsByATenth) {
  auto* controller = NewController<CoModelViewController>();
  CoCamera* camera = controller->GetCamera();
  Entity* inspected = NewViewer(vec3(1.0f, 2.0f, 3.0f));
  controller->Update(0.1f);
  EXPECT_EQ(camera->GetWorldPosition(), vec3(0.0f, 0.0f, 0.0f)) << "nothing to inspect";

  controller->GetTracker().SetTargetEntity(inspected, true);
  controller->LookAt(vec3(1.0f, 2.0f, 13.0f), vec3(1.0f, 2.0f, 3.0f), vec3(0.0f, 1.0f, 0.0f));
  EXPECT_FLOAT_EQ(controller->GetRadius(), 10.0f);
  controller->Update(0.1f);
  EXPECT_NEAR((camera->GetWorldPosition() - vec3(1.0f, 2.0f, 13.0f)).Length(), 0.0f, 1e-4f);
  EXPECT_NEAR((camera->GetForward() - vec3(0.0f, 0.0f, -1.0f)).Length(), 0.0f, 1e-5f);

  for (f32 expected : {9.0f, 8.1f, 7.29f}) {
    EXPECT_TRUE(controller->HandleInputEvent(Wheel(kINPUT_MouseWheelUp)));
    controller->Update(0.1f);
    EXPECT_NEAR(controller->GetRadius(), expected, 1e-5f);
    EXPECT_EQ(controller->GetWheelDelta(), 0);
  }
  EXPECT_NEAR(camera->GetWorldPosition().z, 3.0f + 7.29f, 1e-4f);
  for (int i = 0; i < 100; ++i) {
    controller->HandleInputEvent(Wheel(kINPUT_MouseWheelUp));
    controller->Update(0.1f);
  }
  EXPECT_FLOAT_EQ(controller->GetRadius(), 0.1f);
  controller->HandleInputEvent(Wheel(kINPUT_MouseWheelDown));
  controller->Update(0.1f);
  EXPECT_NEAR(controller->GetRadius(), 0.11f, 1e-6f);

  // Without input an update changes nothing, even where the camera was moved.
  camera->SetWorldPosition(vec3(50.0f, 0.0f, 0.0f));
  controller->Update(0.1f);
  EXPECT_EQ(camera->GetWorldPosition(), vec3(50.0f, 0.0f, 0.0f));
  EXPECT_NEAR(std::fabs(quat::Dot(inspected->GetComponent<CoTransform>()->GetWorldRotation(), quat::Identity())), 1.0f,
              1e-6f);
}

}  // namespace
