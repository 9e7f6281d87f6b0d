/*
 * Drives the input device layer with simulated hardware and a hand-moved clock, and checks the
 * events and polled values that come out. A test adds controllers or pads to the headless input
 * system, calls CreateInputDevices, sets a hardware state and polls; the listener then appends
 * what the poll reported to the fixture's event list. Hardware has to be added before the devices
 * are created, and the state set before the poll that should see it. The device manager, clock
 * source and input system are process-wide, so the fixture installs its own in SetUp and takes
 * them out again in TearDown.
 */
#include "app/input_devices.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/time/timer.h"
#include "platform/input_devices_headless.h"
#include "platform/window_headless.h"

namespace {

using plat::WindowEvent;
using plat::WindowEventType;

// The listener is the plain function Record, which has no fixture to refer to, so it reaches the
// running test's list through this pointer. It is null outside a test, and events arriving then
// are dropped.
std::vector<InputEvent>* g_events = nullptr;

void Record(const InputEvent& event) {
  if (g_events) g_events->push_back(event);
}

// One record for both user interface callbacks: wheel tells which one ran. The mouse state
// callback leaves delta at 0, and the wheel callback leaves leftDown false.
struct UiCall {
  bool wheel;
  bool leftDown;
  s32 x, y, delta;
};
// The mouse test's callbacks write through this without a null check, so TearDown removes the
// callbacks before it clears the pointer.
std::vector<UiCall>* g_ui = nullptr;

class InputDevices : public ::testing::Test {
protected:
  void SetUp() override {
    plat::SetInputSystem(&input);
    g_events = &events;
    g_ui = &ui;
    g_inputDeviceManager->listener = Record;
    g_inputDeviceManager->rumbleScale = 1.0f;
    CpuClock::SetSource(&clock);
    // The tick rate is process-wide. It is kept here so that TearDown can give it back to whatever
    // test runs next.
    savedSecondsPerTick = CpuClock::SecondsPerTick();
    CpuClock::SetSecondsPerTick(1.0 / 3000000000.0);  // the manual clock's rate
    clock.Advance(1.0);  // a processor counter of 0 means "no reading yet"
  }
  void TearDown() override {
    // Devices go first, while the input system is still installed, because closing an Xbox pad
    // sends it a last motor command. Some tests have already shut down by themselves, so this may
    // be the second call.
    ShutdownInputDevices();
    g_inputDeviceManager->listener = nullptr;
    g_inputDeviceManager->uiMouseState = nullptr;
    g_inputDeviceManager->uiMouseWheel = nullptr;
    g_inputDeviceManager->window = nullptr;
    g_inputDeviceManager->rumbleScale = 1.0f;
    CpuClock::SetSecondsPerTick(savedSecondsPerTick);
    CpuClock::SetSource(nullptr);
    plat::SetInputSystem(nullptr);
    g_events = nullptr;
    g_ui = nullptr;
  }

  // n counts gamepads alone, in the order they were made: game controllers first, then Xbox pads.
  // Past the last one Find gives null, and the cast keeps it null.
  Gamepad* Pad(s32 n) { return static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, n)); }

  // One Xbox pad at user 0 and nothing else of the pad kind.
  Gamepad* OpenXboxPad() {
    input.ConnectXInputPad(0, true);
    CreateInputDevices(nullptr);
    // This is the Xbox pad only if no game controller was added before. With one present, pad 0 is
    // that controller and the Xbox pad comes after it.
    return Pad(0);
  }

  // Clears the list just before polling, so that afterwards events holds the result of this one
  // poll.
  void PollWith(const plat::XInputState& state) {
    input.SetXInputState(0, state);
    events.clear();
    PollInputDevices();
  }

  // A release is returned as the negated code, so one list shows order and direction together:
  // {-kINPUT_DPadUp, kINPUT_DPadUpLeft} means up was let go and then up-left pressed.
  std::vector<s32> Codes(s32 type) const {
    std::vector<s32> codes;
    for (const InputEvent& e : events)
      if (e.type == type) codes.push_back(e.action == kINPUTACTION_Released ? -e.code : e.code);
    return codes;
  }

  // The platform layer and CpuClock are handed the addresses of input and clock. TearDown unhooks
  // both before these members are destroyed.
  plat::HeadlessInputSystem input;
  ManualClock clock;
  f64 savedSecondsPerTick = 0;
  std::vector<InputEvent> events;
  std::vector<UiCall> ui;
};

}  // namespace

