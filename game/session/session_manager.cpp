/*
 * Owns the game sessions, the local player's profile and the hook objects that lower layers call,
 * and controls the lifetime of the network transport. The constructor publishes the manager and
 * installs the hooks; Init then makes the profile, without which no game can be created or joined.
 * Hosting and joining both add a session, open its network side and let AdoptOpenedSession keep or
 * drop it. Update drives the profile, transport, sessions and finder, and acts on failed
 * connections and profile changes. Those can end in Reset, which either holds the present state or
 * removes the sessions and starts a fresh transport.
 */
#include "game/session/session_manager.h"
#include "game/session/session_manager_callbacks.h"

#include <new>

#include "app/input/input_mapping.h"
#include "app/script/stat_list.h"
#include "camera/camera_shake_data.h"
#include "object/reflection/any.h"
#include "platform/thread.h"
#include "ui/screens/message_box_queue.h"
#include "ui/localisation/system_line_codes.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules.h"
#include "game/session/session_lobby.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/lobby_messages.h"
#include "net/lockstep/input_gateway.h"
#include "net/session/net_profile.h"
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

// Set by the constructor. The destructor clears it only while it still points to the manager being
// destroyed.
SessionManager* g_sessionManager = nullptr;

void SleepFrame(u32 milliseconds) { plat::SleepMs(milliseconds); }

// Never null, since SetFrameSleeper puts SleepFrame back when given null; Update calls it without
// a test.
SessionManager::FrameSleeper g_frameSleeper = &SleepFrame;

// A game runs in this session: it has rules.
bool SessionRunsGame(const GameSession* session) { return session != nullptr && session->GetRules() != nullptr; }

// Ends the gateway's match without the rules hearing of it, after every
// pause request is dropped.
void StopGatewayMatch(GameSession* session) {
  InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr;
  if (gateway == nullptr) return;
  gateway->ReleasePause(true);
  gateway->ExitMatch(false);
}

// Returns the box's ticket, which the caller keeps to see whether that box is still the last one
// queued.
s32 QueueErrorBox() {
  return QueueMessageBox(SystemLineCodeText(kLC_TitleError), SystemLineCodeText(kLC_ErrorInternal), 1, nullptr,
                         0);
}

// Counterpart of placement new into MemNew memory: the destructor is called by hand and the block
// goes back through MemFree. The pointer is taken by reference and nulled, so a second call does
// nothing.
template <class T>
void DestroyTitleObject(T*& object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
  object = nullptr;
}

// Looks up the manager and its profile on each call, so it returns null before the profile is made
// and needs no update when one appears.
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

// The game type picks the class by name: the type "Abc" asks for "AbcSessionManager". An empty
// name or a failed creation returns null, and Init is not run.
SessionManager* SessionManager::Create(const GameSetupParams& params, SessionManagerCallbacks* callbacks) {
  String className(params.gameType.CStr());
  className.AppendText("SessionManager");
  const Name name = Name::Intern(className.CStr(), kNAME_Find);
  if (name.IsEmpty()) return nullptr;
  RTTIObject* object = CreateObjectByTypeName(name, GetStaticType());
  SessionManager* manager = static_cast<SessionManager*>(object);
  if (manager == nullptr) return nullptr;
  manager->Init(callbacks, params);
  return manager;
}

void SessionManager::SetFrameSleeper(FrameSleeper sleeper) { g_frameSleeper = sleeper != nullptr ? sleeper : &SleepFrame; }

void SessionManager::Init(SessionManagerCallbacks* callbacks, const GameSetupParams& params) {
  m_callbacks = callbacks;
  m_setupParams = params;
  // Stored before ApplySettings, which reads this member and not the parameters. The constructor's
  // own call could only use the value the member had then.
  gameTimeout = params.gameTimeout;
  loadTimeout = params.loadTimeout;
  if (m_sessions != nullptr) ApplySettings();
  // The local player's profile comes with the manager, made with the
  // parameters' flags.
  profileFlags = params.flags;
  SetLocalController(0);
}

