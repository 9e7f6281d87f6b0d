/*
 * Drives a range allocator through fixed layouts and then through random sequences, comparing the
 * addresses, sizes and free ranges it reports with expected ones. The allocator hands out numbers,
 * not memory, so areas can start at 0 and nothing is dereferenced. Blocks given a relocation
 * callback may be moved by Defragment, and the callbacks log each move in s_rangeMoves or apply it
 * to a RangeModel. Both are file-wide state: a test clears the log, or points s_rangeModel at its
 * model, before it defragments. The random test rebuilds the expected free list from the model's
 * used blocks after each step.
 */
#include "core/memory/range_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/memory/memory.h"

namespace {

using RangeList = std::vector<std::pair<u64, u64>>;

// Copies the list into a vector of pairs so whole layouts compare with one EXPECT_EQ. Order is
// kept, so the expected lists have to be written in ascending address order.
RangeList FreeRangesOf(RangeAllocator& allocator) {
  Array<RangeAllocator::Range> ranges;
  allocator.ListFree(&ranges);
  RangeList out;
  for (const auto& r : ranges) out.push_back({r.address, r.size});
  return out;
}

RangeList UsedRangesOf(RangeAllocator& allocator) {
  Array<RangeAllocator::Range> ranges;
  allocator.ListUsed(&ranges);
  RangeList out;
  for (const auto& r : ranges) out.push_back({r.address, r.size});
  return out;
}

// The address starts as all ones, which no expected layout contains. EXPECT_TRUE does not stop the
// test, so after a failed allocation that value makes the later address checks fail as well.
u64 Place(RangeAllocator& allocator, u64 size, u32 alignment = 0) {
  u64 address = ~u64(0);
  EXPECT_TRUE(allocator.Allocate(size, alignment, &address)) << size;
  return address;
}

struct MoveRecord {
  u64 oldAddress;
  u64 newAddress;
  void* user;
};
// Shared by the tests below and never emptied by the callback, so a test must clear it before the
// Defragment call it wants to observe.
std::vector<MoveRecord> s_rangeMoves;
void RecordRangeMove(u64 oldAddress, u64 newAddress, void* user) {
  s_rangeMoves.push_back({oldAddress, newAddress, user});
}

TEST(RangeAllocator, RandomStateAdvancesBy16708ModuloTheMersennePrime) {
  EXPECT_EQ(RangeAllocator::AdvanceRandom(1), 16708u);
  // 0x7FFFFFFE is -1 modulo the prime 0x7FFFFFFF, so the result is the prime minus 16708, or
  // 2147466939. The product does not fit in 32 bits, hence the u64 cast.
  EXPECT_EQ(RangeAllocator::AdvanceRandom(0x7FFFFFFE), (u64(0x7FFFFFFE) * 16708) % 0x7FFFFFFF);
  EXPECT_NE(RangeAllocator::AdvanceRandom(1), 16807u);
}

TEST(RangeAllocator, FreeingAdjacentBlocksCoalescesTheirRanges) {
  // Three neighbours A, B, C at 0, 4096, 8192 and a pinned block D after
  // them, freed in several orders; the free list after each step.
  struct Case {
    const char* name;
    // Indices into blocks, in the order they are freed; after[i] is the complete free list once
    // order[i] has gone.
    int order[3];
    RangeList after[3];
  };
  const Case cases[] = {
      {"middle, first, third",
       {1, 0, 2},
       {{{4096, 4096}}, {{0, 8192}}, {{0, 12288}}}},
      {"middle, third, first",
       {1, 2, 0},
       {{{4096, 4096}}, {{4096, 8192}}, {{0, 12288}}}},
      {"first, third, middle",
       {0, 2, 1},
       {{{0, 4096}}, {{0, 4096}, {8192, 4096}}, {{0, 12288}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeAllocator allocator(0, 16384, 16, kMEMTAG_Texture);
    u64 blocks[4];
    // First fit on an empty area packs the four blocks upwards from 0 and fills all 16384 bytes.
    // That is why LargestFree is 0 here, and why D at 12288 bounds the merged range at the end.
    for (u64& b : blocks) b = Place(allocator, 4096);
    EXPECT_EQ(blocks[3], 12288u);
    EXPECT_EQ(allocator.LargestFree(), 0u);
    for (int step = 0; step < 3; ++step) {
      EXPECT_EQ(allocator.Free(blocks[c.order[step]]), 4096u);
      EXPECT_EQ(FreeRangesOf(allocator), c.after[step]) << "step " << step;
      EXPECT_TRUE(allocator.Validate());
    }
    EXPECT_EQ(allocator.LargestFree(), 12288u);
    EXPECT_EQ(allocator.Free(blocks[1]), 0u);  // already free
  }
}

// Without an alignment, blocks here land on multiples of 16. The first one ends at 0x1064, so the
// third goes to 0x1070, in the gap that the 0x4000 alignment of b left behind.
TEST(RangeAllocator, AllocateTakesTheFirstFitAtItsAlignment) {
  RangeAllocator allocator(0x1000, 0x10000, 16, kMEMTAG_Texture);
  u64 a = Place(allocator, 100);
  EXPECT_EQ(a, 0x1000u);
  u64 b = Place(allocator, 100, 0x4000);
  EXPECT_EQ(b, 0x4000u);
  EXPECT_EQ(Place(allocator, 0x100), 0x1070u);  // first fit lies below b
  // SizeOf gives the size that was asked for, not one rounded to 16, and answers 0 for an address
  // inside a block: only the exact start identifies it.
  EXPECT_EQ(allocator.SizeOf(b), 100u);
  EXPECT_EQ(allocator.SizeOf(b + 1), 0u);
  u64 unused;
  // The request equals the whole area, which can no longer be free in one piece. The two calls
  // after it are refused for their arguments, whatever space is left.
  EXPECT_FALSE(allocator.Allocate(0x10000, 0, &unused));
  EXPECT_FALSE(allocator.Allocate(0, 0, &unused));
  EXPECT_FALSE(allocator.Allocate(64, 48, &unused));  // not a power of two
  EXPECT_TRUE(allocator.Validate());
}

TEST(RangeAllocator, MovingPassShiftsAMovableBlockIntoTheHighestHoleAndCallsBack) {
  // [A 4096][hole 4096][B 4096][hole 8192]: A moves to the top of the
  // highest hole that holds it.
  RangeAllocator allocator(0, 20480, 16, kMEMTAG_Texture);
  u64 a = Place(allocator, 4096);
  u64 gap = Place(allocator, 4096);
  u64 b = Place(allocator, 4096);
  allocator.Free(gap);
  int userA = 1;
  allocator.SetRelocation(a, RecordRangeMove, &userA);
  s_rangeMoves.clear();
  // The first argument selects a full pass (true) or a frame step (false). The upper hole spans
  // 12288 to 20480, so its top 4096 bytes start at 16384. B has no callback and stays, and the
  // space A leaves merges with the hole next to it into {0, 8192}.
  EXPECT_EQ(allocator.Defragment(false, nullptr, 1), 4096u);
  ASSERT_EQ(s_rangeMoves.size(), 1u);
  EXPECT_EQ(s_rangeMoves[0].oldAddress, a);
  EXPECT_EQ(s_rangeMoves[0].newAddress, 16384u);
  EXPECT_EQ(s_rangeMoves[0].user, &userA);
  EXPECT_EQ(UsedRangesOf(allocator), (RangeList{{b, 4096}, {16384, 4096}}));
  EXPECT_EQ(FreeRangesOf(allocator), (RangeList{{0, 8192}, {12288, 4096}}));
  EXPECT_TRUE(allocator.Validate());
}

// Passing an array changes who frees the old range. Without it the range is free when Defragment
// returns; with it the old address is listed and stays allocated, so the client can go on reading
// it until it calls Free itself.
TEST(RangeAllocator, MovedListKeepsOldBlocksUntilTheClientFreesThem) {
  RangeAllocator allocator(0, 16384, 16, kMEMTAG_Texture);
  u64 a = Place(allocator, 4096);
  allocator.SetRelocation(a, RecordRangeMove, &allocator);
  Array<u64> moved;
  s_rangeMoves.clear();
  EXPECT_EQ(allocator.Defragment(false, &moved, 0), 4096u);
  ASSERT_EQ(moved.Count(), 1u);
  EXPECT_EQ(moved[0], a);
  EXPECT_EQ(allocator.SizeOf(a), 4096u);  // still held
  // One block has become two used ranges: the old one at 0 and the new one at 16384 - 4096 =
  // 12288.
  EXPECT_EQ(allocator.UsedCount(), 2u);
  EXPECT_EQ(allocator.SizeOf(12288), 4096u);
  // The old block lost its callback: it never moves again.
  s_rangeMoves.clear();
  allocator.Defragment(true, nullptr, 100);
  EXPECT_TRUE(s_rangeMoves.empty());
  EXPECT_EQ(allocator.Free(moved[0]), 4096u);
  EXPECT_EQ(FreeRangesOf(allocator), (RangeList{{0, 12288}}));
}

TEST(RangeAllocator, BlocksWithoutCallbackNeverMove) {
  RangeAllocator allocator(0, 65536, 16, kMEMTAG_Texture);
  std::vector<u64> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(Place(allocator, 4096));
  // Freeing every other block leaves holes below and between the four that remain, so there is
  // space to move into and only the missing callbacks keep them in place.
  for (int i = 0; i < 8; i += 2) allocator.Free(blocks[i]);
  RangeList before = UsedRangesOf(allocator);
  s_rangeMoves.clear();
  EXPECT_EQ(allocator.Defragment(true, nullptr, 1), 0u);
  EXPECT_EQ(allocator.Defragment(false, nullptr, 2), 0u);
  EXPECT_TRUE(s_rangeMoves.empty());
  EXPECT_EQ(UsedRangesOf(allocator), before);
}

// Sliding b1 up by the 4096 bytes of the hole would put it at 12288, which is not a multiple of
// 8192. The pass has to give the move up, not place the block misaligned.
TEST(RangeAllocator, SlidingLeavesAHoleSmallerThanTheBlocksAlignment) {
  // [B0 8192][B1 8192][hole 4096][pinned 4096]: the hole cannot take an
  // 8192-aligned shift, and nothing above can take a block.
  RangeAllocator allocator(0, 24576, 16, kMEMTAG_Texture);
  u64 b0 = Place(allocator, 8192, 8192);
  u64 b1 = Place(allocator, 8192, 8192);
  u64 hole = Place(allocator, 4096);
  Place(allocator, 4096);
  allocator.Free(hole);
  allocator.SetRelocation(b0, RecordRangeMove, &b0);
  allocator.SetRelocation(b1, RecordRangeMove, &b1);
  s_rangeMoves.clear();
  EXPECT_EQ(allocator.Defragment(true, nullptr, 1), 0u);
  EXPECT_TRUE(s_rangeMoves.empty());
  EXPECT_EQ(FreeRangesOf(allocator), (RangeList{{16384, 4096}}));
}

TEST(RangeAllocator, SlidingClosesAHoleByShiftingTheRunInFrontOfIt) {
  // Blocks of 8192 packed from 0, a hole of 4096 above them and a pinned
  // block at the top: no hole holds a whole block, so the run in front of
  // the hole slides up by 4096.
  struct Case {
    const char* name;
    bool full;
    int blocks;
    u64 expectedMoved;
  };
  const Case cases[] = {
      // min(131072, 32 * 4096) = 131072 bytes: 16 blocks per frame step.
      {"frame step moves one run of at most 128 KB", false, 40, 131072},
      {"frame step moves a shorter run whole", false, 10, 81920},
      {"full pass moves them all", true, 40, 40 * 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra 8192 bytes are the 4096 hole plus the pinned 4096 block, so the area is exactly
    // full before the hole is freed.
    u64 area = u64(c.blocks) * 8192 + 8192;
    RangeAllocator allocator(0, area, 16, kMEMTAG_Texture);
    std::vector<u64> blocks;
    for (int i = 0; i < c.blocks; ++i) blocks.push_back(Place(allocator, 8192));
    u64 hole = Place(allocator, 4096);
    Place(allocator, 4096);
    allocator.Free(hole);
    // The user pointers refer to elements of blocks, so the vector must not grow from here on.
    // RecordRangeMove leaves those words alone, so each still holds its block's original address
    // when it is compared with oldAddress.
    for (u64& b : blocks) allocator.SetRelocation(b, RecordRangeMove, &b);
    s_rangeMoves.clear();
    EXPECT_EQ(allocator.Defragment(c.full, nullptr, 1), c.expectedMoved);
    EXPECT_EQ(s_rangeMoves.size(), c.expectedMoved / 8192);
    for (const MoveRecord& m : s_rangeMoves) {
      EXPECT_EQ(m.newAddress, m.oldAddress + 4096);
      EXPECT_EQ(*static_cast<u64*>(m.user), m.oldAddress);  // each block's own word
    }
    // The hole travels down past the run that moved. With 40 blocks it starts at 327680, and a
    // frame step of 131072 bytes brings it to 196608; a full pass brings it to 0.
    u64 runStart = hole - c.expectedMoved;
    EXPECT_EQ(FreeRangesOf(allocator), (RangeList{{runStart, 4096}}));
    EXPECT_TRUE(allocator.Validate());
  }
}

// The five slots of 4096 fill the area: hole at 0, A at 4096, P at 8192, upper at 12288, Q at
// 16384. The wait ends when the stamp reaches 10 + 3, so 11 and 12 move nothing and 13 takes A on
// to Q's old place.
TEST(RangeAllocator, BlocksMovedInAFrameStepWaitForTheirStamp) {
  // [hole][A][P][hole][Q], stamp delay 3. A moves up into the hole at
  // stamp 10; then Q goes and a hole opens above A, but A stays until
  // stamp 13.
  RangeAllocator allocator(0, 20480, 16, kMEMTAG_Texture, 3);
  u64 hole = Place(allocator, 4096);
  u64 a = Place(allocator, 4096);
  Place(allocator, 4096);
  u64 upper = Place(allocator, 4096);
  u64 q = Place(allocator, 4096);
  allocator.Free(hole);
  allocator.Free(upper);
  allocator.SetRelocation(a, RecordRangeMove, &a);
  s_rangeMoves.clear();
  EXPECT_EQ(allocator.Defragment(false, nullptr, 10), 4096u);
  ASSERT_EQ(s_rangeMoves.size(), 1u);
  EXPECT_EQ(s_rangeMoves[0].newAddress, upper);
  allocator.Free(q);
  s_rangeMoves.clear();
  for (u32 stamp = 11; stamp < 13; ++stamp)
    EXPECT_EQ(allocator.Defragment(false, nullptr, stamp), 0u) << stamp;
  EXPECT_TRUE(s_rangeMoves.empty());
  EXPECT_EQ(allocator.Defragment(false, nullptr, 13), 4096u);
  ASSERT_EQ(s_rangeMoves.size(), 1u);
  EXPECT_EQ(s_rangeMoves[0].oldAddress, upper);
  EXPECT_EQ(s_rangeMoves[0].newAddress, q);
}

// --- randomized sequences against a reference model ---------------------

struct RangeModelBlock {
  u64 size;
  u32 id;
  bool movable;
  bool retired;     // moved away and listed; the client frees it later
  u32 movedStamp;   // stamp of its last frame-step move, or ~0
};

// Reference copy of what the allocator should hold. The map is keyed by current address, so
// walking it gives the used blocks in the order ListUsed reports them. The byte array stands in
// for the managed area, indexed by address minus base.
struct RangeModel {
  RangeAllocator* allocator = nullptr;
  std::map<u64, RangeModelBlock> blocks;
  std::vector<u8> memory;  // the area's contents, moved by the callbacks
  u64 base = 0;
  u32 currentStamp = 0;
  u32 delay = 0;
  bool frameStep = false;
  int badMoves = 0;
  int moves = 0;

  // Only the low byte of the id is written, so blocks whose ids differ by a multiple of 256 look
  // alike.
  void Fill(u64 address, const RangeModelBlock& b) {
    std::memset(&memory[address - base], int(b.id & 0xFF), b.size);
  }
  // Samples one byte in 97, beginning with the first, to keep the check after every step cheap: a
  // 4096 byte block is read at 43 places.
  bool Holds(u64 address, const RangeModelBlock& b) const {
    for (u64 k = 0; k < b.size; k += 97)
      if (memory[address - base + k] != u8(b.id & 0xFF)) return false;
    return true;
  }
};
// The callback's user word already carries the block id, so the model reaches ModelRangeMove
// through this pointer. It must be set before the first Defragment.
RangeModel* s_rangeModel = nullptr;

void ModelRangeMove(u64 oldAddress, u64 newAddress, void* user) {
  RangeModel& m = *s_rangeModel;
  auto it = m.blocks.find(oldAddress);
  // A move is legal only for a block the model knows at that address, with the same id, that is
  // movable and not retired. Others are counted and not applied, because an ASSERT here could not
  // stop the pass that is calling.
  if (it == m.blocks.end() || it->second.id != u32(reinterpret_cast<uintptr_t>(user)) ||
      !it->second.movable || it->second.retired) {
    ++m.badMoves;
    return;
  }
  // Taken by value because the map entry is erased before the block is stored under its new
  // address.
  RangeModelBlock block = it->second;
  // A block moved in a frame step stays still until its stamp.
  if (block.movedStamp != ~0u && m.currentStamp < block.movedStamp + m.delay) ++m.badMoves;
  // memmove, because a block that slides by less than its own size overlaps its old place.
  std::memmove(&m.memory[newAddress - m.base], &m.memory[oldAddress - m.base], block.size);
  // A full pass clears the stamp, so the block does not have to wait before its next move.
  block.movedStamp = m.frameStep ? m.currentStamp : ~0u;
  ++m.moves;
  m.blocks.erase(it);
  m.blocks[newAddress] = block;
}

// ASSERT macros need a function returning void and leave only this function, not the test that
// called it. Retired blocks count as used, but their contents are skipped because their entries
// carry id 0, not the pattern that was written.
void CheckAgainstModel(RangeModel& m, u64 areaSize) {
  ASSERT_TRUE(m.allocator->Validate());
  RangeList used;
  for (const auto& [address, b] : m.blocks) used.push_back({address, b.size});
  ASSERT_EQ(UsedRangesOf(*m.allocator), used);
  // The free ranges are the gaps between the used ones.
  RangeList free;
  // Walks up the area with the end of the last used block. Touching blocks give no gap, and the
  // space after the last block is added below unless it is empty.
  u64 at = m.base;
  for (const auto& [address, size] : used) {
    if (address > at) free.push_back({at, address - at});
    at = address + size;
  }
  if (at < m.base + areaSize) free.push_back({at, m.base + areaSize - at});
  ASSERT_EQ(FreeRangesOf(*m.allocator), free);
  u64 largest = 0;
  for (const auto& r : free) largest = std::max(largest, r.second);
  ASSERT_EQ(m.allocator->LargestFree(), largest);
  for (const auto& [address, b] : m.blocks) {
    if (!b.retired) {
      ASSERT_TRUE(m.Holds(address, b)) << "block " << b.id;
    }
  }
  ASSERT_EQ(m.badMoves, 0);
}

TEST(RangeAllocator, RandomSequencesMatchTheReferenceModel) {
  for (u32 seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const u64 kArea = 1 << 20;
    const u64 kBase = 0x100000;
    RangeModel m;
    m.base = kBase;
    // Seeds 1 to 4 give delays 1, 2, 0 and 1, so running without a delay is covered too.
    m.delay = seed % 3;
    m.memory.assign(kArea, 0);
    RangeAllocator allocator(kBase, kArea, 16, kMEMTAG_Texture, m.delay);
    m.allocator = &allocator;
    s_rangeModel = &m;
    u32 nextId = 1;
    for (int step = 0; step < 1500; ++step) {
      // Half of the steps allocate, three in ten free and the rest defragment. A free with no
      // blocks left falls through to a defragmentation.
      int op = int(rng() % 10);
      if (op < 5) {
        // About one request in four may reach 64 KB and the others stay within 4 KB, which mixes
        // large and small holes. Alignments run from 1 to 8192.
        u64 size = 1 + rng() % (rng() % 4 == 0 ? 65536 : 4096);
        u32 alignment = 1u << (rng() % 14);
        u64 address;
        if (allocator.Allocate(size, alignment, &address)) {
          ASSERT_EQ(address % alignment, 0u);
          RangeModelBlock b{size, nextId++, rng() % 4 != 0, false, ~0u};
          if (b.movable)
            allocator.SetRelocation(address, ModelRangeMove,
                                    reinterpret_cast<void*>(uintptr_t(b.id)));
          m.blocks[address] = b;
          m.Fill(address, b);
        }
      } else if (op < 8 && !m.blocks.empty()) {
        auto it = m.blocks.begin();
        std::advance(it, rng() % m.blocks.size());
        ASSERT_EQ(allocator.Free(it->first), it->second.size);
        m.blocks.erase(it);
      } else {
        m.currentStamp += 1;
        m.frameStep = rng() % 3 != 0;
        bool useList = rng() % 2 == 0;
        Array<u64> moved;
        allocator.Defragment(!m.frameStep, useList ? &moved : nullptr, m.currentStamp);
        for (u64 old : moved) {
          // The old range stays used until the client frees it.
          RangeModelBlock gone{allocator.SizeOf(old), 0, false, true, ~0u};
          ASSERT_GT(gone.size, 0u);
          m.blocks[old] = gone;
        }
        // Checked twice: here with the listed ranges still held, and again after the client has
        // freed them and they have merged with their neighbours.
        CheckAgainstModel(m, kArea);
        for (u64 old : moved) {
          allocator.Free(old);
          m.blocks.erase(old);
        }
      }
      CheckAgainstModel(m, kArea);
    }
    s_rangeModel = nullptr;
    // Guards against a run that passes only because hardly anything was moved.
    EXPECT_GT(m.moves, 50);
  }
}

}  // namespace
