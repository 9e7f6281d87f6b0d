// NavSystemSearch: the path search over a NavigationSystemGraph, the
// graph's instance of AStarSearch.
//
// Nodes are waypoint ids (chain << 16 | index). The neighbours of a
// waypoint, in order: the next waypoint of its chain, the previous one,
// then the other members of its junction (NavigationSystemGraph::
// EdgeCost gives them and their costs). No estimate; the start record has
// g = 0. The maximum number of expansions and the node budget are both
// the graph's waypoint count; the visited map is the graph's
// SearchNodeTable (chain x MaxSegmentLength + index), whose entry block
// the search owns.
//
// Ownership: borrows the graph; owns its one-byte default context and the
// visited map. Threads: one at a time (the simulation thread's tracker).
// Failures: a start or goal naming no waypoint, or a graph whose visited
// map could not be made, finds nothing.
#pragma once

#include "nav/a_star_search.h"
#include "nav/navigation_system_graph.h"
#include "nav/search_node_table.h"

// The default context: a placeholder the search never reads.
struct NavSystemSearchContext {
  u8 unused = 0;
};

template <>
struct AStarTraits<NavigationSystemGraph> {
  using Context = NavSystemSearchContext;
  using InstanceData = SearchNodeTable;
};

template <>
u32 AStarSearch<NavigationSystemGraph>::VisitedSlot(u32 node) const;
template <>
bool AStarSearch<NavigationSystemGraph>::PushStart();
template <>
void AStarSearch<NavigationSystemGraph>::Expand(AStarRecord* record);
extern template class AStarSearch<NavigationSystemGraph>;

class NavSystemSearch : public AStarSearch<NavigationSystemGraph> {
public:
  explicit NavSystemSearch(NavigationSystemGraph* graph);

  const SearchNodeTable& GetNodeTable() const { return m_instance; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
};
