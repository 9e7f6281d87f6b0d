/*
 * Answers three hook interfaces from the session manager's state. The current session is looked up
 * on each call and never stored, so a change of session takes effect at the next call. From there
 * the path leads to the gateway, the setup record or the rules, and a missing link ends in null,
 * zero, false or no action. Simulation input takes another path, through the shared
 * SimGamepadTable. The gateway hooks bracket a game step with a byte kept on the gateway itself.
 */
#include "game/session/session_lockstep_link.h"

#include "app/developer_console.h"
#include "app/input_devices.h"
#include "audio/sound_service.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/sync_manager.h"
#include "net/messages/net_message.h"

namespace {

InputGateway* LinkGatewayOf(GameSession* session) {
  return session != nullptr ? session->GetInputGateway() : nullptr;
}

}  // namespace

// Takes ownership: the message must come from new, and it is deleted even when there was no
// network session to send it to. The caller must not touch it afterwards.
void SessionLockstepLink::Broadcast(NetMessage* message) {
  if (message == nullptr) return;
  m_manager.SendToCurrentSession(*message);
  delete message;
}

// A message from a session that is no longer current gets null here, so it cannot reach the sync
// manager of the session that replaced it.
SyncManager* SessionLockstepLink::SyncManagerForMessage(const NetMessage& message) {
  if (message.senderIndex < 0 || !IsCurrentSessionMessage(message) || !HasLocalPlayer()) return nullptr;
  return CurrentSyncManager();
}

bool SessionLockstepLink::HasCurrentSession() { return m_manager.GetCurrentSession() != nullptr; }

SyncManager* SessionLockstepLink::CurrentSyncManager() {
  InputGateway* gateway = CurrentGateway();
  return gateway != nullptr ? gateway->GetSyncManager() : nullptr;
}

void SessionLockstepLink::SetSessionBackgroundChecksum(bool enabled) {
  if (GameSession* session = m_manager.GetCurrentSession()) session->backgroundChecksum = enabled;
}

InputGateway* SessionLockstepLink::CurrentGateway() { return LinkGatewayOf(m_manager.GetCurrentSession()); }

// The null test on the network session matters: without it a message with a null session would
// match a current session that has no network side.
bool SessionLockstepLink::IsCurrentSessionMessage(const NetMessage& message) {
  GameSession* session = m_manager.GetCurrentSession();
  return session != nullptr && session->GetNetSession() != nullptr && message.session == session->GetNetSession();
}

// The first test also proves message.session is not null before it is read below. A negative
// sender is refused so it cannot equal a host index that is itself negative. With hostPeer 0 and
// altHostPeer 2, senders 0 and 2 pass and 1 does not.
bool SessionLockstepLink::IsFromCurrentHost(const NetMessage& message) {
  if (!IsCurrentSessionMessage(message) || message.senderIndex < 0) return false;
  const NetSession* net = message.session;
  return message.senderIndex == net->hostPeer || message.senderIndex == net->altHostPeer;
}

bool SessionLockstepLink::HasLocalPlayer() { return m_manager.GetLocalSlot() >= 0; }

s32 SessionLockstepLink::GetLocalPeerIndex() { return m_manager.GetLocalSlot(); }

bool SessionLockstepLink::IsHost() { return m_manager.IsLocalPlayerHost(); }

// The copy is built with the source's player and team counts before CopyFrom fills it. The caller
// owns it and gives it back through DeleteSetup.
SetupRecord* SessionLockstepLink::CopySetup(const SetupRecord* source) {
  if (source == nullptr) return nullptr;
  SetupData* copy = new SetupData(source->GetPlayerCount(), source->GetTeamCount());
  if (copy != nullptr) copy->CopyFrom(*source);
  return copy;
}

void SessionLockstepLink::DeleteSetup(SetupRecord* setup) { delete setup; }

s32 SessionLockstepLink::CountHumanPlayers(const SetupRecord* setup) {
  return setup != nullptr ? s32(setup->CountSlots(kST_Human)) : 0;
}

bool SessionLockstepLink::HasSessionTable() { return m_manager.GetSessionTable() != nullptr; }

void SessionLockstepLink::SetSessionTimeoutsEnabled(bool on) { m_manager.SetTimeoutsEnabled(on); }

u32 SessionLockstepLink::GetGameTimeout() { return m_manager.gameTimeout; }

u32 SessionLockstepLink::GetLoadTimeout() { return m_manager.loadTimeout; }

void SessionLockstepLink::OnMatchStarted() { m_manager.OnMatchStarted(); }

// The host flag is ignored; the manager gives one delay for both cases.
s32 SessionLockstepLink::GetWantedInputDelay(bool) { return m_manager.GetWantedInputDelay(); }

