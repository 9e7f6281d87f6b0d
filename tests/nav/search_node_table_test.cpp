/*
 * Checks how a search's node table is sized from its graph: chain count times MaxSegmentLength,
 * with a zero or overflowing product leaving a table that has no entries.
 */
#include "nav/search_node_table.h"

#include <gtest/gtest.h>

#include "nav/navigation_system_graph.h"

namespace {

TEST(SearchNodeTable, EntriesAreGroupsTimesStrideOfTwoBytesAndAnOverflowGivesNone) {
  const struct {
    u32 groups, stride;
    s32 count;
    bool block;
  } cases[] = {
      {3, 100, 300, true},
      {0, 100, 0, false},
      {3, 0, 0, false},
      {0x10000, 0x10000, 0, false},  // 2^32 entries: past 32 bits
      {2, 0x40000000, 0, false},     // 2^31 entries: the byte size overflows
  };
  for (const auto& c : cases) {
    NavigationSystemGraph graph;
    // Only the number of chains counts here, so they are left unfilled.
    graph.chains.SetCount(c.groups);
    graph.MaxSegmentLength = c.stride;
    SearchNodeTable table;
    EXPECT_EQ(SearchNodeTable::Init(&graph, &table), &table);
    EXPECT_EQ(table.graph, &graph);
    EXPECT_EQ(table.entrySize, 2);
    EXPECT_EQ(table.entryCount, c.count) << c.groups << "x" << c.stride;
    EXPECT_EQ(table.entries != nullptr, c.block) << c.groups << "x" << c.stride;
    if (table.entries != nullptr) {
      // The whole block is usable: 600 bytes for 300 entries.
      for (s32 i = 0; i < table.entryCount; ++i) table.entries[i] = u16(i);
    }
    // Free also runs for the cases without a block, so it has to accept a table whose entries are
    // null.
    table.Free();
  }
}

}  // namespace
