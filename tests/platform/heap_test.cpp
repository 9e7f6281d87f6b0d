/*
 * Exercises the heap calls from allocation through resize to release. Blocks must report the exact
 * size asked for, sit on the promised alignment and keep their contents when moved. A request that
 * cannot be met must leave the caller's existing block usable.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(Heap, SizeQueryReturnsTheExactRequestedSizeAndBlocksAre16Aligned) {
  for (std::size_t size : {0u, 1u, 13u, 16u, 100u, 4097u, 1u << 20}) {
    void* block = plat::HeapAlloc(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % plat::kHeapAlignment, 0u);
    EXPECT_EQ(plat::HeapSize(block), size);
    EXPECT_GE(plat::HeapUsableSize(block), size);
    // Writing the full requested size exercises the last byte too; for size 0 nothing is written.
    std::memset(block, 0xAB, size);
    plat::HeapFree(block);
  }
}

TEST(Heap, ReallocKeepsContentsAndTracksTheNewSize) {
  auto* block = static_cast<unsigned char*>(plat::HeapAlloc(8));
  for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(i);
  block = static_cast<unsigned char*>(plat::HeapRealloc(block, 5000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(plat::HeapSize(block), 5000u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], i);
  // Shrinking from 5000 to 3 must keep bytes 0 to 2, so block[2] is still 2.
  block = static_cast<unsigned char*>(plat::HeapRealloc(block, 3));
  EXPECT_EQ(plat::HeapSize(block), 3u);
  EXPECT_EQ(block[2], 2);
  EXPECT_EQ(plat::HeapRealloc(block, 0), nullptr);  // frees
}

TEST(Heap, ImpossibleRequestsFailWithoutTouchingTheOldBlock) {
  EXPECT_EQ(plat::HeapAlloc(SIZE_MAX), nullptr);
  void* block = plat::HeapAlloc(4);
  std::memcpy(block, "abc", 4);
  // The result is not stored in `block`, because a failed resize leaves the old block with the
  // caller, who still has to free it.
  EXPECT_EQ(plat::HeapRealloc(block, SIZE_MAX - 8), nullptr);
  EXPECT_STREQ(static_cast<char*>(block), "abc");
  EXPECT_EQ(plat::HeapSize(block), 4u);
  plat::HeapFree(block);
  plat::HeapFree(nullptr);
  EXPECT_EQ(plat::HeapSize(nullptr), 0u);
}
