#include "game/session/game_session.h"

#include "core/memory/memory.h"
#include "game/session/game_rules.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/sync_manager.h"
#include "net/session/host_type.h"
#include "net/session/net_session_info.h"
#include "object/simulation/simulation_world.h"

void* GameSession::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void GameSession::operator delete(void* block) noexcept { MemDelete(block); }

GameSession::~GameSession() {
  delete m_rules;
  delete m_gateway;
  delete m_net;
  delete m_setup;
}

SetupData* GameSessionCallbacks::CreateSetupData() { return new SetupData(1, 1); }

bool GameSession::OpenNetSession(const NetSessionInfo* info, u32 flags, NetProfile* profile) {
  delete m_setup;
  const u32 players = info != nullptr && info->maxPlayers > 0 ? info->maxPlayers : 1;
  const u32 teams = info != nullptr && info->teamCount > 0 ? info->teamCount : 1;
  m_setup = new SetupData(players, teams);
  if (m_setup == nullptr) return false;
  m_setup->Reset();
  if (m_setup->game != nullptr) {
    m_setup->game->numPlayerSlots = players;
    m_setup->game->numTeams = teams;
  }
  delete m_net;
  m_net = new NetSession(this);
  if (m_net == nullptr) return false;
  m_net->profile = profile;
  m_net->flags = flags;
  return true;
}

void GameSession::Update(f32 dt) {
  m_sessionTime += dt;
  if (m_net != nullptr) m_net->Update(dt);
  if (m_gateway == nullptr) return;
  m_gateway->Update();
  if (m_gateway->GetMatchState() == InputGateway::kMatchFinished) {
    m_gateway->CloseRecording();
    delete m_gateway;
    m_gateway = nullptr;
  }
}

void GameSession::StartGateway() {
  if (m_gateway != nullptr || m_setup == nullptr) return;
  m_gateway = new InputGateway(this);
  if (m_gateway == nullptr) return;
  if (SyncManager* sync = m_gateway->GetSyncManager()) sync->backgroundChecksumEnabled = backgroundChecksum;
  if (recordMode == RM_Record) {
    m_gateway->SetRecordDirectory(recordDirectory.CStr());
    m_gateway->OpenRecording();
  } else if (recordMode == RM_Playback) {
    m_gateway->SetRecordDirectory(recordDirectory.CStr());
    m_gateway->OpenPlayback(playbackFilename.CStr(), recordDirectory.CStr());
  }
  m_gateway->Start(m_setup, hostOnlyDelay != 0);
}

void GameSession::UnpackInputRow(const Array<InputMessage*>& row) { SimGamepadTable::Get().UnpackRow(WORLD_Game, row); }

void GameSession::Surrender() {
  if (m_gateway == nullptr || m_setup == nullptr) return;
  InputMessage_Surrender* command = new InputMessage_Surrender;
  if (command == nullptr) return;
  command->team = m_setup->GetTeam(GetLocalSlot());
  m_gateway->SendLocalInput(command);
}

GameRules* GameSession::CreateRules() {
  delete m_rules;
  m_rules = new GameRules;
  if (m_rules != nullptr && m_setup != nullptr) m_rules->SetPlayerSlotCount(m_setup->GetPlayerCount());
  return m_rules;
}

void GameSession::OnBegin(SetupRecord*) {
  if (m_callbacks != nullptr) m_callbacks->OnGatewayBegin(this);
}

void GameSession::OnStarted() {
  matchRunning = 1;
  if (m_callbacks != nullptr) m_callbacks->OnGatewayStarted(this);
}

void GameSession::OnFinished() {
  matchRunning = 0;
  if (m_callbacks != nullptr) m_callbacks->OnGatewayFinished(this);
}

void GameSession::OnPaused() {
  if (m_callbacks != nullptr) m_callbacks->OnGamePaused(this);
}

void GameSession::OnResumed() {
  if (m_callbacks != nullptr) m_callbacks->OnGameResumed(this);
}

s32 GameSession::GetLocalSlot() const { return m_net != nullptr ? m_net->GetLocalSlot() : -1; }

bool GameSession::IsLocalHost() const { return m_net != nullptr && m_net->IsHost(); }

s32 GameSession::GetHostType() const {
  const NetSessionInfo* info = m_net != nullptr ? m_net->GetInfo() : nullptr;
  return info != nullptr ? info->hostType : 0;
}

bool GameSession::IsSlotJoined(s32 slot) const { return slot >= 0 && slot < 32 && (m_joinedSlots & (1u << slot)) != 0; }

void GameSession::CloseRecording() {
  if (m_gateway != nullptr) m_gateway->CloseRecording();
}

void GameSession::OnSessionStarted(s32 value) {
  if (m_callbacks != nullptr) m_callbacks->OnSessionOpened(this, value != 0);
}

s32 GameSession::GetLocalSlot(s32 hostType) {
  return m_callbacks != nullptr ? m_callbacks->GetLocalSlot(this, hostType) : -1;
}

u64 GameSession::GetPartyId(s32 hostType) { return m_callbacks != nullptr ? m_callbacks->GetPartyId(this, hostType) : 0; }

bool GameSession::AcceptPeer(u32 a, u32 b, s32 c, s32& slot) {
  return m_callbacks != nullptr ? m_callbacks->AcceptPeer(this, a, b, c, slot) : true;
}

s32 GameSession::GetJoinDenial() {
  if (!IsLocalHost()) return 0;
  if (m_net->state != NetSession::kReady) return kNSC_AlreadyLaunching;
  return m_callbacks != nullptr ? m_callbacks->GetJoinDenial(this) : 0;
}

void GameSession::OnPeerRegistered(s32 slot) {
  if (slot >= 0 && slot < 32) m_joinedSlots |= 1u << slot;
}

void GameSession::OnPeerRemoved(s32 slot, u32 reason, bool locallyInitiated) {
  if (m_callbacks != nullptr) m_callbacks->OnPeerLeft(this, slot, reason, locallyInitiated);
  if (slot >= 0 && slot < 32) m_joinedSlots &= ~(1u << slot);
  // The local side unregistering its own channels is the session closing,
  // not a peer that went away.
  if (reason == kNSC_ChannelsUnregistered && locallyInitiated) return;
  if (m_net != nullptr && (slot == m_net->hostPeer || slot == m_net->altHostPeer)) m_net->FindNewHost();
}

void GameSession::OnArbitrationDone() {
  if (m_net == nullptr) return;
  NetMsgPreLaunch preLaunch;
  m_net->SendToAll(preLaunch);
}

void GameSession::OnJoinTypeChanged(u32 value) {
  if (m_callbacks != nullptr) m_callbacks->OnJoinTypeChanged(this, value);
}

void GameSession::OnHostChanged(s32 slot) {
  if (m_callbacks != nullptr) m_callbacks->OnHostChanged(this, slot);
}

void GameSession::OnSessionLost(u32 code) {
  if (m_callbacks != nullptr) m_callbacks->OnSessionLost(this, code);
}

s32 GameSession::QueryJoinType() { return m_callbacks != nullptr ? m_callbacks->QueryJoinType(this) : 0; }

void GameSession::OnPlayerJoined(s32 slot) {
  if (m_callbacks != nullptr) m_callbacks->OnPlayerJoined(this, slot);
  if (m_net == nullptr) return;
  const bool present = GetHostType() == kHT_PartyMatch
                           ? m_setup != nullptr && m_setup->GetNumPendingHumans() == 0
                           : slot == GetLocalSlot();
  if (!present) return;
  NetMsgReady ready(1);
  m_net->SendToAll(ready);
}
