// The developer cameras: CoDebugCameraController, the base that turns raw
// keyboard and mouse events into held movement keys, mouse buttons, mouse
// position and wheel steps, and CoFirstPersonController, the free-flying
// camera the application keeps as its debug camera ("FPCamera") and that
// the player's gamepad can also fly, tune (depth of field, field of view)
// and use to pause or single-step the simulation.
//
// The application hands every raw input event it does not use itself to
// HandleInputEvent while its debug-camera mode is on; the event says only
// what changed, and the per-tick update turns the held state into motion:
// one pixel of mouse movement with a button held turns the camera by 0.3
// degrees times RotationSensitivity and RotationSpeed, a held key moves it
// at MovementSensitivity x MovementSpeed x 0.25 units a second. Pitch is
// held within +-89 degrees and roll is always 0.
//
// The gamepad's shoulder-button releases become console commands; the
// camera layer cannot reach the console itself, so the application
// installs the submitter (SetCameraConsoleCommandSink) at start-up. Without
// one the commands are dropped.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds and delivers input (the main thread). Failures: none; events
// the camera does not handle are reported as not consumed.
#pragma once

#include "camera/camera_controller.h"
#include "core/math/vector.h"
#include "core/types.h"

struct InputEvent;

// Runs a developer console command (every peer of a lockstep game runs it).
using CameraConsoleCommandSink = void (*)(const char* command);
void SetCameraConsoleCommandSink(CameraConsoleCommandSink sink);

class CoDebugCameraController : public CoCameraController {
public:
  static constexpr const char* kTypeName = "CoDebugCameraController";
  static RTTIType* GetStaticType();

  // The movement actions, in the order of the held-key bytes.
  enum Action : s32 { kLeft = 0, kRight, kForward, kBack, kUp, kDown, kActionCount };
  // Bits of the button mask.
  enum : u32 { kButtonLeft = 1u, kButtonMiddle = 2u, kButtonRight = 4u };

  CoDebugCameraController();

  // Re-seeds the shake noise and forgets pad look input.
  void OnAttached() override;
  // True when the event changed the camera's input state.
  virtual bool HandleInputEvent(const InputEvent& event);

  // The action of a key code, or -1.
  static s32 ActionOfKey(s32 code);
  // The button-mask bit of a mouse button code, or 0.
  static u32 ButtonBitOfCode(s32 code);

  bool IsHeld(s32 action) const { return (m_keys[action] & 1u) != 0; }
  u32 GetButtonMask() const { return m_buttonMask; }
  s32 GetWheelDelta() const { return m_wheelDelta; }
  const vec2& GetMousePosition() const { return m_mouse; }
  const vec2& GetLastMousePosition() const { return m_lastMouse; }
  const vec3& GetVelocity() const { return m_velocity; }
  f32 GetYawRate() const { return m_yawRate; }
  f32 GetPitchRate() const { return m_pitchRate; }
  const vec3& GetPadMoveInput() const { return m_padMove; }
  const vec2& GetPadLookInput() const { return m_padLook; }

protected:
  // Accumulates the smoothed mouse movement since the last step into the
  // rotation rates.
  void MouseLookStep(f32 dt);
  // The held movement keys into the velocity.
  void KeyboardMoveStep();
  // The gamepad input the last HandleGamepad left, used up.
  void PadStep();
  void ClearRates();

  u8 m_keys[kActionCount] = {};
  vec2 m_lastMouse;
  vec2 m_mouse;
  u32 m_buttonMask = 0;
  s32 m_wheelDelta = 0;
  vec2 m_smoothedMouse;
  f32 m_mouseSmoothingFrames = 1.0f;
  vec3 m_velocity;
  f32 m_yawRate = 0.0f;
  f32 m_pitchRate = 0.0f;
  vec3 m_padMove;
  vec2 m_padLook;  // x yaw, y pitch
  f32 m_padLookSpeed = 160.0f;
  f32 m_padMoveSpeed = 25.0f;
  f32 m_mouseLookFactor = 0.3f;
  f32 m_keyboardMoveFactor = 0.25f;
};

class CoFirstPersonController : public CoDebugCameraController {
public:
  static constexpr const char* kTypeName = "CoFirstPersonController";
  static RTTIType* GetStaticType();

  // The screen rectangles (left, top, right, bottom) of the gamepad tuning
  // texts, one per line.
  static constexpr f32 kTextRects[4][4] = {
      {50, 50, 350, 150}, {50, 100, 350, 200}, {50, 150, 350, 250}, {50, 200, 350, 300}};

  CoFirstPersonController();

  // Flies the camera by the held keys, the mouse (while a button of the
  // look mask is held) and the pad input; no shakes.
  void Update(f32 dt) override;
  void HandleGamepad(const VirtualGamepad* gamepad) override;

private:
  u32 m_mouseLookMask = 7u;
};

// The type records of the debug, first-person, model-view and fixed camera
// controllers, so that prototypes may name them; once.
void RegisterDebugCameraTypes();
