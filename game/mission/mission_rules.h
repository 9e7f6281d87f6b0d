// MissionRules: what the mission tree asks of the rules of the running
// game. The rules make every mission (so a game can make its own kinds),
// hold the game mission, record completed mission codes and take the fail
// and cancel requests, which they act on at their next tick. The session's
// rules implement it and install a look-up of the current rules.
//
// Threads: main thread. Failures: without current rules, missions raise
// no requests and CreateChildMission makes nothing.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"

class Domain;
class Entity;
class Mission;
class MissionData;
class Name;

class MissionRules {
public:
  virtual ~MissionRules() = default;
  // The empty mission a save is read into.
  virtual Mission* CreateEmptyMission() = 0;
  // A new mission under `parent` (null: a game mission), with the contact
  // set when given and its after-create hook called. Not entered in the
  // parent's children.
  virtual Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                                 Entity* contact) = 0;
  virtual Mission* GetRootMission() const = 0;
  // A failed mission ended: the rules restart from the level checkpoint.
  virtual void RequestLevelCheckpointRestart() = 0;
  // A cancelled mission ended: the rules restart from the mission checkpoint.
  virtual void RequestMissionCheckpointRestart() = 0;
  virtual void MarkMissionCompleted(const Name& code, bool secondary) = 0;
  // Whether the mission code is in either completed list.
  virtual bool IsMissionCompleted(const Name& code) const {
    (void)code;
    return false;
  }
  // Whether a level runs (path regions are committed only then).
  virtual bool IsLevelRunning() const { return false; }
  // Whether the rules hold the quest accomplishment of that name.
  virtual bool HasVividAccomplishment(const Name& name) const {
    (void)name;
    return false;
  }
};

// The rules of the running game, for the mission tree; null outside a
// game. The session installs a look-up (so this folder needs nothing of
// the session's).
using CurrentMissionRulesLookup = MissionRules* (*)();
void SetCurrentMissionRulesLookup(CurrentMissionRulesLookup lookup);
MissionRules* GetCurrentMissionRules();
