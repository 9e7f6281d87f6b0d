/*
 * Exercises a queue of input rows with one column per sender. Messages enter through AddMessage
 * once StartColumn has opened their column, leave with their row through PopFront, and stay in a
 * ten-row history. The tests render the queue as text to see where heartbeats and commands land,
 * and count live network blocks to follow ownership: the buffer owns what it is given and deletes
 * what it drops or clears.
 */
#include "net/lockstep/input_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/lockstep_session_link.h"

namespace {

InputMessage* BufferHeartbeat() { return new InputMessage_Heartbeat; }

InputMessage* BufferConsole(const char* text) {
  InputMessage_DebugCommand* command = new InputMessage_DebugCommand;
  command->command.SetText(text);
  return command;
}

InputMessage* BufferRemovePlayer(s32 player, s32 frame) {
  InputMessage_RemovePlayer* command = new InputMessage_RemovePlayer;
  command->player = player;
  command->frame = frame;
  return command;
}

// "." null, "h" heartbeat, "r" remove-player, a console command by its text;
// entries joined by ",", rows by " | ".
std::string DescribeInputRow(const InputRow& row) {
  std::string text;
  for (u32 c = 0; c < row.Count(); ++c) {
    if (c) text += ",";
    const InputMessage* entry = row[c];
    if (entry == nullptr)
      text += ".";
    else if (entry->type == kINPUTMSG_Heartbeat)
      text += "h";
    else if (entry->type == kINPUTMSG_RemovePlayer)
      text += "r";
    else if (entry->type == kINPUTMSG_DebugCommand)
      text += static_cast<const InputMessage_DebugCommand*>(entry)->command.CStr();
    else
      text += "?";
  }
  return text;
}

std::string DescribeQueue(const InputBuffer& buffer) {
  std::string text;
  for (u32 i = 0; i < buffer.GetRowCount(); ++i) {
    if (i) text += " | ";
    text += DescribeInputRow(buffer.GetRow(i));
  }
  return text;
}

s32 LiveNetworkBlocks() { return g_memTagStats[kMEMTAG_Network].count.load(); }

struct CapturedLogLines {
  std::vector<std::string> lines;
  static void Listen(void* context, int, int severity, const char* line) {
    if (severity == kLOG_Warning) static_cast<CapturedLogLines*>(context)->lines.push_back(line);
  }
};

class RecordingSessionLink : public LockstepSessionLink {
public:
  // The link owns the message, so the delay is copied out before the delete.
  void Broadcast(NetMessage* message) override {
    if (NetMsgInputDelay* delay = dynamic_cast<NetMsgInputDelay*>(message)) announced.push_back(delay->delay);
    delete message;
  }
  SyncManager* SyncManagerForMessage(const NetMessage&) override { return nullptr; }
  bool HasCurrentSession() override { return false; }
  SyncManager* CurrentSyncManager() override { return nullptr; }
  void SetSessionBackgroundChecksum(bool) override {}
  std::vector<s32> announced;
};

}  // namespace

