// Input streams and departed players, through a real single-machine
// session on the transport's loopback.
#include "net/lockstep/input_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "game/session/sim_gamepad_table.h"
#include "tests/game/session/loopback_match.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/simulation/simulation_world.h"
#include "object/stream/byte_stream.h"

namespace {

// The fixture owns only the manager. The session and gateway pointers are borrowed, stay null
// until StartMatch has run, and must not be used once TearDown has deleted the manager.
class StreamSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterNetMessageTypes();
    manager = new SessionManager;
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the manager goes while the message types are
    // still registered.
    delete manager;
    NetMessageFactory::DestroyRegistry();
  }
  void Frames(int n) {
    // Each update passes zero elapsed time, so n counts updates, not seconds.
    for (int i = 0; i < n; ++i) manager->Update(0.0f);
  }
  void StartMatch(s32 humans) {
    StartLoopbackMatch(*manager, humans, session);
    // A fatal assertion in a called helper leaves only that helper. Without this check the code
    // below would go on with a session that may never have been set.
    if (HasFatalFailure()) return;
    Frames(2);
    gateway = session->GetInputGateway();
    ASSERT_NE(gateway, nullptr);
    ASSERT_EQ(gateway->GetHumanPlayerCount(), humans);
  }
  SessionManager* manager = nullptr;
  GameSession* session = nullptr;
  InputGateway* gateway = nullptr;
};

// A null entry and any message other than a heartbeat both read as a state with nothing pressed
// and the sticks at rest, so callers can compare the result without checking the entry first.
ControllerState UnpackedStreamState(const InputMessage* message) {
  ControllerState state;
  std::memset(&state, 0, sizeof(state));
  if (message != nullptr && message->type == kINPUTMSG_Heartbeat)
    UnpackHeartbeat(state, static_cast<const InputMessage_Heartbeat*>(message)->packedState);
  return state;
}

Array<u8> SerializedDepartureHeartbeat() {
  InputMessage_Heartbeat heartbeat;
  Array<u8> bytes(kMEMTAG_Network);
  ArrayWriter writer(bytes);
  WriteInputMessage(heartbeat, writer);
  return bytes;
}

// Entries of `count` rows; the rows listed in `held` carry a heartbeat.
Array<Array<u8>> DepartureEntries(u32 count, const std::vector<u32>& held) {
  Array<Array<u8>> entries(kMEMTAG_Network);
  entries.SetCount(count);
  // The indices in held must be below count. Rows not listed keep the blank entry that SetCount
  // gave them, which stands for a row without a message.
  for (u32 k : held) entries[k] = SerializedDepartureHeartbeat();
  return entries;
}

// The column's entry types over the queue: '.' none, 'h' heartbeat, 'r'
// remove-player, '?' anything else.
std::string DepartureColumn(const InputBuffer& buffer, s32 column) {
  // The text has one character per row still queued, front row first, so its length checks the row
  // count too. Rows already taken do not appear: "hh" means two waiting rows, both with a
  // heartbeat.
  std::string text;
  for (u32 i = 0; i < buffer.GetRowCount(); ++i) {
    const InputMessage* entry = buffer.GetRow(i)[u32(column)];
    text += entry == nullptr ? '.' : entry->type == kINPUTMSG_Heartbeat ? 'h' : entry->type == kINPUTMSG_RemovePlayer ? 'r' : '?';
  }
  return text;
}

}  // namespace

TEST_F(StreamSessionTest, TheRealtimeStreamIsAlwaysReadyAndAnswersOnlyForPlayerZero) {
  RealtimeInputStream stream;
  EXPECT_TRUE(stream.IsReady());
  Array<InputMessage*> row(kMEMTAG_Container);
  EXPECT_TRUE(stream.GetInputRow(row)) << "the caller owns a real-time row";
  ASSERT_EQ(row.Count(), 1u);
  EXPECT_EQ(row[0]->type, kINPUTMSG_Heartbeat);
  // True from GetInputRow hands the messages to the caller, so the heartbeat has to be deleted
  // here. The gateway and script streams return false, and their rows must not be deleted.
  delete row[0];

  ClearPrimaryControllerPlayer();
  // The start value is one the stream would not give, so the 0 checked below must have been
  // written by the successful call.
  s32 index = 99;
  EXPECT_FALSE(stream.GetLocalControllerIndex(index, 1));
  ASSERT_TRUE(stream.GetLocalControllerIndex(index, 0));
  EXPECT_EQ(index, 0) << "no primary counts as 0";
}

