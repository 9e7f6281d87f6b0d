/*
 * Feeds made-up pad updates to the battle and checks what the prompts, cursors and action choices
 * do with them. The tests force the flow into a running turn, choose an input mode or start a
 * prompt, and then read the result from the shared BattleFlowState. ScriptedPad::Step only updates
 * the pad; the battle sees it when HandleBattleInput is called. There are two separate clocks: the
 * pad's update drives how long a button is held, and UpdateBattlePrompt drives the prompt's time.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/audio/test_audio.h"
#include <vector>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "audio/sound_service.h"
#include "core/random/random.h"
#include "game/battle/battle_prompt.h"
#include "tests/game/battle/battle_library_fixture.h"
#include "ui/screens/ingame_gui.h"

namespace battleinputtest {
namespace {

using battletest::kEmpty;

// A pad the test presses: each Step feeds one update with the buttons
// given held (a button pressed in the step before and again now is held,
// not pressed).
struct ScriptedPad {
  VirtualGamepad pad;
  void Step(std::initializer_list<s32> held, f32 dt = 1.0f / 30.0f, s8 leftX = 0, s8 leftY = 0) {
    // Buttons that are not named must be cleared, or they would stay held from the step before.
    for (u8& button : pad.raw.buttons) button = 0;
    for (s32 button : held) pad.raw.buttons[button] = 255;
    pad.raw.sticks[0][0] = leftX;
    pad.raw.sticks[0][1] = leftY;
    // The raw values count only after this call, which compares them with the last update to tell
    // a new press from a held button.
    pad.Update(dt);
  }
  // One press and one release.
  void Tap(s32 button, f32 dt = 1.0f / 30.0f) {
    // The release is a step of its own because a button that stays down is not pressed again;
    // without it, a second Tap would count for nothing.
    Step({button}, dt);
    HandleBattleInput(pad);
    Step({}, dt);
    HandleBattleInput(pad);
  }
};

// Puts a battle into a known turn for the input tests and offers short ways to clear and start a
// prompt. A test calls StartTurn first, and then either StartPrompt or sets the input mode itself.
class BattleInputTest : public battlelibtest::BattleLibraryFixture {
protected:
  // A battle whose turn of the player's actor is running (state 5 without
  // a script deciding anything), cursors and prompt cleared.
  void StartTurn(const Name& e1 = kEmpty, const Name& e2 = kEmpty, const Name& e3 = kEmpty) {
    StartBattle("", e1, e2, e3);
    // A failed assertion in StartBattle returns only from there, so without this check the lines
    // below would work on a battle that never started.
    if (HasFatalFailure()) return;
    BattleFlowState& flow = GetBattleFlowState();
    flow.state = flow.requestedState = kBATTLE_RunAction;
    flow.currentActor = 0;
    flow.inputMode = kBATTLEINPUT_Default;
    ResetPrompt();
  }
  // Kind -1 means that no prompt is set. It has to be restored between prompts, because
  // SetBattlePromptKind keeps a kind that is already there. The pause is cleared as well, since a
  // paused prompt does not run down.
  static void ResetPrompt() {
    BattleFlowState& flow = GetBattleFlowState();
    flow.promptKind = -1;
    flow.success = flow.failure = false;
    flow.successReported = flow.failureReported = false;
    flow.mashProgress = 0.0f;
    flow.promptScore = flow.promptLagScore = -1;
    flow.paused = false;
    flow.inputMode = kBATTLEINPUT_Default;
  }
  // The order matters: the reset makes room for the new kind, and the kind must be set before
  // StartBattlePrompt, which starts nothing without one.
  static void StartPrompt(s32 kind, f32 duration = 1.0f, f32 tuning = 1.0f) {
    ResetPrompt();
    SetBattlePromptKind(kind);
    StartBattlePrompt(duration);
    GetBattleFlowState().promptTuning = tuning;
  }
  // Tests compare this count before and after a move, so sounds already playing do not disturb
  // them.
  static u32 CursorSounds() { return GetLiveSoundCount(Name::Intern("SFX/UI/Common/CursorMove")); }

  ScriptedPad input;
};

// A random kind becomes one of four neighbouring kinds: the first of its group plus the draw's two
// low bits. A draw ending in binary 10 gives 0 + 2 = 2 for a press, 4 + 2 = 6 for a mash and 9 + 2
// = 11 for a meter.
TEST_F(BattleInputTest, TheRandomKindsTakeTheDrawsTwoLowBitsAndOnlyKindsZeroToFifteenStart) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    s32 kind;
    s32 first;
  };
  const Case cases[] = {{kBATTLEPROMPT_PressRandom, 0}, {kBATTLEPROMPT_MashRandom, 4}, {kBATTLEPROMPT_MeterRandom, 9}};
  for (const Case& c : cases) {
    for (int i = 0; i < 12; ++i) {
      ResetPrompt();
      // This is a copy of the generator, so drawing from it foretells the next number without
      // using it up.
      Random copy = GlobalRandom(0);
      const s32 kind = SetBattlePromptKind(c.kind);
      EXPECT_EQ(kind, c.first + s32(copy.Next() & 3u)) << c.kind;
      EXPECT_EQ(SetBattlePromptKind(kBATTLEPROMPT_PressA), kind) << "a set kind stays";
    }
  }
  // The values just outside the range, -2 and 16, are refused and leave the kind at -1, so the
  // start that follows opens no prompt.
  for (s32 bad : {-2, 16, 1000}) {
    ResetPrompt();
    EXPECT_EQ(SetBattlePromptKind(bad), -1) << bad;
    StartBattlePrompt(1.0f);
    EXPECT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Default) << bad;
  }
  ResetPrompt();
  GetBattleFlowState().infiniteAllAttacksTest = true;
  SetBattlePromptKind(kBATTLEPROMPT_PressA);
  StartBattlePrompt(1.0f);
  EXPECT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Default) << "never while all attacks are tested";
  GetBattleFlowState().state = kBATTLE_NextActor;
  ResetPrompt();
  EXPECT_EQ(SetBattlePromptKind(kBATTLEPROMPT_PressA), -1) << "only in states 3-5";
}

// A wrong face button fails the prompt even when the right one is pressed with it, as B and A
// together do for PressB. Shift is accepted for B but is not held against PressA, and Start is not
// a face button, so neither of them ends a prompt that asks for something else.
TEST_F(BattleInputTest, PressPromptsFailOnAWrongFaceButtonAndShiftCountsAsB) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    s32 kind;
    std::vector<s32> pressed;
    bool success;
    bool failure;
  };
  const Case cases[] = {
      {kBATTLEPROMPT_PressA, {BUTTON_A}, true, false},
      {kBATTLEPROMPT_PressA, {BUTTON_B}, false, true},
      {kBATTLEPROMPT_PressA, {BUTTON_Shift}, false, false},
      {kBATTLEPROMPT_PressB, {BUTTON_Shift}, true, false},
      {kBATTLEPROMPT_PressB, {BUTTON_B, BUTTON_A}, false, true},
      {kBATTLEPROMPT_PressX, {BUTTON_X}, true, false},
      {kBATTLEPROMPT_PressY, {BUTTON_X}, false, true},
      {kBATTLEPROMPT_PressY, {BUTTON_Start}, false, false},
  };
  for (const Case& c : cases) {
    StartPrompt(c.kind);
    ASSERT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Prompt);
    input.Step({});
    // A new pad has no button held from an earlier case, so those given count as freshly pressed.
    ScriptedPad pad;
    for (u8& button : pad.pad.raw.buttons) button = 0;
    for (s32 button : c.pressed) pad.pad.raw.buttons[button] = 255;
    pad.pad.Update(1.0f / 30.0f);
    // The battle takes the pad whatever the outcome, even when the press decides nothing.
    EXPECT_TRUE(HandleBattleInput(pad.pad));
    const BattleFlowState& flow = GetBattleFlowState();
    EXPECT_EQ(flow.success, c.success) << c.kind << " " << c.pressed[0];
    EXPECT_EQ(flow.failure, c.failure) << c.kind << " " << c.pressed[0];
    EXPECT_EQ(flow.inputMode, c.success || c.failure ? kBATTLEINPUT_Default : kBATTLEINPUT_Prompt);
  }
}

// Five presses fill the bar at tuning 1 and ten at 0.5, so a press is worth about 0.2 times the
// tuning. Taps move only the pad's clock, so even ten of them use up none of the prompt's two
// seconds.
TEST_F(BattleInputTest, MashPromptsIgnoreTheLeadInAndNeedFivePressesAtFullTuningAndTenAtHalf) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    s32 kind;
    s32 button;
    f32 tuning;
    int presses;
  };
  const Case cases[] = {{kBATTLEPROMPT_MashA, BUTTON_A, 1.0f, 5},
                        {kBATTLEPROMPT_MashB, BUTTON_Shift, 1.0f, 5},
                        {kBATTLEPROMPT_MashY, BUTTON_Y, 0.5f, 10}};
  for (const Case& c : cases) {
    StartPrompt(c.kind, 2.0f, c.tuning);
    input.Tap(c.button);
    EXPECT_EQ(GetBattleFlowState().mashProgress, 0.0f) << "the lead-in judges nothing";
    // Just past the lead-in; presses count from here on.
    UpdateBattlePrompt(0.61f);
    for (int i = 1; i <= c.presses; ++i) {
      // Checked before each press, so success may not come earlier than the last one.
      EXPECT_FALSE(GetBattleFlowState().success) << i;
      // A wrong button between the presses neither fails a mash nor adds to it, unlike in a press
      // prompt.
      input.Tap(BUTTON_X);
      input.Tap(c.button);
    }
    EXPECT_TRUE(GetBattleFlowState().success) << c.kind;
    EXPECT_EQ(GetBattleFlowState().mashProgress, 1.0f);
    EXPECT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Default);
  }
}

TEST_F(BattleInputTest, TheStickPromptAddsItsTravelScaledByTuningAndDuration) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  StartPrompt(kBATTLEPROMPT_MoveStick, 1.2f, 1.0f);
  UpdateBattlePrompt(0.61f);
  input.Step({}, 1.0f / 30.0f, 127, 0);
  HandleBattleInput(input.pad);
  // From (0, 0) to (1, 0): 1 x 0.12 / (0.85 x 1.0).
  EXPECT_NEAR(GetBattleFlowState().mashProgress, 0.12f / 0.85f, 1e-6f);
  EXPECT_NEAR(GetBattleFlowState().lastStick.x, 1.0f, 1e-6f);
  // Each step swings the stick from one end to the other, a travel of 2, which by the same sum
  // adds about 0.28. Four swings take the bar from 0.14 past 1, well within the limit of 20.
  for (int i = 0; i < 20 && !GetBattleFlowState().success; ++i) {
    input.Step({}, 1.0f / 30.0f, i % 2 == 0 ? -127 : 127, 0);
    HandleBattleInput(input.pad);
  }
  EXPECT_TRUE(GetBattleFlowState().success);
}

// Stopping the meter has a lower and an upper bound. At 0.74 s it shows 67, short of 69, and
// fails; at 0.80 s it shows 74 and succeeds. The upper bound is judged by the lagging score, which
// lets 0.90 s pass with 82 shown, while 0.97 s with 96 is too late.
TEST_F(BattleInputTest, AMeterStopSucceedsOnlyBetweenSixtyNineAndALagOfEightyTwo) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    f32 t;
    bool success;
    s32 shown;
  };
  const Case cases[] = {{0.80f, true, 74}, {0.74f, false, 67}, {0.90f, true, 82}, {0.97f, false, 96}};
  for (const Case& c : cases) {
    StartPrompt(kBATTLEPROMPT_MeterX, 1.0f);
    EXPECT_EQ(GetBattleFlowState().meterKind, 2);
    // The lead-in is passed in a step of its own, so that the next step is the meter's own time.
    UpdateBattlePrompt(0.6f);
    UpdateBattlePrompt(c.t);
    input.Tap(BUTTON_X);
    const BattleFlowState& flow = GetBattleFlowState();
    EXPECT_EQ(flow.success, c.success) << c.t;
    EXPECT_EQ(flow.failure, !c.success) << c.t;
    EXPECT_EQ(flow.promptScore, c.shown) << c.t;
  }
}

TEST_F(BattleInputTest, TheTutorialFlagPausesTheMeterAtSeventyFourAndATimeoutFails) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  StartPrompt(kBATTLEPROMPT_MeterA, 1.0f);
  // Set after StartPrompt and before the prompt's clock moves, so the pause is armed for the whole
  // run of the meter.
  GetBattleFlowState().tutorialPause = true;
  UpdateBattlePrompt(0.6f);
  int ticks = 0;
  while (!GetBattleFlowState().paused && ticks < 100) {
    UpdateBattlePrompt(1.0f / 30.0f);
    ++ticks;
  }
  const BattleFlowState& flow = GetBattleFlowState();
  ASSERT_TRUE(flow.paused);
  // The meter moves in steps of 1/30 s and need not land on 74 exactly, so a small overshoot is
  // allowed.
  EXPECT_GE(flow.promptScore, 74);
  EXPECT_LT(flow.promptScore, 77);
  // The pause uses up the flag, so it happens once and not at each later tick above 74.
  EXPECT_FALSE(flow.tutorialPause);
  const f32 left = flow.promptTimeLeft;
  UpdateBattlePrompt(0.5f);
  EXPECT_EQ(flow.promptTimeLeft, left) << "frozen while paused";

  // Starting a new prompt also clears the pause; otherwise its time would stay frozen and never
  // run out. The reference above still follows the live state.
  StartPrompt(kBATTLEPROMPT_PressA, 0.5f);
  // A press prompt has no lead-in to wait for: its half second counts from the start, and 0.51 s
  // is already too long.
  UpdateBattlePrompt(0.51f);
  EXPECT_TRUE(flow.failure);
  EXPECT_EQ(flow.inputMode, kBATTLEINPUT_Default);
  // A step of zero still reports the failure and starts the one-second result timer, which has not
  // lost any time yet.
  ReportPromptResult(0.0f);
  EXPECT_TRUE(flow.failureReported);
  EXPECT_EQ(flow.resultTimer, 1.0f);
}

// The time of the first report counts too: 0.1 + 0.85 = 0.95 s still shows 99, and a further 0.1 s
// makes 1.05 s and clears the score. The success flag is set by hand, so no presses are needed.
TEST_F(BattleInputTest, AMashSuccessShowsNinetyNineForOneSecondThenNothing) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  StartPrompt(kBATTLEPROMPT_MashA, 1.0f);
  BattleFlowState& flow = GetBattleFlowState();
  flow.success = true;
  ReportPromptResult(0.1f);
  EXPECT_EQ(flow.promptScore, 99);
  EXPECT_TRUE(flow.successReported);
  ReportPromptResult(0.85f);
  EXPECT_EQ(flow.promptScore, 99);
  ReportPromptResult(0.1f);
  EXPECT_EQ(flow.promptScore, -1);
  EXPECT_EQ(flow.resultTimer, -1.0f);
}

TEST_F(BattleInputTest, NoBattleLeavesThePadToTheControllerAndAPausePressOpensThePauseScreen) {
  VirtualGamepad pad;
  pad.Update(1.0f / 30.0f);
  // False means the battle did not take the pad, so it is left for other use.
  EXPECT_FALSE(HandleBattleInput(pad));
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  GetBattleFlowState().inputMode = kBATTLEINPUT_Action;
  // X would choose an attack in this mode. Pressing it together with Start shows that the pause
  // comes first and the rest of the update is dropped.
  input.Step({BUTTON_Start, BUTTON_X});
  EXPECT_TRUE(HandleBattleInput(input.pad));
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStatePause);
  EXPECT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Action) << "the pause took the update";
}

TEST_F(BattleInputTest, APausePressDuringACutsceneIsSwallowed) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run("PlayCutscene('Sample/Intro')"), "");
  ASSERT_TRUE(CutsceneManager::IsCutscenePlaying());
  GetBattleFlowState().inputMode = kBATTLEINPUT_Action;
  input.Step({BUTTON_Esc, BUTTON_X});
  // The pad is still taken, although no screen opens and the X pressed with it chooses nothing.
  EXPECT_TRUE(HandleBattleInput(input.pad));
  EXPECT_EQ(rules->ingameGUI.GetShownState(), IngameGUI::kStateHidden);
  EXPECT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Action);
  EXPECT_STREQ(GetBattleFlowState().currentAction.CStr(), "");
}

TEST_F(BattleInputTest, TheEnemyCursorSkipsEmptySlotsAndAHeldDirectionRepeatsAfterItsDelay) {
  const Name trowbog = Name::Intern("L1TrowbogMelee");
  // Named enemies keep their places, which leaves slot 4 empty. The default enemies would fill 3
  // and 4 and leave no gap to skip.
  StartTurn(trowbog, kEmpty, trowbog);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(GetBattleActorSlots()[3], nullptr);
  ASSERT_EQ(GetBattleActorSlots()[4], nullptr);
  ASSERT_NE(GetBattleActorSlots()[5], nullptr);
  BattleFlowState& flow = GetBattleFlowState();
  flow.inputMode = kBATTLEINPUT_Action;
  // An update without buttons is enough to put the cursor on its first target.
  input.Step({});
  HandleBattleInput(input.pad);
  EXPECT_EQ(flow.selectedEnemyTarget, 3) << "the cursor starts at the first enemy";
  std::vector<s32> seen;
  // A sixteenth of a second is exact in binary, so the hold time adds up without rounding. Tick 4,
  // for example, goes from 0.1875 to 0.25 s and clearly crosses 0.2 s.
  const f32 dt = 0.0625f;
  for (int tick = 1; tick <= 10; ++tick) {
    input.Step({BUTTON_DPadRight}, dt);
    HandleBattleInput(input.pad);
    seen.push_back(flow.selectedEnemyTarget);
  }
  // Fires at 0.0625 s, then where the hold time crosses 0.2 s and 0.4 s
  // and 0.6 s: ticks 1, 4, 7 and 10.
  EXPECT_EQ(seen, (std::vector<s32>{5, 5, 5, 3, 3, 3, 5, 5, 5, 3}));
  // The release reaches only the pad, not the battle; it is there to make the following left a new
  // press.
  input.Step({});
  input.Step({BUTTON_DPadLeft});
  HandleBattleInput(input.pad);
  EXPECT_EQ(flow.selectedEnemyTarget, 5) << "left goes back";
  // The cursor stands on this enemy, and the next update has to move it away although no direction
  // is pressed.
  GetBattleActorSlots()[5]->Targettable = false;
  input.Step({});
  HandleBattleInput(input.pad);
  EXPECT_EQ(flow.selectedEnemyTarget, 3) << "an untargettable enemy is skipped";
  const u32 sounds = CursorSounds();
  input.Step({BUTTON_DPadLeft});
  HandleBattleInput(input.pad);
  EXPECT_EQ(flow.selectedEnemyTarget, 3);
  EXPECT_EQ(CursorSounds(), sounds) << "a move back to the start plays nothing";
}

// With text pairs, X takes the first pair's action and Y the second's; without them X falls back
// to "attack" and Y does nothing. A cooldown above zero refuses Y, and the check then goes on to
// the other buttons: with Shift held as well at cooldown 0.5, the stamp action is chosen. Running
// away takes both triggers or R, and only while it is enabled.
TEST_F(BattleInputTest, ActionsAreChosenByTheirButtonsAndFallThroughWhenRefused) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  CoBattleActor* hero = GetBattleActorSlots()[0];
  BattleFlowState& flow = GetBattleFlowState();
  struct Case {
    std::vector<s32> held;
    bool withPairs;
    bool runAway;
    const char* cooldown;
    const char* expected;
  };
  const Case cases[] = {
      {{BUTTON_X}, false, true, "0", "attack"},
      {{BUTTON_X}, true, true, "0", "punch"},
      {{BUTTON_Y}, true, true, "0", "laser"},
      {{BUTTON_Y}, true, true, "2", ""},
      {{BUTTON_Y, BUTTON_Shift}, true, true, "0.5", "sparkle"},
      {{BUTTON_B}, false, true, "0", "sparkle"},
      {{BUTTON_Y}, false, true, "0", ""},
      {{BUTTON_TriggerLeft, BUTTON_TriggerRight}, false, true, "0", "retreat"},
      {{BUTTON_TriggerLeft}, false, true, "0", ""},
      {{BUTTON_R}, false, true, "0", "retreat"},
      {{BUTTON_R}, false, false, "0", ""},
  };
  for (const Case& c : cases) {
    hero->ActionUITextPairs.SetCount(0);
    if (c.withPairs) {
      hero->ActionUITextPairs.PushBack(Tuple<String, String>{String("punch"), String("Punch")});
      hero->ActionUITextPairs.PushBack(Tuple<String, String>{String("laser"), String("Laser")});
    }
    hero->stampActionName.SetText("sparkle");
    flow.runAwayEnabled = c.runAway;
    // The outer table is the actor list, so its first entry is the actor in slot 0.
    ExecBattleScript((std::string("actors = {{specialCooldown = ") + c.cooldown + "}}").c_str());
    flow.currentAction.SetText("");
    flow.currentTarget = -1;
    flow.inputMode = kBATTLEINPUT_Action;
    // One empty update places the enemy cursor before the choice, which is what a chosen action
    // takes as its target.
    input.Step({});
    HandleBattleInput(input.pad);
    ScriptedPad pad;
    pad.Step({});
    for (u8& button : pad.pad.raw.buttons) button = 0;
    for (s32 button : c.held) pad.pad.raw.buttons[button] = 255;
    pad.pad.Update(1.0f / 30.0f);
    HandleBattleInput(pad.pad);
    EXPECT_STREQ(flow.currentAction.CStr(), c.expected) << c.held[0] << " cooldown " << c.cooldown;
    const bool chosen = c.expected[0] != '\0';
    // A choice closes the action mode; a refused one leaves it open, so the player can try again.
    EXPECT_EQ(flow.inputMode, chosen ? kBATTLEINPUT_Default : kBATTLEINPUT_Action) << c.held[0];
    if (chosen) {
      EXPECT_EQ(flow.currentTarget, flow.selectedEnemyTarget);
    }
  }
}

TEST_F(BattleInputTest, ThePartyCursorSkipsADownMemberInModeThreeAndPicksItInModeFour) {
  // Makes the cursor sound known to the audio, so that playing it can be counted below.
  TestAudio audio({{"SFX/UI/Common/CursorMove"}});
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  RTTIPrototype* robot = FindPrototypeByName("Robot");
  // The lone hero in slot 0 already stands at the middle locator, so the two new actors take the
  // outer ones.
  ASSERT_NE(SpawnBattleActor("Party1", 1, robot, nullptr), nullptr);
  ASSERT_NE(SpawnBattleActor("Party3", 2, robot, nullptr), nullptr);
  GetBattleActorSlots()[1]->isUp = false;
  BattleFlowState& flow = GetBattleFlowState();
  struct Case {
    BattleInputMode mode;
    s32 expected;
  };
  // Both rounds start at slot 0 and press left once. The party mode passes over the actor who is
  // down and lands on 2; the other mode picks exactly him, slot 1.
  for (const Case& c : {Case{kBATTLEINPUT_Party, 2}, Case{kBATTLEINPUT_PartyDead, 1}}) {
    flow.inputMode = c.mode;
    flow.selectedPartyTarget = 0;
    const u32 sounds = CursorSounds();
    input.Step({});
    HandleBattleInput(input.pad);
    input.Step({BUTTON_DPadLeft});
    HandleBattleInput(input.pad);
    EXPECT_EQ(flow.selectedPartyTarget, c.expected) << c.mode;
    EXPECT_EQ(CursorSounds(), sounds + 1) << "one cursor sound a move";
    input.Step({});
    input.Step({BUTTON_A});
    HandleBattleInput(input.pad);
    // A takes the cursor's slot over as the target and ends the choice.
    EXPECT_EQ(flow.currentTarget, c.expected);
    EXPECT_EQ(flow.inputMode, kBATTLEINPUT_Default);
  }
}

TEST_F(BattleInputTest, ADialogueEndsOnAOrBOrSpaceAndEveryCallKeepsTheStick) {
  StartTurn();
  ASSERT_FALSE(HasFatalFailure());
  BattleFlowState& flow = GetBattleFlowState();
  // X comes last as the counterexample: it leaves the dialogue open.
  for (s32 button : {BUTTON_A, BUTTON_B, BUTTON_Space, BUTTON_X}) {
    flow.inputMode = kBATTLEINPUT_Dialog;
    input.Step({});
    HandleBattleInput(input.pad);
    input.Step({button}, 1.0f / 30.0f, 0, -127);
    HandleBattleInput(input.pad);
    EXPECT_EQ(flow.inputMode, button == BUTTON_X ? kBATTLEINPUT_Dialog : kBATTLEINPUT_Default) << button;
    // The stick is kept even by the update that closes the dialogue; a raw -127 reads as -1.
    EXPECT_EQ(flow.lastStick.y, -1.0f);
  }
  // No input is accepted in this mode, yet the direction is still recorded, and the directional
  // pad stands in for the stick with up as +1.
  flow.inputMode = kBATTLEINPUT_NoInput;
  input.Step({BUTTON_DPadUp});
  HandleBattleInput(input.pad);
  EXPECT_EQ(flow.lastStick.y, 1.0f) << "the pad's direction outside prompts";
}

}  // namespace
}  // namespace battleinputtest
