/*
 * Answers whether a costume's power is in use by chaining null-tolerant lookups from the current
 * rules to the player's controller and inventory.
 */
#include "game/interaction/zuzirez_power.h"

#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/wisp_rules.h"
#include "object/entity/entity.h"

Entity* ZuzirezLocalPlayer() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
}

bool IsZuzirezPowerInUseBy(Entity* player, const Name& costume) {
  if (player == nullptr) return false;
  auto* controller = player->GetComponent<CoControllerWispPlayer>();
  if (controller == nullptr || !controller->costumePowerActive) return false;
  CoInventory* inventory = player->GetComponent<CoInventory>();
  return inventory != nullptr && inventory->GetEquippedZuzirezAlias() == costume;
}

bool IsZuzirezPowerInUse(const Name& costume) {
  return !costume.IsEmpty() && IsZuzirezPowerInUseBy(ZuzirezLocalPlayer(), costume);
}

// An empty costume gives true here but false from IsZuzirezPowerInUse. IsZuzirezPowerInUseBy makes
// no such test, so its callers must handle the empty name.
bool ZuzirezConditionHolds(const Name& costume) { return costume.IsEmpty() || IsZuzirezPowerInUse(costume); }
