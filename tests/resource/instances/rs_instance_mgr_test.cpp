/*
 * Drives Rs_InstanceMgr directly: tests add rows, install small local objects as if they were load
 * results, then compare object words, state bits, counts and the objects handed to a fake manager.
 * A row's object word is 0 when empty, an address when loaded, and an address with bit 0 set for a
 * placeholder. For types with flag 0x100, losing the last reference starts an unload, which a pin
 * holds back. For these types MarkReferenced must come before InstallObject, or the object is
 * unloaded on arrival. The final test covers Rs_Init and Rs_Exit.
 */
#include "resource/instances/rs_instance_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/memory/memory.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/resource_test_support.h"

namespace {

using rstest::Manager;
using rstest::MemoryResourceFile;
using rstest::RsLogCapture;

// Registered files are made with new and not deleted by the tests, because the table destroys them
// in Shutdown.
class InstanceTable : public rstest::TableTest {
protected:
  // A registered one-type file of `count` resources; its first row.
  u32 AddTypedRows(const RsTypeDescriptor* type, u32 count) {
    std::vector<MemoryResourceFile::Entry> entries;
    for (u32 i = 0; i < count; ++i) entries.push_back({"res" + std::to_string(i), type});
    return Register(new MemoryResourceFile(entries));
  }
  // A load's result, as the loader installs it: the row was asked for.
  void Install(u32 row, void* object) {
    table->MarkReferenced(row);
    table->InstallObject(row, object);
  }
};

TEST_F(InstanceTable, FirstFileGetsIndexOneAndRowsCarryTheirFileAndType) {
  auto* first = new MemoryResourceFile({{"a", rstest::PlainType()}, {"b", rstest::UnloadableType()}});
  auto* second = new MemoryResourceFile({{"c", rstest::PlainType()}});
  const u32 a = Register(first);
  const u32 c = Register(second);

  EXPECT_EQ(a, 0u);
  EXPECT_EQ(c, 2u);
  EXPECT_EQ(table->GetRowCount(), 3u);
  // File index 0 is kept for rows without a file, so the first registered file gets 1. Its two
  // rows take 0 and 1, which puts the second file's row at 2.
  EXPECT_EQ(table->GetState(a) & kRSROW_FileMask, 1u);
  EXPECT_EQ(table->GetState(c) & kRSROW_FileMask, 2u);
  EXPECT_EQ(table->GetRowDescriptor(a), rstest::PlainType());
  EXPECT_EQ(table->GetRowDescriptor(a + 1), rstest::UnloadableType());
  EXPECT_EQ(table->GetFile(a + 1), first);
  EXPECT_STREQ(table->GetResourceName(a + 1), "b");
  EXPECT_EQ(table->GetObjectWord(a), 0u);
  EXPECT_EQ(table->GetRefCount(a), 0u);
}

TEST_F(InstanceTable, RowsWithoutDescriptorHaveNoType) {
  const u32 row = table->AddRows(2, nullptr, 0);
  // 255 in the type field marks a row without a type, and GetRowDescriptor answers null for it.
  EXPECT_EQ((table->GetState(row) & kRSROW_TypeMask) >> kRSROW_TypeShift, 255u);
  EXPECT_EQ(table->GetRowDescriptor(row), nullptr);
  EXPECT_EQ(table->GetFile(row), nullptr);
}

TEST_F(InstanceTable, ExternalInstanceIsReferencedWithCountsZeroAndNoFile) {
  alignas(8) static u64 object;
  const u32 row = table->AddExternalInstance(rstest::PlainType(), &object);
  EXPECT_EQ(table->GetLoadedObject(row), &object);
  // No holder has been counted yet, but the referenced flag is set: the flag and the count are
  // separate facts about a row.
  EXPECT_NE(table->GetState(row) & kRSROW_Referenced, 0u);
  EXPECT_EQ(table->GetState(row) & kRSROW_FileMask, 0u);
  EXPECT_EQ(table->GetRefCount(row), 0u);
  EXPECT_EQ(table->GetPinCount(row), 0u);
  EXPECT_EQ(table->GetFile(row), nullptr);
}

TEST_F(InstanceTable, RowsPastTheLimitAreRefusedAndTheirFileFailsToRegister) {
  RsLogCapture log;
  EXPECT_EQ(table->AddRows(Rs_InstanceMgr::kMaxRows - 1, nullptr, 0), 0u);
  // All or nothing: one row is free and two are asked for, so none is added. The file below fails
  // the same way and leaves both the row count and the file count as they were.
  EXPECT_EQ(table->AddRows(2, nullptr, 0), Rs_InstanceMgr::kNoRow);
  EXPECT_EQ(log.CountContaining("ERROR"), 1);

  auto* file = new MemoryResourceFile({{"a", rstest::PlainType()}, {"b", rstest::PlainType()}});
  const u32 files = table->GetFileCount();
  EXPECT_FALSE(RsFile::EnsureRegistered(file));
  EXPECT_FALSE(file->IsRegistered());
  EXPECT_EQ(table->GetFileCount(), files);
  EXPECT_EQ(table->GetRowCount(), Rs_InstanceMgr::kMaxRows - 1);

  // The last row still fits.
  EXPECT_EQ(table->AddRows(1, nullptr, 0), Rs_InstanceMgr::kMaxRows - 1);
  // Registration failed, so the table did not take the file and the test still has to delete it.
  delete file;
}

// One unload situation: what is done to a row holding an object, and what
// the row holds afterwards.
struct UnloadCase {
  const char* name;
  RsTypeDescriptor* (*type)();
  std::function<void(Rs_InstanceMgr&, u32 row)> act;
  // kPlaceholder expects the address of the fake manager's placeholder with bit 0 set, which
  // GetLoadedObject reports as null.
  enum Word { kObject, kEmpty, kPlaceholder } word;
  bool destroyed;
  bool releasePending;
  // This and the next field are increases, not totals, since the cases run on one table whose
  // lists may already hold entries.
  u32 deferred;
  u32 retired;
};

TEST_F(InstanceTable, UnloadStepsFollowFlagsPinsAndReferences) {
  const UnloadCase cases[] = {
      {"last unlock keeps an object without flag 0x100", &rstest::PlainType,
       [](Rs_InstanceMgr& t, u32 row) {
         t.Lock(row, rstest::PlainType());
         t.Unlock(row, rstest::PlainType());
       },
       UnloadCase::kObject, false, false, 0, 0},
      {"last unlock unloads with flag 0x100", &rstest::UnloadableType,
       [](Rs_InstanceMgr& t, u32 row) {
         t.Lock(row, rstest::UnloadableType());
         t.Unlock(row, rstest::UnloadableType());
       },
       UnloadCase::kEmpty, true, false, 0, 0},
      {"a pinned row keeps its object when its references go", &rstest::UnloadableType,
       [](Rs_InstanceMgr& t, u32 row) {
         t.Pin(row);
         // Pin took a reference as well, so this drops the count from 1 to 0. The answer 1 counts
         // the released row, even though the pin keeps its object.
         EXPECT_EQ(t.AdjustRefCount(s32((row << 4) | 1), -1), 1u);
       },
       UnloadCase::kObject, false, false, 0, 0},
      {"flag 0x1000 with references left leaves the placeholder", &rstest::PlaceholderType,
       [](Rs_InstanceMgr& t, u32 row) {
         // The reference taken here decides the outcome: the same unload on an unreferenced row in
         // the next case empties the word instead of leaving a placeholder.
         t.AdjustRefCount(s32((row << 4) | 1), 1);
         EXPECT_EQ(t.UnloadRow(row, rstest::PlaceholderType(), false, false, false), 1u);
       },
       UnloadCase::kPlaceholder, true, false, 0, 0},
      {"flag 0x1000 without references empties the row", &rstest::PlaceholderType,
       [](Rs_InstanceMgr& t, u32 row) {
         EXPECT_EQ(t.UnloadRow(row, rstest::PlaceholderType(), false, false, false), 1u);
       },
       UnloadCase::kEmpty, true, false, 0, 0},
      {"flag 0x80 off the owner thread defers", &rstest::OwnerThreadType,
       [](Rs_InstanceMgr& t, u32 row) {
         t.Lock(row, rstest::OwnerThreadType());
         // The last unlock may not destroy the object on this thread, so it queues the row and
         // marks it release pending; the object stays in the row meanwhile.
         t.Unlock(row, rstest::OwnerThreadType());
       },
       UnloadCase::kObject, false, true, 1, 0},
      {"retiring moves a pinned object to the retired list", &rstest::UnloadableType,
       [](Rs_InstanceMgr& t, u32 row) {
         t.Pin(row);
         // The third argument asks for retiring: the object leaves the row although it is pinned,
         // and the retired entry takes it over with its pin count instead of destroying it.
         EXPECT_EQ(t.UnloadRow(row, rstest::UnloadableType(), true, false, false), 1u);
       },
       UnloadCase::kEmpty, false, false, 0, 1},
      {"only-unloadable leaves a type without flag 0x100 alone", &rstest::PlainType,
       [](Rs_InstanceMgr& t, u32 row) { EXPECT_EQ(t.UnloadRow(row, rstest::PlainType(), false, false, true), 0u); },
       UnloadCase::kObject, false, false, 0, 0},
      {"only-if-unreferenced leaves a referenced row alone", &rstest::UnloadableType,
       [](Rs_InstanceMgr& t, u32 row) {
         t.MarkReferenced(row);
         // The reference count is 0 here; the referenced flag alone is enough to refuse the
         // unload.
         EXPECT_EQ(t.UnloadRow(row, rstest::UnloadableType(), false, true, false), 0u);
       },
       UnloadCase::kObject, false, false, 0, 0},
      {"adding a reference never unloads", &rstest::UnloadableType,
       [](Rs_InstanceMgr& t, u32 row) { EXPECT_EQ(t.AdjustRefCount(s32((row << 4) | 1), 1), 0u); },
       UnloadCase::kObject, false, false, 0, 0},
  };
  for (const UnloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake manager is shared, so the objects destroyed by the previous case must be forgotten
    // first.
    Manager().Clear();
    alignas(8) u64 object = 0;
    const u32 row = AddTypedRows(c.type(), 1);
    Install(row, &object);
    const u32 deferredBefore = table->GetDeferredUnloadCount();
    const u32 retiredBefore = table->GetRetiredCount();

    c.act(*table, row);

    const uintptr_t word = table->GetObjectWord(row);
    switch (c.word) {
      case UnloadCase::kObject: EXPECT_EQ(word, reinterpret_cast<uintptr_t>(&object)); break;
      case UnloadCase::kEmpty: EXPECT_EQ(word, 0u); break;
      case UnloadCase::kPlaceholder:
        EXPECT_EQ(word, reinterpret_cast<uintptr_t>(&Manager().placeholder) | 1u);
        EXPECT_EQ(table->GetLoadedObject(row), nullptr);
        break;
    }
    EXPECT_EQ(Manager().destroyed.size(), c.destroyed ? 1u : 0u);
    if (c.destroyed && !Manager().destroyed.empty()) {
      EXPECT_EQ(Manager().destroyed[0], &object);
    }
    EXPECT_EQ((table->GetState(row) & kRSROW_ReleasePending) != 0, c.releasePending);
    EXPECT_EQ(table->GetDeferredUnloadCount() - deferredBefore, c.deferred);
    EXPECT_EQ(table->GetRetiredCount() - retiredBefore, c.retired);
    if (c.retired) {
      const RetiredObject retired = table->GetRetired(table->GetRetiredCount() - 1);
      EXPECT_EQ(retired.object, &object);
      EXPECT_EQ(retired.row, row);
      EXPECT_EQ(retired.pins, 1u);
    }
    if (c.releasePending) {
      EXPECT_EQ(table->GetState(row) & kRSROW_Referenced, 0u);
    }
    // The test objects die here: nothing may keep pointing at them.
    table->UnloadRow(row, nullptr, true, false, false);
  }
}

TEST_F(InstanceTable, InstallingAfterTheLastReleaseUnloadsAtOnce) {
  const u32 row = AddTypedRows(rstest::UnloadableType(), 1);
  alignas(8) static u64 object;
  table->AdjustRefCount(HandleOf(row), 1);
  table->MarkReferenced(row);
  table->MarkLoadPending(row, 100);
  EXPECT_EQ(table->GetPendingCount(), 1u);
  // The holder lets go while the load runs.
  table->AdjustRefCount(HandleOf(row), -1);
  EXPECT_EQ(table->GetState(row) & kRSROW_Referenced, 0u);

  // Nobody waits for the result any more. It is installed, found unreferenced and destroyed within
  // this one call, and the pending count still has to come back to 0.
  table->InstallObject(row, &object);
  EXPECT_EQ(table->GetObjectWord(row), 0u);
  ASSERT_EQ(Manager().destroyed.size(), 1u);
  EXPECT_EQ(Manager().destroyed[0], &object);
  EXPECT_EQ(table->GetPendingCount(), 0u);
  EXPECT_EQ(table->GetState(row) & kRSROW_Pending, 0u);
}

TEST_F(InstanceTable, InstallingClearsPendingCountsAndDestroysTheReplacedObject) {
  const u32 row = AddTypedRows(rstest::PlainType(), 1);
  alignas(8) static u64 first, second;
  // Not marked as referenced, yet it stays: the plain type lacks flag 0x100, so it is not unloaded
  // on arrival.
  table->InstallObject(row, &first);
  table->MarkReferenced(row);
  // Priority 50 counts as low. Such a load is counted twice, in the pending total and in the low
  // priority count, and installing must lower both.
  table->MarkLoadPending(row, 50);
  EXPECT_EQ(table->GetPendingCount(), 1u);
  EXPECT_EQ(table->GetLowPriorityPendingCount(), 1u);
  EXPECT_NE(table->GetState(row) & kRSROW_LowPriority, 0u);

  table->InstallObject(row, &second);
  EXPECT_EQ(table->GetLoadedObject(row), &second);
  EXPECT_EQ(table->GetPendingCount(), 0u);
  EXPECT_EQ(table->GetLowPriorityPendingCount(), 0u);
  EXPECT_EQ(table->GetState(row) & (kRSROW_Pending | kRSROW_LowPriority), 0u);
  ASSERT_EQ(Manager().destroyed.size(), 1u);
  EXPECT_EQ(Manager().destroyed[0], &first);
}

TEST_F(InstanceTable, AdjustRefCountsCountsReleasedRowsWhetherRemovedPinnedOrDeferred) {
  alignas(8) static u64 objects[4];
  const u32 removed = AddTypedRows(rstest::UnloadableType(), 1);
  const u32 pinned = AddTypedRows(rstest::UnloadableType(), 1);
  const u32 deferred = AddTypedRows(rstest::OwnerThreadType(), 1);
  const u32 plain = AddTypedRows(rstest::PlainType(), 1);
  const u32 rows[] = {removed, pinned, deferred, plain};
  for (u32 i = 0; i < 4; ++i) {
    Install(rows[i], &objects[i]);
    table->AdjustRefCount(HandleOf(rows[i]), 1);
  }
  table->Pin(pinned);
  table->AdjustRefCount(HandleOf(pinned), -1);  // back to one reference, pinned

  // -16 and 0x20 have bit 0 clear, so they are skipped without ending the batch.
  const s32 handles[] = {HandleOf(removed), -16, HandleOf(pinned), 0x20, HandleOf(deferred), HandleOf(plain)};
  u32 released;
  {
    // The caller holds the table's lock around AdjustRefCounts, unlike the single AdjustRefCount
    // calls above, so the batch is one step for other threads that take the lock.
    plat::CriticalSectionLock lock(table->GetLock());
    released = table->AdjustRefCounts(handles, 6, -1);
  }
  // The removed, pinned and deferred rows each count as released, whatever became of their
  // objects. The plain row also drops to 0 references, but its type is not unloadable, so it is
  // left out.
  EXPECT_EQ(released, 3u);
  EXPECT_EQ(table->GetObjectWord(removed), 0u);
  EXPECT_EQ(table->GetLoadedObject(pinned), &objects[1]);
  EXPECT_EQ(table->GetLoadedObject(deferred), &objects[2]);
  EXPECT_EQ(table->GetLoadedObject(plain), &objects[3]);
  EXPECT_EQ(table->GetDeferredUnloadCount(), 1u);
  table->UnloadRow(pinned, nullptr, true, false, false);
  table->UnloadRow(deferred, nullptr, true, false, false);
}

TEST_F(InstanceTable, RunsCoverTheirSliceOfTheHandleArray) {
  const u32 first = AddTypedRows(rstest::PlainType(), 6);
  s32 handles[6];
  for (u32 i = 0; i < 6; ++i) handles[i] = HandleOf(first + i);
  // A run packs its start index from bit 8 up and its length below that: (1 << 8) | 2 covers
  // handles 1 and 2, and (4 << 8) | 1 covers handle 4.
  const u32 runs[] = {(1u << 8) | 2u, (4u << 8) | 1u};
  table->AdjustRefCountRuns(runs, 2, handles, 1);
  const u32 expected[] = {0, 1, 1, 0, 1, 0};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(table->GetRefCount(first + i), expected[i]) << i;
}

TEST_F(InstanceTable, CountsSaturateWithAnErrorInsteadOfWrapping) {
  alignas(8) static u64 object;
  const u32 row = AddTypedRows(rstest::UnloadableType(), 1);
  Install(row, &object);
  RsLogCapture log;

  // A release below zero stays at zero and unloads nothing.
  EXPECT_EQ(table->AdjustRefCount(HandleOf(row), -1), 0u);
  EXPECT_EQ(table->GetRefCount(row), 0u);
  EXPECT_EQ(table->GetLoadedObject(row), &object);
  EXPECT_EQ(log.CountContaining("ERROR"), 1);

  // References stop at 8191; the pin field next to them is untouched.
  for (int i = 0; i < 8192; ++i) table->AdjustRefCount(HandleOf(row), 1);
  // The first 8191 calls count and the last one is refused with an error, which makes two with the
  // release above.
  EXPECT_EQ(table->GetRefCount(row), 8191u);
  EXPECT_EQ(table->GetPinCount(row), 0u);
  EXPECT_EQ(log.CountContaining("ERROR"), 2);

  // Pins stop at 2047 and never carry into the zero bits above them.
  for (int i = 0; i < 2048; ++i) table->Pin(row);
  EXPECT_EQ(table->GetPinCount(row), 2047u);
  EXPECT_EQ(table->GetRefCount(row), 8191u);
  EXPECT_EQ(table->GetState(row) & kRSROW_TypeMask, u32(rstest::UnloadableType()->TypeIndex) << 16);
  // Each Pin also adds a reference, and that count is already full, so errors may come from there
  // too; only a lower bound is checked.
  EXPECT_GE(log.CountContaining("ERROR"), 3);
  table->UnloadRow(row, nullptr, true, false, false);
}

TEST_F(InstanceTable, PlaceholderIsNullWithoutForceAtCountZeroEvenWhenLoaded) {
  alignas(8) static u64 object;
  const u32 loaded = AddTypedRows(rstest::PlaceholderType(), 1);
  const u32 empty = AddTypedRows(rstest::PlaceholderType(), 1);
  Install(loaded, &object);

  // Without force the count decides: at 0 the answer is null even though an object is loaded. One
  // reference changes the answer to the object, while force skips the check.
  EXPECT_EQ(table->GetOrCreatePlaceholder(loaded, rstest::PlaceholderType(), false), nullptr);
  EXPECT_EQ(table->GetOrCreatePlaceholder(loaded, rstest::PlaceholderType(), true), &object);
  table->AdjustRefCount(HandleOf(loaded), 1);
  EXPECT_EQ(table->GetOrCreatePlaceholder(loaded, rstest::PlaceholderType(), false), &object);

  EXPECT_EQ(table->GetOrCreatePlaceholder(empty, rstest::PlaceholderType(), false), nullptr);
  EXPECT_EQ(Manager().placeholdersMade, 0);
  // Forcing fills the word but starts no load, which is why the pending count is still 0 below.
  EXPECT_EQ(table->GetOrCreatePlaceholder(empty, rstest::PlaceholderType(), true), &Manager().placeholder);
  EXPECT_EQ(table->GetObjectWord(empty), reinterpret_cast<uintptr_t>(&Manager().placeholder) | 1u);
  // Asked again, the row answers the placeholder it holds.
  EXPECT_EQ(table->GetOrCreatePlaceholder(empty, rstest::PlaceholderType(), true), &Manager().placeholder);
  EXPECT_EQ(Manager().placeholdersMade, 1);
  EXPECT_EQ(table->GetPendingCount(), 0u);
  table->UnloadRow(loaded, nullptr, true, false, false);
}

struct VisitedRow {
  const RsTypeDescriptor* descriptor;
  void* object;
  RsFile* file;
  u32 row;
  u32 local;
};

// The context pointer carries the vector to fill, so one callback serves all three walks below.
void CollectVisitedRow(void* context, const RsTypeDescriptor* descriptor, void* object, RsFile* file, u32 row,
                       u32 local) {
  static_cast<std::vector<VisitedRow>*>(context)->push_back({descriptor, object, file, row, local});
}

TEST_F(InstanceTable, ForEachInstanceSkipsShadowedRowsAndOnlyLoadedSkipsPlaceholders) {
  alignas(8) static u64 object;
  auto* file = new MemoryResourceFile({{"loaded", rstest::PlaceholderType()},
                                       {"placeholder", rstest::PlaceholderType()},
                                       {"empty", rstest::PlaceholderType()},
                                       {"shadowed", rstest::PlaceholderType()},
                                       {"other", rstest::PlainType()}});
  const u32 first = Register(file);
  Install(first, &object);
  table->GetOrCreatePlaceholder(first + 1, rstest::PlaceholderType(), true);
  // Shadowing takes the type from the row, so neither the walk by type nor the walk over all types
  // meets it: any holds the local rows 0, 1, 2 and 4.
  table->MarkShadowed(first + 3);

  std::vector<VisitedRow> all, loaded, any;
  table->ForEachInstance(rstest::PlaceholderType(), &CollectVisitedRow, &all, false);
  table->ForEachInstance(rstest::PlaceholderType(), &CollectVisitedRow, &loaded, true);
  table->ForEachInstance(nullptr, &CollectVisitedRow, &any, false);

  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].object, &object);
  // The callback gets the plain address; bit 0 of the stored word has been removed.
  EXPECT_EQ(all[1].object, &Manager().placeholder);
  EXPECT_EQ(all[2].object, nullptr);
  EXPECT_EQ(all[1].file, file);
  EXPECT_EQ(all[1].local, 1u);
  EXPECT_EQ(all[2].descriptor, rstest::PlaceholderType());

  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].row, first);

  ASSERT_EQ(any.size(), 4u);
  EXPECT_EQ(any[3].descriptor, rstest::PlainType());
  EXPECT_EQ(any[3].local, 4u);
  EXPECT_NE(table->GetState(first + 3) & kRSROW_Shadowed, 0u);
  EXPECT_EQ(table->GetRowDescriptor(first + 3), nullptr);
  table->UnloadRow(first, nullptr, true, false, false);
}