// The first call makes the profile. Later calls keep it and only move its network profile to
// another controller index, so the profile pointers held by open sessions stay valid.
void SessionManager::SetLocalController(s32 index) {
  if (m_profile != nullptr) {
    NetProfile* net = m_profile->GetNetProfile();
    if (net != nullptr && net->controllerIndex != index) net->controllerIndex = index;
    return;
  }
  void* memory = MemNew(sizeof(GameProfile), kMEMTAG_TitleMisc);
  if (memory == nullptr) return;
  m_profile = ::new (memory) GameProfile(index, this);
  m_profile->Init(profileFlags);
  // Every session's network session speaks for the new profile.
  if (m_sessions == nullptr) return;
  // The highest slot is itself included, and slots below it may be empty, hence the null test on
  // each session.
  for (s32 slot = 0; slot <= m_sessions->GetHighestSlot(); ++slot) {
    GameSession* session = m_sessions->GetSession(slot);
    if (session != nullptr && session->GetNetSession() != nullptr)
      session->GetNetSession()->profile = m_profile->GetNetProfile();
  }
}

SessionManager::SessionManager() {
  g_sessionManager = this;
  SetInputOptionsSource(&SessionProfileOptions);
  // The transport comes first because ApplySettings below sets its timeout and would do nothing
  // without one.
  NetManager::Create();
  m_sessions = new SessionTable;
  if (m_sessions != nullptr) ApplySettings();
  m_lockstepLink = new (MemNew(sizeof(SessionLockstepLink), kMEMTAG_TitleMisc)) SessionLockstepLink(*this);
  m_simHooks = new (MemNew(sizeof(SessionSimHooks), kMEMTAG_TitleMisc)) SessionSimHooks(*this);
  m_gatewayHooks = new (MemNew(sizeof(SessionGatewayHooks), kMEMTAG_TitleMisc)) SessionGatewayHooks(*this);
  SetLockstepSessionLink(m_lockstepLink);
  SetSessionHooks(m_simHooks);
  SetInputGatewayHooks(m_gatewayHooks);
  // Camera shakes and gameplay rumble the pads through the session's table.
  SetRumbleStarter(&StartRumble);
  // The lobby may be missing if memory runs out, so code that uses m_lobby must test it first.
  void* lobby = MemNew(sizeof(SessionLobby), kMEMTAG_TitleMisc);
  if (lobby != nullptr) {
    m_lobby = ::new (lobby) SessionLobby(*this);
    SetLobbyHooks(m_lobby);
  }
}

SessionManager::~SessionManager() {
  // Sessions go before the transport they are registered with.
  delete m_sessions;
  // Nulled at once because the hooks are still installed at this point, and GetCurrentSession
  // tests this pointer before it uses the table.
  m_sessions = nullptr;
  SimGamepadTable::Get().Destroy();
  SetRumbleStarter(nullptr);
  // A hook is withdrawn only while it is still this manager's own, so one installed by somebody
  // else stays. This must happen before the objects are destroyed below, or the lower layers would
  // keep dangling pointers.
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
    // Withdrawn before the profile goes, since the options source returns a pointer into that
    // profile.
    SetInputOptionsSource(nullptr);
    g_sessionManager = nullptr;
  }
  // The profile outlives the sessions because their network sessions point to its network profile.
  if (m_profile != nullptr) {
    m_profile->~GameProfile();
    MemFree(m_profile);
  }
  m_profile = nullptr;
  NetManager::Destroy();
}

SessionManager* SessionManager::Get() { return g_sessionManager; }

// A limit of zero or less is raised to 1, so the record has at least one player and one team. The
// caller owns the result.
SetupData* SessionManager::CreateSetupData() {
  SetupData* setup = new SetupData(maxPlayers > 0 ? maxPlayers : 1, teamCount > 0 ? teamCount : 1);
  if (setup != nullptr) setup->AllocateSlots();
  return setup;
}

// The new session is in no table yet; the caller must add it with AddSession or delete it.
GameSession* SessionManager::CreateSession() { return new GameSession(this); }