TEST_F(InputDevices, AreMadeKeyboardsFirstThenMiceThenControllersThenXboxPads) {
  input.AddGameController("Arcade Stick", 0x1234, 0x0001, false);
  input.AddGameController("Xbox 360 Controller", 0x045E, 0x028E, true);
  int broken = input.AddGameController("Broken Pad", 0x1111, 0x2222, false);
  input.FailOpenJoystick(broken, true);
  input.AddGameController("Flight Stick", 0x5678, 0x0002, false);
  input.ConnectXInputPad(0, true);
  input.ConnectXInputPad(2, true);
  input.ConnectXInputPad(3, true, /*gamepad=*/false);

  CreateInputDevices(nullptr);
  // A reference to the manager's own array, so the count checked after ShutdownInputDevices is the
  // live one.
  const auto& devices = g_inputDeviceManager->devices;
  // One keyboard, one mouse, two joysticks and two Xbox pads. Of the four joysticks added, the
  // broken one fails to open and the Xbox one is skipped; of the three user slots, slot 3 is
  // connected but is not a gamepad.
  ASSERT_EQ(devices.Count(), 6u);
  EXPECT_EQ(devices[0]->GetKind(), kINPUTDEVICE_Keyboard);
  EXPECT_EQ(devices[1]->GetKind(), kINPUTDEVICE_Mouse);
  EXPECT_EQ(InputDeviceManager::Count(kINPUTDEVICE_Keyboard), 1);
  EXPECT_EQ(InputDeviceManager::Count(kINPUTDEVICE_Mouse), 1);
  EXPECT_EQ(InputDeviceManager::Count(kINPUTDEVICE_Gamepad), 4);

  // The Xbox pad's joystick face is left to its user slot.
  const char* names[] = {"Arcade Stick", "Flight Stick", "Xbox360", "Xbox360"};
  // For joysticks the platform index counts the ones kept, so Flight Stick, added fourth, has 1.
  // For Xbox pads it is the user slot, hence 0 and 2 with a gap. GetIndex in contrast runs 0 to 3
  // over both sorts.
  const s32 platformIndex[] = {0, 1, 0, 2};
  for (s32 i = 0; i < 4; ++i) {
    ASSERT_NE(Pad(i), nullptr);
    EXPECT_STREQ(Pad(i)->GetName(), names[i]);
    EXPECT_EQ(Pad(i)->GetIndex(), i);
    EXPECT_EQ(Pad(i)->GetPlatformIndex(), platformIndex[i]);
    EXPECT_FLOAT_EQ(Pad(i)->GetDeadzone(), 0.3f);
  }
  EXPECT_EQ(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, 4), nullptr);

  // A second scan finds the Xbox pads already there.
  EnumerateXInputPads();
  EXPECT_EQ(InputDeviceManager::Count(kINPUTDEVICE_Gamepad), 4);

  ShutdownInputDevices();
  EXPECT_EQ(devices.Count(), 0u);
  EXPECT_EQ(InputDeviceManager::Count(kINPUTDEVICE_Gamepad), 0);
  EXPECT_FALSE(input.IsOpen());
}

// When the service cannot be opened, not even the keyboard and mouse are made, and the connected
// Xbox pad is not picked up either.
TEST_F(InputDevices, NoneAreMadeWhenTheInputServiceFails) {
  input.FailOpen(true);
  input.ConnectXInputPad(0, true);
  CreateInputDevices(nullptr);
  EXPECT_EQ(g_inputDeviceManager->devices.Count(), 0u);
}

TEST_F(InputDevices, XboxPadIsRecognisedByVendorAndProductId) {
  input.AddGameController("Pad", 0x045E, 0x028E, true);
  input.AddGameController("Other", 0x1234, 0x5678, false);
  CreateInputDevices(nullptr);
  // The id is packed with the product in the high 16 bits and the vendor in the low 16, here
  // 0x028E045E. The same two numbers the other way round must not match.
  EXPECT_TRUE(IsXInputDevice((0x028Eu << 16) | 0x045E));
  EXPECT_FALSE(IsXInputDevice((0x045Eu << 16) | 0x028E));
  EXPECT_FALSE(IsXInputDevice((0x5678u << 16) | 0x1234));
}

