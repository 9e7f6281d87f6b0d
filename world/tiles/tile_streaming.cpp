// The tile manager's streaming: slots and their clumps, tile objects,
// stitching and navigation links, the window moving with the viewer and
// the removal of what it left behind.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/script/app_config.h"
#include "core/memory/memory.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"
#include "physics/sampled_height_field_shape.h"
#include "render/environment/tile_render_refs.h"
#include "render/scene/scene_commands.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/terrain_tile.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"

namespace {

// Clump load levels: 1 for the precache strip, 2 inside the window.
constexpr u32 kTileStripLevel = 1;
constexpr u32 kTileWindowLevel = 2;
// The dangling-resource sweep runs once the game world stepped this many
// times more than at its last run.
constexpr u32 kTileDanglingInterval = 30;

SimWorld* TileGameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

// Both ends count, so centre 10 with half 2 accepts 8 to 12. The subtraction is done in 64 bits
// because two s32 values far apart would overflow in 32.
bool TileWithin(s32 value, s32 centre, s32 half) {
  const s64 delta = s64(value) - s64(centre);
  return delta >= -s64(half) && delta <= s64(half);
}

KWSampledHeightFieldShape* TileShapeOf(const TileSlot* slot) {
  return slot != nullptr && slot->tile != nullptr ? slot->tile->GetShape() : nullptr;
}

template <class T>
void TileAddMember(RsRef<T> handle, Clump* clump) {
  if (handle.IsValid()) Clump::AddResource(handle.Handle(), clump);
}

// Drops a resource nobody references: one reference added and taken
// away again unloads it.
template <class T>
void TileReleaseIfUnused(RsRef<T> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table before GetRefCount reads it. A resource that is
  // referenced, not loaded or already on its way out is left alone.
  if (table == nullptr || !handle.IsValid() || handle.Row() >= table->GetRowCount()) return;
  if (!handle.IsLoaded() || handle.IsReleasePending() || table->GetRefCount(handle.Row()) != 0) return;
  handle.Touch();
}

// Unloads a resident, referenced resource not on its way out when `drop`.
template <class T>
void TileUnloadIf(RsRef<T> handle, bool drop) {
  if (drop && handle.IsLoaded() && !handle.IsReleasePending()) handle.Unload();
}

}  // namespace

// --- Per-step entry and window ------------------------------------------------

void TileManager::SetViewerPosition(const vec3& position) {
  // Update comes first because the tiles it streams in are flagged kTILE_SpawnPending and can then
  // be populated in the same call. In mode 0 the object data is unloaded only after that; SetMode
  // preloads it again when mode 0 ends.
  Update(position, true);
  PopulatePendingTiles();
  if (m_mode == 0) UnloadTileResources();
}

// A pending reset replaces the viewer's position with the stored one and works in every mode.
// Without a reset only mode 1 follows the viewer; other modes just refresh the near tiles.
void TileManager::Update(const vec3& position, bool precache) {
  vec3 at = position;
  if (m_resetPending != 0) {
    at = m_pendingPosition;
  } else if (m_mode != 1) {
    UpdateNearTiles();
    return;
  }
  s32 column = 0, row = 0;
  TileAt(at, column, row);
  if (m_resetPending == 0 && !NeedsRecentre(m_centreColumn, m_centreRow, column, row, at)) {
    // The window stays where it is, but the viewer may have moved to another side of the centre
    // tile. m_sideFlags must be stored before PrecacheRing, which reads it to choose the tiles to
    // create.
    const u32 flags = SideFlagsAround(m_sideFlags, at, m_originOffset.x, m_originOffset.z);
    if (flags != m_sideFlags) {
      m_sideFlags = flags;
      RemoveTilesOutside(flags, false, m_centreColumn, m_centreRow);
      PrecacheRing();
    }
  } else {
    // The origin moves with the window only outside mode 0, and a window
    // moved without it puts the new tiles outside the physics box. A reset
    // made while locked therefore takes its new mode first, or, staying
    // locked, moves as if following and locks again afterwards.
    bool relock = false;
    // With mode 0 and pending mode 0, the move runs in mode 1 and returns to 0 afterwards. With
    // mode 0 and pending mode 2, the object data is preloaded and mode 2 is set here, so the mode
    // test after the move finds nothing to change.
    if (m_resetPending != 0 && m_mode == 0) {
      if (m_pendingMode != 0) PreloadTileResources();
      relock = m_pendingMode == 0;
      m_mode = relock ? 1 : m_pendingMode;
    }
    // Moving the window adds and removes bodies: it counts as part of the
    // game world's step for whoever checks.
    InputGatewayHooks& gateway = GetInputGatewayHooks();
    // The old value is put back instead of 0, because the caller may already be inside the step.
    const u8 wasInStep = gateway.GetInStepFlag();
    gateway.SetInStepFlag(1);
    Recentre(at, precache, column, row);
    gateway.SetInStepFlag(wasInStep);
    if (relock) m_mode = 0;
  }
  if (m_resetPending != 0) {
    if (m_pendingMode != m_mode) {
      if (m_mode == 0) PreloadTileResources();
      m_mode = m_pendingMode;
    }
    if (m_mode == 0) RemoveTilesOutside(m_sideFlags, false, m_centreColumn, m_centreRow);
    // Cleared last, since the branches above still test it to tell a reset from an ordinary move.
    m_resetPending = 0;
  }
  UpdateNearTiles();
}

