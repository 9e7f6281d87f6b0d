#include "game/battle/battle_hud_data.h"

#include "game/battle/battle_arena.h"
#include "game/battle/battle_state.h"

BattleHUDData& GetBattleHUDData() {
  static BattleHUDData data;
  return data;
}

void ClearBattleStatusText() {
  BattleHUDData& data = GetBattleHUDData();
  data.statusText.SetText("");
  data.statusTextExpiry = DBL_MAX;
}

void SetBattleStatusText(const char* text, f32 seconds) {
  if (!IsBattleArenaLoaded()) return;
  if (text == nullptr || text[0] == '\0') {
    ClearBattleStatusText();
    return;
  }
  BattleHUDData& data = GetBattleHUDData();
  data.statusText.SetText(text);
  data.statusTextExpiry = GetBattleFlowState().elapsed + f64(seconds);
}
