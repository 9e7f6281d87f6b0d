// The per-frame mapping over the headless input service, with input.lua
// texts run in a real input state.
#include "app/input/input_mapping.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/input/game_options.h"
#include "app/input/input_constants.h"
#include "app/input_devices.h"
#include "app/script/script_namespaces.h"
#include "core/memory/memory.h"
#include "object/script/script_binding_table.h"
#include "platform/input_devices_headless.h"
#include "tests/app/script/script_test_support.h"

namespace {

// SetInputOptionsSource takes a plain function, which cannot capture the fixture, so the options
// of the running test are passed through this pointer. SetUp fills it and TearDown clears it.
GameOptions* g_mappingTestOptions = nullptr;
GameOptions* MappingTestOptions() { return g_mappingTestOptions; }

// A keyboard-only and a one-pad binding script: WASD and the left stick to
// the left stick, Space and pad button 1 to A, Escape to Back, the D-pad
// keys to the D-pad buttons, J to X.
const char* const kMappingTestScript = R"(
function Bind_Gamepad(player, padName)
  bound = (bound or "") .. player .. "=" .. padName .. ";"
  BindAxis(kINPUT_KeyW, STICK_Left, STICKAXIS_Y, false, player)
  BindAxis(kINPUT_KeyS, STICK_Left, STICKAXIS_Y, true, player)
  BindAxis(kINPUT_KeyD, STICK_Left, STICKAXIS_X, false, player)
  BindAxis(kINPUT_KeyA, STICK_Left, STICKAXIS_X, true, player)
  BindAxis(kINPUT_GamepadLeftStickX, STICK_Left, STICKAXIS_X, false, player)
  BindAxis(kINPUT_GamepadLeftStickY, STICK_Left, STICKAXIS_Y, true, player)
  BindButton(kINPUT_KeySpace, BUTTON_A, player)
  BindButton(kINPUT_GamepadButton1, BUTTON_A, player)
  BindButton(kINPUT_GamepadButton2, BUTTON_B, player)
  BindButton(kINPUT_KeyEscape, BUTTON_Back, player)
  BindButton(kINPUT_KeyW, BUTTON_DPadUp, player)
  BindButton(kINPUT_KeyD, BUTTON_DPadRight, player)
  BindButton(kINPUT_KeyJ, BUTTON_X, player)
  BindButton(kINPUT_KeyTab, BUTTON_Start, player)
  BindButton(kINPUT_KeyReturn, BUTTON_Enter, player)
end
)";

// Gives each test a headless input system and its own options. A test adds its pads, calls Start,
// then sets keys or pad states and calls Frame to see their effect in Pad. The base fixture
// supplies the file store and the main script state.
class InputMapping : public scripttest::ScriptResourceTest {
protected:
  void SetUp() override {
    ScriptResourceTest::SetUp();
    // The headless system has to be in place before Start creates the devices that read from it.
    plat::SetInputSystem(&input);
    options.SetDefaults();
    g_mappingTestOptions = &options;
    SetInputOptionsSource(&MappingTestOptions);
  }
  void TearDown() override {
    // Mapping and devices are shut down while the input system and the options source are still
    // set; only then are the pointers to fixture members removed.
    ShutdownInputMapping();
    ShutdownInputDevices();
    SetInputOptionsSource(nullptr);
    g_mappingTestOptions = nullptr;
    plat::SetInputSystem(nullptr);
    ScriptResourceTest::TearDown();
  }

  void Start(const std::string& script = kMappingTestScript) {
    // The script is stored first so that it is there when the mapping loads it. Devices come
    // before the mapping, which builds its player records from them.
    PutFile("Data/Config/input.lua", script);
    CreateInputDevices(nullptr);
    InitInputMapping();
  }
  // A DirectInput-style pad (added before Start).
  int AddPad(const char* name = "Arcade Pad") { return input.AddGameController(name, 0x1234, 0x0001, false); }
  // Polling comes first because UpdateInput maps the device state of the last poll. Without it a
  // changed key would not be seen in this frame.
  void Frame(f32 dt = 0.1f) {
    PollInputDevices();
    UpdateInput(dt);
  }
  VirtualGamepad& Pad(s32 player) { return GetPlayerInput(player)->pad; }
  void Key(int code, bool down) { input.SetKey(code, down); }
  // Reads from the state that runs input.lua, not from the main script state of the base fixture.
  // The text is copied before the pop, since Lua may free the string once it has left the stack.
  std::string Global(const char* name) {
    lua_State* state = GetInputScriptState();
    lua_getglobal(state, name);
    std::string text = lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "(nil)";
    lua_pop(state, 1);
    return text;
  }