// A row is complete when each waited column has its heartbeat, so with column 0 as no-wait [null,
// heartbeat] passes and [heartbeat, null] fails. Rows of commands are looked past, not judged.
TEST(InputBuffer, FrontRowCompleteness) {
  struct Add {
    s32 column;
    const char* what;  // "h" heartbeat, else a console command
  };
  const struct {
    const char* name;
    s32 columns;
    s32 noWait;
    std::vector<Add> adds;
    bool complete;
  } cases[] = {
      {"no columns", 0, -1, {}, true},
      {"one no-wait column, empty queue", 1, 0, {}, true},
      {"one waited column, empty queue", 1, -1, {}, false},
      {"two columns, empty queue", 2, 0, {}, false},
      {"[null, heartbeat] with column 0 no-wait", 2, 0, {{1, "h"}}, true},
      {"[heartbeat, null] with column 0 no-wait", 2, 0, {{0, "h"}}, false},
      {"[null, console] alone is no heartbeat row", 2, 0, {{1, "c"}}, false},
      {"[null, console] is passed over to [null, heartbeat]", 2, 0, {{1, "c"}, {1, "h"}}, true},
      {"both heartbeats", 2, -1, {{0, "h"}, {1, "h"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments are column count, input delay and no-wait column, with -1 exempting none. Starting
    // the columns with 0 leaves the queue empty until the adds.
    InputBuffer buffer(c.columns, 0, c.noWait);
    for (s32 column = 0; column < c.columns; ++column) buffer.StartColumn(column, 0);
    for (const Add& add : c.adds)
      buffer.AddMessage(add.column, std::string(add.what) == "h" ? BufferHeartbeat() : BufferConsole(add.what));
    EXPECT_EQ(buffer.IsFrontRowComplete(), c.complete) << DescribeQueue(buffer);
  }
}

// Messages for a column that has not started are held outside the rows. Starting with 3 queues
// three empty heartbeats, then replays the held command and heartbeat behind them, one row each:
// five rows.
TEST(InputBuffer, StartColumnQueuesEmptyHeartbeatsThenReplaysEarlyCommands) {
  InputBuffer buffer(2, 0, 0);
  buffer.AddMessage(1, BufferConsole("early"));
  buffer.AddMessage(1, BufferHeartbeat());
  EXPECT_EQ(buffer.GetRowCount(), 0u);
  buffer.StartColumn(1, 3);
  EXPECT_EQ(DescribeQueue(buffer), ".,h | .,h | .,h | .,early | .,h");
  // The empty heartbeats are real ones with nothing pressed.
  const InputMessage_Heartbeat* first = static_cast<const InputMessage_Heartbeat*>(buffer.GetRow(0)[1]);
  for (u8 byte : first->packedState) EXPECT_EQ(byte, 0);
  // A started column ignores a second start.
  buffer.StartColumn(1, 5);
  EXPECT_EQ(buffer.GetRowCount(), 5u);
}

// A delay of 1000000 gives ten rows and -4 gives none, yet column 1 counts as started, so its
// heartbeat joins row 0 at once.
TEST(InputBuffer, StartDelayIsClampedToTenRows) {
  InputBuffer buffer(2, 0, -1);
  buffer.StartColumn(0, 1000000);
  EXPECT_EQ(buffer.GetRowCount(), 10u);
  buffer.StartColumn(1, -4);
  EXPECT_EQ(buffer.GetRowCount(), 10u);
  buffer.AddMessage(1, BufferHeartbeat());
  EXPECT_EQ(DescribeInputRow(buffer.GetRow(0)), "h,h");
}

// A command goes behind the last heartbeat its own column has queued, whatever other columns hold.
// So a and b land ahead of column 0's heartbeat and c behind it.
TEST(InputBuffer, CommandsGoBetweenTheIssuersHeartbeats) {
  InputBuffer buffer(2, 0, -1);
  buffer.StartColumn(0, 0);
  buffer.StartColumn(1, 0);
  buffer.AddMessage(0, BufferHeartbeat());
  // Column 1 has no heartbeat queued: its commands run before the first
  // heartbeat row, in arrival order, one row each.
  buffer.AddMessage(1, BufferConsole("a"));
  buffer.AddMessage(1, BufferConsole("b"));
  EXPECT_EQ(DescribeQueue(buffer), ".,a | .,b | h,.");
  // Column 0's command follows its queued heartbeat.
  buffer.AddMessage(0, BufferConsole("c"));
  EXPECT_EQ(DescribeQueue(buffer), ".,a | .,b | h,. | c,.");
  // A command row with room for the column takes the command.
  buffer.AddMessage(1, BufferHeartbeat());
  buffer.AddMessage(1, BufferConsole("d"));
  EXPECT_EQ(DescribeQueue(buffer), ".,a | .,b | h,h | c,d");
  // Heartbeats fill the first heartbeat row that lacks the column.
  buffer.AddMessage(1, BufferHeartbeat());
  buffer.AddMessage(0, BufferHeartbeat());
  EXPECT_EQ(DescribeQueue(buffer), ".,a | .,b | h,h | c,d | h,h");
}

// The same per-column sequences, arriving interleaved differently, give the
// same rows: what keeps the machines in step.
TEST(InputBuffer, ArrivalOrderAcrossColumnsDoesNotChangeTheRows) {
  // By the placement rules y comes before column 1's first heartbeat, x between column 0's two and
  // z after column 1's second, giving .,y | h,h | x,. | h,h | .,z in each order played.
  const std::vector<std::pair<s32, const char*>> column0 = {{0, "h"}, {0, "x"}, {0, "h"}};
  const std::vector<std::pair<s32, const char*>> column1 = {{1, "y"}, {1, "h"}, {1, "h"}, {1, "z"}};
  auto play = [](const std::vector<std::pair<s32, const char*>>& order) {
    InputBuffer buffer(2, 0, -1);
    buffer.StartColumn(0, 0);
    buffer.StartColumn(1, 0);
    for (const auto& add : order)
      buffer.AddMessage(add.first, std::string(add.second) == "h" ? BufferHeartbeat() : BufferConsole(add.second));
    return DescribeQueue(buffer);
  };
  std::vector<std::pair<s32, const char*>> first = column0, second = column1;
  first.insert(first.end(), column1.begin(), column1.end());
  second.insert(second.end(), column0.begin(), column0.end());
  std::vector<std::pair<s32, const char*>> mixed = {column1[0], column0[0], column1[1], column0[1],
                                                    column1[2], column0[2], column1[3]};
  EXPECT_EQ(play(first), play(second));
  EXPECT_EQ(play(first), play(mixed));
}

// A pause is a toggle that waits for the heartbeats its column has queued: with two queued, the
// first pop leaves the buffer running and the second pauses it. With none it acts at once.
TEST(InputBuffer, PauseTogglesAfterTheIssuersQueuedHeartbeats) {
  InputRow row;
  {
    InputBuffer buffer(1, 0, 0);
    buffer.StartColumn(0, 0);
    buffer.AddMessage(0, BufferHeartbeat());
    buffer.AddMessage(0, BufferHeartbeat());
    buffer.AddMessage(0, new InputMessage_Pause);
    EXPECT_FALSE(buffer.IsPaused());
    buffer.PopFront(row);
    EXPECT_FALSE(buffer.IsPaused());
    buffer.PopFront(row);
    EXPECT_TRUE(buffer.IsPaused());
    EXPECT_TRUE(buffer.IsColumnPaused(0));
  }
  {
    InputBuffer buffer(1, 0, 0);
    buffer.StartColumn(0, 0);
    buffer.AddMessage(0, BufferHeartbeat());
    buffer.AddMessage(0, BufferHeartbeat());
    buffer.AddMessage(0, new InputMessage_Pause);
    buffer.AddMessage(0, new InputMessage_Pause);  // cancels the pending pause
    buffer.PopFront(row);
    buffer.PopFront(row);
    EXPECT_FALSE(buffer.IsPaused());
  }
  {
    InputBuffer buffer(1, 0, 0);
    buffer.StartColumn(0, 0);
    buffer.AddMessage(0, new InputMessage_Pause);  // nothing queued: at once
    EXPECT_TRUE(buffer.IsPaused());
    buffer.AddMessage(0, new InputMessage_Pause);  // while paused: unpauses
    EXPECT_FALSE(buffer.IsPaused());
    buffer.SetForcedPause(true);
    EXPECT_TRUE(buffer.IsPaused());
  }
}

// The pause waits for one heartbeat of column 0. The command row inserted in front has none, so
// popping it must not use up the wait, or the pause would come a row early.
TEST(InputBuffer, CommandRowsDoNotCountDownAPause) {
  InputBuffer buffer(2, 0, -1);
  buffer.StartColumn(0, 0);
  buffer.StartColumn(1, 0);
  buffer.AddMessage(0, BufferHeartbeat());
  buffer.AddMessage(0, new InputMessage_Pause);
  buffer.AddMessage(1, BufferConsole("a"));
  EXPECT_EQ(DescribeQueue(buffer), ".,a | h,.");
  InputRow row;
  buffer.PopFront(row);
  EXPECT_FALSE(buffer.IsPaused());
  buffer.PopFront(row);
  EXPECT_TRUE(buffer.IsPaused());
}

// Frames here count rows from zero, popped ones included, so frame 1 means after the second row;
// with one row popped, that is after the first row left. Frame 40 is beyond the queue and goes to
// the back, while frame 0 after two pops is past and goes to the front.
TEST(InputBuffer, RemovePlayerLandsAfterTheRowOfItsFrame) {
  const struct {
    s32 popped;
    s32 frame;
    const char* rows;
  } cases[] = {
      {0, 1, "h,. | h,. | .,r | h,."},
      {1, 1, "h,. | .,r | h,."},
      {0, 2, "h,. | h,. | h,. | .,r"},
      {0, 40, "h,. | h,. | h,. | .,r"},
      {2, 0, ".,r | h,."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    InputBuffer buffer(2, 0, -1);
    buffer.StartColumn(0, 0);
    buffer.StartColumn(1, 0);
    // Column 1 gets no heartbeats, so the ordinary rule would put its command in front; the frame
    // overrides that.
    for (int i = 0; i < 3; ++i) buffer.AddMessage(0, BufferHeartbeat());
    InputRow row;
    for (s32 i = 0; i < c.popped; ++i) buffer.PopFront(row);
    buffer.AddMessage(1, BufferRemovePlayer(1, c.frame));
    EXPECT_EQ(DescribeQueue(buffer), c.rows);
  }
}

// Recorded rows need no started column. Pauses in them act at once and are taken out, and a row
// with nothing left is not queued.
TEST(InputBuffer, RecordedRowsLoseTheirPausesAndEmptyRowsAreDropped) {
  InputBuffer buffer(2, 0, -1);
  InputRow onlyPause;
  onlyPause.PushBack(new InputMessage_Pause);
  onlyPause.PushBack(nullptr);
  buffer.AppendRecordedRow(onlyPause);
  EXPECT_EQ(buffer.GetRowCount(), 0u);
  EXPECT_TRUE(buffer.IsColumnPaused(0));

  InputRow mixed;
  mixed.PushBack(new InputMessage_Pause);
  mixed.PushBack(BufferHeartbeat());
  // The second pause switches column 0 back and leaves a null in its slot. The source row is
  // emptied because the buffer now owns its messages.
  buffer.AppendRecordedRow(mixed);
  EXPECT_FALSE(buffer.IsColumnPaused(0));
  EXPECT_EQ(DescribeQueue(buffer), ".,h");
  EXPECT_EQ(mixed.Count(), 0u);

  InputRow tooWide;
  for (int i = 0; i < 3; ++i) tooWide.PushBack(BufferHeartbeat());
  // Taken with the three heartbeats alive: a row wider than the buffer is refused whole and its
  // messages deleted, so the count falls by three.
  const s32 before = LiveNetworkBlocks();
  buffer.AppendRecordedRow(tooWide);
  EXPECT_EQ(buffer.GetRowCount(), 1u);
  EXPECT_EQ(LiveNetworkBlocks(), before - 3);
}

// The eleventh pop pushes the first heartbeat out of the history and deletes it, so history row i
// holds heartbeat i + 1.
TEST(InputBuffer, HistoryKeepsTheLastTenRowsAndDeletesOlderCommands) {
  const s32 before = LiveNetworkBlocks();
  InputBuffer buffer(1, 0, 0);
  buffer.StartColumn(0, 0);
  std::vector<InputMessage*> heartbeats;
  for (int i = 0; i < 11; ++i) {
    heartbeats.push_back(BufferHeartbeat());
    buffer.AddMessage(0, heartbeats.back());
  }
  InputRow row;
  for (int i = 0; i < 11; ++i) {
    buffer.PopFront(row);
    // The popped row points at the same message the history still owns, so a caller must not
    // delete it.
    EXPECT_EQ(row[0], heartbeats[size_t(i)]);
  }
  EXPECT_EQ(buffer.GetExecutedRows(), 11);
  ASSERT_EQ(buffer.GetHistoryCount(), 10u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(buffer.GetHistoryRow(i)[0], heartbeats[i + 1]);
  EXPECT_EQ(LiveNetworkBlocks(), before + 10);

  buffer.Clear();
  EXPECT_EQ(LiveNetworkBlocks(), before);
  EXPECT_EQ(buffer.GetExecutedRows(), 0);
  EXPECT_EQ(buffer.GetHistoryCount(), 0u);
  // The no-wait column is forgotten.
  EXPECT_FALSE(buffer.IsFrontRowComplete());
}

// Clear lifts column and forced pauses and deletes queued messages. The command for column 1 was
// held, not queued, so it survives and appears once that column starts; the second Clear then
// deletes it.
TEST(InputBuffer, ClearForgetsPausesAndDeletesQueuedCommands) {
  const s32 before = LiveNetworkBlocks();
  InputBuffer buffer(2, 0, -1);
  buffer.StartColumn(0, 0);
  buffer.AddMessage(0, new InputMessage_Pause);
  buffer.AddMessage(1, BufferConsole("waits for its start"));
  buffer.AddMessage(0, BufferHeartbeat());
  buffer.SetForcedPause(true);
  buffer.Clear();
  EXPECT_FALSE(buffer.IsPaused());
  EXPECT_EQ(buffer.GetRowCount(), 0u);
  // A pause after the clear still finds its column.
  buffer.AddMessage(0, new InputMessage_Pause);
  EXPECT_TRUE(buffer.IsPaused());
  buffer.StartColumn(1, 0);
  EXPECT_EQ(DescribeQueue(buffer), ".,waits for its start");
  buffer.Clear();
  EXPECT_EQ(LiveNetworkBlocks(), before);
}

// Indexes 2, -1 and 7, a start of column 2, and column 0 of a buffer without columns make five
// warnings. Refused messages are deleted, so the block count does not move.
TEST(InputBuffer, CommandsAndStartsForColumnsOutsideTheBufferAreDroppedWithAWarning) {
  CapturedLogLines log;
  ASSERT_TRUE(Log::AddListener(&CapturedLogLines::Listen, &log));
  const s32 before = LiveNetworkBlocks();
  {
    InputBuffer buffer(2, 0, -1);
    buffer.AddMessage(2, BufferHeartbeat());
    buffer.AddMessage(-1, BufferConsole("x"));
    buffer.AddMessage(7, BufferConsole("y"));
    buffer.StartColumn(2, 3);
    EXPECT_EQ(LiveNetworkBlocks(), before);
    EXPECT_EQ(buffer.GetRowCount(), 0u);
    InputBuffer none(0, 0, -1);
    none.AddMessage(0, BufferHeartbeat());
    EXPECT_EQ(LiveNetworkBlocks(), before);
  }
  // Done before the assertion, which can end the test early; a listener left behind would point at
  // a dead local.
  Log::RemoveListener(&log, &CapturedLogLines::Listen);
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_NE(log.lines[0].find("column 2 of 2"), std::string::npos) << log.lines[0];
}

// The delay is broadcast on construction. The buffer without columns has delay 5 but announces
// nothing, so only 3 is recorded.
TEST(InputBuffer, ABufferWithColumnsAnnouncesItsDelay) {
  RecordingSessionLink link;
  SetLockstepSessionLink(&link);
  {
    InputBuffer announcing(2, 3, 0);
    InputBuffer silent(0, 5, 0);
  }
  SetLockstepSessionLink(nullptr);
  EXPECT_EQ(link.announced, std::vector<s32>{3});
}

// The eleventh pop retires heartbeat 0, which the twelfth NewHeartbeat hands out again, and the
// twelfth pop retires heartbeat 1. Eleven blocks stay live: ten in the history and one kept for
// reuse.
TEST(InputBuffer, KeptHeartbeatsAreReusedBlankAndStayCountedUntilCleared) {
  const s32 before = LiveNetworkBlocks();
  {
    InputBuffer buffer(1, 0, 0);
    buffer.SetKeepRetiredHeartbeats(true);
    buffer.StartColumn(0, 0);
    InputRow row;
    std::vector<InputMessage*> first;
    for (int i = 0; i < 12; ++i) {
      InputMessage_Heartbeat* heartbeat = buffer.NewHeartbeat();
      // A non-zero mark in each, so one reused without being blanked would show.
      heartbeat->packedState[3] = u8(0xA0 + i);
      first.push_back(heartbeat);
      buffer.AddMessage(0, heartbeat);
      buffer.PopFront(row);
    }
    // The first heartbeat out of the history was handed out again as the
    // twelfth; the second is kept, still allocated.
    EXPECT_EQ(first[11], first[0]);
    EXPECT_EQ(LiveNetworkBlocks(), before + 11);
    InputMessage_Heartbeat* reused = buffer.NewHeartbeat();
    EXPECT_EQ(reused, first[1]);
    EXPECT_EQ(reused->type, kINPUTMSG_Heartbeat);
    for (u8 byte : reused->packedState) EXPECT_EQ(byte, 0);
    buffer.AddMessage(0, reused);
    buffer.PopFront(row);
    EXPECT_EQ(row[0], reused);
    EXPECT_EQ(LiveNetworkBlocks(), before + 11);

    buffer.Clear();
    EXPECT_EQ(LiveNetworkBlocks(), before);
    // Clear freed the kept heartbeat too, so these eleven rounds allocate afresh and end at eleven
    // blocks again.
    buffer.StartColumn(0, 0);
    for (int i = 0; i < 11; ++i) {
      buffer.AddMessage(0, buffer.NewHeartbeat());
      buffer.PopFront(row);
    }
    EXPECT_EQ(LiveNetworkBlocks(), before + 11);
  }
  // The buffer's destructor deletes the kept heartbeat with the history.
  EXPECT_EQ(LiveNetworkBlocks(), before);
}
