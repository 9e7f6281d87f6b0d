#include "core/memory/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/memory/memory.h"

namespace {

constexpr u32 kPoolTestBlockSize = 32;

// A pool of `count` preallocated blocks of 32 bytes under tag "Particle".
void SetUpTestPool(BlockPool* pool, u32 count, bool allowHeap, bool useOverflow) {
  void* range = count ? MemAlloc(size_t(count) * kPoolTestBlockSize, 16, kMEMTAG_Particle) : nullptr;
  pool->Setup(range, count, kPoolTestBlockSize, 16, kMEMTAG_Particle, allowHeap, useOverflow);
}

TEST(BlockPool, HeapFallbackCountsTheExtraBlockUntilItIsFreed) {
  struct Case {
    const char* name;
    bool useOverflow;
    s32 countAfterFree;
    bool blockComesBack;  // the next Alloc gives the same block again
  };
  const Case cases[] = {
      {"without overflow the heap block is freed", false, 100, false},
      {"with overflow it is kept for reuse", true, 101, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockPool pool;
    SetUpTestPool(&pool, 100, true, c.useOverflow);
    s32 heapBlocksBefore = g_memTagStats[kMEMTAG_Particle].count.load();
    std::vector<void*> blocks;
    for (int i = 0; i < 100; ++i) {
      blocks.push_back(pool.Alloc());
      ASSERT_TRUE(pool.InRange(blocks.back()));
    }
    EXPECT_EQ(pool.BlockCount(), 100);
    void* extra = pool.Alloc();
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(pool.InRange(extra));
    EXPECT_EQ(pool.BlockCount(), 101);
    EXPECT_EQ(g_memTagStats[kMEMTAG_Particle].count.load(), heapBlocksBefore + 1);

    pool.Free(extra);
    EXPECT_EQ(pool.BlockCount(), c.countAfterFree);
    EXPECT_EQ(g_memTagStats[kMEMTAG_Particle].count.load(),
              heapBlocksBefore + (c.blockComesBack ? 1 : 0));
    void* again = pool.Alloc();
    EXPECT_FALSE(pool.InRange(again));
    EXPECT_EQ(pool.BlockCount(), 101);
    EXPECT_EQ(g_memTagStats[kMEMTAG_Particle].count.load(), heapBlocksBefore + 1);
    if (c.blockComesBack) {
      EXPECT_EQ(again, extra);
    }
    pool.Free(again);
    for (void* b : blocks) pool.Free(b);
    pool.Reset();
    // The range and any overflow block are gone.
    EXPECT_EQ(g_memTagStats[kMEMTAG_Particle].count.load(), heapBlocksBefore - 1);
  }
}

TEST(BlockPool, EmptyPoolWithoutHeapAnswersNull) {
  BlockPool pool;
  SetUpTestPool(&pool, 2, false, false);
  void* a = pool.Alloc();
  void* b = pool.Alloc();
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.BlockCount(), 2);
  pool.Free(b);
  EXPECT_EQ(pool.Alloc(), b);
  pool.Free(a);
  pool.Free(b);
  pool.Reset();
}

TEST(BlockPool, PushPopPushChangesTheHeadsChangeCountEachTime) {
  BlockPool pool;
  SetUpTestPool(&pool, 0, false, false);
  alignas(16) u8 block[32];
  LockFreeStack& stack = pool.FreeStack();
  u32 counts[4];
  counts[0] = stack.ChangeCount();
  LockFreeStack::Push(&stack, block);
  counts[1] = stack.ChangeCount();
  EXPECT_EQ(LockFreeStack::Pop(&stack), block);
  counts[2] = stack.ChangeCount();
  LockFreeStack::Push(&stack, block);
  counts[3] = stack.ChangeCount();
  for (int i = 1; i < 4; ++i) EXPECT_NE(counts[i], counts[i - 1]) << i;
  EXPECT_EQ(stack.Top(), static_cast<void*>(block));
  EXPECT_EQ(LockFreeStack::Pop(&stack), block);
  EXPECT_EQ(LockFreeStack::Pop(&stack), nullptr);
  pool.Reset();
}

TEST(BlockPool, ResetFreesOverflowBlocksAndLeavesTagUnknown) {
  BlockPool pool;
  SetUpTestPool(&pool, 4, true, true);
  s32 before = g_memTagStats[kMEMTAG_Particle].count.load();
  std::vector<void*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(pool.Alloc());
  EXPECT_EQ(pool.BlockCount(), 10);
  // A block from elsewhere joins the overflow too.
  void* foreign = MemAlloc(32, 16, kMEMTAG_Particle);
  pool.Free(foreign);
  EXPECT_EQ(pool.BlockCount(), 10);  // not one of ours: not counted
  for (void* b : blocks) pool.Free(b);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Particle].count.load(), before + 7);
  pool.Reset();
  EXPECT_EQ(g_memTagStats[kMEMTAG_Particle].count.load(), before - 1);
  EXPECT_EQ(pool.Tag(), u32(kMEMTAG_Unknown));
  EXPECT_EQ(pool.BlockCount(), 0);
  EXPECT_EQ(pool.FreeStack().Top(), nullptr);
  EXPECT_EQ(pool.OverflowStack().Top(), nullptr);
  EXPECT_EQ(pool.Alloc(), nullptr);
}

// Eight threads take and give back blocks at once, each holding a few at a
// time. Every block carries its holder's mark past the stack link; a block
// handed to two threads at once shows up as a mark changed under its
// holder. Afterwards the pool must hold exactly the blocks it counts.
TEST(BlockPool, EightThreadsLoseAndDuplicateNoBlock) {
  for (bool useOverflow : {false, true}) {
    SCOPED_TRACE(useOverflow ? "overflow" : "heap fallback");
    BlockPool pool;
    constexpr u32 kRangeBlocks = 64;
    SetUpTestPool(&pool, kRangeBlocks, true, useOverflow);
    std::atomic<int> duplicates{0};
    std::atomic<int> failures{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        void* held[6];
        u64 mark = u64(t + 1) << 32;
        for (int round = 0; round < kRounds; ++round) {
          int n = 1 + (round + t) % 6;
          for (int i = 0; i < n; ++i) {
            held[i] = pool.Alloc();
            if (!held[i]) {
              ++failures;
              n = i;
              break;
            }
            auto* words = static_cast<volatile u64*>(held[i]);
            words[2] = mark | u64(round);
          }
          for (int i = 0; i < n; ++i) {
            auto* words = static_cast<volatile u64*>(held[i]);
            if (words[2] != (mark | u64(round))) ++duplicates;
            pool.Free(held[i]);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(failures.load(), 0);

    // Drain the stacks themselves (Alloc would fall back to the heap):
    // every block the pool counts comes out exactly once.
    std::set<void*> seen;
    u32 inRange = 0;
    for (LockFreeStack* stack : {&pool.FreeStack(), &pool.OverflowStack()}) {
      while (void* block = LockFreeStack::Pop(stack)) {
        EXPECT_TRUE(seen.insert(block).second);
        if (pool.InRange(block)) ++inRange;
      }
    }
    EXPECT_EQ(inRange, kRangeBlocks);
    EXPECT_EQ(seen.size(), size_t(pool.BlockCount()));
    for (void* block : seen) pool.Free(block);
    pool.Reset();
  }
}

}  // namespace