  plat::HeadlessInputSystem input;
  GameOptions options;
};

TEST_F(InputMapping, AKeyboardWithoutPadsGetsOneRecordBoundWithAnEmptyPadName) {
  Start();
  Frame();
  ASSERT_EQ(GetPlayerInputCount(), 1u);
  EXPECT_EQ(Global("bound"), "0=;");
  const PlayerInput& record = *GetPlayerInput(0);
  // The keyboard record uses pad index 0 although no pad exists.
  EXPECT_EQ(record.padIndex, 0);
  // The script binds seven keys to buttons: Space, Escape, W, D, J, Tab and Return. Without J, six
  // of them remain for the extra pad entries counted below.
  EXPECT_EQ(record.keyButtons.Count(), 7u);
  EXPECT_EQ(record.keyAxes.Count(), 4u);
  // Space (A), Escape (Back), W, D and Tab (Start) are default keys: each
  // adds a pad remap entry; J is none.
  EXPECT_EQ(record.padButtons.Count(), 2u + 6u);
  // Two stick bindings come from the script, and each of the W, S, A and D axis bindings adds one
  // more pad entry.
  EXPECT_EQ(record.padAxes.Count(), 2u + 4u);
  Frame();
  EXPECT_EQ(GetPlayerInputCount(), 1u);
}

TEST_F(InputMapping, PadsGetOneRecordEachBoundWithTheirNames) {
  AddPad("Arcade Pad");
  AddPad("Flight Stick");
  Start();
  Frame();
  ASSERT_EQ(GetPlayerInputCount(), 2u);
  // The script appends to the text on each call, so this also shows that each player is bound
  // once, in the order the pads were added.
  EXPECT_EQ(Global("bound"), "0=Arcade Pad;1=Flight Stick;");
}

TEST_F(InputMapping, BindingsDropCodesPlayersButtonsAndSticksOutOfRange) {
  Start("function Bind_Gamepad(p, n) end");
  // The records are made during a frame, so one has to run before GetPlayerInput can return a
  // record. The empty script leaves it without bindings.
  Frame();
  PlayerInput& record = *GetPlayerInput(0);
  struct Case {
    s32 code, button, player;
  };
  // Dropped are code 0, the mouse codes 238 and 247, codes from 299 on, buttons outside 0 to 42,
  // and players without a record.
  const Case dropped[] = {{0, 2, 0}, {238, 2, 0}, {247, 2, 0}, {299, 2, 0}, {300, 2, 0}, {57, 43, 0},
                          {57, -1, 0}, {57, 2, 1}, {57, 2, -1}};
  for (const Case& c : dropped) BindButton(c.code, c.button, c.player);
  BindAxis(57, 2, 0, false, 0);
  BindAxis(57, 0, 2, false, 0);
  BindAxis(57, 0, 0, false, 5);
  EXPECT_EQ(record.keyButtons.Count() + record.padButtons.Count() + record.keyAxes.Count() + record.padAxes.Count(),
            0u);
  // These four codes are the ends of the accepted ranges: 1 to 237 go to the key list and 248 to
  // 298 to the pad list. The two keys add no pad entry here.
  BindButton(1, 3, 0);
  BindButton(237, 3, 0);
  BindButton(248, 3, 0);
  BindButton(298, 3, 0);
  EXPECT_EQ(record.keyButtons.Count(), 2u);
  EXPECT_EQ(record.padButtons.Count(), 2u);
}

