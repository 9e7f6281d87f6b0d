/*
 * Checks how keys and controllers reach the engine without real hardware. The first tests compare
 * the translation of SDL scan codes to DirectInput codes with known pairs, then sweep a wide range
 * of inputs for stray values and clashes. The others drive a headless input system: the test
 * plants key, pad and joystick states through its setters and reads them back through the calls a
 * game would use, which depend on Open having been called.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/input_devices_headless.h"
#include "platform/sdl/sdl_scan_codes.h"

TEST(SdlScanCodes, ExtendedKeysGetTheirDirectInputCodes) {
  // Many extended keys sit 128 above a plain twin: right control is 29 + 128 = 157, keypad enter
  // 28 + 128 = 156 and right alt 56 + 128 = 184. Left control and left alt are listed to pin the
  // plain half of their pairs.
  const struct {
    int sdl;
    int code;
    const char* key;
  } cases[] = {
      {82, 200, "up"},           {81, 208, "down"},          {80, 203, "left"},
      {79, 205, "right"},        {73, 210, "insert"},        {74, 199, "home"},
      {75, 201, "page up"},      {76, 211, "delete"},        {77, 207, "end"},
      {78, 209, "page down"},    {226, 56, "left alt"},      {230, 184, "right alt"},
      {224, 29, "left control"}, {228, 157, "right control"}, {84, 181, "keypad divide"},
      {88, 156, "keypad enter"}, {227, 219, "left windows"}, {101, 221, "menu"},
      {70, 183, "print screen"}, {72, 197, "pause"},         {127, 160, "mute"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::DirectInputCodeFromSdlScanCode(c.sdl), c.code) << c.key;
}

TEST(SdlScanCodes, PlainKeysFollowThePcKeyboardRows) {
  // Codes run left to right along a row: Z is 44, so M, the seventh key of that row, is 44 + 6 =
  // 50. F1 to F10 take 59 to 68, but F11 starts again at 87.
  const struct {
    int sdl;
    int code;
    const char* key;
  } cases[] = {
      {41, 1, "escape"},  {30, 2, "1"},       {39, 11, "0"},         {20, 16, "Q"},     {4, 30, "A"},
      {29, 44, "Z"},      {16, 50, "M"},      {40, 28, "return"},    {44, 57, "space"}, {225, 42, "left shift"},
      {229, 54, "right shift"}, {58, 59, "F1"}, {67, 68, "F10"},     {68, 87, "F11"},   {69, 88, "F12"},
      {104, 100, "F13"},  {83, 69, "num lock"}, {95, 71, "keypad 7"}, {98, 82, "keypad 0"},
      {99, 83, "keypad period"}, {85, 55, "keypad multiply"}, {53, 41, "grave"}, {100, 86, "ISO <>"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::DirectInputCodeFromSdlScanCode(c.sdl), c.code) << c.key;
}

TEST(SdlScanCodes, EveryCodeIsInRangeAndOnlyTwinKeysShareOne) {
  std::map<int, int> owner;
  // Starts below zero and runs past SDL's 512 scan codes, so out-of-range input must also give a
  // code within bounds.
  for (int sdl = -1; sdl < 600; ++sdl) {
    int code = plat::DirectInputCodeFromSdlScanCode(sdl);
    ASSERT_GE(code, 0) << sdl;
    ASSERT_LE(code, 237) << sdl;
    // Zero means no key and may be shared by many scan codes, so it stays out of the clash check.
    if (!code) continue;
    // emplace keeps an existing entry, and the loop counts upwards, so it->second is the lower
    // scan code of a clashing pair. That is why each twin is tested in one order.
    auto [it, fresh] = owner.emplace(code, sdl);
    if (!fresh) {
      // The ISO '#' key sits where backslash is; SDL has two mute keys.
      bool twin = (it->second == 49 && sdl == 50) || (it->second == 127 && sdl == 262);
      EXPECT_TRUE(twin) << "SDL " << it->second << " and " << sdl << " both give " << code;
    }
  }
  EXPECT_EQ(plat::DirectInputCodeFromSdlScanCode(0), 0);
  EXPECT_EQ(plat::DirectInputCodeFromSdlScanCode(264), 0);  // no DirectInput key
}

TEST(HeadlessInput, HasAKeyboardAndAMouseAndLogsRumbleOfConnectedPads) {
  plat::HeadlessInputSystem input;
  EXPECT_EQ(input.DeviceCount(), 0);  // nothing before Open
  ASSERT_TRUE(input.Open());
  ASSERT_EQ(input.DeviceCount(), 2);
  plat::InputDeviceInfo info;
  ASSERT_TRUE(input.GetDeviceInfo(0, &info));
  EXPECT_EQ(info.deviceClass, plat::InputDeviceClass::Keyboard);
  ASSERT_TRUE(input.GetDeviceInfo(1, &info));
  EXPECT_EQ(info.deviceClass, plat::InputDeviceClass::Pointer);
  EXPECT_FALSE(input.OpenJoystick(0));  // not a controller

  input.SetKey(200, true);
  std::uint8_t keys[256];
  ASSERT_TRUE(input.ReadKeyboard(keys));
  // DirectInput marks a held key by setting the high bit of its byte.
  EXPECT_EQ(keys[200], 0x80);
  EXPECT_EQ(keys[199], 0);

  // Rumble for a pad that is not connected is refused and must not be logged: the log holds one
  // entry after the accepted call below.
  EXPECT_FALSE(input.SetXInputRumble(1, 10, 20));
  input.ConnectXInputPad(1, true);
  plat::XInputState state;
  state.buttons = plat::kXInputA;
  input.SetXInputState(1, state);
  plat::XInputState read;
  ASSERT_TRUE(input.GetXInputState(1, &read));
  EXPECT_EQ(read.buttons, plat::kXInputA);
  // The test never assigns a packet number, yet the pad reports 1 after one state change.
  EXPECT_EQ(read.packetNumber, 1u);
  EXPECT_TRUE(input.SetXInputRumble(1, 10, 20));
  ASSERT_EQ(input.RumbleLog().size(), 1u);
  EXPECT_EQ(input.RumbleLog()[0].user, 1u);
  EXPECT_EQ(input.RumbleLog()[0].left, 10);
  EXPECT_EQ(input.RumbleLog()[0].right, 20);
  input.Close();
  EXPECT_FALSE(input.GetXInputState(1, &read));
}

TEST(HeadlessInput, LostJoystickFailsUntilAcquired) {
  plat::HeadlessInputSystem input;
  int stick = input.AddGameController("Stick", 1, 2, false);
  ASSERT_TRUE(input.Open());
  ASSERT_TRUE(input.OpenJoystick(stick));
  plat::JoystickState state;
  state.x = 500;
  input.SetJoystickState(stick, state);
  // Losing the device must not wipe its state: x is still 500 after acquiring it, without being
  // set again.
  input.SetJoystickLost(stick, true);
  EXPECT_FALSE(input.PollJoystick(stick));
  EXPECT_FALSE(input.ReadJoystick(stick, &state));
  EXPECT_TRUE(input.AcquireJoystick(stick));
  ASSERT_TRUE(input.ReadJoystick(stick, &state));
  EXPECT_EQ(state.x, 500);

  input.SetJoystickLost(stick, true, /*stayLost=*/true);
  EXPECT_FALSE(input.AcquireJoystick(stick));
  // Failed attempts count too: one acquire succeeded and one was refused, which makes 2.
  EXPECT_EQ(input.AcquireCount(stick), 2);
}
