/*
 * Drives real SessionManager and GameSession objects frame by frame and checks how they create,
 * join, lose, leave and reset sessions. Most tests call SetLocalController(0) first, because
 * CreateGame answers 5 while there is no profile. They then either host through CreateGame and
 * step Update until the session is ready, or push a session on the table by hand and write its
 * network state directly. A SessionManager brings its own NetManager, while tests around a bare
 * GameSession create and destroy one themselves. The message registry, message box queue, stat
 * store and frame sleeper are global too, so a test that fills or replaces one of them clears it
 * before it ends.
 */
#include "game/session/session_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/session/game_session.h"
#include "game/session/session_table.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "net/session/session_messages.h"
#include "net/transport/net_manager.h"
#include "net/transport/scripted_net_host.h"
#include "app/input/input_mapping.h"
#include "app/script/stat_list.h"
#include "game/session/game_profile.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "object/reflection/any.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "tests/support/log_capture.h"
#include "ui/screens/message_box_queue.h"

namespace {

class SessionManagerTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterNetMessageTypes(); }
  void TearDown() override { NetMessageFactory::DestroyRegistry(); }
  // Steps whole manager frames of half a second each. Tests wait in frames and not in time,
  // because hosting finishes over two updates.
  void Run(SessionManager& manager, int frames) {
    for (int i = 0; i < frames; ++i) manager.Update(0.5f);
  }
};

}  // namespace

TEST_F(SessionManagerTest, ASinglePlayerGameBecomesTheCurrentSessionOnceItsSessionIsReady) {
  LogCapture log;
  SessionManager manager;
  manager.SetLocalController(0);
  EXPECT_NE(NetManager::Get(), nullptr) << "the manager owns the transport";
  EXPECT_EQ(manager.GetLocalSlot(), -1);
  EXPECT_FALSE(manager.IsLocalPlayerHost());

  // Result 0 means that the request was accepted, not that the session can be used yet.
  ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
  EXPECT_EQ(manager.GetCurrentSession(), nullptr) << "hosting has only been requested";
  // The first update opens the session. The register it sends to itself is only handled in the
  // second, and that makes it ready and current.
  Run(manager, 1);
  EXPECT_EQ(manager.GetCurrentSession(), nullptr) << "its own register has not come back yet";
  Run(manager, 1);
  GameSession* current = manager.GetCurrentSession();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetNetSession()->state, NetSession::kReady);
  EXPECT_EQ(manager.GetLocalSlot(), 0);
  EXPECT_TRUE(manager.IsLocalPlayerHost());
  EXPECT_TRUE(current->IsSlotJoined(0));
  // The table can also be searched by network session, and this must lead back to the same game
  // session.
  EXPECT_EQ(manager.GetSessionTable()->FindPeer(current->GetNetSession()), current);
  EXPECT_EQ(log.CountContaining("session: host type 0 ready, local slot 0 (host)"), 1);
  // Three further frames show that the ready line is written on the change of state and not on
  // every update.
  Run(manager, 3);
  EXPECT_EQ(log.CountContaining("ready"), 1) << "logged once";
}

TEST_F(SessionManagerTest, OnlySingleMachineAndLanGamesCanBeCreated) {
  SessionManager manager;
  manager.SetLocalController(0);
  // Each refused type must answer 5 and leave no half-made session behind; a highest slot of -1
  // means an empty table.
  for (s32 type : {kHT_Private, kHT_Public, kHT_Party, kHT_PartyMatch}) {
    EXPECT_EQ(manager.CreateGame(type, false), 5u) << type;
    EXPECT_EQ(manager.GetSessionTable()->GetHighestSlot(), -1);
  }
  // The same manager must still be able to host after the refusals.
  EXPECT_EQ(manager.CreateGame(kHT_LAN, false), 0u);
  Run(manager, 2);
  ASSERT_NE(manager.GetCurrentSession(), nullptr);
  EXPECT_EQ(manager.GetCurrentSession()->GetHostType(), kHT_LAN);
}

