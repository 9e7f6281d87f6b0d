// Reference counting of many handles at once: long blocks of consecutive
// rows are changed in one sweep, and every outcome must match what changing
// the rows one by one gives (limits, unloads, skipped handles, order).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/resource_test_support.h"

namespace {

using rstest::Manager;
using rstest::MemoryResourceFile;

// Drives the table's batch reference counting with blocks of 40 rows and checks counts, releases
// and logged errors against values worked out row by row. Rows are registered, given starting
// references one at a time, and then changed in one sweep through a handle array or through runs
// that index into such an array. Unloadable rows carry an object, so a release shows up both in
// the returned number and in the manager's destroyed list. Handles beyond the table's last row are
// covered too.
constexpr u32 kRefBatchRows = 40;
constexpr u32 kRefBatchNone = 0xFFFFFFFFu;

class RefBatch : public rstest::TableTest {
protected:
  // A file of kRefBatchRows resources, each an unloadable one where
  // `unloadable` says so, else a plain one; every unloadable row holds an
  // object. Its first row.
  u32 AddBatchRows(const std::function<bool(u32)>& unloadable) {
    std::vector<MemoryResourceFile::Entry> entries;
    for (u32 i = 0; i < kRefBatchRows; ++i)
      entries.push_back({"batch" + std::to_string(i), unloadable(i) ? rstest::UnloadableType() : rstest::PlainType()});
    const u32 first = Register(new MemoryResourceFile(entries));
    for (u32 i = 0; i < kRefBatchRows; ++i) {
      if (!unloadable(i)) continue;
      table->MarkReferenced(first + i);
      table->InstallObject(first + i, &m_objects[i]);
    }
    return first;
  }
  // Adds to the count the row already has, so it gives exactly `refs` only on a row that starts at
  // zero. Going one step at a time keeps the batch code under test out of the setup.
  void SetRefs(u32 row, u32 refs) {
    for (u32 i = 0; i < refs; ++i) table->AdjustRefCount(HandleOf(row), 1);
  }
  // The table's lock is held across the whole sweep. The result is the number of rows released,
  // not the number of handles changed.
  u32 Adjust(const std::vector<s32>& handles, s32 delta) {
    plat::CriticalSectionLock lock(table->GetLock());
    return table->AdjustRefCounts(handles.data(), u32(handles.size()), delta);
  }

