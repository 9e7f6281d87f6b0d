// The machine's input hardware as the engine reads it: the system
// keyboard's key states, game controllers read as joysticks, and Xbox pads
// read by user slot with rumble motors.
//
// InputSystem is the service. Open brings it up and fixes the list of
// attached devices (keyboards, pointers, game controllers) that
// GetDeviceInfo enumerates; nothing is added or removed until Close. Xbox
// pads appear in that list too, marked `xinput`, and are also reachable
// as users 0 to 3 through the XInput calls; the engine reads them there.
// Keyboard keys are DirectInput scan codes (1 to 237); mouse state comes
// from window events (window.h), not from here.
//
// Backends: the headless one (input_devices_headless.h) is the process
// default, with devices and states set by tests and a log of every rumble
// command; the SDL2 one (platform/sdl) is installed by the program.
// Threads: main thread only. Failures: false from every call; a failed
// Open means no devices at all.
#pragma once

#include <cstdint>

namespace plat {

enum class InputDeviceClass : std::uint8_t { Keyboard, Pointer, GameController };

struct InputDeviceInfo {
  InputDeviceClass deviceClass = InputDeviceClass::Keyboard;
  char name[128] = {};  // product name, UTF-8
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  bool xinput = false;  // an Xbox pad: read through the XInput calls
};

// The state of one Xbox pad.
struct XInputState {
  std::uint32_t packetNumber = 0;  // changes whenever the state changes
  std::uint16_t buttons = 0;       // kXInput... bits
  std::uint8_t leftTrigger = 0;    // 0-255
  std::uint8_t rightTrigger = 0;
  std::int16_t thumbLX = 0;        // -32768 to 32767, up and right positive
  std::int16_t thumbLY = 0;
  std::int16_t thumbRX = 0;
  std::int16_t thumbRY = 0;
};

enum : std::uint16_t {
  kXInputDPadUp = 0x0001,
  kXInputDPadDown = 0x0002,
  kXInputDPadLeft = 0x0004,
  kXInputDPadRight = 0x0008,
  kXInputStart = 0x0010,
  kXInputBack = 0x0020,
  kXInputLeftThumb = 0x0040,
  kXInputRightThumb = 0x0080,
  kXInputLeftShoulder = 0x0100,
  kXInputRightShoulder = 0x0200,
  kXInputA = 0x1000,
  kXInputB = 0x2000,
  kXInputX = 0x4000,
  kXInputY = 0x8000,
};

// A joystick's state in the DirectInput layout (80 bytes): axes in
// -1000..1000, points of view in hundredths of a degree clockwise from up
// (low word 0xFFFF when centred), buttons with the high bit set when down.
struct JoystickState {
  std::int32_t x = 0, y = 0, z = 0;
  std::int32_t rx = 0, ry = 0, rz = 0;
  std::int32_t sliders[2] = {};
  std::uint32_t pov[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint8_t buttons[32] = {};
};
static_assert(sizeof(JoystickState) == 80, "joystick state layout");

class InputSystem {
 public:
  virtual ~InputSystem() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;

  virtual int DeviceCount() = 0;
  virtual bool GetDeviceInfo(int device, InputDeviceInfo* out) = 0;

  // 256 bytes indexed by scan code, 0x80 for a key that is down.
  virtual bool ReadKeyboard(std::uint8_t keys[256]) = 0;

  // Game controllers as joysticks, by device number.
  virtual bool OpenJoystick(int device) = 0;
  virtual void CloseJoystick(int device) = 0;
  // False when the device was lost; AcquireJoystick then tries to get it back.
  virtual bool PollJoystick(int device) = 0;
  virtual bool AcquireJoystick(int device) = 0;
  virtual bool ReadJoystick(int device, JoystickState* out) = 0;

  // Xbox pads by user 0-3. False when no pad is connected at that user.
  virtual bool GetXInputState(std::uint32_t user, XInputState* out) = 0;
  // True when the user's device is a gamepad.
  virtual bool GetXInputCapabilities(std::uint32_t user) = 0;
  // Motor speeds 0-65535; they run until changed.
  virtual bool SetXInputRumble(std::uint32_t user, std::uint16_t left, std::uint16_t right) = 0;
};

// The current service (headless unless another was installed) and its
// replacement (null restores the headless default).
InputSystem& CurrentInputSystem();
void SetInputSystem(InputSystem* system);

}  // namespace plat