TEST_F(SessionManagerTest, FillSessionInfoSizesAPartyAsOneTeam) {
  SessionManager manager;
  manager.SetLocalController(0);
  manager.maxPlayers = 6;
  manager.teamCount = 2;
  NetSessionInfo info;
  // Starts at 0 so that the 3 expected below can only have been written by FillSessionInfo.
  info.joinType = 0;
  manager.FillSessionInfo(kHT_LAN, false, info);
  EXPECT_EQ(info.hostType, kHT_LAN);
  EXPECT_EQ(info.maxPlayers, 6u);
  EXPECT_EQ(info.teamCount, 2u);
  EXPECT_EQ(info.localPlayers, 1);
  EXPECT_EQ(info.joinType, 3u);
  EXPECT_FALSE(info.name.IsEmpty());
  // With the second argument true the game has one team, and the player limit shrinks to that
  // team's share: 6 players over 2 teams gives 3.
  manager.FillSessionInfo(kHT_LAN, true, info);
  EXPECT_EQ(info.teamCount, 1u);
  EXPECT_EQ(info.maxPlayers, 3u);
}

TEST_F(SessionManagerTest, MessagesGoToTheCurrentSessionAndKicksDropWith23) {
  SessionManager manager;
  manager.SetLocalController(0);
  NetMsgJoinType message;
  EXPECT_FALSE(manager.SendToCurrentSession(message)) << "no current session";
  manager.CreateGame(kHT_LAN, false);
  Run(manager, 2);
  // Counted after hosting has settled, so the one extra entry must be the message sent next. The
  // machine is its own host, which is why the message goes into the loopback queue.
  const u32 queued = NetManager::Get()->GetLoopbackCount();
  EXPECT_TRUE(manager.SendToCurrentSession(message));
  EXPECT_EQ(NetManager::Get()->GetLoopbackCount(), queued + 1);

  NetSession* net = manager.GetCurrentSession()->GetNetSession();
  // There is no remote machine to shake hands with, so the peer is added by hand and marked as
  // registered. It has to land in slot 1, since the calls below address it by that number.
  ASSERT_EQ(net->GetPeers().AddPeer(9, 1), 1);
  net->GetPeers().GetPeer(1)->state = NetPeer::kRegistered;
  // Slot 5 holds no peer, so this kick must change nothing. The next one removes the added peer
  // and leaves only the local one.
  manager.KickPeer(5);
  manager.KickPeer(1);
  EXPECT_EQ(net->GetPeers().GetPeer(1), nullptr);
  EXPECT_EQ(net->GetPeers().CountPeers(), 1u);
}

TEST_F(SessionManagerTest, TimeOutsFollowTheSettingsAndPlayback) {
  SessionManager manager;
  manager.SetLocalController(0);
  // The test keeps this pointer to read back the limits the manager sets, and does not delete the
  // host itself.
  auto* host = new ScriptedNetHost;
  NetManager::Get()->AttachHost(host);
  // Given in seconds, while the transport counts in milliseconds: 2 becomes 2000.
  manager.gameTimeout = 2;
  manager.ApplySettings();
  EXPECT_EQ(host->timeoutMaximum, 2000u);
  // Switching time-outs off is expressed as a maximum of 0. Switching them on again sets both
  // limits to 30000 and does not bring back the 2000 taken from gameTimeout.
  manager.SetTimeoutsEnabled(false);
  EXPECT_EQ(host->timeoutMaximum, 0u);
  manager.SetTimeoutsEnabled(true);
  EXPECT_EQ(host->timeoutMinimum, 30000u);
  EXPECT_EQ(host->timeoutMaximum, 30000u);
}

namespace {

// What a game session passes on to its manager.
class GameSessionListenerLog : public GameSessionCallbacks {
public:
  // Events are kept as short texts so that a test can compare order and arguments at once: a peer
  // in slot 1 leaving for reason 23, not local, reads "left 1 23".
  void OnSessionOpened(GameSession*, bool success) override { events.push_back(success ? "opened" : "failed"); }
  // Differs from the 0 and 14 that the session answers by itself, so a 15 proves that the question
  // reached the listener.
  s32 GetJoinDenial(GameSession*) override { return 15; }
  void OnPeerLeft(GameSession*, s32 slot, u32 reason, bool local) override {
    events.push_back("left " + std::to_string(slot) + " " + std::to_string(reason) + (local ? " local" : ""));
  }
  std::vector<std::string> events;
};

}  // namespace

