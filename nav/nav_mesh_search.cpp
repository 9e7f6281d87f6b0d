/*
 * Runs A* over the triangles of one nav mesh, pricing each step for an agent's radius and
 * preferred clearance. A call first stores the modifier and the two positions, made relative to
 * the graph origin, then starts the template search. PushStart and Expand read that state through
 * the cell, whose back pointer the constructor sets, so it must be stored before the search begins
 * and stay valid until it ends.
 */
#include "nav/nav_mesh_search.h"

#include "core/memory/memory.h"

// --- Cost modifier ----------------------------------------------------------

s32 NavMeshCostModifier::GetClearancePenalty(f32 clearance) const {
  // An empty range returns here, so the division below always has a positive divisor; the negated
  // test also catches NaN.
  if (!(m_preferredClearance > m_radius)) return clearance <= m_radius ? 8 * kNavCostUnit : 0;
  f32 c = clearance;
  if (c < m_radius) c = m_radius;
  if (c > m_preferredClearance) c = m_preferredClearance;
  const f32 d = (c - m_radius) / (m_preferredClearance - m_radius);
  const f32 squared = d * d;
  // The penalty falls slowly near the radius and faster towards the preferred clearance: with
  // radius 0, preferred clearance 8 and clearance 4, d is 0.5, squared 0.25, and the result 0.75 *
  // 8 * 16384 = 98304.
  return -NavTruncate(((1.0f - squared) * 8.0f + squared * 0.0f) * -16384.0f);
}

bool NavMeshCostModifier::GetNodeCost(const NavigationGraph* graph, u32 node, s32* cost) const {
  if (node == kNavNoNode) return false;
  const NavMeshTriangle& triangle = static_cast<const NavMeshGraph*>(graph)->GetTriangle(node);
  *cost = AStarAddCost(triangle.nodeCost, GetClearancePenalty(triangle.clearance));
  return true;
}

// Leaves the cost unwritten when the agent does not fit. Expand makes the same width test itself
// instead of calling this, so the two must change together.
bool NavMeshCostModifier::GetEdgeCost(const NavigationGraph* graph, u32 node, u32 edge, s32* cost) const {
  const NavMeshEdge& e = static_cast<const NavMeshGraph*>(graph)->GetTriangle(node).edges[edge];
  if (!(e.width >= m_radius)) return false;
  *cost = e.cost;
  return true;
}

NavGraphCostModifier* NavMeshCostModifier::Clone() const {
  return new NavMeshCostModifier(m_radius, m_preferredClearance);
}

// Being noexcept, a null from MemNew makes the new expression skip the constructor and yield null
// instead of constructing at address zero.
void* NavMeshCostModifier::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_GraphSearch); }
void NavMeshCostModifier::operator delete(void* block) { MemDelete(block); }

void* NavMeshSearchCell::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_GraphSearch); }
void NavMeshSearchCell::operator delete(void* block) { MemDelete(block); }

// --- Template instance ------------------------------------------------------

template <>
bool AStarSearch<NavMeshGraph>::PushStart() {
  if (m_start == kNavNoNode || m_goal == kNavNoNode) return false;
  // Nodes beyond the mesh are refused like "no node".
  if (m_start >= m_graph->GetNodeCount() || m_goal >= m_graph->GetNodeCount()) return false;
  if (m_context == nullptr || m_context->search == nullptr) return false;
  const NavMeshCostModifier* modifier = m_context->search->GetModifier();
  s32 g = 0;
  if (modifier == nullptr || !modifier->GetNodeCost(m_graph, m_start, &g)) return false;
  return CreateRecord(m_start, nullptr, g) != nullptr;
}

