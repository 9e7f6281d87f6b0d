/*
 * Exercises a private heap that takes memory from the system in 64 KB units, serves small requests
 * from segments and large ones from mappings of their own, and counts both under the tag it was
 * created with. The tests compare three views of the same memory: Footprint, the tag's counters
 * and the bytes Destroy reports. PrivateHeap::Check is called between steps to validate the heap's
 * own structure. Later tests run a Lua state and several threads on a LockedHeap wrapped around
 * such a heap, and the last one plays random operations against a map of live blocks. The order at
 * the end is fixed: users of the heap finish first, then Destroy, then the wrapper's Shutdown.
 */
#include "core/memory/private_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "core/memory/memory.h"

namespace {

// The heaps under test count their system memory under "Temp 1".
constexpr u32 kHeapTestTag = kMEMTAG_Temp1;

// Overhead is left out because these heaps report whole segments and mappings as bytes; one test
// expects their overhead to be 0.
struct HeapTagSnapshot {
  s32 count, bytes;
  explicit HeapTagSnapshot(u32 tag)
      : count(g_memTagStats[tag].count.load()), bytes(g_memTagStats[tag].bytes.load()) {}
};

// Rounds up to the system allocation unit: 1 gives 65536, 65536 stays as it is, and 300064 gives
// 327680.
size_t RoundTo64K(size_t n) { return (n + 65535) & ~size_t(65535); }

// A chunk is the request plus 8, rounded up to 16 and at least 32 bytes. A request for 25 needs
// 33, gets a 48-byte chunk and can use 40; a request for 232 fits its 240-byte chunk exactly,
// while 233 moves on to 256.
TEST(PrivateHeap, RequestsGetChunksOf16ByteStepsWithAnEightByteHeader) {
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  ASSERT_NE(heap, nullptr);
  const struct {
    size_t request;
    size_t usable;  // chunk size - 8
  } cases[] = {
      {0, 24}, {1, 24}, {16, 24}, {24, 24}, {25, 40}, {232, 232}, {233, 248}, {1000, 1000},
  };
  for (const auto& c : cases) {
    void* p = PrivateHeap::Malloc(heap, c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.request;
    EXPECT_EQ(PrivateHeap::UsableSize(p), c.usable) << c.request;
    PrivateHeap::Free(heap, p);
  }
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Destroy(heap);
}

TEST(PrivateHeap, FreedSmallChunksAreReusedExactly) {
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  void* a = PrivateHeap::Malloc(heap, 40);
  // The guard stays live behind a, so the freed chunk cannot merge with the free space after it
  // and keeps its exact size.
  void* guard = PrivateHeap::Malloc(heap, 40);
  PrivateHeap::Free(heap, a);
  EXPECT_EQ(PrivateHeap::Malloc(heap, 33), a);  // same 48-byte chunk
  // A larger freed chunk split for a small request leaves the rest usable.
  void* big = PrivateHeap::Malloc(heap, 1000);
  // Does for big what guard does for a: it keeps the freed chunk apart from the free space that
  // follows.
  void* guard2 = PrivateHeap::Malloc(heap, 16);
  PrivateHeap::Free(heap, big);
  void* small = PrivateHeap::Malloc(heap, 100);
  // The 112 bytes needed are cut from the front of the 1008-byte chunk, so the address is the same
  // and 896 bytes stay free behind it.
  EXPECT_EQ(small, big);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  // The name a is valid here because the request for 33 bytes took that address again; big is not
  // listed since small is the same address.
  for (void* p : {a, guard, small, guard2}) PrivateHeap::Free(heap, p);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Destroy(heap);
}

TEST(PrivateHeap, LargeRequestsGetTheirOwnMappingReleasedWhenFreed) {
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  HeapTagSnapshot before(kHeapTestTag);
  size_t footprint = PrivateHeap::Footprint(heap);
  // The first size is the smallest one expected to get a mapping, the second lies one byte above
  // it.
  const size_t sizes[] = {262144, 262144 + 1, 3 << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    void* p = PrivateHeap::Malloc(heap, size);
    ASSERT_NE(p, nullptr);
    // The mapping carries 64 bytes of extra room before rounding, so even 262144, itself a
    // multiple of 64 KB, takes 327680.
    size_t mapping = RoundTo64K(size + 64);
    EXPECT_EQ(PrivateHeap::Footprint(heap), footprint + mapping);
    EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), before.count + 1);
    EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), before.bytes + s32(mapping));
    // Writing up to the last requested byte proves that the whole mapping is usable.
    std::memset(p, 0xAB, size);
    PrivateHeap::Free(heap, p);
    // A mapping is not kept for reuse: footprint, count and bytes all drop as soon as the block is
    // freed.
    EXPECT_EQ(PrivateHeap::Footprint(heap), footprint);
    EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), before.count);
    EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), before.bytes);
  }
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Destroy(heap);
}

