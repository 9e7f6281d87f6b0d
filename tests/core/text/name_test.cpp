/*
 * Checks interned names: handles to texts kept once in a shared table, found by hash and counted
 * by reference. Interning yields a handle on an existing or new slot, copies and releases of
 * handles change the slot's count, and an unreferenced copied text stays in the table until the
 * collector's cursor reaches it. The table outlives a single test, so those that count slots
 * compare with a LiveCount taken beforehand. The hash functions are tested first; later tests
 * cover failed allocation, a full table and concurrent use.
 */
#include "core/text/name.h"
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/containers/array.h"
#include "core/memory/memory.h"

namespace {

// 128 calls take the collector's cursor once round the table, which the sweep test checks with
// CollectorCursor.
void CollectFullSweep() {
  for (u32 i = 0; i < 128; ++i) Name::CollectGarbage();
}

// Two distinct texts whose name hashes share the low 16 bits, and whose
// bucket's home slot is free, so the first one interned takes it.
std::pair<std::string, std::string> TwoTextsInOneFreeBucket(const char* prefix) {
  // Maps a bucket to the first text that fell into it. With most of the 65536 buckets free, a
  // repeat is expected after some 320 texts; the loop has no other end.
  std::unordered_map<u32, std::string> seen;
  char text[64];
  for (u32 i = 0;; ++i) {
    std::snprintf(text, sizeof text, "%s%u", prefix, i);
    u32 bucket = NameHash(text, u32(std::strlen(text))) & 0xFFFF;
    if (!NameTable::Get().IsSlotFree(bucket)) continue;
    // emplace leaves an existing entry alone, so on a repeat it->second is the earlier text and
    // text the new one.
    auto [it, added] = seen.emplace(bucket, text);
    if (!added) return {it->second, text};
  }
}

std::vector<std::string> s_errors;
void RecordError(void*, int, int severity, const char* line) {
  if (severity == kLOG_Error) s_errors.push_back(line);
}

}  // namespace

TEST(NameHash, MatchesTheEngineValues) {
  EXPECT_EQ(NameHash("abc", 3), 0x02062503u);
  EXPECT_EQ(NameHash("", 0), 0x5902879Eu);
  EXPECT_EQ(NameHash("\xE9", 1), 0xF0A9D8ECu);   // bytes sign-extended
  EXPECT_EQ(HashText(0x811C9DC5, "\xE9"), 0xBE1402CFu);  // bytes unsigned
  EXPECT_EQ(NameHash("\xE9x", 2), 0x40AD8BA9u);
  EXPECT_EQ(HashText(0x811C9DC5, "Data/Config"), 0xF843A7A3u);
  // Chaining: the previous result is the next starting value.
  EXPECT_EQ(HashText(HashText(0x811C9DC5, "abc"), "def"), 0x00842FD7u);
  EXPECT_EQ(HashBytes(0x12345678, 11, "Data/Config"), 0x147784ADu);
  EXPECT_EQ(HashBytes(0x811C9DC5, 3, "abc"), NameHash("abc", 3));
}

TEST(NameHash, MurmurHash2IsThePublishedFunction) {
  EXPECT_EQ(MurmurHash2(0, "", 0), 0u);
  EXPECT_EQ(MurmurHash2(3, "abc", 0), 0x13577C9Bu);
  EXPECT_EQ(MurmurHash2(11, "hello world", 0x9747B28C), 0x48D0C363u);
  // After the four-byte blocks, lengths 3, 11 and 14 leave 3, 3 and 2 bytes, so the tail handling
  // is covered as well.
  EXPECT_EQ(MurmurHash2(14, "Data/Config/x\xE9", 1), 0x97B927EBu);
}

TEST(Name, EmptyNameHasTheEmptyTextAndHash) {
  Name empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_STREQ(empty.Text(), "");
  EXPECT_EQ(empty.Hash(), 0x5902879Eu);
  // A length of 0 gives the empty name in each mode, even though the text itself is not empty.
  for (int mode : {kNAME_Find, kNAME_Copy, kNAME_Static})
    EXPECT_TRUE(Name::Intern("abc", 0, mode).IsEmpty());
  EXPECT_TRUE(Name::Intern(nullptr).IsEmpty());
}

TEST(Name, InterningTwiceGivesOneSlotWithTwoReferences) {
  Name a = Name::Intern("twice interned", u32(std::strlen("twice interned")), kNAME_Copy);
  Name b = Name::Intern("twice interned", u32(std::strlen("twice interned")), kNAME_Copy);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_STREQ(a.Text(), "twice interned");
  EXPECT_EQ(a.Hash(), NameHash("twice interned", 14));
}

TEST(Name, LengthSelectsAPrefixOfTheText) {
  const char text[] = "qrsxyz";
  Name prefix = Name::Intern(text, 3, kNAME_Copy);
  Name whole = Name::Intern("qrs", 3, kNAME_Copy);
  EXPECT_EQ(prefix, whole);
  EXPECT_STREQ(prefix.Text(), "qrs");
  EXPECT_NE(Name::Intern(text, 6, kNAME_Copy), prefix);
}