TEST_F(InputMapping, BadScriptsLeaveRecordsUnboundWithOneLogLine) {
  struct Case {
    const char* script;
    const char* logged;
  };
  // The rows fail at different stages: parsing, running the file, finding the function, and inside
  // the call. In the last row the arguments have wrong types or are missing; those calls are
  // ignored without a log line.
  const Case cases[] = {
      {"function Bind_Gamepad(p, n", "cannot load Data/Config/input.lua"},
      {"error('boom')", "input.lua failed"},
      {"x = 1", "defines no Bind_Gamepad"},
      {"function Bind_Gamepad(p, n) BindButton(kINPUT_KeySpace, BUTTON_A, p) error('late') end", "Bind_Gamepad(0) failed"},
      {"function Bind_Gamepad(p, n) BindButton({}, 'A', p) BindAxis('W', {}, 1, 'x', p) BindButton(57) end", nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps the count of one line from including the messages of
    // earlier rows.
    LogCapture log;
    Start(c.script);
    Frame();
    ASSERT_EQ(GetPlayerInputCount(), 1u) << c.script;
    const PlayerInput& record = *GetPlayerInput(0);
    // A binding made before the error stays; nothing else is bound.
    EXPECT_LE(record.keyButtons.Count(), 1u) << c.script;
    EXPECT_EQ(record.keyAxes.Count(), 0u) << c.script;
    if (c.logged != nullptr) {
      EXPECT_EQ(log.CountContaining(c.logged), 1) << c.script;
      EXPECT_EQ(log.lines.size(), 1u) << c.script;
    } else {
      EXPECT_EQ(record.keyButtons.Count(), 0u);
      EXPECT_TRUE(log.lines.empty());
    }
    // Both are shut down so that the next Start loads its own script and builds a fresh record.
    ShutdownInputMapping();
    ShutdownInputDevices();
  }
}

TEST_F(InputMapping, KeysDriveButtonsAndKeyAxesCancelWhenBothHalvesArePressed) {
  Start();
  Key(kINPUT_KeySpace, true);
  Key(kINPUT_KeyA, true);
  Frame();
  EXPECT_TRUE(Pad(0).WasJustPressed(BUTTON_A));
  // A is bound with the reverse flag and gives -127, D gives 127. With both held the sum is 0, so
  // neither key wins.
  EXPECT_EQ(Pad(0).raw.sticks[0][0], -127);
  EXPECT_EQ(Pad(0).sticks[0].x, -1.0f);
  Key(kINPUT_KeyD, true);
  Frame();
  EXPECT_EQ(Pad(0).raw.sticks[0][0], 0);
  EXPECT_FALSE(IsGamepadMode());
  // The merged pad carries the same, and with no primary it is the active one.
  EXPECT_TRUE(GetMergedVirtualGamepad()->IsHeld(BUTTON_A));
}

TEST_F(InputMapping, WThenDOnDPadBindingsKeepsOnlyUp) {
  Start();
  Key(kINPUT_KeyW, true);
  Frame();
  Key(kINPUT_KeyD, true);
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_DPadUp));
  EXPECT_FALSE(Pad(0).IsHeld(BUTTON_DPadRight));
  // The value is cleared along with the held flag, although D is still down. Once W is released, D
  // counts as a new press.
  EXPECT_EQ(Pad(0).buttonValues[BUTTON_DPadRight], 0.0f);
  Key(kINPUT_KeyW, false);
  Frame();
  EXPECT_TRUE(Pad(0).WasJustPressed(BUTTON_DPadRight));
}

TEST_F(InputMapping, AnyInputMarksBindableKeysButNeverWindowShortcuts) {
  Start();
  struct Case {
    int modifier;
    int key;
    bool any;
    s32 button;  // the bound button that must stay up (-1: none)
  };
  // BUTTON_Z doubles as the sign that some bindable input is down. Tab and Return must not press
  // their own buttons while Alt or Shift is held.
  const Case cases[] = {
      {kINPUT_KeyLMenu, kINPUT_KeyTab, true, BUTTON_Start},  // Alt itself counts
      {kINPUT_KeyRMenu, kINPUT_KeyReturn, false, BUTTON_Enter},  // right Alt is not bindable
      {kINPUT_KeyLShift, kINPUT_KeyTab, true, BUTTON_Start},
      {0, kINPUT_KeyF12, true, -1},
      {0, kINPUT_KeyCapital, true, -1},
      {0, kINPUT_KeyLWin, false, -1},  // not bindable
  };
  for (const Case& c : cases) {
    if (c.modifier) Key(c.modifier, true);
    Key(c.key, true);
    Frame();
    EXPECT_EQ(Pad(0).IsHeld(BUTTON_Z), c.any) << c.key;
    if (c.button >= 0) {
      EXPECT_FALSE(Pad(0).IsHeld(c.button)) << c.key;
    }
    // The modifier is the reported key when there is one, so Alt with Tab gives Alt. Rows without
    // any input make no claim about the last key.
    if (c.any) {
      EXPECT_EQ(GetLastKeyPressed(), c.modifier ? c.modifier : c.key) << c.key;
    }
    // The released frame lets the next row start from keys that are up.
    if (c.modifier) Key(c.modifier, false);
    Key(c.key, false);
    Frame();
  }
  // Alone, Tab and Return press their buttons and count.
  Key(kINPUT_KeyTab, true);
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_Start));
  EXPECT_EQ(GetLastKeyPressed(), kINPUT_KeyTab);
}

