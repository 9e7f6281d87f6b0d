/*
 * Carries one game from its lobby through a lockstep match and back to the lobby. OpenNetSession
 * builds the setup record and then the network session, and StartGateway later needs that record
 * to begin the match. The lobby setters send a message while joined, so a caller may not see its
 * change in the setup record until the handler has run. The gateway's OnStarted report starts the
 * match clock, and Update then drives the clocks, the network session and the gateway, and removes
 * a finished gateway. EndMatch moves the network state out of the match, and ResetForLobby makes
 * the session ready for another one.
 */
#include "game/session/game_session.h"

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "app/script/stat_list.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules.h"
#include "game/session/level_registry.h"
#include "game/session/save_queue.h"
#include "game/session/wisp_rules.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/sync_manager.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "net/transport/net_manager.h"
#include "object/simulation/simulation_world.h"

// Being noexcept, this makes a new expression test the block for null and yield null without
// running the constructor, so callers can check the result. Blocks come from MemNew and must go
// back through the matching delete below.
void* GameSession::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void GameSession::operator delete(void* block) noexcept { MemDelete(block); }

// Deletes the rules directly, without the save queue flush and the EndGame call that DestroyRules
// makes; a caller that wants those calls DestroyRules first. The setup record goes last because
// the gateway was started with a pointer to it.
GameSession::~GameSession() {
  delete m_rules;
  delete m_gateway;
  delete m_net;
  delete m_setup;
}

SetupData* GameSessionCallbacks::CreateSetupData() { return new SetupData(1, 1); }

// May be called again: the earlier setup record and network session are replaced. If no record can
// be made, m_setup stays null and the earlier network session is left in place.
bool GameSession::OpenNetSession(const NetSessionInfo* info, u32 flags, const SetupData* copy, NetProfile* profile) {
  delete m_setup;
  // Without a callbacks object, a temporary base-class one supplies the default record.
  m_setup = m_callbacks != nullptr ? m_callbacks->CreateSetupData() : GameSessionCallbacks().CreateSetupData();
  if (m_setup == nullptr) return false;
  m_setup->AllocateSlots();
  if (info != nullptr && m_setup->game != nullptr) {
    m_setup->game->numPlayerSlots = u32(info->maxPlayers);
    m_setup->game->numTeams = u32(info->teamCount);
    m_setup->game->expectedHumans = info->setupValue;
  }
  // Applied after the counts from the description, so the copied record has the last word on
  // whatever CopyFrom covers.
  if (copy != nullptr) m_setup->CopyFrom(copy);
  delete m_net;
  m_net = new NetSession(this);
  if (m_net == nullptr) return false;
  m_net->profile = profile;
  m_net->flags = flags;
  return true;
}

// Does not zero the match time; ResetForLobby does that, so a second match begun without it goes
// on counting from the old value.
void GameSession::BeginMatchClock() {
  matchRunning = 1;
  m_timeoutCountdown = kTimeoutCountdownSeconds;
}

// The session time advances on each call, paused or not; the match time needs matchRunning set and
// no pause.
void GameSession::Update(f32 dt) {
  m_sessionTime += dt;
  if (matchRunning != 0) {
    // The pause state counts only for a live match with human players;
    // without them nothing can pause it.
    bool paused = false;
    if (m_gateway != nullptr) {
      SetupRecord* lobby = m_gateway->GetSetup();
      if (lobby != nullptr && lobby->CountSlots(kST_Human) > 0) paused = m_gateway->IsPaused();
    }
    if (!paused) m_matchTime += dt;
    // Counts down during a pause too, since it stands outside the pause test. The outer test fails
    // once the value is 0 or less, so the switch happens once per BeginMatchClock: from 10 with dt
    // 0.5, the 20th update reaches 0 and turns policing on.
    if (m_timeoutCountdown > 0.0f) {
      m_timeoutCountdown -= dt;
      if (m_timeoutCountdown <= 0.0f && m_net != nullptr) m_net->SetPolicing(true);
    }
  }
  if (m_net != nullptr) m_net->Update(dt);
  if (m_gateway == nullptr) return;
  m_gateway->Update();
  // Checked after the gateway's own Update, so a match that finishes in it is torn down in the
  // same call. The deletion belongs here and not in OnFinished, which the gateway calls while it
  // is still running. Pointers from GetInputGateway must not be kept across this method.
  if (m_gateway->GetMatchState() == InputGateway::kMatchFinished) {
    m_gateway->CloseRecording();
    delete m_gateway;
    m_gateway = nullptr;
  }
}

