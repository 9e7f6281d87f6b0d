/*
 * Keeps a list of keyboards, mice and pads and turns changes in their state into InputEvents for
 * one listener. CreateInputDevices opens the platform input system and fills the list; each
 * PollInputDevices call then refreshes every device before letting any of them dispatch. Mice and
 * pads compare their current state with the previous one, while keyboards send what PushKeyEvent
 * queued in a ring. The global manager shares the list, the counts, the window, the rumble scale
 * and the hooks with all of this code. ShutdownInputDevices closes the devices before the system
 * they talk through.
 */
#include "app/input_devices.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "core/time/timer.h"
#include "platform/input_devices.h"
#include "platform/window.h"

namespace {

InputDeviceManager g_manager;

const f32 kZero3[3] = {0, 0, 0};

// Until CreateInputDevices has opened a system, and again after shutdown, calls go to the
// platform's current one.
plat::InputSystem& System() {
  return g_inputDeviceManager->system ? *g_inputDeviceManager->system : plat::CurrentInputSystem();
}

u64 ProcessorCounter() { return CpuClock::Source().TimeStampCounter(); }

f32 Clamp01(f32 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The low byte of each UTF-16 unit of a UTF-8 text, the way a wide product
// name is narrowed to 8-bit characters.
void NarrowName(const char* text, String& out) {
  out.SetText("");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  char unit[2] = {0, 0};
  while (*p) {
    u32 cp = *p++;
    int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: mask 1F, 0F or 07 for one, two or three
    // continuation bytes.
    if (extra) cp &= 0x3Fu >> extra;
    // Stops at the first byte that is not a continuation, so a truncated sequence never runs past
    // the terminating zero.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) cp = (cp << 6) | (*p++ & 0x3F);
    if (cp >= 0x10000) {  // a surrogate pair: two units
      // U+1F600 gives v = F600 and the units D83D and DE00. The first leaves the byte 3D; the
      // second has a zero low byte and is dropped below.
      u32 v = cp - 0x10000;
      unit[0] = char((0xD800 | (v >> 10)) & 0xFF);
      out.AppendText(unit, 1);
      cp = 0xDC00 | (v & 0x3FF);
    }
    unit[0] = char(cp & 0xFF);
    // A zero byte would end the 8-bit text early, so such units are left out.
    if (unit[0]) out.AppendText(unit, 1);
  }
}

// The modifier bytes of events that do not come from the key ring: the
// first keyboard's current key state.
void ModifiersFromFirstKeyboard(InputEvent& event) {
  PhysicalInputDevice* keyboard = InputDeviceManager::Find(kINPUTDEVICE_Keyboard, 0);
  // The event keeps the caller's modifier bytes here, which is why Report zeroes them first.
  if (!keyboard) return;
  event.shift = (keyboard->GetValue(kINPUT_KeyLShift) || keyboard->GetValue(kINPUT_KeyRShift)) ? 1 : 0;
  event.control = (keyboard->GetValue(kINPUT_KeyLControl) || keyboard->GetValue(kINPUT_KeyRControl)) ? 1 : 0;
  event.alt = (keyboard->GetValue(kINPUT_KeyLMenu) || keyboard->GetValue(kINPUT_KeyRMenu)) ? 1 : 0;
}

// Without a listener the event is lost, yet the devices still advance their previous state and
// empty their rings.
void Deliver(const InputEvent& event) {
  if (g_inputDeviceManager->listener) g_inputDeviceManager->listener(event);
}

}  // namespace

InputDeviceManager* g_inputDeviceManager = &g_manager;

InputDeviceManager::InputDeviceManager() : devices(kMEMTAG_Container) {}

// n counts only devices of the wanted kind, in list order. A negative n, or one past the last,
// gives null.
PhysicalInputDevice* InputDeviceManager::Find(s32 kind, s32 n) {
  for (PhysicalInputDevice* device : g_inputDeviceManager->devices)
    if (device->GetKind() == kind && n-- == 0) return device;
  return nullptr;
}

s32 InputDeviceManager::Count(s32 kind) {
  switch (kind) {
    case kINPUTDEVICE_Keyboard: return g_inputDeviceManager->keyboardCount;
    case kINPUTDEVICE_Mouse: return g_inputDeviceManager->mouseCount;
    case kINPUTDEVICE_Gamepad: return g_inputDeviceManager->gamepadCount;
    default: return 0;
  }
}

// --- PhysicalInputDevice ---------------------------------------------------

void* PhysicalInputDevice::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Input); }

