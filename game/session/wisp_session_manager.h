// WispSessionManager: the game's session manager, made by class name from
// the game type "Wisp". It adds the path of the level the application
// loads, which the campaign rules read. Its sessions are WispSessions
// (whose rules are WispRules) with a WispSetupData of one player and one
// team.
//
// Lifetime and threads as SessionManager.
#pragma once

#include "core/text/string.h"
#include "game/session/session_manager.h"

class WispSessionManager : public SessionManager {
public:
  static constexpr const char* kTypeName = "WispSessionManager";
  static RTTIType* GetStaticType();

  WispSessionManager() {
    maxPlayers = 1;
    teamCount = 1;
  }
  GameSession* CreateSession() override;
  SetupData* CreateSetupData() override;

  String currentWorldPath{"worlds/lv_suburbia/lv_suburbia"};
};

// Builds the type records of the session managers and of the rules the
// game's sessions make, so that they can be made by class name (again is
// harmless).
void RegisterSessionManagerTypes();
