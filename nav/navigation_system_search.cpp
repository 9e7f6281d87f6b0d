/*
 * Adapts the generic A* search to a waypoint graph: ids become visited-map slots, both ends are
 * checked before the start record is made, and expansion relaxes the neighbours the graph reports.
 */
#include "nav/navigation_system_search.h"

template <>
u32 AStarSearch<NavigationSystemGraph>::VisitedSlot(u32 node) const {
  const u32 chain = node >> 16, index = node & 0xFFFFu;
  if (m_graph == nullptr || chain >= m_graph->chains.Count() || index >= m_graph->MaxSegmentLength)
    return 0xFFFFFFFFu;
  // With a stride of 10, id 0x20003 (chain 2, index 3) gets slot 23; the index bound above keeps
  // it out of the next chain's row.
  return chain * m_graph->MaxSegmentLength + index;
}

template <>
bool AStarSearch<NavigationSystemGraph>::PushStart() {
  if (m_graph == nullptr || m_graph->Find(m_start) == nullptr || m_graph->Find(m_goal) == nullptr) return false;
  return CreateRecord(m_start, nullptr, 0) != nullptr;
}

template <>
void AStarSearch<NavigationSystemGraph>::Expand(AStarRecord* record) {
  const u32 slots = m_graph->SlotCount(record->node);
  for (u32 slot = 0; slot < slots; ++slot) {
    s32 cost = 0;
    u32 neighbour = kNoWaypoint;
    // Slots 0 and 1 are asked even at a chain's ends, where EdgeCost returns false and the slot is
    // skipped.
    if (m_graph->EdgeCost(slot, record->node, &cost, &neighbour)) Relax(record, neighbour, cost);
  }
}

template class AStarSearch<NavigationSystemGraph>;

NavSystemSearch::NavSystemSearch(NavigationSystemGraph* graph)
    : AStarSearch<NavigationSystemGraph>(graph, new NavSystemSearchContext, s32(graph->CountWaypoints()),
                                         s32(graph->CountWaypoints()), 0) {
  SearchNodeTable::Init(graph, &m_instance);
  // The table's block becomes the visited map; the search frees it.
  AdoptVisitedMap(m_instance.entries, u32(m_instance.entryCount));
}

void* NavSystemSearch::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Navigation); }

void NavSystemSearch::operator delete(void* block) { MemDelete(block); }
