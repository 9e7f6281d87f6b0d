/*
 * Turns keyboard, mouse and gamepad input into the motion of a free-flying camera.
 * HandleInputEvent only records state (held keys, buttons, mouse position); nothing moves until
 * Update, which rebuilds the velocity and the turn rates from that state and writes the owner's
 * transform. HandleGamepad leaves its stick input in m_padMove and m_padLook, and the next PadStep
 * uses it up, so it has to run before Update to count in that tick. While Y or B is held the pad
 * tunes the camera's lens instead of flying.
 */
#include "camera/debug_camera_controller.h"

#include <cmath>
#include <cstdio>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "app/input_devices.h"
#include "camera/co_camera.h"
#include "camera/fixed_camera_controller.h"
#include "camera/model_view_camera_controller.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "render/scene/scene_graph.h"

namespace {

// Stays short of 90 degrees, where the view is vertical and Euler angles can no longer tell yaw
// from roll.
constexpr f32 kPitchLimit = 89.0f;
constexpr f32 kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

CameraConsoleCommandSink g_consoleSink = nullptr;

void SubmitCommand(const char* command) {
  if (g_consoleSink != nullptr) g_consoleSink(command);
}

// One tuning line in the debug font, at the top left of its rectangle.
void DrawTuningLine(s32 line, const char* text) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  // `line` must be 0 to 3, the rows of the table; of the row, the left and top are used.
  const f32* rect = CoFirstPersonController::kTextRects[line];
  scene->DrawText(text, nullptr, kWhite, rect[0], rect[1]);
}


}  // namespace

void SetCameraConsoleCommandSink(CameraConsoleCommandSink sink) { g_consoleSink = sink; }

// --- CoDebugCameraController ---------------------------------------------------

RTTIType* CoDebugCameraController::GetStaticType() {
  return StaticTypeRecord<CoDebugCameraController>(&CoCameraController::GetStaticType,
                                                   &ClassFactory<CoDebugCameraController>,
                                                   &CoCameraController::GetAttributes, kMEMTAG_Object);
}

CoDebugCameraController::CoDebugCameraController() { Type = GetStaticType(); }

void CoDebugCameraController::OnAttached() {
  CoCameraController::OnAttached();
  m_padLook = vec2();
}

// The result indexes m_keys. Keys that share an action share its byte, so with W and numpad 8 both
// down, letting go of either one ends the forward movement.
s32 CoDebugCameraController::ActionOfKey(s32 code) {
  switch (code) {
    case kINPUT_KeyA:
    case kINPUT_KeyNumpad4: return kLeft;
    case kINPUT_KeyD:
    case kINPUT_KeyNumpad6: return kRight;
    case kINPUT_KeyW:
    case kINPUT_KeyNumpad8: return kForward;
    case kINPUT_KeyS:
    case kINPUT_KeyNumpad2: return kBack;
    case kINPUT_KeyQ:
    case kINPUT_KeyNumpad9:
    case kINPUT_KeyPrior: return kUp;
    case kINPUT_KeyZ:
    case kINPUT_KeyNumpad3:
    case kINPUT_KeyNext: return kDown;
    default: return -1;
  }
}

// The bits do not follow the button numbers: button 1 is the right button with bit 4, button 2 the
// middle one with bit 2.
u32 CoDebugCameraController::ButtonBitOfCode(s32 code) {
  switch (code) {
    case kINPUT_MouseButton0: return kButtonLeft;
    case kINPUT_MouseButton1: return kButtonRight;
    case kINPUT_MouseButton2: return kButtonMiddle;
    default: return 0u;
  }
}

