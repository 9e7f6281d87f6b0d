// The lockstep input gateway inside a real single-machine session: the
// session manager hosts a game whose messages run through the transport's
// loopback, and a real simulation manager steps its game world on the
// gateway's rows.
#include "net/lockstep/input_gateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/developer_console.h"
#include "app/input/input_constants.h"
#include "core/random/random.h"
#include "tests/game/session/global_simulation_swap.h"
#include "tests/game/session/loopback_match.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/input_stream.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/stream/byte_stream.h"
#include "tests/support/log_capture.h"

namespace {

// The manager's own link, with what a test wants to see or choose: the
// broadcasts it sends, the wanted input delay and the host answer.
class GatewayTestLink : public SessionLockstepLink {
public:
  using SessionLockstepLink::SessionLockstepLink;
  // The message is noted before it is passed on, and not touched after the base call. A null
  // message is not recorded but is still forwarded, so the base link sees the same calls as
  // without this class.
  void Broadcast(NetMessage* message) override {
    if (message != nullptr) {
      sentTypes.push_back(message->typeId);
      // Sync responses are copied out field by field, so the tests can look at them without
      // keeping the message itself.
      if (NetMsgSyncResponse* response = dynamic_cast<NetMsgSyncResponse*>(message))
        responses.push_back({response->player, response->firstFrame, s32(response->entries.Count())});
    }
    SessionLockstepLink::Broadcast(message);
  }
  // Lets a test dictate the delay the gateway asks for. With kNoWish in place the session's own
  // answer goes through, so tests that don't care see the normal behaviour.
  s32 GetWantedInputDelay(bool fromHost) override {
    return wantedDelay != kNoWish ? wantedDelay : SessionLockstepLink::GetWantedInputDelay(fromHost);
  }
  // Notes the player and then really drops the connection, so the session behaves as it would with
  // the plain link.
  void DropPlayerConnection(s32 player) override {
    dropped.push_back(player);
    SessionLockstepLink::DropPlayerConnection(player);
  }
  // Marks that no delay was chosen; it lies well away from the delays the tests ask for (8, 9 and
  // 99), and zero stays usable as a real wish.
  static constexpr s32 kNoWish = -1000;
  struct Response {
    s32 player, firstFrame, entries;
  };
  std::vector<u8> sentTypes;
  std::vector<Response> responses;
  std::vector<s32> dropped;
  s32 wantedDelay = kNoWish;
};

// The marker goes into the last of the 11 payload bytes, where it tells one heartbeat from
// another.
InputMessage_Heartbeat* GatewayTestHeartbeat(u8 marker) {
  InputMessage_Heartbeat* heartbeat = new InputMessage_Heartbeat;
  heartbeat->packedState[10] = marker;
  return heartbeat;
}

// The text is Lua source that runs when the row holding the command is taken, not when the command
// is handed in.
InputMessage_DebugCommand* GatewayTestConsoleLine(const char* text) {
  InputMessage_DebugCommand* command = new InputMessage_DebugCommand;
  command->command.SetText(text);
  return command;
}

// Gives the bytes a command has when written out. They serve both for comparing the exact layout
// and as the payload of a hand-made NetMsgInput.
Array<u8> GatewayTestSerialized(InputMessage& command) {
  Array<u8> bytes(kMEMTAG_Network);
  ArrayWriter writer(bytes);
  WriteInputMessage(command, writer);
  return bytes;
}

// Sessions of the game's class (their rules are the game's), with the
// engine manager's slot and team counts.
class GatewayTestManager : public SessionManager {
public:
  // Overriding the session factory is what brings in WispSession; the rest of the manager is used
  // as it is.
  GameSession* CreateSession() override { return new WispSession(this); }
};

class GatewaySessionTest : public ::testing::Test {
protected:
  // The order matters: the test's simulation becomes the global one before it is initialised and
  // its worlds are made, and the link is built on the manager, so the manager comes first.
  void SetUp() override {
    RegisterNetMessageTypes();
    m_globalSimulation.Install(&simulation);
    simulation.Init();
    simulation.CreateWorlds();
    WispRules::GetStaticType();
    manager = new GatewayTestManager;
    link = new GatewayTestLink(*manager);
    SetLockstepSessionLink(link);
  }
  // The manager goes while the link is still registered and alive, since ending its session may
  // use it. The global link pointer is cleared before the link is deleted, and the previous
  // simulation comes back only after this one has shut down.
  void TearDown() override {
    delete manager;
    SetLockstepSessionLink(nullptr);
    delete link;
    simulation.Shutdown();
    m_globalSimulation.Restore();
    NetMessageFactory::DestroyRegistry();
  }
  // Updates with no time passing, so messages move through the loopback while the clocks stand
  // still.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) manager->Update(0.0f);
  }
  // Hosts the game, marks `humans` slots human (slot 0 is the local one)
  // and starts the match; the gateway has begun when this returns.
  void StartMatch(s32 humans = 1) {
    StartLoopbackMatch(*manager, humans, session);
    // An ASSERT inside the helper leaves only the helper; without this check the next line would
    // use a null session.
    if (HasFatalFailure()) return;
    gateway = session->GetInputGateway();
    ASSERT_NE(gateway, nullptr);
    // The gateway exists but waits after the hosting steps; a single manager update is what begins
    // it.
    EXPECT_TRUE(gateway->IsPendingStart());
    Frames(1);
    ASSERT_FALSE(gateway->IsPendingStart());
  }
  // One frame of exactly one step's time.
  u32 StepFrame() { return simulation.Tick(1.0f / 30); }
  u32 GameSteps() { return simulation.GetWorld(WORLD_Game)->GetStepCount(); }
  // The table must have been resized to hold the column before a pad can be expected here, as the
  // first test does with one column.
  VirtualGamepad* SimPad(s32 column) { return SimGamepadTable::Get().GetGamepad(WORLD_Game, column); }

