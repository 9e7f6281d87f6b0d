/*
 * Tests a hash table that keeps colliding keys in chains inside its own power-of-two slot array. A
 * key belongs at its home slot, the hash masked by capacity - 1; on a collision a cursor moving
 * down from the top supplies a free slot, and link words hold relative offsets to the next member.
 * Tests with SlotHash choose the collisions and check exact slots, while ExpectChainsSound
 * verifies the whole structure afterwards. Others cover hashing and equality by key type, copying,
 * reference counts and failed allocations.
 */
#include "core/containers/hash_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/containers/rs_ref.h"
#include "core/text/string.h"

namespace {

// Puts key k in slot k & (capacity - 1), so a test can choose collisions.
struct SlotHash {
  // The identity hash makes homes readable: in eight slots the keys 0, 8 and 16 share home 0, and
  // 7 has home 7.
  u32 operator()(u32 k) const { return k; }
};
using SlotTable = HashTable<u32, int, SlotHash>;

struct Tile {};

int g_outOfMemoryCalls = 0;
void CountOutOfMemory() { ++g_outOfMemoryCalls; }

// Installs a counting out-of-memory handler for the scope of a test.
struct OutOfMemoryCounter {
  // The member initializer runs before the constructor body, so the old handler is saved before it
  // is replaced.
  OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  OutOfMemoryCounter() {
    g_outOfMemoryCalls = 0;
    SetOutOfMemoryHandler(&CountOutOfMemory);
  }
  ~OutOfMemoryCounter() {
    // Injection is switched off here as well, so a test that leaves early through an ASSERT cannot
    // make later allocations fail.
    MemInjectFailures(0, 0);
    SetOutOfMemoryHandler(previous);
  }
};

template <class Table>
std::vector<u32> KeysInSlotOrder(Table& table) {
  std::vector<u32> keys;
  for (auto it = table.Begin(); it.IsValid(); table.Next(it)) keys.push_back(it.Key());
  return keys;
}

// Every chain starts at the home slot of its keys and holds exactly those
// keys; every used slot belongs to the chain of its key's home.
template <class K, class V, class H, class E>
void ExpectChainsSound(const HashTable<K, V, H, E>& table) {
  using Table = HashTable<K, V, H, E>;
  const u32 capacity = table.Capacity();
  // Counts how often a chain walk arrives at each slot. A used slot must end at exactly 1: 0 means
  // it is unreachable, and more means chains that merge or loop.
  std::vector<int> reached(capacity, 0);
  u32 used = 0;
  for (u32 i = 0; i < capacity; ++i) {
    u32 link = table.LinkAt(i);
    if (!(link & Table::kUsed)) continue;
    ++used;
    u32 home = H()(table.KeyAt(i)) & (capacity - 1);
    // Walks start only at heads; the other used slots have to be reached from one of them.
    if (link & Table::kHome) {
      ASSERT_EQ(home, i) << "head away from its home";
      u32 s = i;
      // The step limit ends the walk if damaged links form a cycle.
      for (u32 steps = 0; steps <= capacity; ++steps) {
        u32 l = table.LinkAt(s);
        ASSERT_TRUE(l & Table::kUsed);
        ASSERT_EQ(H()(table.KeyAt(s)) & (capacity - 1), i) << "foreign key in a chain";
        ++reached[s];
        // The shift left drops the two flag bits and the arithmetic shift back restores the sign,
        // leaving a 30-bit offset. A negative one points to a lower slot, and 0 ends the chain.
        s32 offset = static_cast<s32>(l << 2) >> 2;
        if (offset == 0) break;
        s += offset;
        ASSERT_FALSE(table.LinkAt(s) & Table::kHome) << "second head in a chain";
      }
    }
  }
  for (u32 i = 0; i < capacity; ++i) {
    if (table.LinkAt(i) & Table::kUsed) {
      EXPECT_EQ(reached[i], 1) << "slot " << i;
    }
  }
  EXPECT_EQ(used, table.Count());
}

// Callers pass text owned by temporary strings that die at the end of the statement, so the name
// must not depend on their buffer.
Name Text(const char* text) { return Name::Intern(text, kNAME_Copy); }

}  // namespace

