/*
 * Exercises SortedArray, which keeps key and value pairs in Less order, through its two ways of
 * filling it. Insert places or replaces one entry at a time, so the array stays sorted throughout;
 * PushBackSlot appends without ordering, and Normalize must then sort and drop duplicates before
 * the contents count as sorted. Entries copies the result into a plain vector so that whole arrays
 * can be compared. Reference counts on Name keys show whether dropped, replaced and freed entries
 * give back what they held.
 */
#include "core/containers/sorted_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/containers/rs_ref.h"
#include "core/text/string.h"

namespace {

struct Material {};
using Ref = RsRef<Material>;

Name Interned(const char* text) { return Name::Intern(text, kNAME_Copy); }

template <class K, class V>
std::vector<std::pair<K, V>> Entries(const SortedArray<K, V>& array) {
  std::vector<std::pair<K, V>> out;
  for (const auto& entry : array) out.emplace_back(entry.a, entry.b);
  return out;
}

// Two names ordered by Less<Name>: first before second.
std::pair<Name, Name> OrderedPair(const char* x, const char* y) {
  Name a = Interned(x);
  Name b = Interned(y);
  if (Less<Name>()(b, a)) std::swap(a, b);
  return {a, b};
}

}  // namespace

TEST(SortedArray, UpperBoundOfAnEmptyArrayIsZero) {
  SortedArray<Name, int> array;
  EXPECT_EQ(array.UpperBound(Interned("anything")), 0u);
  EXPECT_EQ(array.Find(Interned("anything")), nullptr);
  EXPECT_EQ(array.Tag(), kMEMTAG_Container);
}

TEST(SortedArray, InsertingInAnyOrderGivesTheSameArray) {
  std::vector<u32> keys = {40, 3, 17, 8, 99, 1, 23};
  SortedArray<u32, int> reference;
  for (u32 k : keys) EXPECT_TRUE(reference.Insert(k, static_cast<int>(k) * 2));
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(keys.begin(), keys.end(), random);
    SortedArray<u32, int> array;
    for (u32 k : keys) array.Insert(k, static_cast<int>(k) * 2);
    EXPECT_EQ(Entries(array), Entries(reference));
  }
  EXPECT_EQ(reference[0].a, 1u);
  // In order the keys are 1, 3, 8, 17, 23, 40, 99, and the upper bound is the index after an equal
  // key: 17 sits at 3, so the answer is 4.
  EXPECT_EQ(reference.UpperBound(17), 4u);
  EXPECT_EQ(reference.UpperBound(0), 0u);
  EXPECT_EQ(reference.UpperBound(1000), reference.Count());
}

TEST(SortedArray, InsertingAnExistingKeyReplacesTheValueAndKeepsTheCount) {
  SortedArray<Name, int> array;
  Name key = Interned("Achv_BattleStamps");
  EXPECT_TRUE(array.Insert(key, 1));
  // Sampled once the array already holds the key, so the second insert must leave the count where
  // it is: a replaced key may not add or lose a reference.
  s32 refs = key.RefCount();
  EXPECT_FALSE(array.Insert(key, 2));
  EXPECT_EQ(array.Count(), 1u);
  EXPECT_EQ(*array.Find(key), 2);
  EXPECT_EQ(key.RefCount(), refs);
}

TEST(SortedArray, NamesAreOrderedByHashFirstThenByText) {
  SortedArray<Name, int> array;
  const char* texts[] = {"zebra", "apple", "mango", "n512789", "n749192", "kiwi"};
  for (int i = 0; i < 6; ++i) array.Insert(Interned(texts[i]), i);
  for (u32 i = 1; i < array.Count(); ++i) {
    u32 before = array[i - 1].a.Hash();
    u32 after = array[i].a.Hash();
    EXPECT_LE(before, after);
    // Taken at least once, because n512789 and n749192 have the same hash.
    if (before == after) {
      EXPECT_LT(Name::Compare(array[i - 1].a, array[i].a), 0);
    }
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(array.Find(Interned(texts[i])), nullptr) << texts[i];
    EXPECT_EQ(*array.Find(Interned(texts[i])), i);
  }
}

TEST(SortedArray, NamesSharingAHashAreOrderedByTheirBytes) {
  Name first = Interned("n512789");
  Name second = Interned("n749192");
  ASSERT_EQ(first.Hash(), second.Hash());
  // Byte order decides: '5' < '7'.
  EXPECT_TRUE(Less<Name>()(first, second));
  EXPECT_FALSE(Less<Name>()(second, first));
  EXPECT_FALSE(Less<Name>()(first, first));
  SortedArray<Name, int> array;
  array.Insert(second, 2);
  array.Insert(first, 1);
  EXPECT_EQ(array[0].a, first);
  EXPECT_EQ(array[1].a, second);
  EXPECT_EQ(*array.Find(first), 1);
  EXPECT_EQ(*array.Find(second), 2);
}

TEST(SortedArray, ResourceKeysWithTheSameRowAreTheSameKey) {
  SortedArray<Ref, Ref> remap;
  EXPECT_TRUE(remap.Insert(Ref(0x51), Ref(0x71)));
  EXPECT_TRUE(remap.Insert(Ref(0x31), Ref(0x91)));
  // 0x51 and 0x50 differ in the valid bit, so == would tell them apart, but Less sees row 5 in
  // both and the entry is replaced.
  EXPECT_FALSE(remap.Insert(Ref(0x50), Ref(0x81)));  // row 5 again, other low bits
  EXPECT_EQ(remap.Count(), 2u);
  EXPECT_EQ(remap[0].a.Row(), 3u);
  // 0x5F >> 4 is 5, so this finds the entry last written with 0x81, whose row is 8.
  ASSERT_NE(remap.Find(Ref(0x5F)), nullptr);
  EXPECT_EQ(remap.Find(Ref(0x5F))->Row(), 8u);
  EXPECT_EQ(remap[1].a.Handle(), 0x50);  // the key is replaced too
}