// The queue starts each case empty, so the counts show what went in. With skew 2, two heartbeats
// go in, one is taken, one stays and the skew drops to 1. With skew 0, one goes in and is taken.
// With skew -1 none goes in, no row comes out and the skew rises to 0.
TEST_F(StreamSessionTest, TheGatewaySkewDecidesHowManyHeartbeatsGoIn) {
  StartMatch(1);
  GatewayInputStream stream;
  const struct {
    s32 skew;
    u32 queuedAfterTake;  // rows left behind the taken one
    s32 skewAfter;
  } cases[] = {
      {-1, 0, 0},
      {0, 0, 0},
      {2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skew);
    gateway->heartbeatSkew = c.skew;
    // Read afresh for each case, because the loop that empties the queue also takes rows and so
    // moves the executed count on.
    const s32 executed = gateway->GetHumanInput()->GetExecutedRows();
    Array<InputMessage*> row(kMEMTAG_Container);
    EXPECT_TRUE(stream.IsReady());
    EXPECT_FALSE(stream.GetInputRow(row)) << "the gateway keeps the row's messages";
    EXPECT_EQ(gateway->heartbeatSkew, c.skewAfter);
    EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), c.queuedAfterTake);
    EXPECT_EQ(row.Count(), c.skew < 0 ? 0u : 1u) << "no heartbeat, no row";
    EXPECT_EQ(gateway->GetHumanInput()->GetExecutedRows(), executed + (c.skew < 0 ? 0 : 1));
    // Empty the queue for the next case.
    while (gateway->GetHumanInput()->GetRowCount() > 0) gateway->TakeRow(row);
  }
  s32 index = -5;
  EXPECT_TRUE(stream.GetLocalControllerIndex(index, 0));
  EXPECT_FALSE(stream.GetLocalControllerIndex(index, 1));
}

TEST_F(StreamSessionTest, ALuaStreamTakesButtonsAndSticksFromTheScript) {
  StartMatch(1);
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  const struct {
    const char* name;
    const char* function;
    std::vector<s32> pressed;
    // Expected values are in packed units: 1.0 becomes 127, 40.0 is clamped to 127, and -3.0 is
    // clamped to -127, not -128.
    s8 leftX;
  } cases[] = {
      {"key 2 is BUTTON_A", "return function(p) return {buttons = {[2] = true}} end", {BUTTON_A}, 0},
      {"keys start at 0", "return function(p) return {buttons = {[1] = true}} end", {BUTTON_StickRight}, 0},
      {"full left stick", "return function(p) return {joysticks = {[0] = {[0] = 1.0}}} end", {}, 127},
      {"past full is full", "return function(p) return {joysticks = {[0] = {[0] = 40.0}}} end", {}, 127},
      {"past full the other way", "return function(p) return {joysticks = {[0] = {[0] = -3.0}}} end", {}, -127},
      {"a script error is no input", "return function(p) error('no') end", {}, 0},
      {"nil is no input", "return function(p) return nil end", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On success the chunk leaves the function it returned on top of the stack, which is the index
    // -1 given to the stream.
    ASSERT_EQ(luaL_dostring(state, c.function), 0);
    LuaInputStream stream(state, -1, false);
    // Clearing the stack before the stream is asked shows that the stream keeps its own hold on
    // the function and does not depend on the stack slot.
    lua_settop(state, 0);
    EXPECT_TRUE(stream.IsReady());
    s32 index = 0;
    EXPECT_FALSE(stream.GetLocalControllerIndex(index, 0));
    Array<InputMessage*> row(kMEMTAG_Container);
    EXPECT_FALSE(stream.GetInputRow(row));
    // A script that fails or returns nil still yields a row, so the match moves on with no input
    // for that player.
    ASSERT_EQ(row.Count(), 1u);
    const ControllerState got = UnpackedStreamState(row[0]);
    std::vector<s32> pressed;
    // Collecting every nonzero button, in ascending order, also catches a button that was set by
    // mistake, not just a missing one.
    for (s32 b = 0; b < ControllerState::kButtonCount; ++b)
      if (got.buttons[b] != 0) pressed.push_back(b);
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(got.sticks[0][0], c.leftX);
    EXPECT_EQ(got.sticks[0][1], 0);
    // No device moves it here: the right stick is the real one, at rest.
    EXPECT_EQ(got.sticks[1][0], 0);
  }
  EXPECT_EQ(lua_gettop(state), 0) << "the stream leaves the script's stack as it found it";
  lua_close(state);
}

TEST_F(StreamSessionTest, AnAllPlayersLuaStreamFillsEveryHumanColumn) {
  StartMatch(2);
  // Column 1 gets no delay, so that the input for both players is expected in the single row taken
  // below.
  gateway->SetColumnDelay(1, 0);
  lua_State* state = luaL_newstate();
  // The player index shifts the key: player 0 sets key 2, BUTTON_A, and player 1 sets key 3,
  // BUTTON_B. Swapped or copied columns would therefore show.
  ASSERT_EQ(luaL_dostring(state, "return function(p) return {buttons = {[2 + p] = true}} end"), 0);
  {
    // The stream lets go of its function in the state: it goes first.
    LuaInputStream stream(state, -1, true);
    EXPECT_TRUE(stream.IsReady());
    Array<InputMessage*> row(kMEMTAG_Container);
    stream.GetInputRow(row);
    EXPECT_EQ(row.Count(), 2u);
    // A plain if is used because a fatal assertion would return from the test before the Lua state
    // is closed.
    if (row.Count() == 2u) {
      EXPECT_EQ(UnpackedStreamState(row[0]).buttons[BUTTON_A], 255);
      EXPECT_EQ(UnpackedStreamState(row[1]).buttons[BUTTON_B], 255);
      EXPECT_EQ(UnpackedStreamState(row[1]).buttons[BUTTON_A], 0);
    }
  }
  lua_close(state);
}

TEST_F(StreamSessionTest, ASyncRequestForAPlayerOutsideTheColumnsAnswersEmptyAndChangesNothing) {
  StartMatch(1);
  NetMsgSyncRequest request;
  request.senderIndex = 0;  // the host
  request.session = session->GetNetSession();
  // A match with one human has only column 0, so 1 is the first player index out of range.
  request.player = 1;
  request.Execute();
  EXPECT_TRUE(gateway->GetDepartedPlayers().IsEmpty());
  EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u);
  // The empty answer loops back and is ignored: player 1 has no column.
  Frames(3);
  EXPECT_TRUE(gateway->GetDepartedPlayers().IsEmpty());
  EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u);
}

