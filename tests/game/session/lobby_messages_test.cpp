// The lobby messages acting on a real single-machine session: the host's
// broadcasts loop back through the transport, and messages from other
// slots are decoded from their frames as the session would receive them.
#include "net/lobby/lobby_messages.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/session/game_session.h"
#include "game/session/session_lobby.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "net/lobby/setup_enums.h"
#include "net/session/host_type.h"
#include "net/session/net_session.h"
#include "net/session/net_session_info.h"
#include "net/transport/net_manager.h"
#include "object/stream/byte_stream.h"

namespace {

// Counts the lobby steps that have no effect of their own here.
class LobbyStepCounter : public SessionLobby {
public:
  using SessionLobby::SessionLobby;
  // These overrides don't call the base class, so a launch in a test is counted and goes no
  // further.
  void OnAllReady() override { ++allReady; }
  void PreLaunch() override { ++preLaunch; }
  void StartGame() override { ++startGame; }
  int allReady = 0;
  int preLaunch = 0;
  int startGame = 0;
};

// Messages reach the session in two ways. SendToAll() followed by Run() takes the host's own route
// through the loopback, and ReceiveFrom() plays a message from any slot. Handlers that answer with
// a broadcast need Run() after ReceiveFrom() before the result can be checked.
class LobbyMessagesTest : public ::testing::Test {
protected:
  // The message types are registered before the session exists, since frames can't be decoded
  // without them. Player and team counts are set before CreateGame because the setup is sized from
  // them: 4 players in 2 teams give the 2 per team that the full-team tests rely on.
  void SetUp() override {
    RegisterNetMessageTypes();
    manager = std::make_unique<SessionManager>();
    manager->maxPlayers = 4;
    manager->teamCount = 2;
    manager->SetLocalController(0);
    ASSERT_EQ(manager->CreateGame(kHT_None, false), 0u);
    Run(2);
    game = manager->GetCurrentSession();
    ASSERT_NE(game, nullptr);
    net = game->GetNetSession();
    setup = game->GetSetup();
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup->GetPlayerCount(), 4u);
    ASSERT_EQ(setup->GetPlayersPerTeam(), 2u);
    // Hooked in once the session is up, so the counters start at 0 for the test's own messages.
    // From here on the lobby state changes on this object, which is why the tests read `counter`
    // and not the manager's lobby.
    counter = std::make_unique<LobbyStepCounter>(*manager);
    SetLobbyHooks(counter.get());
  }
  // The manager's own lobby is put back first, while the manager still exists to be asked for it.
  // The message registry goes last, after the session that used it.
  void TearDown() override {
    SetLobbyHooks(manager->GetLobby());
    manager.reset();
    NetMessageFactory::DestroyRegistry();
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) manager->Update(0.1f);
  }
  // As the session receives `message` from `sender`: framed, decoded and
  // executed.
  void ReceiveFrom(s32 sender, NetMessage& message) {
    Array<u8> frame;
    ASSERT_TRUE(WriteNetMessageFrame(message, frame));
    // Decoding makes a new message, so the effect comes from what the frame carried and not from
    // fields left in the original.
    std::unique_ptr<NetMessage> decoded(ReadNetMessageFrame(frame.Data(), s32(frame.Count()), net, 0));
    ASSERT_NE(decoded, nullptr);
    // The sender is set by hand and Execute() is called directly. Whatever refuses a wrong sender
    // in these tests is therefore the message itself.
    decoded->senderIndex = sender;
    decoded->Execute();
  }
  void SetHostType(s32 hostType) { net->GetRegistration().info->hostType = hostType; }

  std::unique_ptr<SessionManager> manager;
  std::unique_ptr<LobbyStepCounter> counter;
  GameSession* game = nullptr;
  NetSession* net = nullptr;
  SetupData* setup = nullptr;
};

WString LobbyWide(const char* text) {
  WString out;
  out.AppendAscii(text);
  return out;
}

}  // namespace

TEST_F(LobbyMessagesTest, AssigningToAFullTeamPutsThePlayerIntoTheOtherTeam) {
  // Run for both teams. With `full` at 0, players 1 and 2 take both places of team 0, so player 0
  // lands in team 1; the second pass is the mirror image.
  for (s32 full : {0, 1}) {
    setup->SetTeam(0, -1);
    setup->SetTeam(1, full);
    setup->SetTeam(2, full);
    NetMsgAssignTeam assign(0, full);
    net->SendToAll(assign);
    Run(2);
    EXPECT_EQ(setup->GetTeam(0), 1 - full) << full;
    EXPECT_EQ(setup->GetRequestedTeam(0), full) << "the request is kept";
  }
  setup->SetTeam(1, -1);
  NetMsgAssignTeam free(0, 0);
  net->SendToAll(free);
  Run(2);
  EXPECT_EQ(setup->GetTeam(0), 0) << "a team with room takes the player";
}