TEST(PrivateHeap, EverySegmentCountsOneBlockOfItsSizeUntilReleased) {
  HeapTagSnapshot start(kHeapTestTag);
  PrivateHeapState* heap = PrivateHeap::Create(100000, kHeapTestTag);
  ASSERT_NE(heap, nullptr);
  // 100000 is rounded up to two units of 65536.
  EXPECT_EQ(PrivateHeap::Footprint(heap), 131072u);
  EXPECT_EQ(PrivateHeap::Tag(heap), kHeapTestTag);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count + 1);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), start.bytes + 131072);
  // Compared with 0 rather than with a snapshot, so every earlier user of this tag must have given
  // its overhead back.
  EXPECT_EQ(g_memTagStats[kHeapTestTag].overhead.load(), 0);

  // Below the mapping threshold but beyond the top: a new segment.
  void* a = PrivateHeap::Malloc(heap, 200000);
  ASSERT_NE(a, nullptr);
  // The 200000 bytes do not fit what is left of the first segment, and a new one of four units is
  // added: 131072 + 262144 = 393216.
  EXPECT_EQ(PrivateHeap::Footprint(heap), 131072u + 262144u);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count + 2);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), start.bytes + 131072 + 262144);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Free(heap, a);
  EXPECT_TRUE(PrivateHeap::Check(heap));

  // The second segment is empty by now but was not released on Free, because it holds the top.
  // Destroy returns it together with the first.
  EXPECT_EQ(PrivateHeap::Destroy(heap), size_t(131072 + 262144));
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), start.bytes);
}

// Two requests too large to share a segment give S1 and S2. When S1's only block is freed while S2
// is in use, S1 must go back to the system straight away instead of waiting for Destroy.
TEST(PrivateHeap, AWhollyFreeSegmentGoesBackAtOnce) {
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  void* first = PrivateHeap::Malloc(heap, 200000);   // segment S1
  void* second = PrivateHeap::Malloc(heap, 200000);  // S2, unless placed right after S1
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  if (static_cast<u8*>(second) == static_cast<u8*>(first) + 262144) {
    PrivateHeap::Free(heap, second);
    PrivateHeap::Free(heap, first);
    PrivateHeap::Destroy(heap);
    GTEST_SKIP() << "the system placed the segments next to each other; they merged";
  }
  HeapTagSnapshot before(kHeapTestTag);
  size_t footprint = PrivateHeap::Footprint(heap);
  // S2 was added later and holds the top, so S1 is an ordinary segment and nothing holds it back.
  PrivateHeap::Free(heap, first);  // S1 now holds nothing
  EXPECT_EQ(PrivateHeap::Footprint(heap), footprint - 262144);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), before.count - 1);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), before.bytes - 262144);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Free(heap, second);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Destroy(heap);
}

