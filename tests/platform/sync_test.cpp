/*
 * Checks critical sections, semaphores and events, first by their return values and then with real
 * threads. Helper threads report through their exit codes, shared atomics or data guarded by the
 * section under test, and are joined before the results are read. Waits with a zero timeout serve
 * as polls to show whether an object is signalled. The last test lets a waiter destroy an object
 * the moment its wait returns, while the signalling thread may still be inside the signal call.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread.h"

namespace {

// Runs `function(user)` on a new thread and returns its exit code.
int RunOnThread(plat::ThreadFunction function, void* user) {
  plat::ThreadHandle thread = plat::CreateThread(function, user, 0, nullptr);
  plat::ResumeThread(thread);
  // Neither 0 nor 1, so a join that delivers no exit code cannot pass for an answer from
  // TryEnterAndLeave.
  int code = -1;
  plat::JoinThread(thread, plat::kInfinite, &code);
  plat::CloseThread(thread);
  return code;
}

// Returns 1 if the section was free and 0 if another thread holds it. It has to run on a different
// thread from the owner, whose own attempt would succeed by recursion.
int TryEnterAndLeave(void* user) {
  auto* section = static_cast<plat::CriticalSection*>(user);
  if (!plat::TryEnterCriticalSection(section)) return 0;
  plat::LeaveCriticalSection(section);
  return 1;
}

}  // namespace

TEST(CriticalSection, OwnerEntersRecursivelyAndOthersCannotUntilEveryLevelIsLeft) {
  plat::CriticalSection section;
  ASSERT_TRUE(plat::InitializeCriticalSection(&section, 4000));
  plat::EnterCriticalSection(&section);
  plat::EnterCriticalSection(&section);
  // A successful try adds a level as well, so three are now held and three leaves are needed.
  EXPECT_TRUE(plat::TryEnterCriticalSection(&section));  // the owner may
  EXPECT_EQ(RunOnThread(TryEnterAndLeave, &section), 0);

  plat::LeaveCriticalSection(&section);
  plat::LeaveCriticalSection(&section);
  EXPECT_EQ(RunOnThread(TryEnterAndLeave, &section), 0);  // one level left

  plat::LeaveCriticalSection(&section);
  EXPECT_EQ(RunOnThread(TryEnterAndLeave, &section), 1);
  plat::DeleteCriticalSection(&section);
}

TEST(CriticalSection, SerialisesUpdatesFromManyThreads) {
  struct Shared {
    plat::CriticalSection section;
    long counter = 0;
  } shared;
  plat::InitializeCriticalSection(&shared.section, 100);
  auto body = [](void* user) {
    auto* s = static_cast<Shared*>(user);
    for (int i = 0; i < 20000; ++i) {
      // The lock lives for one pass of the loop, so the threads keep competing for the section
      // instead of running one after another.
      plat::CriticalSectionLock lock(&s->section);
      // A separate read and write: without the lock two threads could read the same value and one
      // update would be lost, leaving less than 80000.
      s->counter = s->counter + 1;
    }
    return 0;
  };
  plat::ThreadHandle threads[4];
  for (auto& t : threads) {
    t = plat::CreateThread(body, &shared, 0, nullptr);
    plat::ResumeThread(t);
  }
  for (auto& t : threads) {
    plat::JoinThread(t, plat::kInfinite);
    plat::CloseThread(t);
  }
  EXPECT_EQ(shared.counter, 4 * 20000);
  plat::DeleteCriticalSection(&shared.section);
}

TEST(Semaphore, CountsReleasesUpToItsMaximum) {
  plat::SemaphoreHandle semaphore = plat::CreateSemaphore(1, 3);
  ASSERT_NE(semaphore, nullptr);
  std::int32_t previous = -1;
  // Starting from 1, adding 2 reaches the maximum of 3; `previous` receives the count before the
  // release.
  EXPECT_TRUE(plat::ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  // Past the maximum nothing is added.
  EXPECT_FALSE(plat::ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_FALSE(plat::ReleaseSemaphore(semaphore, 0));
  // Exactly three waits succeed, which shows that the refused releases added nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::WaitSemaphore(semaphore, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(plat::WaitSemaphore(semaphore, 0), plat::WaitResult::TimedOut);
  EXPECT_EQ(plat::WaitSemaphore(semaphore, 20), plat::WaitResult::TimedOut);
  EXPECT_TRUE(plat::ReleaseSemaphore(semaphore, 1, &previous));
  // The count is 0, not negative: waits that timed out took nothing from it.
  EXPECT_EQ(previous, 0);
  plat::DestroySemaphore(semaphore);
}

TEST(Semaphore, RejectsInvalidCounts) {
  // The maximum must be at least 1, and the starting count must lie between 0 and the maximum.
  EXPECT_EQ(plat::CreateSemaphore(0, 0), nullptr);
  EXPECT_EQ(plat::CreateSemaphore(-1, 5), nullptr);
  EXPECT_EQ(plat::CreateSemaphore(6, 5), nullptr);
  EXPECT_EQ(plat::WaitSemaphore(nullptr, 0), plat::WaitResult::Failed);
}

TEST(Semaphore, EachReleaseLetsExactlyOneWaiterThrough) {
  // The waiters wait without a limit and leave on a stop token the test
  // hands out only once all the work is taken: a waiter that gave up after a
  // time would leave work behind whenever the test's thread was held up.
  struct Shared {
    // The maximum is the largest 32-bit signed value, so no release here can be refused for
    // exceeding it.
    plat::SemaphoreHandle work = plat::CreateSemaphore(0, 0x7FFFFFFF);
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
  } shared;
  auto body = [](void* user) {
    auto* s = static_cast<Shared*>(user);
    int mine = 0;
    // The wait takes its token before `stop` is read, so a stop token is used up without being
    // counted as work.
    while (plat::WaitSemaphore(s->work, plat::kInfinite) == plat::WaitResult::Signaled && !s->stop.load()) {
      ++mine;
      s->taken.fetch_add(1);
    }
    // The exit code is this thread's own tally, a second count to hold against `taken`.
    return mine;
  };
  plat::ThreadHandle threads[3];
  for (auto& t : threads) {
    t = plat::CreateThread(body, &shared, 0, nullptr);
    plat::ResumeThread(t);
  }
  // 25 even rounds release 3 and 25 odd rounds release 1, which gives 75 + 25 = 100 tokens.
  for (int i = 0; i < 50; ++i) plat::ReleaseSemaphore(shared.work, i % 2 ? 1 : 3);
  // Bounded, so that a lost wake-up fails the test instead of hanging it.
  for (int i = 0; i < 60000 && shared.taken.load() < 100; ++i) plat::SleepMs(1);
  EXPECT_EQ(shared.taken.load(), 100);
  // Must be set before the release: otherwise a waiter could take a stop token, still see false
  // and count it as work. Three tokens serve three threads, since each leaves after taking one.
  shared.stop = true;
  plat::ReleaseSemaphore(shared.work, 3);
  int total = 0;
  for (auto& t : threads) {
    int code = 0;
    plat::JoinThread(t, plat::kInfinite, &code);
    total += code;
    plat::CloseThread(t);
  }
  EXPECT_EQ(total, 100);
  EXPECT_EQ(shared.taken.load(), 100);
  EXPECT_EQ(plat::WaitSemaphore(shared.work, 0), plat::WaitResult::TimedOut) << "each stop token taken once";
  plat::DestroySemaphore(shared.work);
}

TEST(Event, ManualResetStaysSignalledAndAutoResetLetsOneThrough) {
  // The first argument selects manual reset, the second the starting state.
  plat::EventHandle manual = plat::CreateEvent(true, false);
  EXPECT_EQ(plat::WaitEvent(manual, 0), plat::WaitResult::TimedOut);
  plat::SetEvent(manual);
  EXPECT_EQ(plat::WaitEvent(manual, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(plat::WaitEvent(manual, 0), plat::WaitResult::Signaled);
  plat::ResetEvent(manual);
  EXPECT_EQ(plat::WaitEvent(manual, 10), plat::WaitResult::TimedOut);
  plat::DestroyEvent(manual);

  plat::EventHandle automatic = plat::CreateEvent(false, true);
  // Created signalled, so the first wait passes at once and uses the signal up; the second finds
  // nothing.
  EXPECT_EQ(plat::WaitEvent(automatic, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(plat::WaitEvent(automatic, 0), plat::WaitResult::TimedOut);
  plat::SetEvent(automatic);
  plat::SetEvent(automatic);  // does not count
  EXPECT_EQ(plat::WaitEvent(automatic, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(plat::WaitEvent(automatic, 0), plat::WaitResult::TimedOut);
  plat::DestroyEvent(automatic);
}

TEST(Event, SetWakesAThreadWaitingWithoutLimit) {
  plat::EventHandle event = plat::CreateEvent(false, false);
  auto body = [](void* user) {
    return plat::WaitEvent(static_cast<plat::EventHandle>(user), plat::kInfinite) ==
                   plat::WaitResult::Signaled
               ? 1
               : 0;
  };
  plat::ThreadHandle thread = plat::CreateThread(body, event, 0, nullptr);
  plat::ResumeThread(thread);
  // The timeout shows that the thread is still blocked, so the later exit code of 1 comes from the
  // signal.
  EXPECT_EQ(plat::JoinThread(thread, 20), plat::WaitResult::TimedOut);
  plat::SetEvent(event);
  int code = 0;
  EXPECT_EQ(plat::JoinThread(thread, plat::kInfinite, &code), plat::WaitResult::Signaled);
  EXPECT_EQ(code, 1);
  plat::CloseThread(thread);
  plat::DestroyEvent(event);
}

namespace {

// Hands each object the main thread publishes to a thread that signals it,
// while the main thread waits on it and destroys it at once: the signal
// must be done with the object by the time the wait returns.
template <class Handle>
struct SignalThenDestroyLoop {
  // Holds one handle at a time, with null meaning empty.
  std::atomic<Handle> published{nullptr};
  std::atomic<bool> stop{false};
  // Has to be set before the thread starts, because Signaller calls it without a check.
  bool (*signal)(Handle);

  static int Signaller(void* user) {
    auto* self = static_cast<SignalThenDestroyLoop*>(user);
    while (!self->stop.load()) {
      // Taking the handle out and leaving null in one step means a published object is signalled
      // once, and the slot is never cleared after its object may be gone.
      Handle h = self->published.exchange(nullptr);
      if (h) self->signal(h);
    }
    return 0;
  }
};

// ReleaseSemaphore takes further parameters, so its own address does not fit the `signal` pointer;
// this wrapper supplies a count of 1.
bool SignalSemaphoreOnce(plat::SemaphoreHandle s) { return plat::ReleaseSemaphore(s, 1); }

}  // namespace

TEST(SyncObjects, AWaiterMayDestroyTheObjectAsSoonAsTheSignalLetsItThrough) {
  // The window between waking the waiter and returning from the signal is tiny, so many rounds are
  // needed to hit it.
  constexpr int kRounds = 3000;
  {
    SignalThenDestroyLoop<plat::EventHandle> loop;
    loop.signal = &plat::SetEvent;
    plat::ThreadHandle thread = plat::CreateThread(&loop.Signaller, &loop, 0, nullptr);
    plat::ResumeThread(thread);
    for (int i = 0; i < kRounds; ++i) {
      // Odd rounds use manual reset and even rounds auto reset, so both kinds are covered.
      plat::EventHandle event = plat::CreateEvent(i & 1, false);
      // The slot is empty here: the previous wait could not return until Signaller had taken that
      // round's handle out.
      loop.published.store(event);
      ASSERT_EQ(plat::WaitEvent(event, plat::kInfinite), plat::WaitResult::Signaled);
      // A signal call that still used the event after releasing the waiter would be touching a
      // destroyed object from here on.
      plat::DestroyEvent(event);
    }
    loop.stop.store(true);
    // The thread works on `loop`, so it must have ended before the enclosing block destroys it.
    plat::JoinThread(thread, plat::kInfinite);
    plat::CloseThread(thread);
  }
  {
    SignalThenDestroyLoop<plat::SemaphoreHandle> loop;
    loop.signal = &SignalSemaphoreOnce;
    plat::ThreadHandle thread = plat::CreateThread(&loop.Signaller, &loop, 0, nullptr);
    plat::ResumeThread(thread);
    for (int i = 0; i < kRounds; ++i) {
      // Starts empty with a maximum of 1, so the wait can succeed only through the one release
      // Signaller makes.
      plat::SemaphoreHandle semaphore = plat::CreateSemaphore(0, 1);
      loop.published.store(semaphore);
      ASSERT_EQ(plat::WaitSemaphore(semaphore, plat::kInfinite), plat::WaitResult::Signaled);
      plat::DestroySemaphore(semaphore);
    }
    loop.stop.store(true);
    plat::JoinThread(thread, plat::kInfinite);
    plat::CloseThread(thread);
  }
}