TEST_F(StreamSessionTest, AnswersNamingAPlayerOrResponderOutsideTheColumnsAreIgnoredBeforeAnything) {
  StartMatch(2);
  const struct {
    s32 responder, player;
  } cases[] = {{0, 5}, {0, -1}, {7, 1}, {-2, 1}};
  // The columns are 0 and 1. The first two cases have a bad player and the last two a bad
  // responder with a valid player. All three rows carry a heartbeat, so an answer let through by
  // mistake would show up in the queue.
  for (const auto& c : cases) {
    gateway->OnSyncResponse(c.responder, c.player, 0, DepartureEntries(3, {0, 1, 2}));
    EXPECT_TRUE(gateway->GetDepartedPlayers().IsEmpty());
    EXPECT_EQ(gateway->GetHumanInput()->GetRowCount(), 0u);
  }
}

// A peer's last frame is the first row of its answer plus the row count minus one, here 40 + 1 - 1
// = 40. The departure frame stays -1 until both remaining peers have answered, then becomes the
// larger of 40 and 43. Only then does the buffer stop waiting for column 2.
TEST_F(StreamSessionTest, TheDepartedPlayerGoesAfterTheLatestRowAnyPeerHolds) {
  StartMatch(3);
  InputBuffer* buffer = gateway->GetHumanInput();
  // Peer 0 (this machine, the host) last holds row 40, peer 1 row 43.
  gateway->OnSyncResponse(0, 2, 40, DepartureEntries(1, {0}));
  EXPECT_EQ(gateway->GetLastFrame(2, 0), 40);
  EXPECT_EQ(gateway->GetDepartureFrame(2), -1) << "peer 1 has not answered";
  EXPECT_FALSE(buffer->IsNoWait(2));
  gateway->OnSyncResponse(1, 2, 43, DepartureEntries(1, {0}));
  EXPECT_EQ(gateway->GetLastFrame(2, 1), 43);
  EXPECT_EQ(gateway->GetDepartureFrame(2), 43);
  EXPECT_TRUE(buffer->IsNoWait(2));
  // The host's own column carries the removal after row 43.
  const InputMessage_RemovePlayer* removal = nullptr;
  for (u32 i = 0; i < buffer->GetRowCount(); ++i)
    if (const InputMessage* entry = buffer->GetRow(i)[0])
      if (entry->type == kINPUTMSG_RemovePlayer) removal = static_cast<const InputMessage_RemovePlayer*>(entry);
  ASSERT_NE(removal, nullptr);
  EXPECT_EQ(removal->player, 2);
  EXPECT_EQ(removal->frame, 43);
  EXPECT_EQ(std::vector<s32>(gateway->GetDepartedPlayers().begin(), gateway->GetDepartedPlayers().end()),
            std::vector<s32>{2});
}