TEST(SortedArray, NormalizeKeepsTheLastOfEqualKeys) {
  // Names sort by hash before text, so the order of two words cannot be read off their spelling;
  // the cases need a to be the lower one.
  auto [a, b] = OrderedPair("walk", "run");
  Name c = Interned("jump");
  struct Case {
    const char* what;
    std::vector<std::pair<Name, int>> appended;
    std::vector<std::pair<Name, int>> expected;
  } cases[] = {
      {"in order with a duplicate", {{a, 1}, {a, 2}, {b, 3}}, {{a, 2}, {b, 3}}},
      {"out of order", {{b, 3}, {a, 1}}, {{a, 1}, {b, 3}}},
      {"out of order with duplicates",
       {{b, 1}, {a, 2}, {b, 3}, {a, 4}, {b, 5}},
       {{a, 4}, {b, 5}}},
      {"one entry", {{b, 1}}, {{b, 1}}},
      {"all equal", {{c, 1}, {c, 2}, {c, 3}}, {{c, 3}}},
  };
  for (const Case& test : cases) {
    SortedArray<Name, int> array;
    for (const auto& [key, value] : test.appended) {
      // The slot is raw storage: the entry has to be constructed in place, and the array is
      // unsorted until Normalize runs.
      auto* entry = array.PushBackSlot();
      new (entry) Tuple<Name, int>{key, value};
    }
    array.Normalize();
    std::vector<std::pair<Name, int>> expected = test.expected;
    if (!std::is_sorted(expected.begin(), expected.end(),
                        [](auto& x, auto& y) { return Less<Name>()(x.first, y.first); }))
      std::sort(expected.begin(), expected.end(),
                [](auto& x, auto& y) { return Less<Name>()(x.first, y.first); });
    EXPECT_EQ(Entries(array), expected) << test.what;
  }
}

TEST(SortedArray, NormalizeOfManyShuffledEntriesMatchesAStableModelAndReleasesDropped) {
  std::vector<Name> names;
  for (int i = 0; i < 60; ++i) names.push_back(Interned(String::Format("norm-%d", i).CStr()));
  std::vector<s32> refs;
  // Baseline taken before any array exists; each round's array and model are gone by the final
  // check, so the counts must return to these values.
  for (const Name& n : names) refs.push_back(n.RefCount());

  std::mt19937 random(99);
  for (int round = 0; round < 4; ++round) {
    SortedArray<Name, int> array;
    std::vector<std::pair<Name, int>> model;
    for (int i = 0; i < 700; ++i) {
      const Name& key = names[random() % names.size()];
      new (array.PushBackSlot()) Tuple<Name, int>{key, i};
      model.emplace_back(key, i);
    }
    array.Normalize();
    // Stability keeps equal keys in append order, so the loop below can overwrite the kept entry
    // and end with the latest value of each key.
    std::stable_sort(model.begin(), model.end(),
                     [](auto& x, auto& y) { return Less<Name>()(x.first, y.first); });
    std::vector<std::pair<Name, int>> kept;
    for (auto& entry : model) {
      if (!kept.empty() && kept.back().first == entry.first)
        kept.back() = entry;
      else
        kept.push_back(entry);
    }
    EXPECT_EQ(Entries(array), kept);
  }
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].RefCount(), refs[i]);
}

TEST(SortedArray, NormalizeWithoutASortBufferStillSortsStably) {
  OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  SetOutOfMemoryHandler(nullptr);
  SortedArray<u32, int> array;
  const u32 keys[] = {5, 3, 5, 1, 3, 9};
  // All six entries go in before the failure is armed, so growing the array cannot use it up. A
  // stable sort gives 1:3, 3:1, 3:4, 5:0, 5:2, 9:5, and the last of each key stays.
  for (int i = 0; i < 6; ++i) new (array.PushBackSlot()) Tuple<u32, int>{keys[i], i};
  MemInjectFailures(0, 1);  // the merge buffer
  array.Normalize();
  MemInjectFailures(0, 0);
  SetOutOfMemoryHandler(previous);
  std::vector<std::pair<u32, int>> expected = {{1, 3}, {3, 4}, {5, 2}, {9, 5}};
  EXPECT_EQ(Entries(array), expected);
}

TEST(SortedArray, AssignCopiesEntriesAndFreeReleasesNames) {
  Name key = Interned("sorted-assign");
  const s32 alone = key.RefCount();
  SortedArray<Name, int> source;
  source.Insert(key, 1);
  source.Insert(Interned("sorted-other"), 2);
  SortedArray<Name, int> copy(kMEMTAG_Temp1);
  copy.Assign(source);
  EXPECT_EQ(copy.Tag(), kMEMTAG_Temp1);
  EXPECT_EQ(Entries(copy), Entries(source));
  // One reference from each array's entry on top of the baseline.
  EXPECT_EQ(key.RefCount(), alone + 2);
  copy.Free();
  source.Free();
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(key.RefCount(), alone);
}