TEST_F(LobbyMessagesTest, TeamMessagesWithIndicesOutsideTheSetupOrFromAPeerChangeNothing) {
  // Valid players are 0 to 3 and valid teams 0 and 1. The cases take the first value outside at
  // either end and one far beyond.
  struct Case {
    s32 player, team;
  } cases[] = {{-1, 0}, {4, 0}, {1000, 1}, {0, 2}, {0, -1}, {0, 99}};
  for (const Case& c : cases) {
    NetMsgAssignTeam assign(c.player, c.team);
    ReceiveFrom(0, assign);
    // The swap names player 0 next to the player of the case, so it has to be refused as a whole:
    // after {1000, 1} player 0 must still be on team 0.
    NetMsgSwapTeams swap(0, c.team, c.player, 0);
    ReceiveFrom(0, swap);
    NetMsgRequestTeam request(c.player, c.team);
    ReceiveFrom(0, request);
  }
  // The host dealt its own slot team 0 when it joined; nothing else moved.
  for (s32 i = 0; i < 4; ++i) {
    EXPECT_EQ(setup->GetTeam(i), i == 0 ? 0 : -1) << i;
    EXPECT_EQ(setup->GetRequestedTeam(i), i == 0 ? 0 : -1) << i;
  }
  // Both indices are valid this time, which leaves the sender, slot 2, as the reason for the
  // refusal.
  NetMsgAssignTeam fromPeer(1, 0);
  ReceiveFrom(2, fromPeer);
  EXPECT_EQ(setup->GetTeam(1), -1) << "only the host assigns";
}

TEST_F(LobbyMessagesTest, RequestsFollowTheHostsRules) {
  // Current team: recorded, nothing sent.
  setup->SetTeam(1, 0);
  NetMsgRequestTeam same(1, 0);
  ReceiveFrom(1, same);
  EXPECT_EQ(setup->GetRequestedTeam(1), 0);
  // Asked before any Run(), because an update would deliver a waiting message and hide that one
  // was sent.
  EXPECT_EQ(NetManager::Get()->GetLoopbackCount(), 0u) << "nothing sent";

  // A team with room: the host assigns it.
  NetMsgRequestTeam room(1, 1);
  ReceiveFrom(1, room);
  // The host answers with a broadcast, so the new team shows after the loopback has been
  // delivered.
  Run(2);
  EXPECT_EQ(setup->GetTeam(1), 1);

  // A full team without a partner who wants to leave it: nothing.
  setup->SetTeam(2, 0);
  setup->SetTeam(3, 0);
  NetMsgRequestTeam full(1, 0);
  ReceiveFrom(1, full);
  Run(2);
  EXPECT_EQ(setup->GetTeam(1), 1);
  EXPECT_EQ(setup->GetRequestedTeam(1), 0) << "the request is still recorded";

  // Locked teams, parties and running matches ignore requests.
  setup->game->singleTeam = 1;
  NetMsgRequestTeam locked(2, 1);
  ReceiveFrom(2, locked);
  EXPECT_EQ(setup->GetRequestedTeam(2), -1);
  // Unlocked again, so that the running match alone has to stop the next request.
  setup->game->singleTeam = 0;
  net->state = NetSession::kInMatch;
  ReceiveFrom(2, locked);
  EXPECT_EQ(setup->GetRequestedTeam(2), -1);
}

TEST_F(LobbyMessagesTest, ARequestedSwapMovesBothPlayers) {
  // Both teams are full, so a swap is the one way to move. Player 2 has asked for team 0 and
  // becomes the partner; player 3 is on the same team but has asked for nothing.
  setup->SetTeam(0, 0);
  setup->SetTeam(1, 0);
  setup->SetTeam(2, 1);
  setup->SetTeam(3, 1);
  setup->SetRequestedTeam(2, 0);
  NetMsgRequestTeam request(0, 1);
  ReceiveFrom(0, request);
  Run(2);
  EXPECT_EQ(setup->GetTeam(0), 1);
  EXPECT_EQ(setup->GetTeam(2), 0);
  EXPECT_EQ(setup->GetRequestedTeam(2), 0);
}

