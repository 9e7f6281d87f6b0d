// The physical input devices of the local machine: keyboards, mice and
// gamepads, the input codes that name their inputs, and the one global
// device list that is polled once per frame.
//
// Devices are made by CreateInputDevices during start-up from what the
// platform input service (platform/input_devices.h) reports: one keyboard
// device per keyboard, one mouse device per pointer, one DirectInput-style
// pad per game controller that is not an Xbox pad, then the Xbox pads of
// users 0 to 3. They live until ShutdownInputDevices; none is added or
// removed in between (a pad plugged in later is not seen).
//
// Every frame PollInputDevices reads each device (in list order), then
// reports every change as an InputEvent to the manager's listener, device
// by device. Keys reach a keyboard through PushKeyEvent (from the window's
// key events, into a ring of 512) so that a press and release between two
// frames both arrive; the mouse is fed window events by HandleMouseMessage
// and reaches the game only as events. Pads are also read by value
// (GetValue, a byte per input code) for the input mapping, and drive
// rumble motors (Xbox pads only).
//
// Threads: main thread only; the listener is called synchronously.
// Failures: a device that cannot be created is skipped; a failed platform
// service means no devices; a full key ring drops new key events; a failed
// pad read leaves its state as it was. Nothing is reported.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"

namespace plat {
class InputSystem;
class Window;
struct WindowEvent;
}  // namespace plat