TEST_F(InputMapping, APadInputDrivesNothingUntilSeenAtRest) {
  const int device = AddPad();
  // The state is set before Start, so the pad is already held when its inputs are first seen.
  plat::JoystickState held;
  held.buttons[0] = 0x80;
  held.x = 1000;
  input.SetJoystickState(device, held);
  Start();
  Frame();
  Frame();
  // The DirectInput pad itself ignores a button held since start-up; the
  // stick is held right: neither drives anything, nor counts as any-input.
  EXPECT_EQ(Pad(0).raw.sticks[0][0], 0);
  EXPECT_FALSE(Pad(0).IsHeld(BUTTON_Z));
  // One frame at rest marks the inputs as usable. The same held state that did nothing before then
  // drives button A and the stick.
  plat::JoystickState rest;
  input.SetJoystickState(device, rest);
  Frame();
  input.SetJoystickState(device, held);
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_A));
  EXPECT_EQ(Pad(0).raw.sticks[0][0], 127);
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_Z));
  EXPECT_TRUE(IsGamepadMode());
  EXPECT_FALSE(IsLastPadXbox());
  // Pad values are indexed by code minus 248, so pad button 1, code 259, is at index 11.
  EXPECT_EQ(Pad(0).raw.padValues[259 - 248], 255);
}

TEST_F(InputMapping, AxesPressAtTheEndsAndReverseWithTheBinding) {
  const int device = AddPad();
  Start(R"(function Bind_Gamepad(p, n)
    BindButton(kINPUT_GamepadLeftStickX, BUTTON_R, p)
    BindAxis(kINPUT_GamepadLeftStickY, STICK_Left, STICKAXIS_Y, true, p)
    BindAxis(kINPUT_GamepadButton3, STICK_Right, STICKAXIS_X, false, p)
  end)");
  // The frame at rest is needed first, otherwise the pad inputs would be ignored in the rows
  // below.
  plat::JoystickState state;
  input.SetJoystickState(device, state);
  Frame();
  struct Case {
    s32 x, y;
    u8 button3;
    bool r;
    s8 leftY, rightX;
  };
  // x 1000 reads 255; 985 is just past the dead zone's scaling to 251.
  const Case cases[] = {
      {1000, 0, 0, true, 0, 0},       {0, -1000, 0, false, 127, 0}, {0, 1000, 0x80, false, -127, 127},
      {500, 500, 0, false, -36, 0},   {0, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    state.x = c.x;
    state.y = c.y;
    state.buttons[2] = c.button3;
    input.SetJoystickState(device, state);
    Frame();
    EXPECT_EQ(Pad(0).IsHeld(BUTTON_R), c.r) << c.x << "," << c.y;
    EXPECT_EQ(Pad(0).raw.sticks[0][1], c.leftY) << c.x << "," << c.y;
    EXPECT_EQ(Pad(0).raw.sticks[1][0], c.rightX) << c.x << "," << c.y;
    // Releases button 3 between rows. The stick keeps its position here and gets the values of the
    // next row.
    state.buttons[2] = 0;
    input.SetJoystickState(device, state);
    Frame();
  }
}

TEST_F(InputMapping, ARemapOfAToJMovesTheButtonForEveryPlayer) {
  AddPad("Arcade Pad");
  AddPad("Flight Stick");
  Start();
  // The remap belongs to the options and not to a player, so it applies to both pads. Frame brings
  // the usage flags up to date without a call to RebuildRemapUsage.
  options.SetRemap(kINPUT_KeyJ, BUTTON_A, 0);
  Frame();
  EXPECT_TRUE(IsRemapInUse(kINPUT_KeyJ));
  // Space is still bound to A in the script, but the remap takes over and the old key must stay
  // without effect.
  Key(kINPUT_KeySpace, true);
  Frame();
  EXPECT_FALSE(Pad(0).IsHeld(BUTTON_A));
  Key(kINPUT_KeySpace, false);
  Key(kINPUT_KeyJ, true);
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_A));
  EXPECT_TRUE(Pad(1).IsHeld(BUTTON_A));
  EXPECT_FALSE(Pad(0).IsHeld(BUTTON_X));  // J's own binding stopped
}

