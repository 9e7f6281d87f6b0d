/*
 * Maps world positions to tiles, decides when the window of tiles should move and looks tiles up.
 * The table keyed by tile holds the slots; the square grid around the centre tile only borrows
 * them for direct indexing. StartAt and ResetAt leave a pending reset for Update. StartAt also
 * settles the cell size, on which TileAt depends, and then runs Update itself.
 */
#include "world/tiles/tile_manager.h"

#include <cmath>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "object/entity/entity.h"
#include "resource/clumps/clump.h"
#include "physics/physics_world.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/terrain_tile.h"
#include "world/tiles/tile_data.h"

namespace {

// Truncation toward zero rounds down for tiles down to -1000 once the
// coordinate is lifted by this many tiles.
constexpr f64 kTileLift = 1000.0;

// Tiles are centred on multiples of the tile size, shifted by half a cell. With tile size 100,
// cell size 1 and origin 0, position 60 gives 0.595 + 1000.5 = 1001.095, so tile 1; -60 gives
// 999.895, so tile -1, where truncation without the lift would give 0.
s32 TileManagerCoordinate(f32 position, f32 gridOrigin, f32 cellSize, f32 tileSize) {
  const f64 lifted = f64((position - gridOrigin - cellSize * 0.5f) / tileSize) + kTileLift + 0.5;
  return s32(std::trunc(lifted)) - s32(kTileLift);
}

}  // namespace

TileManager::TileManager(s32 mode, const vec3& tileSize, Level* level, s32 activeHalf, s32 visualHalf)
    : m_level(level), m_tileSize(tileSize), m_mode(mode) {
  // A negative half size becomes 0, a window of one tile. The visual half is compared with the
  // clamped value, so this line comes first.
  m_activeHalf = activeHalf > 0 ? activeHalf : 0;
  m_visualHalf = visualHalf > m_activeHalf ? visualHalf : m_activeHalf;
  for (Pair<s32>& near : m_nearSet) near = Pair<s32>{-1000, -1000};
  const LevelData* data = level != nullptr ? level->GetLevelData() : nullptr;
  if (data != nullptr) m_gridOrigin = vec3(data->OriginOffset.x, 0.0f, data->OriginOffset.y);
  const u32 side = u32(2 * m_activeHalf + 1);
  m_grid = static_cast<TileSlot***>(MemNew(sizeof(TileSlot**) * side, kMEMTAG_Level));
  if (m_grid != nullptr) {
    for (u32 i = 0; i < side; ++i) {
      m_grid[i] = static_cast<TileSlot**>(MemNew(sizeof(TileSlot*) * side, kMEMTAG_Level));
      // A row that could not be allocated stays null; code that indexes the grid has to test for
      // it.
      if (m_grid[i] != nullptr)
        for (u32 j = 0; j < side; ++j) m_grid[i][j] = nullptr;
    }
  }
  plat::InitializeCriticalSection(&m_lock, 0);
}

TileManager::~TileManager() {
  // Tracked records go without waking anything.
  for (auto& entry : m_tracked) {
    // The record lives in raw allocator memory, so its destructor is run by hand before MemFree;
    // the slots below are treated the same way.
    entry.value->~TrackedObject();
    MemFree(entry.value);
  }
  m_tracked.Clear();
  m_trackOrder.Free();
  for (auto& entry : m_tiles) {
    TileSlot* slot = entry.value;
    if (TerrainTile* tile = slot->tile) {
      // The path data is reached through the tile, so it is detached before the tile is deleted.
      if (TileNavData* patch = tile->GetNavPatch(); patch != nullptr && patch->IsReady()) DetachTilePathData(patch);
      delete tile;
    }
    Clump::Delete(slot->mainClump);
    Clump::Delete(slot->placedClump);
    slot->~TileSlot();
    MemFree(slot);
  }
  m_tiles.Clear();
  ReleaseFarView();
  if (m_grid != nullptr) {
    const u32 side = u32(2 * m_activeHalf + 1);
    for (u32 i = 0; i < side; ++i) MemDelete(m_grid[i]);
    MemDelete(m_grid);
  }
  plat::DeleteCriticalSection(&m_lock);
}

void TileManager::TileAt(const vec3& position, s32& column, s32& row) const {
  column = TileManagerCoordinate(position.x, m_gridOrigin.x, m_cellSize[0], m_tileSize.x);
  row = TileManagerCoordinate(position.z, m_gridOrigin.z, m_cellSize[1], m_tileSize.z);
}

