// The tile manager's game states and tile-cache control: the switch between
// game states by difference, the reload of placed objects after a saved
// game, the bulk unload and preload of the tiles' object data around mode
// changes, and emptying and refilling the tile cache.
#include "world/tiles/tile_manager.h"

#include "core/containers/rs_ref.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "render/scene/scene_commands.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"
#include "world/tiles/terrain_tile.h"
#include "world/tiles/tile_data.h"

namespace {

SimWorld* TileStatesGameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

// The live members of a domain as counted references (the "existing"
// entities a difference matches placement ids against).
void TileStatesDomainEntities(Domain* domain, Array<EntityRef>& out) {
  if (domain == nullptr) return;
  for (u32 i = 0; i < domain->GetEntityCount(); ++i)
    if (Entity* entity = domain->GetEntity(i)) out.PushBack(EntityRef::FromEntity(entity));
}

// Deletes the domain's entities, asks for the domain's deletion and takes
// its name out of the table; the next flush frees it.
void TileStatesDropDomain(Domain* domain) {
  if (domain == nullptr) return;
  domain->DeleteEntities();
  domain->Release();
  UnregisterDomain(domain);
}

void TileStatesFlush() {
  FlushReleasedDomains();
  if (SimWorld* game = TileStatesGameWorld()) game->FlushDeletions();
}

RsRef<PathTileData> TileStatesPath(const TileData* data) {
  return data != nullptr ? data->PathTileData : RsRef<PathTileData>();
}

RsRef<ObjectData> TileStatesPlaced(const TileData* data) {
  return data != nullptr ? data->PlacedObjects : RsRef<ObjectData>();
}

void TileStatesUnloadIfLoaded(RsRef<ObjectData> handle) {
  if (handle.IsLoaded()) handle.Unload();
}

// The object data of a handle fetched blocking, null for an invalid one.
const ObjectData* TileStatesFetch(RsRef<ObjectData> handle) {
  return handle.IsValid() ? GetObjectData(handle) : nullptr;
}

// Replaces the placed objects of `domain` made from `oldData` by those of
// `newData`, matched by placement id: survivors keep their entities.
void TileStatesApplyDifference(RsRef<ObjectData> oldData, RsRef<ObjectData> newData, Domain* domain,
                               const vec3& offset) {
  Array<EntityRef> existing(kMEMTAG_Level);
  Array<EntityRef> toDelete(kMEMTAG_Level);
  Array<PrototypePlacement*> toCreate(kMEMTAG_Level);
  TileStatesDomainEntities(domain, existing);
  ComputeDataDifference(TileStatesFetch(oldData), TileStatesFetch(newData), toDelete, toCreate, existing);
  ApplyObjectDifference(toDelete, toCreate, domain, offset);
}

}  // namespace