TEST_F(InstanceTable, UnloadTypesUnloadsUnpinnedRowsOfTheCategory) {
  alignas(8) static u64 objects[4];
  const u32 world = AddTypedRows(rstest::UnloadableType(), 2);  // category world
  const u32 game = AddTypedRows(rstest::PlainType(), 2);        // category game
  for (u32 i = 0; i < 2; ++i) {
    Install(world + i, &objects[i]);
    Install(game + i, &objects[2 + i]);
  }
  table->Pin(world + 1);
  // With true, only types flagged for unloading are touched, so the game rows stay although their
  // category is named, and the pin saves world + 1. The second call passes false and takes the
  // plain rows as well, which makes three destroyed objects.
  table->UnloadTypes(kRSC_World | kRSC_Game, true);
  EXPECT_EQ(table->GetObjectWord(world), 0u);
  EXPECT_EQ(table->GetLoadedObject(world + 1), &objects[1]);
  EXPECT_EQ(table->GetLoadedObject(game), &objects[2]);

  table->UnloadTypes(kRSC_Game, false);
  EXPECT_EQ(table->GetObjectWord(game), 0u);
  EXPECT_EQ(table->GetObjectWord(game + 1), 0u);
  EXPECT_EQ(Manager().destroyed.size(), 3u);
  table->UnloadRow(world + 1, nullptr, true, false, false);
}