// Failures and profile changes are handled before the transport and sessions update. Both may call
// Reset, which replaces the transport, so NetManager::Get is asked only afterwards. The profile
// updates before CheckProfileState, so a level raised there is acted on in the same frame.
void SessionManager::Update(f32 dt) {
  CheckConnectionLost();
  if (m_profile != nullptr) m_profile->Update(dt);
  CheckProfileState();
  if (NetManager* transport = NetManager::Get()) transport->Update(dt);
  if (m_sessions != nullptr) {
    m_sessions->Update(dt);
    if (HasLocalPlayer()) {
      bestPeerTimer -= dt;
      // UpdateBestPeer sets the timer back to 1.0, so with a dt of 0.25 the search runs on every
      // fourth update.
      if (bestPeerTimer <= 0.0f) UpdateBestPeer();
    }
  }
  if (m_finder != nullptr) m_finder->Update(dt);
  if (frameSleepMs != 0) g_frameSleeper(frameSleepMs);
  // Looked up only now, because the steps above may have changed or removed the current session.
  GameSession* current = GetCurrentSession();
  NetSession* currentNet = current != nullptr ? current->GetNetSession() : nullptr;
  if (currentNet != nullptr && currentNet->state == NetSession::kInMatch && (m_setupParams.flags & 0x2000) != 0) {
    matchPeriodTimer -= dt;
    if (matchPeriodTimer <= 0.0f) matchPeriodTimer = 5.0f;
  }
  // Comparing with the last reported session limits the log to one line per change of session.
  // Reset clears the pointer when it removes the sessions.
  if (current != nullptr && current != m_reportedSession) {
    m_reportedSession = current;
    Log::Print(kLOGCHAN_2, kLOG_Info, "session: host type %d ready, local slot %d%s", current->GetHostType(),
               current->GetLocalSlot(), current->IsLocalHost() ? " (host)" : "");
  }
}

GameSession* SessionManager::GetCurrentSession() const {
  if (m_sessions == nullptr) return nullptr;
  // Mode 3 is set by FindGames when a party looks for a match. While it lasts the party session
  // counts as current, whichever session the table calls active.
  return mode == 3 ? m_sessions->FindSession(kHT_Party) : m_sessions->GetActiveSession();
}

GameSession* SessionManager::GetNewestSession() const {
  return m_sessions != nullptr ? m_sessions->GetNewestSession() : nullptr;
}

// True only once the session has rules. A session still in its lobby answers false even if the
// local player has a slot, so use GetLocalSlot to ask about the slot.
bool SessionManager::HasLocalPlayer() const { return SessionRunsGame(GetCurrentSession()); }

bool SessionManager::CreateRules() {
  GameSession* session = GetCurrentSession();
  return session != nullptr && session->CreateRules() != nullptr;
}

void SessionManager::DestroyCurrentRules() {
  if (GameSession* session = GetCurrentSession()) session->DestroyRules();
}

// Without a running game this is a full Reset. With one, only the gateway's match is ended, and
// the session and its rules are not removed here.
void SessionManager::QuitGame() {
  GameSession* session = GetCurrentSession();
  if (!SessionRunsGame(session)) {
    Reset();
    return;
  }
  StopGatewayMatch(session);
}

void SessionManager::SendPlayerInfoToAll() {
  if (m_lobby == nullptr || m_sessions == nullptr) return;
  for (s32 slot = 0; slot <= m_sessions->GetHighestSlot(); ++slot) {
    GameSession* session = m_sessions->GetSession(slot);
    NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
    if (net == nullptr) continue;
    NetMsgPlayerInfo info(true);
    m_lobby->FillLocalPlayerInfo(info);
    net->SendToAll(info);
  }
}

void SessionManager::ResetAllSessions(u32 reason) {
  // Saved before the sessions are looked at, so the options are kept even if there is no session
  // to end.
  if (m_profile != nullptr) m_profile->SaveOptions();
  if (m_sessions == nullptr) return;
  for (s32 slot = 0; slot <= m_sessions->GetHighestSlot(); ++slot) {
    GameSession* session = m_sessions->GetSession(slot);
    if (session != nullptr && session->GetNetSession() != nullptr) session->EndMatch(reason);
  }
}

