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
};