TEST_F(InputMapping, PadRemapsDriveNonXboxPadsOnly) {
  const int device = AddPad();
  input.ConnectXInputPad(0, true);
  Start();
  options.SetRemap(kINPUT_GamepadButton1 + 3, BUTTON_A, 1);
  // Two remaps in the pad set: button 4 now drives A, and button 2 is claimed for X, which stops
  // its scripted binding to B on this pad.
  options.SetRemap(kINPUT_GamepadButton1 + 1, BUTTON_X, 1);  // flags button 2 of B
  plat::JoystickState state;
  input.SetJoystickState(device, state);
  Frame();
  ASSERT_EQ(GetPlayerInputCount(), 2u);
  state.buttons[3] = 0x80;  // button 4
  state.buttons[1] = 0x80;  // button 2
  input.SetJoystickState(device, state);
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_A));
  EXPECT_FALSE(Pad(0).IsHeld(BUTTON_B));
  // The primary player follows the pad in use: 0 after the generic pad, 1 after the Xbox pad
  // below.
  EXPECT_EQ(GetPrimaryControllerPlayer(), 0);

  // The Xbox pad (player 1): its button 2 (B) still drives B, button 4 (Y)
  // does not drive A.
  plat::XInputState xbox;
  // The Xbox pad also needs a frame at rest before its buttons count, and the other pad is
  // released so that it no longer acts.
  input.SetXInputState(0, xbox);
  state = plat::JoystickState();
  input.SetJoystickState(device, state);
  Frame();
  xbox.buttons = 0x2000 | 0x8000;  // B and Y
  input.SetXInputState(0, xbox);
  Frame();
  EXPECT_TRUE(Pad(1).IsHeld(BUTTON_B));
  EXPECT_FALSE(Pad(1).IsHeld(BUTTON_A));
  EXPECT_TRUE(IsLastPadXbox());
  EXPECT_EQ(GetPrimaryControllerPlayer(), 1);
}

TEST_F(InputMapping, RemapUsageAndConflictsCoverTheRemappableSlots) {
  options.SetRemap(kINPUT_KeyK, BUTTON_B, 0);      // slot 3 is not remappable
  options.SetRemap(kINPUT_KeyL, BUTTON_DPadUp, 0);
  options.SetRemap(kINPUT_KeyO, BUTTON_Shift, 1);
  options.SetRemap(400, BUTTON_Tab, 0);            // past the flags
  options.SetRemap(kINPUT_KeyE, BUTTON_X, 0);      // its own default
  // No devices or records are needed for this; the flags are built from the options alone. The
  // value 400 lies past the flags and must not be written there.
  RebuildRemapUsage();
  EXPECT_FALSE(IsRemapInUse(kINPUT_KeyK));
  EXPECT_TRUE(IsRemapInUse(kINPUT_KeyL));
  EXPECT_TRUE(IsRemapInUse(kINPUT_KeyO));
  EXPECT_FALSE(IsRemapInUse(kINPUT_KeyE));

  options.SetDefaults();
  options.SetRemap(kINPUT_KeyJ, BUTTON_A, 0);
  options.SetRemap(kINPUT_KeyJ, BUTTON_Y, 0);
  options.SetRemap(0, BUTTON_N5, 0);
  ResolveRemapConflicts();
  // A and Y both ask for J: Y keeps it and A falls back to Space. The empty N5 slot gets its
  // default key again.
  EXPECT_EQ(options.GetRemap(BUTTON_A, 0), kINPUT_KeySpace);
  EXPECT_EQ(options.GetRemap(BUTTON_Y, 0), kINPUT_KeyJ);
  EXPECT_EQ(options.GetRemap(BUTTON_N5, 0), kINPUT_Key5);
}

