/*
 * Exercises the tagged heap calls and the per-thread scratch block from outside, through returned
 * pointers, the header bytes below a block and the counters in g_memTagStats. Many tests snapshot
 * a tag's counters, allocate and free, then expect the counters back where they began, so a leaked
 * or miscounted block shows as a difference. Failure tests call MemInjectFailures right before the
 * request that is to fail, then look at how often the handler ran. Scratch tests share the calling
 * thread's block, so each one that creates a block releases it before it ends; several assert at
 * the start that none is left.
 */
#include "core/memory/memory.h"
#include "core/memory/mem_block_size.h"
#include "tests/support/out_of_memory_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "core/threads/thread.h"

namespace {

// The three counters are loaded one after another, not in one atomic step. Two snapshots can be
// compared only if nothing else allocates under the tag while either is taken.
struct TagSnapshot {
  s32 count, bytes, overhead;
  explicit TagSnapshot(u32 tag)
      : count(g_memTagStats[tag].count.load()),
        bytes(g_memTagStats[tag].bytes.load()),
        overhead(g_memTagStats[tag].overhead.load()) {}
  bool operator==(const TagSnapshot& o) const {
    return count == o.count && bytes == o.bytes && overhead == o.overhead;
  }
};

// Installs a counting out-of-memory handler for the test's duration.
class MemoryFailure : public OutOfMemoryFixture {};

// Four bytes sit directly below a block: [0] its alignment, [1] its distance from the start of the
// heap block, [2] the overhead counted for it, [3] its tag.
const u8* Header(const void* p) { return static_cast<const u8*>(p) - 4; }

// The size of the calling thread's scratch block, 0 without one.
size_t MemoryTestScratchSize() {
  // The span runs from the ScratchBlock object itself to blockEnd, so it includes the bookkeeping
  // at the front and is larger than the room for buffers.
  ScratchBlock* block = ScratchBlock::Current();
  return block ? size_t(block->blockEnd - reinterpret_cast<u8*>(block)) : 0;
}

}  // namespace

TEST(MemTag, NamesFollowTheFixedTable) {
  EXPECT_STREQ(MemTagName(kMEMTAG_Misc), "Misc");
  EXPECT_STREQ(MemTagName(kMEMTAG_TitleMisc), "Title Misc");
  EXPECT_STREQ(MemTagName(kMEMTAG_TerrainVB), "Terrain VB");
  EXPECT_STREQ(MemTagName(kMEMTAG_String), "String");
  EXPECT_STREQ(MemTagName(kMEMTAG_Name), "Name");
  EXPECT_STREQ(MemTagName(kMEMTAG_DebugUI), "Debug UI");
  EXPECT_STREQ(MemTagName(kMEMTAG_Container), "Container");
  EXPECT_STREQ(MemTagName(kMEMTAG_Temp1), "Temp 1");
  EXPECT_STREQ(MemTagName(kMEMTAG_Unknown), "Unknown");
  // A tag value without a name of its own must still give printable text, the same as
  // kMEMTAG_Unknown.
  EXPECT_STREQ(MemTagName(200), "Unknown");
}

TEST(MemAlloc, HeaderBytesDescribeTheBlock) {
  // Alignment 0 is taken as 1; the other values are kept as given.
  struct Case {
    u32 alignment, expectedAlignment;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {16, 16}, {64, 64}, {128, 128}};
  for (const Case& c : cases) {
    void* p = MemAlloc(10, c.alignment, kMEMTAG_Debug);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expectedAlignment, 0u);
    const u8* h = Header(p);
    EXPECT_EQ(h[0], c.expectedAlignment) << c.alignment;
    EXPECT_GE(h[1], 4u);
    // The worst case is alignment - 1 bytes of padding plus the 4 header bytes. At alignment 16
    // the distance lies between 4 and 19, while the overhead byte is 20 wherever the block lands.
    EXPECT_LE(h[1], c.expectedAlignment + 3);
    EXPECT_EQ(h[2], c.expectedAlignment + 4);
    EXPECT_EQ(h[3], kMEMTAG_Debug);
    MemFree(p);
  }
}

