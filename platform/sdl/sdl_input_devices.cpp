// The input system on SDL2: the keyboard state, joysticks in the
// DirectInput layout, and SDL game controllers of Xbox type as the XInput
// users 0 to 3. SDL's controller type stands in for the device-id scan that
// tells Xbox pads from other controllers.
#include <SDL.h>

#include <cstdio>
#include <vector>

#include "platform/input_devices.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/sdl_scan_codes.h"

namespace plat {
namespace {

// Xbox type needs SDL to have a game controller mapping for the joystick and to report it as a 360
// or One pad. Anything else stays a plain joystick and never gets an XInput user.
bool IsXboxType(int joystickIndex) {
  if (!SDL_IsGameController(joystickIndex)) return false;
  SDL_GameControllerType type = SDL_GameControllerTypeForIndex(joystickIndex);
  return type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
}

// Scales a stick value to -1000..1000, widening to 32 bits first because the product overflows 16.
// Division truncates toward zero: 16384 gives 500, and values from -32 to 32 give 0.
std::int32_t AxisToRange(Sint16 value) {
  std::int32_t scaled = std::int32_t(value) * 1000 / 32767;
  if (scaled < -1000) scaled = -1000;
  if (scaled > 1000) scaled = 1000;
  return scaled;
}

// Angles are hundredths of a degree, clockwise from up, so right is 9000. A centred hat falls to
// the default, whose all-ones value cannot be confused with up, which is 0.
std::uint32_t HatToAngle(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
  }
}

// XInput's sticks point up for positive Y; SDL's point down.
std::int16_t FlipY(Sint16 value) { return value == -32768 ? 32767 : std::int16_t(-value); }

// Open builds the device list and opens the XInput pads, the other calls look devices up by list
// position or user number, and Close releases it all. One physical Xbox pad can be reached both
// ways: as a joystick from the list, opened on demand, and as an XInput user, opened by Open
// itself.
class SdlInputSystemImpl : public InputSystem {
 public:
  bool Open() override {
    // A second Open keeps the existing list and handles, so one Close undoes any number of Opens.
    if (open_) return true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    open_ = true;
    devices_.clear();
    InputDeviceInfo keyboard;
    keyboard.deviceClass = InputDeviceClass::Keyboard;
    std::snprintf(keyboard.name, sizeof(keyboard.name), "%s", "Keyboard");
    // The keyboard is always device 0 and the mouse device 1, so SDL joystick i becomes device i +
    // 2. The -1 marks an entry that has no SDL joystick.
    devices_.push_back(Device{keyboard, -1, nullptr});
    InputDeviceInfo mouse;
    mouse.deviceClass = InputDeviceClass::Pointer;
    std::snprintf(mouse.name, sizeof(mouse.name), "%s", "Mouse");
    devices_.push_back(Device{mouse, -1, nullptr});
    int users = 0;
    // Joysticks are listed only here; one plugged in later appears after a Close and a new Open.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      InputDeviceInfo info;
      info.deviceClass = InputDeviceClass::GameController;
      const char* name = SDL_JoystickNameForIndex(i);
      std::snprintf(info.name, sizeof(info.name), "%s", name ? name : "");
      info.vendorId = SDL_JoystickGetDeviceVendor(i);
      info.productId = SDL_JoystickGetDeviceProduct(i);
      info.xinput = IsXboxType(i);
      devices_.push_back(Device{info, i, nullptr});
      // The user number advances only when a controller opens, so users fill from 0 without gaps.
      // A fifth Xbox pad, or one that fails to open, is still listed as a device.
      if (info.xinput && users < 4) {
        if (SDL_GameController* controller = SDL_GameControllerOpen(i)) {
          pads_[users] = Pad{controller, XInputState()};
          ++users;
        }
      }
    }
    return true;
  }

