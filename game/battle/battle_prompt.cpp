/*
 * Runs the timed button prompts of a battle action on the shared BattleFlowState. A kind is chosen
 * first, because starting does nothing while it is -1; starting then opens prompt input and sets
 * the clock. Each update counts the clock down and computes the score, and the judging compares
 * presses with that score to set success or failure. The result is reported to the script once and
 * its score stays up for a moment before it is cleared.
 */
#include "game/battle/battle_prompt.h"

#include <cmath>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "core/random/random.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"

namespace {

// The lead-in of mash, stick and meter prompts, during which input is not
// judged.
constexpr f32 kPromptLeadIn = 0.6f;
// The time scale aimed for while a prompt with MiniGameTimeRamping is open; the end of the prompt
// sets the target back to 1.
constexpr f32 kRampedTimeScale = 0.15f;

s32 RoundHalfAway(f32 value) { return s32(std::round(value)); }

// Grows slowly at first and is capped at 99: halfway, 0.5 to the power 1.3 is about 0.406, which
// gives a score of about 40.
f32 Score(f32 t) {
  const f32 score = std::pow(t, 1.3f) * 99.5f;
  return score < 99.0f ? score : 99.0f;
}

}  // namespace

// Returns the kind in force afterwards. A prompt already set is kept, and outside the three open
// states nothing changes, so the result can differ from the request or be -1.
s32 SetBattlePromptKind(s32 kind) {
  BattleFlowState& flow = GetBattleFlowState();
  const bool open = flow.state == kBATTLE_BeginTurn || flow.state == kBATTLE_ChooseAction ||
                    flow.state == kBATTLE_RunAction;
  // A kind beyond the tables (from data) starts nothing.
  if (!open || flow.promptKind != -1 || kind < kBATTLEPROMPT_PressA || kind > kBATTLEPROMPT_MeterRandom)
    return flow.promptKind;
  if (kind >= kBATTLEPROMPT_PressRandom && kind <= kBATTLEPROMPT_MeterRandom) {
    // The low two bits give 0 to 3, one for each face button. The sums below rely on the four
    // kinds of a group being consecutive.
    const s32 pick = s32(GlobalRandom(0).Next() & 3u);
    if (kind == kBATTLEPROMPT_PressRandom) kind = kBATTLEPROMPT_PressA + pick;
    else if (kind == kBATTLEPROMPT_MashRandom) kind = kBATTLEPROMPT_MashA + pick;
    else kind = kBATTLEPROMPT_MeterA + pick;
  }
  flow.promptKind = kind;
  flow.mashProgress = 0.0f;
  return kind;
}

void StartBattlePrompt(f32 duration) {
  BattleFlowState& flow = GetBattleFlowState();
  if (flow.infiniteAllAttacksTest || flow.promptKind == -1) return;
  flow.inputMode = kBATTLEINPUT_Prompt;
  flow.promptTimeLeft = duration;
  flow.promptDuration = duration;
  // Mash, stick and meter prompts start with more time than their duration: 2 becomes 2.6. Judging
  // and scoring wait until the time left has fallen to 2. Press prompts have no lead-in.
  if (flow.promptKind >= kBATTLEPROMPT_MashA && flow.promptKind <= kBATTLEPROMPT_MeterY)
    flow.promptTimeLeft = duration + kPromptLeadIn;
  if (flow.promptKind >= kBATTLEPROMPT_MeterA && flow.promptKind <= kBATTLEPROMPT_MeterY) {
    flow.promptScore = 0;
    flow.promptLagScore = 0;
    flow.meterKind = flow.promptKind - kBATTLEPROMPT_MeterA;
  }
  CallBattleScriptCoroutine("onMinigameTrigger");
}

void TriggerBattleAction() {
  if (GetBattleFlowState().currentActor == -1) return;
  CallBattleScriptCoroutine("internalActionTrigger");
}

