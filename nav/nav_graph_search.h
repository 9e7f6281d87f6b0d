// NavGraphSearch: a path search inside one patch's graph, the interface
// the path requests run (NavMeshSearch in nav/nav_mesh_search.h,
// TerrainGraphSearch in nav/terrain_graph_search.h), and GraphPath, the
// points of a path found.
//
// A search is either complete in one call (FindPath, FindPathCost) or run
// in steps (BeginPath, Run, then BuildPath). A GraphPath holds one point
// per node of the path, each with the node's position and the cost from
// the start, except that the first point holds the start position and the
// last the goal position.
//
// Ownership: searches belong to their graph's pool (AcquireSearch,
// ReleaseSearch); cost modifiers passed in stay the caller's; a GraphPath
// belongs to whoever receives it. Threads: one thread at a time per
// search. Failures: not found gives a null path and leaves the cost
// unwritten.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "nav/a_star_search.h"

class NavGraphCostModifier;
class NavigationGraph;

struct GraphPathPoint {
  s32 node = 0;
  vec3 position;
  // The g of the node's record: the cost from the start to this point.
  s32 cost = 0;
};

class GraphPath {
public:
  // Room for `count` points; Count() is 0 when they could not be had.
  GraphPath(const NavigationGraph* graph, s32 count);
  ~GraphPath();
  GraphPath(const GraphPath&) = delete;
  GraphPath& operator=(const GraphPath&) = delete;

  const NavigationGraph* GetGraph() const { return m_graph; }
  s32 Count() const { return m_count; }
  GraphPathPoint* Points() { return m_points; }
  const GraphPathPoint* Points() const { return m_points; }

  // Path allocations carry the "GraphSearch" tag; null when out of memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

private:
  const NavigationGraph* m_graph;
  s32 m_count;
  GraphPathPoint* m_points;
};

class NavGraphSearch {
public:
  NavGraphSearch() = default;
  virtual ~NavGraphSearch() = default;
  NavGraphSearch(const NavGraphSearch&) = delete;
  NavGraphSearch& operator=(const NavGraphSearch&) = delete;

  virtual NavigationGraph* GetGraph() const = 0;
  virtual s32 GetState() const = 0;
  // A complete search; null when not found. A null modifier means the
  // search's default.
  virtual GraphPath* FindPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                              const NavGraphCostModifier* modifier) = 0;
  // The same from the two nodes' own positions.
  virtual GraphPath* FindPath(u32 start, u32 goal, const NavGraphCostModifier* modifier);
  virtual void Reset() = 0;
  virtual void BeginPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                         const NavGraphCostModifier* modifier) = 0;
  virtual void BeginPath(u32 start, u32 goal, const NavGraphCostModifier* modifier);
  virtual bool Run(s32& budget) = 0;
  virtual const Array<AStarRecord*>& GetNodePath() = 0;
  // The path of the last search; null unless found.
  virtual GraphPath* BuildPath() = 0;
  virtual bool WasFound() const = 0;
  virtual s32 GetResultValue() const = 0;
  // A complete search; on success `cost` gets the goal record's g.
  virtual bool FindPathCost(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                            const NavGraphCostModifier* modifier, s32* cost) = 0;
  virtual bool FindPathCost(u32 start, u32 goal, const NavGraphCostModifier* modifier, s32* cost);

protected:
  // One point per record, positions from the graph, the ends replaced by
  // the two positions; null when the path is empty or out of memory.
  static GraphPath* MakeGraphPath(const NavigationGraph* graph, const Array<AStarRecord*>& records,
                                  const vec3& startPosition, const vec3& goalPosition);
};

// What both graph searches share: the template they run and the two
// positions of the current search, with the operations that only pass
// through to the template.
template <class Graph>
class NavGraphSearchOf : public NavGraphSearch {
public:
  NavigationGraph* GetGraph() const override { return m_search.GetGraph(); }
  s32 GetState() const override { return m_search.GetState(); }
  bool Run(s32& budget) override { return m_search.Run(budget); }
  const Array<AStarRecord*>& GetNodePath() override { return m_search.GetPath(); }
  GraphPath* BuildPath() override {
    if (!m_search.WasFound()) return nullptr;
    return MakeGraphPath(m_search.GetGraph(), m_search.GetPath(), m_startPosition, m_goalPosition);
  }
  bool WasFound() const override { return m_search.WasFound(); }
  s32 GetResultValue() const override { return m_search.WasFound() ? 1 : 0; }

  AStarSearch<Graph>& GetAStar() { return m_search; }

protected:
  NavGraphSearchOf(Graph* graph, typename AStarSearch<Graph>::Context* defaultContext, s32 maxExpansions,
                   s32 nodeBudget, u32 visitedEntries)
      : m_search(graph, defaultContext, maxExpansions, nodeBudget, visitedEntries) {}

  AStarSearch<Graph> m_search;
  vec3 m_startPosition;
  vec3 m_goalPosition;
};
