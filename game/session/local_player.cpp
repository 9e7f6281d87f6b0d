/*
 * Both answers come from the current rules, looked up afresh on each call.
 */
#include "game/session/local_player.h"

#include "game/session/game_rules.h"

bool HasLocalPlayer() { return GetCurrentRules() != nullptr; }

bool HasLocalPlayerEntity() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr && rules->GetPlayerSlotCount() > 0;
}