TEST_F(LobbyMessagesTest, PlayerInfoNamesTheSenderAndMakesItAJoinedHuman) {
  NetMsgPlayerInfo info;
  info.playerFlags = 6;
  info.ids.PushBack(11);
  ReceiveFrom(2, info);
  EXPECT_TRUE(setup->players[2]->name == LobbyWide("3")) << "an empty name is the slot number plus one";
  EXPECT_EQ(setup->GetPlayerFlags(2), 6u);
  EXPECT_EQ(setup->players[2]->ownedMaps.Count(), 1u);
  EXPECT_EQ(setup->GetSlotType(2), kST_Human);

  info.name = LobbyWide("Ann");
  ReceiveFrom(2, info);
  EXPECT_TRUE(setup->players[2]->name == LobbyWide("Ann"));

  // One below the first slot, one past the last, and one far outside. None of them may turn a slot
  // into a human player.
  for (s32 outside : {-1, 4, 77}) ReceiveFrom(outside, info);
  for (s32 i : {1, 3}) EXPECT_EQ(setup->GetSlotType(i), 0) << i;
  EXPECT_EQ(setup->GetSlotType(0), kST_PendingHuman) << "joined, its own info not yet sent";
}

TEST_F(LobbyMessagesTest, TheLocalPlayerInfoMakesTheLocalSlotHumanAndReady) {
  NetMsgPlayerInfo local(true);
  EXPECT_FALSE(local.options.Length() == 0) << "the profile's options travel";
  net->SendToAll(local);
  // One update more than elsewhere: the player info loops back first, and the ready message sent
  // in answer has to make the same trip.
  Run(3);
  EXPECT_EQ(setup->GetSlotType(0), kST_Human);
  EXPECT_FALSE(setup->players[0]->name.Length() == 0);
  EXPECT_EQ(setup->GetReady(0), 1) << "the local player announces itself ready";
  EXPECT_EQ(counter->lobbyState, 4);
}

TEST_F(LobbyMessagesTest, ReadySetsTheLobbyStateByHostType) {
  // In a party match one pending slot holds everything back: the state stays 1 and OnAllReady() is
  // not called. With no slot pending the state becomes 4 and the call is made once. The other host
  // types set their state without it.
  struct Case {
    s32 hostType;
    s32 pendingSlot;  // -1: none
    s32 state;
    int allReady;
  } cases[] = {
      {kHT_Party, -1, 2, 0},
      {kHT_LAN, -1, 4, 0},
      {kHT_None, -1, 4, 0},
      {kHT_PartyMatch, 3, 1, 0},
      {kHT_PartyMatch, -1, 4, 1},
  };
  for (const Case& c : cases) {
    // Set back for each case, so an expected state of 1 means that the message left it alone.
    counter->lobbyState = 1;
    counter->allReady = 0;
    SetHostType(c.hostType);
    for (s32 i = 0; i < 4; ++i) setup->SetSlotType(i, i == c.pendingSlot ? kST_PendingHuman : kST_Open);
    // After the loop, which would otherwise overwrite it; the sender has to be a human slot.
    setup->SetSlotType(1, kST_Human);
    NetMsgReady ready(1);
    ReceiveFrom(1, ready);
    EXPECT_EQ(setup->GetReady(1), 1);
    EXPECT_EQ(counter->lobbyState, c.state) << c.hostType << " pending " << c.pendingSlot;
    EXPECT_EQ(counter->allReady, c.allReady) << c.hostType;
  }
  counter->lobbyState = 1;
  NetMsgReady outside(1);
  ReceiveFrom(9, outside);
  EXPECT_EQ(counter->lobbyState, 1) << "a sender outside the setup changes nothing";
}

TEST_F(LobbyMessagesTest, LaunchSetsOrClearsBothSettingsAndStartsTheGame) {
  struct Case {
    // 0x100 alone decides the checksum setting, while the delay needs all of 0x4100. The last case
    // separates them: 0x0100 turns the checksum on and leaves the delay off. The middle case shows
    // that a launch also clears what an earlier one set.
    s32 flags;
    bool set;
  } cases[] = {{0x4100, true}, {0, false}, {0x0100, false}};
  for (const Case& c : cases) {
    NetMsgLaunch launch(5, c.flags);
    ReceiveFrom(0, launch);
    EXPECT_EQ(game->backgroundChecksum, (c.flags & 0x100) != 0) << c.flags;
    EXPECT_EQ(game->hostOnlyDelay, c.set) << c.flags;
  }
  EXPECT_EQ(counter->startGame, 3);
  EXPECT_EQ(counter->preLaunch, 3) << "outside party matches the launch runs the pre-launch step";

  // The pre-launch message acts only in party matches.
  NetMsgPreLaunch pre(0x4100);
  ReceiveFrom(0, pre);
  EXPECT_FALSE(game->hostOnlyDelay);
  SetHostType(kHT_PartyMatch);
  ReceiveFrom(0, pre);
  EXPECT_TRUE(game->hostOnlyDelay);
  EXPECT_TRUE(game->backgroundChecksum);
  EXPECT_EQ(counter->preLaunch, 4);
}