TEST(MemAlloc, ABlockHoldsAtLeastWhatWasAskedForAtEveryAlignment) {
  EXPECT_EQ(MemBlockSize(nullptr), 0u);
  for (const u32 alignment : {1u, 4u, 16u, 128u})
    for (const size_t size : {size_t(0), size_t(1), size_t(33), size_t(4096)}) {
      void* p = MemAlloc(size, alignment, kMEMTAG_Debug);
      ASSERT_NE(p, nullptr);
      const size_t room = MemBlockSize(p);
      EXPECT_GE(room, size) << alignment << " " << size;
      // Spare room is bounded by the overhead: 33 bytes at alignment 16 may report from 33 to 53
      // bytes.
      EXPECT_LE(room, size + alignment + 4) << alignment << " " << size;
      std::memset(p, 0x5a, room);  // all of it is the caller's to write
      MemFree(p);
    }
}

TEST(MemAlloc, AlignmentOneHasTheHeaderRightBelowTheBlock) {
  for (u32 alignment : {0u, 1u}) {
    TagSnapshot before(kMEMTAG_Debug);
    void* p = MemAlloc(7, alignment, kMEMTAG_Debug);
    EXPECT_EQ(Header(p)[1], 4u);  // block starts 4 bytes into the heap block
    // Overhead is counted as alignment + 4, not as the bytes really skipped: 1 + 4 = 5, although
    // the block starts only 4 bytes in.
    EXPECT_EQ(g_memTagStats[kMEMTAG_Debug].overhead.load() - before.overhead, 5);
    MemFree(p);
  }
}

TEST(MemAlloc, ZeroSizeGivesDistinctAlignedBlocksAndFreeRestoresStats) {
  TagSnapshot before(kMEMTAG_Temp1);
  void* a = MemAlloc(0, 16, kMEMTAG_Temp1);
  void* b = MemAlloc(0, 16, kMEMTAG_Temp1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  TagSnapshot during(kMEMTAG_Temp1);
  EXPECT_EQ(during.count - before.count, 2);
  EXPECT_EQ(during.bytes - before.bytes, 0);
  // An empty block adds nothing to bytes but still pays for its header and alignment: 2 * (16 + 4)
  // = 40.
  EXPECT_EQ(during.overhead - before.overhead, 40);
  MemFree(a);
  MemFree(b);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Temp1) == before);
}

// MemFree is given only the pointer, so tag and size must be recovered from the block itself.
// Mixing two tags, eight alignments and sizes from 1 to 1444 shows up any block credited to the
// wrong tag.
TEST(MemAlloc, MixedPairsReturnEveryTagToWhereItWas) {
  TagSnapshot video(kMEMTAG_Video), stats(kMEMTAG_Stats);
  void* blocks[40];
  for (int i = 0; i < 40; ++i)
    blocks[i] = MemAlloc(size_t(i * 37 + 1), 1u << (i % 8), i % 2 ? kMEMTAG_Video : kMEMTAG_Stats);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Video].count.load() - video.count, 20);
  // Odd indices are the Video blocks, freed from the last to the first; the Stats blocks then go
  // in the order they were made.
  for (int i = 39; i >= 0; i -= 2) MemFree(blocks[i]);
  for (int i = 0; i < 40; i += 2) MemFree(blocks[i]);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Video) == video);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Stats) == stats);
}

TEST(MemAlloc, ConcurrentPairsLeaveTheStatsUnchanged) {
  TagSnapshot before(kMEMTAG_Temp1);
  std::thread threads[4];
  for (std::thread& t : threads)
    t = std::thread([] {
      // Four threads update the same three counters 16000 times in all. A lost update would leave
      // a difference behind, and the second snapshot is taken only after the joins.
      for (int i = 0; i < 2000; ++i) MemFree(MemAlloc(size_t(i % 300), 16, kMEMTAG_Temp1));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Temp1) == before);
}

