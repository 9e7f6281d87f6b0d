/*
 * Checks the growable Array and its InlineArray variant: how capacity grows and trims, who owns
 * the storage, which tags and flags survive a copy, and how elements are built, moved and
 * destroyed. Several tests read the raw count and capacity words, which pins their packing: the
 * count sits above six tag bits, and the top two capacity bits are flags. Leak tests compare
 * block, instance or reference counts around an inner scope, so the arrays must die inside that
 * scope before the last reading.
 */
#include "core/containers/array.h"

#include <gtest/gtest.h>

#include "core/text/name.h"

namespace {

// Other code may hold blocks under the same tag, so callers compare two readings instead of
// expecting an absolute number.
s32 LiveBlocks(u32 tag) { return g_memTagStats[tag].count.load(); }

// An element that counts its constructions and destructions.
struct Tracked {
  // Shared by all instances and not reset by the type, so a test sets it to 0 before building its
  // first element.
  static inline int live = 0;
  int value;
  // The value -1 marks elements that were default-constructed, for example by raising the count.
  Tracked() : value(-1) { ++live; }
  Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  ~Tracked() { --live; }
  bool operator==(const Tracked& o) const { return value == o.value; }
};

}  // namespace

// This must stand before the first use of Array<Tracked>, because a specialization may not follow
// an implicit instantiation of the primary template.
template <>
struct IsRelocatable<Tracked> : std::true_type {};

TEST(Array, GrowthCapacityFollowsTheRule) {
  struct Case {
    u32 n, g;
  } cases[] = {{0, 4},  {1, 4},  {3, 4},   {4, 8},   {7, 8},    {8, 16},    {16, 32},
               {31, 32}, {32, 60}, {60, 98}, {100, 153}, {1000, 1391}};
  for (const Case& c : cases) EXPECT_EQ(ArrayGrowthCapacity(c.n), c.g) << c.n;
}

TEST(Array, DefaultArrayIsAnEmptyContainerArray) {
  Array<u32> a;
  EXPECT_EQ(a.CountWord(), 61u);
  EXPECT_EQ(a.CapacityWord(), 0u);
  EXPECT_EQ(a.Data(), nullptr);
}

TEST(Array, PushingFiveElementsGivesCapacitiesFourThenEight) {
  Array<u32> a(kMEMTAG_Debug);
  u32 seen[5];
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(a.PushBack(i * 3), i);
    seen[i] = a.Capacity();
  }
  EXPECT_EQ(seen[0], 4u);
  EXPECT_EQ(seen[3], 4u);
  EXPECT_EQ(seen[4], 8u);
  // Five elements shifted above the six tag bits give 320, and the tag fills the low bits.
  EXPECT_EQ(a.CountWord(), (5u << 6) | kMEMTAG_Debug);
  EXPECT_EQ(a[4], 12u);
}

TEST(Array, StorageIsTaggedAndReleasedWithTheArray) {
  s32 before = LiveBlocks(kMEMTAG_Debug);
  {
    Array<u64> a(kMEMTAG_Debug);
    a.PushBack(1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % 16, 0u);
    EXPECT_EQ(LiveBlocks(kMEMTAG_Debug) - before, 1);
  }
  EXPECT_EQ(LiveBlocks(kMEMTAG_Debug), before);
}

TEST(Array, SetCapacityToTheCurrentCapacityChangesNothing) {
  Array<u32> a;
  a.Reserve(10);
  u32* data = a.Data();
  a.SetCapacity(10);
  EXPECT_EQ(a.Data(), data);
  a.Reserve(5);  // never shrinks
  EXPECT_EQ(a.Capacity(), 10u);
}

TEST(Array, PushBackOfItsOwnElementSurvivesGrowth) {
  Array<u32> a;
  for (u32 i = 0; i < 4; ++i) a.PushBack(i + 100);
  // Four elements fill the capacity of 4, so this push replaces the block that a[0] lives in; the
  // value must outlive the old storage.
  a.PushBack(a[0]);
  EXPECT_EQ(a[4], 100u);
}

TEST(Array, InlineArraySpillsToTheHeapOnTheSeventeenthPush) {
  InlineArray<u32, 16> a(kMEMTAG_Debug);
  EXPECT_EQ(a.CapacityWord(), 0x80000000u | 16);
  u32* room = a.Data();
  for (u32 i = 0; i < 16; ++i) a.PushBack(i);
  EXPECT_TRUE(a.UsesRoom());
  // The room is full at 16 elements, so this push moves them to a heap block of 32, the growth
  // capacity for 16.
  a.PushBack(16);
  EXPECT_FALSE(a.UsesRoom());
  EXPECT_EQ(a.Capacity(), 32u);
  EXPECT_TRUE(a.OwnsStorage());
  EXPECT_EQ(room[15], 15u);  // the room keeps its old bytes
  for (u32 i = 0; i < 17; ++i) EXPECT_EQ(a[i], i);
  // Emptying it releases the heap storage and does not go back to the room.
  while (a.Count()) a.RemoveAt(a.Count() - 1);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(a.Data(), nullptr);
}

