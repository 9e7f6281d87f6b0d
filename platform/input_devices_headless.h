// The headless input backend: the devices and states tests set, and a log
// of every rumble command sent.
//
// By default it has one keyboard and one pointer and no game controllers or
// Xbox pads. AddDevice appends to the device list (kept in the order added);
// Xbox pads are connected per user. A device marked lost fails its polls
// until acquired again (or forever while `stayLost`).
// Threads: main thread only.
#pragma once

#include <vector>

#include "platform/input_devices.h"

namespace plat {

struct RumbleCommand {
  std::uint32_t user;
  std::uint16_t left;
  std::uint16_t right;
};

class HeadlessInputSystem : public InputSystem {
 public:
  HeadlessInputSystem();

  bool Open() override;
  void Close() override;
  int DeviceCount() override;
  bool GetDeviceInfo(int device, InputDeviceInfo* out) override;
  bool ReadKeyboard(std::uint8_t keys[256]) override;
  bool OpenJoystick(int device) override;
  void CloseJoystick(int device) override;
  bool PollJoystick(int device) override;
  bool AcquireJoystick(int device) override;
  bool ReadJoystick(int device, JoystickState* out) override;
  bool GetXInputState(std::uint32_t user, XInputState* out) override;
  bool GetXInputCapabilities(std::uint32_t user) override;
  bool SetXInputRumble(std::uint32_t user, std::uint16_t left, std::uint16_t right) override;

  // Set-up.
  void ClearDevices();
  int AddDevice(const InputDeviceInfo& info);
  int AddGameController(const char* name, std::uint16_t vendor, std::uint16_t product,
                        bool xinput);
  void FailOpen(bool fail) { failOpen_ = fail; }
  void FailOpenJoystick(int device, bool fail);

  // States.
  void SetKey(int scanCode, bool down);
  void SetJoystickState(int device, const JoystickState& state);
  void SetJoystickLost(int device, bool lost, bool stayLost = false);
  void ConnectXInputPad(std::uint32_t user, bool connected, bool gamepad = true);
  // Stores the state with a new packet number.
  void SetXInputState(std::uint32_t user, const XInputState& state);

  // Read back.
  bool IsOpen() const { return open_; }
  bool IsJoystickOpen(int device) const;
  int AcquireCount(int device) const;
  const std::vector<RumbleCommand>& RumbleLog() const { return rumbleLog_; }
  void ClearRumbleLog() { rumbleLog_.clear(); }

 private:
  struct Device {
    InputDeviceInfo info;
    JoystickState state;
    bool failOpen = false;
    bool open = false;
    bool lost = false;
    bool stayLost = false;
    int acquires = 0;
  };
  struct Pad {
    bool connected = false;
    bool gamepad = true;
    XInputState state;
  };

  Device* Find(int device);
  const Device* Find(int device) const;

  std::vector<Device> devices_;
  Pad pads_[4];
  std::uint8_t keys_[256] = {};
  std::vector<RumbleCommand> rumbleLog_;
  bool failOpen_ = false;
  bool open_ = false;
};

// The process-wide headless service (the default current one).
HeadlessInputSystem& DefaultHeadlessInputSystem();

}  // namespace plat
