// SearchNodeTable: the node-entry table of a path search over a
// NavigationSystemGraph. Each 16-bit entry is 0 for a node not reached in
// the current search, else 1 + the index of the node's record in the
// search's node list; waypoint (chain g, index i) owns entry
// g x MaxSegmentLength + i.
//
// Ownership: the table owns its entry block (tag Navigation), freed by
// Free; it borrows the graph. Threads: the search's own. Failures: a block
// that cannot be allocated (or whose size overflows 32 bits) leaves
// entries null and the count 0.
#pragma once

#include "core/types.h"

class NavigationSystemGraph;

struct SearchNodeTable {
  NavigationSystemGraph* graph = nullptr;
  s32 entrySize = 0;
  s32 entryCount = 0;
  u16* entries = nullptr;

  // Fills the four fields from the graph; the block is not cleared (the
  // search clears it before each search). Returns `table`.
  static SearchNodeTable* Init(NavigationSystemGraph* graph, SearchNodeTable* table);
  // Frees the entry block.
  void Free();
};
