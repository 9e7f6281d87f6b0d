// A Thread whose parts the allocator refuses: the object itself comes back
// null, and one whose closure or implementation could not be made exists
// but never runs.
#include <gtest/gtest.h>

#include <atomic>

#include "core/memory/memory.h"
#include "core/threads/thread.h"

namespace {

std::atomic<int> s_threadAllocationHandlerCalls{0};
void ThreadAllocationCountingHandler() { ++s_threadAllocationHandlerCalls; }

std::atomic<bool> s_threadAllocationRan{false};
// The exit code 5 cannot be confused with the -1 that Join gives for a thread that never ran.
int ThreadAllocationMarkRan(Thread*, void*) {
  s_threadAllocationRan = true;
  return 5;
}

class ThreadAllocation : public ::testing::Test {
protected:
  // The counters are file-wide and shared by the tests, so they start from zero each time.
  void SetUp() override {
    s_threadAllocationHandlerCalls = 0;
    s_threadAllocationRan = false;
    m_previous = GetOutOfMemoryHandler();
    SetOutOfMemoryHandler(ThreadAllocationCountingHandler);
  }
  // Runs even when an ASSERT ends a test early, so neither the injected failures nor the counting
  // handler leak into the next test.
  void TearDown() override {
    MemInjectFailures(0, 0);
    SetOutOfMemoryHandler(m_previous);
  }
  OutOfMemoryHandler m_previous = nullptr;
};

}  // namespace

TEST_F(ThreadAllocation, ThreadWhoseClosureOrImplementationCannotBeMadeIsLeftUnstarted) {
  // A thread's allocations come in order: the Thread, its closure, its
  // implementation.
  const struct {
    const char* refused;
    // Number of allocations let through before one is refused: 1 passes the Thread and refuses the
    // closure, 2 passes both and refuses the implementation.
    u32 skip;
  } cases[] = {{"closure", 1}, {"implementation", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    s_threadAllocationHandlerCalls = 0;
    s32 before = g_memTagStats[kMEMTAG_Thread].count.load();
    MemInjectFailures(c.skip, 1);
    Thread* thread = new Thread(&ThreadAllocationMarkRan, nullptr, "IO (DVD)");
    // Switched off at once, so a refusal that was not used up cannot hit a later allocation.
    MemInjectFailures(0, 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(s_threadAllocationHandlerCalls.load(), 1);
    EXPECT_EQ(thread->Impl(), nullptr);
    EXPECT_EQ(thread->Id(), 0u);
    EXPECT_STREQ(thread->Name(), "IO (DVD)");
    EXPECT_FALSE(thread->Resume());
    // Even with an endless wait, Join must return -1 straight away, as there is nothing that could
    // end.
    EXPECT_EQ(thread->Join(-1), -1);
    delete thread;
    EXPECT_FALSE(s_threadAllocationRan.load());
    // Deleting the half-built thread must give back whatever parts were made.
    EXPECT_EQ(g_memTagStats[kMEMTAG_Thread].count.load(), before);
  }
}

TEST_F(ThreadAllocation, BoundThreadThatCannotBeAllocatedIsNullAndTakesNoClosure) {
  struct Owner {
    int Main(Thread*) { return 1; }
  } owner;
  // Both tags are added up, so a block left behind under either one shows.
  s32 before = g_memTagStats[kMEMTAG_TitleMisc].count.load() + g_memTagStats[kMEMTAG_Thread].count.load();
  // Nothing is skipped, so the very first allocation, the Thread itself, is refused.
  MemInjectFailures(0, 1);
  Thread* thread = Thread::CreateBound(&owner, &Owner::Main, "Render Thread");
  MemInjectFailures(0, 0);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(s_threadAllocationHandlerCalls.load(), 1);
  EXPECT_EQ(g_memTagStats[kMEMTAG_TitleMisc].count.load() + g_memTagStats[kMEMTAG_Thread].count.load(), before);
}
