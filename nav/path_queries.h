// Path position queries: the questions movement asks without a search, on
// the world grid and the loaded tiles: the patch and node under a point,
// whether an agent may stand there, the walkable height, how far a
// straight move goes, the first pathable point along a segment and the
// nearest pathable point around a blocked one.
//
// A point's cell is trunc(x - origin + 1) - 1 (the floor right of and above
// the origin); negative cells find nothing. While path finding is disabled
// ("bDisablePathFinding") every position is pathable.
//
// Threads: read-only; the simulation thread, and path jobs while no graph
// changes. Failures: false or null where nothing lies under a point.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

class Entity;
class NavMeshPatch;
class Patch;

// The patch under the point in its tile and its graph's node there.
bool FindPathNode(const vec3& point, Patch** patch, u32* node);
// Of all active tiles' nav meshes, the one whose surface over the point
// lies highest above the terrain height there less 1; null when none.
NavMeshPatch* FindNavMeshPatchAt(const vec3& point);
bool IsPositionPathable(f32 x, f32 y, f32 z, f32 radius);
inline bool IsPositionPathable(const vec3& p, f32 radius) { return IsPositionPathable(p.x, p.y, p.z, radius); }
bool GetPathHeightAt(const vec3& point, f32* height);
// The graph's direct trace from the patch under `from`; without a patch
// the stop is `from` and the answer false. `flags` is handed on unused.
bool TraceAlongGraph(const vec3& from, const vec3& to, Entity* mover, s32* cost, vec3* stop, u32 flags);
// The first pathable sample from `from` towards `to` every `step` units
// (a step of 0 or less tests `from` alone).
bool FindPathableAlongSegment(const vec3& from, const vec3& to, vec3* out, f32 radius, f32 step);
// Rings of candidates around `center` along `direction` turned by 0, 15,
// -15, 30, ... degrees up to `maxAngle`, at distance r + radius; r starts
// at `startDistance` and becomes 1, then doubles, up to `maxDistance` (at
// most 32 rings when a distance is not finite). A candidate within
// `heightTolerance` of the center's height wins at once; otherwise the
// ring's closest in height. `out` gets the answer (the center when none).
bool FindNearestPathablePoint(const vec3& center, const vec3& direction, f32 startDistance, vec3* out, f32 radius,
                              f32 maxDistance, f32 heightTolerance, f32 maxAngle);
