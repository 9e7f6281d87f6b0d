#include "nav/search_node_table.h"

#include "core/memory/memory.h"
#include "nav/navigation_system_graph.h"

SearchNodeTable* SearchNodeTable::Init(NavigationSystemGraph* graph, SearchNodeTable* table) {
  table->graph = graph;
  table->entrySize = 2;
  const u64 count = u64(graph->chains.Count()) * graph->MaxSegmentLength;
  const u64 bytes = count * 2;
  // A product past 32 bits would give a short block that the search then
  // overruns: no block and no entries instead.
  if (count > 0x7FFFFFFFu || bytes > 0xFFFFFFFFu) {
    table->entryCount = 0;
    table->entries = nullptr;
    return table;
  }
  table->entryCount = s32(count);
  table->entries = nullptr;
  if (bytes != 0) {
    table->entries = static_cast<u16*>(MemAlloc(size_t(bytes), 16, kMEMTAG_Navigation));
    if (table->entries == nullptr) CallOutOfMemoryHandler();
  }
  return table;
}

void SearchNodeTable::Free() {
  if (entries != nullptr) MemFree(entries);
  entries = nullptr;
}