void PhysicalInputDevice::operator delete(void* block) noexcept { MemDelete(block); }

// value and delta must each point at three floats, even for events that have no position.
void PhysicalInputDevice::Report(s32 type, s32 code, s32 action, const f32* value, const f32* delta) const {
  InputEvent event;
  event.deviceIndex = m_index;
  event.deviceKind = m_kind;
  event.type = type;
  event.code = code;
  event.action = action;
  for (int i = 0; i < 3; ++i) {
    event.value[i] = value[i];
    event.delta[i] = delta[i];
  }
  event.shift = event.control = event.alt = 0;
  ModifiersFromFirstKeyboard(event);
  Deliver(event);
}

// --- Keyboard --------------------------------------------------------------

Keyboard::Keyboard(s32 index, s32 platformDevice)
    : PhysicalInputDevice(kINPUTDEVICE_Keyboard, index, platformDevice) {}

// Answers from the polled key state, not from the ring, so it can differ from the key events sent
// in the same frame.
u8 Keyboard::GetValue(s32 code) const {
  if (code < 0 || code > 255) return 0;
  return m_keys[code] ? 255 : 0;
}

// A full ring refuses the new event and keeps the older ones; false tells the caller.
bool Keyboard::PushKeyEvent(s32 code, bool down, bool system, bool shift, bool control) {
  if (m_ringCount >= kRingSize) return false;
  KeyEvent& slot = m_ring[(m_ringHead + m_ringCount) % kRingSize];
  slot.code = code;
  slot.down = down;
  slot.system = system;
  slot.shift = shift;
  slot.control = control;
  ++m_ringCount;
  return true;
}

void Keyboard::DispatchEvents() {
  while (m_ringCount) {
    // Copied out and removed before delivery, so a listener that pushes another key finds a
    // consistent ring. That key is then sent by this same loop.
    const KeyEvent entry = m_ring[m_ringHead];
    m_ringHead = (m_ringHead + 1) % kRingSize;
    --m_ringCount;
    InputEvent event;
    event.deviceIndex = m_index;
    event.deviceKind = m_kind;
    event.type = kINPUTEVENT_Button;
    event.code = entry.code;
    event.action = entry.down ? kINPUTACTION_Pressed : kINPUTACTION_Released;
    for (int i = 0; i < 3; ++i) event.value[i] = event.delta[i] = 0;
    // The system flag serves as Alt. All three modifiers are those stored with the key when it was
    // pushed, not the state at dispatch.
    event.alt = entry.system;
    event.shift = entry.shift;
    event.control = entry.control;
    Deliver(event);
  }
}

s32 DXKeyboard::Poll() {
  // Must come before the read, which fills m_keys in place.
  std::memcpy(m_previousKeys, m_keys, sizeof(m_keys));
  return System().ReadKeyboard(m_keys) ? 0 : -1;
}

// --- Mouse -----------------------------------------------------------------