TEST(PrivateHeap, ATopThatCannotBeTrimmedIsLeftAlone) {
  // One system allocation of 4 MB: more than 2 MB free at the top, but no
  // whole allocation at the segment's end to give back.
  PrivateHeapState* heap = PrivateHeap::Create(4 << 20, kHeapTestTag);
  std::vector<void*> blocks;
  // Sixteen blocks take about 3.2 MB, which fits the 4 MB segment, so no second segment appears
  // that could be released on its own.
  for (int i = 0; i < 16; ++i) blocks.push_back(PrivateHeap::Malloc(heap, 200000));
  for (void* p : blocks) PrivateHeap::Free(heap, p);
  EXPECT_EQ(PrivateHeap::Footprint(heap), size_t(4 << 20));
  EXPECT_TRUE(PrivateHeap::Check(heap));
  // The heap goes on working.
  void* again = PrivateHeap::Malloc(heap, 3000000);
  EXPECT_NE(again, nullptr);
  PrivateHeap::Free(heap, again);
  // The same 4 MB as at creation shows that the request for 3000000 bytes left nothing behind.
  EXPECT_EQ(PrivateHeap::Destroy(heap), size_t(4 << 20));
}

TEST(PrivateHeap, FreeingEverythingGivesBackAllButTheFirstAndTopSegments) {
  HeapTagSnapshot start(kHeapTestTag);
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  std::vector<void*> blocks;
  // Sizes run from 150000 to 173000, all below the mapping threshold, so each block lives in a
  // segment and not in a mapping.
  for (int i = 0; i < 24; ++i) blocks.push_back(PrivateHeap::Malloc(heap, 150000 + i * 1000));
  EXPECT_GT(PrivateHeap::Footprint(heap), size_t(24 * 150000));
  // Every other block goes first, leaving free chunks between live ones. The second pass then
  // frees blocks whose neighbours are already free, so merging on both sides is put to work.
  for (size_t i = 0; i < blocks.size(); i += 2) PrivateHeap::Free(heap, blocks[i]);
  for (size_t i = 1; i < blocks.size(); i += 2) PrivateHeap::Free(heap, blocks[i]);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  // Left: the first segment (it holds the heap) and the top's segment,
  // which keeps at most the trim threshold when it grew in place.
  EXPECT_LE(PrivateHeap::Footprint(heap), 65536 + PrivateHeap::kTrimThreshold + 262144);
  // What the tag has gained since the start must equal the footprint, otherwise a segment was
  // released without being counted.
  EXPECT_EQ(size_t(g_memTagStats[kHeapTestTag].bytes.load() - start.bytes),
            PrivateHeap::Footprint(heap));
  size_t footprint = PrivateHeap::Footprint(heap);
  EXPECT_EQ(PrivateHeap::Destroy(heap), footprint);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), start.bytes);
}

// The heap is built inside memory the caller owns. Destroy may return only what the heap took from
// the system itself, and must leave the caller's room mapped and writable.
TEST(PrivateHeap, DestroyLeavesTheCreatorsMemoryAlone) {
  std::vector<u8> room(65536 + 8, 0x5A);
  HeapTagSnapshot start(kHeapTestTag);
  // The heap starts 8 bytes into the vector, so room[0] lies before it and reveals a write below
  // the base.
  PrivateHeapState* heap = PrivateHeap::CreateWithBase(room.data() + 8, 65536, kHeapTestTag);
  ASSERT_NE(heap, nullptr);
  // The footprint counts system memory only; the caller's 65536 bytes are not part of it.
  EXPECT_EQ(PrivateHeap::Footprint(heap), 0u);
  std::vector<void*> inside;
  // Twenty chunks of 1008 bytes come to 20160, well within the room, so none may come from the
  // system.
  for (int i = 0; i < 20; ++i) inside.push_back(PrivateHeap::Malloc(heap, 1000));
  for (void* p : inside) {
    EXPECT_GE(static_cast<u8*>(p), room.data());
    EXPECT_LT(static_cast<u8*>(p), room.data() + room.size());
  }
  void* beyond = PrivateHeap::Malloc(heap, 100000);   // a segment of its own
  void* mapped = PrivateHeap::Malloc(heap, 1 << 20);  // a mapping
  ASSERT_NE(beyond, nullptr);
  ASSERT_NE(mapped, nullptr);
  // The segment for 100000 bytes is 131072 and the mapping for 1 MB is 17 units, 1114112, together
  // 1245184.
  size_t fromSystem = 131072 + RoundTo64K((1 << 20) + 64);
  EXPECT_EQ(PrivateHeap::Footprint(heap), fromSystem);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count + 2);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  // Destroyed with blocks still live: the mapping goes too.
  EXPECT_EQ(PrivateHeap::Destroy(heap), fromSystem);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count);
  EXPECT_EQ(g_memTagStats[kHeapTestTag].bytes.load(), start.bytes);
  EXPECT_EQ(room[0], 0x5A);  // before the room: untouched
  // This also overwrites the heap's own state, so it can only come after Destroy.
  std::memset(room.data(), 0, room.size());  // and the room is still ours
}