  // The fixture owns this storage; the rows are given only the addresses, one element per row
  // index.
  alignas(8) u64 m_objects[kRefBatchRows] = {};
};

// A handle holds the row number above its low four bits, with bit 0 set: row 5 becomes 5 * 16 + 1
// = 81.
std::vector<s32> RefBatchHandles(u32 firstRow, u32 count) {
  std::vector<s32> handles;
  for (u32 i = 0; i < count; ++i) handles.push_back(s32(((firstRow + i) << 4) | 1u));
  return handles;
}

// startRefs and endRefs go by row index, not by position in the handle array, which matters once
// editHandles moves or repeats a handle. `released` is checked against both the sweep's result and
// the number of destroyed objects.
struct RefBatchCase {
  const char* name;
  u32 unloadableRow;                     // kRefBatchNone: every row is plain
  bool allUnloadable;                    // every row unloadable
  std::function<u32(u32)> startRefs;     // by row index in the file
  std::function<void(std::vector<s32>&)> editHandles;  // null: rows 0-39 in order
  s32 delta;
  std::function<u32(u32)> endRefs;
  u32 released;
  int errors;
};

TEST_F(RefBatch, BatchesCountExactlyAsRowByRowChangesWould) {
  const auto one = [](u32) { return 1u; };
  const auto two = [](u32) { return 2u; };
  const auto zero = [](u32) { return 0u; };
  // The limit is 8,191 references: row 17 stays there under +1 and logs one error while its
  // neighbours go from 1 to 2. In the repeated-handle cases position 12 names row 11, so row 11
  // moves twice and row 12 not at all.
  const RefBatchCase cases[] = {
      {"adding to consecutive rows", kRefBatchNone, false, one, nullptr, 1, two, 0, 0},
      {"a row at the limit stays there with one error", kRefBatchNone, false,
       [](u32 i) { return i == 17 ? 8191u : 1u; }, nullptr, 1, [](u32 i) { return i == 17 ? 8191u : 2u; }, 0, 1},
      {"releasing a row at zero stays there with one error", kRefBatchNone, false,
       [](u32 i) { return i == 30 ? 0u : 2u; }, nullptr, -1, [](u32 i) { return i == 30 ? 0u : 1u; }, 0, 1},
      {"rows of a type that keeps its objects reach zero unreleased", kRefBatchNone, false, one, nullptr, -1, zero, 0,
       0},
      {"an unloadable row amid plain ones is released", 21, false, one, nullptr, -1, zero, 1, 0},
      {"an unloadable row that keeps references amid plain ones releases nothing", 21, false,
       [](u32 i) { return i == 21 ? 2u : 1u; }, nullptr, -1, [](u32 i) { return i == 21 ? 1u : 0u; }, 0, 0},
      {"an unloadable first row that keeps references does not block the rest", 0, false,
       [](u32 i) { return i == 0 ? 2u : 1u; }, nullptr, -1, [](u32 i) { return i == 0 ? 1u : 0u; }, 0, 0},
      {"every unloadable row reaching zero is released", kRefBatchNone, true, one, nullptr, -1, zero, kRefBatchRows,
       0},
      {"unloadable rows that keep references release nothing", kRefBatchNone, true, two, nullptr, -1, one, 0, 0},
      {"a repeated handle counts twice", kRefBatchNone, false, one,
       [](std::vector<s32>& h) { h[12] = h[11]; }, 1, [](u32 i) { return i == 11 ? 3u : i == 12 ? 1u : 2u; }, 0, 0},
      {"a repeated handle releases twice", kRefBatchNone, false, two,
       [](std::vector<s32>& h) { h[12] = h[11]; }, -1, [](u32 i) { return i == 11 ? 0u : i == 12 ? 2u : 1u; }, 0, 0},
      {"invalid handles amid the rows are skipped", kRefBatchNone, false, one,
       [](std::vector<s32>& h) {
         // -16 is negative and has its low four bits clear, while row 6's handle merely loses bit
         // 0. Both rows must keep their single reference as the other 38 go to 2.
         h[5] = -16;
         h[6] &= ~1;
       },
       1, [](u32 i) { return i == 5 || i == 6 ? 1u : 2u; }, 0, 0},
      {"rows out of order still each count once", 9, false, one,
       [](std::vector<s32>& h) { std::swap(h[8], h[9]); }, -1, zero, 1, 0},
      {"a release of two that reaches zero unloads", 3, false,
       [](u32) { return 2u; }, nullptr, -2, zero, 1, 0},
  };
  for (const RefBatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Manager().Clear();
    // kRefBatchNone can't equal an index below 40, so with it the comparison selects no row.
    const u32 first = AddBatchRows([&c](u32 i) { return c.allUnloadable || i == c.unloadableRow; });
    for (u32 i = 0; i < kRefBatchRows; ++i) SetRefs(first + i, c.startRefs(i));
    std::vector<s32> handles = RefBatchHandles(first, kRefBatchRows);
    if (c.editHandles) c.editHandles(handles);

    // Capturing starts after the setup, so errors logged while the starting references were added
    // don't enter the count.
    LogCapture log;
    EXPECT_EQ(Adjust(handles, c.delta), c.released);
    EXPECT_EQ(log.CountContaining("ERROR"), c.errors);
    for (u32 i = 0; i < kRefBatchRows; ++i) {
      EXPECT_EQ(table->GetRefCount(first + i), c.endRefs(i)) << "row " << i;
      EXPECT_EQ(table->GetPinCount(first + i), 0u) << "row " << i;
    }
    EXPECT_EQ(Manager().destroyed.size(), c.released);
    // Rows may still hold an object here, as in the cases that keep references, and the next case
    // installs the same m_objects elements on new rows.
    for (u32 i = 0; i < kRefBatchRows; ++i) table->UnloadRow(first + i, nullptr, true, false, false);
  }
}

TEST_F(RefBatch, HandlesPastTheLastRowAreIgnored) {
  table->AddRows(Rs_InstanceMgr::kMaxRows, rstest::PlainType(), 0);
  const u32 first = Rs_InstanceMgr::kMaxRows - 4;
  // Of the twelve handles the first four name the table's last rows and the other eight lie beyond
  // kMaxRows. The sweep has to change the four and pass over the rest without a release.
  const std::vector<s32> handles = RefBatchHandles(first, 12);
  EXPECT_EQ(Adjust(handles, 1), 0u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(table->GetRefCount(first + i), 1u) << i;
  EXPECT_EQ(Adjust(handles, -1), 0u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(table->GetRefCount(first + i), 0u) << i;
}

TEST_F(RefBatch, RunsThatAdjoinOrRepeatCoverEachSliceOnce) {
  const u32 first = AddBatchRows([](u32 i) { return i == 2 || i == 36; });
  const std::vector<s32> handles = RefBatchHandles(first, kRefBatchRows);
  // Adjoining 0-9 and 10-19, then 35-37, then 30-34 (which ends where the
  // run before it began), then 10-19 again.
  const u32 runs[] = {(0u << 8) | 10u, (10u << 8) | 10u, (35u << 8) | 3u, (30u << 8) | 5u, (10u << 8) | 10u};
  // A run packs the start index above its low eight bits and the length within them: (10 << 8) |
  // 10 covers handles 10 to 19. That run appears twice, so those rows reach 2, while 20 to 29, 38
  // and 39 are in no run and stay at 0.
  EXPECT_EQ(table->AdjustRefCountRuns(runs, 5, handles.data(), 1), 0u);
  for (u32 i = 0; i < kRefBatchRows; ++i) {
    const u32 expected = i >= 10 && i < 20 ? 2u : (i < 10 || (i >= 30 && i < 38)) ? 1u : 0u;
    EXPECT_EQ(table->GetRefCount(first + i), expected) << i;
  }
  // Passing 3 takes just the first three runs: 0-9, 10-19 and 35-37. Unloadable rows 2 and 36 drop
  // from 1 to 0 and make up the two releases; rows 10 to 19 still have one reference from the
  // repeated run.
  EXPECT_EQ(table->AdjustRefCountRuns(runs, 3, handles.data(), -1), 2u);
  EXPECT_EQ(Manager().destroyed.size(), 2u);
  for (u32 i = 0; i < 20; ++i) EXPECT_EQ(table->GetRefCount(first + i), i >= 10 ? 1u : 0u) << i;
  EXPECT_EQ(table->GetObjectWord(first + 2), 0u);
  EXPECT_EQ(table->GetObjectWord(first + 36), 0u);
  for (u32 i = 0; i < kRefBatchRows; ++i) table->UnloadRow(first + i, nullptr, true, false, false);
}

}  // namespace