// The launch settings are read here, so the lobby has to set them before this call. The checksum
// switch and the recording or playback are in place before Start runs.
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

// Changes nothing locally: the surrender travels as a command through the gateway, like other
// input. The command is handed over to SendLocalInput and not deleted here.
void GameSession::Surrender() {
  if (m_gateway == nullptr || m_setup == nullptr) return;
  if (m_callbacks != nullptr && !m_callbacks->IsCurrentSession(this)) return;
  InputMessage_Surrender* command = new InputMessage_Surrender;
  if (command == nullptr) return;
  command->team = m_setup->GetTeam(GetLocalSlot());
  m_gateway->SendLocalInput(command);
}

// The earlier rules go before the new class is looked up, so a failed creation leaves the session
// with no rules at all. The cast relies on CreateObjectByTypeName returning null for a class that
// does not derive from the given type.
GameRules* GameSession::CreateRulesNamed(const char* className) {
  DestroyRules();
  RTTIObject* object = CreateObjectByTypeName(className, GameRules::GetStaticType());
  m_rules = static_cast<GameRules*>(object);
  if (m_rules != nullptr && m_setup != nullptr) m_rules->SetPlayerSlotCount(m_setup->GetPlayerCount());
  return m_rules;
}

GameRules* GameSession::CreateRules() { return CreateRulesNamed(GameRules::kTypeName); }

GameRules* WispSession::CreateRules() { return CreateRulesNamed(WispRules::kTypeName); }

void GameSession::DestroyRules() {
  if (m_rules == nullptr) return;
  // Progress queued by the ending game is on disk before the rules go.
  GameProfile* profile = m_callbacks != nullptr ? m_callbacks->GetSessionProfile() : nullptr;
  // A missing callbacks object, profile or queue skips just the flush; the rules are still ended
  // and deleted.
  if (SaveQueue* queue = profile != nullptr ? profile->GetSaveQueue() : nullptr) queue->Flush();
  m_rules->EndGame();
  delete m_rules;
  m_rules = nullptr;
}

// Compares states by order, as do other tests in this class against kArbitrating and kInMatch, so
// the NetSession states must keep their numeric order.
bool GameSession::IsJoined() const { return m_net != nullptr && m_net->state > NetSession::kFailed; }

// A false result does not mean that nothing changed: without a setup record the description has
// already been updated by then.
bool GameSession::ApplySetup(const NetSessionInfo* info, const SetupData* setup) {
  // The network session takes no description once it is launching, nor
  // one of a host type that needs online services.
  if (m_net == nullptr || info == nullptr || m_net->state >= NetSession::kArbitrating || info->hostType >= 2) return false;
  m_net->UpdateSessionInfo(*info);
  if (m_setup == nullptr) return false;
  m_setup->CopyFrom(setup);
  // A machine that is not host is done after the copy; team dealing is left to the host, so that
  // peers do not send competing assignments.
  if (!IsLocalHost()) return true;
  s32 team = 0;
  for (u32 slot = 0; slot < m_setup->GetPlayerCount(); ++slot) {
    const s32 type = m_setup->GetSlotType(s32(slot));
    // AI and empty slots are passed over without using up a turn. With humans in slots 0 and 2 and
    // an AI in slot 1, slot 0 gets team 0 and slot 2 gets team 1.
    if (type != kST_PendingHuman && type != kST_Human) continue;
    SendAssignTeam(s32(slot), team);
    if (!IsSingleTeam()) team = 1 - team;
  }
  return true;
}

