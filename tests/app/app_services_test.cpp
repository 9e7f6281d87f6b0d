/*
 * Tests the services around the application: script binding tables, message box and out-of-memory
 * hooks, frame timers and the developer console. Nearly all of them work on process-wide state,
 * such as the log, the clock source and the message box service. A test that swaps in a handler,
 * hook, service or clock therefore puts the old one or null back before it ends, and the log tests
 * begin with Log::Init.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app_frame_timers.h"
#include "app/app_hooks.h"
#include "app/developer_console.h"
#include "object/script/script_binding_table.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/time/timer.h"
#include "platform/message_box.h"

namespace {

// The two functions serve as distinct addresses to store in tables; the tests do not call them.
int FakeFunction(lua_State*) { return 0; }
int OtherFunction(lua_State*) { return 1; }

// Registered the way the engine's files do it, before main.
ScriptBindingRegistrar s_registered(g_debugScriptBindings, "TestBinding", &FakeFunction);

}  // namespace

TEST(ScriptBindingTable, StaticTablesHaveTheirNamesAndCapacities) {
  const struct {
    const ScriptBindingTable* table;
    const char* name;
    u32 capacity;
  } cases[] = {{&g_domainScriptBindings, "domain", 15},
               {&g_gameScriptBindings, "game", 675},
               {&g_debugScriptBindings, "debug", 512}};
  for (const auto& c : cases) {
    EXPECT_STREQ(c.table->namespaceName, c.name);
    EXPECT_EQ(c.table->capacity, c.capacity);
  }
  // The registrar above ran during static initialisation, so its entry is present before any test
  // starts. Expecting it at index 0 means no other registration into this table may run earlier.
  ASSERT_GE(g_debugScriptBindings.count, 1u);
  EXPECT_STREQ(g_debugScriptBindings.entries[0].name, "TestBinding");
}

TEST(ScriptBindingTable, AppendPastTheCapacityCountsButWritesNothing) {
  // One slot more than the capacity of 2 given to the table, so the slot just past its end is
  // still valid memory to inspect.
  ScriptBindingEntry storage[3] = {};
  ScriptBindingEntry guard = {"guard", &OtherFunction};
  ScriptBindingTable table = {"t", storage, 0, 2};
  table.Append("a", &FakeFunction);
  table.Append("b", &FakeFunction);
  table.Append("c", &OtherFunction);
  storage[2] = guard;
  table.Append("d", &OtherFunction);
  // The count goes on to 4 while EntryCount stops at the capacity of 2. The difference is how an
  // overflow shows; loops over the entries need EntryCount.
  EXPECT_EQ(table.count, 4u);
  EXPECT_EQ(table.EntryCount(), 2u);
  EXPECT_TRUE(table.Overflowed());
  EXPECT_STREQ(storage[1].name, "b");
  EXPECT_STREQ(storage[2].name, "guard");
}

TEST(AppHooks, ConsoleMessageBoxPrintsCaptionAndTextLiterallyToStandardError) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The text contains %s and %n, which would be acted on if it were used as a format string. They
  // must come out unchanged.
  int answer = ConsoleMessageBoxHook(nullptr, "Disk cannot be read. 100%s %n", "Error", 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(err, "CONSOLE APP MSG BOX: Error: Disk cannot be read. 100%s %n");
  EXPECT_EQ(out, "");
}

TEST(AppHooks, InstallSetsTheOutOfMemoryHandlerAndTheHook) {
  // Both hooks are global, so they are saved here and put back at the end.
  OutOfMemoryHandler oldHandler = GetOutOfMemoryHandler();
  Log::MessageBoxFn oldHook = Log::GetMessageBoxHook();
  InstallAppFoundationHooks(true);
  EXPECT_EQ(GetOutOfMemoryHandler(), &AppOutOfMemory);
  EXPECT_EQ(Log::GetMessageBoxHook(), &ConsoleMessageBoxHook);
  InstallAppFoundationHooks(false);
  EXPECT_EQ(Log::GetMessageBoxHook(), &WindowMessageBoxHook);
  SetOutOfMemoryHandler(oldHandler);
  Log::SetMessageBoxHook(oldHook);
}

TEST(AppHooks, MessageBoxTypesChooseButtonsAndAnswersFoldTo16Or1) {
  plat::HeadlessMessageBox box;
  box.SetEcho(false);
  plat::SetMessageBoxService(&box);
  // Types 3, 5, 17 and 23 show OK and Cancel; 0, 1 and 4 show OK alone. The answer folds
  // separately from the buttons: OK and Yes give 1, while Cancel, No, Abort and Ignore give 16,
  // even for type 4 with its single button.
  const struct {
    int type;
    int answer;
    bool okCancel;
    int expected;
  } cases[] = {
      {17, plat::kAnswerCancel, true, 16}, {17, plat::kAnswerOk, true, 1}, {0, plat::kAnswerOk, false, 1},
      {1, plat::kAnswerOk, false, 1},      {3, plat::kAnswerNo, true, 16}, {23, plat::kAnswerAbort, true, 16},
      {4, plat::kAnswerIgnore, false, 16}, {5, plat::kAnswerYes, true, 1},
  };
  // Static, because the lambdas below capture nothing and can still name it. It is set to zero on
  // its own line so that a repeated run starts afresh.
  static int locks;
  locks = 0;
  SetMessageBoxDeviceLock([] { ++locks; }, [] { --locks; });
  for (const auto& c : cases) {
    box.SetAnswer(c.answer);
    EXPECT_EQ(WindowMessageBoxHook(nullptr, "Load it anyway? (Continue: yes, Abort: no)", "Second chance", c.type),
              c.expected)
        << c.type;
    EXPECT_EQ(box.LastFlags() & plat::kMessageBoxButtonMask,
              c.okCancel ? plat::kMessageBoxOkCancel : plat::kMessageBoxOk)
        << c.type;
  }
  EXPECT_STREQ(box.LastCaption(), "Second chance");
  // Each lock adds one and each unlock takes one away, so zero means they were balanced over all
  // the cases.
  EXPECT_EQ(locks, 0);
  SetMessageBoxDeviceLock(nullptr, nullptr);
  plat::SetMessageBoxService(nullptr);
}

TEST(AppFrameTimers, AreNamedCpu0AndCpu1Dash3AndUpdateOnlyWhenEnabled) {
  ManualClock clock;
  CpuClock::SetSource(&clock);
  {
    AppFrameTimers timers;
    ASSERT_NE(timers.Timer(0), nullptr);
    EXPECT_STREQ(timers.Timer(0)->Name(), "cpu0");
    EXPECT_STREQ(timers.Timer(1)->Name(), "cpu1-3");
    // Still disabled, so this update must leave no sample; the count of 2 further down comes from
    // the two updates after SetEnabled.
    timers.Update();
    EXPECT_EQ(timers.Timer(0)->Samples(), 0);
    timers.SetEnabled(true);
    timers.Update();
    clock.Advance(0.05);
    timers.Update();
    EXPECT_EQ(timers.Timer(1)->Samples(), 2);
    EXPECT_FLOAT_EQ(timers.Timer(0)->Average(0), 0.05f);
  }
  CpuClock::SetSource(nullptr);
}

TEST(DeveloperConsole, RegistersAsListenerAndShowsErrorsRedForTenSeconds) {
  Log::Init();
  {
    DeveloperConsole console(nullptr, 2);
    ASSERT_TRUE(console.Registered());
    EXPECT_EQ(Log::GetListenerCount(), 1);
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "missing %s", "tile");
    Log::Print(kLOGCHAN_1, 2, "%s", "info");
    Log::Print(kLOGCHAN_1, 3, "%s", "too verbose");
    DeveloperConsole::Line lines[4];
    ASSERT_EQ(console.CopyLines(lines, 4), 2);
    EXPECT_STREQ(lines[0].text, "ERROR Rsrc: missing tile");
    EXPECT_FLOAT_EQ(lines[0].color[1], 0.2f);
    EXPECT_FLOAT_EQ(lines[0].timeLeft, 10.0f);
    EXPECT_STREQ(lines[1].text, "info");
    EXPECT_FLOAT_EQ(lines[1].color[1], 0.0f);  // the default colour, black
    EXPECT_FLOAT_EQ(lines[1].timeLeft, 3.0f);
    // The info line had 3 seconds and goes; the error has 10 - 5 = 5 left and stays.
    console.Update(5.0f);
    ASSERT_EQ(console.CopyLines(lines, 4), 1);
    EXPECT_STREQ(lines[0].text, "ERROR Rsrc: missing tile");
    // Brings the error to exactly 0, which still counts as alive; the next 0.01 takes it below.
    console.Update(5.0f);
    console.Update(0.01f);  // lines go once their time is below 0
    EXPECT_EQ(console.CopyLines(lines, 4), 0);
  }
  // The console left its scope above, and its destructor took the listener off the log.
  EXPECT_EQ(Log::GetListenerCount(), 0);
}

TEST(DeveloperConsole, LogLevelBindingChannel28SetsChannels2To27) {
  Log::Init();
  // Channel 28 stands for a whole range here: 2 to 27 change together, while channel 1 keeps its
  // level.
  DeveloperConsole::SetLogLevel(28, 4);
  EXPECT_EQ(Log::GetLevel(1), 1);
  EXPECT_EQ(Log::GetLevel(2), 4);
  EXPECT_EQ(Log::GetLevel(27), 4);
  // An ordinary channel number sets that channel only, so its neighbour 15 stays at 4.
  DeveloperConsole::SetLogLevel(16, 0);
  EXPECT_EQ(Log::GetLevel(16), 0);
  EXPECT_EQ(Log::GetLevel(15), 4);
  // Resets the levels, so that the changes do not carry over into later tests.
  Log::Init();
}
