// What the tile manager tells the scene graph: a record for every tile of
// the level, the four tiles nearest the viewer and the far view seen from
// the centre tile.
#include <cstdio>

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "resource/clumps/clump.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"

static_assert(sizeof(TileData) == kSceneTileRecordSize, "the scene keeps a verbatim copy of a tile record");

namespace {

// The far view is the one shared cache the tile manager registers.
constexpr u32 kFarViewKey = 0;

// Neighbour offsets wrap instead of overflowing while the centre is still
// the "no tile" value.
s32 TileSceneOffset(s32 coordinate, s32 delta) { return s32(u32(coordinate) + u32(delta)); }

bool TileSceneNearSetHolds(const Pair<s32>* set, const Pair<s32>& tile) {
  for (u32 i = 0; i < 4; ++i)
    if (set[i] == tile) return true;
  return false;
}

void TileSceneDeleteEntities(HashTable<s32, EntityRef>& table) {
  for (auto it = table.Begin(); it.IsValid(); table.Next(it))
    if (Entity* entity = it.Value().Get()) entity->QueueDelete();
  table.Clear();
}

void TileSceneStopSounds(HashTable<s32, PoolHandle>& table) {
  for (auto it = table.Begin(); it.IsValid(); table.Next(it)) SoundInstance::Stop(SoundInstance::Resolve(it.Value()), true);
  table.Clear();
}

}  // namespace

void TileManager::QueueTileRenderRecords() {
  LevelData* data = m_level != nullptr ? m_level->GetLevelData() : nullptr;
  SceneGraph* scene = SceneGraph::Get();
  if (data == nullptr || scene == nullptr) return;
  for (auto it = data->AggregateTiles.Begin(); it.IsValid(); data->AggregateTiles.Next(it)) {
    const Pair<s32>& tile = it.Key();
    const TileData* record = data->FindOverrideTile(m_gameState, tile.a, tile.b);
    if (record == nullptr) record = &it.Value();
    const vec3 centre(m_gridOrigin.x + f32(tile.a) * m_tileSize.x, m_gridOrigin.y,
                      m_gridOrigin.z + f32(tile.b) * m_tileSize.z);
    const s32 key[2] = {tile.a, tile.b};
    scene->QueueAddObject(centre, key, record, 0);
  }
}

void TileManager::UpdateNearTiles() {
  const Pair<s32> centre{m_centreColumn, m_centreRow};
  if (m_nearFlags == m_sideFlags && m_nearSet[0] == centre) return;
  const s32 dx = (m_sideFlags & 1u) != 0 ? 1 : -1;
  const s32 dz = (m_sideFlags & 2u) != 0 ? 1 : -1;
  const s32 column = TileSceneOffset(m_centreColumn, dx);
  const s32 row = TileSceneOffset(m_centreRow, dz);
  const Pair<s32> next[4] = {centre, {column, m_centreRow}, {m_centreColumn, row}, {column, row}};
  // Leaving before entering, so that the scene never holds more than four.
  for (const Pair<s32>& old : m_nearSet) {
    if (TileSceneNearSetHolds(next, old)) continue;
    const s32 key[2] = {old.a, old.b};
    if (SceneGraph* scene = SceneGraph::Get()) scene->QueueTileLeft(key);
  }
  for (const Pair<s32>& tile : next) {
    if (TileSceneNearSetHolds(m_nearSet, tile)) continue;
    const s32 key[2] = {tile.a, tile.b};
    if (SceneGraph* scene = SceneGraph::Get()) scene->QueueTileEntered(key);
  }
  for (u32 i = 0; i < 4; ++i) m_nearSet[i] = next[i];
  m_nearFlags = m_sideFlags;
}

void TileManager::UpdateFarView(s32 column, s32 row) {
  if (column == m_farColumn && row == m_farRow) return;
  // Without a tile object the previous view stays, and so does its tile.
  if (GetTileObject(column, row) == nullptr) return;
  const TileSlot* slot = FindSlot(column, row);
  const TileData* tileData = slot != nullptr && slot->tileData != nullptr ? slot->tileData : FindTileData(column, row);
  const RsRef<ObjectData> visuals = tileData != nullptr ? tileData->VisualObjects : RsRef<ObjectData>();
  const ObjectData* data = visuals.IsValid() ? GetObjectData(visuals) : nullptr;

  // The old view is set aside: what the new one shares moves over from it,
  // what is left in it afterwards goes.
  HashTable<s32, EntityRef> oldFX = m_farFX;
  HashTable<s32, EntityRef> oldLights = m_farLights;
  HashTable<s32, PoolHandle> oldSounds = m_farSounds;
  m_farFX.Clear();
  m_farLights.Clear();
  m_farSounds.Clear();

  Clump* clump = nullptr;
  if (data != nullptr) {
    // The new clump is referenced before the old one is dropped, so the
    // resources both views use stay loaded.
    clump = Clump::CreateFromRef(visuals.Handle());
    if (clump != nullptr) Clump::AdjustReference(1, clump);
    if (SceneGraph* scene = SceneGraph::Get()) scene->QueueSetSharedInstance(visuals.Handle(), kFarViewKey);
    char text[48];
    std::snprintf(text, sizeof(text), "%02dx%02d_FAR", column, row);
    const Name name = Name::Intern(text);
    Domain* terrain = GetKnownDomain(kKD_Terrain);
    const vec3 origin(0, 0, 0);
    if (data->effects.Count() != 0) SpawnScopeFX(data->effects, terrain, name, origin, oldFX, m_farFX, WORLD_FX);
    if (data->lights.Count() != 0)
      SpawnScopeLights(data->lights, terrain, name, origin, oldLights, m_farLights, WORLD_Game);
    if (data->sounds.Count() != 0) SpawnScopeSounds(data->sounds, origin, oldSounds, m_farSounds, 0);
  }

  TileSceneDeleteEntities(oldFX);
  TileSceneDeleteEntities(oldLights);
  TileSceneStopSounds(oldSounds);

  Clump::Delete(m_farClump);  // drops its references first
  m_farClump = clump;
  m_farColumn = column;
  m_farRow = row;
}

void TileManager::ReleaseFarView() {
  if (SceneGraph* scene = SceneGraph::Get()) {
    scene->QueueClearObjects();
    scene->QueueSetSharedInstance(-16, kFarViewKey);
  }
  Clump::Delete(m_farClump);  // drops its references first
  m_farClump = nullptr;
  TileSceneDeleteEntities(m_farFX);
  TileSceneDeleteEntities(m_farLights);
  TileSceneStopSounds(m_farSounds);
}