// A file that counts its destructions.
class CountedFile : public MemoryResourceFile {
public:
  CountedFile(int* deaths) : MemoryResourceFile({{"x", rstest::PlainType()}}), m_deaths(deaths) {}
  ~CountedFile() override { ++*m_deaths; }

private:
  int* m_deaths;
};

TEST_F(InstanceTable, ShutdownDestroysEachFileOnceAndStartsTheRowsAgain) {
  int deaths = 0;
  auto* file = new CountedFile(&deaths);
  table->AddFile(1, file);
  // The same file is entered twice but must be deleted once. The file count of 1 after Shutdown is
  // entry 0, which stands for no file.
  table->AddFile(1, file);
  table->Shutdown();
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(table->GetRowCount(), 0u);
  EXPECT_EQ(table->GetFileCount(), 1u);
  EXPECT_EQ(table->GetFile(0), nullptr);
}

TEST_F(InstanceTable, ShutdownHandsPinnedAndRetiredObjectsToTheirManagersLast) {
  alignas(8) static u64 pinnedObject, replacedObject, replacement;
  const u32 row = AddTypedRows(rstest::UnloadableType(), 2);
  Install(row, &pinnedObject);
  table->Pin(row);
  // A pinned row reloaded: its old object is retired, the new one installed.
  Install(row + 1, &replacedObject);
  table->Pin(row + 1);
  EXPECT_EQ(table->UnloadRow(row + 1, rstest::UnloadableType(), true, false, false), 1u);
  // The row keeps its pin when its object is retired, so the replacement is protected at once, and
  // the table now holds three live objects for two rows.
  Install(row + 1, &replacement);

  table->UnloadTypes(kRSC_All, false);
  EXPECT_TRUE(Manager().destroyed.empty()) << "pinned rows survive an unload of every type";

  // Unlike UnloadTypes, Shutdown does not stop at pins, and it empties the retired list too, so
  // all three objects reach their manager.
  table->Shutdown();
  EXPECT_EQ(Manager().destroyed.size(), 3u);
  for (void* object : {static_cast<void*>(&pinnedObject), static_cast<void*>(&replacedObject),
                       static_cast<void*>(&replacement)}) {
    EXPECT_NE(std::find(Manager().destroyed.begin(), Manager().destroyed.end(), object), Manager().destroyed.end());
  }
  EXPECT_EQ(table->GetRetiredCount(), 0u);
}