// The outcome depends on holdState at the end: zero removes every session, rebuilds the transport
// and returns to mode 0, while any other value leaves all three as they are.
void SessionManager::Reset() {
  joinIndex = -1;
  autoJoin = 0;
  // The value 3 is kept because OnProfileStateChanged sets it just before calling here, to stop
  // the teardown at the end.
  if (holdState != 3) holdState = 0;
  bestPeer = -1;
  wantedMaxPlayers = 0;
  // hardReset works once: it turns the reason from 0 into 4 for this call and is cleared straight
  // after.
  ResetAllSessions(hardReset != 0 ? 4 : 0);
  hardReset = 0;
  delete m_finder;
  m_finder = nullptr;

  GameSession* current = GetCurrentSession();
  NetSession* currentNet = current != nullptr ? current->GetNetSession() : nullptr;
  // A party match falls back to its party session. The exception is mode 4 with a network session
  // that has not yet reached kInMatch, which stays current.
  if (current != nullptr && current->GetHostType() == kHT_PartyMatch &&
      !(mode == 4 && currentNet != nullptr && currentNet->state < NetSession::kInMatch)) {
    GameSession* party = m_sessions->FindSession(kHT_Party);
    NetSession* partyNet = party != nullptr ? party->GetNetSession() : nullptr;
    // The party is told to stop searching only if the match had no error and the search mode was
    // still on.
    if (partyNet != nullptr && currentNet != nullptr && currentNet->error == 0 && mode == 3) {
      NetMsgStopFind stop;
      partyNet->SendToAll(stop);
      stopFindSent = 1;
    }
    // Called before mode is set to 2, because SetActiveSession sets mode to 0 when it finds no
    // party session.
    SetActiveSession(kHT_Party);
    mode = 2;
    // Looked up again because the match session was just taken out of the table and must not be
    // used below.
    current = GetCurrentSession();
  }
  if (current != nullptr) {
    const s32 hostType = current->GetHostType();
    // A plain or LAN session goes back to its lobby here, LAN only with a profile. holdState 2
    // then makes the function return before the teardown.
    if (stopFindSent != 0 && (hostType == kHT_None || (m_profile != nullptr && hostType == kHT_LAN))) {
      if (current->GetNetSession() != nullptr) current->ResetForLobby();
      holdState = 2;
    }
    UpdateSendRate();
    if (NetSession* net = current->GetNetSession()) {
      NetMsgReady ready(1);
      net->SendToAll(ready);
    }
  }
  stopFindSent = 0;
  if (holdState != 0) return;
  if (m_sessions != nullptr) m_sessions->RemoveAll();
  mode = 0;
  m_reportedSession = nullptr;
  // The sessions leave the transport in the table's next update; the new
  // transport starts without them.
  if (m_sessions != nullptr) m_sessions->Update(0.0f);
  NetManager::Destroy();
  NetManager::Create();
  // The new transport knows nothing of the earlier timeout, so it is set again.
  ApplySettings();
}

// Only the newest session is examined. With a game running the match is stopped and the session
// kept; otherwise the failure ends in Reset.
void SessionManager::CheckConnectionLost() {
  GameSession* newest = GetNewestSession();
  NetSession* net = newest != nullptr ? newest->GetNetSession() : nullptr;
  if (net == nullptr || net->state != NetSession::kFailed) return;
  if (HasLocalPlayer()) {
    // The box stays on screen until the player closes it; one is enough.
    if (!IsLastQueuedMessageBox(m_boxTicket)) m_boxTicket = QueueErrorBox();
    StopGatewayMatch(GetCurrentSession());
    return;
  }
  if (mode == 1) {
    // Mode 1 reports through lastResult and shows no box. If the error is 23, a kHT_None session
    // gives 23, while any other host type gives 4.
    lastResult = newest->GetHostType() == kHT_None ? net->error : 4;
  } else if (m_profile == nullptr || m_profile->stateChangeLevel == 0) {
    // Shown only while no profile change is recorded, since levels 2 and 3 would make
    // CheckProfileState clear the box queue again.
    m_boxTicket = QueueErrorBox();
  }
  Reset();
}