void DXMouse::HandleMessage(const plat::WindowEvent& event) {
  m_x = f32(event.x);
  m_y = f32(event.y);
  if (event.type == plat::WindowEventType::MouseWheel) {
    // Only the direction is kept, 1 for up and 2 for down. Wheel messages return early and leave
    // the button bytes alone.
    m_wheel = event.code > 0 ? 1 : event.code < 0 ? 2 : 0;
    return;
  }
  // Bit b of the mask is button b, so move messages refresh the buttons too. Entries 5 to 7, which
  // DispatchEvents also compares, are not written here.
  for (u32 b = 0; b < 5; ++b) m_buttons[b] = (event.buttons >> b) & 1;
}

s32 DXMouse::Poll() {
  // The previous position moves on only in DispatchEvents, so several moves between two polls add
  // up: from 100 to 104 to 110 gives a delta of 10.
  m_deltaX = m_x - m_previousX;
  m_deltaY = m_y - m_previousY;
  return 0;
}

void DXMouse::DispatchEvents() {
  // Every mouse event carries the cursor, so that a press can anchor a drag
  // where it happened.
  const f32 value[3] = {m_x, m_y, 0};
  for (u32 b = 0; b < 8; ++b)
    if (m_buttons[b] != m_previousButtons[b])
      Report(kINPUTEVENT_Button, kINPUT_MouseButton0 + s32(b),
             m_buttons[b] ? kINPUTACTION_Pressed : kINPUTACTION_Released, value, kZero3);
  if (m_wheel != m_previousWheel && m_wheel != 0)
    Report(kINPUTEVENT_Wheel, m_wheel == 1 ? kINPUT_MouseWheelUp : kINPUT_MouseWheelDown,
           kINPUTACTION_Pressed, value, kZero3);
  if (m_deltaX * m_deltaX + m_deltaY * m_deltaY > 0) {
    const f32 delta[3] = {m_deltaX, m_deltaY, 0};
    Report(kINPUTEVENT_Move, kINPUT_MouseMove, kINPUTACTION_None, value, delta);
  }
  // The current state becomes the previous one only after all comparisons above; done earlier, it
  // would hide every change.
  m_previousX = m_x;
  m_previousY = m_y;
  m_previousDeltaX = m_deltaX;
  m_previousDeltaY = m_deltaY;
  std::memcpy(m_previousButtons, m_buttons, sizeof(m_buttons));
  // A notch is reported once, never held.
  m_wheel = 0;
  // Cleared as well, so a notch in the same direction next frame still counts as a change.
  m_previousWheel = 0;
}

// --- Gamepad ---------------------------------------------------------------

Gamepad::Gamepad(s32 index, s32 platformDevice)
    : PhysicalInputDevice(kINPUTDEVICE_Gamepad, index, platformDevice), m_name(kMEMTAG_Input) {
  // All zero means no buttons, no direction and centred axes, so the first poll is compared with
  // an idle pad.
  std::memset(&m_current, 0, sizeof(m_current));
  std::memset(&m_previous, 0, sizeof(m_previous));
}

// Rescales the range outside the dead zone, so output starts from 0 at its edge and still reaches
// 1 at full deflection. With a dead zone of 0.2, an input of 0.6 gives 0.4 / 0.8 = 0.5.
f32 Gamepad::ApplyDeadzone(f32 value, f32 deadzone) {
  if (!(deadzone < 1.0f)) return 0.0f;  // no live range left (1 or more, or NaN)
  f32 magnitude = std::fabs(value) - deadzone;
  if (magnitude <= 0) return 0.0f;
  f32 scaled = magnitude / (1.0f - deadzone);
  return value < 0 ? -scaled : scaled;
}

// Works in place, so it may run only once on freshly read axes; a second pass would shrink them
// again.
void Gamepad::ApplyDeadzone() {
  for (f32& axis : m_current.axes) axis = ApplyDeadzone(axis, m_deadzone);
}

