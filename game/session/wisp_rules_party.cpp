#include "game/player/co_inventory.h"
#include "game/session/wisp_rules.h"

void WispRules::AddCompanion(const Name&) {}
void WispRules::RemoveCompanion(const Name&) {}
Entity* WispRules::GetCompanion(u32) { return nullptr; }
void WispRules::GetPartyZuzirezs(Array<Name>&) {}
void WispRules::ApplyPartyZuzirezs(const Array<Name>&) {}
void WispRules::RestoreSavedOutfits() {}
void WispRules::ApplyPlayerCharacterChoice() {}
CoInventory* WispRules::GetLocalInventory() {
  Entity* player = GetLocalPlayerEntity();
  return player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
}
void WispRules::CreatePlayers(SetupData* setup) { GameRules::CreatePlayers(setup); }
void WispRules::SpawnPlayer(s32, const vec3&, const quat&, PlayerSetupData*, s32, u32, s32, s32, Entity*& out) {
  out = nullptr;
}
void SetMonstersPassive(bool) {}
void RestoreMonstersIdle() {}