// Levels 0 and 5 need no work, and 5 marks a change already dealt with. For example, level 2
// clears the boxes, quits the game and becomes 5, so the next update returns early. Level 1 or 4
// goes to 5 without quitting.
void SessionManager::CheckProfileState() {
  if (m_profile == nullptr) return;
  // Held by reference, so the final test sees a level that QuitGame may have changed, and the 5 is
  // written to the profile.
  s32& level = m_profile->stateChangeLevel;
  if (level == 0 || level == 5) return;
  if (level == 2 || level == 3) {
    ClearMessageBoxQueue();
    QuitGame();
  }
  if (level < 5) level = 5;
}

void SessionManager::UpdateBestPeer() {
  // Restarted before any early return, so a missing network session does not cause a new attempt
  // on every update.
  bestPeerTimer = 1.0f;
  bestPeer = -1;
  GameSession* session = GetCurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  if (net == nullptr) return;
  // The quickest round trip among the other peers.
  s32 best = -1;
  for (u32 slot = 0; slot < net->GetPeers().SlotCount(); ++slot) {
    if (s32(slot) == net->GetLocalSlot() || net->GetPeers().GetPeer(s32(slot)) == nullptr) continue;
    const s32 roundTrip = net->GetPeerRoundTrip(s32(slot));
    // A negative round trip is no usable time and would otherwise beat every real one.
    if (roundTrip < 0) continue;
    // The first usable peer is taken as it is, then only a strictly smaller time replaces it. With
    // 80, 40 and 40 in slots 1, 2 and 3, slot 2 wins, as the lower slot keeps a tie.
    if (bestPeer < 0 || roundTrip < best) {
      best = roundTrip;
      bestPeer = s32(slot);
    }
  }
}

// The index is the id the finder gave to a found game, not its place in the list. Zero means
// success, and every result is also left in lastResult.
u32 SessionManager::JoinGame(s32 index) {
  lastResult = 0;
  if (m_finder == nullptr) return lastResult = kResultNoFinder;
  const NetSessionInfo* found = m_finder->FindFound(index);
  if (found == nullptr) return lastResult = kResultNotFound;
  if (m_profile == nullptr || (found->hostType != kHT_None && found->hostType != kHT_LAN))
    return lastResult = kResultUnsupportedHostType;
  if (m_sessions == nullptr) return lastResult = kResultNoSession;
  GameSession* session = CreateSession();
  if (session == nullptr) return lastResult = kResultNoSession;
  // Added before it is opened, so that on failure RemoveNewest drops exactly this session. No
  // other session may be added in between.
  m_sessions->AddSession(session);
  if (!session->OpenNetSession(found, m_setupParams.flags | netFlags, nullptr, m_profile->GetNetProfile())) {
    m_sessions->RemoveNewest();
    return lastResult = kResultNoSession;
  }
  return AdoptOpenedSession(session, session->GetNetSession()->Join(*found));
}

// Tries the found games from the front and drops each one that fails, so the loop ends when the
// list is empty. The individual failure codes are then replaced by kResultUnsupportedHostType,
// which is also the answer for a list that was empty from the start.
u32 SessionManager::JoinFirstFoundGame() {
  while (m_finder != nullptr && m_finder->GetFoundCount() > 0) {
    joinIndex = m_finder->GetFoundId(0);
    if (JoinGame(joinIndex) == 0) return 0;
    // The finder is tested again because the join attempt runs other code before this point.
    if (m_finder != nullptr) m_finder->DropFound(0);
  }
  return lastResult = kResultUnsupportedHostType;
}