  LvSimulationManager simulation;
  SessionManager* manager = nullptr;
  GatewayTestLink* link = nullptr;
  // Borrowed pointers, set by StartMatch and not deleted by the fixture. The session deletes the
  // gateway when the match exit finishes, so after that it must be asked for again through the
  // session.
  GameSession* session = nullptr;
  InputGateway* gateway = nullptr;

private:
  GlobalSimulationSwap m_globalSimulation;
};

}  // namespace

TEST_F(GatewaySessionTest, OneHumanPlayerStepsTheWorldOncePerRowItsOwnHeartbeatMakes) {
  StartMatch();
  EXPECT_EQ(gateway->GetHumanPlayerCount(), 1);
  EXPECT_EQ(gateway->GetLocalColumn(), 0);
  EXPECT_TRUE(simulation.IsRunning()) << "the match start lets the worlds step";
  EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u);
  EXPECT_TRUE(gateway->HasRow()) << "the local column never waits";

  // The heartbeat handed in is the one the row gives back, in the same tick.
  InputMessage_Heartbeat* heartbeat = GatewayTestHeartbeat(0x5A);
  gateway->SendLocalInput(heartbeat);
  InputRow row(kMEMTAG_Container);
  gateway->TakeRow(row);
  ASSERT_EQ(row.Count(), 1u);
  EXPECT_EQ(row[0], heartbeat);
  EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u);

  // Through the world: one step per frame, one heartbeat row per step,
  // each unpacked onto the simulation gamepad of column 0 (the column a
  // bound player would have made).
  SimGamepadTable::Get().Resize(WORLD_Game, 1);
  // The heartbeat taken by hand above did not step the world or reach a gamepad, so both counts
  // start from zero here and equal the frame number: 1 after the first frame, 5 after the last.
  for (int frame = 1; frame <= 5; ++frame) {
    StepFrame();
    ASSERT_EQ(GameSteps(), u32(frame));
    ASSERT_NE(SimPad(0), nullptr);
    EXPECT_EQ(SimPad(0)->updateCount, frame);
  }
  EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u) << "every row was taken";
}