TEST_F(SessionManagerTest, AGameSessionAnswersJoinsOnlyAsAReadyHost) {
  // No manager exists here to make the transport, so it is created before the session and
  // destroyed after it. The inner scope makes sure the session is gone first.
  NetManager::Create();
  GameSessionListenerLog listener;
  {
    GameSession session(&listener);
    EXPECT_EQ(session.GetJoinDenial(), 0) << "no network session: not host";
    ASSERT_TRUE(session.OpenNetSession(nullptr, 0));
    NetSessionInfo info;
    info.hostType = kHT_LAN;
    session.GetNetSession()->Host(info);
    // Each frame updates the transport and then the session, as two separate calls. The first such
    // frame opens the session, the second makes it ready.
    NetManager::Get()->Update(0.5f);
    session.Update(0.5f);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"opened"}));
    EXPECT_EQ(session.GetJoinDenial(), 14) << "host, but not ready";
    NetManager::Get()->Update(0.5f);
    session.Update(0.5f);
    EXPECT_EQ(session.GetJoinDenial(), 15) << "ready: the manager decides";
  }
  NetManager::Destroy();
}

TEST_F(SessionManagerTest, LosingTheHostLooksForANewOneUnlessTheSessionClosedItself) {
  NetManager::Create();
  GameSessionListenerLog listener;
  {
    GameSession session(&listener);
    session.OpenNetSession(nullptr, 0);
    NetSessionInfo info;
    info.hostType = kHT_LAN;
    NetSession* net = session.GetNetSession();
    net->Host(info);
    // Two frames bring the hosted session to ready.
    for (int i = 0; i < 2; ++i) {
      NetManager::Get()->Update(0.5f);
      session.Update(0.5f);
    }
    // A second peer is added and named as host by hand. From here on the local machine in slot 0
    // is an ordinary member that can lose its host.
    ASSERT_EQ(net->GetPeers().AddPeer(9, 1), 1);
    net->hostPeer = 1;

    // With the local flag set the session is closing itself, so no new host is looked for and
    // altHostPeer stays at -1.
    session.OnPeerRemoved(1, 22, true);
    EXPECT_EQ(net->altHostPeer, -1);
    // The same slot lost without the flag starts the search. Slot 0 is chosen, and because that is
    // the local machine it also becomes hostPeer at once.
    session.OnPeerRemoved(1, 23, false);
    EXPECT_EQ(net->altHostPeer, 0);
    EXPECT_EQ(net->hostPeer, 0) << "the local machine took over";
    EXPECT_EQ(listener.events.back(), "left 1 23");
  }
  NetManager::Destroy();
}

TEST_F(SessionManagerTest, RemovedSessionsAreUpdatedOnceMoreAndDeletedInTheSameFrame) {
  SessionManager manager;
  manager.SetLocalController(0);
  manager.CreateGame(kHT_None, false);
  Run(manager, 2);
  SessionTable* table = manager.GetSessionTable();
  ASSERT_NE(table->GetActiveSession(), nullptr);
  // A newer session that has not joined yet is skipped.
  auto* pending = new GameSession(&manager);
  // The table owns the session from here on; the test never deletes it.
  table->AddSession(pending);
  EXPECT_NE(table->GetActiveSession(), pending);
  EXPECT_EQ(table->FindSession(kHT_None), pending) << "no network session counts as host type 0";
  // Removing only moves the session to a waiting list, which the next manager update empties. The
  // pointer `pending` must not be used after that update.
  table->RemoveNewest();
  EXPECT_EQ(table->GetRemovingCount(), 1u);
  Run(manager, 1);
  EXPECT_EQ(table->GetRemovingCount(), 0u);
  // Queries stop seeing the sessions at once, but the slots are only checked as empty after one
  // more update has worked off the removals.
  table->RemoveAll();
  EXPECT_EQ(table->GetActiveSession(), nullptr);
  Run(manager, 1);
  EXPECT_EQ(table->GetHighestSlot(), -1);
}