TEST_F(InputMapping, MergedStateTakesTheLargerButtonAndKeepsStrongAxes) {
  ControllerState merged = {};
  merged.buttons[2] = 100;
  merged.sticks[0][0] = 9;
  merged.sticks[0][1] = -10;
  ControllerState state = {};
  state.buttons[2] = 50;
  state.buttons[3] = 255;
  state.sticks[0][0] = -60;
  state.sticks[0][1] = 90;
  MergeControllerState(merged, state);
  EXPECT_EQ(merged.buttons[2], 100);
  EXPECT_EQ(merged.buttons[3], 255);
  // An axis is replaced while the merged value is weak: 9 gives way to -60. At a magnitude of 10
  // it stays, even against 90, so the order of merging matters.
  EXPECT_EQ(merged.sticks[0][0], -60);
  EXPECT_EQ(merged.sticks[0][1], -10);
}

TEST_F(InputMapping, CollectingStateLeavesSeenFlagsButRunsStuffedCountersDown) {
  const int device = AddPad();
  plat::JoystickState state;
  state.x = 1000;
  input.SetJoystickState(device, state);
  Start();
  Frame();
  state.x = 0;
  input.SetJoystickState(device, state);
  // Polls without UpdateInput, so the stick now rests but only CollectAllPlayersState looks at it.
  // Its seen flag, index 3 for code 251, has to stay 0.
  PollInputDevices();
  ControllerState collected;
  CollectAllPlayersState(collected);
  EXPECT_EQ(GetPlayerInput(0)->seenAtRest[251 - 248], 0);

  StuffKeyboard(BUTTON_Start);
  // 43 and -1 are outside the button range and are ignored.
  StuffKeyboard(43);
  StuffKeyboard(-1);
  // A stuffed button lasts 60 passes, and both functions use up the same counter: 30 collections
  // and 30 updates still see it held, the next update does not.
  for (int i = 0; i < 30; ++i) CollectAllPlayersState(collected);
  EXPECT_EQ(collected.buttons[BUTTON_Start], 255);
  for (int i = 0; i < 30; ++i) UpdateInput(0.1f);
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_Start));
  UpdateInput(0.1f);
  EXPECT_FALSE(Pad(0).IsHeld(BUTTON_Start));
}

TEST_F(InputMapping, PrimaryControllerCarriesTheModalCount) {
  AddPad("Arcade Pad");
  AddPad("Flight Stick");
  Start();
  Frame();
  EXPECT_EQ(GetPrimaryControllerPlayer(), 0);
  GetPlayerInput(0)->modalCount = 2;
  SetPrimaryControllerPlayer(1);
  // The count moves with the primary role and is not copied, so player 0 drops to 0. Clearing the
  // primary gives the count back to player 0.
  EXPECT_EQ(GetPlayerInput(1)->modalCount, 2);
  EXPECT_EQ(GetPlayerInput(0)->modalCount, 0);
  EXPECT_EQ(GetActiveVirtualGamepad(), &Pad(1));
  ClearPrimaryControllerPlayer();
  EXPECT_EQ(GetPlayerInput(0)->modalCount, 2);
  EXPECT_EQ(GetActiveVirtualGamepad(), GetMergedVirtualGamepad());
  // Player 5 has no record. Callers still get a valid pad, which is neither a player's pad nor the
  // merged one.
  SetPrimaryControllerPlayer(5);
  EXPECT_NE(GetActiveVirtualGamepad(), GetMergedVirtualGamepad());
  EXPECT_EQ(GetActiveVirtualGamepad()->updateCount, 1);  // the idle pad
}