// MemRealloc takes no alignment or tag, so the new block must inherit both from the old one's
// header.
TEST(MemRealloc, CopiesTheSmallerSizeAndKeepsAlignmentAndTag) {
  TagSnapshot before(kMEMTAG_Input);
  u8* p = static_cast<u8*>(MemAlloc(8, 64, kMEMTAG_Input));
  for (int i = 0; i < 8; ++i) p[i] = u8(i + 1);
  u8* grown = static_cast<u8*>(MemRealloc(100, p));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 64, 0u);
  EXPECT_EQ(Header(grown)[3], kMEMTAG_Input);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grown[i], i + 1);
  // The new size replaces the old one in the counter: 100, not 8 + 100.
  EXPECT_EQ(g_memTagStats[kMEMTAG_Input].bytes.load() - before.bytes, 100);
  grown[99] = 0xAB;
  u8* shrunk = static_cast<u8*>(MemRealloc(3, grown));
  // Shrinking to 3 keeps the bytes 1, 2, 3, so index 2 is the last one that may be read.
  EXPECT_EQ(shrunk[2], 3);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Input].bytes.load() - before.bytes, 3);
  // Size 0 frees the block, so null is the normal answer here and the old pointer is dead.
  EXPECT_EQ(MemRealloc(0, shrunk), nullptr);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Input) == before);
}

TEST_F(MemoryFailure, MemAllocReturnsNullWithoutTouchingStatsOrTheHandler) {
  TagSnapshot before(kMEMTAG_Debug);
  // With (0, 1) the next request fails and the one after it succeeds.
  MemInjectFailures(0, 1);
  EXPECT_EQ(MemAlloc(32, 16, kMEMTAG_Debug), nullptr);
  // MemAlloc leaves a failure to its caller, whereas MemNew, in the next test, reports it to the
  // handler.
  EXPECT_EQ(s_handlerCalls, 0);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Debug) == before);
}

TEST_F(MemoryFailure, MemNewCallsTheHandlerOnceAndYieldsNull) {
  MemInjectFailures(0, 1);
  EXPECT_EQ(MemNew(32, kMEMTAG_Debug), nullptr);
  EXPECT_EQ(s_handlerCalls, 1);
  // The next request succeeds again.
  void* p = MemNew(32, kMEMTAG_Debug);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(s_handlerCalls, 1);
  MemDelete(p);
  MemDelete(nullptr);
}

TEST_F(MemoryFailure, FailedReallocKeepsTheOldBlock) {
  TagSnapshot before(kMEMTAG_Debug);
  char* p = static_cast<char*>(MemAlloc(6, 16, kMEMTAG_Debug));
  std::memcpy(p, "hello", 6);
  MemInjectFailures(0, 1);
  // Null with a nonzero size means the old block is still the caller's. Overwriting p with the
  // result would lose it, and the MemFree below is still due.
  EXPECT_EQ(MemRealloc(200, p), nullptr);
  EXPECT_STREQ(p, "hello");
  MemFree(p);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Debug) == before);
}

// Arguments are the new count, tag, whether the old storage is owned, the storage, the element
// size and the old count. The smaller count is copied: 4 to 6 keeps four elements, 2 to 1 keeps
// one.
TEST_F(MemoryFailure, ReallocElementsCopiesFreesOwnedAndReportsFailure) {
  TagSnapshot before(kMEMTAG_Container);
  u32* old = static_cast<u32*>(MemNew(4 * sizeof(u32), kMEMTAG_Container));
  for (u32 i = 0; i < 4; ++i) old[i] = i * 10;
  u32* grown = static_cast<u32*>(MemReallocElements(6, kMEMTAG_Container, true, old, 4, 4));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[3], 30u);
  // The owned storage was freed after the copy, so just one block is left under the tag.
  EXPECT_EQ(g_memTagStats[kMEMTAG_Container].count.load() - before.count, 1);
  // Count 0 returns null and still frees owned storage.
  EXPECT_EQ(MemReallocElements(0, kMEMTAG_Container, true, grown, 4, 6), nullptr);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Container) == before);
  // Storage the container does not own is left alone.
  u32 borrowed[2] = {7, 8};
  u32* copy = static_cast<u32*>(MemReallocElements(1, kMEMTAG_Container, false, borrowed, 4, 2));
  EXPECT_EQ(copy[0], 7u);
  EXPECT_EQ(borrowed[1], 8u);
  MemFree(copy);
  MemInjectFailures(0, 1);
  EXPECT_EQ(MemReallocElements(3, kMEMTAG_Container, false, borrowed, 4, 2), nullptr);
  // The handler is reached on a real failure only; the null for count 0 above did not call it.
  EXPECT_EQ(s_handlerCalls, 1);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_Container) == before);
}