// Moves the window to a new centre tile. Tiles are torn down while the grid still describes the
// old window, then the grid is cleared and the origin shifted, and only then are the new tiles
// created. Tiles that stay in the simulation window keep their slot and clumps even when they lose
// their tile object.
void TileManager::Recentre(const vec3& position, bool precache, s32 column, s32 row) {
  WaitForObjectCacheTasks();
  ApplyPendingPhysicsChanges();
  const bool suspended = SuspendEntityPartition();

  // The side flags are taken against the target tile's own position, because the origin is not
  // shifted until further down.
  const f32 cx = f32(column) * m_tileSize.x + m_gridOrigin.x;
  const f32 cz = f32(row) * m_tileSize.z + m_gridOrigin.z;
  const u32 flags = SideFlagsAround(m_sideFlags, position, cx, cz);
  {
    // RemoveTilesOutside enters m_lock again on the same thread, so this lock has to be recursive.
    plat::CriticalSectionLock lock(&m_lock);
    DestroyTilesLeavingGrid(column, row);
    RemoveTilesOutside(flags, false, column, row);
  }
  // A cell's meaning depends on the centre: with half 2, cell 0 is column 8 around centre 10 but
  // column 9 around centre 11. Old entries would therefore name the wrong tiles.
  ClearGrid();
  ShiftOrigin(column, row);
  m_sideFlags = flags;

  if (SimWorld* game = TileGameWorld())
    game->CreatePartition(m_originOffset.x, m_originOffset.y, m_originOffset.z, u32(m_activeHalf), m_tileSize.x);
  if (m_cacheEmptied == 0) PopulateActiveGrid();
  UpdateFarView(column, row);

  if (m_physicsWorld != nullptr) {
    constexpr f32 kMargin = 0.125f;
    // The physics bounds are local, so they are converted after the origin shift. The box is then
    // drawn in by the margin on every face: -100 to 100 becomes -99.875 to 99.875.
    const vec3 lo = LocalToWorld(m_physicsWorld->GetBoundsMin());
    const vec3 hi = LocalToWorld(m_physicsWorld->GetBoundsMax());
    WakeTrackedInBox(vec3(lo.x + kMargin, lo.y + kMargin, lo.z + kMargin),
                     vec3(hi.x - kMargin, hi.y - kMargin, hi.z - kMargin));
  }
  if (suspended) ResumeEntityPartition();
  if (precache && m_cacheEmptied == 0) PrecacheRing();
  ++m_recentreCount;
}