// The values are fixed so that a changed formula shows up. A pair combines its two integer hashes
// with XOR, so (1,0) and (0,1) hash alike. Pointers drop their two low bits first: 0x104 / 4 =
// 0x41. The byte 0xE9 is negative where char is signed, and both text kinds must still agree on
// it.
TEST(HashTable, KeyHashesFollowTheirKindsFormula) {
  struct Case {
    const char* what;
    u32 actual;
    u32 expected;
  } cases[] = {
      {"u32 0", Hash<u32>()(0), 0x5BD1E995u},
      {"u32 1", Hash<u32>()(1), 0x5Bu},
      {"enum", Hash<MemTag>()(static_cast<MemTag>(1)), 0x5Bu},
      {"pair (1,0)", Hash<Pair<int>>()(Pair<int>{1, 0}), 0x5BD1E995u ^ 0x5Bu},
      {"pair (0,1)", Hash<Pair<int>>()(Pair<int>{0, 1}), 0x5BD1E995u ^ 0x5Bu},
      {"pointer", Hash<Tile*>()(reinterpret_cast<Tile*>(0x104)), HashInteger(0x41)},
      // 0x123400000010 / 4 = 0x48D00000004: its high half is folded in.
      {"pointer above 4 GB", Hash<Tile*>()(reinterpret_cast<Tile*>(0x123400000010ull)),
       HashInteger(0x4u ^ 0x48Du)},
      {"resource row", Hash<RsRef<Tile>>()(RsRef<Tile>::FromRow(5)), 5u},
      {"name", Hash<Name>()(Text("abc")), 0x02062503u},
      {"c text", Hash<const char*>()("\xE9"), 0xBE1402CFu},
      {"string", Hash<String>()(String("\xE9")), 0xBE1402CFu},
      {"index 1", IndexHash<u32>()(1), 2452329u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(HashTable, KeyEqualityFollowsTheKeyKind) {
  // 0x51 and 0x53 differ only in bit 1, which equality ignores; 0x50 and 0x51 differ in bit 0,
  // which counts.
  EXPECT_TRUE(IsEqual<RsRef<Tile>>()(RsRef<Tile>(0x51), RsRef<Tile>(0x53)));
  EXPECT_FALSE(IsEqual<RsRef<Tile>>()(RsRef<Tile>(0x50), RsRef<Tile>(0x51)));
  char copy[] = "door";
  // The array lies at another address than the literal, so this passes only if the characters are
  // compared.
  EXPECT_TRUE(IsEqual<const char*>()("door", copy));
  EXPECT_TRUE(IsEqual<String>()(String("door"), String("door")));
  EXPECT_TRUE(IsEqual<String>()(String(), String("")));
  EXPECT_FALSE(IsEqual<String>()(String("door"), String("doors")));
}

TEST(HashTable, NewTableHasOneSlotAndGrowsToEightOnTheSecondKey) {
  HashTable<u32, int> table;
  EXPECT_EQ(table.Capacity(), 1u);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_FALSE(table.Begin().IsValid());
  EXPECT_TRUE(table.Set(10, 1));
  EXPECT_EQ(table.Capacity(), 1u);
  EXPECT_EQ(table.FindIndex(10), 0);
  EXPECT_TRUE(table.Set(11, 2));
  // The only slot is taken, so the second key forces the jump from 1 to 8, and the first key has
  // to be placed anew.
  EXPECT_EQ(table.Capacity(), 8u);
  EXPECT_EQ(*table.Find(10), 1);
  EXPECT_EQ(*table.Find(11), 2);
}

TEST(HashTable, IntegerKeyOneSitsInSlotThreeOfEight) {
  HashTable<u32, int> table;
  table.Reserve(8);
  table.Set(1, 0);
  // Key 1 hashes to 0x5B = 91, and 91 & 7 = 3.
  EXPECT_EQ(table.FindIndex(1), 3);
}

TEST(HashTable, IterationFollowsSlotOrderNotInsertionOrder) {
  HashTable<u32, int> table;
  table.Reserve(8);
  table.Set(1, 10);
  table.Set(2, 20);
  table.Set(3, 30);
  EXPECT_EQ(KeysInSlotOrder(table), (std::vector<u32>{2, 3, 1}));
  std::vector<u32> ranged;
  for (auto& slot : table) ranged.push_back(slot.key);
  EXPECT_EQ(ranged, (std::vector<u32>{2, 3, 1}));
}

// Keys 0, 8, ... 48 all have home 0 in eight slots: each collision takes the
// next free slot below the cursor (7, 6, ... 2), then 56 takes slot 1.
class FullEightSlots : public ::testing::Test {
protected:
  void SetUp() override {
    table.Reserve(8);
    for (u32 k = 0; k <= 56; k += 8) table.Set(k, static_cast<int>(k));
    ASSERT_EQ(table.Count(), 8u);
    ASSERT_EQ(table.Capacity(), 8u);
    // The cursor only moves down between resets, so a slot freed above it stays unnoticed until
    // the cursor starts over. The tests below depend on that.
    ASSERT_EQ(table.FreeCursor(), 1u);
  }
  SlotTable table;
};

TEST_F(FullEightSlots, GrowsToSixteenWhenNoFreeSlotIsFoundWithSevenEntries) {
  table.Remove(8);  // frees slot 7, above the cursor
  // Key 64 finds home 0 taken and no free slot below the cursor. With seven of eight slots in use
  // the table grows; masked by 15, five keys then have home 0 and three have home 8.
  EXPECT_TRUE(table.Set(64, 64));
  EXPECT_EQ(table.Capacity(), 16u);
  for (u32 k = 0; k <= 64; k += 8) EXPECT_EQ(table.Find(k) != nullptr, k != 8) << k;
  ExpectChainsSound(table);
}

TEST_F(FullEightSlots, OnlyResetsTheCursorWhenNoFreeSlotIsFoundWithSixEntries) {
  table.Remove(8);   // slot 7
  table.Remove(16);  // slot 6
  EXPECT_TRUE(table.Set(64, 64));
  EXPECT_EQ(table.Capacity(), 8u);
  // With two slots free the cursor goes back to the top and meets slot 7 first, so no memory is
  // needed.
  EXPECT_EQ(table.FindIndex(64), 7);
  ExpectChainsSound(table);
}

TEST_F(FullEightSlots, FailedGrowthKeepsTheOldSlotsAndStillUsesAFreeSlot) {
  OutOfMemoryCounter counter;
  table.Remove(8);
  MemInjectFailures(0, 1);
  EXPECT_TRUE(table.Set(64, 64));
  EXPECT_EQ(g_outOfMemoryCalls, 1);
  // The refused growth falls back to searching the old slots again, where slot 7 is still free for
  // the new key.
  EXPECT_EQ(table.Capacity(), 8u);
  EXPECT_EQ(table.Count(), 8u);
  for (u32 k = 16; k <= 64; k += 8) EXPECT_EQ(*table.Find(k), static_cast<int>(k));
  ExpectChainsSound(table);
}

TEST(HashTable, InsertionIntoAFullTableThatCannotGrowIsDroppedCleanly) {
  OutOfMemoryCounter counter;
  HashTable<Name, int> table;
  Name kept = Text("kept");
  Name dropped = Text("dropped");
  table.Set(kept, 1);
  ASSERT_EQ(table.Capacity(), 1u);
  s32 refs = kept.RefCount();
  MemInjectFailures(0, 1);
  // With one slot, already used, and growth refused, there is nowhere to put the key. Set also
  // returns false when it replaces a value, so only the later lookup shows that nothing was
  // stored.
  EXPECT_FALSE(table.Set(dropped, 2));
  MemInjectFailures(0, 1);
  EXPECT_EQ(table.FindOrInsert(dropped, 2), nullptr);
  EXPECT_EQ(g_outOfMemoryCalls, 2);
  EXPECT_EQ(table.Capacity(), 1u);
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(*table.Find(kept), 1);
  // The refused attempts must leave the stored key untouched, without an extra or a lost
  // reference.
  EXPECT_EQ(kept.RefCount(), refs);
  EXPECT_EQ(table.Find(dropped), nullptr);
  MemInjectFailures(0, 1);
  EXPECT_FALSE(table.Reserve(64));
  EXPECT_EQ(table.Capacity(), 1u);
  EXPECT_EQ(*table.Find(kept), 1);
}

TEST(HashTable, KeyArrivingAtAForeignOccupiedHomeMovesTheOccupantOut) {
  SlotTable table;
  table.Reserve(8);
  table.Set(0, 100);
  table.Set(8, 108);  // home 0 taken: goes to slot 7
  ASSERT_EQ(table.FindIndex(8), 7);
  // A home slot must hold the head of its own chain, otherwise lookups for key 7 would start in a
  // foreign chain. Key 8 therefore moves, and the head in slot 0 changes its offset from 7 to 6.
  table.Set(7, 107);  // its home is slot 7: 8 moves to slot 6
  EXPECT_EQ(table.FindIndex(7), 7);
  EXPECT_EQ(table.FindIndex(8), 6);
  EXPECT_EQ(*table.Find(0), 100);
  EXPECT_EQ(*table.Find(7), 107);
  EXPECT_EQ(*table.Find(8), 108);
  ExpectChainsSound(table);
}

TEST(HashTable, ForeignOccupantDeepInAChainIsRelinkedFromItsPredecessor) {
  SlotTable table;
  table.Reserve(8);
  table.Set(0, 0);
  table.Set(8, 8);    // slot 7
  table.Set(16, 16);  // slot 6, chain 0 -> 6 -> 7
  // Both links around the moved entry change: slot 0 now points 5 ahead, and the entry's own
  // offset to slot 7 becomes 2 instead of 1, because offsets count from the slot that holds them.
  table.Set(6, 6);    // evicts 16 from slot 6 to slot 5
  EXPECT_EQ(table.FindIndex(6), 6);
  EXPECT_EQ(table.FindIndex(16), 5);
  EXPECT_EQ(table.FindIndex(8), 7);
  ExpectChainsSound(table);
}

TEST(HashTable, RemovingChainHeadPromotesSecondMember) {
  SlotTable table;
  table.Reserve(8);
  table.Set(0, 0);
  table.Set(8, 8);    // slot 7
  table.Set(16, 16);  // slot 6, second member: chain 0 -> 16 -> 8
  // Lookups start at slot 0, so it cannot become empty while members remain. The second member is
  // moved into it, gets the head flag, and gives up slot 6.
  ASSERT_TRUE(table.Remove(0));
  EXPECT_EQ(table.FindIndex(16), 0);
  EXPECT_TRUE(table.LinkAt(0) & SlotTable::kHome);
  EXPECT_FALSE(table.IsUsed(6));
  EXPECT_EQ(*table.Find(8), 8);
  EXPECT_EQ(table.Count(), 2u);
  ExpectChainsSound(table);
}

TEST(HashTable, RemovingMiddleMemberRelinksHeadToTheThird) {
  SlotTable table;
  table.Reserve(8);
  table.Set(0, 0);
  table.Set(8, 8);
  table.Set(16, 16);  // chain 0 -> 16 (slot 6) -> 8 (slot 7)
  ASSERT_TRUE(table.Remove(16));
  EXPECT_FALSE(table.IsUsed(6));
  EXPECT_EQ(table.FindIndex(8), 7);
  // The head's offset is 7 again, which skips the freed slot 6.
  EXPECT_EQ(table.LinkAt(0), SlotTable::kUsed | SlotTable::kHome | 7u);
  EXPECT_FALSE(table.Remove(16));
  EXPECT_FALSE(table.Remove(24));  // same home, never inserted
  EXPECT_FALSE(table.Remove(3));   // free home
  ExpectChainsSound(table);
}

TEST(HashTable, SetReplacesAndFindOrInsertKeepsAnExistingValue) {
  HashTable<u32, int> table;
  EXPECT_TRUE(table.Set(5, 1));
  EXPECT_FALSE(table.Set(5, 2));
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(*table.Find(5), 2);
  // The default 9 is ignored because key 5 exists; the returned pointer leads to the stored value.
  int* value = table.FindOrInsert(5, 9);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 2);
  EXPECT_EQ(*table.FindOrInsert(6, 9), 9);
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.Find(7), nullptr);
  EXPECT_EQ(table.FindIndex(7), -1);
}

TEST(HashTable, AssignCopiesTheSlotLayoutAndIterationOrder) {
  HashTable<Name, int> source;
  for (int i = 0; i < 40; ++i) source.Set(Text(String::Format("key%d", i).CStr()), i);
  // The removals leave gaps and chains that depend on the table's history, so inserting the keys
  // afresh into the copy need not give the same links.
  for (int i = 0; i < 40; i += 3) source.Remove(Text(String::Format("key%d", i).CStr()));
  HashTable<Name, int> copy(kMEMTAG_Temp1);
  copy.Set(Text("stale"), 1);
  copy.Assign(source);
  ASSERT_EQ(copy.Capacity(), source.Capacity());
  ASSERT_EQ(copy.Count(), source.Count());
  EXPECT_EQ(copy.GetMemTag(), kMEMTAG_Temp1);
  EXPECT_EQ(copy.Find(Text("stale")), nullptr);
  for (u32 i = 0; i < source.Capacity(); ++i) {
    EXPECT_EQ(copy.LinkAt(i), source.LinkAt(i)) << i;
    // Keys are compared in used slots only, as a free slot holds no key to compare.
    if (source.IsUsed(i)) {
      EXPECT_EQ(copy.KeyAt(i), source.KeyAt(i));
    }
  }
  HashTable<Name, int> constructed(source);
  EXPECT_EQ(constructed.Capacity(), source.Capacity());
  auto a = source.Begin();
  auto b = constructed.Begin();
  for (; a.IsValid() && b.IsValid(); source.Next(a), constructed.Next(b)) {
    EXPECT_EQ(a.Key(), b.Key());
    EXPECT_EQ(a.Value(), b.Value());
  }
  // The loop stops when either table ends; both must end together, or one held extra entries.
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(b.IsValid());
}

TEST(HashTable, AssigningATableToItselfKeepsItsEntries) {
  HashTable<Name, int> table;
  Name key = Text("self");
  table.Set(key, 3);
  s32 refs = key.RefCount();
  table.Assign(table);
  HashTable<Name, int>& alias = table;
  // If assignment cleared the destination before reading the source, the entry and its references
  // would be lost here.
  table = alias;
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(*table.Find(key), 3);
  EXPECT_EQ(key.RefCount(), refs);
}

TEST(HashTable, ClearKeepsTheCapacityAndTheStorage) {
  HashTable<u32, int> table(kMEMTAG_Temp1);
  for (u32 k = 0; k < 20; ++k) table.Set(k, 1);
  const u32 capacity = table.Capacity();
  const s32 blocks = g_memTagStats[kMEMTAG_Temp1].count.load();
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Capacity(), capacity);
  EXPECT_FALSE(table.Begin().IsValid());
  for (u32 k = 100; k < 110; ++k) table.Set(k, 2);
  // Twenty keys need at least 32 slots, so ten new ones fit without another allocation.
  EXPECT_EQ(table.Capacity(), capacity);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Temp1].count.load(), blocks);
}