// One numbering for every device input: keys are DirectInput scan codes.
enum InputCode : s32 {
  kINPUT_None = 0,
  kINPUT_KeyEscape = 1,
  kINPUT_Key1 = 2, kINPUT_Key2, kINPUT_Key3, kINPUT_Key4, kINPUT_Key5,
  kINPUT_Key6, kINPUT_Key7, kINPUT_Key8, kINPUT_Key9, kINPUT_Key0 = 11,
  kINPUT_KeyMinus = 12, kINPUT_KeyEquals, kINPUT_KeyBack, kINPUT_KeyTab,
  kINPUT_KeyQ = 16, kINPUT_KeyW, kINPUT_KeyE, kINPUT_KeyR, kINPUT_KeyT,
  kINPUT_KeyY, kINPUT_KeyU, kINPUT_KeyI, kINPUT_KeyO, kINPUT_KeyP = 25,
  kINPUT_KeyLBracket = 26, kINPUT_KeyRBracket, kINPUT_KeyReturn, kINPUT_KeyLControl,
  kINPUT_KeyA = 30, kINPUT_KeyS, kINPUT_KeyD, kINPUT_KeyF, kINPUT_KeyG,
  kINPUT_KeyH, kINPUT_KeyJ, kINPUT_KeyK, kINPUT_KeyL = 38,
  kINPUT_KeySemicolon = 39, kINPUT_KeyApostrophe, kINPUT_KeyGrave, kINPUT_KeyLShift,
  kINPUT_KeyBackslash = 43,
  kINPUT_KeyZ = 44, kINPUT_KeyX, kINPUT_KeyC, kINPUT_KeyV, kINPUT_KeyB,
  kINPUT_KeyN, kINPUT_KeyM = 50,
  kINPUT_KeyComma = 51, kINPUT_KeyPeriod, kINPUT_KeySlash, kINPUT_KeyRShift,
  kINPUT_KeyMultiply, kINPUT_KeyLMenu, kINPUT_KeySpace, kINPUT_KeyCapital = 58,
  kINPUT_KeyF1 = 59, kINPUT_KeyF2, kINPUT_KeyF3, kINPUT_KeyF4, kINPUT_KeyF5,
  kINPUT_KeyF6, kINPUT_KeyF7, kINPUT_KeyF8, kINPUT_KeyF9, kINPUT_KeyF10 = 68,
  kINPUT_KeyNumLock = 69, kINPUT_KeyScroll, kINPUT_KeyNumpad7, kINPUT_KeyNumpad8,
  kINPUT_KeyNumpad9, kINPUT_KeySubtract, kINPUT_KeyNumpad4, kINPUT_KeyNumpad5,
  kINPUT_KeyNumpad6, kINPUT_KeyAdd, kINPUT_KeyNumpad1, kINPUT_KeyNumpad2,
  kINPUT_KeyNumpad3, kINPUT_KeyNumpad0, kINPUT_KeyDecimal = 83,
  kINPUT_KeyOEM_102 = 86, kINPUT_KeyF11 = 87, kINPUT_KeyF12 = 88,
  kINPUT_KeyF13 = 100, kINPUT_KeyF14 = 101, kINPUT_KeyF15 = 102,
  kINPUT_KeyKana = 112, kINPUT_KeyABNT_C1 = 115, kINPUT_KeyConvert = 121,
  kINPUT_KeyNoConvert = 123, kINPUT_KeyYen = 125, kINPUT_KeyABNT_C2 = 126,
  kINPUT_KeyNumpadEquals = 141, kINPUT_KeyPrevTrack = 144, kINPUT_KeyAt = 145,
  kINPUT_KeyColon = 146, kINPUT_KeyUnderline = 147, kINPUT_KeyKanji = 148,
  kINPUT_KeyStop = 149, kINPUT_KeyAx = 150, kINPUT_KeyUnlabeled = 151,
  kINPUT_KeyNextTrack = 153, kINPUT_KeyNumpadEnter = 156, kINPUT_KeyRControl = 157,
  kINPUT_KeyMute = 160, kINPUT_KeyCalculator = 161, kINPUT_KeyPlayPause = 162,
  kINPUT_KeyMediaStop = 164, kINPUT_KeyVolumeDown = 174, kINPUT_KeyVolumeUp = 176,
  kINPUT_KeyWebHome = 178, kINPUT_KeyNumpadComma = 179, kINPUT_KeyDivide = 181,
  kINPUT_KeySysRQ = 183, kINPUT_KeyRMenu = 184, kINPUT_KeyPause = 197,
  kINPUT_KeyHome = 199, kINPUT_KeyUp = 200, kINPUT_KeyPrior = 201,
  kINPUT_KeyLeft = 203, kINPUT_KeyRight = 205, kINPUT_KeyEnd = 207,
  kINPUT_KeyDown = 208, kINPUT_KeyNext = 209, kINPUT_KeyInsert = 210,
  kINPUT_KeyDelete = 211, kINPUT_KeyLWin = 219, kINPUT_KeyRWin = 220,
  kINPUT_KeyApps = 221, kINPUT_KeyPower = 222, kINPUT_KeySleep = 223,
  kINPUT_KeyWake = 227, kINPUT_KeyWebsearch = 229, kINPUT_KeyWebFavorites = 230,
  kINPUT_KeyWebRefresh = 231, kINPUT_KeyWebStop = 232, kINPUT_KeyWebForward = 233,
  kINPUT_KeyWebBack = 234, kINPUT_KeyMyComputer = 235, kINPUT_KeyMail = 236,
  kINPUT_KeyMediaSelect = 237,
  kINPUT_MouseMove = 238, kINPUT_MouseHoriz, kINPUT_MouseVert,
  kINPUT_MouseButton0 = 241, kINPUT_MouseButton1, kINPUT_MouseButton2,
  kINPUT_MouseButton3, kINPUT_MouseButton4 = 245,
  kINPUT_MouseWheelUp = 246, kINPUT_MouseWheelDown = 247,
  kINPUT_GamepadLeftStick = 248, kINPUT_GamepadRightStick, kINPUT_GamepadSlider = 250,
  kINPUT_GamepadLeftStickX = 251, kINPUT_GamepadLeftStickY, kINPUT_GamepadLeftStickZ,
  kINPUT_GamepadRightStickX, kINPUT_GamepadRightStickY, kINPUT_GamepadRightStickZ,
  kINPUT_GamepadSlider0, kINPUT_GamepadSlider1 = 258,
  kINPUT_GamepadButton1 = 259, kINPUT_GamepadButton32 = 290,
  kINPUT_DPadUp = 291, kINPUT_DPadUpRight, kINPUT_DPadRight, kINPUT_DPadDownRight,
  kINPUT_DPadDown, kINPUT_DPadDownLeft, kINPUT_DPadLeft, kINPUT_DPadUpLeft = 298,
  kINPUT_GamepadLeftStickXRev = 300, kINPUT_GamepadLeftStickYRev,
  kINPUT_GamepadLeftStickZRev, kINPUT_GamepadRightStickXRev,
  kINPUT_GamepadRightStickYRev, kINPUT_GamepadRightStickZRev,
  kINPUT_GamepadSlider0Rev, kINPUT_GamepadSlider1Rev = 307,
};