void TileManager::LoadTileAt(const vec3& position) {
  s32 column = 0, row = 0;
  TileAt(position, column, row);
  // For an unknown tile CreateTileSlot decides by itself whether to stream in, so nothing is left
  // to do after it. A slot that already has its tile object is not touched.
  TileSlot* slot = FindSlot(column, row);
  if (slot == nullptr) {
    CreateTileSlot(true, column, row);
    return;
  }
  // A precached tile inside the window is streamed in now, as a new slot
  // there would be; elsewhere it stays precached.
  if (slot->tile == nullptr && TileWithin(column, m_centreColumn, m_activeHalf) &&
      TileWithin(row, m_centreRow, m_activeHalf))
    StreamInTile(slot);
}

// The arguments are cell indices, not tile coordinates: with half 2 they run from 0 to 4 and the
// centre tile is at [2][2]. A negative index passed in wraps to a large u32 and gives null.
TileSlot* TileManager::GetGridSlot(u32 i, u32 j) const {
  const u32 side = u32(2 * m_activeHalf + 1);
  if (m_grid == nullptr || i >= side || j >= side || m_grid[i] == nullptr) return nullptr;
  return m_grid[i][j];
}

// Only the cell pointers are dropped. The slots themselves stay registered in m_tiles.
void TileManager::ClearGrid() {
  if (m_grid == nullptr) return;
  const u32 side = u32(2 * m_activeHalf + 1);
  for (u32 i = 0; i < side; ++i)
    if (m_grid[i] != nullptr)
      for (u32 j = 0; j < side; ++j) m_grid[i][j] = nullptr;
}

// Works in two passes. The first creates the missing slots without streaming, which starts the
// preloads for the whole window before the second pass builds tile objects one by one. Slots kept
// from the previous window or the precached strip are reused.
void TileManager::PopulateActiveGrid() {
  if (m_centreColumn == kNoTile || m_centreRow == kNoTile) return;
  NavRebuildScope rebuild;
  const s32 b = m_activeHalf;
  for (s32 i = -b; i <= b; ++i)
    for (s32 j = -b; j <= b; ++j)
      if (FindSlot(m_centreColumn + i, m_centreRow + j) == nullptr)
        CreateTileSlot(false, m_centreColumn + i, m_centreRow + j);
  const u32 side = u32(2 * b + 1);
  for (u32 i = 0; i < side; ++i) {
    for (u32 j = 0; j < side; ++j) {
      TileSlot* slot = FindSlot(m_centreColumn - b + s32(i), m_centreRow - b + s32(j));
      // Still possible after the first pass, when the allocation of a slot failed.
      if (slot == nullptr) continue;
      StreamInTile(slot);
      if (m_grid != nullptr && m_grid[i] != nullptr) m_grid[i][j] = slot;
      // StreamInTile returns at once for a tile kept from the previous window, so its position is
      // refreshed here after the origin has moved.
      if (slot->tile != nullptr) slot->tile->UpdatePosition();
    }
  }
}

void TileManager::PrecacheRing() {
  if (m_cacheEmptied != 0 || m_centreColumn == kNoTile || m_centreRow == kNoTile) return;
  const s32 v = m_visualHalf;
  for (s32 i = -v; i <= v; ++i) {
    for (s32 j = -v; j <= v; ++j) {
      // Leaves out the inner square that PopulateActiveGrid handles. With active half 1 and visual
      // half 2, 25 tiles less 9 leave 16 candidates, which the side flags then narrow down. None
      // of them is in the active window, so CreateTileSlot only preloads them at the strip level
      // despite the true argument.
      if (std::abs(i) <= m_activeHalf && std::abs(j) <= m_activeHalf) continue;
      const s32 column = m_centreColumn + i;
      const s32 row = m_centreRow + j;
      if (IsInSimWindow(m_sideFlags, column, row, m_centreColumn, m_centreRow) && FindSlot(column, row) == nullptr)
        CreateTileSlot(true, column, row);
    }
  }
}

// --- Slots, clumps and tile objects ------------------------------------------