TEST_F(GatewaySessionTest, AConsoleLineIssuedBeforeTheHeartbeatRunsInsideTakeRowAsPlayerZero) {
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  // The console is built on the test's own Lua state, so a console command runs there and its
  // effect on "seen" can be read back.
  DeveloperConsole console(state);
  StartMatch();
  luaL_dostring(state, "seen = {}");
  gateway->SendLocalInput(GatewayTestConsoleLine("table.insert(seen, __currentPlayer)"));
  gateway->SendLocalInput(GatewayTestHeartbeat(1));
  luaL_dostring(state, "return #seen");
  EXPECT_EQ(lua_tonumber(state, -1), 0) << "nothing runs before the row is taken";
  // The stack is emptied so that the two results of the later query sit at index 1 and 2.
  lua_settop(state, 0);
  InputRow row(kMEMTAG_Container);
  gateway->TakeRow(row);
  ASSERT_EQ(row.Count(), 1u);
  // The console line has been used up inside TakeRow: the row holds the heartbeat alone, and the
  // line ran once with __currentPlayer set to 0.
  EXPECT_EQ(row[0]->type, kINPUTMSG_Heartbeat);
  luaL_dostring(state, "return #seen, seen[1]");
  EXPECT_EQ(lua_tonumber(state, 1), 1);
  EXPECT_EQ(lua_tonumber(state, 2), 0);
  lua_settop(state, 0);
  lua_close(state);
}

