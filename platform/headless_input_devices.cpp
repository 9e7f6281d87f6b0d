// The headless input backend, and the current-service switch of the input
// layer.
#include <atomic>
#include <cstdio>

#include "platform/input_devices_headless.h"

namespace plat {
namespace {

// Null stands for the headless default. The release store in SetInputSystem pairs with the acquire
// load in CurrentInputSystem, so a thread that sees a new service also sees the writes made before
// it was installed. The pointer is not owned: replacing a service does not delete it.
std::atomic<InputSystem*> gCurrentInput{nullptr};

}  // namespace

HeadlessInputSystem::HeadlessInputSystem() { ClearDevices(); }

// Leaves the keyboard at index 0 and the mouse at index 1, so the first controller added
// afterwards is device 2. Open, lost and acquire records go with the old entries; key states, Xbox
// pads and the rumble log stay.
void HeadlessInputSystem::ClearDevices() {
  devices_.clear();
  InputDeviceInfo keyboard;
  keyboard.deviceClass = InputDeviceClass::Keyboard;
  std::snprintf(keyboard.name, sizeof(keyboard.name), "%s", "Keyboard");
  AddDevice(keyboard);
  InputDeviceInfo mouse;
  mouse.deviceClass = InputDeviceClass::Pointer;
  std::snprintf(mouse.name, sizeof(mouse.name), "%s", "Mouse");
  AddDevice(mouse);
}

bool HeadlessInputSystem::Open() {
  if (failOpen_) return false;
  open_ = true;
  return true;
}

void HeadlessInputSystem::Close() {
  open_ = false;
  // Joysticks do not reopen with the service: after the next Open each one needs OpenJoystick
  // again. Lost flags, states and acquire counts survive.
  for (Device& device : devices_) device.open = false;
}

int HeadlessInputSystem::DeviceCount() { return open_ ? int(devices_.size()) : 0; }

// Ignores open_, so devices can be prepared before Open. The result points into devices_ and must
// not be held across AddDevice or ClearDevices, which can move or remove the elements.
HeadlessInputSystem::Device* HeadlessInputSystem::Find(int device) {
  if (device < 0 || std::size_t(device) >= devices_.size()) return nullptr;
  return &devices_[std::size_t(device)];
}

const HeadlessInputSystem::Device* HeadlessInputSystem::Find(int device) const {
  if (device < 0 || std::size_t(device) >= devices_.size()) return nullptr;
  return &devices_[std::size_t(device)];
}

bool HeadlessInputSystem::GetDeviceInfo(int device, InputDeviceInfo* out) {
  const Device* found = open_ ? Find(device) : nullptr;
  if (!found) return false;
  if (out) *out = found->info;
  return true;
}

bool HeadlessInputSystem::ReadKeyboard(std::uint8_t keys[256]) {
  if (!open_) return false;
  for (int i = 0; i < 256; ++i) keys[i] = keys_[i];
  return true;
}

bool HeadlessInputSystem::OpenJoystick(int device) {
  Device* found = open_ ? Find(device) : nullptr;
  if (!found || found->failOpen || found->info.deviceClass != InputDeviceClass::GameController)
    return false;
  found->open = true;
  return true;
}

void HeadlessInputSystem::CloseJoystick(int device) {
  if (Device* found = Find(device)) found->open = false;
}

bool HeadlessInputSystem::PollJoystick(int device) {
  Device* found = Find(device);
  // No test of open_ is needed: OpenJoystick requires it and Close clears every device's flag, so
  // an open joystick implies an open service.
  return found && found->open && !found->lost;
}

bool HeadlessInputSystem::AcquireJoystick(int device) {
  Device* found = Find(device);
  if (!found || !found->open) return false;
  // Counted before the outcome is known, so failed attempts on an open joystick count too; calls
  // on a closed one do not.
  ++found->acquires;
  if (!found->stayLost) found->lost = false;
  return !found->lost;
}

bool HeadlessInputSystem::ReadJoystick(int device, JoystickState* out) {
  Device* found = Find(device);
  if (!found || !found->open || found->lost) return false;
  if (out) *out = found->state;
  return true;
}

bool HeadlessInputSystem::GetXInputState(std::uint32_t user, XInputState* out) {
  if (!open_ || user >= 4 || !pads_[user].connected) return false;
  if (out) *out = pads_[user].state;
  return true;
}

bool HeadlessInputSystem::GetXInputCapabilities(std::uint32_t user) {
  return open_ && user < 4 && pads_[user].connected && pads_[user].gamepad;
}

bool HeadlessInputSystem::SetXInputRumble(std::uint32_t user, std::uint16_t left,
                                          std::uint16_t right) {
  if (user >= 4 || !pads_[user].connected) return false;
  rumbleLog_.push_back(RumbleCommand{user, left, right});
  return true;
}

int HeadlessInputSystem::AddDevice(const InputDeviceInfo& info) {
  Device device;
  device.info = info;
  devices_.push_back(device);
  // Devices are only appended, so this index stays valid until ClearDevices.
  return int(devices_.size()) - 1;
}

int HeadlessInputSystem::AddGameController(const char* name, std::uint16_t vendor,
                                           std::uint16_t product, bool xinput) {
  InputDeviceInfo info;
  info.deviceClass = InputDeviceClass::GameController;
  // Names longer than 127 bytes are cut, and the terminator is always written.
  std::snprintf(info.name, sizeof(info.name), "%s", name ? name : "");
  info.vendorId = vendor;
  info.productId = product;
  info.xinput = xinput;
  return AddDevice(info);
}

void HeadlessInputSystem::FailOpenJoystick(int device, bool fail) {
  if (Device* found = Find(device)) found->failOpen = fail;
}

void HeadlessInputSystem::SetKey(int scanCode, bool down) {
  if (scanCode < 0 || scanCode > 255) return;
  keys_[scanCode] = down ? 0x80 : 0;
}

void HeadlessInputSystem::SetJoystickState(int device, const JoystickState& state) {
  if (Device* found = Find(device)) found->state = state;
}

void HeadlessInputSystem::SetJoystickLost(int device, bool lost, bool stayLost) {
  if (Device* found = Find(device)) {
    found->lost = lost;
    // The sticky flag holds only together with a loss: passing lost=false, stayLost=true clears
    // both, and the next poll of an open joystick succeeds.
    found->stayLost = lost && stayLost;
  }
}

void HeadlessInputSystem::ConnectXInputPad(std::uint32_t user, bool connected, bool gamepad) {
  if (user >= 4) return;
  pads_[user].connected = connected;
  pads_[user].gamepad = gamepad;
}

void HeadlessInputSystem::SetXInputState(std::uint32_t user, const XInputState& state) {
  if (user >= 4) return;
  // The count continues from the stored state and the caller's packetNumber is discarded: with 4
  // stored and 9 passed in, the result is 5. It advances even when the state is identical, and
  // wraps from the highest value to 0.
  std::uint32_t packet = pads_[user].state.packetNumber + 1;
  pads_[user].state = state;
  pads_[user].state.packetNumber = packet;
}

bool HeadlessInputSystem::IsJoystickOpen(int device) const {
  const Device* found = Find(device);
  return found && found->open;
}

int HeadlessInputSystem::AcquireCount(int device) const {
  const Device* found = Find(device);
  return found ? found->acquires : 0;
}

HeadlessInputSystem& DefaultHeadlessInputSystem() {
  // Never deleted, so destructors that run at exit can still reach it.
  static HeadlessInputSystem* system = new HeadlessInputSystem;
  return *system;
}

InputSystem& CurrentInputSystem() {
  InputSystem* system = gCurrentInput.load(std::memory_order_acquire);
  return system ? *system : DefaultHeadlessInputSystem();
}

void SetInputSystem(InputSystem* system) {
  gCurrentInput.store(system, std::memory_order_release);
}

}  // namespace plat