TEST_F(InputMapping, ScriptFunctionsCheckTheirArgumentCounts) {
  AddPad();
  Start();
  Frame();
  // This is the main script state, separate from the one that runs input.lua, yet its calls act on
  // the same records and options.
  lua_State* main = state;
  RegisterScriptNamespaces(main);
  auto eval = [main](const std::string& expression) { return scripttest::Eval(main, expression); };
  EXPECT_EQ(eval("input.ReadKeyButton(BUTTON_A, 0)"), "57");
  // A call with the wrong number of arguments returns no values at all, which select counts as 0.
  EXPECT_EQ(eval("select('#', input.ReadKeyButton(BUTTON_A))"), "0");
  // The flag asks for the negative half of the axis, whose key for left is 30. Stick 1 has no such
  // key and gives 0.
  EXPECT_EQ(eval("input.ReadKeyAxis(0, STICKAXIS_X, true, 0)"), "30");
  EXPECT_EQ(eval("input.ReadKeyAxis(1, STICKAXIS_X, true, 0)"), "0");
  EXPECT_EQ(scripttest::RunChunk(main, "input.SetKeyButton(kINPUT_KeyJ, BUTTON_A, 0)"), "");
  EXPECT_EQ(options.GetRemap(BUTTON_A, 0), kINPUT_KeyJ);
  EXPECT_EQ(scripttest::RunChunk(main, "input.SetKeyButton(kINPUT_KeyK, BUTTON_A)"), "");
  EXPECT_EQ(options.GetRemap(BUTTON_A, 0), kINPUT_KeyJ);
  // SetKeyAxis: axis 1 writes the down slot, axis 0 the right slot.
  EXPECT_EQ(scripttest::RunChunk(main, "input.SetKeyAxis(kINPUT_KeyK, 0, 1, 0) input.SetKeyAxis(kINPUT_KeyL, 0, 0, 0)"
                                       " input.SetKeyAxis(kINPUT_KeyM, 1, 0, 0)"),
            "");
  EXPECT_EQ(options.GetRemap(BUTTON_DPadDown, 0), kINPUT_KeyK);
  // The third call names stick 1 and is ignored, otherwise M would have replaced L here.
  EXPECT_EQ(options.GetRemap(BUTTON_DPadRight, 0), kINPUT_KeyL);
  EXPECT_EQ(eval("input.IsXboxController()"), "false");
  EXPECT_EQ(eval("input.IsGamepadMode()"), "false");
  Key(kINPUT_KeyF1, true);
  Frame();
  EXPECT_EQ(eval("input.LastKeyPressed()"), "59");
  EXPECT_EQ(eval("select('#', input.LastKeyPressed(1))"), "0");
  // Only the first call takes effect: 1.5 is out of range and the last call has no argument.
  EXPECT_EQ(scripttest::RunChunk(main, "input.SetDeadzone(0.5) input.SetDeadzone(1.5) input.SetDeadzone()"), "");
  EXPECT_FLOAT_EQ(static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, 0))->GetDeadzone(), 0.5f);
  EXPECT_EQ(scripttest::RunChunk(main, "input.StuffKeyboard(BUTTON_B) input.StuffKeyboard(99)"), "");
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_B));
  // A binding made from the main state reaches the record of player 0 and works from the next
  // frame.
  EXPECT_EQ(scripttest::RunChunk(main, "input.BindButton(kINPUT_KeyP, BUTTON_Y, 0)"), "");
  Key(kINPUT_KeyP, true);
  Frame();
  EXPECT_TRUE(Pad(0).IsHeld(BUTTON_Y));
}

TEST_F(InputMapping, UpdateAllocatesNothingOnceItsRecordsExist) {
  const int device = AddPad();
  Start();
  Frame();
  plat::JoystickState state;
  state.buttons[0] = 0x80;
  // The figures are taken after the first frame, which creates the record and its bindings.
  const s32 before = g_memTagStats[kMEMTAG_Container].count.load();
  const s32 bytes = g_memTagStats[kMEMTAG_Container].bytes.load();
  for (int i = 0; i < 10; ++i) {
    Key(i % 2 ? kINPUT_KeySpace : kINPUT_KeyW, i % 3 == 0);
    input.SetJoystickState(device, state);
    // Only the update is called, so polling has no part in the comparison.
    UpdateInput(0.1f);
  }
  EXPECT_EQ(g_memTagStats[kMEMTAG_Container].count.load(), before);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Container].bytes.load(), bytes);
}

}  // namespace
