#include "game/session/session_manager.h"
#include "game/session/session_manager_callbacks.h"

#include <new>

#include "app/input/input_mapping.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules.h"
#include "game/session/session_lobby.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_stream.h"
#include "net/lockstep/lockstep_messages.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "net/transport/net_manager.h"

namespace {

SessionManager* g_sessionManager = nullptr;

template <class T>
void DestroyTitleObject(T*& object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
  object = nullptr;
}

GameOptions* SessionProfileOptions() {
  SessionManager* manager = SessionManager::Get();
  GameProfile* profile = manager != nullptr ? manager->GetProfile() : nullptr;
  return profile != nullptr ? &profile->GetCurrentOptions() : nullptr;
}

}  // namespace

RTTIType* SessionManager::GetStaticType() {
  return StaticTypeRecord<SessionManager>(&RTTIObject::GetStaticType, &ClassFactory<SessionManager>,
                                          &RTTIObject::GetAttributes, kMEMTAG_Object);
}

SessionManager* SessionManager::Create(const GameSetupParams& params, SessionManagerCallbacks* callbacks) {
  String className(params.gameType.CStr());
  className.AppendText("SessionManager");
  const Name name = Name::Intern(className.CStr(), kNAME_Find);
  if (name.IsEmpty()) return nullptr;
  RTTIObject* object = CreateObjectByTypeName(name, GetStaticType());
  SessionManager* manager = static_cast<SessionManager*>(object);
  if (manager == nullptr) return nullptr;
  manager->m_setupParams = params;
  manager->m_callbacks = callbacks;
  manager->gameTimeout = params.gameTimeout;
  manager->loadTimeout = params.loadTimeout;
  if (manager->m_sessions != nullptr) manager->ApplySettings();
  // The local player's profile comes with the manager.
  manager->GetProfile();
  return manager;
}

SessionManager::SessionManager() {
  g_sessionManager = this;
  SetInputOptionsSource(&SessionProfileOptions);
  NetManager::Create();
  m_sessions = new SessionTable;
  if (m_sessions != nullptr) ApplySettings();
  m_lockstepLink = new (MemNew(sizeof(SessionLockstepLink), kMEMTAG_TitleMisc)) SessionLockstepLink(*this);
  m_simHooks = new (MemNew(sizeof(SessionSimHooks), kMEMTAG_TitleMisc)) SessionSimHooks(*this);
  m_gatewayHooks = new (MemNew(sizeof(SessionGatewayHooks), kMEMTAG_TitleMisc)) SessionGatewayHooks(*this);
  SetLockstepSessionLink(m_lockstepLink);
  SetSessionHooks(m_simHooks);
  SetInputGatewayHooks(m_gatewayHooks);
  void* lobby = MemNew(sizeof(SessionLobby), kMEMTAG_TitleMisc);
  if (lobby != nullptr) {
    m_lobby = ::new (lobby) SessionLobby(*this);
    SetLobbyHooks(m_lobby);
  }
}

SessionManager::~SessionManager() {
  // Sessions go before the transport they are registered with.
  delete m_sessions;
  m_sessions = nullptr;
  SimGamepadTable::Get().Clear();
  if (GetLockstepSessionLink() == m_lockstepLink) SetLockstepSessionLink(nullptr);
  if (&GetSessionHooks() == m_simHooks) SetSessionHooks(nullptr);
  if (&GetInputGatewayHooks() == m_gatewayHooks) SetInputGatewayHooks(nullptr);
  DestroyTitleObject(m_lockstepLink);
  DestroyTitleObject(m_simHooks);
  DestroyTitleObject(m_gatewayHooks);
  if (m_lobby != nullptr) {
    if (GetLobbyHooks() == m_lobby) SetLobbyHooks(nullptr);
    m_lobby->~SessionLobby();
    MemFree(m_lobby);
    m_lobby = nullptr;
  }
  if (g_sessionManager == this) {
    SetInputOptionsSource(nullptr);
    g_sessionManager = nullptr;
  }
  if (m_profile != nullptr) {
    m_profile->~GameProfile();
    MemFree(m_profile);
  }
  m_profile = nullptr;
  NetManager::Destroy();
}

GameProfile* SessionManager::GetProfile() {
  if (m_profile == nullptr) {
    void* memory = MemNew(sizeof(GameProfile), kMEMTAG_TitleMisc);
    if (memory != nullptr) {
      m_profile = ::new (memory) GameProfile(0, this);
      m_profile->Init(profileFlags);
    }
  }
  return m_profile;
}

SessionManager* SessionManager::Get() { return g_sessionManager; }

SetupData* SessionManager::CreateSetupData() {
  SetupData* setup = new SetupData(maxPlayers > 0 ? maxPlayers : 1, teamCount > 0 ? teamCount : 1);
  if (setup != nullptr) setup->AllocateSlots();
  return setup;
}

GameSession* SessionManager::CreateSession() { return new GameSession(this); }

void SessionManager::Update(f32 dt) {
  if (NetManager* transport = NetManager::Get()) transport->Update(dt);
  if (m_sessions != nullptr) m_sessions->Update(dt);
  if (m_profile != nullptr) m_profile->Update(dt);
  GameSession* current = GetCurrentSession();
  if (current != nullptr && current != m_reportedSession) {
    m_reportedSession = current;
    Log::Print(kLOGCHAN_2, kLOG_Info, "session: host type %d ready, local slot %d%s", current->GetHostType(),
               current->GetLocalSlot(), current->IsLocalHost() ? " (host)" : "");
  }
}

