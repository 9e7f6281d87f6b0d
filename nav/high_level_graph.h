// HighLevelGraph: the world grid of the loaded path tiles and its rebuild
// bracket. The grid (set when a level starts) has an origin (the world
// position of cell (0, 0)), a tile size in cells, the level's tile range,
// a 32 x 32 table of the loaded TileNavData (entry (z offset + cz / tile
// size z) x 32 + x offset + cx / tile size x, offsets = first tile + 16),
// the loaded tiles in load order and the active ones (loaded tiles with
// graph data, in loaded order, each knowing its place there).
//
// A tile's unique id is its slot in the table: handles of patches and
// entrances resolve through it (GetTileNavData).
//
// Every rebuild and region update waits for the path jobs, makes the
// route search (nav/route_planning.h) again over the active tiles and
// re-queues the path requests (nav/path_requests.h). Placed tiles take the
// applied path obstructions; unloaded ones drop them.
//
// Threads: the simulation thread. Failures: a grid whose slots leave the
// table is refused (false, one ERROR); a tile that cannot be placed is
// null.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "nav/path_requests.h"

class PathTileData;
struct TileNavData;

constexpr u32 kWorldGridSide = 32;
constexpr u32 kWorldGridTiles = kWorldGridSide * kWorldGridSide;

struct WorldGrid {
  vec3 origin;
  vec3 tileSize;
  s32 tileSizeX = 0;
  s32 tileSizeZ = 0;
  s32 tilesX = 0;
  s32 tilesZ = 0;
  s32 xOffset = 0;
  s32 zOffset = 0;
  // The level's water height, for the cells rebuilt by region updates.
  f32 waterHeight = 0;
  TileNavData* table[kWorldGridTiles] = {};
  Array<TileNavData*> loaded{kMEMTAG_HLG};
  Array<TileNavData*> active{kMEMTAG_HLG};
  bool rebuilding = false;
};

class HighLevelGraph {
public:
  static void BeginRebuild();
  // Lists the loaded tiles with graph data as active, in loaded order.
  static void EndRebuild();
  static bool IsRebuilding();
  // Re-evaluates every active tile inside the 2D boxes (x = min x, y = min
  // z, z = max x, w = max z).
  static void UpdatePathRegions(const Array<vec4>& boxes);
  // The tile table entry of a unique id; null where none is loaded or the
  // id lies outside the table.
  static TileNavData* GetTileNavData(u32 uniqueId);
  static void SetTileNavData(u32 uniqueId, TileNavData* tile);
  // What attached tiles hold as their owner (the ready flag).
  static void* GetSearchHolder();
  // Appends the handles of the active tiles' terrain patches whose blocks
  // overlap the box.
  static void CollectPatchesInBox(Array<u32>& handles, const vec4& box);
};

// Opens a rebuild bracket for a scope unless one is open already, so that
// work done inside an enclosing bracket is rebuilt once, at its end.
class NavRebuildScope {
public:
  NavRebuildScope() : m_opened(!HighLevelGraph::IsRebuilding()) {
    if (m_opened) HighLevelGraph::BeginRebuild();
  }
  ~NavRebuildScope() {
    if (m_opened) HighLevelGraph::EndRebuild();
  }
  NavRebuildScope(const NavRebuildScope&) = delete;
  NavRebuildScope& operator=(const NavRebuildScope&) = delete;

private:
  bool m_opened;
};

const WorldGrid& GetWorldGrid();
// Stores the grid and clears the tile table; refuses (false, one ERROR) a
// tile range whose slots leave the table.
bool SetWorldGrid(const vec3& tileSize, const vec3& origin, s32 firstTileX, s32 lastTileX, s32 firstTileZ,
                  s32 lastTileZ);
void SetWorldGridWaterHeight(f32 height);
// Locks the path data of the tile at (tileX, tileZ) (loading it at once
// when absent), places it at `origin` and lists it; null (nothing kept
// locked) when it does not load or the tile lies outside the table.
TileNavData* AddTilePathData(f32 tileX, f32 tileZ, RsRef<PathTileData> data, const vec3& origin);
// Clears its slot, drops it from the loaded tiles (the last takes its
// place) and unlocks its resource, which may unload it.
void RemoveTilePathData(TileNavData* tile);
// Detaches the tile when it has graph data, inside a rebuild bracket.
void DetachTilePathData(TileNavData* tile);
// Detaches and removes every loaded tile.
void ClearTilePathData();

// The global cell of a world position: trunc(x - origin + 1) - 1.
s32 WorldCellX(f32 x);
s32 WorldCellZ(f32 z);
// The tile holding a global cell; null for negative or out-of-range cells.
TileNavData* TileAtCell(s32 cx, s32 cz);