bool CoDebugCameraController::HandleInputEvent(const InputEvent& event) {
  // Any action other than Pressed is handled as a release below.
  const bool pressed = event.action == kINPUTACTION_Pressed;
  if (event.deviceKind == kINPUTDEVICE_Keyboard) {
    const s32 action = ActionOfKey(event.code);
    if (action < 0) return false;
    // Handled before the modifier test, so that a key pressed alone and let go while Shift is down
    // does not stay held.
    if (!pressed) {
      m_keys[action] &= u8(~1u);
      return true;
    }
    // A key held with a modifier belongs to a shortcut, and a repeat of a
    // held key changes nothing.
    if (event.shift != 0 || event.control != 0 || event.alt != 0 || IsHeld(action)) return false;
    m_keys[action] |= 1u;
    return true;
  }
  if (event.deviceKind != kINPUTDEVICE_Mouse) return false;
  switch (event.type) {
    case kINPUTEVENT_Button: {
      const u32 bit = ButtonBitOfCode(event.code);
      if (bit == 0) return false;
      if (pressed) {
        m_buttonMask |= bit;
        // The look step measures from here, not from wherever the mouse
        // was when the last drag ended.
        m_lastMouse = vec2(event.value[0], event.value[1]);
      } else {
        m_buttonMask &= ~bit;
      }
      return true;
    }
    case kINPUTEVENT_Wheel:
      if (event.code == kINPUT_MouseWheelUp) {
        // Keeps the last direction, not a count: three notches up still leave 1.
        m_wheelDelta = 1;
        return true;
      }
      if (event.code == kINPUT_MouseWheelDown) {
        m_wheelDelta = -1;
        return true;
      }
      return false;
    case kINPUTEVENT_Move:
      // Only the newest position is kept. MouseLookStep takes the difference to the last step, so
      // several moves between two ticks add up to one.
      m_mouse = vec2(event.value[0], event.value[1]);
      return true;
    default: return false;
  }
}

void CoDebugCameraController::ClearRates() {
  m_yawRate = 0.0f;
  m_pitchRate = 0.0f;
}

void CoDebugCameraController::MouseLookStep(f32 dt) {
  const vec2 raw = m_mouse - m_lastMouse;
  // The newest movement gets a weight of 1 / frames: with the default of 1 frame there is no
  // smoothing, with 4 it would count a quarter and the earlier average three quarters. The frame
  // count must not be 0.
  const f32 w = 1.0f / m_mouseSmoothingFrames;
  m_smoothedMouse = m_smoothedMouse * (1.0f - w) + raw * w;
  m_lastMouse = m_mouse;
  // Dividing by dt cancels the multiplication by dt in Update, so the turn depends on the pixels
  // moved and not on the frame rate: 10 pixels at dt 1/60 give k = 18 and a rate of 180, which is
  // 3 degrees in that tick (sensitivity and speed 1). The floor of 0.001 keeps a zero dt from
  // dividing by zero.
  const f32 k = m_mouseLookFactor / std::fmax(dt, 0.001f);
  m_yawRate += k * m_smoothedMouse.x * RotationSensitivity * RotationSpeed;
  m_pitchRate += k * m_smoothedMouse.y * RotationSensitivity * RotationSpeed;
}

void CoDebugCameraController::KeyboardMoveStep() {
  auto term = [this](s32 plus, s32 minus) { return (IsHeld(plus) ? 1.0f : 0.0f) - (IsHeld(minus) ? 1.0f : 0.0f); };
  // Opposite keys cancel out. The axes are the camera's own, with forward along -z; Update rotates
  // them into the world. Normalizing keeps a diagonal from being faster than a single key.
  vec3 d(term(kRight, kLeft), term(kUp, kDown), term(kBack, kForward));
  d.Normalize();
  m_velocity = m_velocity + d * (MovementSensitivity * MovementSpeed * m_keyboardMoveFactor);
}

void CoDebugCameraController::PadStep() {
  m_velocity = m_velocity + m_padMove * m_padMoveSpeed;
  m_yawRate += m_padLook.x * m_padLookSpeed;
  m_pitchRate += m_padLook.y * m_padLookSpeed;
  // Cleared once used, so a tick without a new HandleGamepad call does not repeat the last stick
  // input.
  m_padMove = vec3();
  m_padLook = vec2();
}

// --- CoFirstPersonController ---------------------------------------------------

RTTIType* CoFirstPersonController::GetStaticType() {
  return StaticTypeRecord<CoFirstPersonController>(&CoDebugCameraController::GetStaticType,
                                                   &ClassFactory<CoFirstPersonController>,
                                                   &CoCameraController::GetAttributes, kMEMTAG_Object);
}