void UpdateBattlePrompt(f32 dt) {
  BattleFlowState& flow = GetBattleFlowState();
  const s32 slot = flow.currentActor;
  CoBattleActor* actor = slot >= 0 && slot < kBattleSlotCount ? GetBattleActorSlots()[slot] : nullptr;
  if (actor != nullptr && flow.inputMode == kBATTLEINPUT_Prompt) {
    // Looked up on every update in prompt mode, so the slowdown follows the acting actor's current
    // action.
    const BattleActionData* action = actor->GetCurrentActionData();
    if (action != nullptr && action->MiniGameTimeRamping) flow.timeScaleTarget = kRampedTimeScale;
  }
  if (flow.promptKind != -1 && flow.promptTimeLeft > 0.0f && !flow.paused) {
    flow.promptTimeLeft -= dt;
    if (flow.promptTimeLeft <= 0.0f) {
      flow.timeScaleTarget = 1.0f;
      flow.inputMode = kBATTLEINPUT_Default;
      // Running out of time counts as failure unless the prompt was already won.
      if (!flow.success) flow.failure = true;
      flow.promptTimeLeft = 0.0f;
    }
  }
  // No score is computed once there is a result or while the lead-in still runs, so the last score
  // stands for the report.
  if (flow.success || flow.failure || flow.inputMode != kBATTLEINPUT_Prompt ||
      flow.promptTimeLeft > flow.promptDuration)
    return;
  const s32 kind = flow.promptKind;
  if (kind >= kBATTLEPROMPT_MashA && kind <= kBATTLEPROMPT_MoveStick) {
    const f32 score = flow.mashProgress * 99.5f;
    flow.promptScore = RoundHalfAway(score < 99.0f ? score : 99.0f);
  } else if (kind >= kBATTLEPROMPT_MeterA && kind <= kBATTLEPROMPT_MeterY) {
    // The lower bound keeps a prompt of no duration from dividing by zero.
    const f32 duration = flow.promptDuration > 0.01f ? flow.promptDuration : 0.01f;
    const f32 t = 1.0f - flow.promptTimeLeft / duration;
    // The lag score is the same curve read 0.066 of the duration earlier, so it trails the main
    // score; JudgePromptInput uses it as the late limit.
    const f32 lag = t - 0.066f > 0.0f ? t - 0.066f : 0.0f;
    flow.promptScore = RoundHalfAway(Score(t));
    flow.promptLagScore = RoundHalfAway(Score(lag));
    flow.meterKind = kind - kBATTLEPROMPT_MeterA;
    // Stops the clock at a score inside the success range so the tutorial can explain the press.
    // The flag is cleared, so this happens once per request.
    if (flow.promptScore >= 74 && !flow.paused && flow.tutorialPause) {
      flow.paused = true;
      flow.tutorialPause = false;
    }
  }
}

void ReportPromptResult(f32 dt) {
  BattleFlowState& flow = GetBattleFlowState();
  // Success goes first if both flags are set. The reported flags keep a result that stays set from
  // reaching the script again on later updates.
  const bool reportSuccess = flow.success && !flow.successReported;
  const bool reportFailure = !reportSuccess && flow.failure && !flow.failureReported;
  if (reportSuccess || reportFailure) {
    // The winning press may come after the last score update, so a won mash or stick prompt is set
    // to the full 99 here.
    if (reportSuccess && flow.promptKind >= kBATTLEPROMPT_MashA && flow.promptKind <= kBATTLEPROMPT_MoveStick)
      flow.promptScore = 99;
    CallBattleScriptCoroutine(reportSuccess ? "onMinigameSuccess" : "onMinigameFailure");
    CallBattleScriptCoroutine("onMinigameEnd");
    flow.timeScaleTarget = 1.0f;
    flow.promptTimeLeft = 0.0f;
    flow.inputMode = kBATTLEINPUT_Default;
    if (reportSuccess)
      flow.successReported = true;
    else
      flow.failureReported = true;
    flow.resultTimer = 1.0f;
  }
  // Counts from 1 down past 0, then clears score and meter to -1. The timer itself rests at -1,
  // which skips this block until the next result.
  if (flow.resultTimer >= 0.0f) {
    flow.resultTimer -= dt;
    if (flow.resultTimer < 0.0f) {
      flow.promptScore = -1;
      flow.meterKind = -1;
      flow.resultTimer = -1.0f;
    }
  }
}