// A party-match search needs a party session as the current one and no party match as the newest.
// Any other search needs there to be no current session at all.
bool SessionManager::FindGames(s32 hostType) {
  if (hostType == kHT_PartyMatch) {
    GameSession* current = GetCurrentSession();
    GameSession* newest = GetNewestSession();
    if (current == nullptr || current->GetHostType() != kHT_Party) return false;
    if (newest != nullptr && newest->GetHostType() == kHT_PartyMatch) return false;
    mode = 3;
    // Only the party's host searches. The other members enter mode 3 and report success without
    // using a finder.
    if (!current->IsLocalHost()) return true;
  } else if (GetCurrentSession() != nullptr) {
    return false;
  }
  if (m_finder == nullptr) return false;
  NetSessionInfo info;
  FillSessionInfo(hostType, false, info);
  if (m_finder->StartSearch(info, 0)) return true;
  // A finder that could not start is discarded, so a later JoinGame returns kResultNoFinder.
  delete m_finder;
  m_finder = nullptr;
  return false;
}

// Removes sessions from the newest down until one of the wanted type is on top. With a party and
// then a party match in the table, asking for the party drops the match. If no session fits, the
// table ends up empty and mode becomes 0.
void SessionManager::SetActiveSession(s32 hostType) {
  if (m_finder != nullptr) m_finder->Stop();
  if (m_sessions == nullptr) return;
  while (GameSession* top = m_sessions->GetNewestSession()) {
    if (top->GetHostType() == hostType) {
      // The finder was stopped above, so a local host has to advertise the session that is now on
      // top.
      if (top->IsLocalHost() && m_finder != nullptr && top->GetNetSession()->GetInfo() != nullptr)
        m_finder->Advertise(*top->GetNetSession()->GetInfo());
      return;
    }
    m_sessions->RemoveNewest();
  }
  mode = 0;
}

bool SessionManager::MutateType(s32 hostType, bool flag) {
  (void)flag;
  if (m_profile == nullptr || (hostType != kHT_None && hostType != kHT_LAN)) return false;
  if (mode != 2 && mode != 4) return false;
  GameSession* session = GetCurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  if (net == nullptr || !session->IsLocalHost() || net->state >= NetSession::kArbitrating) return false;
  // The party-match lobby that could change its type needs online
  // services this platform does not have.
  return false;
}

// Zero lets the player join, anything else is the reason for refusal. A wantedMaxPlayers of 0 sets
// no limit; with 4, a session holding 4 humans gives 15 and one holding 3 gives 0.
s32 SessionManager::GetJoinDenial(GameSession* session) {
  if (session == nullptr) return 0;
  if (session->GetHostType() == kHT_PartyMatch && mode != 3) return 14;
  SetupData* setup = session->GetSetup();
  if (wantedMaxPlayers != 0 && setup != nullptr && setup->GetNumHumanPlayers() >= wantedMaxPlayers) return 15;
  return 0;
}

void SessionManager::OnPeerLeft(GameSession* session, s32 slot, u32 reason, bool /*locallyInitiated*/) {
  UpdateSendRate();
  // While a party is in mode 3, one peer leaving fails the whole party-match session.
  if (mode == 3 && session != nullptr && session->GetHostType() == kHT_PartyMatch && session->GetNetSession() != nullptr)
    session->GetNetSession()->Fail(23);
  // The outcome is recorded only for a real slot of the current session while its game runs;
  // departures from a lobby leave no statistics.
  if (!HasLocalPlayer() || session != GetCurrentSession() || slot < 0) return;
  StatTable* table = StatStore::Get().PlayerTable(u32(slot));
  if (table == nullptr) return;
  // Only reason 22 counts as released. Every other reason is stored as having left.
  const s32 outcome = reason == 22 ? kOutcomeReleased : kOutcomeLeft;
  StatStore::Set(*table, Name::Intern("Outcome"), Any::FromUInt(u32(outcome), kMEMTAG_Stats));
}