TEST_F(StreamSessionTest, AnAnswerAddsOnlyRowsNotYetExecutedAndASecondOneChangesNothing) {
  StartMatch(3);
  InputBuffer* buffer = gateway->GetHumanInput();
  gateway->SetColumnDelay(1, 0);
  gateway->SetColumnDelay(2, 0);
  InputRow row(kMEMTAG_Container);
  for (int i = 0; i < 6; ++i) {
    for (s32 column = 0; column < 3; ++column) gateway->AddMessageAt(column, new InputMessage_Heartbeat);
    gateway->TakeRow(row);
  }
  const s32 executed = buffer->GetExecutedRows();
  // At least six executed rows keep the first row of the answer below, executed - 5, from going
  // negative.
  ASSERT_GE(executed, 6);
  gateway->AddMessageAt(0, new InputMessage_Heartbeat);
  // Columns 0 and 1 are filled for the next row and column 2 is not, which leaves the gap that the
  // answer has to fill.
  gateway->AddMessageAt(1, new InputMessage_Heartbeat);
  ASSERT_EQ(DepartureColumn(*buffer, 2), ".");
  // Peer 1's answer starts 5 rows back and holds 7 rows: only the last
  // two are still to come here.
  gateway->OnSyncResponse(1, 2, executed - 5, DepartureEntries(7, {0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(DepartureColumn(*buffer, 2), "hh");
  EXPECT_EQ(gateway->GetLastFrame(2, 1), executed + 1);
  // This second answer from the same peer would reach row executed + 3. Neither the queue nor the
  // recorded last frame may follow it.
  gateway->OnSyncResponse(1, 2, executed, DepartureEntries(4, {0, 1, 2, 3}));
  EXPECT_EQ(DepartureColumn(*buffer, 2), "hh");
  EXPECT_EQ(gateway->GetLastFrame(2, 1), executed + 1);
}

namespace {

// What the script's stream switch does: the game world gets a real-time
// stream in place of the one it had.
int SwitchGameWorldToRealtime(lua_State*) {
  // This runs inside a call made by the stream being replaced, so that stream has to outlive the
  // call and finish its row before it is deleted.
  SimGamepadTable::Get().SetInputStream(WORLD_Game, new RealtimeInputStream);
  return 0;
}

}  // namespace

TEST_F(StreamSessionTest, AScriptStreamThatReplacesItselfGivesEveryColumnBeforeItIsDeleted) {
  StartMatch(2);
  gateway->SetColumnDelay(1, 0);
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  lua_register(state, "SwitchToRealtime", &SwitchGameWorldToRealtime);
  // Asked for each player in turn, the function switches the game world to
  // the real-time stream every time: the stream asking is replaced during
  // its first call and asks again for the second player.
  ASSERT_EQ(luaL_dostring(state,
                          "calls = 0\n"
                          "return function(p)\n"
                          "  calls = calls + 1\n"
                          "  SwitchToRealtime()\n"
                          "  return {buttons = {[2 + p] = true}}\n"
                          "end\n"),
            0);
  SimGamepadTable& pads = SimGamepadTable::Get();
  pads.SetInputStream(WORLD_Game, new LuaInputStream(state, -1, true));
  lua_settop(state, 0);
  // The world needs two pads before the tick, one for each human column the stream fills.
  pads.Resize(WORLD_Game, 2);
  pads.Tick(WORLD_Game, 1.0f / 30);
  EXPECT_NE(dynamic_cast<RealtimeInputStream*>(pads.GetInputStream(WORLD_Game)), nullptr);
  lua_getglobal(state, "calls");
  // Two calls prove that the replaced stream still asked for the second player. The pad checks
  // below prove that both answers reached the pads in that same tick.
  EXPECT_EQ(lua_tointeger(state, -1), 2);
  EXPECT_EQ(pads.GetGamepad(WORLD_Game, 0)->raw.buttons[BUTTON_A], 255);
  EXPECT_EQ(pads.GetGamepad(WORLD_Game, 1)->raw.buttons[BUTTON_B], 255);
  // The table is shared and outlives the test, so its stream and pads are cleared here. This comes
  // before the state is closed, because a script stream still held by the table would need the
  // state to release its function.
  pads.SetInputStream(WORLD_Game, nullptr);
  pads.Resize(WORLD_Game, 0);
  lua_close(state);
}
