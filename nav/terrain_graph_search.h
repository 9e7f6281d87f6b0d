// TerrainGraphSearch: the path search inside one terrain patch's 32 x 32
// cells.
//
// A step goes to one of the four neighbours inside the patch (never across
// column 0 and 31 or row 0 and 31); a cell whose class is below the
// modifier's minimum, or is 30 or 31, is not entered. A step costs 16384 +
// the cell's slope cost + the modifier's cost of its class; the start
// record's g is the start cell's slope and class cost. The estimate is
// 16384 per step of Manhattan distance to the goal plus a term that grows
// 32768 a cell with the distance from the straight line through start and
// goal, capped at 131072, so that of equal routes the one nearest the line
// is found first.
//
// FindPathCost searches from the cheaper of the two end cells, so that the
// cost of a pair does not depend on which end asked.
//
// Ownership: a search owns its template and the modifier it was made with;
// idle searches of every terrain graph share one pool under one lock
// (TerrainGraph::AcquireSearch, ReleaseSearch). Threads: one thread at a
// time per search. Failures: an impassable start or goal, or a cell beyond
// the patch, is not found.
#pragma once

#include "nav/a_star_search.h"
#include "nav/nav_graph_search.h"
#include "nav/terrain_cell_graph.h"

// What the terrain estimate keeps from Begin.
struct TerrainSearchEstimate {
  s32 goalColumn = 0;
  s32 goalRow = 0;
  // The direction of start to goal, scaled so that one cell of sideways
  // distance from the line costs 32768.
  s64 dx = 0;
  s64 dy = 0;
};

template <>
struct AStarTraits<TerrainGraph> {
  using Context = const TerrainGraphCostModifier;
  using InstanceData = TerrainSearchEstimate;
};

template <>
bool AStarSearch<TerrainGraph>::PushStart();
template <>
void AStarSearch<TerrainGraph>::Expand(AStarRecord* record);
template <>
void AStarSearch<TerrainGraph>::BeginInstance();
template <>
s32 AStarSearch<TerrainGraph>::Estimate(u32 node) const;
extern template class AStarSearch<TerrainGraph>;

class TerrainGraphSearch : public NavGraphSearchOf<TerrainGraph> {
public:
  static constexpr s32 kMaxExpansions = 2048;
  static constexpr s32 kNodeBudget = 1024;

  // Takes ownership of the modifier, the search's default.
  TerrainGraphSearch(TerrainGraphCostModifier* modifier, TerrainGraph* graph);
  ~TerrainGraphSearch() override = default;

  using NavGraphSearch::BeginPath;
  using NavGraphSearch::FindPath;
  using NavGraphSearch::FindPathCost;

  void SetGraph(TerrainGraph* graph) { m_search.SetGraph(graph); }
  GraphPath* FindPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                      const NavGraphCostModifier* modifier) override;
  void Reset() override { m_search.Reset(); }
  void BeginPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                 const NavGraphCostModifier* modifier) override;
  bool FindPathCost(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                    const NavGraphCostModifier* modifier, s32* cost) override;


  // Search allocations carry the "Title Misc" tag; null when out of memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
};

// Idle terrain searches in the shared pool.
u32 GetPooledTerrainSearchCount();
// Deletes the idle searches: how many there are depends on how many
// searches ran at once, so the path system empties the pool when it stops.
void FreePooledTerrainSearches();