GameSession* SessionManager::GetCurrentSession() const {
  return m_sessions != nullptr ? m_sessions->GetActiveSession() : nullptr;
}

void SessionManager::FillSessionInfo(s32 hostType, bool party, NetSessionInfo& info) {
  info.hostType = hostType;
  GetLocalUserName(info.name);
  info.maxPlayers = maxPlayers;
  info.teamCount = teamCount;
  if (hostType == kHT_Party || party) {
    info.teamCount = 1;
    info.maxPlayers = teamCount != 0 ? maxPlayers / teamCount : maxPlayers;
  }
  NetManager* transport = NetManager::Get();
  if (hostType == kHT_PartyMatch && transport != nullptr) {
    info.localPlayers = static_cast<s32>(transport->GetPlayerCount(1, transport->GetLocalIndex()));
  } else {
    info.localPlayers = 1;
  }
  info.joinType = 3;
}

u32 SessionManager::CreateGame(s32 hostType, bool party) {
  lastResult = 0;
  if (hostType != kHT_None && hostType != kHT_LAN) return lastResult = kResultUnsupportedHostType;
  if (m_sessions == nullptr || GetProfile() == nullptr) return lastResult = kResultNoSession;
  GameSession* session = CreateSession();
  if (session == nullptr) return lastResult = kResultNoSession;
  m_sessions->AddSession(session);
  NetSessionInfo info;
  FillSessionInfo(hostType, party, info);
  info.GenerateSessionId();
  if (!session->OpenNetSession(&info, netFlags)) {
    m_sessions->RemoveNewest();
    return lastResult = kResultNoSession;
  }
  m_sessions->MapSession(session->GetNetSession(), session);
  u32 result = session->GetNetSession()->Host(info);
  if (result != 0) m_sessions->RemoveNewest();
  return lastResult = result;
}

s32 SessionManager::GetLocalSlot() const {
  GameSession* session = GetCurrentSession();
  return session != nullptr ? session->GetLocalSlot() : -1;
}

bool SessionManager::IsLocalPlayerHost() const {
  GameSession* session = GetCurrentSession();
  return session != nullptr && session->IsLocalHost();
}

bool SessionManager::SendToCurrentSession(NetMessage& message) {
  GameSession* session = GetCurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  return net != nullptr && net->SendToAll(message);
}

void SessionManager::KickPeer(s32 slot) {
  GameSession* session = GetCurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  if (net == nullptr || net->GetPeers().GetPeer(slot) == nullptr) return;
  net->DisconnectPeer(slot, kNSC_Unreachable);
}

void SessionManager::ApplySettings() {
  if (NetManager* transport = NetManager::Get()) transport->SetTimeout(gameTimeout * 1000);
}

void SessionManager::SetTimeoutsEnabled(bool on) {
  if (m_sessions != nullptr) m_sessions->SetTimeoutsEnabled(on, loadTimeout);
}

void SessionManager::StartGame() {
  GameSession* session = GetCurrentSession();
  if (session == nullptr) return;
  session->CreateRules();
  session->recordMode = m_setupParams.recordMode;
  session->recordDirectory.SetText(m_setupParams.recordFolder.CStr());
  session->playbackFilename.SetText(m_setupParams.playbackFileName.CStr());
  session->StartGateway();
  SimGamepadTable& table = SimGamepadTable::Get();
  table.SetInputStream(WORLD_Game, new GatewayInputStream);
  table.SetInputStream(WORLD_FX, new RealtimeInputStream);
}

void SessionManager::PauseGame() {
  GameSession* session = GetCurrentSession();
  if (InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr) gateway->RequestPause();
}

void SessionManager::ResumeGame() {
  GameSession* session = GetCurrentSession();
  if (InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr) gateway->ReleasePause(false);
}

bool SessionManager::IsGamePaused() const {
  GameSession* session = GetCurrentSession();
  InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr;
  return gateway != nullptr && gateway->IsPaused();
}

void SessionManager::OnGatewayBegin(GameSession* session) {
  if (m_callbacks != nullptr) m_callbacks->OnGameStarted(session);
}

void SessionManager::OnMatchStarted() {
  if (GameSession* session = GetCurrentSession()) session->BeginMatchClock();
}

void SessionManager::RequestMissingPlayerSync() {
  GameSession* session = GetCurrentSession();
  if (session == nullptr || !session->IsLocalHost() || session->GetHostType() == kHT_Party) return;
  if (GetLocalSlot() < 0) return;
  GameRules* rules = session->GetRules();
  NetSession* net = session->GetNetSession();
  if (rules == nullptr || net == nullptr) return;
  for (u32 slot = 0; slot < rules->GetPlayerSlotCount(); ++slot) {
    if (rules->GetPlayer(s32(slot)) < 0 || net->GetPeers().GetPeer(s32(slot)) != nullptr) continue;
    NetMsgSyncRequest request;
    request.player = s32(slot);
    net->SendToAll(request);
  }
}
