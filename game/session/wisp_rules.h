// WispRules: the game's rules, the class a WispSession creates by name
// ("WispRules", derived from GameRules, with a factory). The campaign's
// own behaviour grows here; for now it is the rules base as it is.
//
// Ownership, threads and failures: as GameRules.
#pragma once

#include "game/session/game_rules.h"

class WispRules : public GameRules {
public:
  static constexpr const char* kTypeName = "WispRules";
  static RTTIType* GetStaticType();

  // The game's player entity comes with the campaign; until then no player
  // entity is made.
  void SpawnPlayer(s32 team, const vec3& position, const quat& orientation, PlayerSetupData* player,
                   s32 indexInTeam, u32 carried, s32 playerIndex, s32 difficulty, Entity*& out) override;
};
