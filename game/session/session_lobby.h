// SessionLobby: the session manager's side of the lobby messages. It finds
// the setup record of the game session that owns a network session, keeps
// the lobby state, and runs the lobby steps the messages ask for.
//
// Lobby steps that need online services (finding sessions, party matches,
// mutating a session's type) only record that they were asked; the
// launch records its settings on the current game session, whose gateway
// takes them when it starts.
//
// Ownership: the session manager owns it and installs it as the lobby
// hooks for its own lifetime. Threads: main thread only.
#pragma once

#include "core/types.h"
#include "net/lobby/lobby_hooks.h"

class GameSession;
class SessionManager;

class SessionLobby : public LobbyHooks {
public:
  explicit SessionLobby(SessionManager& manager) : m_manager(manager) {}

  SetupRecord* FindSetup(NetSession* session) override;
  SetupRecord* CreateSetup() override;
  NetSession* GetCurrentNetSession() override;
  bool HasLocalPlayer() override;
  void OnPlayerJoined(NetSession* session, s32 slot) override;
  void ReportJoinType(NetSession* session, u32 value) override;
  void ReportSessionLost(NetSession* session, u32 code) override;
  void FillLocalPlayerInfo(NetMsgPlayerInfo& message) override;
  s32 GetLobbyState() override { return lobbyState; }
  void SetLobbyState(s32 state) override { lobbyState = state; }
  void ChangeSessionType(s32 hostType, u8 option, SetupRecord* setup) override;
  void FindSessions(s32 hostType) override;
  void StopFinding() override;
  void JoinNewSession(u64 sessionId) override;
  void OnJoinFailed(u64 sessionId) override;
  void ExitMatch() override;
  void OnAllReady() override {}
  void PreLaunch() override {}
  void SetLaunchSettings(bool backgroundChecksum, bool hostOnlyDelay) override;
  // The session manager starts the current session's gateway.
  void StartGame() override;
  void SendTeamSettings(NetSession* session, s32 team) override;

  s32 lobbyState = 0;
  s32 pendingIndex = -1;
  bool finding = false;
  // The local player asked to leave the running match.
  bool exitRequested = false;

private:
  GameSession* FindGameSession(NetSession* session) const;

  SessionManager& m_manager;
};
