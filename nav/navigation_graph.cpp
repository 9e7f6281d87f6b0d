/*
 * Gives a walkable graph its shared default behaviour and offers helpers for agent settings,
 * number conversion and stream checks. The queries for validity, direct paths and x-z positions
 * are built on the virtual ones a concrete graph supplies. The agent and mover variants of the
 * modifier factory fetch settings, then go through the virtual CreateCostModifier, so a graph that
 * overrides that one call serves both.
 */
#include "nav/navigation_graph.h"

#include <cmath>

#include "nav/route_planning.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"

NavAgentSettings GetAgentNavigationSettings(const CoNavigation* navigation) {
  // The navigation component is not built yet: every agent moves with the
  // defaults until it can say otherwise.
  (void)navigation;
  return NavAgentSettings();
}

NavAgentSettings GetMoverNavigationSettings(Entity* mover) {
  (void)mover;
  return GetAgentNavigationSettings(nullptr);
}

s32 NavTruncate(f32 value) {
  // NaN compares false with both limits below, so without this test it would reach the cast, whose
  // result is then undefined.
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return 0x7fffffff;
  if (value <= -2147483648.0f) return s32(0x80000000u);
  return s32(value);
}

bool NavStreamHolds(const EndianStream& stream, u64 count, u64 size) {
  const s64 left = stream.GetFile().Remaining();
  const u64 bytes = count * size;
  // A negative remainder means the length is unknown; the limit is then 2^30 bytes, so 12-byte
  // records pass up to a count of 89478485.
  if (left < 0) return bytes <= (u64(1) << 30);
  return bytes <= u64(left);
}

u32 NavigationGraph::GetEdgeKey(u32 node, u32 edge) const {
  (void)node;
  return edge;
}

NavGraphSearch* NavigationGraph::AcquireSearch() { return nullptr; }

void NavigationGraph::ReleaseSearch(NavGraphSearch* search) { (void)search; }

NavGraphCostModifier* NavigationGraph::CreateCostModifier(f32 radius, f32 preferredClearance) {
  (void)radius;
  (void)preferredClearance;
  return nullptr;
}

NavGraphCostModifier* NavigationGraph::CloneCostModifier(const HLGCostModifier* context) {
  if (context == nullptr) return nullptr;
  return IsNavMesh() ? context->CloneNavMeshModifier() : context->CloneTerrainModifier();
}

NavGraphCostModifier* NavigationGraph::CreateCostModifierForAgent(const CoNavigation* navigation) {
  const NavAgentSettings settings = GetAgentNavigationSettings(navigation);
  return CreateCostModifier(settings.radius, settings.preferredClearance);
}

NavGraphCostModifier* NavigationGraph::CreateCostModifierForMover(Entity* mover) {
  const NavAgentSettings settings = GetMoverNavigationSettings(mover);
  return CreateCostModifier(settings.radius, settings.preferredClearance);
}

// The z coordinate lands in the second component of the vec2.
vec2 NavigationGraph::GetNodePositionXZ(vec2* out, u32 node) const {
  vec3 position;
  GetNodePosition(&position, node);
  *out = vec2(position.x, position.z);
  return *out;
}

bool NavigationGraph::IsPointValid(f32 x, f32 y, f32 z, f32 radius) const {
  u32 node = 0;
  if (!FindNode(vec3(x, y, z), &node)) return false;
  return HasClearance(x, y, z, radius, node);
}

bool NavigationGraph::CheckDirectPath(const vec3& start, const vec3& end, Entity* mover) const {
  s32 cost = 0;
  vec3 stop;
  return TraceDirectPath(start, end, mover, &cost, &stop);
}
