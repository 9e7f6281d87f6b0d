// The terrain path graph as the tiles see it: one patch per terrain tile,
// made from the tile's path data at an origin, linked to the patches of
// its eight neighbours while active, each change inside the high-level
// graph's rebuild bracket (nav/high_level_graph.h).
//
// The terrain tiles do not place their path tiles in the world grid yet
// (AddTilePathData), so a patch keeps the handle and origin it was made
// from and nothing else; every operation is written to the terrain graph's
// call log (GetTerrainGraphLog) so that callers can be checked for what
// they asked and in which order.
//
// Neighbour directions run clockwise from (0, -1) in (column offset, row
// offset); the opposite of direction d is (d + 4) mod 8.
//
// Ownership: CreateTerrainPatch hands out a patch the caller gives back
// through ReleaseTerrainPatch. Threads: the main thread. Failures: none;
// every call makes a patch.
#pragma once

#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "nav/high_level_graph.h"

class PathTileData;
struct TileNavData;

constexpr s32 kNavPatchDirectionCount = 8;
// (column offset, row offset) of each neighbour direction.
extern const s32 kNavPatchDirections[kNavPatchDirectionCount][2];

struct TerrainGraphPatch {
  bool active = false;
  TerrainGraphPatch* neighbours[kNavPatchDirectionCount] = {};
  RsRef<PathTileData> pathData;
  vec3 origin;
  // The object the patch belongs to (its terrain tile).
  void* owner = nullptr;
};


TerrainGraphPatch* CreateTerrainPatch(RsRef<PathTileData> pathData, const vec3& origin);
// Deactivates the patch when active, unlinks it and frees it.
void ReleaseTerrainPatch(TerrainGraphPatch* patch);
// Registers the patch with the graph and links it both ways to its active
// neighbours; inside a rebuild bracket unless one is open.
void ActivateTerrainPatch(TerrainGraphPatch* patch);
// Unlinks the patch from its neighbours; inside a rebuild bracket unless
// one is open.
void DeactivateTerrainPatch(TerrainGraphPatch* patch);

// One line per call ("create (x, y, z)", "release", "activate",
// "deactivate", "begin", "end", "regions <count>"), oldest first.
const std::vector<std::string>& GetTerrainGraphLog();
void ClearTerrainGraphLog();
// Patches created and not yet released.
u32 GetLiveTerrainPatchCount();