namespace battle_prompt_judge {

// With a tuning of 1, four presses reach 0.8004 and the fifth 1.0005. The small excess keeps
// rounding from asking for a sixth.
constexpr f32 kMashStep = 0.2001f;
constexpr f32 kStickGain = 0.12f;
// A press wins from a main score of 69 until the lag score passes 82, roughly from 75 to 93
// percent of the duration.
constexpr s32 kMeterSuccessScore = 69;
constexpr s32 kMeterLagLimit = 82;

// Indexed by a kind's offset within its group, so the order must match that of the prompt kinds.
constexpr s32 kFaceButtons[4] = {BUTTON_A, BUTTON_B, BUTTON_X, BUTTON_Y};

// The kind's button pressed in this update; Shift stands in for B.
bool PressedFace(const VirtualGamepad& pad, s32 face) {
  if (pad.WasJustPressed(kFaceButtons[face])) return true;
  return kFaceButtons[face] == BUTTON_B && pad.WasJustPressed(BUTTON_Shift);
}

}  // namespace battle_prompt_judge

void JudgePromptInput(const VirtualGamepad& pad) {
  BattleFlowState& flow = GetBattleFlowState();
  if (flow.promptTimeLeft > flow.promptDuration) return;
  const s32 kind = flow.promptKind;
  if (kind >= kBATTLEPROMPT_PressA && kind <= kBATTLEPROMPT_PressY) {
    const s32 face = kind - kBATTLEPROMPT_PressA;
    bool wrong = false;
    for (s32 other = 0; other < 4; ++other)
      if (other != face && pad.WasJustPressed(battle_prompt_judge::kFaceButtons[other])) wrong = true;
    // A wrong button fails the prompt even when the right one is pressed in the same update.
    flow.failure = flow.failure || wrong;
    flow.success = (flow.success || battle_prompt_judge::PressedFace(pad, face)) && !flow.failure;
  } else if (kind >= kBATTLEPROMPT_MashA && kind <= kBATTLEPROMPT_MoveStick) {
    if (kind == kBATTLEPROMPT_MoveStick) {
      const f32 dx = pad.sticks[0].x - flow.lastStick.x;
      const f32 dy = pad.sticks[0].y - flow.lastStick.y;
      // Longer prompts need more stick travel: with duration 2 and tuning 1 the span is 1.8, and
      // 0.85 * 1.8 / 0.12 asks for 12.75 units in all. The lower bound of 0.2 keeps short prompts
      // from dividing by zero or less.
      const f32 span = flow.promptDuration - 0.2f > 0.2f ? flow.promptDuration - 0.2f : 0.2f;
      flow.mashProgress += std::sqrt(dx * dx + dy * dy) * flow.promptTuning * battle_prompt_judge::kStickGain / (0.85f * span);
    } else if (battle_prompt_judge::PressedFace(pad, kind - kBATTLEPROMPT_MashA)) {
      flow.mashProgress += flow.promptTuning * battle_prompt_judge::kMashStep;
    }
    if (flow.mashProgress >= 1.0f) {
      flow.mashProgress = 1.0f;
      flow.success = true;
    }
  } else if (kind >= kBATTLEPROMPT_MeterA && kind <= kBATTLEPROMPT_MeterY) {
    if (!flow.success && !flow.failure && battle_prompt_judge::PressedFace(pad, kind - kBATTLEPROMPT_MeterA)) {
      // Both scores come from the last UpdateBattlePrompt, so a press is judged against the meter
      // as it stood then.
      if (flow.promptScore >= battle_prompt_judge::kMeterSuccessScore && flow.promptLagScore <= battle_prompt_judge::kMeterLagLimit) {
        flow.success = true;
        if (flow.promptScore > battle_prompt_judge::kMeterLagLimit) flow.promptScore = battle_prompt_judge::kMeterLagLimit;
      } else {
        flow.failure = true;
      }
    }
  }
  // Leaving prompt mode ends the judging; the flags stay set for ReportPromptResult.
  if (flow.success || flow.failure) flow.inputMode = kBATTLEINPUT_Default;
}
