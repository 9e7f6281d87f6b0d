// The modal message boxes: the queue's tickets and its close order with
// handlers that queue boxes of their own, the screen that shows the top
// request in the data's message box movie and takes it away, and the
// "game" functions the movie answers through, from a real Lua state.
#include "ui/screens/message_box_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/script/script_binding_table.h"
#include "app/script/script_namespaces.h"
#include "tests/support/log_capture.h"
#include "tests/ui/flash/movie_test_files.h"

namespace message_box_test {

// Exercises the modal box queue on its own first, then through the movie screen and the Lua "game"
// table. Boxes go in with a handler and a word of user data, and a close pops the top one and
// hands its result to that handler, which here writes a line into g_calls. The screen tests add a
// real movie: each screen.Update() compares the movie with the top of the queue, so queue changes
// only become visible after the next update. The queue and g_calls are shared by the whole
// process, so both fixtures empty them before a test runs.
std::string Utf8(const WString& text) { return text.ToUtf8().CStr(); }

// What the handlers were called with, in order.
std::vector<std::string> g_calls;

// userData has to point at a NUL-terminated string that is still alive when the box closes.
// Closing box "B" with result 1 adds "B=1".
void Record(s32 result, uintptr_t userData) {
  g_calls.push_back(std::string(reinterpret_cast<const char*>(userData)) + "=" + std::to_string(result));
}

// Closing "B" queues "C" from inside its handler.
void RecordAndQueue(s32 result, uintptr_t userData) {
  Record(result, userData);
  // Static because the pointer is used after this handler has returned, when "C" itself is closed.
  static const char kC[] = "C";
  QueueMessageBox("C", "", 1, &Record, reinterpret_cast<uintptr_t>(kC));
}

const char kA[] = "A";
const char kB[] = "B";

class MessageBoxQueueTest : public testing::Test {
protected:
  void SetUp() override {
    // Boxes left by an earlier test would shift every index and count below, since the queue is
    // one shared object.
    ClearMessageBoxQueue();
    g_calls.clear();
  }
  void TearDown() override { ClearMessageBoxQueue(); }
  MessageBoxQueue& queue = MessageBoxQueue::Get();
};

TEST_F(MessageBoxQueueTest, RequestsKeepTheirTextsAsUtf16AndTheirWordAndEachQueueRaisesTheTicketByOne) {
  static int data = 0;
  // The test counts from whatever ticket the queue has now, as emptying the queue is not relied on
  // to set the ticket back.
  const s32 before = queue.GetTicket();
  // The title is 9 bytes of UTF-8: three letters, two bytes for the accented one, a space and
  // three for the tick. As UTF-16 that is 6 units, with the accented letter at index 3 and the
  // tick at index 5.
  const s32 first = QueueMessageBox("Caf\xC3\xA9 \xE2\x9C\x93", "Save failed", 1, &Record,
                                    reinterpret_cast<uintptr_t>(&data));
  // Null texts and a null handler are accepted, and the title then reads back as an empty string.
  const s32 second = QueueMessageBox(nullptr, nullptr, 3, nullptr, 0);
  EXPECT_EQ(first, before + 1);
  EXPECT_EQ(second, first + 1);
  ASSERT_EQ(GetMessageBoxCount(), 2u);
  const MessageBoxRequest* box = GetMessageBox(0);
  EXPECT_EQ(box->title.Length(), 6u) << "six UTF-16 units";
  EXPECT_EQ(box->title.CStr()[3], u'\u00E9');
  EXPECT_EQ(box->title.CStr()[5], u'\u2713');
  EXPECT_EQ(Utf8(box->message), "Save failed");
  EXPECT_EQ(box->type, 1);
  EXPECT_EQ(reinterpret_cast<int*>(box->userData), &data) << "a pointer survives the round trip";
  EXPECT_EQ(Utf8(GetMessageBox(1)->title), "");
  // With two boxes queued, index 2 is one past the end and gives null.
  EXPECT_EQ(GetMessageBox(2), nullptr);
  EXPECT_EQ(&queue.Top(), GetMessageBox(1)) << "the newest is on top";
}

TEST_F(MessageBoxQueueTest, ClosingAnswersTheNewestFirstAndAHandlersOwnBoxComesBeforeTheOlderOnes) {
  QueueMessageBox("A", "", 1, &Record, reinterpret_cast<uintptr_t>(kA));
  QueueMessageBox("B", "", 3, &RecordAndQueue, reinterpret_cast<uintptr_t>(kB));
  struct Step {
    s32 result;
    const char* top;  // after the close ("" for none)
    // Closing "B" runs its handler, which queues "C" (one) while "A" still waits below (one more),
    // so the ticket rises by 2. Closing "C" uncovers "A" and raises it by 1. Closing "A" empties
    // the queue and raises nothing, and the fourth close finds no box at all.
    s32 ticketRise;
  } steps[] = {{1, "C", 2}, {2, "A", 1}, {7, "", 0}, {1, "", 0}};
  for (const Step& s : steps) {
    const s32 ticket = queue.GetTicket();
    queue.Close(s.result);
    // Top() may be asked on an empty queue too; its title is then empty, which the last two steps
    // rely on.
    EXPECT_EQ(Utf8(queue.Top().title), s.top) << s.result;
    EXPECT_EQ(queue.GetTicket(), ticket + s.ticketRise) << s.result << ": the new box's and the close's";
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B=1", "C=2", "A=7"})) << "an empty queue ignores the close";
}

TEST_F(MessageBoxQueueTest, ClearingCallsNoHandlerAndTheCallersLastTicketCheckFollowsTheTop) {
  // Ticket 0 matches nothing while the queue is empty.
  EXPECT_FALSE(IsLastQueuedMessageBox(0));
  const s32 a = QueueMessageBox("A", "", 1, &Record, reinterpret_cast<uintptr_t>(kA));
  EXPECT_TRUE(IsLastQueuedMessageBox(a));
  const s32 b = QueueMessageBox("B", "", 1, &Record, reinterpret_cast<uintptr_t>(kB));
  EXPECT_FALSE(IsLastQueuedMessageBox(a));
  EXPECT_TRUE(IsLastQueuedMessageBox(b));
  // Closing "B" uncovers "A" and also raises the queue's ticket. A check against the queue's
  // ticket would therefore fail for "A", so the check has to use the ticket kept with the top box.
  queue.Close(1);
  EXPECT_TRUE(IsLastQueuedMessageBox(a)) << "its own ticket, not the queue's";
  ClearMessageBoxQueue();
  EXPECT_FALSE(IsLastQueuedMessageBox(a));
  EXPECT_EQ(GetMessageBoxCount(), 0u);
  // Only the box that was closed has answered; "A" was dropped by the clear and its handler never
  // ran.
  EXPECT_EQ(g_calls, std::vector<std::string>{"B=1"});
}

// ---------------------------------------------------------------- screen

class MessageBoxScreenTest : public MovieManagerFixture {
protected:
  void SetUp() override {
    // The base fixture comes first because the Lua state and the movie manager used below are its
    // own.
    MovieManagerFixture::SetUp();
    ClearMessageBoxQueue();
    g_calls.clear();
    // The message box functions are registered before the "game" table is made from the bindings,
    // so that scripts find them there.
    RegisterMessageBoxScriptFunctions();
    RegisterScriptTable(state, g_gameScriptBindings, "game");
    manager->SetScriptState(state);
  }
  void TearDown() override {
    ClearMessageBoxQueue();
    // With the queue empty this update makes the screen let go of its movie while the movie
    // manager still exists; the base teardown has to come after it.
    screen.Update();
    MovieManagerFixture::TearDown();
  }
  // Reads the three variables the screen writes, joined by bars, so an empty body shows as two
  // bars in a row: "A||1".
  std::string Shown() {
    FlashMovie* movie = screen.GetMovie();
    return ViewValue(movie, "g_sModalTitle") + "|" + ViewValue(movie, "g_sModalBody") + "|" +
           ViewValue(movie, "g_iModalType");
  }

  MessageBoxScreen screen;
};

TEST_F(MessageBoxScreenTest, TheNewestBoxIsShownInTheMovieAndTheMovieGoesOnceTheLastIsClosed) {
  files.PutDataMovie("MessageBox", "message_box");
  screen.Update();
  EXPECT_EQ(screen.GetMovie(), nullptr) << "nothing queued";
  QueueMessageBox("A", "first \xE2\x9C\x93", 1, &Record, reinterpret_cast<uintptr_t>(kA));
  QueueMessageBox("B", "second", 3, &Record, reinterpret_cast<uintptr_t>(kB));
  screen.Update();
  FlashMovie* movie = screen.GetMovie();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(manager->FindMovie(Name::Intern(MessageBoxScreen::kMovie)), movie);
  EXPECT_EQ(movie->depth, 65525);
  EXPECT_EQ(movie->layer, 1);
  EXPECT_TRUE(movie->takesInput);
  EXPECT_TRUE(movie->addFlag);
  EXPECT_TRUE(movie->IsTransparentBackground());
  ASSERT_FALSE(manager->GetFocusStack().empty());
  EXPECT_EQ(manager->GetFocusStack().back(), movie);
  EXPECT_EQ(Shown(), "B|second|3");
  // Counts how often a box was written into the movie, not how many boxes were queued: two are
  // waiting and only "B" has been shown.
  EXPECT_EQ(screen.GetShownCount(), 1u);

  // Written only when the top changed.
  movie->SetVariableWideText("g_sModalTitle", u"changed");
  screen.Update();
  EXPECT_EQ(Shown(), "changed|second|3");
  EXPECT_EQ(screen.GetShownCount(), 1u);

  // The close answers "B" at once, but the movie keeps the old texts until the update after it
  // writes "A".
  MessageBoxQueue::Get().Close(2);
  screen.Update();
  EXPECT_EQ(screen.GetMovie(), movie) << "the same movie shows the box below";
  EXPECT_EQ(Shown(), "A|first \xE2\x9C\x93|1");
  MessageBoxQueue::Get().Close(1);
  EXPECT_EQ(screen.GetMovie(), movie) << "until the next update";
  screen.Update();
  EXPECT_EQ(screen.GetMovie(), nullptr);
  EXPECT_EQ(manager->FindMovie(Name::Intern(MessageBoxScreen::kMovie)), nullptr);
  EXPECT_TRUE(manager->GetFocusStack().empty());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B=2", "A=1"}));
}

TEST_F(MessageBoxScreenTest, ClearingTheQueueTakesTheMovieAwayWithoutAnswering) {
  files.PutDataMovie("MessageBox", "message_box");
  QueueMessageBox("A", "", 1, &Record, reinterpret_cast<uintptr_t>(kA));
  screen.Update();
  ASSERT_NE(screen.GetMovie(), nullptr);
  ClearMessageBoxQueue();
  screen.Update();
  EXPECT_EQ(screen.GetMovie(), nullptr);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(MessageBoxScreenTest, TheMoviesAcceptAndBackKeysAnswerThroughCloseModalDialog) {
  files.PutDataMovie("MessageBox", "message_box");
  // The navigator's codes: A 65, B 66, enter 13, escape 27, space 32, the
  // stick's arrows 37 to 40.
  struct Case {
    s32 type;
    s32 key;
    // Type 1 answers 1 to the accept keys and ignores the back keys. Type 3 also answers 2 to the
    // back keys. The arrows close neither.
    const char* answer;  // "" for none: the box stays up
  } cases[] = {{1, 65, "A=1"}, {1, 13, "A=1"}, {1, 32, "A=1"}, {1, 27, ""}, {1, 66, ""},
               {1, 38, ""},    {3, 65, "A=1"}, {3, 66, "A=2"}, {3, 27, "A=2"}, {3, 40, ""}};
  for (const Case& c : cases) {
    ClearMessageBoxQueue();
    // Updating with an empty queue drops the movie of the case before, so every case starts on a
    // newly loaded one.
    screen.Update();
    g_calls.clear();
    QueueMessageBox("A", "", c.type, &Record, reinterpret_cast<uintptr_t>(kA));
    screen.Update();
    ASSERT_NE(screen.GetMovie(), nullptr);
    {
      // The view is used under the flash lock, and the inner block lets the lock go before the
      // screen updates again.
      FlashLockHold hold;
      uikit::KeyEvent key;
      key.code = c.key;
      screen.GetMovie()->GetView()->HandleEvent(key);
    }
    const std::string answer = g_calls.empty() ? "" : g_calls[0];
    EXPECT_EQ(answer, c.answer) << c.type << " " << c.key;
    screen.Update();
    // The movie has to be gone exactly when an answer came. Type 3 with key 66 gives "A=2" and no
    // movie; type 3 with key 40 gives no answer and the movie stays.
    EXPECT_EQ(screen.GetMovie() == nullptr, answer != "") << c.type << " " << c.key;
  }
}

TEST_F(MessageBoxScreenTest, AMissingMovieWarnsOnceLeavesTheBoxQueuedAndIsTriedAgain) {
  QueueMessageBox("A", "", 1, &Record, reinterpret_cast<uintptr_t>(kA));
  {
    LogCapture log;
    // The load fails in all three updates, yet only one warning may be logged, or a missing movie
    // would fill the log frame after frame.
    for (int i = 0; i < 3; ++i) screen.Update();
    EXPECT_EQ(log.CountContaining("message box: UI/Flash/MessageBox/MessageBox does not play"), 1);
  }
  EXPECT_EQ(screen.GetMovie(), nullptr);
  EXPECT_EQ(GetMessageBoxCount(), 1u);
  files.PutDataMovie("MessageBox", "message_box");
  screen.Update();
  ASSERT_NE(screen.GetMovie(), nullptr) << "once the movie is there";
  EXPECT_EQ(Shown(), "A||1");
}

TEST_F(MessageBoxScreenTest, TheGameFunctionsReportAndCloseTheTopBoxAndIgnoreBadArguments) {
  EXPECT_EQ(Eval("game.IsModalDialogActive()"), "false");
  EXPECT_EQ(Eval("game.CloseModalDialog(1)"), "nil") << "an empty queue ignores it";
  QueueMessageBox("A", "", 3, &Record, reinterpret_cast<uintptr_t>(kA));
  EXPECT_EQ(Eval("game.IsModalDialogActive()"), "true");
  for (const char* bad : {"game.CloseModalDialog()", "game.CloseModalDialog(1, 2)"}) {
    // The result is not looked at; what matters is that a call with no argument or with two leaves
    // the box queued.
    Eval(bad);
    EXPECT_EQ(GetMessageBoxCount(), 1u) << bad;
  }
  struct Case {
    const char* call;
    const char* answer;
  } cases[] = {
      {"game.CloseModalDialog(2.9)", "A=2"},
      {"game.CloseModalDialog(-1.5)", "A=-1"},
      {"game.CloseModalDialog('yes')", "A=0"},
      {"game.CloseModalDialog(1e300)", "A=0"},
      {"game.CloseModalDialog(nil)", "A=0"},
  };
  // The box queued before the loop stays below the one each case adds, so a call that closed two
  // would show as a second entry in g_calls. Numbers are cut towards zero (2.9 gives 2, -1.5 gives
  // -1). Text, nil and a number too large for the result give 0 but still close the box.
  for (const Case& c : cases) {
    g_calls.clear();
    QueueMessageBox("A", "", 3, &Record, reinterpret_cast<uintptr_t>(kA));
    EXPECT_EQ(Eval(c.call), "nil");
    EXPECT_EQ(g_calls, std::vector<std::string>{c.answer}) << c.call;
  }
  ClearMessageBoxQueue();
  EXPECT_EQ(Eval("game.IsModalDialogActive()"), "false");
}

}  // namespace message_box_test
