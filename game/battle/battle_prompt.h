// The timed-button prompt's entry points that the battle actor, the
// projectile and the flow call. The prompt's fields live in
// BattleFlowState (battle_state.h). The input judging belongs to the
// battle input.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/types.h"

struct VirtualGamepad;

// Only in battle states 3-5, while no kind is set and for a kind 0-15: the
// kind (a Random kind becomes one of its four) is the prompt's; answers
// the kind in force.
s32 SetBattlePromptKind(s32 kind);
// Starts the prompt set by SetBattlePromptKind, unless all attacks are
// tested or no kind is set; tells the script ("onMinigameTrigger").
void StartBattlePrompt(f32 duration);
// With a current actor: the script's "internalActionTrigger".
void TriggerBattleAction();
// The prompt's clock and score in state 5.
void UpdateBattlePrompt(f32 dt);
// Tells the script a decided prompt's result once; counts the result
// display down.
void ReportPromptResult(f32 dt);
// The player's presses while a prompt runs (input mode 6), once its
// lead-in is over: press kinds fail on a wrong face button, mash kinds add
// tuning x 0.2001 a press, the stick kind adds its travel, meter kinds stop
// on their button. A decided prompt returns the input to mode 1.
void JudgePromptInput(const VirtualGamepad& pad);