TEST(ScratchBlock, MainThreadGetsOneMegabyteAccountedUnderApp) {
  ASSERT_EQ(ScratchBlock::Current(), nullptr);
  TagSnapshot before(kMEMTAG_App);
  Thread::InitMainThread();
  ScratchBlock* block = ScratchBlock::Current();
  ASSERT_NE(block, nullptr);
  size_t size = size_t(block->blockEnd - reinterpret_cast<u8*>(block));
  EXPECT_EQ(size, ScratchBlock::kMainThreadSize);
  EXPECT_EQ(block->cursor, block->start);
  EXPECT_EQ(block->end, block->blockEnd);
  EXPECT_EQ(g_memTagStats[kMEMTAG_App].count.load() - before.count, 1);
  EXPECT_EQ(g_memTagStats[kMEMTAG_App].bytes.load() - before.bytes, s32(size));
  // The whole block, bookkeeping included, is counted as bytes, so there is no overhead as there
  // would be with MemAlloc.
  EXPECT_EQ(g_memTagStats[kMEMTAG_App].overhead.load() - before.overhead, 0);
  ScratchBlock::Release();
  EXPECT_EQ(ScratchBlock::Current(), nullptr);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_App) == before);
}

TEST(ScratchBlock, TheLargeBlockGoesToTheRegisteredMainThreadNotTheInitialiser) {
  // This thread ran the static initialisers; another one registers itself
  // as the main thread.
  ASSERT_EQ(ScratchBlock::Current(), nullptr);
  size_t registeredSize = 0;
  std::thread([&] {
    Thread::InitMainThread();
    registeredSize = MemoryTestScratchSize();
    ScratchBlock::Release();
  }).join();
  EXPECT_EQ(registeredSize, ScratchBlock::kMainThreadSize);
  ScratchBlock::Create();
  // Registration has moved to the other thread, so a plain Create here gives the small size even
  // though this thread may have been the main one before.
  EXPECT_EQ(MemoryTestScratchSize(), ScratchBlock::kThreadSize);
  ScratchBlock::Release();
  // Registered again, this thread gets the large block.
  Thread::InitMainThread();
  EXPECT_EQ(MemoryTestScratchSize(), ScratchBlock::kMainThreadSize);
  ScratchBlock::Release();
}

TEST(ScratchBlock, OtherThreadsGet128Kilobytes) {
  size_t size = 0;
  std::thread([&] {
    ScratchBlock::Create();
    ScratchBlock* block = ScratchBlock::Current();
    // Current() answers for the calling thread, so the size has to be read inside the thread and
    // before Release. It stays 0, and fails the check below, if no block was made.
    if (block) size = size_t(block->blockEnd - reinterpret_cast<u8*>(block));
    ScratchBlock::Release();
  }).join();
  EXPECT_EQ(size, ScratchBlock::kThreadSize);
}