TEST(PrivateHeap, CreateWithTooSmallARoomFails) {
  u8 room[256];
  // The room has to hold the heap's own state before any block, and 256 bytes are not enough for
  // that.
  EXPECT_EQ(PrivateHeap::CreateWithBase(room, sizeof(room), kHeapTestTag), nullptr);
  // A null base fails whatever the size; it does not fall back to system memory.
  EXPECT_EQ(PrivateHeap::CreateWithBase(nullptr, 1 << 20, kHeapTestTag), nullptr);
}

TEST(PrivateHeap, RequestsThatCannotBeMetAnswerNullAndLeaveTheOldBlock) {
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  // These sizes make the arithmetic wrap at different points. The largest plus the 8-byte header
  // becomes 7, which could pass for a tiny request; the other two survive the header but pass the
  // end of size_t when rounded up to 64 KB, giving 0.
  const size_t sizes[] = {~size_t(0), ~size_t(0) - 200, size_t(0) - 40000};
  void* keep = PrivateHeap::Malloc(heap, 100);
  std::memset(keep, 7, 100);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(PrivateHeap::Malloc(heap, size), nullptr);
    EXPECT_EQ(PrivateHeap::Realloc(heap, keep, size), nullptr);
    // Byte 99 is the last one of the old block, which a failed Realloc must neither free nor
    // change.
    EXPECT_EQ(static_cast<u8*>(keep)[99], 7);
  }
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Free(heap, keep);
  PrivateHeap::Destroy(heap);
}