namespace {

// The sleeper is a plain function without a context argument, so its calls are added up in
// globals. The test that installs it sets both to zero first.
u32 g_managerTestSleptMs = 0;
u32 g_managerTestSleeps = 0;
void ManagerTestSleeper(u32 milliseconds) {
  g_managerTestSleptMs += milliseconds;
  ++g_managerTestSleeps;
}

// A session pushed on the table by hand, its network session in `state`.
GameSession* PushSessionInState(SessionManager& manager, s32 hostType, s32 state) {
  GameSession* session = new WispSession(&manager);
  // The table takes ownership here, so callers use the returned pointer without deleting it.
  manager.GetSessionTable()->AddSession(session);
  NetSessionInfo info;
  info.hostType = hostType;
  // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and do not
  // compile in a function that returns a pointer.
  EXPECT_TRUE(session->OpenNetSession(&info, 0));
  session->GetNetSession()->UpdateSessionInfo(info);
  // Written last, over whatever opening left there. No update runs in this function, so no
  // handshake takes place and the state stands until the caller changes it or steps the manager.
  session->GetNetSession()->state = state;
  return session;
}

}  // namespace

TEST_F(SessionManagerTest, ManagersAreMadeByTheGameTypesClassName) {
  RegisterSessionManagerTypes();
  struct Case {
    const char* gameType;
    const char* typeName;
  };
  // The class is found by putting the game type in front of "SessionManager", so "Wisp" gives
  // "WispSessionManager". A game type without such a class makes no manager and leaves
  // SessionManager::Get() null.
  for (const Case& c : {Case{"Wisp", "WispSessionManager"}, Case{"", "SessionManager"}, Case{"Nope", nullptr}}) {
    GameSetupParams params;
    params.gameType.SetText(c.gameType);
    params.gameTimeout = 3;
    params.flags = GameProfile::kInit_StorageOff;
    SessionManager* manager = SessionManager::Create(params, nullptr);
    if (c.typeName == nullptr) {
      EXPECT_EQ(manager, nullptr) << c.gameType;
      EXPECT_EQ(SessionManager::Get(), nullptr);
      continue;
    }
    ASSERT_NE(manager, nullptr) << c.gameType;
    EXPECT_EQ(SessionManager::Get(), manager);
    EXPECT_STREQ(manager->GetType()->Name.Text(), c.typeName);
    EXPECT_NE(manager->GetProfile(), nullptr) << "Init makes the profile for controller 0";
    EXPECT_EQ(manager->gameTimeout, 3u);
    // Only the game's own manager has a world path, so the reflected type guards the cast and the
    // plain manager skips this check.
    if (IsA(manager->GetType(), WispSessionManager::GetStaticType())) {
      EXPECT_STREQ(static_cast<WispSessionManager*>(manager)->currentWorldPath.CStr(),
                   "worlds/lv_suburbia/lv_suburbia");
    }
    // The caller owns what Create returns. It has to go before the next round, which expects Get()
    // to give the new manager or null.
    delete manager;
  }
  EXPECT_EQ(WispSessionManager::GetStaticType()->Parent, SessionManager::GetStaticType());
}

TEST_F(SessionManagerTest, WithoutAManagerOrSessionsEveryQueryGivesItsEmptyAnswer) {
  // SetLocalController is left out on purpose, so this manager has neither a profile nor a
  // session.
  SessionManager manager;
  EXPECT_EQ(manager.GetCurrentSession(), nullptr);
  EXPECT_EQ(manager.GetNewestSession(), nullptr);
  EXPECT_EQ(manager.GetLocalSlot(), -1);
  EXPECT_FALSE(manager.IsGamePaused());
  EXPECT_FALSE(manager.HasLocalPlayer());
  EXPECT_FALSE(manager.CreateRules());
  // Neither call has a session to act on; it is enough that both return.
  manager.PauseGame();
  manager.QuitGame();
  // The same 5 is given for host types that cannot be created, so the code alone does not tell the
  // two refusals apart.
  EXPECT_EQ(manager.CreateGame(kHT_None, false), 5u) << "no profile yet";
  EXPECT_EQ(manager.lastResult, 5u);
  EXPECT_EQ(manager.GetSessionTable()->GetHighestSlot(), -1);
}

