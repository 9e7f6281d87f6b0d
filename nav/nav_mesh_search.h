// NavMeshSearch: the path search inside one nav-mesh patch, and
// NavMeshCostModifier, the costs of its triangles and edges for an agent
// of a given radius and preferred clearance.
//
// Steps of the search (triangle t, edges 0 to 2 in order): from the start
// triangle the step to a neighbour is the segment from the start position
// to the neighbour's centroid; into the goal triangle the step is the
// segment from t's centroid to the goal position; both are refused when
// the agent's radius does not fit along them (NavMeshGraph::GetSegmentCost).
// Any other edge is open when its width is at least the radius and costs
// its stored cost. Entering a triangle adds its node cost from the
// modifier; the start record's g is the start triangle's. No estimate.
//
// Node costs: the stored cost plus a clearance penalty of
// trunc((1 - d^2) * 8 * 16384), d the clearance's place between the radius
// (penalty 131072) and the preferred clearance (none). When the preferred
// clearance is not above the radius, a triangle at or below the radius
// takes the whole penalty and any other none.
//
// Ownership: a search owns its template, the template's cell and its
// default modifier (radius 0, preferred clearance 8); the graph keeps idle
// searches in its pool. Threads: one thread at a time per search; the pool
// is locked by the graph. Failures: a start or goal of 0xffff (or beyond
// the mesh) is not found.
#pragma once

#include "nav/a_star_search.h"
#include "nav/nav_graph_search.h"
#include "nav/nav_mesh_graph.h"

class NavMeshSearch;

class NavMeshCostModifier : public NavGraphCostModifier {
public:
  NavMeshCostModifier(f32 radius, f32 preferredClearance) : m_radius(radius), m_preferredClearance(preferredClearance) {}

  bool GetNodeCost(const NavigationGraph* graph, u32 node, s32* cost) const override;
  bool GetEdgeCost(const NavigationGraph* graph, u32 node, u32 edge, s32* cost) const override;
  NavGraphCostModifier* Clone() const override;

  f32 GetRadius() const { return m_radius; }
  f32 GetPreferredClearance() const { return m_preferredClearance; }
  // What a triangle of this clearance costs beyond its stored cost.
  s32 GetClearancePenalty(f32 clearance) const;

  // Modifier allocations carry the "GraphSearch" tag; null when out of
  // memory.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

private:
  f32 m_radius;
  f32 m_preferredClearance;
};

// The template's context: the search its step rules read.
struct NavMeshSearchCell {
  NavMeshSearch* search = nullptr;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
};

template <>
struct AStarTraits<NavMeshGraph> {
  using Context = NavMeshSearchCell;
  struct InstanceData {};
};

template <>
bool AStarSearch<NavMeshGraph>::PushStart();
template <>
void AStarSearch<NavMeshGraph>::Expand(AStarRecord* record);
extern template class AStarSearch<NavMeshGraph>;

class NavMeshSearch : public NavGraphSearchOf<NavMeshGraph> {
public:
  // Takes ownership of the cell and the default modifier (either may be
  // null only when allocation failed; the search then finds nothing).
  NavMeshSearch(NavMeshGraph* graph, NavMeshSearchCell* cell, NavMeshCostModifier* defaultModifier);
  ~NavMeshSearch() override;

  using NavGraphSearch::BeginPath;
  using NavGraphSearch::FindPath;
  using NavGraphSearch::FindPathCost;

  GraphPath* FindPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                      const NavGraphCostModifier* modifier) override;
  void Reset() override;
  void BeginPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                 const NavGraphCostModifier* modifier) override;
  bool FindPathCost(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                    const NavGraphCostModifier* modifier, s32* cost) override;

  const NavMeshCostModifier* GetDefaultModifier() const { return m_defaultModifier; }
  // The modifier of the current search (null between searches).
  const NavMeshCostModifier* GetModifier() const { return m_modifier; }
  // The start and goal positions relative to the graph origin (x, z).
  const vec2& GetStartLocal() const { return m_startLocal; }
  const vec2& GetGoalLocal() const { return m_goalLocal; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);

private:
  void Store(const vec3& startPosition, const vec3& goalPosition, const NavGraphCostModifier* modifier);

  NavMeshCostModifier* m_defaultModifier;
  const NavMeshCostModifier* m_modifier = nullptr;
  vec2 m_startLocal;
  vec2 m_goalLocal;
};