// Pauses are counted. Two requests need two releases, while ReleasePause(true) drops the whole
// count at once. The surplus release at the end must not make the count negative, or the PauseGame
// that follows would fail to stop the world.
TEST_F(GatewaySessionTest, PauseRequestsCountAndThePausedGameGivesNoRows) {
  StartMatch();
  struct Step {
    const char* action;  // "request", "release", "releaseAll"
    bool paused;
  };
  const std::vector<Step> steps = {
      {"request", true}, {"request", true}, {"release", true}, {"release", false},
      {"request", true}, {"request", true}, {"releaseAll", false}, {"release", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    const std::string action = step.action;
    if (action == "request")
      manager->PauseGame();
    else if (action == "release")
      manager->ResumeGame();
    else
      gateway->ReleasePause(true);
    EXPECT_EQ(manager->IsGamePaused(), step.paused);
    EXPECT_EQ(gateway->HasRow(), !step.paused);
  }
  // The world does not step while paused.
  manager->PauseGame();
  const u32 before = GameSteps();
  StepFrame();
  EXPECT_EQ(GameSteps(), before);
  manager->ResumeGame();
  StepFrame();
  // One step, not two: the frame that passed during the pause is not caught up afterwards.
  EXPECT_EQ(GameSteps(), before + 1);
}

TEST_F(GatewaySessionTest, TheMatchClockStandsStillWhileTheGameIsPausedAndTimeOutsComeBackOnce) {
  StartMatch();
  session->BeginMatchClock();
  NetSession* net = session->GetNetSession();
  net->flags |= NetSession::kFlagPolicing;  // time-out tracking is wanted
  // Switching policing off while the flag wants it starts the countdown that turns it back on.
  net->SetPolicing(false);
  manager->Update(1.0f);
  EXPECT_FLOAT_EQ(session->GetMatchTime(), 1.0f);
  manager->PauseGame();
  manager->Update(2.0f);
  EXPECT_FLOAT_EQ(session->GetMatchTime(), 1.0f) << "paused";
  manager->ResumeGame();
  EXPECT_FALSE(net->policing);
  // In all 1 + 2 + 7.5 = 10.5 seconds have gone by, which is past the countdown's 10. The match
  // clock shows 8.5 because it leaves out the 2 paused seconds, but the countdown does not.
  manager->Update(7.5f);
  EXPECT_FLOAT_EQ(session->GetMatchTime(), 8.5f);
  EXPECT_TRUE(net->policing) << "the 10 s countdown ran out";
  net->SetPolicing(false);
  manager->Update(1.0f);
  EXPECT_FALSE(net->policing) << "only once";
}

// An exit request takes effect in the rules at once, but the match ends in a later update and only
// when no pause is left. The test therefore runs several frames with the pause held, then a single
// one after the release.
TEST_F(GatewaySessionTest, ExitFinishesOnlyOnceNoPauseIsHeldAndThenTheGatewayGoes) {
  StartMatch();
  manager->PauseGame();
  gateway->ExitMatch(true);
  EXPECT_EQ(gateway->GetMatchState(), InputGateway::kMatchExitRequested);
  ASSERT_NE(session->GetRules(), nullptr);
  EXPECT_EQ(session->GetRules()->exiting, 1) << "the rules hear of the exit";
  Frames(3);
  ASSERT_EQ(session->GetInputGateway(), gateway) << "a held pause keeps the match";
  EXPECT_EQ(gateway->GetMatchState(), InputGateway::kMatchExitRequested);
  manager->ResumeGame();
  Frames(1);
  // The old gateway pointer is dead from here on, so the session is asked instead.
  EXPECT_EQ(session->GetInputGateway(), nullptr) << "finished (state 2) and deleted";
  EXPECT_EQ(session->matchRunning, 0);
}

TEST_F(GatewaySessionTest, ChecksumCommandsEnterEveryThirtyTicksWithTheGeneratorsNextValue) {
  StartMatch();
  // A fixed seed makes the checksum value predictable, which the byte comparison at the end
  // depends on.
  GlobalRandom(0).Init(1);
  std::vector<s32> frames;
  Array<u8> tick30(kMEMTAG_Network);
  // Steps 0 to 60 cover three checksum ticks: 0, 30 and 60. The newest table entry is noted step
  // by step because older frames are dropped from the table, so a look at the end would miss them.
  for (int step = 0; step < 61; ++step) {
    StepFrame();
    const Array<GatewayChecksums>& table = gateway->GetChecksums();
    if (!table.IsEmpty() && (frames.empty() || frames.back() != table.Back().frame)) frames.push_back(table.Back().frame);
    if (step == 30) {
      const InputBuffer* buffer = gateway->GetHumanInput();
      // The row has already been taken by now, so the command is looked for in the buffer's
      // history instead of its waiting rows.
      for (u32 i = 0; i < buffer->GetHistoryCount(); ++i) {
        InputMessage* entry = buffer->GetHistoryRow(i)[0];
        if (entry != nullptr && entry->type == kINPUTMSG_Checksum) tick30 = GatewayTestSerialized(*entry);
      }
    }
  }
  EXPECT_EQ(frames, (std::vector<s32>{0, 30, 60}));
  // One type byte (2), then the frame and the checksum as four bytes each, lowest byte first: 1E
  // 00 00 00 is frame 30, and 91 00 40 00 is 0x00400091.
  const std::vector<u8> expected = {0x02, 0x1E, 0x00, 0x00, 0x00, 0x91, 0x00, 0x40, 0x00};
  EXPECT_EQ(std::vector<u8>(tick30.begin(), tick30.end()), expected);
}

TEST_F(GatewaySessionTest, TheChecksumTableKeepsTheFramesWithinTenOfTheNewest) {
  StartMatch();
  // The checksums of 26 frames are queued ahead of one heartbeat. The heartbeat completes the row,
  // so a single TakeRow runs all of them.
  for (u32 frame = 0; frame <= 25; ++frame) {
    InputMessage_Checksum* checksum = new InputMessage_Checksum;
    checksum->frame = frame;
    checksum->checksum = 1000 + frame;
    gateway->SendLocalInput(checksum);
  }
  gateway->SendLocalInput(GatewayTestHeartbeat(0));
  InputRow row(kMEMTAG_Container);
  gateway->TakeRow(row);
  std::vector<s32> kept;
  for (const GatewayChecksums& entry : gateway->GetChecksums()) {
    kept.push_back(entry.frame);
    ASSERT_EQ(entry.perColumn.Count(), 1u);
    EXPECT_EQ(entry.perColumn[0], 1000 + entry.frame);
  }
  // The newest frame is 25 and the limit is inclusive: 25 - 10 = 15 stays and 14 goes, which
  // leaves eleven entries.
  std::vector<s32> expected;
  for (s32 frame = 15; frame <= 25; ++frame) expected.push_back(frame);
  EXPECT_EQ(kept, expected);
}

TEST_F(GatewaySessionTest, TheMatchStartsAtTheSecondStepAndTheDelayStaysAtWhatTheSessionWants) {
  StartMatch();
  // The countdown of 1 runs down in the first step, and the match starts in the second.
  EXPECT_EQ(gateway->GetStartCountdown(), 1);
  StepFrame();
  EXPECT_EQ(session->matchRunning, 0);
  StepFrame();
  EXPECT_EQ(session->matchRunning, 1) << "OnStarted at the second step after Begin";
  // The check countdown restarts at 15 and falls by one a step, so two steps leave 13. Thirteen
  // more bring it to the check, which sets it to 15 again and keeps the delay at the 0 a lone
  // player wants.
  EXPECT_EQ(gateway->GetDelayCheckCountdown(), 13);
  for (int i = 0; i < 13; ++i) StepFrame();
  EXPECT_EQ(gateway->GetDelayCheckCountdown(), 15) << "checked and restarted";
  EXPECT_EQ(gateway->GetInputDelay(), 0);
}

TEST_F(GatewaySessionTest, TheInputDelayClimbsOneFrameACheckAndStepsDownAfterFiveVotes) {
  StartMatch();
  gateway->SetHostOnlyDelay(true);
  // Calls the update as often as one check interval needs, without stepping the world. No rows are
  // taken meanwhile, so the announced commands pile up in the buffer for the count at the end.
  auto checks = [&](int n) {
    for (int i = 0; i < n * InputGateway::kDelayCheckInterval; ++i) gateway->UpdateInputDelay();
  };
  link->wantedDelay = 99;
  // Ten checks climb from 0 to 10, one frame each; the other two find the limit reached although
  // the wish is 99.
  checks(12);
  EXPECT_EQ(gateway->GetInputDelay(), 10) << "the target is at most 10";
  // Lowering is slower than raising: four checks merely collect votes, and the fifth takes off one
  // frame and clears the count, even though the wish is two frames lower.
  link->wantedDelay = 8;
  checks(4);
  EXPECT_EQ(gateway->GetInputDelay(), 10);
  EXPECT_EQ(gateway->GetDelayLowerCount(), 4u);
  checks(1);
  EXPECT_EQ(gateway->GetInputDelay(), 9);
  EXPECT_EQ(gateway->GetDelayLowerCount(), 0u);
  // A wish equal to the current delay adds no vote.
  link->wantedDelay = 9;
  checks(1);
  EXPECT_EQ(gateway->GetDelayLowerCount(), 0u);
  // The host announces each change as an input-delay command.
  u32 delayCommands = 0;
  for (u32 i = 0; i < gateway->GetHumanInput()->GetRowCount(); ++i) {
    const InputMessage* entry = gateway->GetHumanInput()->GetRow(i)[0];
    if (entry != nullptr && entry->type == kINPUTMSG_InputDelay) ++delayCommands;
  }
  // Ten steps up and one step down make eleven changes; the checks that changed nothing sent no
  // command.
  EXPECT_EQ(delayCommands, 11u);
}

TEST_F(GatewaySessionTest, InputMessagesActOnlyFromAKnownSenderOfTheCurrentSession) {
  StartMatch(2);
  InputBuffer* buffer = gateway->GetHumanInput();
  Frames(2);
  EXPECT_EQ(buffer->GetRowCount(), 0u) << "the buffer's own announcement came back to a started column";
  EXPECT_FALSE(gateway->HasRow()) << "column 1 has not started";

  struct Case {
    const char* name;
    s32 sender;
    bool currentSession;
    bool accepted;
  };
  const Case cases[] = {
      {"unknown sender", -1, true, false},
      {"another session", 1, false, false},
      {"player 1 of this session", 1, true, true},
  };
  // The cases share one buffer, so the accepted one has to come last: its three rows would still
  // be there for a later case that expects none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetMsgInputDelay delay;
    delay.senderIndex = c.sender;
    // A message without a session stands for one that does not belong to the current session.
    delay.session = c.currentSession ? session->GetNetSession() : nullptr;
    delay.delay = 2;
    // The message is executed directly, without the transport, so the sender and session are
    // exactly what the case sets.
    delay.Execute();
    NetMsgInput input;
    input.senderIndex = c.sender;
    input.session = delay.session;
    // This heartbeat can live on the stack because just its serialised bytes go into the message.
    InputMessage_Heartbeat heartbeat;
    input.command = GatewayTestSerialized(heartbeat);
    input.Execute();
    // A started column 1 holds two empty heartbeats, then the one sent.
    EXPECT_EQ(buffer->GetRowCount(), c.accepted ? 3u : 0u);
  }
  EXPECT_TRUE(gateway->HasRow()) << "column 1's first row is complete: the local column never waits";
}

