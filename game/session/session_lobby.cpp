/*
 * Carries out lobby requests by passing them to the session manager or by noting them on this
 * object. A request that names a network session is first resolved to the game session that owns
 * it, and is dropped when there is none. Requests about the current match take the manager's
 * current session instead. The search and exit steps only change the public fields here.
 */
#include "game/session/session_lobby.h"

#include "app/input/game_options.h"
#include "core/text/text_output_data_stream.h"
#include "game/session/game_profile.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "net/lobby/lobby_messages.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/sync_manager.h"
#include "object/reflection/object_text.h"

// One null result covers both a missing table and a null network session, so callers need a single
// test.
GameSession* SessionLobby::FindGameSession(NetSession* session) const {
  SessionTable* table = m_manager.GetSessionTable();
  return table != nullptr && session != nullptr ? table->FindPeer(session) : nullptr;
}

SetupRecord* SessionLobby::FindSetup(NetSession* session) {
  GameSession* game = FindGameSession(session);
  return game != nullptr ? game->GetSetup() : nullptr;
}

SetupRecord* SessionLobby::CreateSetup() { return m_manager.CreateSetupData(); }

NetSession* SessionLobby::GetCurrentNetSession() {
  GameSession* current = m_manager.GetCurrentSession();
  return current != nullptr ? current->GetNetSession() : nullptr;
}

// Looks at the slot and not at the rules, so it can be true in a lobby before any match runs.
bool SessionLobby::HasLocalPlayer() { return m_manager.GetLocalSlot() >= 0; }

void SessionLobby::OnPlayerJoined(NetSession* session, s32 slot) {
  if (GameSession* game = FindGameSession(session)) game->OnPlayerJoined(slot);
}

void SessionLobby::ReportJoinType(NetSession* session, u32 value) {
  if (GameSession* game = FindGameSession(session)) game->OnJoinTypeChanged(value);
}

void SessionLobby::ReportSessionLost(NetSession* session, u32 code) {
  if (GameSession* game = FindGameSession(session)) game->OnSessionLost(code);
}

// Without a profile the message keeps whatever options text it already had.
void SessionLobby::FillLocalPlayerInfo(NetMsgPlayerInfo& message) {
  GameProfile* profile = m_manager.GetProfile();
  if (profile == nullptr) return;
  TextOutputDataStream text;
  WriteRecordText(text, profile->GetAppliedOptions());
  message.options = text.CopyText();
}

void SessionLobby::ChangeSessionType(s32 /*hostType*/, u8 /*option*/, SetupRecord* /*setup*/) {
  // Only single-machine and LAN sessions exist here; neither changes type.
}

void SessionLobby::FindSessions(s32 /*hostType*/) { finding = true; }

// The state becomes 2 even if no search was running, and -1 drops any pending index.
void SessionLobby::StopFinding() {
  finding = false;
  lobbyState = 2;
  pendingIndex = -1;
}

void SessionLobby::JoinNewSession(u64 /*sessionId*/) {
  // Moving a lobby between sessions needs the party service.
}

void SessionLobby::OnJoinFailed(u64 /*sessionId*/) {}

void SessionLobby::ExitMatch() { exitRequested = true; }

// The session keeps both values for a gateway made later. A gateway that already exists gets them
// at once, the checksum switch only if it has a sync manager.
void SessionLobby::SetLaunchSettings(bool backgroundChecksum, bool hostOnlyDelay) {
  GameSession* current = m_manager.GetCurrentSession();
  if (current == nullptr) return;
  current->backgroundChecksum = backgroundChecksum;
  current->hostOnlyDelay = hostOnlyDelay;
  if (InputGateway* gateway = current->GetInputGateway()) {
    gateway->SetHostOnlyDelay(hostOnlyDelay);
    if (SyncManager* sync = gateway->GetSyncManager()) sync->backgroundChecksumEnabled = backgroundChecksum ? 1 : 0;
  }
}

void SessionLobby::SendTeamSettings(NetSession* /*session*/, s32 /*team*/) {
  // Party matches have no team-settings source here.
}

void SessionLobby::StartGame() { m_manager.StartGame(); }