  void Close() override {
    if (!open_) return;
    // Handles must be closed before the subsystem that owns them is shut down below.
    for (Device& device : devices_)
      if (device.joystick) SDL_JoystickClose(device.joystick);
    devices_.clear();
    for (Pad& pad : pads_) {
      if (pad.controller) SDL_GameControllerClose(pad.controller);
      // Resetting the whole slot also drops the last state, so packet numbers start afresh after
      // the next Open.
      pad = Pad();
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    open_ = false;
  }

  int DeviceCount() override { return int(devices_.size()); }

  bool GetDeviceInfo(int device, InputDeviceInfo* out) override {
    if (device < 0 || device >= DeviceCount()) return false;
    if (out) *out = devices_[std::size_t(device)].info;
    return true;
  }

  bool ReadKeyboard(std::uint8_t keys[256]) override {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (!state) return false;
    // The array is cleared only once SDL has given its state, so a failed read leaves the caller's
    // keys untouched.
    for (int i = 0; i < 256; ++i) keys[i] = 0;
    for (int sdl = 0; sdl < count; ++sdl)
      if (state[sdl]) {
        int code = DirectInputCodeFromSdlScanCode(sdl);
        // 0x80 is DirectInput's pressed bit. Two SDL keys can share a code (49 and 50 both give
        // 43), so keys are only ever set here, never cleared by a released twin.
        if (code) keys[code] = 0x80;
      }
    return true;
  }

  bool OpenJoystick(int device) override {
    Device* found = Joystick(device);
    if (!found) return false;
    // An open handle is reused, so repeated opens need just one CloseJoystick.
    if (!found->joystick) found->joystick = SDL_JoystickOpen(found->sdlIndex);
    return found->joystick != nullptr;
  }

  void CloseJoystick(int device) override {
    Device* found = Joystick(device);
    if (found && found->joystick) {
      SDL_JoystickClose(found->joystick);
      found->joystick = nullptr;
    }
  }

  // Fetches no input; it only confirms that the joystick was opened and is still plugged in.
  bool PollJoystick(int device) override {
    Device* found = Joystick(device);
    return found && found->joystick && SDL_JoystickGetAttached(found->joystick);
  }

  bool AcquireJoystick(int device) override { return PollJoystick(device); }

  bool ReadJoystick(int device, JoystickState* out) override {
    if (!PollJoystick(device)) return false;
    SDL_Joystick* joystick = devices_[std::size_t(device)].joystick;
    JoystickState state;
    // SDL axis i goes to the i-th field of this list. Axes the device lacks keep the state's
    // initial value, and those past the eighth are ignored.
    std::int32_t* axes[8] = {&state.x,  &state.y,  &state.z,          &state.rx,
                             &state.ry, &state.rz, &state.sliders[0], &state.sliders[1]};
    int axisCount = SDL_JoystickNumAxes(joystick);
    for (int i = 0; i < 8 && i < axisCount; ++i) *axes[i] = AxisToRange(SDL_JoystickGetAxis(joystick, i));
    if (SDL_JoystickNumHats(joystick) > 0) state.pov[0] = HatToAngle(SDL_JoystickGetHat(joystick, 0));
    int buttonCount = SDL_JoystickNumButtons(joystick);
    for (int i = 0; i < 32 && i < buttonCount; ++i)
      state.buttons[i] = SDL_JoystickGetButton(joystick, i) ? 0x80 : 0;
    if (out) *out = state;
    return true;
  }

  // Builds a fresh state from SDL, then compares it with the user's previous one to number it.
  // Fails for a user without a controller or with one that was unplugged.
  bool GetXInputState(std::uint32_t user, XInputState* out) override {
    if (user >= 4 || !pads_[user].controller) return false;
    SDL_GameController* c = pads_[user].controller;
    if (!SDL_GameControllerGetAttached(c)) return false;
    static const struct {
      SDL_GameControllerButton button;
      std::uint16_t bit;
    } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kXInputDPadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kXInputDPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kXInputDPadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kXInputDPadRight},
        {SDL_CONTROLLER_BUTTON_START, kXInputStart},
        {SDL_CONTROLLER_BUTTON_BACK, kXInputBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kXInputLeftThumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kXInputRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kXInputLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kXInputRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kXInputA},
        {SDL_CONTROLLER_BUTTON_B, kXInputB},
        {SDL_CONTROLLER_BUTTON_X, kXInputX},
        {SDL_CONTROLLER_BUTTON_Y, kXInputY},
    };
    XInputState state;
    for (const auto& entry : kButtons)
      if (SDL_GameControllerGetButton(c, entry.button)) state.buttons |= entry.bit;
    // Maps 0..32767 to 0..255, rounding to nearest by adding half the divisor: 64 gives 0, 65
    // gives 1, 16384 gives 128 and 32767 gives 255.
    auto trigger = [&](SDL_GameControllerAxis axis) {
      int v = SDL_GameControllerGetAxis(c, axis);
      if (v < 0) v = 0;
      return std::uint8_t((v * 255 + 16383) / 32767);
    };
    state.leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    state.rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    state.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    state.thumbLY = FlipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    state.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    state.thumbRY = FlipY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    XInputState& last = pads_[user].last;
    bool changed = state.buttons != last.buttons || state.leftTrigger != last.leftTrigger ||
                   state.rightTrigger != last.rightTrigger || state.thumbLX != last.thumbLX ||
                   state.thumbLY != last.thumbLY || state.thumbRX != last.thumbRX ||
                   state.thumbRY != last.thumbRY;
    // The number grows by one when anything differs from the previous read, however many changes
    // came between, so an equal number means equal input.
    state.packetNumber = last.packetNumber + (changed ? 1 : 0);
    // Stored even when out is null, so such a call also counts as a read.
    last = state;
    if (out) *out = state;
    return true;
  }

  // Tells whether a controller was opened for the user, without checking that it is still
  // attached.
  bool GetXInputCapabilities(std::uint32_t user) override {
    return user < 4 && pads_[user].controller != nullptr;
  }

  bool SetXInputRumble(std::uint32_t user, std::uint16_t left, std::uint16_t right) override {
    if (user >= 4 || !pads_[user].controller) return false;
    // XInput motors run until changed; SDL's stop after a time, but the
    // engine re-sends the motor speeds on every poll.
    SDL_GameControllerRumble(pads_[user].controller, left, right, 0xFFFFFFFFu);
    return true;
  }

 private:
  struct Device {
    InputDeviceInfo info;
    int sdlIndex;  // -1 for the keyboard and the mouse
    // Null until OpenJoystick; owned by this entry and released by CloseJoystick or Close.
    SDL_Joystick* joystick;
  };
  struct Pad {
    SDL_GameController* controller = nullptr;
    // The state from the previous GetXInputState, the base for the next packet number.
    XInputState last;
  };

  // Gives null for an index out of range and for the keyboard and mouse. The pointer leads into
  // devices_, so it must not be kept across Open or Close.
  Device* Joystick(int device) {
    if (device < 0 || device >= DeviceCount()) return nullptr;
    Device* found = &devices_[std::size_t(device)];
    return found->sdlIndex >= 0 ? found : nullptr;
  }

  std::vector<Device> devices_;
  Pad pads_[4];
  bool open_ = false;
};

}  // namespace

InputSystem& SdlInputSystem() {
  // Created on first use and never deleted, so no destructor touches SDL at process exit.
  static SdlInputSystemImpl* system = new SdlInputSystemImpl;
  return *system;
}

}  // namespace plat