// The scale of the byte depends on the code: axes rest at 128, buttons give their analog value,
// and directions give 0 or 255.
u8 Gamepad::GetValue(s32 code) const {
  if (code >= kINPUT_GamepadLeftStickX && code <= kINPUT_GamepadSlider1) {
    f32 a = m_current.axes[code - kINPUT_GamepadLeftStickX];
    // Values outside -1..1 would wrap the byte.
    if (a < -1.0f) a = -1.0f;
    if (a > 1.0f) a = 1.0f;
    // Maps -1, 0 and 1 to 1, 128 and 255, so an axis never reads 0.
    return u8(s32((a + 1.0f) * 127.0f + 1.0f));
  }
  if (code >= kINPUT_GamepadButton1 && code <= kINPUT_GamepadButton32)
    return m_current.analog[code - kINPUT_GamepadButton1];
  if (code >= kINPUT_DPadUp && code <= kINPUT_DPadUpLeft) {
    if (m_current.dpad == 0) return 0;
    // Offsets run around the circle with the cardinals on even numbers. With offset 1 held, both 0
    // and 2 answer 255; the & 7 wraps, so offset 7 also answers for 0.
    s32 want = code - kINPUT_DPadUp;
    s32 have = m_current.dpad - kINPUT_DPadUp;
    if (have == want) return 255;
    // A cardinal direction also holds for its two neighbouring diagonals.
    if ((want & 1) == 0 && (have == ((want + 1) & 7) || have == ((want + 7) & 7))) return 255;
    return 0;
  }
  // An unknown code reads like a centred axis, not like a released button.
  return 128;
}

void Gamepad::DispatchEvents() {
  for (u32 b = 0; b < 32; ++b)
    if (m_current.buttons[b] != m_previous.buttons[b])
      Report(kINPUTEVENT_Button, kINPUT_GamepadButton1 + s32(b),
             m_current.buttons[b] ? kINPUTACTION_Pressed : kINPUTACTION_Released, kZero3, kZero3);
  // The old direction is released before the new one is pressed, so a listener never sees two
  // directions down at once.
  if (m_current.dpad != m_previous.dpad) {
    if (m_previous.dpad != 0)
      Report(kINPUTEVENT_DPad, m_previous.dpad, kINPUTACTION_Released, kZero3, kZero3);
    if (m_current.dpad != 0)
      Report(kINPUTEVENT_DPad, m_current.dpad, kINPUTACTION_Pressed, kZero3, kZero3);
  }
  for (u32 triple = 0; triple < 3; ++triple) {
    const f32* value = m_current.axes + triple * 3;
    const f32* previous = m_previous.axes + triple * 3;
    // A triple off centre is reported on every dispatch, even when its delta is zero.
    if (value[0] * value[0] + value[1] * value[1] + value[2] * value[2] > 0) {
      const f32 delta[3] = {value[0] - previous[0], value[1] - previous[1], value[2] - previous[2]};
      Report(kINPUTEVENT_Move, kINPUT_GamepadLeftStick + s32(triple), kINPUTACTION_None, value, delta);
    }
  }
}

bool Gamepad::StartRumble(f32 priority, f32 low, f32 high, f32 duration) {
  // An equal or higher priority replaces the running rumble; a lower one is ignored. The current
  // strengths are sent again either way, so the result does not tell whether the request was
  // taken.
  if (priority >= m_rumblePriority) {
    m_rumblePriority = priority;
    m_rumbleLow = low;
    m_rumbleHigh = high;
    m_rumbleTimeLeft = duration;
  }
  return ApplyRumble();
}

bool Gamepad::SetRumblePaused(bool paused) {
  // The strengths and the time left are kept, so the rumble resumes where it stopped.
  m_rumblePaused = paused ? 1 : 0;
  return ApplyRumble();
}