namespace {

// The sample count per side of a heightfield, read under its lock; 0 when
// the handle names nothing resident or loadable.
u32 TileManagerHeightfieldSide(RsRef<Heightfield> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return 0;
  // The side is copied out under the lock, so no pointer into the resource outlives Unlock, which
  // also runs when the load fails.
  table->Lock(handle.Row(), RsTypeOf<Heightfield>::Descriptor());
  const auto* heightfield = static_cast<const Heightfield*>(GetResourceInstance(
      table, handle.Row(), RsTypeOf<Heightfield>::Descriptor(), kRsPriority_Blocking, false, true, false));
  const u32 side = heightfield != nullptr ? heightfield->side : 0;
  table->Unlock(handle.Row(), RsTypeOf<Heightfield>::Descriptor());
  return side;
}

}  // namespace

void TileManager::StartAt(const vec3& position) {
  m_pendingPosition = position;
  m_resetPending = 1;
  m_pendingMode = 1;

  s32 column = 0, row = 0;
  TileAt(position, column, row);
  const LevelData* data = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  // Reads the base table directly, so an override of the current game state has no influence on
  // the cell size.
  const TileData* tile = data != nullptr ? data->AggregateTiles.Find(Pair<s32>{column, row}) : nullptr;
  const u32 side = tile != nullptr ? TileManagerHeightfieldSide(tile->Heightfield) : 0;
  if (side == 0) {
    // A side of 0 would make the cell size infinite and every later tile
    // coordinate meaningless; the unit cell keeps the mapping usable.
    Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "TileManager: start tile (%d,%d) has no heightfield, cell size kept at 1",
               column, row);
  } else {
    // The mask keeps the shift below 32, beyond which it would be undefined. A nonzero side
    // implies that data is not null. With shift 1, tile width 128 and side 64, the cell is 2 * 128
    // / 64 = 4 wide.
    const f32 scale = f32(1u << (data->HeightfieldStepShift & 31));
    m_cellSize[0] = scale * m_tileSize.x / f32(side);
    m_cellSize[1] = scale * m_tileSize.z / f32(side);
  }
  QueueTileRenderRecords();
  // Comes after the cell size and the pending fields are set, since Update works from them.
  Update(position, false);
}

void TileManager::ResetAt(const vec3& position) {
  m_pendingMode = 0;
  m_pendingPosition = position;
  m_missionOrigin = position;
  m_resetPending = 1;
}

// With a half size of 1 and centre column 5, mode 0 accepts columns 4 to 6; otherwise bit 0 set
// accepts 4 to 7 and bit 0 clear 3 to 6. The 64-bit bounds keep a centre of kNoTile from
// overflowing.
bool TileManager::IsInSimWindow(u32 sideFlags, s32 column, s32 row, s32 centreColumn, s32 centreRow) const {
  s64 columnLow = s64(centreColumn) - m_activeHalf, columnHigh = s64(centreColumn) + m_activeHalf;
  s64 rowLow = s64(centreRow) - m_activeHalf, rowHigh = s64(centreRow) + m_activeHalf;
  if (m_mode != 0) {
    if ((sideFlags & 1u) != 0)
      ++columnHigh;
    else
      --columnLow;
    if ((sideFlags & 2u) != 0)
      ++rowHigh;
    else
      --rowLow;
  }
  return column >= columnLow && column <= columnHigh && row >= rowLow && row <= rowHigh;
}

const TileData* TileManager::FindTileData(s32 column, s32 row) const {
  const LevelData* data = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  if (data == nullptr) return nullptr;
  if (const TileData* override = data->FindOverrideTile(m_level->GameStateName, column, row)) return override;
  return data->AggregateTiles.Find(Pair<s32>{column, row});
}

// Here (a, b) is the centre tile and (c, d) the viewer's; passing the margin on one axis is
// enough. With tile width 100 and grid origin 0, centre 0 gives way to column 1 just about past x
// = 60, and centre 1 gives way to column 0 below about 40, so between the two the window stays
// put.
bool TileManager::NeedsRecentre(s32 a, s32 b, s32 c, s32 d, const vec3& position) const {
  if (a == c && b == d) return false;
  if (s64(a) - c > 1 || s64(c) - a > 1 || s64(b) - d > 1 || s64(d) - b > 1) return true;
  // One tile over: only once the viewer is a tenth of a tile past the centre
  // tile's border, so a viewer dithering on the border keeps the window.
  const f32 tx = m_tileSize.x;
  if (a < c && position.x > f32(c) * tx - 0.5f * tx + 0.1f * tx + m_gridOrigin.x - 0.00001f) return true;
  if (c < a && position.x < f32(a) * tx - 0.5f * tx + m_gridOrigin.x - 0.1f * tx + 0.00001f) return true;
  const f32 tz = m_tileSize.z;
  if (b < d && position.z > f32(d) * tz - 0.5f * tz + 0.1f * tz + m_gridOrigin.z - 0.00001f) return true;
  if (d < b && position.z < f32(b) * tz - 0.5f * tz + m_gridOrigin.z - 0.1f * tz + 0.00001f) return true;
  return false;
}

