// PathTracker: follows the local player across the level's navigation
// system graph, so the path queries of the level know where the player is.
// It is made for one graph handle and told the player's position once per
// game-world step.
//
// The graph's search is not built yet: the tracker holds its graph (one
// reference on the handle for its lifetime) and keeps the last position it
// was given and how many updates it had.
//
// Ownership: the rules own the tracker of the running level (memory tag
// Navigation); destroying it releases the handle. Threads: main thread.
// Failures: none; an invalid handle holds nothing.
#pragma once

#include <cstddef>

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"

class NavigationSystemGraph;

class PathTracker {
public:
  explicit PathTracker(RsRef<NavigationSystemGraph> graph);
  ~PathTracker();
  PathTracker(const PathTracker&) = delete;
  PathTracker& operator=(const PathTracker&) = delete;

  void Update(const vec3& position);

  RsRef<NavigationSystemGraph> GetGraph() const { return m_graph; }
  const vec3& GetLastPosition() const { return m_position; }
  u32 GetUpdateCount() const { return m_updates; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  RsRef<NavigationSystemGraph> m_graph;
  vec3 m_position{0, 0, 0};
  u32 m_updates = 0;
};