CoFirstPersonController::CoFirstPersonController() { Type = GetStaticType(); }

void CoFirstPersonController::Update(f32 dt) {
  // Calls the Component update directly and passes over CoCameraController::Update, which keeps
  // shakes off this camera.
  Component::Update(dt);
  // Velocity and rates start from zero each tick, so the camera stops with the input instead of
  // coasting.
  m_velocity = vec3();
  ClearRates();
  if ((m_mouseLookMask & m_buttonMask) != 0) MouseLookStep(dt);
  KeyboardMoveStep();
  PadStep();

  CoTransform* transform = TransformOf(GetOwner());
  if (transform == nullptr) return;
  const f32 yaw = -m_yawRate * dt;
  const f32 pitch = -m_pitchRate * dt;
  // Without a noticeable turn the rotation is left alone and not sent through Euler angles and
  // back. A turn also sets the roll to 0 and brings the pitch within its limit.
  if (std::fabs(yaw) > 1e-5f || std::fabs(pitch) > 1e-5f) {
    const Euler e = quat::ToEulerDegrees(transform->GetWorldRotation());
    const Euler turned(Math::Clamp(e.x + pitch, -kPitchLimit, kPitchLimit), e.y + yaw, 0.0f);
    transform->SetWorldRotation(quat::FromEulerDegrees(turned));
  }
  // Comes after the turn, so the rotation read below is the new one and the step follows the new
  // heading.
  const vec3 step = m_velocity * dt;
  if (step.x != 0.0f || step.y != 0.0f || step.z != 0.0f)
    transform->SetWorldPosition(transform->GetWorldPosition() + quat::Rotate(transform->GetWorldRotation(), step));
}

