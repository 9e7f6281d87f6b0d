/*
 * Checks a bump allocator for per-frame data and the small pool its regions are borrowed from. A
 * taker allocates, resets the region for reuse and gives it back. The pool and its statistics are
 * shared by all the tests here, so a region that is not returned would be missing for the next
 * taker.
 */
#include "render/scene/frame/frame_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FrameMemory, AllocationsAreSixteenAlignedAndBumpUpward) {
  FrameMemory* memory = TakeFrameMemory();
  ASSERT_NE(memory, nullptr);
  u8* a = static_cast<u8*>(memory->Allocate(3));
  u8* b = static_cast<u8*>(memory->Allocate(40));
  u8* c = static_cast<u8*>(memory->Allocate(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  // Starts are rounded up to 16: 3 bytes take 16 and 40 take 48. The last byte is not padded yet,
  // hence 16 + 48 + 1 = 65 used.
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(c - b, 48);
  EXPECT_EQ(memory->Used(), 65u);
  const u32 committed = memory->Committed();
  memory->Reset();
  EXPECT_EQ(memory->Used(), 0u);
  // The pages stay committed across the reset and take new writes.
  EXPECT_EQ(memory->Committed(), committed);
  u8* again = static_cast<u8*>(memory->Allocate(8));
  EXPECT_EQ(again, a);
  again[0] = 9;
  EXPECT_EQ(again[0], 9);
  memory->Reset();
  ReturnFrameMemory(memory);
}

TEST(FrameMemory, AnAllocationPastTheRegionGivesNullAndChangesNothing) {
  FrameMemory* memory = TakeFrameMemory();
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(memory->Allocate(100), nullptr);
  const u32 used = memory->Used();
  const u32 committed = memory->Committed();
  EXPECT_EQ(memory->Allocate(FrameMemory::kRegionSize), nullptr);
  EXPECT_EQ(memory->Used(), used);
  EXPECT_EQ(memory->Committed(), committed);
  EXPECT_EQ(memory->Dropped(), 1u);
  // What still fits is still given.
  EXPECT_NE(memory->Allocate(FrameMemory::kRegionSize - 128), nullptr);
  EXPECT_GE(GetFrameMemoryStats().peak, FrameMemory::kRegionSize - 128);
  memory->Reset();
  // Reset publishes the region's drop count, so it is read afterwards.
  EXPECT_EQ(GetFrameMemoryStats().lastDropped, 1u);
  ReturnFrameMemory(memory);
}

TEST(FrameMemory, ThePoolHoldsThreeRegionsAndAFourthTakerGetsNone) {
  FrameMemory* taken[kFrameMemoryPoolSize];
  for (FrameMemory*& memory : taken) {
    memory = TakeFrameMemory();
    ASSERT_NE(memory, nullptr);
  }
  EXPECT_NE(taken[0], taken[1]);
  EXPECT_NE(taken[1], taken[2]);
  EXPECT_EQ(TakeFrameMemory(), nullptr);
  ReturnFrameMemory(taken[1]);
  // Only one region is free, so it must be the one just returned. Each region is then held once
  // again for the final loop.
  EXPECT_EQ(TakeFrameMemory(), taken[1]);
  for (FrameMemory* memory : taken) ReturnFrameMemory(memory);
}