TEST(HashTable, NameKeysHoldOneReferenceThroughGrowthAndRemoval) {
  Name a = Text("ht-ref-a");
  const s32 alone = a.RefCount();
  {
    HashTable<Name, Name> table;
    table.Set(a, a);
    // One reference is for the key and one for the value.
    EXPECT_EQ(a.RefCount(), alone + 2);
    for (int i = 0; i < 100; ++i) table.Set(Text(String::Format("ht-ref-%d", i).CStr()), a);
    EXPECT_GE(table.Capacity(), 128u);
    // The growth steps on the way to 101 entries must move names without leaking or dropping
    // references; each new entry adds one through its value.
    EXPECT_EQ(a.RefCount(), alone + 2 + 100);
    EXPECT_TRUE(table.Remove(a));
    EXPECT_EQ(a.RefCount(), alone + 100);
    table.Rehash(512);
    EXPECT_EQ(a.RefCount(), alone + 100);
  }
  EXPECT_EQ(a.RefCount(), alone);
}

TEST(HashTable, NamesSharingAHashAreDistinctKeys) {
  Name first = Text("n512789");
  Name second = Text("n749192");
  // The test proves something only while these two texts really collide, so that is required
  // first.
  ASSERT_EQ(first.Hash(), second.Hash());
  HashTable<Name, int> table;
  table.Set(first, 1);
  table.Set(second, 2);
  EXPECT_EQ(*table.Find(first), 1);
  EXPECT_EQ(*table.Find(second), 2);
  EXPECT_TRUE(table.Remove(first));
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_EQ(*table.Find(second), 2);
}