TileSlot* TileManager::CreateTileSlot(bool streamNow, s32 column, s32 row) {
  // Before a centre is set no tile counts as inside the window, so a slot made then is only
  // preloaded at the strip level.
  const bool inWindow = m_centreColumn != kNoTile && TileWithin(column, m_centreColumn, m_activeHalf) &&
                        TileWithin(row, m_centreRow, m_activeHalf);
  // Raw memory with placement new, matched by the explicit destructor call and MemFree in
  // DestroyTileSlot.
  void* memory = MemNew(sizeof(TileSlot), kMEMTAG_Level);
  if (memory == nullptr) return nullptr;
  auto* slot = ::new (memory) TileSlot();
  slot->flags = kTILE_SpawnPending;
  slot->column = column;
  slot->row = row;
  // May be null for a cell without a record. The slot then exists with no resources in its main
  // clump, and CreateTileObject gives it no tile.
  slot->tileData = FindTileData(column, row);
  m_tiles.Set(TileKey(column, row), slot);
  BuildTileClumps(slot);
  const u32 level = inWindow ? kTileWindowLevel : kTileStripLevel;
  slot->highPriority = inWindow ? 1 : 0;
  if (slot->mainClump != nullptr) Clump::Preload(slot->mainClump, level);
  if (slot->placedClump != nullptr) Clump::PreloadFiltered(slot->placedClump, level);
  // Callers that pass false stream the tile in themselves, as PopulateActiveGrid does once all
  // slots exist.
  if (inWindow && streamNow) StreamInTile(slot);
  return slot;
}

void TileManager::MakeTileClumps(s32 column, s32 row, const TileData* tileData, Clump** mainClump,
                                 Clump** placedClump) {
  // Two s32 values at their longest make 31 characters, and the "/np" suffix below makes 34, so
  // both buffers are large enough.
  char name[48];
  std::snprintf(name, sizeof(name), "_Tile (%d,%d)", column, row);
  Clump* main = Clump::CreateNamed(name);
  if (main != nullptr && tileData != nullptr) {
    TileAddMember(tileData->Heightfield, main);
    TileAddMember(tileData->TerrainShape, main);
    TileAddMember(tileData->StaticShape, main);
    TileAddMember(tileData->PlacedObjects, main);
    TileAddMember(tileData->VisualObjects, main);
    TileAddMember(tileData->PhysicsMaterial, main);
    // Path data is left out when path finding is off; RemoveTilesOutside applies the same test
    // when it releases the tile's resources.
    if (!g_disablePathFinding) TileAddMember(tileData->PathTileData, main);
    // The tile's render kinds are built on the thread that owns them (the
    // render thread while it runs) when the clump brings them in.
    TileAddMember(tileData->AmbTileData, main);
    TileAddMember(tileData->RndTileData, main);
  }
  Clump* placed = nullptr;
  if (tileData != nullptr && tileData->PlacedObjects.IsValid())
    placed = Clump::CreateFromRef(tileData->PlacedObjects.Handle());
  // Without placed objects an empty clump stands in, named for example "_Tile (3,-2)/np". Neither
  // clump is referenced here: the caller adds the reference that ReleaseTileClumps later takes
  // away.
  if (placed == nullptr) {
    char empty[56];
    std::snprintf(empty, sizeof(empty), "%s/np", name);
    placed = Clump::CreateNamed(empty);
  }
  *mainClump = main;
  *placedClump = placed;
}

void TileManager::BuildTileClumps(TileSlot* slot) {
  // Deletes without dropping a reference, so this suits a new slot. To exchange clumps that a slot
  // already references, ReplaceTileClumps goes through ReleaseTileClumps instead.
  Clump::Delete(slot->mainClump);
  Clump::Delete(slot->placedClump);
  MakeTileClumps(slot->column, slot->row, slot->tileData, &slot->mainClump, &slot->placedClump);
  if (slot->mainClump != nullptr) Clump::AdjustReference(1, slot->mainClump);
  if (slot->placedClump != nullptr) Clump::AdjustReference(1, slot->placedClump);
}

void TileManager::ReleaseTileClumps(TileSlot* slot) {
  for (Clump** clump : {&slot->mainClump, &slot->placedClump}) {
    if (*clump == nullptr) continue;
    // The slot's own reference goes before the deletion is asked for. The pointer is then nulled,
    // so a second call does nothing.
    Clump::AdjustReference(-1, *clump);
    Clump::Delete(*clump);
    *clump = nullptr;
  }
}