TEST_F(InputDevices, KeyPressAndReleaseBetweenFramesBothArriveInOrder) {
  CreateInputDevices(nullptr);
  Keyboard* keyboard = static_cast<Keyboard*>(InputDeviceManager::Find(kINPUTDEVICE_Keyboard, 0));
  ASSERT_NE(keyboard, nullptr);
  EXPECT_TRUE(PushKeyEvent(keyboard, kINPUT_KeyA, true, false, true, false));
  // Inverts each flag of the first call, so a modifier carried over from the press to the release
  // would show up below.
  EXPECT_TRUE(PushKeyEvent(keyboard, kINPUT_KeyA, false, true, false, true));
  PollInputDevices();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, kINPUT_KeyA);
  EXPECT_EQ(events[0].type, kINPUTEVENT_Button);
  EXPECT_EQ(events[0].action, kINPUTACTION_Pressed);
  EXPECT_EQ(events[0].shift, 1);
  EXPECT_EQ(events[0].control, 0);
  EXPECT_EQ(events[0].alt, 0);
  EXPECT_EQ(events[1].action, kINPUTACTION_Released);
  EXPECT_EQ(events[1].shift, 0);
  EXPECT_EQ(events[1].control, 1);
  EXPECT_EQ(events[1].alt, 1);  // the system-key byte
  // The polled state never saw the key.
  EXPECT_EQ(keyboard->GetValue(kINPUT_KeyA), 0);
}

TEST_F(InputDevices, KeyRingDropsThe513thPendingEvent) {
  CreateInputDevices(nullptr);
  Keyboard* keyboard = static_cast<Keyboard*>(InputDeviceManager::Find(kINPUTDEVICE_Keyboard, 0));
  // Fills the ring to its limit of 512 with codes cycling through 1 to 200. The last one has i =
  // 511, and 511 % 200 is 111, so its code is 112.
  for (s32 i = 0; i < 512; ++i) EXPECT_TRUE(PushKeyEvent(keyboard, 1 + i % 200, true, false, false, false));
  // A full ring refuses the new key instead of overwriting the oldest one. The poll below still
  // gives 512 events ending in 112, with no sign of kINPUT_KeyZ.
  EXPECT_FALSE(PushKeyEvent(keyboard, kINPUT_KeyZ, true, false, false, false));
  PollInputDevices();
  ASSERT_EQ(events.size(), 512u);
  EXPECT_EQ(events.back().code, 1 + 511 % 200);
  // The ring is empty again and takes new keys (its head has moved on).
  events.clear();
  EXPECT_TRUE(PushKeyEvent(keyboard, kINPUT_KeyZ, true, false, false, false));
  PollInputDevices();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kINPUT_KeyZ);
}

TEST_F(InputDevices, PolledKeysGiveValuesAndTheModifiersOfOtherEvents) {
  input.AddGameController("Stick", 1, 2, false);
  CreateInputDevices(nullptr);
  PhysicalInputDevice* keyboard = InputDeviceManager::Find(kINPUTDEVICE_Keyboard, 0);
  input.SetKey(kINPUT_KeyRShift, true);
  input.SetKey(kINPUT_KeyRMenu, true);
  plat::JoystickState state;
  state.buttons[0] = 0;
  // The 2 addresses the first controller added to the headless system. It is not the pad number,
  // which would be 0 here.
  input.SetJoystickState(2, state);
  PollInputDevices();  // the button is seen released
  state.buttons[0] = 0x80;
  input.SetJoystickState(2, state);
  events.clear();
  PollInputDevices();
  // A held key reads 255 and a free one 0. Left and right keys are separate codes, so holding
  // right shift leaves left shift at 0.
  EXPECT_EQ(keyboard->GetValue(kINPUT_KeyRShift), 255);
  EXPECT_EQ(keyboard->GetValue(kINPUT_KeyLShift), 0);
  EXPECT_TRUE(keyboard->OwnsCode(237));
  EXPECT_FALSE(keyboard->OwnsCode(238));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kINPUT_GamepadButton1);
  // Shift and alt come from the polled keyboard, and the right-hand keys alone are enough to set
  // them on a gamepad event.
  EXPECT_EQ(events[0].shift, 1);
  EXPECT_EQ(events[0].control, 0);
  EXPECT_EQ(events[0].alt, 1);
}