TEST_F(SessionManagerTest, TheCurrentSessionIsTheHighestJoinedOneOrThePartyInMode3) {
  SessionManager manager;
  // The order of the pushes matters: the search prefers the newest joined session, so `upper` wins
  // as long as it is joined.
  GameSession* party = PushSessionInState(manager, kHT_Party, NetSession::kFailed);
  GameSession* lower = PushSessionInState(manager, kHT_LAN, NetSession::kReady);
  GameSession* upper = PushSessionInState(manager, kHT_None, NetSession::kInMatch);
  EXPECT_EQ(manager.GetCurrentSession(), upper);
  EXPECT_EQ(manager.GetNewestSession(), upper);
  upper->GetNetSession()->state = NetSession::kFailed;
  EXPECT_EQ(manager.GetCurrentSession(), lower) << "a failed session is never current";
  // A merely connected session does not count as joined. The other two have failed, so no
  // candidate is left.
  lower->GetNetSession()->state = NetSession::kConnected;
  EXPECT_EQ(manager.GetCurrentSession(), nullptr);
  // Mode 3 does not look at states: it picks the session by its party host type, which is why the
  // failed one is accepted.
  manager.mode = 3;
  EXPECT_EQ(manager.GetCurrentSession(), party) << "party mode takes the party session whatever its state";
  EXPECT_FALSE(manager.IsMultiplayerGame());
}

TEST_F(SessionManagerTest, CreatingGamesByHostType) {
  struct Case {
    s32 hostType;
    u32 result;
    s32 mode;
  };
  // Each case gives the host type, the result and the mode left behind. An accepted game switches
  // the mode to 1, a refused one leaves it at 0.
  for (const Case& c : {Case{kHT_None, 0, 1}, Case{kHT_LAN, 0, 1}, Case{kHT_Private, 5, 0}, Case{kHT_Public, 5, 0},
                        Case{kHT_Party, 5, 0}, Case{kHT_PartyMatch, 5, 0}}) {
    // A new manager for each case, so that mode, result and table do not carry over from the one
    // before.
    SessionManager manager;
    manager.SetLocalController(0);
    EXPECT_EQ(manager.CreateGame(c.hostType, false), c.result) << c.hostType;
    EXPECT_EQ(manager.lastResult, c.result);
    EXPECT_EQ(manager.mode, c.mode);
    GameSession* newest = manager.GetNewestSession();
    EXPECT_EQ(newest != nullptr, c.result == 0);
    if (newest != nullptr) {
      EXPECT_EQ(manager.GetSessionTable()->FindPeer(newest->GetNetSession()), newest);
      EXPECT_EQ(newest->GetNetSession()->profile, manager.GetProfile()->GetNetProfile());
    }
  }
}

TEST_F(SessionManagerTest, AFailingHostLeavesCountModeAndItsCode) {
  SessionManager manager;
  manager.SetLocalController(0);
  // Without a transport the network session cannot register.
  NetManager::Destroy();
  // A successful CreateGame would switch this to 1, so finding 0 afterwards shows that the failure
  // came before the mode was touched or left it alone.
  manager.mode = 0;
  const u32 result = manager.CreateGame(kHT_LAN, false);
  // The exact code is left open. What counts is that the returned and the stored code agree and
  // that the failed session is not left in the table.
  EXPECT_NE(result, 0u);
  EXPECT_EQ(manager.lastResult, result);
  EXPECT_EQ(manager.mode, 0);
  EXPECT_EQ(manager.GetSessionTable()->GetHighestSlot(), -1);
}

