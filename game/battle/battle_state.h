// The battle globals the rest of the game reads: the two state indices of
// the running battle (-1 when no battle runs), the per-tick battle update
// and the reset that stops the battle cutscene and clears the globals.
//
// Threads: main thread.
#pragma once

#include "core/types.h"

struct VirtualGamepad;

struct BattleGlobals {
  s32 battleState = -1;
  s32 battleSubState = -1;
  // Counts for the program's report and tests.
  u32 updates = 0;
  u32 resets = 0;
  f32 lastDt = 0.0f;
};

BattleGlobals& GetBattleGlobals();
// A battle runs while either state index is set.
bool IsBattleActive();
// The player's pad while a battle runs: true when a battle took it (the
// battle's own input is the battle piece's), false when none runs.
bool HandleBattleInput(const VirtualGamepad& pad);
void UpdateBattle(f32 dt);
void ResetBattleState();