TEST_F(GatewaySessionTest, ACommandForAColumnPastBothBuffersIsDroppedWithAWarning) {
  StartMatch();
  LogCapture log;
  // With one human, column 3 lies past the end and -1 before the start. Each command gives a
  // warning of its own and leaves no row behind.
  gateway->AddMessageAt(3, GatewayTestHeartbeat(0));
  gateway->AddMessageAt(-1, GatewayTestHeartbeat(0));
  EXPECT_EQ(log.CountContaining("dropped"), 2);
  EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u);
}

TEST_F(GatewaySessionTest, RemovalAndSurrenderCommandsReachTheRules) {
  StartMatch();
  GameRules* rules = session->GetRules();
  ASSERT_NE(rules, nullptr);
  // The rules keep only live entities in their player slots.
  Entity* player = Entity::Create(Name::Intern("GatewayTestPlayer"), simulation.GetWorld(WORLD_Game),
                                  GetKnownDomain(kKD_Player));
  ASSERT_NE(player, nullptr);
  const s32 handle = player->GetHandle();
  // The rules map slot 0 to this entity's handle; the removal command carries the slot number, yet
  // the handle is what ends up in removedEntities.
  rules->SetPlayer(0, handle);
  InputMessage_RemovePlayer* remove = new InputMessage_RemovePlayer;
  remove->player = 0;
  remove->frame = -1;
  gateway->SendLocalInput(remove);
  // Slot 3 has no entity, so this command must add nothing: the expected list holds the one handle
  // alone.
  InputMessage_RemovePlayer* nobody = new InputMessage_RemovePlayer;
  nobody->player = 3;
  nobody->frame = -1;
  gateway->SendLocalInput(nobody);
  // The surrendered team is recorded as one more than the number set here: team 1 appears as 2 in
  // surrenderedTeams.
  session->GetSetup()->SetTeam(0, 1);
  session->Surrender();
  // The heartbeat completes the row, and taking that row runs the removals and the surrender
  // queued before it.
  gateway->SendLocalInput(GatewayTestHeartbeat(0));
  InputRow row(kMEMTAG_Container);
  gateway->TakeRow(row);
  EXPECT_EQ(std::vector<s32>(rules->removedEntities.begin(), rules->removedEntities.end()), std::vector<s32>{handle});
  EXPECT_EQ(std::vector<s32>(rules->surrenderedTeams.begin(), rules->surrenderedTeams.end()), std::vector<s32>{2});
}