TEST_F(SessionManagerTest, JoiningAndFindingNeedAFinder) {
  SessionManager manager;
  manager.SetLocalController(0);
  // Without a finder joining answers 2, and the code is kept in lastResult just as for a failed
  // creation.
  EXPECT_EQ(manager.JoinGame(0), 2u);
  EXPECT_EQ(manager.lastResult, 2u);
  EXPECT_FALSE(manager.FindGames(kHT_LAN)) << "no finder";
  ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
  Run(manager, 2);
  ASSERT_NE(manager.GetCurrentSession(), nullptr);
  EXPECT_FALSE(manager.FindGames(kHT_LAN)) << "a current session";
  EXPECT_EQ(manager.JoinFirstFoundGame(), 5u);
}

TEST_F(SessionManagerTest, ResetEndsEveryMatchAndEmptiesTheTableUnlessHeld) {
  SessionManager manager;
  manager.profileFlags = GameProfile::kInit_StorageOff;
  manager.SetLocalController(0);
  ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
  Run(manager, 2);
  GameSession* session = manager.GetCurrentSession();
  ASSERT_NE(session, nullptr);
  // Forced, so that Reset has a running match to end.
  session->GetNetSession()->state = NetSession::kInMatch;

  // While held, Reset still ends the match but keeps the sessions and the mode, and the hold
  // itself survives the call.
  manager.holdState = 3;
  manager.Reset();
  EXPECT_EQ(manager.GetNewestSession(), session) << "held: the sessions stay";
  EXPECT_EQ(session->GetNetSession()->state, NetSession::kMatchEnded) << "but their match ended";
  EXPECT_EQ(manager.mode, 1);
  EXPECT_EQ(manager.holdState, 3);

  // With the hold lifted the table is emptied, so `session` must not be read any more. Afterwards
  // a transport has to exist; whether it is the same object is not checked.
  manager.holdState = 0;
  NetManager* before = NetManager::Get();
  manager.Reset();
  EXPECT_EQ(manager.GetNewestSession(), nullptr);
  EXPECT_EQ(manager.mode, 0);
  EXPECT_NE(NetManager::Get(), nullptr);
  (void)before;
  Run(manager, 1);
}

TEST_F(SessionManagerTest, APlayerLeavingARunningGameIsRecordedByReason) {
  struct Case {
    u32 reason;
    u32 outcome;
  };
  // Reason 22 is recorded as outcome 4, while 20 and 0 both become 5.
  for (const Case& c : {Case{22, 4}, Case{20, 5}, Case{0, 5}}) {
    // The store is global and outlives the manager, so records of the previous case would
    // otherwise be counted in this one.
    StatStore::Get().ClearAll();
    SessionManager manager;
    manager.profileFlags = GameProfile::kInit_StorageOff;
    manager.SetLocalController(0);
    GameSession* session = PushSessionInState(manager, kHT_None, NetSession::kInMatch);
    // No peer was ever put in slot 1: the record is made from the slot number and the reason
    // passed in.
    manager.OnPeerLeft(session, 1, c.reason, false);
    EXPECT_EQ(StatStore::Get().PlayerTableCount(), 0u) << "no game runs yet: nothing recorded";
    // A game runs once the session has rules; the session hook reads the
    // same test.
    WispRules::GetStaticType();
    ASSERT_NE(session->CreateRules(), nullptr);
    EXPECT_TRUE(manager.HasLocalPlayer());
    EXPECT_TRUE(GetSessionHooks().HasLocalPlayer());
    manager.OnPeerLeft(session, 1, c.reason, false);
    StatTable* table = StatStore::Get().PlayerTable(1);
    ASSERT_NE(table, nullptr);
    const Any* outcome = StatStore::Select(*table, Name::Intern("Outcome"), 0);
    ASSERT_NE(outcome, nullptr) << c.reason;
    // Pins the stored type as well as the value: the outcome must be held as a u32.
    ASSERT_NE(outcome->GetExact<u32>(), nullptr);
    EXPECT_EQ(*outcome->GetExact<u32>(), c.outcome) << c.reason;
    // Undoes CreateRules before the manager goes out of scope at the end of the case.
    session->DestroyRules();
  }
  StatStore::Get().ClearAll();
}