TEST(HashTable, TextAndCoordinateKeysFindEqualKeys) {
  HashTable<String, Array<int>> byString;
  Array<int> values;
  values.PushBack(4);
  values.PushBack(5);
  byString.Set(String("Lantern"), values);
  byString.Set(String("Gate"), values);
  ASSERT_NE(byString.Find(String("Lantern")), nullptr);
  EXPECT_EQ(byString.Find(String("Lantern"))->Count(), 2u);
  EXPECT_EQ(byString.Find(String("lantern")), nullptr);

  HashTable<const char*, int> byText;
  char key[] = "Bridge";
  byText.Set(key, 7);
  EXPECT_EQ(*byText.Find("Bridge"), 7);

  HashTable<Pair<int>, int> byTile;
  byTile.Set(Pair<int>{3, -2}, 1);
  byTile.Set(Pair<int>{-2, 3}, 2);
  // Mirrored pairs have the same hash and share a chain, so only the equality test keeps them
  // apart.
  EXPECT_EQ(*byTile.Find(Pair<int>{3, -2}), 1);
  EXPECT_EQ(*byTile.Find(Pair<int>{-2, 3}), 2);

  HashTable<RsRef<Tile>, int> byResource;
  byResource.Set(RsRef<Tile>(0x51), 1);
  // With a single slot every key starts at slot 0, so equality alone decides these two lookups.
  EXPECT_EQ(*byResource.Find(RsRef<Tile>(0x53)), 1);
  EXPECT_EQ(byResource.Find(RsRef<Tile>(0x50)), nullptr);
}