void TileManager::SetGameState(const Name& name) {
  if (name == m_gameState) return;
  // The old state's Name is held until the switch is done.
  const Name old = m_gameState;
  m_gameState = name;

  WaitForObjectCacheTasks();
  QueueTileRenderRecords();

  LevelData* data = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  const AggregateTileTable* oldTable = data != nullptr ? data->AggregateOverrideTiles.Find(old) : nullptr;
  const AggregateTileTable* newTable = data != nullptr ? data->AggregateOverrideTiles.Find(name) : nullptr;
  m_stateDomain = name.IsEmpty() ? nullptr : GetKnownDomain(kKD_WorldState);

  Array<TileSlot*> changed(kMEMTAG_Level);
  Array<TileSlot*> toLink(kMEMTAG_Level);
  Array<const TileData*> oldRecords(kMEMTAG_Level);
  if (oldTable != nullptr || newTable != nullptr) {
    for (auto& entry : m_tiles) {
      TileSlot* slot = entry.value;
      const s32 column = entry.key >> 16;
      const s32 row = s32(s16(entry.key & 0xFFFF));
      const Pair<s32> cell{column, row};
      const TileData* base = data->AggregateTiles.Find(cell);
      const TileData* oldData = oldTable != nullptr ? oldTable->Find(cell) : nullptr;
      const TileData* newData = newTable != nullptr ? newTable->Find(cell) : nullptr;
      if (oldData == nullptr) oldData = base;
      if (newData == nullptr) newData = base;
      if (slot->tileData == nullptr || oldData == newData) continue;

      changed.PushBack(slot);
      oldRecords.PushBack(oldData);
      const bool pathChanged = TileStatesPath(oldData) != TileStatesPath(newData);
      const bool placedChanged = TileStatesPlaced(oldData) != TileStatesPlaced(newData);
      TerrainTile* tile = slot->tile;
      const bool live = tile != nullptr && (slot->flags & kTILE_StreamedIn) != 0;

      if (pathChanged && live && tile->GetNavPatch() != nullptr && tile->GetNavPatch()->IsReady())
        DetachTilePathData(tile->GetNavPatch());
      if (placedChanged && live) {
        tile->ReleaseStaticObjects();
        tile->ReleaseEffects();
      }
      // The new clumps are referenced before the old ones go, so members
      // both states share stay loaded.
      ReplaceTileClumps(slot, newData, live);
      // Tiles keep a writable pointer to the level's record, as at creation.
      if (tile != nullptr) tile->SetTileData(const_cast<TileData*>(newData));
      slot->tileData = newData;
      if (pathChanged && tile != nullptr) {
        tile->RebuildNavPatch();
        if (live) toLink.PushBack(slot);
      }
      if (placedChanged && live) tile->SpawnStaticObjects();
    }
  }

  if (toLink.Count() != 0) {
    NavRebuildScope rebuild;
    for (TileSlot* slot : toLink)
      if (slot->tile != nullptr) LinkNavPatch(slot->tile->GetNavPatch(), slot->column, slot->row);
  }

  SimWorld* game = TileStatesGameWorld();
  if (ScopeTriggerHooks* triggers = GetScopeTriggerHooks()) triggers->ReevaluateScopes(game);

  // The state's global objects, by difference with the old state's; a
  // state without its own removes nothing.
  const RsRef<ObjectData>* newGlobals = data != nullptr ? data->WorldStateGlobalObjects.Find(name) : nullptr;
  if (newGlobals != nullptr) {
    const RsRef<ObjectData>* oldGlobals = data->WorldStateGlobalObjects.Find(old);
    const RsRef<ObjectData> oldHandle = oldGlobals != nullptr ? *oldGlobals : RsRef<ObjectData>();
    newGlobals->AddRef();
    if (oldHandle.IsValid()) oldHandle.AddRef();
    TileStatesApplyDifference(oldHandle, *newGlobals, GetKnownDomain(kKD_WorldState), vec3(0, 0, 0));
    if (oldHandle.IsValid()) oldHandle.Release();
    newGlobals->Release();
  }

  TileStatesFlush();

  Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
  for (u32 i = 0; i < changed.Count(); ++i) {
    TileSlot* slot = changed[i];
    TerrainTile* tile = slot->tile;
    if (tile == nullptr || slot->tileData == nullptr || (slot->flags & kTILE_StreamedIn) == 0) continue;
    const RsRef<ObjectData> oldPlaced = TileStatesPlaced(oldRecords[i]);
    const RsRef<ObjectData> newPlaced = TileStatesPlaced(slot->tileData);
    if (oldPlaced == newPlaced) continue;
    const bool lockOld = oldPlaced.IsValid() && resources != nullptr && oldPlaced.Row() < resources->GetRowCount();
    if (lockOld) resources->Lock(oldPlaced.Row(), RsTypeOf<ObjectData>::Descriptor());
    if (tile->GetDomain() != nullptr) {
      TileStatesApplyDifference(oldPlaced, newPlaced, tile->GetDomain(), tile->GetPosition());
    } else if ((slot->flags & kTILE_SpawnPending) == 0) {
      // A tile still waiting for its placed objects gets them from the
      // new record at the next PopulatePendingTiles; spawning here as
      // well would make every object twice.
      tile->SpawnPlacedObjects();
    }
    if (lockOld) resources->Unlock(oldPlaced.Row(), RsTypeOf<ObjectData>::Descriptor());
  }
}