TEST_F(SessionManagerTest, ALostConnectionWithoutAGameSetsTheResultInMode1AndResets) {
  SessionManager manager;
  manager.profileFlags = GameProfile::kInit_StorageOff;
  manager.SetLocalController(0);
  GameSession* session = PushSessionInState(manager, kHT_None, NetSession::kFailed);
  // For a single-machine session the network error itself ends up in lastResult, here 7.
  session->GetNetSession()->error = 7;
  manager.mode = 1;
  ClearMessageBoxQueue();
  manager.CheckConnectionLost();
  EXPECT_EQ(manager.lastResult, 7u);
  EXPECT_EQ(manager.GetNewestSession(), nullptr);
  EXPECT_EQ(manager.mode, 0);
  EXPECT_EQ(GetMessageBoxCount(), 0u);

  GameSession* lan = PushSessionInState(manager, kHT_LAN, NetSession::kFailed);
  lan->GetNetSession()->error = 7;
  // The reset above put the mode back to 0, so it has to be set again to get the quiet path that
  // only stores a result.
  manager.mode = 1;
  manager.CheckConnectionLost();
  EXPECT_EQ(manager.lastResult, 4u) << "a session other than single-machine reports 4";

  PushSessionInState(manager, kHT_LAN, NetSession::kFailed);
  manager.mode = 2;
  manager.CheckConnectionLost();
  ASSERT_EQ(GetMessageBoxCount(), 1u) << "outside mode 1 the player is told";
  // No system texts are loaded in this test, so the title lookup gives its placeholder.
  EXPECT_STREQ(GetMessageBox(0)->title.ToUtf8().CStr(), "<missing system linecode>");
  ClearMessageBoxQueue();
}

TEST_F(SessionManagerTest, ProfileStateLevels2And3ClearTheBoxesAndQuit) {
  // The values on both sides of 2 and 3 show where quitting starts and stops.
  for (s32 level : {0, 1, 2, 3, 4, 5, 9}) {
    SessionManager manager;
    manager.profileFlags = GameProfile::kInit_StorageOff;
    manager.SetLocalController(0);
    PushSessionInState(manager, kHT_None, NetSession::kReady);
    ClearMessageBoxQueue();
    // Queued beforehand so that clearing the boxes can be seen in the count.
    QueueMessageBox("t", "m", 1, nullptr, 0);
    manager.GetProfile()->stateChangeLevel = level;
    manager.CheckProfileState();
    const bool quits = level == 2 || level == 3;
    EXPECT_EQ(GetMessageBoxCount(), quits ? 0u : 1u) << level;
    EXPECT_EQ(manager.GetNewestSession() == nullptr, quits) << level << ": quitting without a game resets";
    // Levels 1 to 4 become 5 once they are handled, while 0 and anything from 5 up stay as they
    // are: 2 turns into 5, 9 stays 9. As 5 does not quit, a second check does not act on the same
    // change again.
    EXPECT_EQ(manager.GetProfile()->stateChangeLevel, level == 0 ? 0 : (level < 5 ? 5 : level)) << level;
  }
  ClearMessageBoxQueue();
}

TEST_F(SessionManagerTest, TheFrameSleepAndTheTimers) {
  SessionManager::SetFrameSleeper(&ManagerTestSleeper);
  g_managerTestSleptMs = 0;
  g_managerTestSleeps = 0;
  {
    SessionManager manager;
    manager.profileFlags = GameProfile::kInit_StorageOff;
    manager.SetLocalController(0);
    EXPECT_FLOAT_EQ(manager.bestPeerTimer, 1.0f);
    EXPECT_FLOAT_EQ(manager.matchPeriodTimer, 1e9f);
    Run(manager, 2);
    EXPECT_EQ(g_managerTestSleeps, 0u) << "0 never sleeps";
    // The manager sleeps once per update for the time set at that moment, so two frames of 7 ms
    // add up to 14.
    manager.frameSleepMs = 7;
    Run(manager, 2);
    EXPECT_EQ(g_managerTestSleeps, 2u);
    EXPECT_EQ(g_managerTestSleptMs, 14u);
    manager.frameSleepMs = 0;

    GameSession* session = PushSessionInState(manager, kHT_None, NetSession::kInMatch);
    (void)session;
    manager.Update(1.0f);
    EXPECT_FLOAT_EQ(manager.matchPeriodTimer, 1e9f) << "only with setup flag 0x2000";
    // With the flag set and a match running the timer counts down. Half a second is left and the
    // frame takes a whole one, so it runs out and restarts at the full 5.0, without taking off the
    // half second of overshoot.
    manager.GetSetupParams().flags |= 0x2000;
    manager.matchPeriodTimer = 0.5f;
    manager.Update(1.0f);
    EXPECT_FLOAT_EQ(manager.matchPeriodTimer, 5.0f);
  }
  // The hook is static and would outlast this test, so it is taken out again.
  SessionManager::SetFrameSleeper(nullptr);
}

