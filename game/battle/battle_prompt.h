// The timed-button prompt's entry points that the battle actor, the
// projectile and the flow call. The prompt's fields live in
// BattleFlowState (battle_state.h). The input judging belongs to the
// battle input.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "core/types.h"

// Only in battle states 3-5 and while no kind is set: the kind (a Random
// kind becomes one of its four) is the prompt's; answers the kind in force.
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
