#include "world/tiles/tile_manager.h"

#include <cmath>

#include "core/memory/memory.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/tiles/terrain_tile.h"

namespace {

// Truncation toward zero rounds down for tiles down to -1000 once the
// coordinate is lifted by this many tiles.
constexpr f64 kTileLift = 1000.0;

s32 TileManagerCoordinate(f32 position, f32 gridOrigin, f32 cellSize, f32 tileSize) {
  const f64 lifted = f64((position - gridOrigin - cellSize * 0.5f) / tileSize) + kTileLift + 0.5;
  return s32(std::trunc(lifted)) - s32(kTileLift);
}

}  // namespace

TileManager::TileManager(s32 mode, const vec3& tileSize, Level* level, s32 activeHalf, s32 visualHalf)
    : m_level(level), m_tileSize(tileSize), m_mode(mode) {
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
      if (m_grid[i] != nullptr)
        for (u32 j = 0; j < side; ++j) m_grid[i][j] = nullptr;
    }
  }
  plat::InitializeCriticalSection(&m_lock, 0);
}

TileManager::~TileManager() {
  // Nothing streams tiles in yet, so slots hold no tile objects or clumps.
  for (auto& entry : m_tiles) {
    entry.value->~TileSlot();
    MemFree(entry.value);
  }
  m_tiles.Clear();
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

vec3 TileManager::WorldToLocal(const vec3& position) const {
  return vec3(position.x - m_originOffset.x, position.y - m_originOffset.y, position.z - m_originOffset.z);
}

vec3 TileManager::LocalToWorld(const vec3& position) const {
  return vec3(position.x + m_originOffset.x, position.y + m_originOffset.y, position.z + m_originOffset.z);
}

void TileManager::StartAt(const vec3& position) {
  m_pendingPosition = position;
  m_resetPending = 1;
  m_pendingMode = 1;
}

bool TileManager::PopulatePendingTiles() {
  if (m_grid == nullptr) return false;
  bool any = false;
  const u32 side = u32(2 * m_activeHalf + 1);
  for (u32 i = 0; i < side; ++i) {
    if (m_grid[i] == nullptr) continue;
    for (u32 j = 0; j < side; ++j) {
      TileSlot* slot = m_grid[i][j];
      if (slot == nullptr || slot->tile == nullptr || (slot->flags & kTILE_SpawnPending) == 0) continue;
      slot->tile->SpawnPlacedObjects();
      slot->flags &= ~u32(kTILE_SpawnPending);
      any = true;
    }
  }
  return any;
}

TileSlot** TileManager::GridCell(s32 column, s32 row) const {
  if (m_grid == nullptr || m_centreColumn == kNoTile || m_centreRow == kNoTile) return nullptr;
  const s64 i = s64(column) - m_centreColumn + m_activeHalf;
  const s64 j = s64(row) - m_centreRow + m_activeHalf;
  const s64 side = 2 * s64(m_activeHalf) + 1;
  if (i < 0 || j < 0 || i >= side || j >= side || m_grid[i] == nullptr) return nullptr;
  return &m_grid[i][j];
}

TileSlot* TileManager::FindSlot(s32 column, s32 row) const {
  TileSlot* const* found = m_tiles.Find(TileKey(column, row));
  return found != nullptr ? *found : nullptr;
}

TerrainTile* TileManager::GetTileObject(s32 column, s32 row) const {
  TileSlot* slot = nullptr;
  if (TileSlot** cell = GridCell(column, row))
    slot = *cell;
  else
    slot = FindSlot(column, row);
  return slot != nullptr ? slot->tile : nullptr;
}