void GameSession::SendAssignTeam(s32 slot, s32 team) {
  if (m_net == nullptr) return;
  NetMsgAssignTeam message(slot, team);
  m_net->SendToAll(message);
}

s32 GameSession::FindMapIndex(u32 map) {
  const LevelRegistry* registry = LevelRegistry::Get();
  if (registry == nullptr) return -1;
  for (u32 i = 0; i < registry->GetLevelCount(); ++i)
    if (registry->GetLevel(i).LevelID == map) return s32(i);
  return -1;
}

// Looks at kST_Human slots alone, so a pending human's maps do not count yet. Without a setup
// record every map is valid.
bool GameSession::IsMapValid(u32 map) const {
  if (m_setup == nullptr) return true;
  for (PlayerSetupData* player : m_setup->players) {
    if (player == nullptr || player->slotType != kST_Human) continue;
    if (player->ownedMaps.Find(map) < 0) return false;
  }
  return true;
}

// The starting entry is tested first, whatever its index. With 5 levels, index 3 and backward set,
// entries 3, 2, 1 and 0 are tried before giving up. A result of 0 can mean that nothing was found
// or that id 0 itself passed.
u32 GameSession::FindValidMap(s32 index, bool backward) const {
  const LevelRegistry* registry = LevelRegistry::Get();
  const s32 count = registry != nullptr ? s32(registry->GetLevelCount()) : 0;
  const s32 step = backward ? -1 : 1;
  const s32 start = index;
  s32 i = index;
  do {
    // An index outside the list, such as the -1 from FindMapIndex, stands for map id 0. The range
    // test also keeps a null registry from being used, because count is 0 then.
    const u32 map = i >= 0 && i < count ? registry->GetLevel(u32(i)).LevelID : 0;
    if (IsMapValid(map)) return map;
    i += step;
  } while (i >= 0 && i < count && i != start);
  return 0;
}

void GameSession::SetMap(u32 map, bool backward) {
  const LevelRegistry* registry = LevelRegistry::Get();
  // Without a level list, id 0 is the one id accepted.
  if (registry == nullptr ? map != 0 : !registry->IsLevelKnown(map)) return;
  // When no entry qualifies the id becomes 0, and that 0 is sent or stored like any other choice.
  if (!IsMapValid(map)) map = FindValidMap(FindMapIndex(map), backward);
  if (IsJoined()) {
    NetMsgSetMap message(s32(map), 0);
    m_net->SendToAll(message);
  } else if (m_setup != nullptr && m_setup->game != nullptr) {
    m_setup->game->map = map;
  }
}

// Takes the file's id as it is, without SetMap's ownership test. Without a level list the id is 0.
void GameSession::SetMapFile(const char* levelFile) {
  LevelRegistry* registry = LevelRegistry::Get();
  const u32 map = registry != nullptr ? registry->FindOrAddLevel(levelFile) : 0;
  if (IsJoined()) {
    NetMsgSetMap message(s32(map), 0);
    m_net->SendToAll(message);
  } else if (m_setup != nullptr && m_setup->game != nullptr) {
    m_setup->game->map = map;
  }
}

void GameSession::SetMission(u32 mission) {
  const LevelRegistry* registry = LevelRegistry::Get();
  if (registry == nullptr || registry->FindMission(mission) == nullptr) return;
  if (IsJoined()) {
    NetMsgSetMission message{s32(mission)};
    m_net->SendToAll(message);
  } else if (m_setup != nullptr && m_setup->game != nullptr) {
    m_setup->game->mission = mission;
  }
}