TEST(HashTable, RehashBelowTheCountGrowsAgainAndLosesNothing) {
  HashTable<u32, int> table;
  for (u32 k = 0; k < 50; ++k) table.Set(k * 7, static_cast<int>(k));
  // Eight slots cannot hold 50 entries, so the table has to grow again while they are put back;
  // the next power of two that fits is 64.
  EXPECT_TRUE(table.Rehash(8));
  EXPECT_GE(table.Capacity(), 64u);
  EXPECT_EQ(table.Count(), 50u);
  for (u32 k = 0; k < 50; ++k) EXPECT_EQ(*table.Find(k * 7), static_cast<int>(k));
  ExpectChainsSound(table);
}

TEST(HashTable, RandomInsertsAndRemovalsMatchAMapAndKeepChainsSound) {
  std::mt19937 random(1234);
  // The small range makes keys repeat, which exercises replacement and removal; the large one
  // mostly adds new keys and drives growth.
  for (u32 keyRange : {16u, 200u, 5000u}) {
    HashTable<u32, int> table;
    std::map<u32, int> model;
    for (int step = 0; step < 3000; ++step) {
      u32 key = random() % keyRange;
      switch (random() % 4) {
        case 0:
        case 1:
          EXPECT_EQ(table.Set(key, step), model.count(key) == 0);
          model[key] = step;
          break;
        case 2:
          EXPECT_EQ(table.Remove(key), model.erase(key) == 1);
          break;
        default: {
          int* value = table.Find(key);
          auto it = model.find(key);
          ASSERT_EQ(value != nullptr, it != model.end());
          if (value) {
            EXPECT_EQ(*value, it->second);
          }
        }
      }
    }
    ASSERT_EQ(table.Count(), model.size());
    ExpectChainsSound(table);
    u32 visited = 0;
    // The map is sorted by key and the table is not, so each visited entry is looked up in the
    // model, and the visit count shows that none was left out.
    for (auto it = table.Begin(); it.IsValid(); table.Next(it), ++visited)
      EXPECT_EQ(model.at(it.Key()), it.Value());
    EXPECT_EQ(visited, model.size());
  }
}

TEST(HashTable, InsertingAValueTakenFromTheTableSurvivesTheGrowthItCauses) {
  HashTable<u32, String> table;
  table.Set(1, String("first value"));
  ASSERT_EQ(table.Capacity(), 1u);
  // The second key grows the table, moving the slot the value lives in.
  EXPECT_TRUE(table.Set(2, *table.Find(1)));
  EXPECT_STREQ(table.Find(2)->CStr(), "first value");
  String* copy = table.FindOrInsert(3, table.ValueAt(table.FindIndex(2)));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->CStr(), "first value");
}