void SessionLockstepLink::RequestMissingPlayerSync() { m_manager.RequestMissingPlayerSync(); }

// The player number is used directly as the peer slot. KickPeer does nothing for a slot without a
// peer.
void SessionLockstepLink::DropPlayerConnection(s32 player) { m_manager.KickPeer(player); }

void SessionLockstepLink::RunConsoleCommand(const char* text, s32 player) {
  if (DeveloperConsole* console = DeveloperConsole::Current()) console->RunCommand(text, player);
}

void SessionLockstepLink::ShowConsoleLine(const char* text, f32 seconds) {
  if (DeveloperConsole* console = DeveloperConsole::Current()) console->AddLine(text, console->DefaultColor(), seconds);
}

// A negative GetPlayer result marks a slot without a player, which is left alone.
void SessionLockstepLink::RemovePlayer(s32 player) {
  GameSession* session = m_manager.GetCurrentSession();
  GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
  if (rules != nullptr && rules->GetPlayer(player) >= 0) rules->RemovePlayer(player);
}

void SessionLockstepLink::SurrenderTeam(s32 team) {
  GameSession* session = m_manager.GetCurrentSession();
  if (GameRules* rules = session != nullptr ? session->GetRules() : nullptr) rules->Surrender(team);
}

void SessionLockstepLink::ExitRules() {
  GameSession* session = m_manager.GetCurrentSession();
  GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
  if (rules != nullptr && rules->IsValidRules()) rules->ExitMatch();
}

void SessionLockstepLink::StopSoundsAndRumble() {
  StopAllSounds();
  StopAllRumble();
}

bool SessionSimHooks::IsGamePaused() { return m_manager.IsGamePaused(); }

// Unlike the link's function of the same name, which asks for a local slot, this one needs the
// session to have rules.
bool SessionSimHooks::HasLocalPlayer() { return m_manager.HasLocalPlayer(); }

s32 SessionSimHooks::GetLocalPlayerIndex() { return m_manager.GetLocalSlot(); }

// Counted from the setup record, so it can answer before the session has rules, while
// GetPlayerCount is 0 until then.
u32 SessionSimHooks::GetNumHumanPlayers() {
  GameSession* session = m_manager.GetCurrentSession();
  SetupData* setup = session != nullptr ? session->GetSetup() : nullptr;
  return setup != nullptr ? setup->GetNumHumanPlayers() : 0;
}

u32 SessionSimHooks::GetPlayerCount() {
  GameSession* session = m_manager.GetCurrentSession();
  GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
  return rules != nullptr ? rules->GetPlayerSlotCount() : 0;
}

Entity* SessionSimHooks::GetPlayerEntity(u32 index) {
  GameSession* session = m_manager.GetCurrentSession();
  GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
  return rules != nullptr ? rules->GetPlayerEntity(s32(index)) : nullptr;
}

void SessionSimHooks::TickRules(f32 dt) {
  GameSession* session = m_manager.GetCurrentSession();
  if (GameRules* rules = session != nullptr ? session->GetRules() : nullptr) rules->Tick(dt);
}

// The table is shared and not tied to a session. SessionManager::StartGame gives it the streams
// for the game and FX worlds.
bool SessionSimHooks::IsInputReady(s32 worldType) { return SimGamepadTable::Get().IsInputReady(worldType); }

void SessionSimHooks::ApplyInput(s32 worldType, f32 stepLength) { SimGamepadTable::Get().Tick(worldType, stepLength); }

void SessionSimHooks::ClearPlayerTables() { SimGamepadTable::Get().Destroy(); }

// The checksum tick runs before the byte is set, so it still counts as outside the step.
void SessionGatewayHooks::BeginGameStep() {
  InputGateway* gateway = LinkGatewayOf(m_manager.GetCurrentSession());
  if (gateway == nullptr) return;
  gateway->ChecksumTick();
  gateway->inSimulation = 1;
}

// The gateway is looked up anew, so one that went away with its session during the step is not
// written to.
void SessionGatewayHooks::EndGameStep() {
  if (InputGateway* gateway = LinkGatewayOf(m_manager.GetCurrentSession())) gateway->inSimulation = 0;
}

// Returns the raw byte, so a caller can save it and put it back with SetInStepFlag.
u8 SessionGatewayHooks::GetInStepFlag() {
  InputGateway* gateway = LinkGatewayOf(m_manager.GetCurrentSession());
  return gateway != nullptr ? gateway->inSimulation : 0;
}

void SessionGatewayHooks::SetInStepFlag(u8 value) {
  if (InputGateway* gateway = LinkGatewayOf(m_manager.GetCurrentSession())) gateway->inSimulation = value;
}
