/*
 * Checks the message box queue through its free functions: requests go in with QueueMessageBox,
 * are read back by index, and leave together through a clear or through the logging call. The
 * queue belongs to no object, so the fixture empties it before and after a test to keep one test's
 * boxes out of the next. Tickets outlast a clear, which is why they are compared with one another
 * and not with fixed numbers. A counting handler shows that boxes can be dropped without anybody
 * being called.
 */
#include "ui/message_box_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "ui/localisation/system_line_codes.h"

namespace {

struct MessageBoxQueueTest : ::testing::Test {
  void SetUp() override { ClearMessageBoxQueue(); }
  void TearDown() override { ClearMessageBoxQueue(); }
};

// The fixture does not reset this count, so a test that reads it sets it to 0 first.
int g_messageBoxHandlerCalls = 0;
void CountMessageBoxHandlerCall(s32, void*) { ++g_messageBoxHandlerCalls; }

}  // namespace

TEST_F(MessageBoxQueueTest, RecordsEachRequestWithATicketOneAboveTheLast) {
  int data = 0;
  s32 first = QueueMessageBox("Error", "Save failed", 1, &CountMessageBoxHandlerCall, &data);
  // Null texts are accepted and read back as empty strings, not as null.
  s32 second = QueueMessageBox(nullptr, nullptr, 3, nullptr, nullptr);
  EXPECT_EQ(second, first + 1);

  ASSERT_EQ(GetMessageBoxCount(), 2u);
  const MessageBoxRequest* box = GetMessageBox(0);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->message, "Save failed");
  EXPECT_EQ(box->type, 1);
  EXPECT_EQ(box->handler, &CountMessageBoxHandlerCall);
  EXPECT_EQ(box->userData, &data);
  EXPECT_EQ(box->ticket, first);
  EXPECT_EQ(GetMessageBox(1)->title, "");
  EXPECT_EQ(GetMessageBox(1)->message, "");
  EXPECT_EQ(GetMessageBox(2), nullptr);

  // Tickets keep counting across a clear.
  ClearMessageBoxQueue();
  EXPECT_EQ(QueueMessageBox("t", "m", 1, nullptr, nullptr), second + 1);
}

TEST_F(MessageBoxQueueTest, OnlyTheLastQueuedBoxCountsAsStillShown) {
  // The duplicate test of a caller that queues the same notice again.
  EXPECT_FALSE(IsLastQueuedMessageBox(0));
  s32 a = QueueMessageBox("A", "", 1, nullptr, nullptr);
  EXPECT_TRUE(IsLastQueuedMessageBox(a));
  s32 b = QueueMessageBox("B", "", 1, nullptr, nullptr);
  EXPECT_FALSE(IsLastQueuedMessageBox(a));
  EXPECT_TRUE(IsLastQueuedMessageBox(b));
  EXPECT_FALSE(IsLastQueuedMessageBox(0));
  ClearMessageBoxQueue();
  // The ticket of b is still the last one given out, but its box is gone, so the answer depends on
  // what the queue holds.
  EXPECT_FALSE(IsLastQueuedMessageBox(b));
}

TEST_F(MessageBoxQueueTest, ClearingFreesEveryBoxWithoutCallingHandlers) {
  g_messageBoxHandlerCalls = 0;
  QueueMessageBox("A", "a", 1, &CountMessageBoxHandlerCall, nullptr);
  QueueMessageBox("B", "b", 3, &CountMessageBoxHandlerCall, nullptr);
  ClearMessageBoxQueue();
  EXPECT_EQ(GetMessageBoxCount(), 0u);
  EXPECT_EQ(g_messageBoxHandlerCalls, 0);
}

// Until the boxes are drawn the program logs them: each queued box once,
// oldest first, an error-titled one as an ERROR, and the queue is empty
// afterwards; no handler is called.
TEST_F(MessageBoxQueueTest, LoggingTakesEveryBoxOldestFirstAtTheLevelOfItsTitle) {
  // Kept in a string of its own because the first case stores a pointer into it, which must stay
  // valid until the boxes are queued.
  const std::string missing = SystemLineCodeText(kLC_TitleError);  // no table is loaded
  struct Case {
    const char* title;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {missing.c_str(), "Not saved", "ERROR: message box \"<missing system linecode>\": Not saved"},
      {"Notice", "", "message box \"Notice\": "},
      {"", "Controller", "message box \"\": Controller"},
  };
  g_messageBoxHandlerCalls = 0;
  for (const Case& c : cases) QueueMessageBox(c.title, c.message, 3, &CountMessageBoxHandlerCall, nullptr);
  // Capturing starts after the queueing, so the exact comparison covers what
  // LogAndTakeMessageBoxes writes.
  LogCapture log;
  EXPECT_EQ(LogAndTakeMessageBoxes(), 3u);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.line);
  EXPECT_EQ(log.lines, expected);
  EXPECT_EQ(GetMessageBoxCount(), 0u);
  EXPECT_EQ(g_messageBoxHandlerCalls, 0);
  log.lines.clear();
  EXPECT_EQ(LogAndTakeMessageBoxes(), 0u);
  EXPECT_TRUE(log.lines.empty());
}
