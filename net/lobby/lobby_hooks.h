// LobbyHooks: what the lobby messages ask of the game session layer above
// the network: the setup record of the game session that owns a network
// session, the session manager's lobby state and its lobby steps. The
// session manager installs itself at creation and removes itself when it
// goes; without hooks every lobby message changes nothing.
//
// Ownership: the hooks object is borrowed. Threads: main thread only.
#pragma once

#include "core/types.h"

class NetMsgPlayerInfo;
class NetSession;
class SetupRecord;

class LobbyHooks {
public:
  virtual ~LobbyHooks() = default;

  // The setup record of the game session that owns `session`; null when
  // no game session owns it or it has no setup record.
  virtual SetupRecord* FindSetup(NetSession* session) = 0;
  // A new, empty setup record of the game's class; the caller deletes it.
  virtual SetupRecord* CreateSetup() = 0;
  // The current game session's network session; null without one.
  virtual NetSession* GetCurrentNetSession() = 0;
  // The current session has a local player.
  virtual bool HasLocalPlayer() = 0;

  // The player of `slot` has joined the game session that owns `session`.
  virtual void OnPlayerJoined(NetSession* session, s32 slot) = 0;
  // Tells the owner of `session` its join type.
  virtual void ReportJoinType(NetSession* session, u32 value) = 0;
  // Tells the owner of `session` that the session was lost with `code`.
  virtual void ReportSessionLost(NetSession* session, u32 code) = 0;
  // The local player's part of a player-info message: player data,
  // options text and the ids of the game types.
  virtual void FillLocalPlayerInfo(NetMsgPlayerInfo& message) = 0;

  virtual s32 GetLobbyState() = 0;
  virtual void SetLobbyState(s32 state) = 0;
  virtual void ChangeSessionType(s32 hostType, u8 option, SetupRecord* setup) = 0;
  virtual void FindSessions(s32 hostType) = 0;
  // Lobby flag off, the lobby stops looking, the sessions that looked are
  // left, lobby state 2, no pending session.
  virtual void StopFinding() = 0;
  virtual void JoinNewSession(u64 sessionId) = 0;
  virtual void OnJoinFailed(u64 sessionId) = 0;
  // Notes the exit and exits the current game session's match.
  virtual void ExitMatch() = 0;
  virtual void OnAllReady() = 0;
  virtual void PreLaunch() = 0;
  // The launch settings of the current game session (and its gateway).
  virtual void SetLaunchSettings(bool backgroundChecksum, bool hostOnlyDelay) = 0;
  // Starts the current game session's input gateway.
  virtual void StartGame() = 0;
  // Party matches: sends the team-settings source's record for `team`
  // through `session`, when there is a source.
  virtual void SendTeamSettings(NetSession* session, s32 team) = 0;
};

// Null uninstalls.
void SetLobbyHooks(LobbyHooks* hooks);
LobbyHooks* GetLobbyHooks();