TEST_F(SessionManagerTest, TwoGamesOfOneKindLeaveWithoutTouchingAFreedChannelRegistration) {
  SessionManager manager;
  manager.profileFlags = GameProfile::kInit_StorageOff;
  manager.SetLocalController(0);
  ASSERT_EQ(manager.CreateGame(kHT_None, false), 0u);
  ASSERT_EQ(manager.CreateGame(kHT_LAN, false), 0u);
  Run(manager, 2);
  // Slots 0 and 1 are both in use: creating a second game does not replace the first.
  EXPECT_EQ(manager.GetSessionTable()->GetHighestSlot(), 1);
  // Both share the transport's one registration; the first to leave frees it.
  manager.Reset();
  EXPECT_EQ(manager.GetNewestSession(), nullptr);
  // One more update after the reset, so that anything still waiting for removal is worked off
  // while the test watches.
  Run(manager, 1);
}

TEST_F(SessionManagerTest, JoinChecksAndPartyMatchDepartures) {
  SessionManager manager;
  manager.profileFlags = GameProfile::kInit_StorageOff;
  manager.SetLocalController(0);
  GameSession* lobby = PushSessionInState(manager, kHT_None, NetSession::kReady);
  // 0 lets the player join; 14 and 15 are refusals.
  EXPECT_EQ(manager.GetJoinDenial(lobby), 0);
  // Type 5 counts slot 0 as taken, so a wanted maximum of 1 is already reached.
  lobby->GetSetup()->SetSlotType(0, 5);
  manager.wantedMaxPlayers = 1;
  EXPECT_EQ(manager.GetJoinDenial(lobby), 15) << "full at the wanted player count";
  // Back to 0, so that the limit of 1 plays no part in the answers below.
  manager.wantedMaxPlayers = 0;

  PushSessionInState(manager, kHT_Party, NetSession::kReady);
  GameSession* match = PushSessionInState(manager, kHT_PartyMatch, NetSession::kInMatch);
  EXPECT_EQ(manager.GetJoinDenial(match), 14) << "a party match outside party mode";
  manager.mode = 3;
  EXPECT_EQ(manager.GetJoinDenial(match), 0);
  // A departure from a party match fails the whole match. The error stored is 23, not the reason
  // 22 that was passed in.
  manager.OnPeerLeft(match, 1, 22, false);
  EXPECT_EQ(match->GetNetSession()->state, NetSession::kFailed);
  EXPECT_EQ(match->GetNetSession()->error, 23u);
}

TEST_F(SessionManagerTest, ALostControllerIsShownOnceAndOnlyWithAPrimaryController) {
  SessionManager manager;
  ClearMessageBoxQueue();
  // The primary controller and the box queue are global, so both are cleared before the test and
  // again at its end.
  ClearPrimaryControllerPlayer();
  manager.OnControllerLost();
  EXPECT_EQ(GetMessageBoxCount(), 0u);
  SetPrimaryControllerPlayer(0);
  manager.OnControllerLost();
  manager.OnControllerLost();
  ASSERT_EQ(GetMessageBoxCount(), 1u) << "not while the same box is still on top";
  EXPECT_EQ(GetMessageBox(0)->type, 1);
  ClearPrimaryControllerPlayer();
  ClearMessageBoxQueue();
}