void GameSession::SetMissionFile(const char* missionFile) {
  LevelRegistry* registry = LevelRegistry::Get();
  const u32 mission = registry != nullptr ? registry->FindOrAddMission(missionFile) : 0;
  if (IsJoined()) {
    NetMsgSetMission message{s32(mission)};
    m_net->SendToAll(message);
  } else if (m_setup != nullptr && m_setup->game != nullptr) {
    m_setup->game->mission = mission;
  }
}

bool GameSession::StartGame() {
  if (m_net == nullptr || m_net->state == NetSession::kMatchEnded) return false;
  if (m_net->state == NetSession::kInMatch && GetHostType() != kHT_PartyMatch) return false;
  if (!IsLocalHost() || m_setup == nullptr || !m_setup->AllHumansReady()) return false;
  Launch();
  return true;
}

// Can be called without StartGame, and then neither readiness nor the network state is tested. The
// host test also guarantees that m_net is not null below.
void GameSession::Launch() {
  if (!IsLocalHost()) return;
  OnLaunch();
  NetMsgLaunch message(0, s32(m_net->flags));
  m_net->SendToAll(message);
}

// For kHT_Party the early return skips the OnMatchEnded hook as well as the statistic.
void GameSession::RecordMatchTime(u32 reason) {
  if (GetHostType() == kHT_Party) return;
  StatStore::Set(StatStore::Get().Global(), Name::Intern("MatchTime"), Any::FromFloat(m_matchTime, kMEMTAG_Stats));
  OnMatchEnded(reason);
}

void GameSession::EndMatch(u32 reason) {
  // Callers keep this to sessions with a network session; one without is
  // left alone rather than followed through a null pointer.
  if (m_net == nullptr) return;
  RecordMatchTime(reason);
  if (reason != 0) {
    // Needs the state as it was during the match, so it must run before the state changes below.
    // In a running party match, reason 4 calls OnMatchAbandoned but not OnMatchResult; reason 0
    // calls neither.
    if (GetHostType() == kHT_PartyMatch && m_net->state == NetSession::kInMatch) OnMatchAbandoned(reason);
    if (reason != kEndNoResult) OnMatchResult(reason);
  }
  // A kHT_Party session goes straight back to kReady and can launch again. Other types stop at
  // kMatchEnded, which StartGame refuses until ResetForLobby has moved the state to kReady.
  if (m_net->state == NetSession::kInMatch)
    m_net->state = GetHostType() == kHT_Party ? NetSession::kReady : NetSession::kMatchEnded;
  matchRunning = 0;
}

void GameSession::ResetForLobby() {
  if (m_net == nullptr) return;
  m_sessionTime = 0.0f;
  m_matchTime = 0.0f;
  // At 0 the countdown is idle, so Update will not turn policing on for a match that is over.
  m_timeoutCountdown = 0.0f;
  matchRunning = 0;
  if (m_net->state == NetSession::kMatchEnded) m_net->state = NetSession::kReady;
  // The hook runs before the slots are reset, so an override still sees the players of the last
  // match.
  OnResetForLobby();
  if (m_setup == nullptr) return;
  for (u32 slot = 0; slot < m_setup->GetPlayerCount(); ++slot) {
    PlayerSetupData* player = m_setup->players[slot];
    if (player == nullptr) continue;
    // Both conditions are needed to keep a slot: a human whose peer has gone is reset, and so is a
    // connected slot of another type.
    if (player->slotType == kST_Human && IsPeerConnected(s32(slot))) continue;
    player->Reset();
  }
}

// Example with slots H, A, O, A, start 0 and type A: slot 0 swaps with 1, giving A, H, O, A; slot
// 1 swaps with 3, giving A, A, O, H; nothing follows slot 2, so start ends at 2. Passing the same
// start on with another type groups that type next. The displaced slots do not keep their order,
// as H and O show.
void GameSession::GatherSlotsOfType(s32& start, s32 type) {
  const s32 count = s32(GetNumSlots());
  while (start < count) {
    if (m_setup->GetSlotType(start) != type) {
      s32 next = start + 1;
      while (next < count && m_setup->GetSlotType(next) != type) ++next;
      if (next >= count) return;
      SwapSlots(start, next);
    }
    ++start;
  }
}

