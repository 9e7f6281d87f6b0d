// PathTracker: follows the first player across the level's
// NavigationSystemGraph and keeps a planned route of segments from the
// segment nearest the player to the segment nearest a goal that scripts
// set ("SetNavigationGoal", "ClearNavigationGoal"), for whatever guides the
// player along it. Waypoints on the route are marked in use in the graph.
//
// Nearest segment to q: over every segment (every waypoint but the last of
// its chain), D = squared distance from q to the segment; a segment on the
// route counts as E = sqrt(D) x 0.25 - 10 (D = E^2, signed), so route
// segments within 40 units beat any other; the smallest D wins, the first
// one on ties. Two segments are joined when equal or at one junction.
//
// Update(position): the current segment is re-evaluated only after the
// position moved more than 4 units (or while there is none); with a goal,
// the route is kept while it holds a segment joined with the current one
// and ends on one joined with the goal's, and is planned again otherwise.
// A plan drops a leading or trailing junction crossing and stores the
// later members of one junction apart (junction members), marked like the
// route. The route index is the element to head for: after the element
// joined with the current segment when the position is already past it
// (dot product), else that element; -1 without a match or on the last.
//
// Ownership: the rules own the tracker of the running level (memory tag
// Navigation); it holds one reference on the graph's handle, resolving the
// graph at construction, and owns its search. Threads: the simulation
// thread. Failures: a tracker whose graph did not load does nothing.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"

class NavigationSystemGraph;
class NavSystemSearch;
struct NavWaypoint;

class PathTracker {
public:
  // Holds the handle and resolves it through the resource system at once.
  explicit PathTracker(RsRef<NavigationSystemGraph> graph);
  // Over a graph the caller keeps alive (tools and tests).
  explicit PathTracker(NavigationSystemGraph* graph);
  ~PathTracker();
  PathTracker(const PathTracker&) = delete;
  PathTracker& operator=(const PathTracker&) = delete;

  void SetGoal(const vec3& position);
  void ClearGoal();
  void Update(const vec3& position);

  // The id of the segment nearest to `point` (route segments favoured),
  // or -1.
  u32 FindNearestSegment(const vec3& point) const;

  RsRef<NavigationSystemGraph> GetGraph() const { return m_graphRef; }
  NavigationSystemGraph* GetLoadedGraph() const { return m_graph; }
  const NavSystemSearch* GetSearch() const { return m_search; }
  const vec3& GetTrackedPosition() const { return m_trackedPosition; }
  u32 GetCurrentSegment() const { return m_currentSegment; }
  const vec3& GetGoalPosition() const { return m_goalPosition; }
  u32 GetGoalSegment() const { return m_goalSegment; }
  bool IsGoalSet() const { return m_goalSet; }
  s32 GetRouteIndex() const { return m_routeIndex; }
  const Array<NavWaypoint*>& GetRoute() const { return m_route; }
  const Array<NavWaypoint*>& GetJunctionMembers() const { return m_junctionMembers; }
  // Update calls so far, with a graph or not.
  u32 GetUpdateCount() const { return m_updates; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  void MakeSearch();
  void ClearRoute();
  void Plan();
  void FindRouteIndex();

  RsRef<NavigationSystemGraph> m_graphRef;
  NavigationSystemGraph* m_graph = nullptr;
  NavSystemSearch* m_search = nullptr;
  vec3 m_trackedPosition{0, 0, 0};
  u32 m_currentSegment = 0xFFFFFFFFu;
  vec3 m_goalPosition{0, 0, 0};
  u32 m_goalSegment = 0xFFFFFFFFu;
  bool m_goalSet = false;
  s32 m_routeIndex = -1;
  Array<NavWaypoint*> m_route;
  Array<NavWaypoint*> m_junctionMembers;
  u32 m_updates = 0;
};