// A nonzero a hands the network profile to all open sessions again and allows the change level to
// rise; b picks level 3 over level 2. The level is acted on later, in CheckProfileState.
void SessionManager::OnProfileStateChanged(bool /*ignored*/, s32 a, s32 b) {
  if (a != 0 && m_profile != nullptr && m_sessions != nullptr) {
    for (s32 slot = 0; slot <= m_sessions->GetHighestSlot(); ++slot) {
      GameSession* session = m_sessions->GetSession(slot);
      if (session != nullptr && session->GetNetSession() != nullptr)
        session->GetNetSession()->profile = m_profile->GetNetProfile();
    }
  }
  const s32 level = b != 0 ? 3 : 2;
  GameSession* current = GetCurrentSession();
  if (current == nullptr) {
    if (a != 0 && resetOnProfileChange != 0) {
      // The level is only ever raised here, so a 3 is not lowered to 2 and a handled 5 is not
      // reopened.
      if (m_profile != nullptr && m_profile->stateChangeLevel < level) m_profile->stateChangeLevel = level;
      holdState = 3;
      Reset();
    }
    return;
  }
  // A running game is not stopped from inside this call; the next CheckProfileState quits it. In
  // the remaining cases the peers are just sent the new player info.
  if (SessionRunsGame(current) && a != 0) {
    if (m_profile != nullptr && m_profile->stateChangeLevel < level) m_profile->stateChangeLevel = level;
    return;
  }
  if (NetSession* net = current->GetNetSession()) {
    if (m_lobby == nullptr) return;
    NetMsgPlayerInfo info(true);
    m_lobby->FillLocalPlayerInfo(info);
    net->SendToAll(info);
  }
}

void SessionManager::OnControllerLost() {
  // A negative value means no player holds the primary controller, so there is nobody to ask.
  if (GetPrimaryControllerPlayer() < 0) return;
  // The ticket is shared with the connection error box, so this box is not added while that one is
  // the last in the queue.
  if (!IsLastQueuedMessageBox(m_boxTicket))
    m_boxTicket = QueueMessageBox(SystemLineCodeText(kLC_TitleController), SystemLineCodeText(kLC_ControllerReconnect),
                                  1, nullptr, 0);
}

void SessionManager::FillSessionInfo(s32 hostType, bool party, NetSessionInfo& info) {
  info.hostType = hostType;
  GetLocalUserName(info.name);
  info.maxPlayers = maxPlayers;
  info.teamCount = teamCount;
  // A party is a single team, so its size is one team's share: 8 players in 2 teams give 4, and 7
  // in 2 give 3. A teamCount of 0 keeps maxPlayers whole and avoids dividing by zero.
  if (hostType == kHT_Party || party) {
    info.teamCount = 1;
    info.maxPlayers = teamCount != 0 ? maxPlayers / teamCount : maxPlayers;
  }
  NetManager* transport = NetManager::Get();
  // A party match may bring several players from this side, so the transport is asked for the
  // number. Without a transport, and for other host types, it is 1.
  if (hostType == kHT_PartyMatch && transport != nullptr) {
    info.localPlayers = static_cast<s32>(transport->GetPlayerCount(1, transport->GetLocalIndex()));
  } else {
    info.localPlayers = 1;
  }
  info.joinType = 3;
}

u32 SessionManager::CreateGame(s32 hostType, bool party) {
  lastResult = 0;
  if (m_profile == nullptr || (hostType != kHT_None && hostType != kHT_LAN))
    return lastResult = kResultUnsupportedHostType;
  if (m_sessions == nullptr) return lastResult = kResultNoSession;
  GameSession* session = CreateSession();
  if (session == nullptr) return lastResult = kResultNoSession;
  m_sessions->AddSession(session);
  NetSessionInfo info;
  FillSessionInfo(hostType, party, info);
  // The id must exist before the session is opened, since the same info is passed to both
  // OpenNetSession and Host.
  info.GenerateSessionId();
  if (!session->OpenNetSession(&info, netFlags, nullptr, m_profile->GetNetProfile())) {
    m_sessions->RemoveNewest();
    return lastResult = kResultNoSession;
  }
  if (SetupData* setup = session->GetSetup()) {
    if (setup->game != nullptr) setup->game->singleTeam = party ? 1 : 0;
  }
  return AdoptOpenedSession(session, session->GetNetSession()->Host(info));
}

