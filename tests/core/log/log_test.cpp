/*
 * Drives the Log functions from the outside by registering listeners and looking at the lines they
 * receive. Print drops a message by channel level, builds the prefix, trims and cuts the text,
 * then hands it to the listeners in list order. Levels and listeners are state shared between the
 * tests, so they begin with Log::Init, which resets the levels and empties the listener list. The
 * last test adds and removes listeners while a second thread prints, to show that a context may be
 * freed as soon as RemoveListener returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"

namespace {

struct Line {
  int channel;
  int severity;
  std::string text;
};

struct Capture {
  std::vector<Line> lines;
  static void Listen(void* context, int channel, int severity, const char* line) {
    // The line is copied into a std::string, so the capture does not depend on how long the
    // caller's buffer lives.
    static_cast<Capture*>(context)->lines.push_back({channel, severity, line});
  }
};

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    Log::Init();
    ASSERT_TRUE(Log::AddListener(&Capture::Listen, &capture));
  }
  // Init drops the listener before the fixture is destroyed; otherwise the log would keep a
  // pointer to a dead capture.
  void TearDown() override { Log::Init(); }
  Capture capture;
};

void OtherListener(void*, int, int, const char*) {}

}  // namespace

TEST(LogChannels, HaveTheirNamesAndStartLevels) {
  Log::Init();
  const struct {
    int channel;
    const char* name;
  } cases[] = {
      {0, nullptr},       {1, nullptr},      {2, nullptr},         {3, "Game"},      {4, "SAI"},
      {5, "AIAvatar"},    {6, "Camera"},     {7, "Phys"},          {8, "Anim"},      {9, "Net"},
      {10, "Voice"},      {11, "Render"},    {12, "Sound"},        {13, "VoiceEvent"}, {14, "Lua"},
      {15, "Sim"},        {16, "Rsrc"},      {17, "Stream"},       {18, "Msging"},   {19, "Particle"},
      {20, "Collada"},    {21, "Verlet"},    {22, "Gui"},          {23, "Munge"},    {24, "Input"},
      {25, "SPU"},        {26, "Tile"},      {27, nullptr},
  };
  for (const auto& c : cases) {
    if (c.name)
      EXPECT_STREQ(Log::GetChannelName(c.channel), c.name) << c.channel;
    else
      EXPECT_EQ(Log::GetChannelName(c.channel), nullptr) << c.channel;
    // Channel 2 is the one that starts at level 2, so Info passes its filter from the beginning;
    // the rest start at 1.
    EXPECT_EQ(Log::GetLevel(c.channel), c.channel == 2 ? 2 : 1) << c.channel;
  }
  EXPECT_EQ(Log::GetChannelName(28), nullptr);
}

// The severity word appears for warnings and errors, the channel name where there is one, and the
// colon only if either is present. Severity 7 still arrives because channel 1 is not filtered.
TEST_F(LogTest, PrefixesFollowSeverityAndChannelName) {
  const struct {
    int channel;
    int severity;
    const char* expected;
  } cases[] = {
      {kLOGCHAN_Rsrc, kLOG_Warning, "WARN Rsrc: msg"},
      {kLOGCHAN_Game, kLOG_Error, "ERROR Game: msg"},
      {0, kLOG_Error, "ERROR: msg"},
      {1, kLOG_Warning, "WARN: msg"},
      {2, kLOG_Info, "msg"},
      {kLOGCHAN_1, 7, "msg"},
  };
  for (const auto& c : cases) {
    capture.lines.clear();
    Log::Print(c.channel, c.severity, "%s", "msg");
    ASSERT_EQ(capture.lines.size(), 1u) << c.expected;
    EXPECT_EQ(capture.lines[0].text, c.expected);
    EXPECT_EQ(capture.lines[0].channel, c.channel);
    EXPECT_EQ(capture.lines[0].severity, c.severity);
  }
  Log::SetLevel(kLOGCHAN_Sim, 2);
  capture.lines.clear();
  Log::Print(kLOGCHAN_Sim, kLOG_Info, "tick %d", 5);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text, "Sim: tick 5");
}

TEST_F(LogTest, LevelFilterDropsMoreVerboseMessagesExceptOnChannels1And27) {
  Log::Print(kLOGCHAN_Game, kLOG_Info, "dropped");
  Log::Print(2, kLOG_Info, "two");
  Log::Print(2, 3, "dropped");
  Log::Print(27, 9, "twenty-seven");
  Log::Print(1, 9, "one");
  // Even a negative level does not silence channel 27, so the fourth captured line is the one
  // printed next.
  Log::SetLevel(27, -5);
  Log::Print(27, 9, "still");
  ASSERT_EQ(capture.lines.size(), 4u);
  EXPECT_EQ(capture.lines[0].text, "two");
  EXPECT_EQ(capture.lines[1].text, "twenty-seven");
  EXPECT_EQ(capture.lines[2].text, "one");
  EXPECT_EQ(capture.lines[3].text, "still");
}

TEST_F(LogTest, ChannelAllSetsChannels2To27Only) {
  Log::SetLevel(kLOGCHAN_All, 5);
  EXPECT_EQ(Log::GetLevel(0), 1);
  EXPECT_EQ(Log::GetLevel(1), 1);
  for (int c = 2; c <= 27; ++c) EXPECT_EQ(Log::GetLevel(c), 5) << c;
  Log::Print(kLOGCHAN_Tile, 5, "verbose");
  ASSERT_EQ(capture.lines.size(), 1u);
}

// The line feed is tried first, and once. Text ending in a line feed and then a carriage return
// therefore loses only the carriage return, and the line feed before it stays.
TEST_F(LogTest, OneTrailingLineFeedAndThenOneCarriageReturnAreTrimmed) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\r\n", "a"}, {"a\n", "a"}, {"a\r", "a"}, {"a\n\n", "a\n"}, {"a\n\r", "a\n"}, {"\r\n", ""},
  };
  for (const auto& c : cases) {
    capture.lines.clear();
    Log::Print(2, kLOG_Info, "%s", c.in);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text, c.out);
  }
}

TEST_F(LogTest, LongMessagesAreCutTo1023Bytes) {
  std::string big(3000, 'x');
  Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "%s", big.c_str());
  ASSERT_EQ(capture.lines.size(), 1u);
  // The limit covers the prefix too: its 11 bytes leave 1012 for the message.
  EXPECT_EQ(capture.lines[0].text.size(), 1023u);
  EXPECT_EQ(capture.lines[0].text.substr(0, 11), "WARN Rsrc: ");
}

TEST_F(LogTest, OutsideTextPrintedThroughPercentSStaysLiteral) {
  const char* scriptOutput = "100%s done %n %d";
  Log::Print(1, kLOG_Info, "%s", scriptOutput);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text, scriptOutput);
}

TEST_F(LogTest, AFifthListenerIsIgnored) {
  Capture others[4];
  // The fixture's own capture already holds one of the four places, so three more fill the list.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Log::AddListener(&Capture::Listen, &others[i]));
  EXPECT_FALSE(Log::AddListener(&Capture::Listen, &others[3]));
  EXPECT_EQ(Log::GetListenerCount(), 4);
  Log::Print(1, 0, "x");
  EXPECT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(others[2].lines.size(), 1u);
  EXPECT_TRUE(others[3].lines.empty());
}

TEST_F(LogTest, RemovingTheFirstOfThreeMovesTheLastIntoItsPlace) {
  // Order of calls shows the list order.
  static std::vector<int> order;
  order.clear();
  // These lambdas capture nothing, so they convert to plain function pointers; that is why order
  // is static.
  auto a = [](void*, int, int, const char*) { order.push_back(1); };
  auto b = [](void*, int, int, const char*) { order.push_back(2); };
  auto c = [](void*, int, int, const char*) { order.push_back(3); };
  Log::Init();
  Log::AddListener(a, nullptr);
  Log::AddListener(b, nullptr);
  Log::AddListener(c, nullptr);

  Log::RemoveListener(nullptr, &OtherListener);    // absent: unchanged
  Log::RemoveListener(&capture, +a);                // context differs: unchanged
  Log::Print(1, 0, "x");
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  order.clear();
  // Removal fills the gap with the last entry: 1, 2, 3 becomes 3, 2, so the order of registration
  // is not kept.
  Log::RemoveListener(nullptr, +a);
  EXPECT_EQ(Log::GetListenerCount(), 2);
  Log::Print(1, 0, "x");
  EXPECT_EQ(order, (std::vector<int>{3, 2}));
}

TEST_F(LogTest, ContextTextIsCutAt127BytesAndAtMostFourArePushed) {
  char buffers[5][Log::kContextBufferSize];
  std::string longName(300, 'n');
  char* first = Log::PushContext(buffers[0], "Create level entity %s", longName.c_str());
  EXPECT_EQ(first, buffers[0]);
  EXPECT_EQ(std::string(buffers[0]).size(), 127u);
  EXPECT_EQ(std::string(buffers[0]).substr(0, 20), "Create level entity ");
  // A null format gives empty text yet still takes a place, which is why buffers[3] is the fourth
  // and last entry. The fifth push formats its buffer but is not added.
  Log::PushContext(buffers[1], nullptr);
  EXPECT_STREQ(buffers[1], "");
  Log::PushContext(buffers[2], "Munge %s from %s", "a", "b");
  Log::PushContext(buffers[3], "Crash: 0x%08x", 0xBEEFu);
  Log::PushContext(buffers[4], "Construct %s (%s)", "x", "y");
  EXPECT_STREQ(buffers[3], "Crash: 0x0000beef");
  EXPECT_STREQ(buffers[4], "Construct x (y)");
  EXPECT_EQ(Log::GetContextCount(), 4);
  EXPECT_EQ(Log::GetContext(3), buffers[3]);
  // Two pops more than there are entries: popping an empty stack must leave the count at zero.
  for (int i = 0; i < 6; ++i) Log::PopContext();
  EXPECT_EQ(Log::GetContextCount(), 0);
}

TEST_F(LogTest, ContextsPushedAndPoppedOnManyThreadsLeaveTheStackEmpty) {
  std::vector<std::thread> threads;
  // Four threads with one context each can never exceed the limit of four, so each pop has a push
  // that was accepted.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      char buffer[Log::kContextBufferSize];
      for (int i = 0; i < 2000; ++i) {
        Log::PushContext(buffer, "Construct %d (%d)", t, i);
        Log::PopContext();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Log::GetContextCount(), 0);
}

TEST_F(LogTest, MessageBoxHookIsSilentUntilReplaced) {
  EXPECT_EQ(Log::CallMessageBoxHook(nullptr, "Disk cannot be read.", "Error", 0), 0);
  static int calls;
  calls = 0;
  Log::SetMessageBoxHook([](void*, const char*, const char*, int type) {
    ++calls;
    return type == 17 ? 16 : 1;
  });
  EXPECT_EQ(Log::CallMessageBoxHook(nullptr, "Load it anyway? (Continue: yes, Abort: no)", "Second chance", 17), 16);
  EXPECT_EQ(calls, 1);
  Log::SetMessageBoxHook(nullptr);
  EXPECT_EQ(Log::CallMessageBoxHook(nullptr, "t", "c", 17), 0);
}

namespace {

// A listener's context that is freed right after its removal; each kind of
// listener checks that it was handed a context of its own kind.
struct CountedContext {
  unsigned kind;
  std::atomic<int> calls{0};
};
constexpr unsigned kFirstKind = 0x51A7E001;
constexpr unsigned kSecondKind = 0x51A7E002;
std::atomic<int> g_wrongContexts{0};

void CountFirst(void* context, int, int, const char*) {
  auto* c = static_cast<CountedContext*>(context);
  // Catches a listener function paired with another listener's context, as a list read halfway
  // through a change could produce.
  if (c->kind != kFirstKind) g_wrongContexts.fetch_add(1);
  c->calls.fetch_add(1);
}
void CountSecond(void* context, int, int, const char*) {
  auto* c = static_cast<CountedContext*>(context);
  if (c->kind != kSecondKind) g_wrongContexts.fetch_add(1);
  c->calls.fetch_add(1);
}

}  // namespace

TEST(LogListeners, ARemovedListenerIsNeverCalledAgainWhileAnotherThreadPrints) {
  Log::Init();
  g_wrongContexts = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> prints{0};
  std::thread printer([&] {
    while (!stop.load()) {
      Log::Print(kLOGCHAN_Game, kLOG_Info, "tick %d", prints.load());
      prints.fetch_add(1);
    }
  });
  CountedContext* kept = new CountedContext{kSecondKind};
  ASSERT_TRUE(Log::AddListener(&CountSecond, kept));
  for (int round = 0; round < 2000; ++round) {
    auto* passing = new CountedContext{kFirstKind};
    ASSERT_TRUE(Log::AddListener(&CountFirst, passing));
    // Levels 2 and 3 both let Info through, so the level changes under the printer without
    // dropping its messages. Waiting for two finished prints ensures that one of them began after
    // this call.
    Log::SetLevel(kLOGCHAN_Game, 2 + (round & 1));
    // Let a print or two reach it now and then.
    if (round % 100 == 0)
      for (int seen = prints.load(); prints.load() < seen + 2;) std::this_thread::yield();
    Log::RemoveListener(passing, &CountFirst);
    delete passing;  // a later call would read freed memory
  }
  stop = true;
  printer.join();
  EXPECT_EQ(g_wrongContexts.load(), 0);
  EXPECT_GT(kept->calls.load(), 0);
  EXPECT_EQ(Log::GetListenerCount(), 1);
  // The log still holds kept, so Init has to remove it before the memory is released.
  Log::Init();
  delete kept;
}