void TileManager::StreamInTile(TileSlot* slot) {
  // The flag makes repeated calls harmless: LoadTileAt, CreateTileSlot and PopulateActiveGrid can
  // all reach the same slot.
  if (slot == nullptr || (slot->flags & kTILE_StreamedIn) != 0) return;
  if (slot->tile == nullptr) CreateTileObject(slot);
  // A slot from the precached strip was preloaded at level 1 and is now raised to 2. highPriority
  // keeps this to one request; it stays set when the tile object is destroyed.
  if (slot->highPriority == 0) {
    if (slot->mainClump != nullptr) Clump::Preload(slot->mainClump, kTileWindowLevel);
    if (slot->placedClump != nullptr) Clump::PreloadFiltered(slot->placedClump, kTileWindowLevel);
    slot->highPriority = 1;
  }
  if (slot->tile != nullptr) {
    StitchHeightfields(slot->tile, slot->column, slot->row);
    slot->tile->SpawnStaticObjects();
    LinkNavPatch(slot->tile->GetNavPatch(), slot->column, slot->row);
  }
  // kTILE_SpawnPending is set again because DestroyTileObject clears all flags. A tile that left
  // the window and came back would otherwise not be marked for its placed objects.
  slot->flags |= kTILE_StreamedIn | kTILE_SpawnPending;
  ++m_tilesStreamedIn;
}

void TileManager::CreateTileObject(TileSlot* slot) {
  // Without a record or memory slot->tile stays null, and the slot is still marked as streamed in.
  // Code that uses a slot must therefore test the tile pointer, not only the flag.
  if (slot->tileData == nullptr) return;
  void* memory = MemNew(sizeof(TerrainTile), kMEMTAG_Level);
  if (memory == nullptr) return;
  // The tile reads its record and never writes it; the level owns it.
  auto* tile = ::new (memory) TerrainTile(slot->column, slot->row, m_level, const_cast<TileData*>(slot->tileData));
  slot->tile = tile;
  // With a grid origin of -100, a tile size of 50 and column 3, x is -100 + 150 = 50.
  tile->Spawn(vec3(m_gridOrigin.x + f32(slot->column) * m_tileSize.x, m_gridOrigin.y,
                   m_gridOrigin.z + f32(slot->row) * m_tileSize.z));
}

void TileManager::StitchHeightfields(TerrainTile* tile, s32 column, s32 row) {
  KWSampledHeightFieldShape* own = tile != nullptr ? tile->GetShape() : nullptr;
  if (own == nullptr) return;
  // A shape links only to its east (+column), south (+row) and south-east neighbours. For tile
  // (5,5), the shape of (4,5) thus receives this one as its east neighbour, while (5,6) becomes
  // this one's south neighbour. StitchDiagonal takes the south-eastern tile first and the
  // north-western one second.
  for (s32 dc = -1; dc <= 1; ++dc) {
    for (s32 dr = -1; dr <= 1; ++dr) {
      if (dc == 0 && dr == 0) continue;
      TileSlot* slot = FindSlot(column + dc, row + dr);
      KWSampledHeightFieldShape* other = TileShapeOf(slot);
      if (other == nullptr) continue;
      if (dc == -1 && dr == -1) TerrainTile::StitchDiagonal(tile, slot->tile);
      else if (dc == -1 && dr == 0) other->SetEastNeighbor(own);
      else if (dc == 0 && dr == -1) other->SetSouthNeighbor(own);
      else if (dc == 0 && dr == 1) own->SetSouthNeighbor(other);
      else if (dc == 1 && dr == 0) own->SetEastNeighbor(other);
      else if (dc == 1 && dr == 1) TerrainTile::StitchDiagonal(slot->tile, tile);
      // (-1, +1) and (+1, -1) share only a corner the others already hold.
    }
  }
}