enum InputDeviceKind : s32 {
  kINPUTDEVICE_Keyboard = 0,
  kINPUTDEVICE_Mouse = 1,
  kINPUTDEVICE_Gamepad = 2,
};

// How AddDevice builds a device.
enum InputDeviceCreation : s32 {
  kINPUTCREATE_XInputKeyboard = 3,
  kINPUTCREATE_XInputGamepad = 4,
  kINPUTCREATE_DXKeyboard = 5,
  kINPUTCREATE_DXMouse = 6,
  kINPUTCREATE_DXGamepad = 7,
};

enum InputEventType : s32 {
  kINPUTEVENT_Move = 0,
  kINPUTEVENT_Button = 1,
  kINPUTEVENT_DPad = 2,
  kINPUTEVENT_Wheel = 3,
};

enum InputAction : s32 {
  kINPUTACTION_None = 0,
  kINPUTACTION_Pressed = 1,
  kINPUTACTION_Released = 2,
};

struct InputEvent {
  s32 deviceIndex;  // within its kind
  s32 deviceKind;   // InputDeviceKind
  s32 type;         // InputEventType
  s32 code;         // InputCode
  s32 action;       // InputAction
  f32 value[3];
  f32 delta[3];
  u8 shift;
  u8 control;
  u8 alt;
};

using InputListenerFn = void (*)(const InputEvent& event);

// The largest float: a rumble without an end.
constexpr f32 kRUMBLE_Untimed = 3.4028235e38f;

class PhysicalInputDevice {
public:
  PhysicalInputDevice(s32 kind, s32 index, s32 platformDevice)
      : m_kind(kind), m_index(index), m_platform(platformDevice) {}
  virtual ~PhysicalInputDevice() = default;
  PhysicalInputDevice(const PhysicalInputDevice&) = delete;
  PhysicalInputDevice& operator=(const PhysicalInputDevice&) = delete;

  virtual void Init() {}
  virtual void Close() {}
  // Reads the hardware into the current state; 0 on success.
  virtual s32 Poll() = 0;
  virtual void DispatchEvents() = 0;
  virtual bool OwnsCode(s32 code) const = 0;
  // The input's value as a byte 0-255.
  virtual u8 GetValue(s32 code) const = 0;
  virtual s32 GetPlatformIndex() const { return m_index; }

  s32 GetKind() const { return m_kind; }
  s32 GetIndex() const { return m_index; }
  s32 GetPlatformDevice() const { return m_platform; }
  u64 GetTimestamp() const { return m_timestamp; }
  void SetTimestamp(u64 ticks) { m_timestamp = ticks; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

protected:
  // Sends one event to the manager's listener.
  void Report(s32 type, s32 code, s32 action, const f32* value, const f32* delta) const;

  s32 m_kind;
  s32 m_index;
  s32 m_platform;  // the platform service's device number or pad user
  u64 m_timestamp = 0;
};

class Keyboard : public PhysicalInputDevice {
public:
  enum { kRingSize = 512 };

  Keyboard(s32 index, s32 platformDevice);

  void DispatchEvents() override;
  bool OwnsCode(s32 code) const override { return code >= 1 && code <= 237; }
  u8 GetValue(s32 code) const override;