TEST_F(LobbyMessagesTest, TheCarriedSetupReplacesTheSessionsUnlessItIsCut) {
  SetupData carried(4, 2);
  // Comes before the game record and slot 3 are written.
  carried.AllocateSlots();
  carried.game->map = 9;
  carried.SetSlotType(3, kST_ActiveAI);
  NetMsgSetupData message(carried, kHT_None, 3);
  // One byte short, so most of the record is still readable. The map staying 0 shows that nothing
  // is taken over before the whole record has been read.
  message.setup.SetCount(message.setup.Count() - 1);
  ReceiveFrom(0, message);
  EXPECT_EQ(setup->game->map, 0u) << "a cut record replaces nothing";

  NetMsgSetupData whole(carried, kHT_None, 3);
  ReceiveFrom(0, whole);
  // Read through the pointer fetched in SetUp(), so the session must refill its setup object in
  // place and not exchange it for another.
  EXPECT_EQ(setup->game->map, 9u);
  EXPECT_EQ(setup->GetSlotType(3), kST_ActiveAI);
  EXPECT_EQ(net->GetInfo()->joinType, 3u);
  Run(2);
  EXPECT_EQ(setup->GetSlotType(0), kST_Human) << "the local player info answered it";
}

TEST_F(LobbyMessagesTest, GameRecordAndSlotMessagesChangeTheSetup) {
  NetMsgSetMap map(12, 1);
  ReceiveFrom(0, map);
  NetMsgSetMission mission(4);
  ReceiveFrom(0, mission);
  NetMsgAIDifficulty difficulty(2);
  ReceiveFrom(0, difficulty);
  NetMsgWisp wisp(77);
  ReceiveFrom(0, wisp);
  EXPECT_EQ(setup->game->map, 12u);
  EXPECT_EQ(setup->game->mapFlag, 1);
  EXPECT_EQ(setup->game->mission, 4u);
  EXPECT_EQ(setup->GetDifficulty(), 2u);
  EXPECT_EQ(setup->game->randomStartValue, 77u);

  NetMsgSetSlot slot(3, kST_Closed);
  ReceiveFrom(0, slot);
  EXPECT_EQ(setup->GetSlotType(3), kST_Closed);
  // Slot 4 is one past the last; the message just has to return without writing.
  NetMsgSetSlot outside(4, kST_Closed);
  ReceiveFrom(0, outside);

  NetMsgSetMute mute(0, 1);
  ReceiveFrom(2, mute);
  EXPECT_EQ(setup->GetMutedBy(2), 1) << "the local player hears that slot 2 muted it";
  // The target is slot 1, which is not the local player, so the mute is not recorded for sender 3.
  NetMsgSetMute notLocal(1, 1);
  ReceiveFrom(3, notLocal);
  EXPECT_EQ(setup->GetMutedBy(3), 0);
  ReceiveFrom(40, mute);

  Array<u8> team;
  team.PushBack(5);
  team.PushBack(0);
  team.PushBack(0);
  team.PushBack(0);
  NetMsgTeamSettings settings(team, 1);
  ReceiveFrom(0, settings);
  EXPECT_EQ(setup->teams[1]->teamValue, 5);
  // The setup has teams 0 and 1, so index 2 is the first one outside.
  NetMsgTeamSettings beyond(team, 2);
  ReceiveFrom(0, beyond);
}

TEST_F(LobbyMessagesTest, StopFindAndExpiryReachTheSessionManager) {
  // Set by hand, so that the stop message has a running search to end and both changes can be
  // seen.
  counter->lobbyState = 3;
  counter->finding = true;
  NetMsgStopFind stop;
  ReceiveFrom(0, stop);
  EXPECT_EQ(counter->lobbyState, 2);
  EXPECT_FALSE(counter->finding);

  NetMsgExitMatch exit;
  ReceiveFrom(0, exit);
  EXPECT_TRUE(counter->exitRequested);

  // Last in the test, because it leaves the session in its failed state.
  NetMsgMatchExpired expired;
  ReceiveFrom(0, expired);
  EXPECT_EQ(net->state, NetSession::kFailed);
  EXPECT_EQ(net->error, 17u);
}