// Clears the links that point at this tile, which are held by its north-western, western and
// northern neighbours. The tile's own outgoing links are cleared by DestroyTileObject.
void TileManager::UnstitchHeightfields(s32 column, s32 row) {
  if (TileSlot* slot = FindSlot(column - 1, row - 1)) TerrainTile::StitchDiagonal(nullptr, slot->tile);
  if (KWSampledHeightFieldShape* shape = TileShapeOf(FindSlot(column - 1, row))) shape->SetEastNeighbor(nullptr);
  if (KWSampledHeightFieldShape* shape = TileShapeOf(FindSlot(column, row - 1))) shape->SetSouthNeighbor(nullptr);
}

void TileManager::LinkNavPatch(TileNavData* patch, s32 column, s32 row) {
  if (patch == nullptr || patch->IsReady()) return;
  for (s32 dz = -1; dz <= 1; ++dz) {
    for (s32 dx = -1; dx <= 1; ++dx) {
      const s32 at = TileNavData::NeighbourSlot(dx, dz);
      if (at < 0) continue;
      TileSlot* slot = FindSlot(column + dx, row + dz);
      TileNavData* other = slot != nullptr && slot->tile != nullptr ? slot->tile->GetNavPatch() : nullptr;
      // Of two neighbours, the one linked first finds the other not ready and skips it. The second
      // then writes both directions, so each pair is joined once and from both sides.
      if (other == nullptr || !other->IsReady()) continue;
      patch->neighbours[at] = other;
      other->neighbours[TileNavData::OppositeSlot(at)] = patch;
    }
  }
  NavRebuildScope rebuild;
  // Attached last, when the neighbour links are already filled in.
  patch->Attach();
}

// Takes the slot back to a precached one: tile object gone and flags zero, but record and clumps
// kept, so StreamInTile can build it again. The path data is detached while the patch still
// exists, before the tile is deleted.
void TileManager::DestroyTileObject(TileSlot* slot) {
  if ((slot->flags & kTILE_StreamedIn) == 0) return;
  ++m_tilesStreamedOut;
  if (TerrainTile* tile = slot->tile) {
    if (TileNavData* patch = tile->GetNavPatch(); patch != nullptr && patch->IsReady()) DetachTilePathData(patch);
    // Neighbours must not keep links to a shape that goes with the tile,
    // nor a shape that outlives it (a loaded terrain shape) to neighbours
    // that may go before it comes back.
    UnstitchHeightfields(slot->column, slot->row);
    if (KWSampledHeightFieldShape* shape = tile->GetShape()) {
      shape->SetEastNeighbor(nullptr);
      shape->SetSouthNeighbor(nullptr);
      shape->SetSouthEastNeighbor(nullptr);
    }
    delete tile;
    slot->tile = nullptr;
  }
  slot->flags = 0;
}

void TileManager::DestroyTilesLeavingGrid(s32 column, s32 row) {
  if (m_grid == nullptr || m_centreColumn == kNoTile || m_centreRow == kNoTile) return;
  const s32 b = m_activeHalf;
  const u32 side = u32(2 * b + 1);
  for (u32 i = 0; i < side; ++i) {
    if (m_grid[i] == nullptr) continue;
    for (u32 j = 0; j < side; ++j) {
      TileSlot* slot = m_grid[i][j];
      if (slot == nullptr || slot->tile == nullptr) continue;
      // The old grid is tested against the new centre. Going from column 10 to 11 with half 2,
      // column 8 is 3 away and loses its tile, while 9 to 12 stay.
      if (TileWithin(slot->column, column, b) && TileWithin(slot->row, row, b)) continue;
      DestroyTileObject(slot);
    }
  }
}

void TileManager::DestroyTileSlot(TileSlot* slot) {
  // Keeps the grid from pointing at freed memory. The caller must already have taken the slot out
  // of m_tiles and released its tile and clumps.
  if (TileSlot** cell = GridCell(slot->column, slot->row); cell != nullptr && *cell == slot) *cell = nullptr;
  slot->~TileSlot();
  MemFree(slot);
}

// --- Removal ------------------------------------------------------------------

