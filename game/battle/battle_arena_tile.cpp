/*
 * Brings up and takes down the extras of tile (0, 0) in the arena world, all tracked in one static
 * record. Spawning releases the former set first, then creates effects, lights and collision from
 * the placed objects and queues the tile into the scene graph. Releasing works from the same
 * record, so whatever a spawn step creates has to be noted there to be taken down again.
 */
#include "game/battle/battle_arena_tile.h"

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/tiles/tile_data.h"

namespace {

// The arena's entities carry the arena world's name tag.
constexpr const char* kArenaTileTag = "Anvilworks";

struct BattleArenaTileState {
  ScopeEntityTable effects;
  ScopeEntityTable lights;
  // Holds the static bodies of the tile's placed objects in world 3.
  ObjectScope* statics = nullptr;
  bool inScene = false;
};

BattleArenaTileState& ArenaTile() {
  static BattleArenaTileState tile;
  return tile;
}

const s32 kArenaTileId[2] = {0, 0};

void RemoveArenaTileEntities(ScopeEntityTable& table) {
  // An entity that is already gone gives null; clearing the table afterwards leaves a second
  // release nothing to mark.
  for (auto it = table.Begin(); it.IsValid(); table.Next(it))
    if (Entity* entity = it.Value().Get()) entity->MarkForRemoval();
  table.Clear();
}

}  // namespace

void SpawnBattleArenaTile(LevelData* level) {
  // Stands before the null test, so a call with no level still takes the old tile down.
  ReleaseBattleArenaTile();
  if (level == nullptr) return;
  const RsRef<TileData>* tileRef = level->Tiles.Find(Pair<s32>{0, 0});
  TileData* tile = tileRef != nullptr && tileRef->IsValid() ? GetTileData(*tileRef) : nullptr;
  if (tile == nullptr) return;
  BattleArenaTileState& state = ArenaTile();
  const Name tag = Name::Intern(kArenaTileTag);
  Domain* terrain = GetKnownDomain(kKD_Terrain);
  const vec3 origin(0.0f, 0.0f, 0.0f);
  const ObjectData* placed = tile->PlacedObjects.IsValid() ? GetObjectData(tile->PlacedObjects) : nullptr;
  if (placed != nullptr) {
    if (placed->effects.Count() != 0)
      SpawnScopeFX(placed->effects, terrain, tag, origin, state.effects, state.effects, WORLD_Anvilworks);
    if (placed->lights.Count() != 0)
      SpawnScopeLights(placed->lights, terrain, tag, origin, state.lights, state.lights, WORLD_Anvilworks);
    if (placed->collision.IsValid()) {
      // Owned by the record until ReleaseBattleArenaTile deletes it.
      state.statics = new ObjectScope(tile->PlacedObjects, tag);
      if (state.statics != nullptr) state.statics->SpawnStaticObjects(placed->collision, WORLD_Anvilworks, terrain, tag);
    }
  }
  if (SceneGraph* scene = SceneGraph::Get()) {
    // The object is queued under the tile id and the world index, and the release passes the same
    // pair to detach it.
    scene->QueueAddObject(origin, kArenaTileId, tile, u32(WORLD_Anvilworks));
    if (tile->PlacedObjects.IsValid())
      scene->QueueAttachInstance(tile->PlacedObjects.Handle(), kArenaTileId, origin, u32(WORLD_Anvilworks));
    if (tile->VisualObjects.IsValid()) scene->QueueSetSharedInstance(tile->VisualObjects.Handle(), u32(WORLD_Anvilworks));
    state.inScene = true;
  }
}

void ReleaseBattleArenaTile() {
  BattleArenaTileState& state = ArenaTile();
  if (state.inScene) {
    if (SceneGraph* scene = SceneGraph::Get()) {
      // An invalid handle takes the place of the tile's shared visual objects.
      scene->QueueSetSharedInstance(RsRef<ObjectData>().Handle(), u32(WORLD_Anvilworks));
      scene->QueueDetachInstance(kArenaTileId, u32(WORLD_Anvilworks));
    }
    // Cleared even without a scene graph, so the detach calls are queued at most once per spawn.
    state.inScene = false;
  }
  RemoveArenaTileEntities(state.effects);
  RemoveArenaTileEntities(state.lights);
  delete state.statics;  // takes its bodies out of world 3's physics
  state.statics = nullptr;
}

u32 GetBattleArenaTileEffectCount() { return ArenaTile().effects.Count(); }
u32 GetBattleArenaTileLightCount() { return ArenaTile().lights.Count(); }
bool AreBattleArenaTileStaticsUp() { return ArenaTile().statics != nullptr && ArenaTile().statics->AreStaticsSpawned(); }