TEST_F(InputDevices, MouseReportsButtonsMovesAndEachWheelNotchOnce) {
  plat::HeadlessWindowSystem windows;
  ASSERT_TRUE(windows.Open());
  plat::WindowDesc desc;
  plat::Window* window = windows.CreateWindow(desc);
  CreateInputDevices(window);
  // This callback receives y before x, while the wheel callback receives x before y. Both are
  // stored as x, y, so the checks on ui[0] would catch a swap.
  g_inputDeviceManager->uiMouseState = [](bool left, s32 y, s32 x) { g_ui->push_back({false, left, x, y, 0}); };
  g_inputDeviceManager->uiMouseWheel = [](s32 x, s32 y, s32 d) { g_ui->push_back({true, false, x, y, d}); };

  WindowEvent move;
  move.type = WindowEventType::MouseMove;
  move.x = 100;
  move.y = 50;
  HandleMouseMessage(move);
  PollInputDevices();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kINPUT_MouseMove);
  EXPECT_EQ(events[0].type, kINPUTEVENT_Move);
  EXPECT_FLOAT_EQ(events[0].value[0], 100);
  // The cursor starts at 0, 0, so the first move has a delta equal to its position: 50 - 0 on the
  // y axis.
  EXPECT_FLOAT_EQ(events[0].delta[1], 50);

  WindowEvent press;
  press.type = WindowEventType::MouseButton;
  // Code 1 goes with the right button in the mask below and comes out as kINPUT_MouseButton1.
  press.code = 1;
  press.down = true;
  press.x = 100;
  press.y = 50;
  press.buttons = plat::kMouseButtonRight;
  HandleMouseMessage(press);
  // A press captures the mouse, and the release that leaves no button down frees it. This way a
  // drag that leaves the window still gets its release.
  EXPECT_TRUE(windows.LiveWindow()->MouseCaptured());
  WindowEvent wheel;
  wheel.type = WindowEventType::MouseWheel;
  // The poll turns this into a single kINPUT_MouseWheelDown event, whatever the size of the delta,
  // while the user interface callback gets the full -240. The position is that of the press, so no
  // move event is added.
  wheel.code = -240;
  wheel.x = 100;
  wheel.y = 50;
  wheel.buttons = plat::kMouseButtonRight;
  HandleMouseMessage(wheel);
  events.clear();
  PollInputDevices();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, kINPUT_MouseButton1);
  EXPECT_EQ(events[0].action, kINPUTACTION_Pressed);
  EXPECT_FLOAT_EQ(events[0].value[0], 100) << "a press carries the cursor";
  EXPECT_FLOAT_EQ(events[0].value[1], 50);
  EXPECT_EQ(events[1].code, kINPUT_MouseWheelDown);
  EXPECT_EQ(events[1].type, kINPUTEVENT_Wheel);

  // Nothing changed: no events, and the notch is not held.
  events.clear();
  PollInputDevices();
  EXPECT_TRUE(events.empty());

  WindowEvent release = press;
  release.down = false;
  release.buttons = 0;
  HandleMouseMessage(release);
  EXPECT_FALSE(windows.LiveWindow()->MouseCaptured());
  PollInputDevices();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, kINPUTACTION_Released);
  EXPECT_EQ(InputDeviceManager::Find(kINPUTDEVICE_Mouse, 0)->GetValue(kINPUT_MouseButton1), 0);

  // The user interface saw every message's left state and position, and the wheel.
  ASSERT_EQ(ui.size(), 5u);
  EXPECT_FALSE(ui[0].wheel);
  EXPECT_EQ(ui[0].x, 100);
  EXPECT_EQ(ui[0].y, 50);
  EXPECT_TRUE(ui[3].wheel);
  EXPECT_EQ(ui[3].delta, -240);

  // Done here and not left to TearDown, because the window system is local to this test and would
  // already be gone while the mouse still belonged to its window.
  ShutdownInputDevices();
  windows.DestroyWindow(window);
  windows.Close();
}