void Gamepad::UpdateRumbleTimer() {
  if (m_rumbleTimeLeft == kRUMBLE_Untimed) {
    // With the timestamp cleared, the next timed rumble starts with zero elapsed time instead of
    // being charged for the idle gap.
    m_rumbleLastTimestamp = 0;
    return;
  }
  u64 now = ProcessorCounter();
  f64 elapsed = m_rumbleLastTimestamp ? f64(now - m_rumbleLastTimestamp) * CpuClock::SecondsPerTick() : 0.0;
  // Taken before the pause test, so time spent paused is not charged on resuming.
  m_rumbleLastTimestamp = now;
  if (m_rumblePaused) return;
  m_rumbleTimeLeft -= f32(elapsed);
  if (m_rumbleTimeLeft < 0) {
    m_rumbleLow = 0;
    m_rumbleHigh = 0;
    // Requests from 0.1 upwards are accepted again once the old rumble has run out.
    m_rumblePriority = 0.1f;
    m_rumbleTimeLeft = kRUMBLE_Untimed;
  }
}

// --- XInputGamepad ---------------------------------------------------------

s32 XInputGamepad::Poll() {
  plat::XInputState state;
  if (!System().GetXInputState(u32(m_platform), &state)) return 1167;  // not connected
  m_previous = m_current;
  // Needed because the code below sets dpad only when a direction is down and leaves the unnamed
  // axes untouched.
  std::memset(&m_current, 0, sizeof(m_current));
  // The order fixes the button codes: entry 0, A, is reported as kINPUT_GamepadButton1.
  static const u16 kButtonBits[10] = {
      plat::kXInputA,           plat::kXInputB,     plat::kXInputX,         plat::kXInputY,
      plat::kXInputLeftShoulder, plat::kXInputRightShoulder, plat::kXInputBack, plat::kXInputStart,
      plat::kXInputLeftThumb,   plat::kXInputRightThumb,
  };
  for (u32 b = 0; b < 10; ++b) {
    m_current.buttons[b] = (state.buttons & kButtonBits[b]) ? 1 : 0;
    m_current.analog[b] = m_current.buttons[b] ? 255 : 0;
  }
  // A trigger counts as pressed from 65 of 255, while the analog byte keeps the full value for
  // GetValue.
  m_current.buttons[10] = state.leftTrigger > 64 ? 1 : 0;
  m_current.buttons[11] = state.rightTrigger > 64 ? 1 : 0;
  m_current.analog[10] = state.leftTrigger;
  m_current.analog[11] = state.rightTrigger;

  // If opposite directions are both set, up wins over down and left over right.
  bool up = state.buttons & plat::kXInputDPadUp, down = state.buttons & plat::kXInputDPadDown;
  bool left = state.buttons & plat::kXInputDPadLeft, right = state.buttons & plat::kXInputDPadRight;
  if (up)
    m_current.dpad = left ? kINPUT_DPadUpLeft : right ? kINPUT_DPadUpRight : kINPUT_DPadUp;
  else if (down)
    m_current.dpad = left ? kINPUT_DPadDownLeft : right ? kINPUT_DPadDownRight : kINPUT_DPadDown;
  else if (left)
    m_current.dpad = kINPUT_DPadLeft;
  else if (right)
    m_current.dpad = kINPUT_DPadRight;

  // Dividing by 32768 takes the lowest reading to exactly -1. XInput's Y grows upwards, so the
  // sign change makes up negative.
  m_current.axes[0] = f32(state.thumbLX) / 32768.0f;
  m_current.axes[1] = -f32(state.thumbLY) / 32768.0f;
  m_current.axes[3] = f32(state.thumbRX) / 32768.0f;
  m_current.axes[4] = -f32(state.thumbRY) / 32768.0f;

  ApplyDeadzone();
  // The timer goes first, so the zeros of a rumble that has just expired reach the motors in this
  // same poll.
  UpdateRumbleTimer();
  ApplyRumble();
  return 0;
}

bool XInputGamepad::ApplyRumble() {
  f32 scale = m_rumblePaused ? 0.0f : g_inputDeviceManager->rumbleScale;
  // Clamped before the conversion, since a product above 1 would not fit in 16 bits.
  u16 left = u16(Clamp01(m_rumbleLow * scale) * 65535.0f);
  u16 right = u16(Clamp01(m_rumbleHigh * scale) * 65535.0f);
  System().SetXInputRumble(u32(m_platform), left, right);
  return true;
}

