/*
 * Keeps a route through the waypoint graph from a moving position to a goal. Update drives the
 * work: it refreshes the current segment, checks whether the route still serves, has Plan search
 * again if not, and then picks the element to head for. The inUse marks in the graph are shared
 * state: Plan sets them, ClearRoute removes them and FindNearestSegment favours whatever carries
 * them.
 */
#include "nav/path_tracker.h"

#include <cmath>

#include "core/memory/memory.h"
#include "nav/nav_resource_refs.h"
#include "nav/navigation_system_graph.h"
#include "nav/navigation_system_search.h"
#include "resource/handles/rs_handle.h"

namespace {

// A goal this close to the last one keeps the route.
constexpr f32 kSameGoal = 0.00001f;
// Squared distance the tracked position must move before the nearest
// segment is looked up again (4 units).
constexpr f32 kReevaluateDistanceSq = 16.0f;
// Starting value for the squared distance, so an unmarked segment about 31,623 units away or
// farther is not found.
constexpr f32 kFarAway = 1000000000.0f;

f32 DistanceSquared(const vec3& a, const vec3& b) { return (a - b).LengthSquared(); }

}  // namespace

PathTracker::PathTracker(RsRef<NavigationSystemGraph> graph)
    : m_graphRef(graph), m_route(kMEMTAG_Navigation), m_junctionMembers(kMEMTAG_Navigation) {
  if (!m_graphRef.IsValid()) return;
  m_graphRef.AddRef();
  m_graph = m_graphRef.Get();
  MakeSearch();
}

// m_graphRef stays empty here, so the destructor releases nothing.
PathTracker::PathTracker(NavigationSystemGraph* graph)
    : m_graph(graph), m_route(kMEMTAG_Navigation), m_junctionMembers(kMEMTAG_Navigation) {
  MakeSearch();
}

PathTracker::~PathTracker() {
  // The marks live in the graph's waypoints, so they are cleared while the reference still holds
  // the graph; the release comes last.
  ClearRoute();
  delete m_search;
  if (m_graphRef.IsValid()) m_graphRef.Release();
}

void PathTracker::MakeSearch() {
  if (m_graph == nullptr) return;
  m_search = new NavSystemSearch(m_graph);
  // Without a search there is nothing to track.
  if (m_search == nullptr) m_graph = nullptr;
}

u32 PathTracker::FindNearestSegment(const vec3& point) const {
  f32 best = kFarAway;
  u32 result = kNoWaypoint;
  if (m_graph == nullptr) return result;
  for (const Array<NavWaypoint>& chain : m_graph->chains) {
    for (u32 j = 0; j + 1 < chain.Count(); ++j) {
      const NavWaypoint& segment = chain[j];
      f32 along = vec3::Dot(segment.direction, point - segment.position);
      // Clamping keeps the closest point on the segment: with a length of 10, a projection of 14
      // is cut to 10 and the distance is taken to the end point.
      if (along > segment.segmentLength) along = segment.segmentLength;
      if (along < 0) along = 0;
      f32 d = DistanceSquared(point, segment.position + segment.direction * along);
      if (segment.inUse != 0) {
        const f32 e = std::sqrt(d) * 0.25f - 10.0f;
        // At 20 units e is -5 and d becomes -25, lower than any unmarked segment can score. At 80
        // units e is 10, so the segment competes as if it were 10 units away.
        d = e >= 0 ? e * e : -(e * e);
      }
      if (d < best) {
        best = d;
        result = segment.id;
      }
    }
  }
  return result;
}

void PathTracker::SetGoal(const vec3& position) {
  if (m_graph == nullptr) return;
  if (m_goalSet && DistanceSquared(position, m_goalPosition) <= kSameGoal * kSameGoal) return;
  // Must come before the lookup below, or the old route's marks would pull the new goal onto the
  // old route.
  ClearRoute();
  m_goalPosition = position;
  m_goalSegment = FindNearestSegment(position);
  m_goalSet = true;
}

void PathTracker::ClearGoal() {
  if (!m_goalSet) return;
  ClearRoute();
  m_goalSet = false;
  m_goalSegment = kNoWaypoint;
}

void PathTracker::ClearRoute() {
  for (NavWaypoint* point : m_route) point->inUse = 0;
  for (NavWaypoint* point : m_junctionMembers) point->inUse = 0;
  m_route.SetCount(0);
  m_junctionMembers.SetCount(0);
  // An index into the route that is gone would point nowhere.
  m_routeIndex = -1;
}

void PathTracker::Update(const vec3& position) {
  ++m_updates;
  if (m_graph == nullptr) return;
  // Distance is measured from the last lookup, not the last call, so small steps add up: at 1 unit
  // per call in a straight line, the fifth call looks again.
  if (DistanceSquared(position, m_trackedPosition) > kReevaluateDistanceSq || m_currentSegment == kNoWaypoint) {
    m_trackedPosition = position;
    m_currentSegment = FindNearestSegment(position);
  }
  if (!m_goalSet || m_currentSegment == kNoWaypoint || m_goalSegment == kNoWaypoint) return;
  bool keep = false;
  if (!m_route.IsEmpty() && m_graph->SamePlace(m_route.Back()->id, m_goalSegment)) {
    for (const NavWaypoint* point : m_route)
      if (m_graph->SamePlace(point->id, m_currentSegment)) {
        keep = true;
        break;
      }
  }
  if (!keep) Plan();
  FindRouteIndex();
}

void PathTracker::Plan() {
  ClearRoute();
  // A failed search leaves the route empty, so the next Update that gets this far plans again.
  if (!m_search->Search(m_currentSegment, m_goalSegment, nullptr)) return;
  const Array<AStarRecord*>& path = m_search->GetPath();
  const u32 n = path.Count();
  // With two nodes at one place, first and last are both 1 and the route stays empty.
  const u32 first = n >= 2 && m_graph->SamePlace(path[0]->node, path[1]->node) ? 1 : 0;
  const u32 last = n >= 2 && m_graph->SamePlace(path[n - 1]->node, path[n - 2]->node) ? n - 1 : n;
  for (u32 i = first; i < last; ++i) {
    NavWaypoint* point = m_graph->Find(path[i]->node);
    if (point == nullptr) continue;
    point->inUse = 1;
    if (point->junction >= 0 && !m_route.IsEmpty() && m_route.Back()->junction == point->junction)
      m_junctionMembers.PushBack(point);
    else
      m_route.PushBack(point);
  }
}

void PathTracker::FindRouteIndex() {
  m_routeIndex = -1;
  for (u32 i = 0; i < m_route.Count(); ++i) {
    if (!m_graph->SamePlace(m_route[i]->id, m_currentSegment)) continue;
    if (i + 1 < m_route.Count()) {
      const vec3& here = m_route[i]->position;
      // With the next element 10 units ahead, a position 3 units towards it gives 30 and selects
      // that element; 2 units behind gives -20 and keeps the matched one.
      const f32 dot = vec3::Dot(m_route[i + 1]->position - here, m_trackedPosition - here);
      m_routeIndex = dot > 0 ? s32(i + 1) : s32(i);
    }
    return;
  }
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor.
void* PathTracker::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Navigation); }

void PathTracker::operator delete(void* block) noexcept { MemDelete(block); }