TEST_F(InputDevices, XboxPadMapsButtonsTriggersAndSticks) {
  Gamepad* pad = OpenXboxPad();
  ASSERT_NE(pad, nullptr);
  plat::XInputState state;
  state.buttons = plat::kXInputA | plat::kXInputY | plat::kXInputBack | plat::kXInputRightThumb;
  // The two triggers sit on either side of the threshold: 64 leaves button 10 up, 65 presses
  // button 11.
  state.leftTrigger = 64;
  state.rightTrigger = 65;
  state.thumbLX = 32767;
  state.thumbLY = -32768;
  state.thumbRX = 100;  // inside the dead zone
  PollWith(state);

  const Gamepad::Block& b = pad->GetCurrent();
  // Read by index: A is 0, Y is 3, back is 6, the right thumb is 9, and the left and right
  // triggers are 10 and 11.
  const u8 expected[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b.buttons[i], expected[i]) << "button " << i;
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadButton1), 255);
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadButton1 + 10), 64);   // trigger below the threshold
  // A trigger's value is its raw travel and not the 0 or 255 of an ordinary button, so it can be
  // above 0 while the button counts as up.
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadButton1 + 11), 65);
  EXPECT_NEAR(b.axes[0], 1.0f, 1e-4);
  EXPECT_FLOAT_EQ(b.axes[1], 1.0f);  // stick pushed down reads +1
  EXPECT_FLOAT_EQ(b.axes[3], 0.0f);
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadLeftStickY), 255);
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadRightStickX), 128);
  EXPECT_EQ(pad->GetValue(kINPUT_GamepadLeftStick), 128);  // wholes have no byte

  EXPECT_EQ(Codes(kINPUTEVENT_Button),
            (std::vector<s32>{kINPUT_GamepadButton1, kINPUT_GamepadButton1 + 3, kINPUT_GamepadButton1 + 6,
                              kINPUT_GamepadButton1 + 9, kINPUT_GamepadButton1 + 11}));
  // The left stick is deflected: it is reported with its change.
  ASSERT_EQ(Codes(kINPUTEVENT_Move), (std::vector<s32>{kINPUT_GamepadLeftStick}));
  for (const InputEvent& e : events) {
    if (e.type == kINPUTEVENT_Move) {
      EXPECT_FLOAT_EQ(e.delta[1], 1.0f);
    }
  }

  // A failed read keeps the state as it was.
  PollWith(state);
  input.ConnectXInputPad(0, false);
  events.clear();
  PollInputDevices();
  EXPECT_TRUE(Codes(kINPUTEVENT_Button).empty());
  // Buttons held when the pad is unplugged stay down, and no release is made up for them. Code
  // that waits for a release must allow for that.
  EXPECT_EQ(pad->GetCurrent().buttons[0], 1);
}

TEST_F(InputDevices, DirectionalPadDiagonalsHoldTheirNeighbours) {
  Gamepad* pad = OpenXboxPad();
  // The codes run clockwise from kINPUT_DPadUp in eighths of a turn, so up-left is +7. It lights
  // itself and its neighbours, left at +6 and up at +0, which makes 0b11000001. When up and down
  // are pressed together, up wins.
  const struct {
    u16 bits;
    s32 direction;
    u8 lit;  // bit n: kINPUT_DPadUp + n reads 255
  } cases[] = {
      {plat::kXInputDPadUp | plat::kXInputDPadLeft, kINPUT_DPadUpLeft, 0b11000001},
      {plat::kXInputDPadUp | plat::kXInputDPadRight, kINPUT_DPadUpRight, 0b00000111},
      {plat::kXInputDPadDown | plat::kXInputDPadRight, kINPUT_DPadDownRight, 0b00011100},
      {plat::kXInputDPadDown | plat::kXInputDPadLeft, kINPUT_DPadDownLeft, 0b01110000},
      {plat::kXInputDPadUp, kINPUT_DPadUp, 0b00000001},
      {plat::kXInputDPadRight, kINPUT_DPadRight, 0b00000100},
      {plat::kXInputDPadDown, kINPUT_DPadDown, 0b00010000},
      {plat::kXInputDPadLeft, kINPUT_DPadLeft, 0b01000000},
      {plat::kXInputDPadUp | plat::kXInputDPadDown, kINPUT_DPadUp, 0b00000001},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    plat::XInputState state;
    state.buttons = c.bits;
    PollWith(state);
    EXPECT_EQ(pad->GetCurrent().dpad, c.direction) << c.bits;
    for (s32 n = 0; n < 8; ++n)
      EXPECT_EQ(pad->GetValue(kINPUT_DPadUp + n), (c.lit >> n) & 1 ? 255 : 0) << c.bits << " dir " << n;
  }

  plat::XInputState up;
  up.buttons = plat::kXInputDPadUp;
  PollWith(up);
  plat::XInputState upLeft;
  upLeft.buttons = plat::kXInputDPadUp | plat::kXInputDPadLeft;
  PollWith(upLeft);
  // One direction is reported at a time: going from up to up-left releases up and then presses
  // up-left, although the value of kINPUT_DPadUp stays at 255 throughout. Events and values
  // therefore differ on diagonals.
  EXPECT_EQ(Codes(kINPUTEVENT_DPad), (std::vector<s32>{-kINPUT_DPadUp, kINPUT_DPadUpLeft}));
}

