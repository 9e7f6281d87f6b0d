// LockstepSessionLink: what the lockstep code asks of the current game
// session, which lives in the layer above and installs the link when it
// starts (and removes it when it ends).
//
// Without a link there is no current game session: nothing is sent, no
// received checksum is stored and the sync manager's script functions do
// nothing.
// Threads: main thread only. Failures: none reported.
#pragma once

#include "core/types.h"

class InputGateway;
class NetMessage;
class SetupRecord;
class SyncManager;

class LockstepSessionLink {
public:
  virtual ~LockstepSessionLink() = default;

  // Sends `message` to every peer through the current game session's
  // network session; takes ownership.
  virtual void Broadcast(NetMessage* message) = 0;
  // The sync manager of the current game session's gateway when `message`
  // came through that session's network session, from a known sender, and
  // there is a local player; null otherwise.
  virtual SyncManager* SyncManagerForMessage(const NetMessage& message) = 0;
  // Whether there is a current game session.
  virtual bool HasCurrentSession() = 0;
  // The current game session's gateway's sync manager; null without a
  // session or a gateway.
  virtual SyncManager* CurrentSyncManager() = 0;
  // Stores the current game session's own background-checksum setting.
  virtual void SetSessionBackgroundChecksum(bool enabled) = 0;

  // What the input gateway asks of the game session and the session
  // manager. The defaults answer as a machine alone with no session would.

  // The current game session's gateway; null without one.
  virtual InputGateway* CurrentGateway() { return nullptr; }
  // `message` came through the current game session's network session.
  virtual bool IsCurrentSessionMessage(const NetMessage& /*message*/) { return false; }
  // ... and from that session's host or alternate host.
  virtual bool IsFromCurrentHost(const NetMessage& /*message*/) { return false; }
  // The current session has a local player.
  virtual bool HasLocalPlayer() { return false; }
  // The local peer index in the current session; -1 without one.
  virtual s32 GetLocalPeerIndex() { return -1; }
  // The local machine is the host of the current game session.
  virtual bool IsHost() { return false; }
  // A copy of a setup record made by the session manager's factory (null
  // when it cannot be made), its deletion and its human player count.
  virtual SetupRecord* CopySetup(const SetupRecord* /*source*/) { return nullptr; }
  virtual void DeleteSetup(SetupRecord* /*setup*/) {}
  virtual s32 CountHumanPlayers(const SetupRecord* /*setup*/) { return 0; }
  // The session manager has a session table (time-outs apply).
  virtual bool HasSessionTable() { return false; }
  // Time-out tracking of every session off (false) or back on (true).
  virtual void SetSessionTimeoutsEnabled(bool /*on*/) {}
  // The "gameTimeout" and "loadTimeout" settings, in seconds.
  virtual u32 GetGameTimeout() { return 1; }
  virtual u32 GetLoadTimeout() { return 30; }
  // The session manager's match-start step.
  virtual void OnMatchStarted() {}
  // The input delay the session wants (the host's when `fromHost`).
  virtual s32 GetWantedInputDelay(bool /*fromHost*/) { return 0; }
  // As host: asks for a sync of every rules player with an entity but no
  // connected peer.
  virtual void RequestMissingPlayerSync() {}
  // Drops the connection of the player's peer (reason 23).
  virtual void DropPlayerConnection(s32 /*player*/) {}
  // Runs a console line as `player` ("__currentPlayer").
  virtual void RunConsoleCommand(const char* /*text*/, s32 /*player*/) {}
  // Shows a line on the developer console for `seconds` (below 0: until
  // it scrolls away).
  virtual void ShowConsoleLine(const char* /*text*/, f32 /*seconds*/) {}
  // The rules: remove the entity of player slot `player` when there is
  // one; team `team` (already + 1) surrenders; the match is being exited
  // (only when the rules are valid).
  virtual void RemovePlayer(s32 /*player*/) {}
  virtual void SurrenderTeam(s32 /*team*/) {}
  virtual void ExitRules() {}
  // Every sound and all controller rumble stop.
  virtual void StopSoundsAndRumble() {}
};

// The installed link, or null.
LockstepSessionLink* GetLockstepSessionLink();
void SetLockstepSessionLink(LockstepSessionLink* link);