template <>
void AStarSearch<NavMeshGraph>::Expand(AStarRecord* record) {
  const NavMeshSearch& search = *m_context->search;
  const NavMeshCostModifier& modifier = *search.GetModifier();
  const f32 radius = modifier.GetRadius();
  const u32 t = record->node;
  const NavMeshTriangle& triangle = m_graph->GetTriangle(t);
  for (u32 e = 0; e < 3; ++e) {
    const NavMeshEdge& edge = triangle.edges[e];
    const u32 n = edge.neighbour;
    if (n >= m_visitedEntries) continue;  // no neighbour (0xffff), or none the mesh has
    s32 step = 0;
    // Stored edge costs know nothing of where in a triangle the agent stands, so the first step is
    // measured from the real start position. This case is tested first and therefore also covers a
    // goal next to the start.
    if (t == m_start) {
      if (!m_graph->GetSegmentCost(m_start, n, search.GetStartLocal(), m_graph->GetCentroidXZ(n), radius, &step))
        continue;
    } else if (n == m_goal) {
      if (!m_graph->GetSegmentCost(m_goal, t, m_graph->GetCentroidXZ(t), search.GetGoalLocal(), radius, &step))
        continue;
    } else {
      if (!(edge.width >= radius)) continue;
      step = edge.cost;
    }
    s32 enter = 0;
    // The result can be ignored: only kNavNoNode is refused, and the neighbour test above has
    // skipped it.
    modifier.GetNodeCost(m_graph, n, &enter);
    // Summed in 64 bits because two s32 costs together can exceed the s32 range.
    Relax(record, n, s64(enter) + s64(step));
  }
}

template class AStarSearch<NavMeshGraph>;

// --- Search -----------------------------------------------------------------

NavMeshSearch::NavMeshSearch(NavMeshGraph* graph, NavMeshSearchCell* cell, NavMeshCostModifier* defaultModifier)
    : NavGraphSearchOf(graph, cell, s32(graph->GetNodeCount()), s32(graph->GetNodeCount()), graph->GetNodeCount()),
      m_defaultModifier(defaultModifier) {
  if (cell != nullptr) cell->search = this;
}

NavMeshSearch::~NavMeshSearch() { delete m_defaultModifier; }

void* NavMeshSearch::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_GraphSearch); }
void NavMeshSearch::operator delete(void* block) { MemDelete(block); }

// Keeps the caller's modifier by pointer, so it must outlive the search; null selects the default.
// The local positions use the origin as it is now: with origin x 1000, a start x of 1012 becomes
// 12. Moving the graph later does not update them.
void NavMeshSearch::Store(const vec3& startPosition, const vec3& goalPosition, const NavGraphCostModifier* modifier) {
  const vec3& origin = m_search.GetGraph()->GetOrigin();
  m_startPosition = startPosition;
  m_goalPosition = goalPosition;
  m_startLocal = vec2(startPosition.x - origin.x, startPosition.z - origin.z);
  m_goalLocal = vec2(goalPosition.x - origin.x, goalPosition.z - origin.z);
  // A nav-mesh graph makes nav-mesh modifiers; no other kind is passed here.
  m_modifier = modifier != nullptr ? static_cast<const NavMeshCostModifier*>(modifier) : m_defaultModifier;
}

void NavMeshSearch::Reset() {
  m_search.Reset();
  m_startPosition = m_goalPosition = vec3();
  m_startLocal = m_goalLocal = vec2();
  m_modifier = nullptr;
}

void NavMeshSearch::BeginPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                              const NavGraphCostModifier* modifier) {
  Store(startPosition, goalPosition, modifier);
  m_search.Begin(start, goal, nullptr);
}

GraphPath* NavMeshSearch::FindPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                                   const NavGraphCostModifier* modifier) {
  Store(startPosition, goalPosition, modifier);
  // The outcome is not tested here; BuildPath has to run before Reset clears the search it reads.
  m_search.Search(start, goal, nullptr);
  GraphPath* path = BuildPath();
  // Back to the pool clean.
  Reset();
  return path;
}

bool NavMeshSearch::FindPathCost(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                                 const NavGraphCostModifier* modifier, s32* cost) {
  Store(startPosition, goalPosition, modifier);
  // The cost is written only on success, so a caller's value survives a failed search.
  const bool found = m_search.Search(start, goal, nullptr);
  if (found) *cost = m_search.GetPathCost();
  return found;
}