  // Appends a key event to the ring; false (dropped) when 512 are waiting.
  bool PushKeyEvent(s32 code, bool down, bool system, bool shift, bool control);
  u32 GetPendingKeyEvents() const { return m_ringCount; }

protected:
  struct KeyEvent {
    s32 code;
    u8 down;
    u8 system;
    u8 shift;
    u8 control;
  };

  u8 m_keys[256] = {};
  u8 m_previousKeys[256] = {};
  u8 m_eventsFromRing = 1;
  KeyEvent m_ring[kRingSize];
  u32 m_ringHead = 0;
  u32 m_ringCount = 0;
};

class DXKeyboard : public Keyboard {
public:
  using Keyboard::Keyboard;
  s32 Poll() override;
};

// A keyboard fed by events only.
class XInputKeyboard : public Keyboard {
public:
  using Keyboard::Keyboard;
  s32 Poll() override { return 0; }
};

class Mouse : public PhysicalInputDevice {
public:
  Mouse(s32 index, s32 platformDevice) : PhysicalInputDevice(kINPUTDEVICE_Mouse, index, platformDevice) {}
  bool OwnsCode(s32 code) const override { return code >= 238 && code <= 247; }
  // Takes the state a window mouse event shows.
  virtual void HandleMessage(const plat::WindowEvent& event) = 0;
};

class DXMouse : public Mouse {
public:
  using Mouse::Mouse;
  s32 Poll() override;
  void DispatchEvents() override;
  u8 GetValue(s32) const override { return 0; }
  void HandleMessage(const plat::WindowEvent& event) override;

  f32 GetX() const { return m_x; }
  f32 GetY() const { return m_y; }
  bool IsButtonDown(u32 button) const { return button < 8 && m_buttons[button]; }

private:
  f32 m_x = 0, m_y = 0;
  f32 m_deltaX = 0, m_deltaY = 0;
  u8 m_buttons[8] = {};
  s32 m_wheel = 0;  // 0 none, 1 up, 2 down
  f32 m_previousX = 0, m_previousY = 0;
  f32 m_previousDeltaX = 0, m_previousDeltaY = 0;
  u8 m_previousButtons[8] = {};
  s32 m_previousWheel = 0;
};

class Gamepad : public PhysicalInputDevice {
public:
  struct Block {
    f32 axes[9];  // left X Y Z, right X Y Z, slider 0, slider 1, (unused)
    u8 buttons[32];
    u8 analog[32];
    s32 dpad;  // 0 centred, else kINPUT_DPadUp..kINPUT_DPadUpLeft
  };

  Gamepad(s32 index, s32 platformDevice);

  void Init() override { ReadName(); }
  void DispatchEvents() override;
  bool OwnsCode(s32 code) const override { return code >= 248 && code <= 298; }
  u8 GetValue(s32 code) const override;

  virtual void ReadName() = 0;
  // Drives the motors from the rumble state; true when a command was sent.
  virtual bool ApplyRumble() = 0;

  f32 GetDeadzone() const { return m_deadzone; }
  void SetDeadzone(f32 deadzone) { m_deadzone = deadzone; }
  const char* GetName() const { return m_name.Count() ? m_name.Data() : ""; }
  const Block& GetCurrent() const { return m_current; }
  const Block& GetPrevious() const { return m_previous; }

  // Takes the rumble when `priority` is at least the running one's; then
  // applies whatever rumble is current.
  bool StartRumble(f32 priority, f32 low, f32 high, f32 duration);
  bool SetRumblePaused(bool paused);
  f32 GetRumbleLow() const { return m_rumbleLow; }
  f32 GetRumbleHigh() const { return m_rumbleHigh; }
  f32 GetRumbleTimeLeft() const { return m_rumbleTimeLeft; }
  f32 GetRumblePriority() const { return m_rumblePriority; }
  bool IsRumblePaused() const { return m_rumblePaused != 0; }

  // sign(v) * max(|v| - d, 0) / (1 - d) on all nine axes; a dead zone of 1
  // or more leaves nothing outside it, so every axis reads 0.
  static f32 ApplyDeadzone(f32 value, f32 deadzone);

protected:
  friend void StopAllRumble();

