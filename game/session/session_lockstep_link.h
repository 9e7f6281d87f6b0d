// The session manager's answers to what the layers below ask of the game
// session: the lockstep code's LockstepSessionLink (the current session's
// gateway, its setup record, the host test, the rules), the simulation's
// SessionHooks (pause, per-world input readiness and application) and its
// InputGatewayHooks (the checksum tick and the in-step byte around each
// game-world step).
//
// The session manager owns one of each and installs them for its lifetime.
// Threads: main thread only. Failures: without a current session each
// answers as a machine with no game would.
#pragma once

#include "net/lockstep/lockstep_session_link.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/simulation/hooks/session_hooks.h"

class SessionManager;

class SessionLockstepLink : public LockstepSessionLink {
public:
  explicit SessionLockstepLink(SessionManager& manager) : m_manager(manager) {}

  void Broadcast(NetMessage* message) override;
  SyncManager* SyncManagerForMessage(const NetMessage& message) override;
  bool HasCurrentSession() override;
  SyncManager* CurrentSyncManager() override;
  void SetSessionBackgroundChecksum(bool enabled) override;
  InputGateway* CurrentGateway() override;
  bool IsCurrentSessionMessage(const NetMessage& message) override;
  bool IsFromCurrentHost(const NetMessage& message) override;
  bool HasLocalPlayer() override;
  s32 GetLocalPeerIndex() override;
  bool IsHost() override;
  SetupRecord* CopySetup(const SetupRecord* source) override;
  void DeleteSetup(SetupRecord* setup) override;
  s32 CountHumanPlayers(const SetupRecord* setup) override;
  bool HasSessionTable() override;
  void SetSessionTimeoutsEnabled(bool on) override;
  u32 GetGameTimeout() override;
  u32 GetLoadTimeout() override;
  void OnMatchStarted() override;
  s32 GetWantedInputDelay(bool fromHost) override;
  void RequestMissingPlayerSync() override;
  void DropPlayerConnection(s32 player) override;
  void RunConsoleCommand(const char* text, s32 player) override;
  void ShowConsoleLine(const char* text, f32 seconds) override;
  void RemovePlayer(s32 player) override;
  void SurrenderTeam(s32 team) override;
  void ExitRules() override;
  void StopSoundsAndRumble() override;

private:
  SessionManager& m_manager;
};

class SessionSimHooks : public SessionHooks {
public:
  explicit SessionSimHooks(SessionManager& manager) : m_manager(manager) {}
  bool IsGamePaused() override;
  // A game runs: the current session has rules.
  bool HasLocalPlayer() override;
  // The local player's slot in the current session (-1 without one).
  s32 GetLocalPlayerIndex() override;
  u32 GetNumHumanPlayers() override;
  // The current rules' player entries and their entities.
  u32 GetPlayerCount() override;
  Entity* GetPlayerEntity(u32 index) override;
  bool IsInputReady(s32 worldType) override;
  void ApplyInput(s32 worldType, f32 stepLength) override;
  void ClearPlayerTables() override;
  // GameRules::Tick of the current rules.
  void TickRules(f32 dt) override;

private:
  SessionManager& m_manager;
};

class SessionGatewayHooks : public InputGatewayHooks {
public:
  explicit SessionGatewayHooks(SessionManager& manager) : m_manager(manager) {}
  void BeginGameStep() override;
  void EndGameStep() override;
  u8 GetInStepFlag() override;
  void SetInStepFlag(u8 value) override;

private:
  SessionManager& m_manager;
};