TEST(PrivateHeap, ReallocKeepsTheContentsAcrossEveryPath) {
  PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
  const struct {
    const char* name;
    size_t from, to;
  } cases[] = {
      {"shrink in place", 1000, 100},
      {"grow into the top", 100, 5000},
      {"grow into a new block", 100, 100000},
      {"small to mapped", 1000, 400000},
      {"mapped to small", 400000, 1000},
      {"mapped kept", 400000, 390000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    u8* p = static_cast<u8*>(PrivateHeap::Malloc(heap, c.from));
    // The pattern differs from byte to byte, so data copied to a shifted position is noticed,
    // which a constant fill would hide.
    for (size_t k = 0; k < c.from; ++k) p[k] = u8(k * 7);
    void* fence = PrivateHeap::Malloc(heap, 40);  // something after it, sometimes
    // With the fence gone, p can border the free top and grow where it is. In the other cases the
    // fence stays live until the end.
    if (std::strcmp(c.name, "grow into the top") == 0) PrivateHeap::Free(heap, fence);
    u8* q = static_cast<u8*>(PrivateHeap::Realloc(heap, p, c.to));
    ASSERT_NE(q, nullptr);
    for (size_t k = 0; k < std::min(c.from, c.to); ++k) ASSERT_EQ(q[k], u8(k * 7)) << k;
    EXPECT_GE(PrivateHeap::UsableSize(q), c.to);
    // Fills everything that was asked for, so that the Check after it can catch a result whose
    // real room is smaller.
    std::memset(q, 1, c.to);
    EXPECT_TRUE(PrivateHeap::Check(heap));
    PrivateHeap::Free(heap, q);
    // In the top case the fence was freed before the Realloc, and a second Free would stop the
    // process.
    if (std::strcmp(c.name, "grow into the top") != 0) PrivateHeap::Free(heap, fence);
  }
  // Size 0 frees the block and answers null, so the inner Malloc needs no Free of its own. A null
  // block, in the next line, makes Realloc act as Malloc.
  EXPECT_EQ(PrivateHeap::Realloc(heap, PrivateHeap::Malloc(heap, 10), 0), nullptr);
  void* fresh = PrivateHeap::Realloc(heap, nullptr, 10);
  EXPECT_NE(fresh, nullptr);
  PrivateHeap::Free(heap, fresh);
  PrivateHeap::Free(heap, nullptr);
  EXPECT_TRUE(PrivateHeap::Check(heap));
  PrivateHeap::Destroy(heap);
}

// The static heap is shared by the whole process and is not destroyed here, so the test returns
// its blocks and compares with a snapshot instead of expecting zero.
TEST(PrivateHeap, TheStaticHeapCountsUnderMalloc) {
  HeapTagSnapshot before(kMEMTAG_Malloc);
  PrivateHeapState* heap = PrivateHeap::Static();
  EXPECT_EQ(heap, PrivateHeap::Static());
  EXPECT_EQ(PrivateHeap::Tag(heap), u32(kMEMTAG_Malloc));
  void* mapped = PrivateHeap::Malloc(heap, 300000);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Malloc].count.load(), before.count + 1);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Malloc].bytes.load(), before.bytes + s32(RoundTo64K(300064)));
  PrivateHeap::Free(heap, mapped);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Malloc].count.load(), before.count);
  void* small = PrivateHeap::Malloc(heap, 64);
  ASSERT_NE(small, nullptr);
  // Only a lower bound holds: the small request may be served from a segment the heap already has,
  // or bring in a new one.
  EXPECT_GE(g_memTagStats[kMEMTAG_Malloc].count.load(), before.count);
  PrivateHeap::Free(heap, small);
  EXPECT_TRUE(PrivateHeap::Check(heap));
}

TEST(PrivateHeapDeathTest, FreeingABlockTwiceStopsTheProcess) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which matters because other tests here start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The heap is created inside the statement, so the damage stays in the child. Block b lies
  // behind a, so that a is not simply absorbed into the free space after it.
  EXPECT_DEATH(
      {
        PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
        void* a = PrivateHeap::Malloc(heap, 64);
        void* b = PrivateHeap::Malloc(heap, 64);
        PrivateHeap::Free(heap, a);
        PrivateHeap::Free(heap, a);
        PrivateHeap::Free(heap, b);
      },
      "");
}

// --- the script state's allocator -----------------------------------------

void* HeapTestLuaAlloc(void* context, void* block, size_t, size_t size) {
  // Lua passes the old size as well, but it is ignored: the heap knows the size of its own chunks.
  LockedHeap* heap = static_cast<LockedHeap*>(context);
  // Lua's contract is that size 0 frees and answers null, and any other size acts like realloc,
  // with a null block meaning a new one.
  if (size == 0) {
    LockedHeap::Free(heap, block);
    return nullptr;
  }
  return LockedHeap::Alloc(heap, block, size);
}

