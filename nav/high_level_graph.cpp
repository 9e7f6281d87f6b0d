/*
 * Maps world positions to loaded path tiles and keeps the route search in step with them.
 * SetWorldGrid comes first, since slots are computed from its sizes and offsets; AddTilePathData
 * then locks a tile's resource and lists it as loaded, and the next EndRebuild makes it active if
 * it has graph data. Removal runs the other way: DetachTilePathData inside a rebuild, then
 * RemoveTilePathData, which gives up the lock. They share one static grid, whose active list stays
 * empty while a rebuild is open.
 */
#include "nav/high_level_graph.h"

#include "core/log/log.h"
#include "nav/nav_resource_refs.h"
#include "nav/path_obstruction.h"
#include "nav/path_tile_data.h"
#include "nav/route_planning.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

WorldGrid g_worldGrid;
// What attached tiles point at until the search object exists.
u8 g_searchHolder = 0;

// The table slot of a tile's first cell.
s64 WorldGridSlot(s64 cellX, s64 cellZ) {
  const WorldGrid& grid = g_worldGrid;
  // Negative cells are turned away before the division, which rounds toward zero and would put
  // cell -1 in tile 0; the size test keeps an unset grid from dividing by zero.
  if (cellX < 0 || cellZ < 0 || grid.tileSizeX <= 0 || grid.tileSizeZ <= 0) return -1;
  const s64 tx = cellX / grid.tileSizeX, tz = cellZ / grid.tileSizeZ;
  if (tx >= grid.tilesX || tz >= grid.tilesZ) return -1;
  // With tiles -2..1 by -1..0 of 64 cells the offsets are 14 and 15, so cell (130, 70) lies in
  // tile (2, 1) and gets slot (15 + 1) * 32 + 14 + 2 = 528.
  const s64 slot = (grid.zOffset + tz) * kWorldGridSide + grid.xOffset + tx;
  return slot >= 0 && slot < s64(kWorldGridTiles) ? slot : -1;
}

s32 WorldCell(f32 value, f32 origin) {
  const f32 shifted = value - origin + 1.0f;
  // Far outside the grid (or not a number): no cell.
  if (!(shifted > -2147483000.0f && shifted < 2147483000.0f)) return -1;
  // The added 1 keeps the cast from rounding positions just below the origin up to cell 0: -0.5
  // becomes 0.5, then 0, then -1, while 3.7 gives 3.
  return s32(shifted) - 1;
}

}  // namespace

const WorldGrid& GetWorldGrid() { return g_worldGrid; }

bool SetWorldGrid(const vec3& tileSize, const vec3& origin, s32 firstTileX, s32 lastTileX, s32 firstTileZ,
                  s32 lastTileZ) {
  const s64 xOffset = s64(firstTileX) + 16, zOffset = s64(firstTileZ) + 16;
  const s64 tilesX = s64(lastTileX) - firstTileX + 1, tilesZ = s64(lastTileZ) - firstTileZ + 1;
  // Checked before anything is stored, so a refused range leaves the former grid in use. The
  // offset of 16 admits tiles -16 to 15.
  if (xOffset < 0 || zOffset < 0 || tilesX <= 0 || tilesZ <= 0 || xOffset + tilesX > kWorldGridSide ||
      zOffset + tilesZ > kWorldGridSide) {
    Log::Print(kLOGCHAN_0, kLOG_Error, "SetWorldGrid: tiles %d..%d x %d..%d leave the %ux%u tile table", firstTileX,
               lastTileX, firstTileZ, lastTileZ, kWorldGridSide, kWorldGridSide);
    return false;
  }
  WorldGrid& grid = g_worldGrid;
  grid.origin = origin;
  // Terrain graphs count their cells from the same origin.
  TerrainGraph::SetWorldGridOrigin(origin);
  grid.tileSize = tileSize;
  grid.tileSizeX = s32(tileSize.x);
  grid.tileSizeZ = s32(tileSize.z);
  grid.tilesX = s32(tilesX);
  grid.tilesZ = s32(tilesZ);
  grid.xOffset = s32(xOffset);
  grid.zOffset = s32(zOffset);
  // Only the table is emptied; the loaded and active lists keep their entries, so earlier tiles
  // have to be removed with ClearTilePathData beforehand.
  for (TileNavData*& entry : grid.table) entry = nullptr;
  return true;
}

void SetWorldGridWaterHeight(f32 height) { g_worldGrid.waterHeight = height; }

s32 WorldCellX(f32 x) { return WorldCell(x, g_worldGrid.origin.x); }
s32 WorldCellZ(f32 z) { return WorldCell(z, g_worldGrid.origin.z); }

TileNavData* TileAtCell(s32 cx, s32 cz) {
  const s64 slot = WorldGridSlot(cx, cz);
  return slot >= 0 ? g_worldGrid.table[slot] : nullptr;
}