void CoFirstPersonController::HandleGamepad(const VirtualGamepad* pad) {
  if (pad == nullptr) return;
  char line[64];
  if (pad->IsHeld(BUTTON_Y)) {
    CoCamera* camera = GetCamera();
    if (camera == nullptr) return;
    // The tuning steps here and below are per call, not per second. Where both directions are
    // held, the first one tested wins.
    if (pad->IsHeld(BUTTON_TriggerLeft))
      camera->DOFBlurScale -= 0.05f;
    else if (pad->IsHeld(BUTTON_TriggerRight))
      camera->DOFBlurScale += 0.05f;
    camera->DOFBlurScale = Math::Clamp(camera->DOFBlurScale, 0.0f, 8.0f);
    std::snprintf(line, sizeof line, "DOF Blur: %.2f", double(camera->DOFBlurScale));
    DrawTuningLine(0, line);

    // The near plane stays at least 0.5 in front of the focus plane: with focus at 8.5, stepping
    // up from 7.9 stops at 8.0 instead of 8.4.
    if (pad->IsHeld(BUTTON_DPadLeft))
      camera->DOFNearPlane = std::fmin(camera->DOFNearPlane - 0.5f, camera->DOFFocusPlane - 0.5f);
    else if (pad->IsHeld(BUTTON_DPadRight))
      camera->DOFNearPlane = std::fmin(camera->DOFNearPlane + 0.5f, camera->DOFFocusPlane - 0.5f);
    std::snprintf(line, sizeof line, "DOF Near Plane: %.2f", double(camera->DOFNearPlane));
    DrawTuningLine(1, line);

    // The mirror of the near plane: the far plane stays at least 0.5 behind the focus plane.
    if (pad->IsHeld(BUTTON_DPadDown))
      camera->DOFFarPlane = std::fmax(camera->DOFFarPlane - 0.5f, camera->DOFFocusPlane + 0.5f);
    else if (pad->IsHeld(BUTTON_DPadUp))
      camera->DOFFarPlane = std::fmax(camera->DOFFarPlane + 0.5f, camera->DOFFocusPlane + 0.5f);
    std::snprintf(line, sizeof line, "DOF Far Plane: %.2f", double(camera->DOFFarPlane));
    DrawTuningLine(2, line);

    if (pad->IsHeld(BUTTON_ShoulderLeft))
      camera->SetDOFFocusPlane(camera->DOFFocusPlane - 0.5f);
    else if (pad->IsHeld(BUTTON_ShoulderRight))
      camera->SetDOFFocusPlane(camera->DOFFocusPlane + 0.5f);
    std::snprintf(line, sizeof line, "DOF Focal Plane: %.2f", double(camera->DOFFocusPlane));
    DrawTuningLine(3, line);
    return;
  }
  if (pad->IsHeld(BUTTON_B)) {
    CoCamera* camera = GetCamera();
    if (camera == nullptr) return;
    if (pad->IsHeld(BUTTON_DPadDown))
      camera->FieldOfView += 0.25f;
    else if (pad->IsHeld(BUTTON_DPadUp))
      camera->FieldOfView -= 0.25f;
    else if (pad->IsHeld(BUTTON_DPadLeft))
      camera->FieldOfView = 45.0f;
    // The upper limit stays below 180 degrees, where the half angle reaches 90 and its tangent has
    // no finite value. At 45 degrees the zoom shown is 1 / tan(22.5) = 2.41.
    camera->FieldOfView = Math::Clamp(camera->FieldOfView, 2.0f, 179.0f);
    // FieldOfView was written directly above, so the camera has to be told that what it derived
    // from the old value is out of date.
    camera->MarkCacheStale();
    const f32 zoom = 1.0f / std::tan(camera->FieldOfView * 3.14159265358979323846f / 360.0f);
    std::snprintf(line, sizeof line, "FOV: %.2f, Zoom: %.2f", double(camera->FieldOfView), double(zoom));
    DrawTuningLine(0, line);
    return;
  }
  // Reached with neither Y nor B held, so a shoulder button released while tuning submits no
  // command.
  if (pad->WasJustReleased(BUTTON_ShoulderLeft)) {
    SubmitCommand("app.DoTogglePause()");
    return;
  }
  if (pad->WasJustReleased(BUTTON_ShoulderRight)) {
    SubmitCommand("app.DoStepSimulation()");
    return;
  }
  // The triggers scale by powers, so half a pull is a factor too: right multiplies the movement by
  // up to 20, left by down to 0.1, and both fully pulled give 2.
  const f32 lt = pad->buttonValues[BUTTON_TriggerLeft];
  const f32 rt = pad->buttonValues[BUTTON_TriggerRight];
  f32 move = std::pow(20.0f, rt) * (MovementSpeed * MovementSensitivity * m_keyboardMoveFactor) * std::pow(0.1f, lt);
  f32 look = std::pow(1.25f, rt) * (RotationSpeed * RotationSensitivity) * std::pow(0.75f, lt);
  // Squaring speeds up values above 1 and slows those below. With sensitivity and speed 1, the
  // plain 0.25 drops to 0.0625, while the 5 of a full right trigger becomes 25.
  if (pad->IsHeld(BUTTON_ShoulderLeft) || pad->IsHeld(BUTTON_ShoulderRight)) {
    move *= move;
    look *= look;
  }
  const VirtualGamepad::Stick& left = pad->sticks[STICK_Left];
  const VirtualGamepad::Stick& right = pad->sticks[STICK_Right];
  // Assigned, not added: a second call before the next Update replaces the first.
  m_padLook.x = (InvertHorizontalLook ? -1.0f : 1.0f) * right.x * look;
  m_padLook.y = -(InvertVerticalLook ? -1.0f : 1.0f) * right.y * look;
  const f32 rise = (pad->IsHeld(BUTTON_X) ? 0.6f : 0.0f) - (pad->IsHeld(BUTTON_A) ? 0.6f : 0.0f);
  // Uses the same axes as the keys: stick up is forward, along -z. X and A together cancel out.
  m_padMove = vec3(left.x, rise, -left.y) * move;
}

void RegisterDebugCameraTypes() {
  // Calling GetStaticType is what makes each record; the returned pointers are not needed.
  CoDebugCameraController::GetStaticType();
  CoFirstPersonController::GetStaticType();
  CoModelViewController::GetStaticType();
  CoFixedCameraController::GetStaticType();
}
