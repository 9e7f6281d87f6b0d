/*
 * Answers questions about a world position by finding the tile under it, then the patch and graph
 * node there, and asking that patch's graph about clearance, height or a straight trace. The two
 * searches for a usable point build on the single-point test and try candidates in a fixed order.
 * While path finding is disabled, the single-point test accepts any position.
 */
#include "nav/path_queries.h"

#include <cmath>

#include "nav/high_level_graph.h"
#include "nav/navigation_graph.h"
#include "nav/patch.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"

namespace {

constexpr f32 kNoHeight = -1000000000.0f;
constexpr u32 kUnboundedRings = 32;
constexpr u32 kFullTurnSteps = 24;

}  // namespace

bool FindPathNode(const vec3& point, Patch** patch, u32* node) {
  *patch = nullptr;
  const s32 cx = WorldCellX(point.x), cz = WorldCellZ(point.z);
  const TileNavData* tile = TileAtCell(cx, cz);
  return tile != nullptr && tile->LocateCell(cz, cx, point, patch, node);
}

// The starting height lets a mesh lie less than 1 below the terrain and still win: over terrain at
// 10, a mesh at 9.5 beats the bar of 9 and one at 8.5 does not. Without terrain the bar is
// kNoHeight.
NavMeshPatch* FindNavMeshPatchAt(const vec3& point) {
  f32 best = kNoHeight;
  NavMeshPatch* found = nullptr;
  const TileNavData* under = TileAtCell(WorldCellX(point.x), WorldCellZ(point.z));
  if (const TerrainPatch* terrain = under != nullptr ? under->PatchAtPoint(point) : nullptr) {
    const TerrainGraph* graph = terrain->GetTerrainGraph();
    best = graph->GetHeightAt(graph->GetNodeAtXZ(point.x, point.z), point) - 1.0f;
  }
  for (TileNavData* tile : GetWorldGrid().active) {
    for (u32 i = 0; i < tile->navMeshPatchCount; ++i) {
      NavMeshPatch& patch = tile->navMeshPatches[i];
      u32 node = 0;
      if (!patch.GetGraph()->FindNode(point, &node)) continue;
      vec3 projected;
      patch.GetGraph()->ProjectToNode(&projected, node, point);
      if (projected.y > best) {
        best = projected.y;
        found = &patch;
      }
    }
  }
  return found;
}

bool IsPositionPathable(f32 x, f32 y, f32 z, f32 radius) {
  if (IsPathFindingDisabled()) return true;
  Patch* patch = nullptr;
  u32 node = 0;
  if (!FindPathNode(vec3(x, y, z), &patch, &node)) return false;
  return patch->GetGraph()->HasClearance(x, y, z, radius, node);
}

bool GetPathHeightAt(const vec3& point, f32* height) {
  Patch* patch = nullptr;
  u32 node = 0;
  if (!FindPathNode(point, &patch, &node)) return false;
  vec3 position;
  patch->GetGraph()->GetNodePosition(&position, node);
  *height = position.y;
  return true;
}

bool TraceAlongGraph(const vec3& from, const vec3& to, Entity* mover, s32* cost, vec3* stop, u32 /*flags*/) {
  const s32 cx = WorldCellX(from.x), cz = WorldCellZ(from.z);
  const TileNavData* tile = TileAtCell(cx, cz);
  Patch* patch = tile != nullptr ? tile->FindPatchAtCell(cx, cz, from) : nullptr;
  if (patch == nullptr || patch->GetGraph() == nullptr) {
    *stop = from;
    return false;
  }
  return patch->GetGraph()->TraceDirectPath(from, to, mover, cost, stop);
}

bool FindPathableAlongSegment(const vec3& from, const vec3& to, vec3* out, f32 radius, f32 step) {
  if (IsPathFindingDisabled()) {
    *out = from;
    return true;
  }
  // Without a forward step the walk would never end: `from` alone.
  if (!(step > 0)) {
    if (!IsPositionPathable(from, radius)) return false;
    *out = from;
    return true;
  }
  const vec3 d = to - from;
  f32 length = d.Length();
  // A length near zero keeps d as it is, avoiding a division by almost nothing.
  const vec3 stepVector = (length >= 0.00001f ? d * (1.0f / length) : d) * step;
  vec3 sample = from;
  while (true) {
    if (IsPositionPathable(sample, radius)) {
      *out = sample;
      return true;
    }
    length -= step;
    // Written as a negation so that a NaN length also ends the walk; out stays untouched on this
    // failure.
    if (!(length >= step)) return false;
    sample = sample + stepVector;
  }
}

bool FindNearestPathablePoint(const vec3& center, const vec3& direction, f32 startDistance, vec3* out, f32 radius,
                              f32 maxDistance, f32 heightTolerance, f32 maxAngle) {
  vec3 best = center;
  bool found = false;
  f32 bestDifference = 0;
  const bool bounded = std::isfinite(startDistance) && std::isfinite(maxDistance);
  f32 r = startDistance;
  auto test = [&](f32 degrees) {
    const f64 angle = f64(degrees) * 3.14159265358979323846 / 180.0;
    const f32 c = f32(std::cos(angle)), s = f32(std::sin(angle));
    // Turns the direction about the vertical axis and keeps y: +90 degrees takes +Z to +X.
    const vec3 turned(direction.x * c + direction.z * s, direction.y, direction.z * c - direction.x * s);
    const vec3 candidate = center + turned * (r + radius);
    if (!IsPositionPathable(candidate, radius)) return false;
    const f32 difference = std::fabs(candidate.y - center.y);
    // A candidate within the tolerance wins at once; others only compete for the smallest height
    // difference while the ring goes on.
    if (difference < heightTolerance) {
      best = candidate;
      return true;
    }
    if (!found || difference < bestDifference) {
      found = true;
      best = candidate;
      bestDifference = difference;
    }
    return false;
  };
  for (u32 ring = 0;; ++ring) {
    if (test(0)) {
      *out = best;
      return true;
    }
    // Past a full turn the directions repeat: an unbounded angle stops there.
    for (u32 k = 1; k <= kFullTurnSteps && f32(k) * 15.0f <= maxAngle; ++k) {
      // Works outwards from the wanted direction: 15, -15, 30, -30 and so on, so a maxAngle of 45
      // gives three pairs.
      if (test(f32(k) * 15.0f) || test(-f32(k) * 15.0f)) {
        *out = best;
        return true;
      }
    }
    // A pathable candidate outside the tolerance still ends the search after its ring, ahead of
    // wider rings.
    if (found) break;
    // A start of 0.5 gives radii 0.5, 1, 2, 4; the floor of 1 lets a start of 0 grow.
    r = r < 1.0f ? 1.0f : r * 2.0f;
    if (r > maxDistance) break;
    // With an infinite or NaN distance the check above may never end the loop, so the ring count
    // does.
    if (!bounded && ring + 1 >= kUnboundedRings) break;
  }
  *out = best;
  return found;
}
