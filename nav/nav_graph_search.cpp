/*
 * Turns a search's record list into a GraphPath and supplies the overloads that take only node
 * numbers. Those overloads look both nodes up in the graph and pass on to the overload that also
 * takes positions, so a search class has to implement just that one. MakeGraphPath copies node,
 * cost and position out of each record, so the path does not point back at the records.
 */
#include "nav/nav_graph_search.h"

#include <new>

#include "core/memory/memory.h"
#include "nav/a_star_search.h"
#include "nav/navigation_graph.h"

GraphPath::GraphPath(const NavigationGraph* graph, s32 count) : m_graph(graph), m_count(0), m_points(nullptr) {
  if (count <= 0) return;
  void* block = MemNew(size_t(count) * sizeof(GraphPathPoint), kMEMTAG_GraphSearch);
  if (block == nullptr) return;
  // m_count is raised only once the points exist, which lets a caller tell a failed allocation
  // from the count.
  m_points = new (block) GraphPathPoint[size_t(count)];
  m_count = count;
}

GraphPath::~GraphPath() { MemDelete(m_points); }

// Being noexcept, it makes a new expression skip the constructor and yield null when memory runs
// out.
void* GraphPath::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_GraphSearch); }

void GraphPath::operator delete(void* block) { MemDelete(block); }

namespace {

// A node the graph does not have (0xffff among them) has no position; the
// search itself then refuses it.
vec3 NodePosition(const NavigationGraph* graph, u32 node) {
  vec3 position;
  if (node < graph->GetNodeCount()) graph->GetNodePosition(&position, node);
  return position;
}

}  // namespace

GraphPath* NavGraphSearch::FindPath(u32 start, u32 goal, const NavGraphCostModifier* modifier) {
  const vec3 startPosition = NodePosition(GetGraph(), start), goalPosition = NodePosition(GetGraph(), goal);
  return FindPath(start, goal, startPosition, goalPosition, modifier);
}

void NavGraphSearch::BeginPath(u32 start, u32 goal, const NavGraphCostModifier* modifier) {
  const vec3 startPosition = NodePosition(GetGraph(), start), goalPosition = NodePosition(GetGraph(), goal);
  BeginPath(start, goal, startPosition, goalPosition, modifier);
}

bool NavGraphSearch::FindPathCost(u32 start, u32 goal, const NavGraphCostModifier* modifier, s32* cost) {
  const vec3 startPosition = NodePosition(GetGraph(), start), goalPosition = NodePosition(GetGraph(), goal);
  return FindPathCost(start, goal, startPosition, goalPosition, modifier, cost);
}

GraphPath* NavGraphSearch::MakeGraphPath(const NavigationGraph* graph, const Array<AStarRecord*>& records,
                                         const vec3& startPosition, const vec3& goalPosition) {
  if (records.IsEmpty()) return nullptr;
  GraphPath* path = new GraphPath(graph, s32(records.Count()));
  if (path == nullptr) return nullptr;
  // The path object and its points are separate allocations, so the first can succeed without the
  // second.
  if (path->Count() != s32(records.Count())) {
    delete path;
    return nullptr;
  }
  GraphPathPoint* points = path->Points();
  for (u32 i = 0; i < records.Count(); ++i) {
    points[i].node = s32(records[i]->node);
    graph->GetNodePosition(&points[i].position, records[i]->node);
    points[i].cost = records[i]->g;
  }
  // With a single record both lines write the same point, and the goal position stays.
  points[0].position = startPosition;
  points[records.Count() - 1].position = goalPosition;
  return path;
}