TEST(Name, FindModeInsertsNothing) {
  u32 live = NameTable::Get().LiveCount();
  EXPECT_TRUE(Name::Intern("never inserted text", kNAME_Find).IsEmpty());
  EXPECT_EQ(NameTable::Get().LiveCount(), live);
  Name present = Name::Intern("found by find mode");
  EXPECT_EQ(Name::Intern("found by find mode", kNAME_Find), present);
}

TEST(Name, StaticTextIsKeptWithoutCopyAndSurvivesSweeps) {
  static const char kText[] = "static name literal";
  {
    Name n = Name::Intern(kText, kNAME_Static);
    EXPECT_EQ(n.Text(), kText);
    // One handle but a count of 2: the extra reference outlasts n and keeps the collector off the
    // slot of a static text.
    EXPECT_EQ(n.RefCount(), 2);
  }
  CollectFullSweep();
  CollectFullSweep();
  Name again = Name::Intern(kText, kNAME_Find);
  ASSERT_FALSE(again.IsEmpty());
  EXPECT_EQ(again.Text(), kText);
}

TEST(Name, ReleasedNameIsRevivedBeforeTheCollectorVisitsIt) {
  s32 index;
  {
    Name n = Name::Intern("revived name");
    // Just the slot number leaves the block; the handle's release takes the count to 0 but does
    // not free the slot.
    index = NameTable::Get().SlotIndex(n);
  }
  Name revived = Name::Intern("revived name", kNAME_Find);
  ASSERT_FALSE(revived.IsEmpty());
  EXPECT_EQ(NameTable::Get().SlotIndex(revived), index);
  EXPECT_EQ(revived.RefCount(), 1);
}

TEST(Name, FullSweepReclaimsEveryUnreferencedCopiedName) {
  // Clears out what earlier tests left unreferenced; otherwise the sweep below would free more
  // than this test added.
  CollectFullSweep();
  u32 live = NameTable::Get().LiveCount();
  u32 cursor = NameTable::Get().CollectorCursor();
  std::vector<s32> slots;
  for (int i = 0; i < 50; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "reclaimed %d", i);
    // The temporary handle dies with this statement, so these fifty names sit in the table at
    // count 0 and still count as live: 50 + 1 kept = 51.
    slots.push_back(NameTable::Get().SlotIndex(Name::Intern(text)));
  }
  Name kept = Name::Intern("kept across sweep");
  EXPECT_EQ(NameTable::Get().LiveCount(), live + 51);
  CollectFullSweep();
  EXPECT_EQ(NameTable::Get().CollectorCursor(), cursor);  // one full turn
  EXPECT_EQ(NameTable::Get().LiveCount(), live + 1);
  for (s32 index : slots) EXPECT_TRUE(NameTable::Get().IsSlotFree(u32(index)));
  EXPECT_TRUE(Name::Intern("reclaimed 7", kNAME_Find).IsEmpty());
  EXPECT_STREQ(kept.Text(), "kept across sweep");
  EXPECT_EQ(Name::Intern("kept across sweep", kNAME_Find), kept);
}

TEST(Name, TextsSharingABucketStayFindableWhenEitherGoes) {
  for (bool removeHome : {true, false}) {
    auto [first, second] = TwoTextsInOneFreeBucket(removeHome ? "home" : "chain");
    u32 bucket = NameHash(first.c_str(), u32(first.size())) & 0xFFFF;
    Name a = Name::Intern(first.c_str());
    Name b = Name::Intern(second.c_str());
    EXPECT_EQ(NameTable::Get().SlotIndex(a), s32(bucket));  // a took the home slot
    // A reference, so that Release empties a or b itself and not a further handle, which would
    // leave the count above 0.
    Name& dropped = removeHome ? a : b;
    std::string keptText = removeHome ? second : first;
    Name::Release(dropped);
    CollectFullSweep();
    Name found = Name::Intern(keptText.c_str(), kNAME_Find);
    ASSERT_FALSE(found.IsEmpty()) << removeHome;
    EXPECT_EQ(found, removeHome ? b : a);
    EXPECT_TRUE(Name::Intern((removeHome ? first : second).c_str(), kNAME_Find).IsEmpty());
    // The freed slot can take the dropped text again.
    Name back = Name::Intern((removeHome ? first : second).c_str());
    EXPECT_FALSE(back.IsEmpty());
    EXPECT_EQ(Name::Intern(keptText.c_str(), kNAME_Find), found);
  }
}