TileNavData* AddTilePathData(f32 tileX, f32 tileZ, RsRef<PathTileData> data, const vec3& origin) {
  WorldGrid& grid = g_worldGrid;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!data.IsValid() || table == nullptr || data.Row() >= table->GetRowCount()) return nullptr;
  // Pinned while placed (loaded at once when it is not): a sweep of unused
  // tile resources must not unload it from under the grid.
  auto* loaded = static_cast<PathTileData*>(table->Lock(data.Row(), PathTileDataDescriptor()));
  // Tile numbers count from the middle of the grid: with 4 tiles of 64 cells, tile -2 starts at
  // cell 0 and tile 1 at cell 192.
  const s64 cellX = (s64(s32(tileX)) + grid.tilesX / 2) * grid.tileSizeX;
  const s64 cellZ = (s64(s32(tileZ)) + grid.tilesZ / 2) * grid.tileSizeZ;
  const s64 slot = WorldGridSlot(cellX, cellZ);
  if (loaded == nullptr || loaded->navData == nullptr || slot < 0) {
    table->Unlock(data.Row(), PathTileDataDescriptor());
    return nullptr;
  }
  loaded->navData->ownRef = data;  // the row RemoveTilePathData unlocks
  TileNavData* tile = loaded->navData;
  tile->Place(origin, s32(cellX), s32(cellZ));
  grid.table[slot] = tile;
  grid.loaded.PushBack(tile);
  GetPathObstructionSet().ApplyToTile(tile);
  return tile;
}

void RemoveTilePathData(TileNavData* tile) {
  if (tile == nullptr) return;
  WorldGrid& grid = g_worldGrid;
  // The whole table is searched, as SetTileNavData can have put the tile in another slot.
  for (TileNavData*& entry : grid.table)
    if (entry == tile) entry = nullptr;
  const s32 at = grid.loaded.Find(tile);
  if (at >= 0) grid.loaded.RemoveAtSwap(u32(at));
  const s32 active = grid.active.Find(tile);
  if (active >= 0) grid.active.RemoveAtSwap(u32(active));
  while (!tile->obstructedPatches.IsEmpty()) tile->obstructedPatches.Back()->ClearObstructions();
  tile->obstructedPatches.Free();
  // Last: the unlock may unload the resource and the tile with it.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsRef<PathTileData> own = tile->ownRef;
  if (own.IsValid() && table != nullptr && own.Row() < table->GetRowCount())
    table->Unlock(own.Row(), PathTileDataDescriptor());
}

void DetachTilePathData(TileNavData* tile) {
  if (tile == nullptr || !tile->HasGraphData()) return;
  // Opened before Detach, so that the path jobs have finished and the search is gone when the tile
  // changes; closing it lists the active tiles anew.
  NavRebuildScope rebuild;
  tile->Detach();
}

void ClearTilePathData() {
  WorldGrid& grid = g_worldGrid;
  if (!grid.loaded.IsEmpty()) {
    // One rebuild for all the tiles, not one each.
    NavRebuildScope rebuild;
    while (!grid.loaded.IsEmpty()) {
      TileNavData* tile = grid.loaded.Back();
      DetachTilePathData(tile);
      RemoveTilePathData(tile);
    }
  }
  grid.active.Free();
  grid.loaded.Free();
  for (TileNavData*& entry : grid.table) entry = nullptr;
  // Closing the scope above made a new search, which has to go too.
  DeleteHighLevelSearch();
}

void HighLevelGraph::BeginRebuild() {
  WaitForPathJobs();
  DeleteHighLevelSearch();
  g_worldGrid.rebuilding = true;
  g_worldGrid.active.SetCount(0);
}

void HighLevelGraph::EndRebuild() {
  WorldGrid& grid = g_worldGrid;
  grid.active.SetCount(0);
  for (TileNavData* tile : grid.loaded) {
    if (!tile->HasGraphData()) continue;
    tile->activeIndex = s32(grid.active.Count());
    grid.active.PushBack(tile);
  }
  CreateHighLevelSearch();
  RequeuePathRequests();
  // Cleared last, so that a NavRebuildScope opened during the steps above starts no second
  // rebuild.
  grid.rebuilding = false;
}

bool HighLevelGraph::IsRebuilding() { return g_worldGrid.rebuilding; }

void HighLevelGraph::UpdatePathRegions(const Array<vec4>& boxes) {
  if (boxes.IsEmpty()) return;
  // A NavRebuildScope would not do here: BeginRebuild empties the active list that the loop walks.
  WaitForPathJobs();
  DeleteHighLevelSearch();
  for (TileNavData* tile : g_worldGrid.active) tile->UpdatePathRegions(boxes.Data(), boxes.Count());
  CreateHighLevelSearch();
  RequeuePathRequests();
}

TileNavData* HighLevelGraph::GetTileNavData(u32 uniqueId) {
  return uniqueId < kWorldGridTiles ? g_worldGrid.table[uniqueId] : nullptr;
}

void HighLevelGraph::SetTileNavData(u32 uniqueId, TileNavData* tile) {
  if (uniqueId < kWorldGridTiles) g_worldGrid.table[uniqueId] = tile;
}

void* HighLevelGraph::GetSearchHolder() { return &g_searchHolder; }

void HighLevelGraph::CollectPatchesInBox(Array<u32>& handles, const vec4& box) {
  // Inside a rebuild bracket this appends nothing, as no tile is active then.
  for (TileNavData* tile : g_worldGrid.active) tile->CollectRegionPatches(handles, &box, 1);
}

