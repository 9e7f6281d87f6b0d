/*
 * Runs real threads through their whole life, from creation in a suspended state through resume
 * and join to close, and checks what each step reports. Most tests pass a Probe on their own stack
 * to RunProbe, which records what the new thread sees of itself. The test then reads those
 * records, mostly after a join, because the join orders the thread's writes before the reads.
 * Names and priorities are set between CreateThread and ResumeThread, so they are already in place
 * when the function starts.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/sync.h"

namespace {

// Lives on the test's stack, so the thread must be joined, or closed without ever being resumed,
// before the Probe goes out of scope. Only runs and seenId are atomic: release and exitCode must
// be set before the resume, and systemName may be read only after a join.
struct Probe {
  std::atomic<int> runs{0};
  std::atomic<plat::ThreadId> seenId{0};
  plat::EventHandle release = nullptr;  // the thread waits for it when set
  char systemName[32] = {};
  int exitCode = 0;
};

// Counts the run before anything that can block, so a test that sees runs reach 1 knows the thread
// has started even while it waits on release.
int RunProbe(void* user) {
  auto* probe = static_cast<Probe*>(user);
  probe->runs.fetch_add(1);
  probe->seenId = plat::CurrentThreadId();
  pthread_getname_np(pthread_self(), probe->systemName, sizeof(probe->systemName));
  if (probe->release) plat::WaitEvent(probe->release, plat::kInfinite);
  return probe->exitCode;
}

}  // namespace

TEST(Thread, NothingRunsBeforeResumeAndTheExitCodeComesBack) {
  Probe probe;
  probe.exitCode = 42;
  plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 128 * 1024, "Worker");
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(plat::ThreadIdOf(thread), 0u);  // known while still suspended
  // Gives a thread that started too early time to show itself; without the pause a count of 0
  // could just mean it had not been scheduled yet.
  plat::SleepMs(20);
  EXPECT_EQ(probe.runs.load(), 0);
  int code = -1;
  EXPECT_FALSE(plat::ThreadExitCode(thread, &code));
  // A zero timeout only polls, and a suspended thread counts as not finished, so the result is
  // TimedOut and not Failed.
  EXPECT_EQ(plat::JoinThread(thread, 0), plat::WaitResult::TimedOut);

  ASSERT_TRUE(plat::ResumeThread(thread));
  ASSERT_EQ(plat::JoinThread(thread, plat::kInfinite, &code), plat::WaitResult::Signaled);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.seenId.load(), plat::ThreadIdOf(thread));
  EXPECT_NE(probe.seenId.load(), plat::CurrentThreadId());
  // Reset so that the 42 below has to come from this call and not from the join before it.
  code = -1;
  EXPECT_TRUE(plat::ThreadExitCode(thread, &code));
  EXPECT_EQ(code, 42);
  // Joining again, with or without time, gives the same answer.
  code = -1;
  EXPECT_EQ(plat::JoinThread(thread, 0, &code), plat::WaitResult::Signaled);
  EXPECT_EQ(code, 42);
  plat::CloseThread(thread);
}

TEST(Thread, ExitCodeOfTheStillActiveValueIsStillAFinishedThread) {
  Probe probe;
  // 259 is STILL_ACTIVE in Win32, where this exit code looks like a running thread. Here the join
  // result tells the two apart, so the code itself may be any number.
  probe.exitCode = 259;
  plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 0, nullptr);
  plat::ResumeThread(thread);
  int code = 0;
  ASSERT_EQ(plat::JoinThread(thread, 5000, &code), plat::WaitResult::Signaled);
  EXPECT_EQ(code, 259);
  plat::CloseThread(thread);
}

TEST(Thread, JoinWithTimeoutOnARunningThreadReportsItStillRuns) {
  Probe probe;
  probe.release = plat::CreateEvent(true, false);
  probe.exitCode = 7;
  plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 0, "Blocked");
  plat::ResumeThread(thread);
  while (probe.runs.load() == 0) plat::YieldThread();

  int code = -1;
  // The loop above has seen runs reach 1, so the thread has started and cannot get past its wait
  // until SetEvent.
  EXPECT_EQ(plat::JoinThread(thread, 0, &code), plat::WaitResult::TimedOut);
  EXPECT_EQ(plat::JoinThread(thread, 30, &code), plat::WaitResult::TimedOut);
  // A join that times out leaves the caller's code as it was.
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(plat::ThreadExitCode(thread, &code));

  plat::SetEvent(probe.release);
  EXPECT_EQ(plat::JoinThread(thread, plat::kInfinite, &code), plat::WaitResult::Signaled);
  EXPECT_EQ(code, 7);
  plat::CloseThread(thread);
  // Destroyed only after the join, since the thread waits on this event.
  plat::DestroyEvent(probe.release);
}

TEST(Thread, UnlimitedJoinOnANeverResumedThreadFailsInsteadOfHanging) {
  Probe probe;
  plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 0, nullptr);
  // Only this test could resume the thread, so an unlimited wait would never end.
  EXPECT_EQ(plat::JoinThread(thread, plat::kInfinite), plat::WaitResult::Failed);
  plat::CloseThread(thread);  // ends it without running the function
  EXPECT_EQ(probe.runs.load(), 0);
  EXPECT_EQ(plat::JoinThread(nullptr, 0), plat::WaitResult::Failed);
}

// Linux thread names hold 15 bytes and a terminator. The last case has eight two-byte characters,
// 16 bytes; a cut at 15 would leave half of the eighth, so seven characters, 14 bytes, remain.
TEST(Thread, SystemSeesTheNameCutAtFifteenBytesWhileTheFullNameIsKept) {
  struct Case {
    const char* name;
    const char* system;
  } cases[] = {
      {"Render Thread", "Render Thread"},
      {"Loading Monitor Thread", "Loading Monitor"},
      // Two-byte characters: the 15th byte would split one, so it goes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    Probe probe;
    plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 0, "first");
    ASSERT_TRUE(plat::SetThreadName(thread, c.name));
    EXPECT_STREQ(plat::ThreadNameOf(thread), c.name);
    plat::ResumeThread(thread);
    plat::JoinThread(thread, plat::kInfinite);
    EXPECT_STREQ(probe.systemName, c.system) << c.name;
    plat::CloseThread(thread);
  }
}

TEST(Thread, NamesTheCallingThreadForTools) {
  char saved[32];
  pthread_getname_np(pthread_self(), saved, sizeof(saved));
  plat::SetCurrentThreadName("Tessel Main");
  char name[32];
  pthread_getname_np(pthread_self(), name, sizeof(name));
  EXPECT_STREQ(name, "Tessel Main");
  // The name belongs to the test process's own thread, so it is put back for the tests that
  // follow.
  plat::SetCurrentThreadName(saved);
}

TEST(Thread, NamesAnotherThreadByItsId) {
  Probe probe;
  plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 0, nullptr);
  EXPECT_TRUE(plat::SetThreadNameById(plat::ThreadIdOf(thread), "IO (DVD) reader thread"));
  plat::ResumeThread(thread);
  plat::JoinThread(thread, plat::kInfinite);
  EXPECT_STREQ(probe.systemName, "IO (DVD) reader");
  plat::CloseThread(thread);
  // The id lies above the largest thread id Linux hands out, so no thread can match it.
  EXPECT_FALSE(plat::SetThreadNameById(0x7FFFFFF0u, "nobody"));
}

TEST(Thread, PrioritiesAreRecordedEvenWhenTheSystemRefusesThem) {
  const int priorities[] = {plat::kThreadPriorityIdle, plat::kThreadPriorityLowest,
                            plat::kThreadPriorityBelowNormal, plat::kThreadPriorityNormal,
                            plat::kThreadPriorityAboveNormal, plat::kThreadPriorityHighest,
                            plat::kThreadPriorityTimeCritical};
  for (int priority : priorities) {
    Probe probe;
    plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, 0, nullptr);
    EXPECT_EQ(plat::ThreadPriorityOf(thread), plat::kThreadPriorityNormal);
    EXPECT_TRUE(plat::SetThreadPriority(thread, priority));
    EXPECT_EQ(plat::ThreadPriorityOf(thread), priority);
    plat::ResumeThread(thread);
    int code = -1;
    EXPECT_EQ(plat::JoinThread(thread, plat::kInfinite, &code), plat::WaitResult::Signaled);
    EXPECT_EQ(probe.runs.load(), 1);
    plat::CloseThread(thread);
  }
}

TEST(Thread, ClosingARunningThreadLetsItFinishOnItsOwn) {
  // Static because a lambda that captures nothing, as a plain function pointer requires, can still
  // reach it. It is reset below since it keeps its value when the test is repeated in one process.
  static std::atomic<int> finished{0};
  finished = 0;
  plat::EventHandle go = plat::CreateEvent(true, false);
  auto body = [](void* user) {
    plat::WaitEvent(static_cast<plat::EventHandle>(user), plat::kInfinite);
    finished = 1;
    return 0;
  };
  plat::ThreadHandle thread = plat::CreateThread(body, go, 0, nullptr);
  plat::ResumeThread(thread);
  // Closed before the event is set, so the thread is certainly unfinished when its handle goes
  // away.
  plat::CloseThread(thread);
  plat::SetEvent(go);
  // There is no handle left to join, so this polls, sleeping at most 5000 times for 1 ms.
  for (int i = 0; i < 5000 && finished.load() == 0; ++i) plat::SleepMs(1);
  EXPECT_EQ(finished.load(), 1);
  // The thread sets finished after its wait has returned, so it no longer needs the event.
  plat::DestroyEvent(go);
}

TEST(Thread, SmallStacksAreUsableAndSanitizerBuildsAskForMore) {
  std::size_t adjusted = plat::AdjustStackSize(128 * 1024);
#if (defined(KW_SANITIZE) && KW_SANITIZE) || (defined(KW_TSAN) && KW_TSAN)
  // Sanitizer builds need at least four times the request: 128 KiB becomes 512 KiB or more.
  EXPECT_GE(adjusted, 4u * 128 * 1024);
#else
  EXPECT_EQ(adjusted, 128u * 1024);
#endif
  EXPECT_EQ(plat::AdjustStackSize(0), 0u);
  // Below the system minimum is raised to it rather than failing.
  Probe probe;
  plat::ThreadHandle thread = plat::CreateThread(RunProbe, &probe, plat::AdjustStackSize(1024), nullptr);
  ASSERT_NE(thread, nullptr);
  plat::ResumeThread(thread);
  EXPECT_EQ(plat::JoinThread(thread, plat::kInfinite), plat::WaitResult::Signaled);
  plat::CloseThread(thread);
}

TEST(Thread, CurrentThreadIdIsStableAndProcessorsAreCounted) {
  EXPECT_NE(plat::CurrentThreadId(), 0u);
  EXPECT_EQ(plat::CurrentThreadId(), plat::CurrentThreadId());
  EXPECT_GE(plat::ProcessorCount(), 1u);
}