void TileManager::RemoveTilesOutside(u32 sideFlags, bool force, s32 centreColumn, s32 centreRow) {
  plat::CriticalSectionLock lock(&m_lock);
  // The slots are collected first, because removing them inside the loop would change m_tiles
  // while it is being walked. All leave the table before the first is destroyed, so lookups during
  // the teardown do not find slots about to be freed.
  Array<TileSlot*> leaving{kMEMTAG_Level};
  for (auto& entry : m_tiles)
    if (force || !IsInSimWindow(sideFlags, entry.value->column, entry.value->row, centreColumn, centreRow))
      leaving.PushBack(entry.value);
  for (u32 i = 0; i < leaving.Count(); ++i) m_tiles.Remove(TileKey(leaving[i]->column, leaving[i]->row));

  if (!leaving.IsEmpty()) {
    NavRebuildScope rebuild;
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    for (u32 i = 0; i < leaving.Count(); ++i) {
      TileSlot* slot = leaving[i];
      if (slot->tile != nullptr) UnstitchHeightfields(slot->column, slot->row);
      DestroyTileObject(slot);
      if (const TileData* data = slot->tileData) {
        // The collision handle is stored inside the placed object data, so it is copied out before
        // the clumps are released and that data may go.
        RsRef<CollisionShape> collision;
        if (data->PlacedObjects.IsLoaded() && table != nullptr) {
          const auto* placed = static_cast<const ObjectData*>(table->GetLoadedObject(data->PlacedObjects.Row()));
          if (placed != nullptr) collision = placed->collision;
        }
        ReleaseTileClumps(slot);
        // Unlike the resources below, the heightfield is requested blocking and then unloaded
        // without a look at its reference count.
        if (data->Heightfield.IsValid() && table != nullptr && data->Heightfield.Row() < table->GetRowCount()) {
          GetResourceInstance(table, data->Heightfield.Row(), RsTypeOf<Heightfield>::Descriptor(),
                              kRsPriority_Blocking, false, true, false);
          if (data->Heightfield.IsLoaded()) data->Heightfield.Unload();
        }
        // These checks follow ReleaseTileClumps, once the slot has given up its own claim. A
        // resource with references left elsewhere stays loaded.
        if (!g_disablePathFinding) TileReleaseIfUnused(data->PathTileData);
        TileReleaseIfUnused(data->Heightfield);
        TileReleaseIfUnused(data->PlacedObjects);
        TileReleaseIfUnused(data->TerrainShape);
        TileReleaseIfUnused(data->VisualObjects);
        TileReleaseIfUnused(data->AmbTileData);
        TileReleaseIfUnused(data->RndTileData);
        TileReleaseIfUnused(collision);
      } else {
        ReleaseTileClumps(slot);
      }
      DestroyTileSlot(slot);
    }
  }
  if (force) ClearGrid();
  RemoveDanglingTileResources(force);
}

void TileManager::RemoveDanglingTileResources(bool force) {
  SimWorld* game = TileGameWorld();
  const u32 step = game != nullptr ? game->GetStepCount() : 0;
  // Unsigned: the step counter restarts with every level and may wrap.
  if (u32(step - m_lastDanglingRun) <= kTileDanglingInterval) return;
  m_lastDanglingRun = step;
  LevelData* data = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  if (data == nullptr) return;
  const Name current = m_level->GameStateName;
  // Walks the tile records of the level's game states, not just those in force, since a state
  // switch can leave resources of the old state loaded.
  AggregateTileIterator tiles(*data);
  Name state;
  Pair<s32> key{0, 0};
  TileData* entry = nullptr;
  while (tiles.Next(state, key, entry)) {
    const bool outside = !TileWithin(key.a, m_centreColumn, m_visualHalf) || !TileWithin(key.b, m_centreRow, m_visualHalf);
    if (!force && state == current && !outside) continue;
    // A record of another state may share its path data or terrain shape with the one in force.
    // Inside the window and without force, a resource is dropped only if the record in force does
    // not use the same one.
    const TileData* inForce = FindTileData(key.a, key.b);
    TileUnloadIf(entry->PathTileData,
                 force || outside || inForce == nullptr || inForce->PathTileData != entry->PathTileData);
    TileUnloadIf(entry->TerrainShape,
                 force || outside || inForce == nullptr || inForce->TerrainShape != entry->TerrainShape);
  }
}