TEST(Array, SetCapacityBelowInlineRoomOnlyCutsTheCount) {
  InlineArray<u32, 16> a;
  for (u32 i = 0; i < 10; ++i) a.PushBack(i);
  // The room is part of the object and cannot shrink, so asking for 5 slots drops five of the ten
  // elements and leaves all 16 slots.
  a.SetCapacity(5);
  EXPECT_EQ(a.Count(), 5u);
  EXPECT_EQ(a.Capacity(), 16u);
  EXPECT_TRUE(a.UsesRoom());
  EXPECT_FALSE(a.OwnsStorage());
}

TEST(Array, RemovingTheOnlyElementReleasesStorageUnlessKeepCapacity) {
  Array<u32> a;
  a.PushBack(1);
  a.RemoveAt(0);
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(a.Data(), nullptr);

  Array<u32> keep;
  keep.SetKeepCapacity(true);
  keep.PushBack(1);
  keep.RemoveAt(0);
  EXPECT_EQ(keep.Capacity(), 4u);
  EXPECT_NE(keep.Data(), nullptr);
  // The flag shares a word with the capacity, so changing or freeing the storage must rewrite the
  // number without losing the bit.
  keep.SetCapacity(8);
  EXPECT_TRUE(keep.KeepsCapacity());
  keep.Free();
  EXPECT_TRUE(keep.KeepsCapacity());
  EXPECT_EQ(keep.Capacity(), 0u);
}

TEST(Array, RemovalTrimsWhenSpareExceedsTwiceTheGrowthCapacity) {
  // 10 elements: G(10) = 16, so up to 42 slots are kept.
  for (u32 capacity : {42u, 43u}) {
    Array<u32> a;
    a.SetCapacity(capacity);
    for (u32 i = 0; i < 11; ++i) a.PushBack(i);
    // Ten elements remain. Capacity 42 leaves 32 spare, exactly 2 × 16, and stays; capacity 43
    // leaves 33 and is cut to the count.
    a.RemoveAt(3);
    EXPECT_EQ(a.Capacity(), capacity == 43 ? 10u : 42u);
    EXPECT_EQ(a[3], 4u);
    EXPECT_EQ(a[9], 10u);
  }
  // PopBack never trims.
  Array<u32> b;
  b.SetCapacity(100);
  b.PushBack(1);
  b.PushBack(2);
  // One element is left with 99 spare slots, far over twice the growth capacity of 4, yet the
  // block stays.
  b.PopBack();
  EXPECT_EQ(b.Capacity(), 100u);
}

TEST(Array, RemoveAtSwapMovesTheLastElementIn) {
  Array<u32> a;
  for (u32 i = 0; i < 5; ++i) a.PushBack(i);
  a.RemoveAtSwap(1);
  EXPECT_EQ(a.Count(), 4u);
  EXPECT_EQ(a[1], 4u);
  u32 data3 = a[3];
  // Slot 3 is now past the count, so the check below reads it through Data() to show that nothing
  // was written there.
  a.RemoveAtSwap(3);  // the last index: only the count drops
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.Data()[3], data3);
}

TEST(Array, RemoveRangeAndValueFormsKeepOrderOrSwap) {
  Array<u32> a;
  for (u32 i = 0; i < 8; ++i) a.PushBack(i % 4);  // 0 1 2 3 0 1 2 3
  a.RemoveRange(1, 2);                             // 0 3 0 1 2 3
  EXPECT_EQ(a.Count(), 6u);
  EXPECT_EQ(a[1], 3u);
  EXPECT_TRUE(a.RemoveValue(3));  // first 3: 0 0 1 2 3
  EXPECT_EQ(a[1], 0u);
  EXPECT_FALSE(a.RemoveValue(9));
  // The second argument makes the search run from the end, which matters here because 0 occurs
  // twice.
  EXPECT_TRUE(a.RemoveValueSwap(0, true));  // last 0 (index 1) takes the 3: 0 3 1 2
  EXPECT_EQ(a[1], 3u);
  EXPECT_TRUE(a.RemoveValueSwap(0));  // index 0 takes the 2: 2 3 1
  EXPECT_EQ(a[0], 2u);
  EXPECT_EQ(a.Find(1), 2);
  EXPECT_EQ(Array<u32>().Find(1), -1);
}

TEST(Array, AssignKeepsTheDestinationTagAndCopyTakesTheSource) {
  Array<u32> source(kMEMTAG_Level);
  for (u32 i = 0; i < 5; ++i) source.PushBack(i);
  Array<u32> target(kMEMTAG_Entity);
  target.SetKeepCapacity(true);
  // The new capacity is the exact count of 5, not the 8 that the source reached by growing.
  target.Assign(source);
  EXPECT_EQ(target.Tag(), kMEMTAG_Entity);
  EXPECT_EQ(target.Capacity(), 5u);
  EXPECT_TRUE(target.KeepsCapacity());
  EXPECT_EQ(target[4], 4u);
  target.Assign(target);
  EXPECT_EQ(target.Count(), 5u);
  EXPECT_EQ(target[2], 2u);

  source.SetKeepCapacity(true);
  Array<u32> copy(source);
  EXPECT_EQ(copy.Tag(), kMEMTAG_Level);
  EXPECT_EQ(copy.Capacity(), 5u);
  // The source has its keep-capacity flag set by now; the copy must start with both flag bits
  // clear.
  EXPECT_EQ(copy.CapacityWord() & 0xC0000000u, 0u);

  // Assigning into inline room large enough keeps the room.
  InlineArray<u32, 8> room;
  room = source;
  EXPECT_TRUE(room.UsesRoom());
  EXPECT_EQ(room[3], 3u);
}