void XInputGamepad::Close() {
  m_rumbleLow = 0;
  m_rumbleHigh = 0;
  m_rumblePriority = 0.1f;
  // Sends the zeros at once, since no later poll will do it for a closing pad.
  ApplyRumble();
}

// EnumerateXInputPads recognises pads by this exact text, so both must change together.
void XInputGamepad::ReadName() { m_name.SetText("Xbox360"); }

// --- DXGamepad -------------------------------------------------------------

s32 DXGamepad::Poll() {
  plat::InputSystem& system = System();
  if (!system.PollJoystick(m_platform)) {
    // Tries to regain the device, but reads nothing until a later poll succeeds.
    system.AcquireJoystick(m_platform);
    return -1;
  }
  plat::JoystickState state;
  if (!system.ReadJoystick(m_platform, &state)) return -1;
  m_previous = m_current;
  std::memset(&m_current, 0, sizeof(m_current));
  for (u32 b = 0; b < 32; ++b) {
    bool high = (state.buttons[b] & 0x80) != 0;
    // A button held since start-up counts only after it was let go once.
    if (!high) m_seenReleased[b] = 1;
    m_current.buttons[b] = (high && m_seenReleased[b]) ? 1 : 0;
    m_current.analog[b] = m_current.buttons[b] ? 255 : 0;
  }
  // The hat angle is in hundredths of a degree, clockwise from up, so 9000 is right. A low word of
  // FFFF means centred, and angles other than the eight steps leave the direction at 0.
  u32 pov = state.pov[0];
  if ((pov & 0xFFFF) != 0xFFFF) {
    switch (pov) {
      case 0: m_current.dpad = kINPUT_DPadUp; break;
      case 4500: m_current.dpad = kINPUT_DPadUpRight; break;
      case 9000: m_current.dpad = kINPUT_DPadRight; break;
      case 13500: m_current.dpad = kINPUT_DPadDownRight; break;
      case 18000: m_current.dpad = kINPUT_DPadDown; break;
      case 22500: m_current.dpad = kINPUT_DPadDownLeft; break;
      case 27000: m_current.dpad = kINPUT_DPadLeft; break;
      case 31500: m_current.dpad = kINPUT_DPadUpLeft; break;
      default: break;
    }
  }
  // A raw reading of 500 becomes 0.5.
  m_current.axes[0] = f32(state.x) * 0.001f;
  m_current.axes[1] = f32(state.y) * 0.001f;
  m_current.axes[2] = f32(state.z) * 0.001f;
  m_current.axes[3] = f32(state.rx) * 0.001f;
  m_current.axes[4] = f32(state.ry) * 0.001f;
  m_current.axes[5] = f32(state.rz) * 0.001f;
  m_current.axes[6] = f32(state.sliders[0]) * 0.001f;
  m_current.axes[7] = f32(state.sliders[1]) * 0.001f;
  ApplyDeadzone();
  return 0;
}

void DXGamepad::Close() { System().CloseJoystick(m_platform); }

void DXGamepad::ReadName() {
  plat::InputDeviceInfo info;
  NarrowName(System().GetDeviceInfo(m_platform, &info) ? info.name : "", m_name);
}

// --- The device list -------------------------------------------------------