TEST(Name, CompareOrdersByHashBeforeText) {
  const char* texts[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  Array<Name> names;
  for (const char* t : texts) names.PushBack(Name::Intern(t));
  std::sort(names.begin(), names.end());
  bool alphabetical = true;
  for (u32 i = 1; i < names.Count(); ++i) {
    EXPECT_LT(names[i - 1].Hash(), names[i].Hash());
    EXPECT_LT(Name::Compare(names[i - 1], names[i]), 0);
    if (std::strcmp(names[i - 1].Text(), names[i].Text()) > 0) alphabetical = false;
  }
  // Were the order by text, this flag would still be true; one pair out of alphabetical order
  // shows that the hash decides.
  EXPECT_FALSE(alphabetical);
  EXPECT_EQ(Name::Compare(names[0], names[0]), 0);
}

TEST(Name, CopyAssignAndReleaseMoveReferences) {
  Name a = Name::Intern("reference moves");
  {
    Name b = a;
    EXPECT_EQ(a.RefCount(), 2);
    Name::Assign(b, b);
    EXPECT_EQ(a.RefCount(), 2);
    Name c;
    c = b;
    EXPECT_EQ(a.RefCount(), 3);
    Name::Release(c);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(a.RefCount(), 2);
    // The move hands b's reference to d, so the count does not change; a and d now hold the slot.
    Name d = std::move(b);
    EXPECT_EQ(a.RefCount(), 2);
  }
  EXPECT_EQ(a.RefCount(), 1);
}

TEST(Name, FailedTextCopyInsertsNothing) {
  // Touches the table up front, so that any allocation made on its first use does not take the
  // failure meant for the text copy.
  NameTable::Get();
  // Static, so the handler needs no capture and converts to a plain function pointer; it is reset
  // below because it outlives the test.
  static int calls;
  calls = 0;
  OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  SetOutOfMemoryHandler([] { ++calls; });
  u32 live = NameTable::Get().LiveCount();
  MemInjectFailures(0, 1);
  Name n = Name::Intern("copy fails");
  MemInjectFailures(0, 0);
  SetOutOfMemoryHandler(previous);
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(NameTable::Get().LiveCount(), live);
  EXPECT_TRUE(Name::Intern("copy fails", kNAME_Find).IsEmpty());
  EXPECT_FALSE(Name::Intern("copy fails").IsEmpty());
}

TEST(Name, FullTableRefusesNewTextsAndReportsOnce) {
  // After a sweep, live counts the slots that will stay taken, so kSlotCount - live new texts fill
  // the table exactly.
  CollectFullSweep();
  u32 live = NameTable::Get().LiveCount();
  std::vector<Name> held;
  held.reserve(NameTable::kSlotCount);
  s_errors.clear();
  ASSERT_TRUE(Log::AddListener(RecordError, nullptr));
  char text[32];
  for (u32 i = 0; i < NameTable::kSlotCount - live; ++i) {
    std::snprintf(text, sizeof text, "fill %u", i);
    held.push_back(Name::Intern(text));
    ASSERT_FALSE(held.back().IsEmpty()) << i;
  }
  EXPECT_EQ(NameTable::Get().LiveCount(), NameTable::kSlotCount);
  EXPECT_TRUE(Name::Intern("one too many").IsEmpty());
  EXPECT_TRUE(Name::Intern("two too many", kNAME_Static).IsEmpty());
  Log::RemoveListener(nullptr, RecordError);
  // Two texts were refused, in two modes, but one error was logged.
  EXPECT_EQ(s_errors.size(), 1u);
  // Everything already in the table is still found.
  EXPECT_EQ(Name::Intern("fill 0", kNAME_Find), held[0]);
  EXPECT_EQ(Name::Intern("fill 1000", kNAME_Find), held[1000]);
  held.clear();
  CollectFullSweep();
  EXPECT_EQ(NameTable::Get().LiveCount(), live);
  Name fresh = Name::Intern("one too many");
  EXPECT_FALSE(fresh.IsEmpty());
  EXPECT_TRUE(Name::Intern("fill 5", kNAME_Find).IsEmpty());
}

TEST(Name, ConcurrentInternsAgreeOnOneSlotPerText) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 400;
  // Each thread's last round stays referenced until every thread is done.
  std::vector<Name> keep[kThreads];
  std::atomic<bool> stop{false};
  // A collector runs all along, so unreferenced slots are claimed while
  // other threads are reviving them.
  std::thread collector([&] {
    while (!stop.load()) Name::CollectGarbage();
  });
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t)
    threads[t] = std::thread([t, &keep] {
      char text[32];
      keep[t].resize(kTexts);
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kTexts; ++i) {
          // 7 and 400 share no factor, so a round visits each of the 400 texts once, in an order
          // shifted by thread.
          int k = (i * 7 + t * 13) % kTexts;
          std::snprintf(text, sizeof text, "concurrent %d", k);
          Name n = Name::Intern(text);
          if (std::strcmp(n.Text(), text) != 0) std::abort();
          // Handles of the first 19 rounds are dropped at once, which lets a count fall to 0 and
          // sets up the race between revival and collection.
          if (round == 19) keep[t][k] = n;
          // Transient names come and go to keep the collector busy.
          std::snprintf(text, sizeof text, "transient %d %d", t, i % 16);
          // The handle is dropped at once; 16 texts per thread make 128 over the eight threads.
          Name::Intern(text);
        }
      }
    });
  // Workers are joined before stop is set, so the collector runs against them to the end.
  for (std::thread& t : threads) t.join();
  stop = true;
  collector.join();
  for (int t = 1; t < kThreads; ++t)
    for (int k = 0; k < kTexts; ++k) ASSERT_EQ(keep[t][k], keep[0][k]) << t << " " << k;
}