TEST_F(InstanceTable, TryLockPinsOnlyALoadedRow) {
  alignas(8) static u64 object;
  const u32 row = AddTypedRows(rstest::PlainType(), 2);
  EXPECT_EQ(table->TryLock(row), nullptr);
  EXPECT_EQ(table->GetPinCount(row), 0u);
  EXPECT_EQ(table->GetState(row) & kRSROW_Referenced, 0u);

  Install(row + 1, &object);
  // Success takes a pin and a reference together, and Unlock gives both back. The refused TryLock
  // above changed neither.
  EXPECT_EQ(table->TryLock(row + 1), &object);
  EXPECT_EQ(table->GetPinCount(row + 1), 1u);
  EXPECT_EQ(table->GetRefCount(row + 1), 1u);
  EXPECT_NE(table->GetState(row + 1) & kRSROW_Referenced, 0u);
  // Lock of a row without file pins it and answers null: nothing can load.
  const u32 bare = table->AddRows(1, rstest::PlainType(), 0);
  EXPECT_EQ(table->Lock(bare, rstest::PlainType()), nullptr);
  EXPECT_EQ(table->GetPinCount(bare), 1u);
  table->UnloadRow(row + 1, nullptr, true, false, false);
}

}  // namespace

namespace {

// A scheduler that withdraws every waiting request it is asked about.
class CancellingIoMgr : public Rs_IoMgr {
public:
  CancellingIoMgr() : Rs_IoMgr(nullptr, nullptr) {}
  bool Cancel(s32 handle) override {
    cancelled.push_back(handle);
    // Answering true tells the table that the request is gone, so it clears the row's pending bits
    // and lowers its counts.
    return true;
  }
  std::vector<s32> cancelled;
};

TEST_F(InstanceTable, UnloadingWithdrawsAPendingLoadThroughTheScheduler) {
  const u32 row = AddTypedRows(rstest::UnloadableType(), 2);
  // The default scheduler has nothing queued: the bits stay.
  table->Pin(row + 1);
  table->MarkLoadPending(row + 1, 100);
  // The last unlock is what tries to withdraw the load. Here that fails, so the row stays pending
  // and is still part of the total of 2 below.
  table->Unlock(row + 1, rstest::UnloadableType());
  EXPECT_NE(table->GetState(row + 1) & kRSROW_Pending, 0u);

  auto* io = new (MemNew(sizeof(CancellingIoMgr), kMEMTAG_RsrcSystem)) CancellingIoMgr();
  table->SetIoMgr(io);
  table->Pin(row);
  // Priority 10 is low, unlike the 100 of the other row, so withdrawing this load has to lower
  // both counts.
  table->MarkLoadPending(row, 10);
  EXPECT_EQ(table->GetPendingCount(), 2u);
  EXPECT_EQ(table->GetLowPriorityPendingCount(), 1u);
  table->Unlock(row, rstest::UnloadableType());
  ASSERT_EQ(io->cancelled.size(), 1u);
  EXPECT_EQ(io->cancelled[0], HandleOf(row));
  EXPECT_EQ(table->GetState(row) & (kRSROW_Pending | kRSROW_LowPriority), 0u);
  EXPECT_EQ(table->GetPendingCount(), 1u);
  EXPECT_EQ(table->GetLowPriorityPendingCount(), 0u);
}

}  // namespace