// Buffers are handed out by moving a cursor forward, and ScratchFree moves it back to the buffer
// it is given. Everything taken after that buffer goes with it, so buffers must be freed in
// reverse order if the later ones are still in use.
TEST(ScratchBlock, FreeingTheEarlierBufferDropsTheLaterOne) {
  ScratchBlock::Create();
  ScratchBlock* block = ScratchBlock::Current();
  ASSERT_NE(block, nullptr);
  u8* a = static_cast<u8*>(ScratchAlloc(10, 4));
  u8* b = static_cast<u8*>(ScratchAlloc(20, 16));
  EXPECT_GE(a, block->start);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_GE(b, a + 10);
  EXPECT_EQ(block->cursor, b + 20);
  ScratchFree(a);
  EXPECT_EQ(block->cursor, a);
  // Reverse order: the later first, then the earlier.
  u8* c = static_cast<u8*>(ScratchAlloc(8, 8));
  u8* d = static_cast<u8*>(ScratchAlloc(8, 8));
  ScratchFree(d);
  // The cursor returns to the start of the buffer, not to where it stood before any alignment
  // padding.
  EXPECT_EQ(block->cursor, d);
  ScratchFree(c);
  EXPECT_EQ(block->cursor, c);
  ScratchBlock::Release();
}

TEST(ScratchBlock, AlignmentAndSizeAreRaisedToTheMinimum) {
  ScratchBlock::Create();
  ScratchBlock* block = ScratchBlock::Current();
  ASSERT_NE(block, nullptr);
  u8* a = static_cast<u8*>(ScratchAlloc(1, 1));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
  // A request for 1 byte at alignment 1 is served as 4 bytes at alignment 4.
  EXPECT_EQ(block->cursor, a + 4);
  ScratchFree(a);
  ScratchBlock::Release();
}

TEST(ScratchBlock, OversizeRequestComesFromTheHeapAndGoesBackThere) {
  ScratchBlock::Create();
  ScratchBlock* block = ScratchBlock::Current();
  ASSERT_NE(block, nullptr);
  TagSnapshot before(kMEMTAG_TitleMisc);
  u8* small = static_cast<u8*>(ScratchAlloc(64, 16));
  // This size fits neither kind of block, since the bookkeeping and the first buffer take part of
  // even the large one.
  u8* big = static_cast<u8*>(ScratchAlloc(ScratchBlock::kMainThreadSize, 8));
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big < block->start || big >= block->end);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
  EXPECT_EQ(Header(big)[3], kMEMTAG_TitleMisc);
  // The heap detour leaves the cursor just behind the small buffer, so later scratch requests
  // carry on from there.
  EXPECT_EQ(block->cursor, small + 64);
  ScratchFree(big);
  ScratchFree(small);
  EXPECT_TRUE(TagSnapshot(kMEMTAG_TitleMisc) == before);
  ScratchBlock::Release();
}

TEST(ScratchBlock, ThreadWithoutABlockGetsAlignedHeapMemory) {
  ASSERT_EQ(ScratchBlock::Current(), nullptr);
  TagSnapshot before(kMEMTAG_TitleMisc);
  for (u32 alignment : {1u, 4u, 8u, 16u}) {
    void* p = ScratchAlloc(24, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // The heap path uses alignment 16 whatever is asked, even for 1.
    EXPECT_EQ(Header(p)[0], 16u);
    EXPECT_EQ(Header(p)[3], kMEMTAG_TitleMisc);
    ScratchFree(p);
  }
  EXPECT_TRUE(TagSnapshot(kMEMTAG_TitleMisc) == before);
}

// A thread whose scratch block could not be made must go on working, with each scratch request
// served by the heap.
TEST_F(MemoryFailure, FailedScratchBlockLeavesTheThreadOnTheHeap) {
  MemInjectFailures(0, 1);
  ScratchBlock::Create();
  EXPECT_EQ(ScratchBlock::Current(), nullptr);
  EXPECT_EQ(s_handlerCalls, 1);
  void* p = ScratchAlloc(16, 16);
  ASSERT_NE(p, nullptr);
  ScratchFree(p);
  MemInjectFailures(0, 1);
  EXPECT_EQ(ScratchAlloc(16, 16), nullptr);
  // A failed scratch request on the heap path calls the handler too, making the second call after
  // the one from Create.
  EXPECT_EQ(s_handlerCalls, 2);
}
