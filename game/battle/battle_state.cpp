#include "game/battle/battle_state.h"

BattleGlobals& GetBattleGlobals() {
  static BattleGlobals globals;
  return globals;
}

bool IsBattleActive() {
  const BattleGlobals& globals = GetBattleGlobals();
  return globals.battleState != -1 || globals.battleSubState != -1;
}

bool HandleBattleInput(const VirtualGamepad& pad) {
  (void)pad;
  return IsBattleActive();
}

void UpdateBattle(f32 dt) {
  BattleGlobals& globals = GetBattleGlobals();
  ++globals.updates;
  globals.lastDt = dt;
}

void ResetBattleState() {
  BattleGlobals& globals = GetBattleGlobals();
  globals.battleState = -1;
  globals.battleSubState = -1;
  ++globals.resets;
}