// Runs a real interpreter on the heap, so its many small strings, growing tables and garbage
// collection drive Alloc and Free through the lock.
TEST(LockedHeap, ALuaStateRunsOnALockedHeapAndClosesBeforeDestroy) {
  HeapTagSnapshot start(kMEMTAG_Lua);
  LockedHeap heap;
  heap.Init(PrivateHeap::Create(0, kMEMTAG_Lua), LockedHeap::kLocked);
  ASSERT_NE(heap.heap, nullptr);
  lua_State* L = lua_newstate(HeapTestLuaAlloc, &heap);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  const char* script =
      "local t = {}\n"
      "for i = 1, 20000 do t[i] = string.rep('x', i % 300) .. i end\n"
      "local big = string.rep('y', 600000)\n"
      "local n = 0\n"
      "for i = 1, #t, 3 do t[i] = nil; n = n + 1 end\n"
      "collectgarbage('collect')\n"
      "result = n + #big\n";
  ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
  lua_getglobal(L, "result");
  // The loop visits 1, 4, 7 and so on up to 19999, which is 6667 steps. The string of 600000 bytes
  // adds its length and is large enough for a mapping.
  EXPECT_EQ(lua_tonumber(L, -1), 6667.0 + 600000.0);
  lua_pop(L, 1);
  EXPECT_TRUE(PrivateHeap::Check(heap.heap));
  EXPECT_GT(g_memTagStats[kMEMTAG_Lua].bytes.load(), start.bytes);
  // Closing the state frees all its objects through the allocator, so the heap must still exist at
  // this point.
  lua_close(L);
  EXPECT_TRUE(PrivateHeap::Check(heap.heap));
  size_t footprint = PrivateHeap::Footprint(heap.heap);
  EXPECT_EQ(PrivateHeap::Destroy(heap.heap), footprint);
  heap.Shutdown();
  EXPECT_EQ(g_memTagStats[kMEMTAG_Lua].count.load(), start.count);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Lua].bytes.load(), start.bytes);
}