  void ApplyDeadzone();
  // Counts a timed rumble down by the processor time since the last poll.
  void UpdateRumbleTimer();

  f32 m_deadzone = 0.3f;
  Block m_current;
  Block m_previous;
  f32 m_rumbleLow = 0;
  f32 m_rumbleHigh = 0;
  f32 m_rumbleTimeLeft = kRUMBLE_Untimed;
  f32 m_rumblePriority = 0;
  u64 m_rumbleLastTimestamp = 0;
  u8 m_rumblePaused = 0;
  String m_name;
};

// An Xbox pad, read by user slot, with rumble.
class XInputGamepad : public Gamepad {
public:
  XInputGamepad(s32 index, s32 user) : Gamepad(index, user) {}
  s32 Poll() override;
  void Close() override;
  s32 GetPlatformIndex() const override { return m_platform; }
  void ReadName() override;
  bool ApplyRumble() override;
};

// Any other game controller, read as a joystick, without rumble.
class DXGamepad : public Gamepad {
public:
  DXGamepad(s32 index, s32 platformDevice) : Gamepad(index, platformDevice) {}
  s32 Poll() override;
  void Close() override;
  void ReadName() override;
  bool ApplyRumble() override { return false; }

private:
  u8 m_seenReleased[32] = {};
};

class InputDeviceManager {
public:
  InputDeviceManager();

  // The n-th device (0-based) of a kind in list order, or null.
  static PhysicalInputDevice* Find(s32 kind, s32 n);
  static s32 Count(s32 kind);

  plat::Window* window = nullptr;
  InputListenerFn listener = nullptr;
  Array<PhysicalInputDevice*> devices;
  s32 keyboardCount = 0;
  s32 mouseCount = 0;
  s32 gamepadCount = 0;
  f32 rumbleScale = 1.0f;
  u8 useWindowMessages = 1;
  // The platform service the devices were made from (null before
  // CreateInputDevices).
  plat::InputSystem* system = nullptr;

  // Hooks into higher layers, set by the program (null: nothing to call).
  // Whether a key code is taken by a player's key remap: such keys never
  // reach the keyboards.
  bool (*isKeySuppressed)(s32 code) = nullptr;
  // The user interface's mouse queue.
  void (*uiMouseState)(bool leftDown, s32 y, s32 x) = nullptr;
  void (*uiMouseWheel)(s32 x, s32 y, s32 wheelDelta) = nullptr;
};

extern InputDeviceManager* g_inputDeviceManager;

// Makes the devices the platform input service reports, for the window.
void CreateInputDevices(plat::Window* window);
void ShutdownInputDevices();
// Stamps and polls every device, then dispatches every device's events.
void PollInputDevices();
// Builds a device of a creation kind over a platform device number (the
// Xbox pad user for kind 4), initialises it and appends it. Null when the
// kind is unknown or it cannot be allocated.
PhysicalInputDevice* AddDevice(s32 platformDevice, s32 creationKind);
// The Xbox pads of users 0-3 not yet in the list.
void EnumerateXInputPads();
// Hands a key to a keyboard (the window's key events do this for every
// keyboard). False when the ring was full.
bool PushKeyEvent(Keyboard* keyboard, s32 code, bool down, bool system, bool shift, bool control);
// Feeds a window event to every mouse (only mouse events matter), takes
// or releases the mouse capture, and hands the state to the user
// interface's hooks.
void HandleMouseMessage(const plat::WindowEvent& event);
// Whether a controller with this product id ((product << 16) | vendor) is
// an Xbox pad, to be read as one.
bool IsXInputDevice(u32 productId);

// Pad rumble; `pad` is the gamepad number as in Find(kINPUTDEVICE_Gamepad,
// pad). False for a missing pad. Strengths 0-1, duration in seconds
// (kRUMBLE_Untimed for none).
bool StartPadRumble(s32 pad, f32 priority, f32 low, f32 high, f32 duration);
bool SetPadRumblePaused(s32 pad, bool paused);
void StopAllRumble();
