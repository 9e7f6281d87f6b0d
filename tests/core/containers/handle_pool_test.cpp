/*
 * Exercises a pool that stores object pointers in numbered slots and hands out handles made of
 * pool, index and generation. Insert takes the most recently freed slot or appends one, Remove
 * advances the slot's generation and puts it on the free list, and Resolve returns the object only
 * while the generation still matches. The tests follow that cycle through reuse, repeated removal,
 * generation wrap and iteration.
 */
#include "core/containers/handle_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HandlePool, ReinsertingReusesTheSlotWithTheNextGeneration) {
  HandlePool pool(kMEMTAG_Sound);
  int first = 1, second = 2;
  const s32 index = pool.Insert(&first);
  EXPECT_EQ(index, 0);
  const PoolHandle old = PoolHandle::Of(pool, index);
  EXPECT_EQ(PoolHandle::Resolve(old), &first);
  // Removal raises the generation from 0 to 1, which is what makes the old handle stale even after
  // the same slot is filled again.
  pool.Remove(index);
  EXPECT_EQ(PoolHandle::Resolve(old), nullptr);
  EXPECT_EQ(pool.LiveCount(), 0);
  EXPECT_EQ(pool.Insert(&second), index);
  const PoolHandle fresh = PoolHandle::Of(pool, index);
  EXPECT_EQ(fresh.generation, 1);
  EXPECT_EQ(PoolHandle::Resolve(fresh), &second);
  EXPECT_EQ(PoolHandle::Resolve(old), nullptr);
  EXPECT_EQ(pool.Slots().Tag(), u32(kMEMTAG_Sound));
}

TEST(HandlePool, NullForeignAndOutOfRangeHandlesResolveToNull) {
  HandlePool pool;
  int object = 0;
  pool.Insert(&object);
  EXPECT_EQ(PoolHandle::Resolve(PoolHandle{}), nullptr);
  EXPECT_EQ(PoolHandle::Resolve({&pool, 1, 0}), nullptr);
  EXPECT_EQ(PoolHandle::Resolve({&pool, -1, 0}), nullptr);
  EXPECT_EQ(PoolHandle::Resolve({&pool, 0, 5}), nullptr);
  HandlePool other;
  EXPECT_EQ(PoolHandle::Resolve({&other, 0, 0}), nullptr);
  // A handle forged for a free slot's next generation does not match either.
  pool.Remove(0);
  // The free slot's word holds generation 1 with the top bit set, so it differs from a plain 1.
  EXPECT_EQ(PoolHandle::Resolve({&pool, 0, 1}), nullptr);
}

TEST(HandlePool, FreeSlotsAreReusedLastFreedFirst) {
  HandlePool pool;
  int objects[4];
  for (int& o : objects) pool.Insert(&o);
  pool.Remove(1);
  pool.Remove(3);
  // The free list now runs 3, then 1, then ends with -1; once it is empty, the next insert appends
  // slot 4.
  EXPECT_EQ(pool.FreeHead(), 3);
  EXPECT_EQ(pool.LiveCount(), 2);
  EXPECT_EQ(pool.Insert(&objects[3]), 3);
  EXPECT_EQ(pool.Insert(&objects[1]), 1);
  EXPECT_EQ(pool.FreeHead(), -1);
  EXPECT_EQ(pool.Insert(&objects[0]), 4);
  EXPECT_EQ(pool.SlotCount(), 5u);
}

TEST(HandlePool, RemovingAFreeSlotAgainIsIgnored) {
  HandlePool pool;
  int a = 0, b = 0, c = 0;
  pool.Insert(&a);
  pool.Insert(&b);
  pool.Remove(0);
  // A second removal must not advance the generation or link the slot into the free list again,
  // which would hand it out twice.
  const u32 word = pool.GenerationWord(0);
  pool.Remove(0);
  EXPECT_EQ(pool.GenerationWord(0), word);
  EXPECT_EQ(pool.LiveCount(), 1);
  EXPECT_EQ(pool.FreeHead(), 0);
  // Two inserts take slot 0 once, then append.
  EXPECT_EQ(pool.Insert(&b), 0);
  EXPECT_EQ(pool.Insert(&c), 2);
  EXPECT_EQ(pool.LiveCount(), 3);
}

TEST(HandlePool, GenerationWrapsWithinThirtyOneBits) {
  HandlePool pool;
  int object = 0;
  pool.Insert(&object);
  pool.Slots()[0].generation = 0x7FFFFFFF;  // as after 2^31 − 1 removals
  const PoolHandle last = PoolHandle::Of(pool, 0);
  EXPECT_EQ(last.generation, 0x7FFFFFFF);
  EXPECT_EQ(PoolHandle::Resolve(last), &object);
  pool.Remove(0);
  // 0x7FFFFFFF + 1 would spill into the top bit, which marks a free slot, so the generation is cut
  // to 31 bits and becomes 0.
  EXPECT_EQ(pool.GenerationWord(0), 0x80000000u);  // generation 0, free
  EXPECT_EQ(pool.Insert(&object), 0);
  EXPECT_EQ(pool.GenerationWord(0), 0u);
  EXPECT_EQ(PoolHandle::Resolve(last), nullptr);
}

TEST(HandlePool, IterationVisitsLiveSlotsAndToleratesRemovingTheVisitedOne) {
  HandlePool pool;
  int objects[3];
  for (int& o : objects) pool.Insert(&o);
  pool.Remove(1);
  std::vector<s32> visited;
  s32 position = 0, generation = 0;
  // The search starts at the given position itself, so the first call can stop on slot 0 and the
  // loop must step past each visited slot before searching again.
  pool.NextLive(position, generation);
  while (position < static_cast<s32>(pool.SlotCount())) {
    visited.push_back(position);
    EXPECT_EQ(generation, 0);
    pool.Remove(position);  // the owner may end the object it is visiting
    ++position;
    pool.NextLive(position, generation);
  }
  EXPECT_EQ(visited, (std::vector<s32>{0, 2}));
  // At the end the position equals the slot count and the generation is -1, as no live slot was
  // found.
  EXPECT_EQ(position, 3);
  EXPECT_EQ(generation, -1);
  EXPECT_EQ(pool.LiveCount(), 0);
}

}  // namespace