// A slot number indexes both the peer table and the setup players, so the two are exchanged
// together and the host numbers follow their peers.
void GameSession::SwapSlots(s32 a, s32 b) {
  if (m_net != nullptr) {
    m_net->GetPeers().SwapPeers(a, b);
    // The else matters: with hostPeer 0 and a swap of 0 and 2, the first test makes it 2, and a
    // separate second test would turn it back to 0.
    if (m_net->hostPeer == a) m_net->hostPeer = b;
    else if (m_net->hostPeer == b) m_net->hostPeer = a;
    if (m_net->altHostPeer == a) m_net->altHostPeer = b;
    else if (m_net->altHostPeer == b) m_net->altHostPeer = a;
  }
  if (m_setup == nullptr) return;
  PlayerSetupData* first = m_setup->GetPlayer(a);
  if (first != nullptr) first->Swap(m_setup->GetPlayer(b));
}

s32 GameSession::AddAI(s32 team, bool active) {
  if (m_setup == nullptr || m_setup->GetPlayerCount() < 2) return -1;
  for (u32 slot = 1; slot < m_setup->GetPlayerCount(); ++slot) {
    PlayerSetupData* player = m_setup->players[slot];
    if (player == nullptr || (player->slotType != kST_None && player->slotType != kST_Open)) continue;
    // Reserved until the slot type arrives, so that a second AddAI in the
    // same frame does not take it.
    player->slotType = 3;
    // Replaces the reservation at once when not joined; while joined, the message's handler does
    // it later.
    SetSlotType(s32(slot), active ? kST_ActiveAI : kST_PassiveAI);
    AssignTeam(team, s32(slot));
    return s32(slot);
  }
  return -1;
}

// Open to any slot's request, but only up to kArbitrating, and refused where there is a single
// team. The sign test comes before the cast, which would turn a negative team into a large number.
void GameSession::RequestTeam(s32 team, s32 slot) {
  if (m_setup == nullptr || (m_net != nullptr && m_net->state > NetSession::kArbitrating)) return;
  if (m_setup->GetPlayer(slot) == nullptr || team < 0 || u32(team) >= m_setup->GetTeamCount() || IsSingleTeam()) return;
  if (IsJoined()) {
    NetMsgRequestTeam message(slot, team);
    m_net->SendToAll(message);
    return;
  }
  // With no session to decide on the request, it is granted on the spot, so both the requested and
  // the actual team are written.
  m_setup->SetRequestedTeam(slot, team);
  m_setup->SetTeam(slot, team);
}

// The host's counterpart to RequestTeam: it also works with a single team and stays open until the
// match itself begins.
void GameSession::AssignTeam(s32 team, s32 slot) {
  if (m_net == nullptr || m_setup == nullptr || !IsLocalHost() || m_net->state >= NetSession::kInMatch) return;
  if (m_setup->GetPlayer(slot) == nullptr || team < 0 || u32(team) >= m_setup->GetTeamCount()) return;
  if (IsJoined()) {
    SendAssignTeam(slot, team);
    return;
  }
  m_setup->SetRequestedTeam(slot, team);
  m_setup->SetTeam(slot, team);
}

// A slot without a peer, such as an AI's, is left alone.
void GameSession::Kick(s32 slot) {
  if (m_net == nullptr || m_net->GetPeers().GetPeer(slot) == nullptr) return;
  m_net->DisconnectPeer(slot, kNSC_Kicked);
}

void GameSession::SetAIDifficulty(u32 difficulty) {
  if (IsJoined()) {
    NetMsgAIDifficulty message{s32(difficulty)};
    m_net->SendToAll(message);
  } else if (m_setup != nullptr) {
    m_setup->SetDifficulty(difficulty);
  }
}