TEST_F(InputDevices, DeadZoneRescalesTheRestOfEachAxis) {
  // What lies beyond the dead zone is stretched back to the full range, keeping the sign: 0.65
  // with a zone of 0.3 gives (0.65 - 0.3) / (1 - 0.3) = 0.5. The edge of the zone itself gives 0,
  // so there is no jump when a stick leaves it.
  const struct {
    f32 value, deadzone, expected;
  } cases[] = {
      {0.3f, 0.3f, 0.0f},  {-0.3f, 0.3f, 0.0f}, {1.0f, 0.3f, 1.0f}, {-1.0f, 0.3f, -1.0f},
      {0.65f, 0.3f, 0.5f}, {0.5f, 0.0f, 0.5f},  {0.2f, 0.3f, 0.0f},
      // No live range left: every axis reads 0 rather than dividing by zero.
      {1.0f, 1.0f, 0.0f},  {0.5f, 1.0f, 0.0f},  {-1.0f, 1.5f, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(Gamepad::ApplyDeadzone(c.value, c.deadzone), c.expected, 1e-6)
        << c.value << " in dead zone " << c.deadzone;
  EXPECT_EQ(Gamepad::ApplyDeadzone(1.0f, 0.3f), 1.0f);  // exactly

  Gamepad* pad = OpenXboxPad();
  // With the whole range dead, fully pushed sticks read 0 and cause no move event.
  pad->SetDeadzone(1.0f);
  plat::XInputState state;
  state.thumbLX = 32767;
  state.thumbRY = -32768;
  PollWith(state);
  for (f32 axis : pad->GetCurrent().axes) EXPECT_EQ(axis, 0.0f);
  EXPECT_TRUE(Codes(kINPUTEVENT_Move).empty());
}

TEST_F(InputDevices, AxisBytesRunFromOneThroughTheMiddleTo255) {
  input.AddGameController("Stick", 1, 2, false);
  CreateInputDevices(nullptr);
  Gamepad* pad = Pad(0);
  // Turned off so that 500 out of 1000 arrives as 0.5. The default zone of 0.3 would make it about
  // 0.29 and change the expected bytes.
  pad->SetDeadzone(0.0f);
  plat::JoystickState state;
  state.x = -1000;
  state.y = 0;
  state.z = 1000;
  state.rx = 500;
  state.ry = -500;
  state.sliders[0] = 1000;
  input.SetJoystickState(2, state);
  PollInputDevices();
  const struct {
    s32 code;
    u8 byte;
  } cases[] = {{kINPUT_GamepadLeftStickX, 1},    {kINPUT_GamepadLeftStickY, 128},
               {kINPUT_GamepadLeftStickZ, 255},  {kINPUT_GamepadRightStickX, 191},
               {kINPUT_GamepadRightStickY, 64},  {kINPUT_GamepadSlider0, 255},
               {kINPUT_GamepadSlider1, 128},     {kINPUT_None, 128}};
  // The bytes fit 128 + 127 * axis with the fraction cut off: 0.5 gives 191.5, read as 191, and
  // -0.5 gives 64.5, read as 64. The lowest value is thus 1 and not 0. A code that names no axis,
  // such as kINPUT_None, reads as the middle.
  for (const auto& c : cases) EXPECT_EQ(pad->GetValue(c.code), c.byte) << c.code;
}

TEST_F(InputDevices, ControllerButtonHeldAtStartCountsOnlyAfterRelease) {
  input.AddGameController("Stick", 1, 2, false);
  plat::JoystickState state;
  state.buttons[4] = 0x80;
  input.SetJoystickState(2, state);
  CreateInputDevices(nullptr);
  PollInputDevices();
  PollInputDevices();
  // A button already down when the device is made is ignored, however many polls see it down,
  // until one poll has seen it up.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Pad(0)->GetValue(kINPUT_GamepadButton1 + 4), 0);

  state.buttons[4] = 0;
  input.SetJoystickState(2, state);
  PollInputDevices();
  state.buttons[4] = 0x80;
  input.SetJoystickState(2, state);
  PollInputDevices();
  // The list was not cleared since the start, so this also shows that the poll which saw the
  // button up sent no release for a press nobody was told about.
  EXPECT_EQ(Codes(kINPUTEVENT_Button), (std::vector<s32>{kINPUT_GamepadButton1 + 4}));
  EXPECT_EQ(Pad(0)->GetValue(kINPUT_GamepadButton1 + 4), 255);
}

TEST_F(InputDevices, ControllerHatGivesTheDirectionalPad) {
  input.AddGameController("Stick", 1, 2, false);
  CreateInputDevices(nullptr);
  const struct {
    // The hat angle in hundredths of a degree, clockwise from up. A low word of 0xFFFF means
    // centred whatever the high word holds, and an angle off the 45 degree steps, such as 4600,
    // counts as no direction instead of being rounded.
    u32 pov;
    s32 direction;
  } cases[] = {{0, kINPUT_DPadUp},           {4500, kINPUT_DPadUpRight},  {9000, kINPUT_DPadRight},
               {13500, kINPUT_DPadDownRight}, {18000, kINPUT_DPadDown},    {22500, kINPUT_DPadDownLeft},
               {27000, kINPUT_DPadLeft},     {31500, kINPUT_DPadUpLeft},  {0xFFFFFFFF, 0},
               {0x1234FFFF, 0},              {4600, 0}};
  for (const auto& c : cases) {
    plat::JoystickState state;
    state.pov[0] = c.pov;
    input.SetJoystickState(2, state);
    PollInputDevices();
    EXPECT_EQ(Pad(0)->GetCurrent().dpad, c.direction) << c.pov;
  }
}

TEST_F(InputDevices, LostControllerIsReacquiredAndKeepsItsState) {
  input.AddGameController("Stick", 1, 2, false);
  CreateInputDevices(nullptr);
  plat::JoystickState state;
  state.buttons[0] = 0;
  input.SetJoystickState(2, state);
  PollInputDevices();
  state.buttons[0] = 0x80;
  input.SetJoystickState(2, state);
  PollInputDevices();
  PollInputDevices();
  ASSERT_EQ(Pad(0)->GetCurrent().buttons[0], 1);

  input.SetJoystickLost(2, true);
  state.buttons[0] = 0;
  input.SetJoystickState(2, state);
  events.clear();
  PollInputDevices();
  // The poll that finds the device lost acquires it once and leaves the pad's state alone, so the
  // button still shows as pressed. The test never clears the lost mark itself; that acquire is
  // what lets the next poll read again.
  EXPECT_EQ(input.AcquireCount(2), 1);
  EXPECT_EQ(Pad(0)->GetCurrent().buttons[0], 1);
  EXPECT_TRUE(Codes(kINPUTEVENT_Button).empty());
  PollInputDevices();  // reacquired: the release arrives
  EXPECT_EQ(Codes(kINPUTEVENT_Button), (std::vector<s32>{-kINPUT_GamepadButton1}));
}

TEST_F(InputDevices, RumbleTakesEqualOrHigherPriorityAndScalesTheMotors) {
  input.AddGameController("Stick", 1, 2, false);
  OpenXboxPad();
  Gamepad* xbox = Pad(1);
  ASSERT_STREQ(xbox->GetName(), "Xbox360");
  input.ClearRumbleLog();

  // After the pad number come priority, left motor, right motor and duration. Pad 1 is the Xbox
  // pad because the stick took 0, yet its motor commands go to user slot 0.
  EXPECT_TRUE(StartPadRumble(1, 0.5f, 1.0f, 0.5f, kRUMBLE_Untimed));
  EXPECT_TRUE(StartPadRumble(1, 0.4f, 0.2f, 0.2f, kRUMBLE_Untimed));  // lower: re-applies the running one
  EXPECT_TRUE(StartPadRumble(1, 0.5f, 0.25f, 2.0f, kRUMBLE_Untimed));  // equal: takes over
  g_inputDeviceManager->rumbleScale = 0.5f;
  EXPECT_TRUE(SetPadRumblePaused(1, false));
  EXPECT_TRUE(SetPadRumblePaused(1, true));
  const std::vector<plat::RumbleCommand>& log = input.RumbleLog();
  ASSERT_EQ(log.size(), 5u);
  // Strength times scale, limited to 1, times 65535, fraction dropped: 0.5 gives 32767 and 0.25
  // gives 16383. At a scale of 0.5, 0.25 becomes 8191, while 2.0 becomes 1.0 and still gives
  // 65535, so the scale is applied before the limit. Pausing sends zeros.
  const u16 expected[5][2] = {{65535, 32767}, {65535, 32767}, {16383, 65535}, {8191, 65535}, {0, 0}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log[i].user, 0u);
    EXPECT_EQ(log[i].left, expected[i][0]) << i;
    EXPECT_EQ(log[i].right, expected[i][1]) << i;
  }
  // The stored strength is the one asked for; neither the scale nor the pause changes it, so
  // resuming can work it out afresh.
  EXPECT_FLOAT_EQ(xbox->GetRumbleLow(), 0.25f);

  // Controllers without motors answer false; a missing pad too.
  EXPECT_FALSE(StartPadRumble(0, 9.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_FALSE(StartPadRumble(7, 1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_FALSE(SetPadRumblePaused(7, true));
}

TEST_F(InputDevices, TimedRumbleEndsAndLeavesPriorityPointOne) {
  Gamepad* pad = OpenXboxPad();
  StartPadRumble(0, 2.0f, 1.0f, 1.0f, 0.5f);
  plat::XInputState state;
  PollWith(state);  // starts the timer
  clock.Advance(0.3);
  PollWith(state);
  // Time runs from the first poll after the start, not from StartPadRumble: 0.5 - 0.3 leaves 0.2.
  EXPECT_NEAR(pad->GetRumbleTimeLeft(), 0.2f, 1e-4);
  EXPECT_FLOAT_EQ(pad->GetRumbleLow(), 1.0f);

  // Paused, the timer stands still.
  SetPadRumblePaused(0, true);
  clock.Advance(1.0);
  PollWith(state);
  EXPECT_NEAR(pad->GetRumbleTimeLeft(), 0.2f, 1e-4);
  SetPadRumblePaused(0, false);

  clock.Advance(0.25);
  input.ClearRumbleLog();
  PollWith(state);
  EXPECT_FLOAT_EQ(pad->GetRumbleLow(), 0.0f);
  // The priority falls to 0.1 and not to 0. Since an equal priority takes over, 0.1 is the weakest
  // request that can start after this, as the last lines show.
  EXPECT_FLOAT_EQ(pad->GetRumblePriority(), 0.1f);
  EXPECT_EQ(pad->GetRumbleTimeLeft(), kRUMBLE_Untimed);
  ASSERT_FALSE(input.RumbleLog().empty());
  EXPECT_EQ(input.RumbleLog().back().left, 0);

  // Once over, a weak rumble may start again.
  StartPadRumble(0, 0.1f, 0.5f, 0.0f, kRUMBLE_Untimed);
  EXPECT_FLOAT_EQ(pad->GetRumbleLow(), 0.5f);
}

TEST_F(InputDevices, StopAllRumbleSilencesLowPriorityPadsUntilTheNextPolls) {
  input.ConnectXInputPad(1, true);
  Gamepad* weak = OpenXboxPad();
  Gamepad* strong = Pad(1);
  StartPadRumble(0, 0.5f, 1.0f, 1.0f, kRUMBLE_Untimed);
  StartPadRumble(1, 5.0f, 1.0f, 1.0f, kRUMBLE_Untimed);
  SetPadRumblePaused(1, true);

  StopAllRumble();
  EXPECT_FLOAT_EQ(weak->GetRumbleLow(), 0.0f);
  // Stopping raises the pad from 0.5 to priority 1.0 with no time left, which blocks weaker
  // requests for the moment.
  EXPECT_FLOAT_EQ(weak->GetRumblePriority(), 1.0f);
  EXPECT_EQ(weak->GetRumbleTimeLeft(), 0.0f);
  // The strong pad was paused above. StopAllRumble lifts the pause even on a pad whose rumble it
  // lets go on.
  EXPECT_FALSE(strong->IsRumblePaused());
  EXPECT_FLOAT_EQ(strong->GetRumbleLow(), 1.0f);  // above 1.0: keeps going

  // Priority 1.0 holds until polls let the zero-length rumble run out.
  StartPadRumble(0, 0.5f, 1.0f, 1.0f, kRUMBLE_Untimed);
  EXPECT_FLOAT_EQ(weak->GetRumbleLow(), 0.0f);
  plat::XInputState state;
  PollWith(state);
  // The first poll only starts the timer. The clock has to move before a second poll can find the
  // zero-length rumble over.
  clock.Advance(0.01);
  PollWith(state);
  EXPECT_FLOAT_EQ(weak->GetRumblePriority(), 0.1f);
}

TEST_F(InputDevices, ClosingAnXboxPadStopsItsMotors) {
  OpenXboxPad();
  StartPadRumble(0, 1.0f, 1.0f, 1.0f, kRUMBLE_Untimed);
  // Drops the command from the start, so the one entry left is the stop sent on closing. The
  // rumble is untimed, so no timer would have ended it.
  input.ClearRumbleLog();
  ShutdownInputDevices();
  ASSERT_EQ(input.RumbleLog().size(), 1u);
  EXPECT_EQ(input.RumbleLog()[0].left, 0);
  EXPECT_EQ(input.RumbleLog()[0].right, 0);
}