PhysicalInputDevice* AddDevice(s32 platformDevice, s32 creationKind) {
  InputDeviceManager& m = *g_inputDeviceManager;
  PhysicalInputDevice* device = nullptr;
  // Points at the counter of the device's kind. Its value before the increment is the new device's
  // index, so the first pad gets 0.
  s32* count = nullptr;
  switch (creationKind) {
    case kINPUTCREATE_XInputKeyboard:
      count = &m.keyboardCount;
      device = new XInputKeyboard(*count, platformDevice);
      break;
    case kINPUTCREATE_XInputGamepad:
      count = &m.gamepadCount;
      device = new XInputGamepad(*count, platformDevice);
      break;
    case kINPUTCREATE_DXKeyboard:
      count = &m.keyboardCount;
      device = new DXKeyboard(*count, platformDevice);
      break;
    case kINPUTCREATE_DXMouse:
      count = &m.mouseCount;
      device = new DXMouse(*count, platformDevice);
      break;
    case kINPUTCREATE_DXGamepad:
      count = &m.gamepadCount;
      device = new DXGamepad(*count, platformDevice);
      break;
    default:
      return nullptr;
  }
  // The class's operator new is noexcept, so a failed allocation gives null here and the
  // constructor is not run.
  if (!device) return nullptr;
  PhysicalInputDevice** slot = m.devices.PushBackSlot();
  if (!slot) {
    delete device;
    return nullptr;
  }
  *slot = device;
  // Raised only once the device is in the list, so a failed addition leaves no gap in the indexes.
  // Find and Count already include the device when Init runs.
  ++*count;
  device->Init();
  return device;
}

// Matches by model rather than by single device. The id holds the product in the high word and the
// vendor in the low one: product 0x1234 of vendor 0x5678 is 0x12345678.
bool IsXInputDevice(u32 productId) {
  plat::InputSystem& system = System();
  plat::InputDeviceInfo info;
  for (int i = 0; i < system.DeviceCount(); ++i)
    if (system.GetDeviceInfo(i, &info) && info.xinput &&
        ((u32(info.productId) << 16) | info.vendorId) == productId)
      return true;
  return false;
}

// Can be run again to pick up newly connected pads, because user slots already in the list are
// skipped.
void EnumerateXInputPads() {
  plat::InputSystem& system = System();
  for (u32 user = 0; user < 4; ++user) {
    bool held = false;
    // A joystick's platform index is a device number, not a user slot, so the name has to match
    // too before the slot counts as taken.
    for (PhysicalInputDevice* device : g_inputDeviceManager->devices)
      if (device->GetKind() == kINPUTDEVICE_Gamepad && device->GetPlatformIndex() == s32(user) &&
          std::strcmp(static_cast<Gamepad*>(device)->GetName(), "Xbox360") == 0)
        held = true;
    if (held) continue;
    plat::XInputState state;
    if (system.GetXInputState(user, &state) && system.GetXInputCapabilities(user))
      AddDevice(s32(user), kINPUTCREATE_XInputGamepad);
  }
}

void CreateInputDevices(plat::Window* window) {
  InputDeviceManager& m = *g_inputDeviceManager;
  m.window = window;
  plat::InputSystem& system = plat::CurrentInputSystem();
  if (!system.Open()) return;
  m.system = &system;
  plat::InputDeviceInfo info;
  const int count = system.DeviceCount();
  // Separate passes put keyboards before mice and mice before pads in the list, which is also the
  // order of polling and dispatch.
  for (int i = 0; i < count; ++i)
    if (system.GetDeviceInfo(i, &info) && info.deviceClass == plat::InputDeviceClass::Keyboard)
      AddDevice(i, kINPUTCREATE_DXKeyboard);
  for (int i = 0; i < count; ++i)
    if (system.GetDeviceInfo(i, &info) && info.deviceClass == plat::InputDeviceClass::Pointer)
      AddDevice(i, kINPUTCREATE_DXMouse);
  for (int i = 0; i < count; ++i) {
    if (!system.GetDeviceInfo(i, &info) || info.deviceClass != plat::InputDeviceClass::GameController)
      continue;
    // Xbox pads are read by user slot below.
    if (IsXInputDevice((u32(info.productId) << 16) | info.vendorId)) continue;
    // A joystick that cannot be opened gets no device and uses up no pad index.
    if (!system.OpenJoystick(i)) continue;
    AddDevice(i, kINPUTCREATE_DXGamepad);
  }
  // Run last, so XInput pads are numbered after the joysticks.
  EnumerateXInputPads();
}