void TileManager::FlagTilesForReload() {
  if (m_grid == nullptr) return;
  const u32 side = u32(2 * m_activeHalf + 1);
  for (u32 i = 0; i < side; ++i) {
    if (m_grid[i] == nullptr) continue;
    for (u32 j = 0; j < side; ++j) {
      TileSlot* slot = m_grid[i][j];
      if (slot != nullptr && slot->tile != nullptr) slot->flags |= kTILE_FlaggedForReload;
    }
  }
}

void TileManager::ReloadFlaggedTiles() {
  Array<TileSlot*> slots(kMEMTAG_Level);
  if (m_grid != nullptr) {
    const u32 side = u32(2 * m_activeHalf + 1);
    for (u32 i = 0; i < side; ++i) {
      if (m_grid[i] == nullptr) continue;
      for (u32 j = 0; j < side; ++j) {
        TileSlot* slot = m_grid[i][j];
        if (slot == nullptr || slot->tile == nullptr || (slot->flags & kTILE_FlaggedForReload) == 0) continue;
        slots.PushBack(slot);
        TileStatesDropDomain(slot->tile->GetDomain());
        slot->tile->ClearDomain();
      }
    }
  }
  Array<ObjectScope*> scopes(kMEMTAG_Level);
  if (ScopeTriggerHooks* triggers = GetScopeTriggerHooks()) {
    Array<ObjectScope*> held(kMEMTAG_Level);
    triggers->CollectScopes(TileStatesGameWorld(), held);
    for (ObjectScope* scope : held) {
      if (scope == nullptr) continue;
      TileStatesDropDomain(scope->GetDomain());
      scope->ClearDomain();
      scopes.PushBack(scope);
    }
  }
  if (slots.Count() != 0 || scopes.Count() != 0) TileStatesFlush();
  // A tile still waiting for its first spawn gets its objects at the next
  // PopulatePendingTiles; spawning it here too would make them twice.
  for (TileSlot* slot : slots)
    if ((slot->flags & kTILE_SpawnPending) == 0) slot->tile->SpawnPlacedObjects();
  for (ObjectScope* scope : scopes) scope->CreatePlacedObjects();
  for (auto& entry : m_tiles) entry.value->flags &= ~u32(kTILE_FlaggedForReload);
}

void TileManager::UnloadTileResources() {
  for (auto& entry : m_tiles) {
    const TileData* data = entry.value->tileData;
    if (data == nullptr) continue;
    TileStatesUnloadIfLoaded(data->PlacedObjects);
    TileStatesUnloadIfLoaded(data->VisualObjects);
  }
  const LevelData* level = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  if (level != nullptr) TileStatesUnloadIfLoaded(level->GlobalObjects);
}

void TileManager::PreloadTileResources() {
  for (auto& entry : m_tiles) {
    const TileData* data = entry.value->tileData;
    if (data == nullptr) continue;
    PreloadObjectData(data->PlacedObjects, 2);
    PreloadObjectData(data->VisualObjects, 2);
  }
  const LevelData* level = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  if (level != nullptr) PreloadObjectData(level->GlobalObjects, 2);
}

void TileManager::EmptyTileCache() {
  m_cacheEmptied = 1;
  RemoveTilesOutside(m_sideFlags, true, m_centreColumn, m_centreRow);
}

void TileManager::RefillTileCache() {
  m_cacheEmptied = 0;
  PopulateActiveGrid();
}

void TileManager::SetMode(s32 mode) {
  if (m_mode == 0 && mode != 0) PreloadTileResources();
  m_mode = mode;
}

void TileManager::ReplaceTileClumps(TileSlot* slot, const TileData* data, bool live) {
  Clump* mainClump = nullptr;
  Clump* placedClump = nullptr;
  MakeTileClumps(slot->column, slot->row, data, &mainClump, &placedClump);
  if (mainClump != nullptr) Clump::AdjustReference(1, mainClump);
  if (placedClump != nullptr) Clump::AdjustReference(1, placedClump);
  ReleaseTileClumps(slot);
  slot->mainClump = mainClump;
  slot->placedClump = placedClump;
  if (live) slot->highPriority = 1;
  const u32 level = slot->highPriority != 0 ? 2 : 1;
  if (mainClump != nullptr) Clump::Preload(mainClump, level);
  if (placedClump != nullptr) Clump::PreloadFiltered(placedClump, level);
}