TEST(LockedHeap, TheLockSerialisesThreadsSharingOneHeap) {
  LockedHeap heap;
  heap.Init(PrivateHeap::Create(0, kHeapTestTag), LockedHeap::kLocked);
  std::vector<std::thread> threads;
  std::atomic<int> corrupt{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The seed is the thread's index, so each thread repeats its own choices from run to run,
      // while the interleaving is free to vary.
      std::mt19937 rng(t);
      std::vector<std::pair<u8*, size_t>> live;
      for (int i = 0; i < 4000; ++i) {
        if (live.size() < 50 && rng() % 2) {
          size_t size = 1 + rng() % 3000;
          u8* p = static_cast<u8*>(LockedHeap::Alloc(&heap, nullptr, size));
          // Each thread writes its own mark, t + 1. If two threads were given overlapping memory,
          // one would find the other's mark at an end of its block.
          std::memset(p, t + 1, size);
          live.push_back({p, size});
        } else if (!live.empty()) {
          size_t k = rng() % live.size();
          // The pair is copied, not referenced, because the erase below shifts the elements of the
          // vector.
          auto [p, size] = live[k];
          if (p[0] != t + 1 || p[size - 1] != t + 1) ++corrupt;
          LockedHeap::Free(&heap, p);
          live.erase(live.begin() + long(k));
        }
      }
      for (auto [p, size] : live) LockedHeap::Free(&heap, p);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(corrupt.load(), 0);
  // Check and Destroy work on the inner heap without the lock, which is possible only because all
  // threads have been joined.
  EXPECT_TRUE(PrivateHeap::Check(heap.heap));
  PrivateHeap::Destroy(heap.heap);
  heap.Shutdown();
}

// --- randomized sequences against a shadow map of live blocks --------------

TEST(PrivateHeap, RandomSequencesKeepEveryLiveBlockIntact) {
  // Fixed seeds make a failing sequence repeatable, and the trace names the seed.
  for (u32 seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    HeapTagSnapshot start(kHeapTestTag);
    PrivateHeapState* heap = PrivateHeap::Create(0, kHeapTestTag);
    std::mt19937 rng(seed);
    struct Live {
      size_t size;
      u8 fill;
    };
    // Keyed by address and therefore sorted, so the live neighbours of a new block are found with
    // one lookup.
    std::map<u8*, Live> live;  // the shadow map
    auto sizeOf = [&]() -> size_t {
      // Out of 16 draws on average one is up to 4 MB, two are up to 300000 bytes, three run from
      // 240 to 4239, and ten are at most 256.
      switch (rng() % 16) {
        case 0: return 1 + rng() % (4 << 20);    // up to several MB
        case 1:
        case 2: return 1 + rng() % 300000;       // around the mapping threshold
        case 3:
        case 4:
        case 5: return 240 + rng() % 4000;       // tree bins
        default: return 1 + rng() % 256;         // small bins
      }
    };
    // The first and last 256 bytes and the middle one carry the fill.
    auto fill = [](u8* p, size_t size, u8 value) {
      // For short blocks the two edges overlap: at size 100 both cover the whole block, at 300
      // they share the middle 212 bytes.
      size_t edge = std::min<size_t>(size, 256);
      std::memset(p, value, edge);
      std::memset(p + size - edge, value, edge);
      p[size / 2] = value;
    };
    auto verify = [](u8* p, const Live& b) {
      size_t edge = std::min<size_t>(b.size, 256);
      for (size_t k = 0; k < edge; ++k)
        if (p[k] != b.fill || p[b.size - 1 - k] != b.fill) return false;
      return p[b.size / 2] == b.fill;
    };
    for (int step = 0; step < 6000; ++step) {
      // Half of the steps allocate, three in ten free and two in ten reallocate. With nothing live
      // the step always allocates, so the picks below have a block to choose.
      int op = int(rng() % 10);
      if (op < 5 || live.empty()) {
        size_t size = sizeOf();
        u8* p = static_cast<u8*>(PrivateHeap::Malloc(heap, size));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ASSERT_GE(PrivateHeap::UsableSize(p), size);
        // No overlap with a live block.
        auto after = live.lower_bound(p);
        // Live blocks do not overlap each other, so testing the nearest one on each side of the
        // new block covers them all.
        if (after != live.end()) {
          ASSERT_LE(p + size, after->first);
        }
        if (after != live.begin()) {
          auto before = std::prev(after);
          ASSERT_LE(before->first + before->second.size, p);
        }
        // The fill runs from 1 to 250 and is never 0, so zeroed memory cannot pass for intact
        // contents.
        Live b{size, u8(1 + rng() % 250)};
        fill(p, size, b.fill);
        live[p] = b;
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        ASSERT_TRUE(verify(it->first, it->second));
        if (op < 8) {
          PrivateHeap::Free(heap, it->first);
          live.erase(it);
        } else {
          size_t size = sizeOf();
          // Copied before the erase, which would leave a reference into the map dangling.
          Live b = it->second;
          u8* q = static_cast<u8*>(PrivateHeap::Realloc(heap, it->first, size));
          ASSERT_NE(q, nullptr);
          live.erase(it);
          // Only the leading edge is known to survive a change of size. From 1000 to 100 bytes 100
          // are compared, from 1000 to 5000 the first 256.
          size_t kept = std::min<size_t>(std::min(size, b.size), 256);
          for (size_t k = 0; k < kept; ++k) ASSERT_EQ(q[k], b.fill) << k;
          b.size = size;
          // The block's ends and middle have moved with its size, so the fill is written again
          // before verify can be used on it.
          fill(q, size, b.fill);
          live[q] = b;
        }
      }
      if (step % 500 == 0) {
        ASSERT_TRUE(PrivateHeap::Check(heap)) << step;
      }
    }
    for (auto& [p, b] : live) {
      ASSERT_TRUE(verify(p, b));
      PrivateHeap::Free(heap, p);
    }
    ASSERT_TRUE(PrivateHeap::Check(heap));
    // The allowance is wider than in the test that frees everything, because single requests here
    // reach 4 MB and can leave a larger segment at the top.
    EXPECT_LE(PrivateHeap::Footprint(heap), 65536 + PrivateHeap::kTrimThreshold + (8 << 20));
    size_t footprint = PrivateHeap::Footprint(heap);
    // With no live blocks left, the tag's gain must still match the footprint, and Destroy must
    // then return exactly that much.
    EXPECT_EQ(size_t(g_memTagStats[kHeapTestTag].bytes.load() - start.bytes), footprint);
    EXPECT_EQ(PrivateHeap::Destroy(heap), footprint);
    EXPECT_EQ(g_memTagStats[kHeapTestTag].count.load(), start.count);
  }
}

}  // namespace