void GameSession::SetSlotType(s32 slot, s32 slotType) {
  if (m_setup == nullptr || m_setup->GetPlayer(slot) == nullptr) return;
  if (IsJoined()) {
    NetMsgSetSlot message(slot, slotType);
    m_net->SendToAll(message);
    return;
  }
  m_setup->SetSlotType(slot, slotType);
}

void GameSession::SendSyncRequest(s32 slot) {
  if (m_net == nullptr || (m_callbacks != nullptr && !m_callbacks->IsCurrentSession(this))) return;
  NetMsgSyncRequest request;
  request.player = slot;
  m_net->SendToAll(request);
}

// A kHT_Party session counts as single-team whatever its setup record says, which makes ApplySetup
// deal everyone team 0 and RequestTeam refuse.
bool GameSession::IsSingleTeam() const {
  return (m_setup != nullptr && m_setup->game != nullptr && m_setup->game->singleTeam != 0) ||
         GetHostType() == kHT_Party;
}

u32 GameSession::GetNumSlots() const { return m_setup != nullptr ? m_setup->GetPlayerCount() : 0; }

u32 GameSession::GetNumConnectedPeers() const { return m_net != nullptr ? m_net->GetPeers().CountPeers() : 0; }

bool GameSession::IsPeerConnected(s32 slot) const {
  return m_net != nullptr && m_net->GetPeers().GetPeer(slot) != nullptr;
}

// The slot itself is included when its peer is connected, so a lone connected player gives 1.
// Slots without a peer are not counted.
u32 GameSession::CountConnectedTeamMates(s32 slot) const {
  if (m_setup == nullptr || m_setup->GetPlayer(slot) == nullptr) return 0;
  const s32 team = m_setup->GetTeam(slot);
  // A negative team means no team yet; without this test, unassigned players would count as mates
  // of one another.
  if (team < 0) return 0;
  u32 count = 0;
  for (u32 i = 0; i < GetNumSlots(); ++i)
    if (m_setup->GetTeam(s32(i)) == team && IsPeerConnected(s32(i))) ++count;
  return count;
}

void GameSession::OnBegin(SetupRecord*) {
  if (m_callbacks != nullptr) m_callbacks->OnGatewayBegin(this);
}

// The clock starts before the listener is told, so the listener already finds matchRunning set.
void GameSession::OnStarted() {
  BeginMatchClock();
  if (m_callbacks != nullptr) m_callbacks->OnGatewayStarted(this);
}

// Stops the match clock but leaves the gateway alone; Update deletes it after the gateway's own
// call has returned.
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

// A true result implies that m_net exists, and Launch, GetJoinDenial and OnPeerRegistered use
// m_net on the strength of it.
bool GameSession::IsLocalHost() const { return m_net != nullptr && m_net->IsHost(); }

s32 GameSession::GetHostType() const {
  const NetSessionInfo* info = m_net != nullptr ? m_net->GetInfo() : nullptr;
  return info != nullptr ? info->hostType : 0;
}

// One bit per slot: slot 5 is bit 0x20. The range test keeps the shift defined for a 32-bit mask,
// so slots from 32 up answer false.
bool GameSession::IsSlotJoined(s32 slot) const { return slot >= 0 && slot < 32 && (m_joinedSlots & (1u << slot)) != 0; }

void GameSession::CloseRecording() {
  if (m_gateway != nullptr) m_gateway->CloseRecording();
}

void GameSession::OnSessionStarted(s32 value) {
  if (m_callbacks != nullptr) m_callbacks->OnSessionOpened(this, value != 0);
}

// Asks the session manager, unlike the overload without a parameter, which asks the network
// session.
s32 GameSession::GetLocalSlot(s32 hostType) {
  return m_callbacks != nullptr ? m_callbacks->GetLocalSlot(this, hostType) : -1;
}

u64 GameSession::GetPartyId(s32 hostType) { return m_callbacks != nullptr ? m_callbacks->GetPartyId(this, hostType) : 0; }