// Takes the result of Host or Join, where zero is success. On failure the newest session is
// removed, so the given session must still be the newest and must not be used by the caller
// afterwards.
u32 SessionManager::AdoptOpenedSession(GameSession* session, u32 result) {
  if (result != 0) {
    m_sessions->RemoveNewest();
  } else {
    UpdateSendRate();
    // Mapped only after success, so the table never links a network session whose start was
    // refused.
    m_sessions->MapSession(session->GetNetSession(), session);
    // Mode 3 is kept so that the party stays the current session while its match opens; every
    // other mode becomes 1.
    if (mode != 1 && mode != 3) mode = 1;
  }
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

// The message stays the caller's. False also covers having no current network session.
bool SessionManager::SendToCurrentSession(NetMessage& message) {
  GameSession* session = GetCurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  return net != nullptr && net->SendToAll(message);
}

void SessionManager::KickPeer(s32 slot) {
  GameSession* session = GetCurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  // Testing the peer first makes a repeated kick, or one for an empty slot, do nothing.
  if (net == nullptr || net->GetPeers().GetPeer(slot) == nullptr) return;
  net->DisconnectPeer(slot, kNSC_Unreachable);
}

void SessionManager::ApplySettings() {
  // The transport takes a value a thousand times finer than the setting: 30 is passed as 30000.
  // The call is needed after each NetManager::Create, or the new transport lacks the setting.
  if (NetManager* transport = NetManager::Get()) transport->SetTimeout(gameTimeout * 1000);
}

void SessionManager::SetTimeoutsEnabled(bool on) {
  if (m_sessions != nullptr) m_sessions->SetTimeoutsEnabled(on, loadTimeout);
}

// The rules and the recording and playback settings are put on the session before StartGateway, so
// they are in place when the gateway starts. The game world then reads its input through the
// gateway, while the FX world runs on real-time input.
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

// Passing false does not drop every pause request, as StopGatewayMatch does with true.
void SessionManager::ResumeGame() {
  GameSession* session = GetCurrentSession();
  if (InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr) gateway->ReleasePause(false);
}

bool SessionManager::IsGamePaused() const {
  GameSession* session = GetCurrentSession();
  InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr;
  // A gateway still waiting to start is reported as not paused.
  if (gateway == nullptr || gateway->IsPendingStart()) return false;
  const SetupRecord* setup = gateway->GetSetup();
  // The gateway's own pause counts only if the setup record has at least one slot of type 5;
  // otherwise the game is reported as running.
  return setup != nullptr && setup->CountSlots(5) > 0 && gateway->IsPaused();
}

void SessionManager::OnGatewayBegin(GameSession* session) {
  if (m_callbacks != nullptr) m_callbacks->OnGameStarted(session);
}

// The match clock starts when the lockstep side reports the match as started, not in StartGame.
void SessionManager::OnMatchStarted() {
  if (GameSession* session = GetCurrentSession()) session->BeginMatchClock();
}

void SessionManager::RequestMissingPlayerSync() {
  GameSession* session = GetCurrentSession();
  // Only the host asks, so the peers do not each send the same requests. Party sessions are left
  // out.
  if (session == nullptr || !session->IsLocalHost() || session->GetHostType() == kHT_Party) return;
  if (GetLocalSlot() < 0) return;
  GameRules* rules = session->GetRules();
  NetSession* net = session->GetNetSession();
  if (rules == nullptr || net == nullptr) return;
  for (u32 slot = 0; slot < rules->GetPlayerSlotCount(); ++slot) {
    // A slot qualifies when the rules still have a player there but the network has no peer. With
    // players in slots 0 to 3 and peers in 0, 1 and 3, one request goes out, for player 2.
    if (rules->GetPlayer(s32(slot)) < 0 || net->GetPeers().GetPeer(s32(slot)) != nullptr) continue;
    NetMsgSyncRequest request;
    request.player = s32(slot);
    net->SendToAll(request);
  }
}