TEST(Array, FreeOverBorrowedStorageOnlyClearsTheCount) {
  u32 storage[6] = {1, 2, 3, 4, 5, 6};
  Array<u32> a(kMEMTAG_Debug, storage, 6, 4, false);
  // Six slots plus the top bit, which marks storage the array does not own and so must not
  // release.
  EXPECT_EQ(a.CapacityWord(), 0x80000006u);
  a.Free();
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Data(), storage);
  EXPECT_EQ(a.Capacity(), 6u);
  // Growth past the borrowed room copies to owned storage.
  a.SetCount(6);
  a.PushBack(7);
  EXPECT_TRUE(a.OwnsStorage());
  EXPECT_EQ(a[0], 1u);
}

TEST(Array, TypedElementsAreConstructedCopiedAndDestroyed) {
  Tracked::live = 0;
  {
    Array<Tracked> a;
    a.PushBack(Tracked(5));
    // The pushed temporary is already gone, so one element lives here and three more are
    // default-constructed.
    a.SetCount(4);
    EXPECT_EQ(Tracked::live, 4);
    EXPECT_EQ(a[3].value, -1);
    Array<Tracked> b(a);
    EXPECT_EQ(Tracked::live, 8);
    b.RemoveAt(0);
    b.RemoveAtSwap(0);
    EXPECT_EQ(Tracked::live, 6);
    // The second argument also trims the capacity to the new count. One element in a and two in b
    // make 3.
    a.SetCount(1, true);
    EXPECT_EQ(Tracked::live, 3);
    EXPECT_EQ(a.Capacity(), 1u);
    a.Assign(b);
    EXPECT_EQ(Tracked::live, 4);
    a.PopBack();
    EXPECT_EQ(Tracked::live, 3);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Array, NameElementsHoldReferences) {
  Name n = Name::Intern("array element name");
  s32 base = n.RefCount();
  {
    Array<Name> names;
    names.PushBack(n);
    names.PushBack(n);
    names.SetCount(3);
    EXPECT_TRUE(names[2].IsEmpty());
    // Two pushed copies hold one reference each; the empty third name adds none to n.
    EXPECT_EQ(n.RefCount(), base + 2);
    Array<Name> copy;
    copy.Append(names.Data(), names.Count());
    EXPECT_EQ(n.RefCount(), base + 4);
    copy.RemoveAt(0);
    EXPECT_EQ(n.RefCount(), base + 3);
    EXPECT_EQ(names.Find(n), 0);
  }
  EXPECT_EQ(n.RefCount(), base);
}

TEST(Array, NestedArraysMoveByByteCopy) {
  Array<Array<u32>> outer;
  for (u32 i = 0; i < 20; ++i) {
    Array<u32> inner;
    for (u32 k = 0; k <= i; ++k) inner.PushBack(k);
    // The outer array grows at pushes 1, 5, 9 and 17. Each inner array must keep its heap block
    // through those moves with exactly one owner, or the block would be freed twice.
    outer.PushBack(inner);
  }
  EXPECT_EQ(outer[19].Count(), 20u);
  EXPECT_EQ(outer[19][19], 19u);
  outer.RemoveAt(0);
  EXPECT_EQ(outer[0].Count(), 2u);
}

TEST(Array, FailedGrowthLeavesTheArrayAsItWas) {
  Array<u32> a;
  for (u32 i = 0; i < 4; ++i) a.PushBack(i);
  u32* data = a.Data();
  OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  // Static, so that the lambda can count without a capture and still convert to a plain function
  // pointer. It is reset below because its initializer runs only once per process.
  static int calls;
  calls = 0;
  SetOutOfMemoryHandler([] { ++calls; });
  MemInjectFailures(0, 1);
  a.PushBack(99);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a.Count(), 4u);
  EXPECT_EQ(a.Capacity(), 4u);
  EXPECT_EQ(a.Data(), data);
  EXPECT_EQ(a[3], 3u);
  // The single injected failure was used up by the push above, so it is armed again.
  MemInjectFailures(0, 1);
  EXPECT_EQ(a.PushBackSlot(), nullptr);
  EXPECT_EQ(calls, 2);
  // The handler and the injection are global and must be restored for later tests; the checks
  // above are EXPECT, so a failure still reaches this point.
  SetOutOfMemoryHandler(previous);
  MemInjectFailures(0, 0);
  a.PushBack(4);
  EXPECT_EQ(a.Count(), 5u);
}
