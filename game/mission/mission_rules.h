// MissionRules: what the mission tree asks of the rules of the running
// game. The rules make every mission node (so a game can make its own
// kinds), own the root of the tree and take the restart requests a
// mission raises when it fails (restart from the level checkpoint) or is
// cancelled (restart from the mission checkpoint). The session's rules
// implement it and install themselves as the current rules for the tree.
//
// Threads: main thread. Failures: without current rules, missions raise
// no requests.
#pragma once

#include "core/types.h"

class Domain;
class Entity;
class Mission;
class Name;

class MissionRules {
public:
  virtual ~MissionRules() = default;
  // A new node under `parent` (null: a root), with `owner` attached when
  // given, initialised.
  virtual Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, s32 script, Entity* owner) = 0;
  virtual Mission* GetRootMission() const = 0;
  virtual void RequestLevelCheckpointRestart() = 0;
  virtual void RequestMissionCheckpointRestart() = 0;
};

// The rules of the running game, for the mission tree; null outside a
// game. The session installs a look-up (so this folder needs nothing of
// the session's).
using CurrentMissionRulesLookup = MissionRules* (*)();
void SetCurrentMissionRulesLookup(CurrentMissionRulesLookup lookup);
MissionRules* GetCurrentMissionRules();