// Without a callbacks object the peer is accepted and `slot` is left as the caller set it.
bool GameSession::AcceptPeer(u32 a, u32 b, s32 c, s32& slot) {
  return m_callbacks != nullptr ? m_callbacks->AcceptPeer(this, a, b, c, slot) : true;
}

s32 GameSession::GetJoinDenial() {
  if (!IsLocalHost()) return 0;
  // As host, any state but kReady refuses the join before the manager is asked.
  if (m_net->state != NetSession::kReady) return kNSC_AlreadyLaunching;
  return m_callbacks != nullptr ? m_callbacks->GetJoinDenial(this) : 0;
}

void GameSession::OnPeerRegistered(s32 slot) {
  if (slot >= 0 && slot < 32) m_joinedSlots |= 1u << slot;
  if (m_setup == nullptr) return;
  PlayerSetupData* player = m_setup->GetPlayer(slot);
  // Done before the host sends the record below, so the copy the newcomer receives already shows
  // its slot as a pending human.
  if (player != nullptr && player->slotType != kST_Human) player->slotType = kST_PendingHuman;
  if (!IsLocalHost()) return;
  // The host's record is the one every peer plays with.
  if (slot != GetLocalSlot()) {
    NetMsgSetupData message(*m_setup, GetHostType(), s32(m_net->flags));
    m_net->SendToPeer(message, slot);
  }
  // A slot that already has a team keeps it; only a negative team leads to an assignment.
  if (player != nullptr && player->team >= 0) return;
  s32 team = 0;
  if (GetHostType() == kHT_PartyMatch) {
    team = 1;
  } else if (!IsSingleTeam()) {
    // Goes to the smaller team, with ties to team 0: two players on team 0 and one on team 1 give
    // team 1, while one on each gives team 0.
    team = m_setup->GetNumPlayersOnTeam(1) < m_setup->GetNumPlayersOnTeam(0) ? 1 : 0;
  }
  SendAssignTeam(slot, team);
}

void GameSession::OnPeerRemoved(s32 slot, u32 reason, bool locallyInitiated) {
  // The manager hears of it while the slot's bit is still set, so IsSlotJoined still answers true
  // during the callback.
  if (m_callbacks != nullptr) m_callbacks->OnPeerLeft(this, slot, reason, locallyInitiated);
  if (slot >= 0 && slot < 32) m_joinedSlots &= ~(1u << slot);
  // The local side unregistering its own channels is the session closing,
  // not a peer that went away.
  if (reason == kNSC_ChannelsUnregistered && locallyInitiated) return;
  // A new host is sought only when the peer that left held one of the two host places.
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
  // In a party match, readiness waits until no slot is pending, and without a setup record it is
  // not sent. Otherwise the local slot's own join triggers it, so other players' joins do not
  // repeat the message.
  const bool present = GetHostType() == kHT_PartyMatch
                           ? m_setup != nullptr && m_setup->GetNumPendingHumans() == 0
                           : slot == GetLocalSlot();
  if (!present) return;
  NetMsgReady ready(1);
  m_net->SendToAll(ready);
}

void GameSession::LogSetup() const {
  if (m_setup == nullptr) return;
  const GameSetupData* game = m_setup->game;
  Log::Print(kLOGCHAN_2, kLOG_Info, "session: %u slots, %u teams, map %u, mission %u%s", m_setup->GetPlayerCount(),
             m_setup->GetTeamCount(), game != nullptr ? game->map : 0, game != nullptr ? game->mission : 0,
             m_rules != nullptr ? ", rules made" : ", no rules");
  for (u32 slot = 0; slot < m_setup->GetPlayerCount(); ++slot)
    Log::Print(kLOGCHAN_2, kLOG_Info, "session: slot %u type %d team %d", slot, m_setup->GetSlotType(s32(slot)),
               m_setup->GetTeam(s32(slot)));
}