namespace {

TEST_F(InstanceTable, CountsStayExactWhenManyThreadsReferenceAndPinAtOnce) {
  alignas(8) static u64 object;
  const u32 row = AddTypedRows(rstest::UnloadableType(), 1);
  Install(row, &object);
  table->Pin(row);  // keeps the object while the threads come and go
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, row] {
      // Each pass gives back what it took, so both counts end where they began. The pin taken
      // above keeps them at 1 or more throughout, which is why TryLock can expect the object every
      // time. Four threads add at most 2 references each, far below the limit of 8191.
      for (int i = 0; i < 500; ++i) {
        table->AdjustRefCount(HandleOf(row), 1);
        EXPECT_EQ(table->TryLock(row), &object);
        table->Unlock(row, rstest::UnloadableType());
        table->AdjustRefCount(HandleOf(row), -1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table->GetRefCount(row), 1u);
  EXPECT_EQ(table->GetPinCount(row), 1u);
  EXPECT_EQ(table->GetLoadedObject(row), &object);
  // Gives back the first pin with its reference; both counts reach 0, and flag 0x100 lets the
  // object go.
  table->Unlock(row, rstest::UnloadableType());
  EXPECT_EQ(table->GetObjectWord(row), 0u);
  EXPECT_EQ(Manager().destroyed.size(), 1u);
}

}  // namespace

namespace {

// Runs without the table fixture, because Rs_Init makes the global table itself and the test needs
// none to exist beforehand.
TEST(ResourceSystem, StartsOnceWithAnEmptyTableLayoutHashesAndThePrototypeHook) {
  ASSERT_EQ(Rs_InstanceMgr::Get(), nullptr);
  ASSERT_TRUE(Rs_Init());
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetRowCount(), 0u);
  EXPECT_EQ(table->GetFileCount(), 1u);
  EXPECT_TRUE(Rs_DescriptorRegistry::LayoutHashesComputed());
  // The object model's prototype files are now the table's to find.
  PrototypeResourceHooks defaults;
  // Compares the dynamic types of the hook objects: a class other than the default one means that
  // Rs_Init put its own in place.
  EXPECT_NE(typeid(GetPrototypeResourceHooks()), typeid(defaults));
  // A second start changes nothing.
  EXPECT_TRUE(Rs_Init());
  EXPECT_EQ(Rs_InstanceMgr::Get(), table);
  // One exit undoes both starts: Rs_Init does not count its calls.
  Rs_Exit();
  EXPECT_EQ(Rs_InstanceMgr::Get(), nullptr);
  EXPECT_EQ(typeid(GetPrototypeResourceHooks()), typeid(defaults));
}

}  // namespace