// Around centre 0, x = 25 sets bit 0, a return to 10 leaves it set, and only x below -20 clears
// it, so small movements do not flip the preloaded side.
u32 TileManager::SideFlagsAround(u32 flags, const vec3& position, f32 centreX, f32 centreZ) {
  if (position.x < centreX - 20.0f)
    flags &= ~1u;
  else if (position.x > centreX + 20.0f)
    flags |= 1u;
  if (position.z < centreZ - 20.0f)
    flags &= ~2u;
  else if (position.z > centreZ + 20.0f)
    flags |= 2u;
  return flags;
}

bool TileManager::PopulatePendingTiles() {
  if (m_grid == nullptr) return false;
  bool any = false;
  const u32 side = u32(2 * m_activeHalf + 1);
  for (u32 i = 0; i < side; ++i) {
    if (m_grid[i] == nullptr) continue;
    for (u32 j = 0; j < side; ++j) {
      TileSlot* slot = m_grid[i][j];
      // A slot still without a tile object keeps its pending flag, so a later call can spawn its
      // objects once the tile exists.
      if (slot == nullptr || slot->tile == nullptr || (slot->flags & kTILE_SpawnPending) == 0) continue;
      slot->tile->SpawnPlacedObjects();
      slot->flags &= ~u32(kTILE_SpawnPending);
      any = true;
    }
  }
  return any;
}

// Returns the cell's address, so the caller can tell a tile outside the window (null) from an
// empty cell (address of a null slot). With half size 1 and centre (10, 4), tile (11, 3) is cell
// [2][0].
TileSlot** TileManager::GridCell(s32 column, s32 row) const {
  if (m_grid == nullptr || m_centreColumn == kNoTile || m_centreRow == kNoTile) return nullptr;
  const s64 i = s64(column) - m_centreColumn + m_activeHalf;
  const s64 j = s64(row) - m_centreRow + m_activeHalf;
  const s64 side = 2 * s64(m_activeHalf) + 1;
  if (i < 0 || j < 0 || i >= side || j >= side || m_grid[i] == nullptr) return nullptr;
  return &m_grid[i][j];
}

// The key keeps 16 bits of each coordinate, so tiles 65536 apart on one axis would share an entry.
TileSlot* TileManager::FindSlot(s32 column, s32 row) const {
  TileSlot* const* found = m_tiles.Find(TileKey(column, row));
  return found != nullptr ? *found : nullptr;
}

bool TileManager::GetTileGrid(vec3* origin, vec3* offset, vec3* tileSize) const {
  *origin = m_gridOrigin;
  *offset = vec3(m_cellSize[0], 0.0f, m_cellSize[1]);
  *tileSize = m_tileSize;
  return true;
}

bool TileManager::GetTileHeight(TerrainTile* tile, const vec3& position, f32* height) {
  return tile != nullptr && tile->GetHeight(position, height);
}

bool TileManager::GetTileHeightAndNormal(TerrainTile* tile, const vec3& position, vec3* normal, f32* height) {
  return tile != nullptr && tile->GetHeightAndNormal(position, normal, height);
}

s32 TileManager::GetTileSurfaceMaterial(TerrainTile* tile, const vec3& position) {
  // A missing tile reads as dirt, so callers get a usable material without a null test.
  return tile != nullptr ? tile->GetSurfaceMaterial(position) : TerrainTile::kMaterialDirt;
}

TerrainTile* TileManager::GetTileObject(s32 column, s32 row) const {
  TileSlot* slot = nullptr;
  // An empty cell inside the window answers null at once; the table is asked only when GridCell
  // gives no cell, as before the first centre is set.
  if (TileSlot** cell = GridCell(column, row))
    slot = *cell;
  else
    slot = FindSlot(column, row);
  return slot != nullptr ? slot->tile : nullptr;
}
