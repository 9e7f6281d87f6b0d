/*
 * Exercises engine threads from creation to exit code: names, stack, priority, scratch memory,
 * bound members and main thread registration. A thread is created suspended, runs after Resume and
 * hands its function's return value to Join. Tests use that value as their main result and join
 * before deleting, which also keeps stack objects passed to the thread alive long enough.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "platform/thread.h"

namespace {

// The exit code travels inside the user pointer, so a caller picks it freely and null gives 0.
int ReturnUser(Thread*, void* user) { return (int)(intptr_t)user; }

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> ran{false};
};

// Sets ran before it waits, so a test can tell "started and still running" from "not started yet",
// then keep the thread there until it opens the gate.
int WaitForGate(Thread*, void* user) {
  Gate* g = static_cast<Gate*>(user);
  g->ran = true;
  while (!g->open.load()) plat::SleepMs(1);
  return 7;
}

}  // namespace

TEST(Thread, StartsSuspendedWithDefaultsAndRunsOnResume) {
  Gate gate;
  // Opened in advance, so the gate cannot hold the thread back; if ran stays false before Resume,
  // the thread has not started.
  gate.open = true;
  Thread* t = new Thread(&WaitForGate, &gate, "Resource Thread");
  ASSERT_NE(t->Impl(), nullptr);
  EXPECT_NE(t->Id(), 0u);
  EXPECT_STREQ(t->Name(), "Resource Thread");
  EXPECT_EQ(t->StackSize(), 131072u);
  EXPECT_EQ(t->PriorityIndex(), Thread::kPriorityNormal);
  plat::SleepMs(5);
  EXPECT_FALSE(gate.ran.load()) << "a created thread must not run before Resume";
  EXPECT_TRUE(t->Resume());
  EXPECT_EQ(t->Join(-1), 7);
  EXPECT_TRUE(gate.ran.load());
  delete t;
}

TEST(Thread, NamesAreCutAt63CharactersAndDefaultToTheObjectAddress) {
  std::string longName(100, 'a');
  Thread* named = new Thread(&ReturnUser, nullptr, longName.c_str());
  // 63 characters and the terminator fill 64 bytes; the rest of the 100 is dropped.
  EXPECT_EQ(std::string(named->Name()), std::string(63, 'a'));
  Thread* unnamed = new Thread(&ReturnUser, nullptr, nullptr);
  char expected[64];
  // Formatted with the same %p as the platform uses, since the look of a pointer differs between C
  // libraries.
  std::snprintf(expected, sizeof(expected), "Thread %p", static_cast<void*>(unnamed));
  EXPECT_STREQ(unnamed->Name(), expected);
  for (Thread* t : {named, unnamed}) {
    t->Resume();
    EXPECT_EQ(t->Join(-1), 0);
    delete t;
  }
}

TEST(Thread, JoinWithTimeoutReturnsMinusOneWhileRunningAndTheExitCodeAfter) {
  Gate gate;
  Thread* t = new Thread(&WaitForGate, &gate, "Prototype Init");
  EXPECT_EQ(t->Join(0), -1) << "suspended";
  t->Resume();
  while (!gate.ran.load()) plat::SleepMs(1);
  EXPECT_EQ(t->Join(0), -1) << "running";
  EXPECT_EQ(t->Join(5), -1) << "running, short wait";
  gate.open = true;
  EXPECT_EQ(t->Join(-1), 7);
  // The exit code stays readable after the first successful Join.
  EXPECT_EQ(t->Join(0), 7) << "ended";
  delete t;
}

TEST(Thread, ExitCode259IsReportedAsAnEndedThread) {
  // On Windows 259 is STILL_ACTIVE, the code the system reports for a running thread. A Join that
  // judged by the code alone would take this ended thread for a live one.
  Thread* t = new Thread(&ReturnUser, (void*)(intptr_t)259, "still-active");
  t->Resume();
  EXPECT_EQ(t->Join(-1), 259);
  delete t;
}

TEST(Thread, PriorityIndexIsRecordedAndNeverFails) {
  // Index 9 lies past the table and is recorded as 6, with the same OS value of 15. The exit code
  // still carries the original 9, as it comes from the user pointer.
  const struct {
    int index;
    int recorded;
    int os;
  } cases[] = {{0, 0, -15}, {1, 1, -2}, {2, 2, -1}, {3, 3, 0}, {4, 4, 1}, {5, 5, 2}, {6, 6, 15}, {9, 6, 15}};
  for (const auto& c : cases) {
    Thread* t = new Thread(&ReturnUser, (void*)(intptr_t)c.index, "prio");
    t->SetPriority(c.index);
    EXPECT_EQ(t->PriorityIndex(), c.recorded);
    EXPECT_EQ(Thread::OsPriority(c.index), c.os);
    t->Resume();
    EXPECT_EQ(t->Join(-1), c.index);
    delete t;
  }
}

TEST(Thread, ScratchBlockTakenByTheRunFunctionIsReleasedWhenItEnds) {
  s32 before = g_memTagStats[kMEMTAG_App].count.load();
  // Static because the run function is a lambda without captures and cannot refer to an ordinary
  // local.
  static std::atomic<bool> hadBlock;
  hadBlock = false;
  Thread* t = new Thread(
      [](Thread*, void*) {
        // The function never releases the block itself, so the unchanged count at the end shows
        // that it went away with the thread.
        ScratchBlock::Create();
        hadBlock = ScratchBlock::Current() != nullptr;
        void* p = ScratchAlloc(1000, 16);
        ScratchFree(p);
        return 0;
      },
      nullptr, "Loading Monitor Thread");
  t->Resume();
  EXPECT_EQ(t->Join(-1), 0);
  delete t;
  EXPECT_TRUE(hadBlock.load());
  EXPECT_EQ(g_memTagStats[kMEMTAG_App].count.load(), before);
}

TEST(Thread, DeepRecursionFitsTheStack) {
  // About 64 KB of frames: within the 128 KB an engine thread promises,
  // also in sanitizer builds.
  struct Deep {
    static int Recurse(int n) {
      // 121 frames of 512 bytes make about 60 KB. Being volatile, the array cannot be optimized
      // away, and the addition after the call keeps the recursion from turning into a loop.
      volatile char pad[512];
      pad[0] = (char)n;
      return n == 0 ? pad[0] : Recurse(n - 1) + (pad[0] != 0);
    }
  };
  Thread* t = new Thread([](Thread*, void*) { return Deep::Recurse(120); }, nullptr, "IO (HD)");
  t->Resume();
  // Each level from 1 to 120 adds one and level 0 returns 0. The depth must stay small enough for
  // n to survive the cast to char without becoming zero.
  EXPECT_EQ(t->Join(-1), 120);
  delete t;
}

TEST(Thread, BoundClosureCallsTheMemberOnTheObject) {
  struct Owner {
    int value = 41;
    int Main(Thread* thread) { return value + (thread != nullptr); }
  } owner;
  Thread* t = Thread::CreateBound(&owner, &Owner::Main, "Render Thread");
  t->Resume();
  // 41 from the object plus 1 for a non-null thread, so both pointers must have arrived.
  EXPECT_EQ(t->Join(-1), 42);
  delete t;
}

TEST(Thread, MainThreadRegistrationRecordsTheCaller) {
  Thread::InitMainThread();
  EXPECT_TRUE(Thread::IsMainThread());
  EXPECT_EQ(Thread::MainThreadId(), plat::CurrentThreadId());
  // Starts as true, so the false checked below can only have been stored by the worker.
  std::atomic<bool> onMain{true};
  Thread* t = new Thread(
      [](Thread*, void* user) {
        *static_cast<std::atomic<bool>*>(user) = Thread::IsMainThread();
        return 0;
      },
      &onMain, "worker");
  t->Resume();
  t->Join(-1);
  delete t;
  EXPECT_FALSE(onMain.load());
  ScratchBlock::Release();
}