void ShutdownInputDevices() {
  InputDeviceManager& m = *g_inputDeviceManager;
  // Needs the system still open: XInput pads send their rumble stop through it and joysticks are
  // closed by it. The objects are deleted only after that.
  for (PhysicalInputDevice* device : m.devices) device->Close();
  if (m.system) m.system->Close();
  for (PhysicalInputDevice* device : m.devices) delete device;
  m.devices.SetCount(0, true);
  m.keyboardCount = m.mouseCount = m.gamepadCount = 0;
  m.system = nullptr;
}

void PollInputDevices() {
  InputDeviceManager& m = *g_inputDeviceManager;
  for (PhysicalInputDevice* device : m.devices) {
    device->SetTimestamp(ProcessorCounter());
    device->Poll();
  }
  // A second loop, so every device is fresh before the first event goes out, and a mouse click
  // carries this frame's Shift state. A listener must not add or remove devices, since the loop
  // walks the live list.
  for (PhysicalInputDevice* device : m.devices) device->DispatchEvents();
}

bool PushKeyEvent(Keyboard* keyboard, s32 code, bool down, bool system, bool shift, bool control) {
  return keyboard && keyboard->PushKeyEvent(code, down, system, shift, control);
}

void HandleMouseMessage(const plat::WindowEvent& event) {
  using plat::WindowEventType;
  if (event.type != WindowEventType::MouseMove && event.type != WindowEventType::MouseButton &&
      event.type != WindowEventType::MouseWheel)
    return;
  InputDeviceManager& m = *g_inputDeviceManager;
  for (PhysicalInputDevice* device : m.devices) {
    if (device->GetKind() != kINPUTDEVICE_Mouse) continue;
    static_cast<Mouse*>(device)->HandleMessage(event);
    // Dragging out of the window still ends with the button's release.
    if (event.type == WindowEventType::MouseButton && m.window) m.window->CaptureMouse(event.down);
  }
  // The hooks run even when no mouse is listed. This one takes y before x, the wheel hook x before
  // y.
  if (m.uiMouseState) m.uiMouseState((event.buttons & plat::kMouseButtonLeft) != 0, event.y, event.x);
  if (event.type == WindowEventType::MouseWheel && m.uiMouseWheel) m.uiMouseWheel(event.x, event.y, event.code);
}

bool StartPadRumble(s32 pad, f32 priority, f32 low, f32 high, f32 duration) {
  // Find checks the kind, which is what makes the cast valid; a missing pad answers false.
  Gamepad* gamepad = static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, pad));
  return gamepad && gamepad->StartRumble(priority, low, high, duration);
}

bool SetPadRumblePaused(s32 pad, bool paused) {
  Gamepad* gamepad = static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, pad));
  return gamepad && gamepad->SetRumblePaused(paused);
}

// Lifts the pause on every pad, but silences only those whose rumble has priority 1 or less; a
// higher one carries on.
void StopAllRumble() {
  for (PhysicalInputDevice* device : g_inputDeviceManager->devices) {
    if (device->GetKind() != kINPUTDEVICE_Gamepad) continue;
    Gamepad* gamepad = static_cast<Gamepad*>(device);
    gamepad->m_rumblePaused = 0;
    gamepad->ApplyRumble();
    if (gamepad->m_rumblePriority <= 1.0f) {
      gamepad->m_rumbleLow = 0;
      gamepad->m_rumbleHigh = 0;
      gamepad->m_rumbleTimeLeft = 0;
      // While this stands, StartRumble turns down requests below 1.
      gamepad->m_rumblePriority = 1.0f;
      gamepad->ApplyRumble();
    }
  }
}
