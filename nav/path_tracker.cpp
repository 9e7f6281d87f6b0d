#include "nav/path_tracker.h"

#include "core/memory/memory.h"
#include "nav/nav_resource_refs.h"
#include "resource/handles/rs_handle.h"

PathTracker::PathTracker(RsRef<NavigationSystemGraph> graph) : m_graph(graph) {
  if (m_graph.IsValid()) m_graph.AddRef();
}

PathTracker::~PathTracker() {
  if (m_graph.IsValid()) m_graph.Release();
}

void PathTracker::Update(const vec3& position) {
  m_position = position;
  ++m_updates;
}

void* PathTracker::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Navigation); }

void PathTracker::operator delete(void* block) noexcept { MemDelete(block); }
