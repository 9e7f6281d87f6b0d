/*
 * Brings a level into the simulation and takes it out again. Load locks the level data, creates
 * the worlds, attaches a tile manager, sets up the path grid, chooses the start position, then
 * spawns the global objects and populates the tiles. The order matters: the tile manager needs the
 * game's physics world, and the tiles need the start position. What Load acquires is kept in
 * members, and Unload releases it, giving up the locked data only after everything built from it.
 */
#include "world/level/level.h"

#include <cstdio>

#include "app/script/app_config.h"
#include "app/unplayable_data.h"
#include "core/log/log.h"
#include "core/math/quat.h"
#include "core/memory/memory.h"
#include "effects/co_render_mesh.h"
#include "nav/high_level_graph.h"
#include "nav/path_requests.h"
#include "object/entity/component.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"
#include "render/scene/scene_commands.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/level/level_data.h"
#include "world/level/placed_objects.h"
#include "world/objects/object_data.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_manager.h"

namespace {

// The side of the shared default heightfield between levels.
constexpr u32 kDefaultHeightfieldSide = HeightfieldRsMgr::kUnsharedSide;
// The physics bounds of an untiled level reach this far past its extent.
constexpr f32 kUntiledBoundsMargin = 30.0f;
// The vertical half-extent of the physics bounds is at least this.
constexpr f32 kMinimumBoundsHeight = 1000.0f;
// Where the player starts when the level names no start.
constexpr vec3 kDefaultStart{1.1f, 0.0f, 1.1f};

// The number of tiles a range spans; 0 for the empty range of a level
// without tiles (min above max), whose span would overflow 32 bits.
f32 LevelRangeCount(const Range<s32>& range) {
  // Both ends belong to the range: -2 to 2 gives 2 - (-2) + 1 = 5 tiles.
  return range.max < range.min ? 0.0f : f32(s64(range.max) - s64(range.min) + 1);
}

// Looked up anew at each use, because Load creates the worlds and Unload destroys them. The result
// is null without a manager or game world, so callers test it.
PhysicsWorld* LevelGamePhysicsWorld() {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* game = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  return game != nullptr ? game->GetPhysicsWorld() : nullptr;
}

// Whether the placement is the level's start: its prototype is, or is
// named, "PlayerStart", or it is itself named so.
bool IsPlayerStartPlacement(const PrototypePlacement& placement, const Name& playerStart,
                            const RTTIPrototype* startPrototype) {
  if (placement.prototype != nullptr) {
    const char* prototypeName = placement.prototype->GetName();
    // The name is compared before the pointer, so a prototype called "PlayerStart" matches even
    // when startPrototype is null.
    if (prototypeName != nullptr && playerStart == Name::Intern(prototypeName, kNAME_Find)) return true;
    if (startPrototype != nullptr && placement.prototype == startPrototype) return true;
  }
  return placement.name == playerStart;
}

// The world position of the first CoPlayerStart of the game world.
bool FindPlayerStartComponent(vec3& start) {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* game = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  const RTTIType* type = RTTIType::FindByName(Name::Intern("CoPlayerStart", kNAME_Find));
  if (game == nullptr || type == nullptr) return false;
  Array<Component*> found;
  game->GetComponentsOfType(type, found);
  for (Component* component : found) {
    Entity* entity = component != nullptr ? component->GetOwner() : nullptr;
    CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
    // A component without an owner or a transform is passed over, and the search goes on to the
    // next one.
    if (transform == nullptr) continue;
    transform->UpdateWorldTransform();
    start = transform->GetWorldPosition();
    return true;
  }
  // start has not been written on this path, so the caller keeps the value it came with.
  return false;
}

}  // namespace

Level::Level() { Type = GetStaticType(); }

Level::~Level() = default;

RTTIType* Level::GetStaticType() {
  return StaticTypeRecord<Level>(&RTTIObject::GetStaticType, &ClassFactory<Level>, &RTTIObject::GetAttributes,
                                 kMEMTAG_Object);
}

// Fails only before any member is changed: on an invalid handle, a missing table or row, or data
// that cannot be locked. After that it runs to the end and returns true even when the simulation
// manager, the tile manager or the global objects are missing. A given startPosition overrides
// whatever start the level provides.
bool Level::Load(RsRef<LevelData> handle, const vec3* startPosition) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return false;
  auto* data = static_cast<LevelData*>(table->Lock(handle.Row(), RsTypeOf<LevelData>::Descriptor()));
  if (data == nullptr) {
    // The Lock is paired with an Unlock on this failing path too. On success the lock is held
    // until Unload, which keeps m_levelData usable in between.
    table->Unlock(handle.Row(), RsTypeOf<LevelData>::Descriptor());
    return false;
  }
  m_handle = handle;
  m_levelData = data;
  // Ground heights cached for the last level's shadows mean nothing here.
  RenderMeshes::ResetGroundCache();

  // A tile that the level names but that did not load, or whose name the
  // data does not know at all (the level's load warned with the name), is
  // a hole every character falls through: there is no game to play on it,
  // and the run says so.
  for (auto& entry : data->Tiles) {
    if (data->AggregateTiles.Find(entry.key) != nullptr) continue;
    const char* levelName = table->GetResourceName(handle.Row());
    const char* tileName = entry.value.IsValid() ? table->GetResourceName(entry.value.Row()) : nullptr;
    char what[512];
    if (tileName != nullptr)
      std::snprintf(what, sizeof what, "the tile %s at (%d, %d) of the level %s", tileName, entry.key.a,
                    entry.key.b, levelName != nullptr ? levelName : "being loaded");
    else
      std::snprintf(what, sizeof what, "the tile at (%d, %d) of the level %s (a name not in the data)", entry.key.a,
                    entry.key.b, levelName != nullptr ? levelName : "being loaded");
    ReportUnplayableData(what);
    // Only the first such tile is reported; one hole is enough to make the level unplayable.
    break;
  }

  // The shared heightfield buffer holds one tile's samples.
  if (s32(data->TileSize.x) != s32(kDefaultHeightfieldSide)) {
    HeightfieldRsMgr& heightfields = HeightfieldRsMgr::Get();
    // The old buffer is freed before the new size is set. Unload goes through the same two steps
    // to bring back the default size.
    heightfields.FreeDefaultBuffer();
    heightfields.SetDefaultSizeFromTile(data->TileSize.x);
  }
  // The cap is written into the locked level data itself, so later readers of that data also see
  // at most 1.
  if (data->ActiveWindowSize > 1) data->ActiveWindowSize = 1;

  SimulationManager* manager = SimulationManager::Get();
  const s32 active = data->ActiveWindowSize;
  // The window reaches this many tiles from the origin to each side: 1.5 for a window of 1, which
  // is three tiles across, and 0.5 for a window of 0. With 100-unit tiles, a window of 1 and a
  // step shift of 1, the margin is 2 and x runs from -152 to 152; with a window of 0 the margin is
  // 30 and x runs from -80 to 80.
  const f32 half = f32(active) + 0.5f;
  const f32 height = data->Scale.y > kMinimumBoundsHeight ? data->Scale.y : kMinimumBoundsHeight;
  const f32 margin = active == 0 ? kUntiledBoundsMargin : f32(1 << data->HeightfieldStepShift);
  const f32 boundsMin[3] = {-half * data->TileSize.x - margin, -height - margin, -half * data->TileSize.y - margin};
  const f32 boundsMax[3] = {half * data->TileSize.x + margin, height + margin, half * data->TileSize.y + margin};
  if (manager != nullptr) {
    // The bounds are set first, so that they are in place when the worlds are created.
    manager->SetPhysicsBounds(boundsMin, boundsMax);
    manager->CreateWorlds();
  }
  for (s32 world = 0; world < 4; ++world) SetWorldDrawSwitch(world, true);
  SetWaterPlaneHeight(data->WaterPlaneHeight);

  // Allocated and constructed in two steps, so Unload has to call the destructor and MemFree
  // itself. If the allocation fails, tiles stays null and the later uses check for it.
  auto* tiles = static_cast<TileManager*>(MemNew(sizeof(TileManager), kMEMTAG_Level));
  if (tiles != nullptr)
    ::new (tiles) TileManager(active > 0 ? 1 : 0, vec3(data->TileSize.x, data->Scale.y, data->TileSize.y), this,
                              active, active > 0 ? active + 1 : 0);
  if (PhysicsWorld* physics = LevelGamePhysicsWorld()) {
    physics->SetTileManager(tiles);
    physics->SetTileClient(tiles);
    if (tiles != nullptr) tiles->SetPhysicsWorld(physics);
  }
  m_tileManager = tiles;

  // The path grid spans the level's tiles around the origin.
  const f32 columns = LevelRangeCount(data->XRange);
  // The grid's corner lies half the total span below 0.5: three columns of 100 units start at 0.5
  // - 150 = -149.5. A level without tiles has a span of 0 and starts at 0.5.
  const f32 rows = LevelRangeCount(data->ZRange);
  SetWorldGrid(vec3(data->TileSize.x, 0.0f, data->TileSize.y),
               vec3(0.5f - columns * data->TileSize.x * 0.5f, 0.0f, 0.5f - rows * data->TileSize.y * 0.5f),
               data->XRange.min, data->XRange.max, data->ZRange.min, data->ZRange.max);
  // Region updates rebuild cells against the same water the scene draws.
  SetWorldGridWaterHeight(data->WaterPlaneHeight);
  // The grid, its water height and this switch are all set before the path system starts, so it
  // begins with this level's values.
  SetPathFindingDisabled(g_disablePathFinding);
  StartPathSystem();

  ObjectData* globals = nullptr;
  if (data->GlobalObjects.IsValid()) {
    m_globalObjectsClump = Clump::CreateFromRef(data->GlobalObjects.Handle());
    // This reference is held for as long as the level is loaded; Unload gives it back before
    // deleting the clump.
    if (m_globalObjectsClump != nullptr) Clump::AdjustReference(1, m_globalObjectsClump);
    globals = GetObjectData(data->GlobalObjects);
  }

  // The start is chosen in falling order: a "PlayerStart" placement among the global objects, a
  // CoPlayerStart in the game world, the mission contact's placement, then this default.
  vec3 start = kDefaultStart;
  bool found = false;
  bool contact = false;
  const Name playerStart = Name::Intern("PlayerStart");
  if (globals != nullptr) {
    const RTTIPrototype* startPrototype = FindPrototype(playerStart);
    for (const PrototypePlacement* placement : globals->prototypes) {
      if (placement == nullptr || !IsPlayerStartPlacement(*placement, playerStart, startPrototype)) continue;
      start = vec3(placement->header.position[0], placement->header.position[1], placement->header.position[2]);
      found = true;
      break;
    }
  }
  if (!found) found = FindPlayerStartComponent(start);
  if (!found && globals != nullptr) {
    const Name contactName = Name::Intern("MissionContactP_101");
    for (const PrototypePlacement* placement : globals->prototypes) {
      if (placement == nullptr || placement->name != contactName) continue;
      start = vec3(placement->header.position[0], placement->header.position[1], placement->header.position[2]);
      // Recorded apart from found, because the contact only lends its position: there is still no
      // player start, and the step after the global objects creates one.
      contact = true;
      break;
    }
  }
  // The caller's position replaces the start but leaves found and contact as they are. A level
  // with only the contact still gets its player start created, now beside the caller's position.
  if (startPosition != nullptr) start = *startPosition;
  m_start = start;
  if (tiles != nullptr) tiles->StartAt(start);

  if (globals != nullptr) {
    void* block = MemNew(sizeof(Domain), kMEMTAG_Entity);
    // The level owns this domain and deletes it in Unload. It is made even when the list of
    // placements is empty.
    m_globalObjectsDomain = block != nullptr ? ::new (block) Domain(Name::Intern("GlobalObjects")) : nullptr;
    if (globals->prototypes.Count() != 0)
      SpawnPlacedObjects(globals->prototypes, vec3(0, 0, 0), m_globalObjectsDomain, WORLD_Game);
  }

  // Runs only when the contact stood in for a missing start; a level that fell back to the default
  // start gets nothing created here.
  if (!found && contact) {
    // Two units along x from the start, so a start at (10, 0, 5) gives x = 12 and z = 5. The
    // height is taken from the ground there, or stays the start's own when no ground is found.
    vec3 point(start.x + 2.0f, start.y, start.z);
    f32 ground = point.y;
    if (PhysicsWorld* physics = LevelGamePhysicsWorld())
      if (physics->GetGroundHeight(point, &ground, true, kQUERY_Static)) point.y = ground;
    if (RTTIPrototype* prototype = FindPrototype(playerStart))
      CreateEntityFromPrototype(nullptr, prototype, GetKnownDomain(kKD_Player), true, point, quat::Identity());
  }

  if (tiles != nullptr) tiles->PopulatePendingTiles();

  // What the physics world finds under the start, once its tiles stand.
  if (PhysicsWorld* physics = LevelGamePhysicsWorld()) {
    // The normal and height begin as straight up and the start's height, so the log line has
    // defined values to print whatever the query finds.
    vec3 normal(0, 1, 0);
    f32 ground = start.y;
    const bool onGround = physics->GetGroundHeightAndNormal(start, &normal, &ground, false);
    Log::Print(kLOGCHAN_Phys, kLOG_Info,
               "level: ground at the player start %s: height %.3f, normal (%.3f, %.3f, %.3f), material %d",
               onGround ? "found" : "not found", double(ground), double(normal.x), double(normal.y),
               double(normal.z), s32(physics->GetSurfaceMaterial(start)));
  }

  // Stored as minimum x, minimum z, maximum x, maximum z. Tiles are centred on multiples of their
  // size, so the edges lie half a tile beyond the outer centres: a range of -1 to 1 with 100-unit
  // tiles runs from -150 to 150. TileSize.y is the tile's extent along z.
  m_worldRectangle[0] = f32(data->XRange.min) * data->TileSize.x - data->TileSize.x * 0.5f;
  m_worldRectangle[1] = f32(data->ZRange.min) * data->TileSize.y - data->TileSize.y * 0.5f;
  m_worldRectangle[2] = (f32(data->XRange.max) + 0.5f) * data->TileSize.x;
  m_worldRectangle[3] = (f32(data->ZRange.max) + 0.5f) * data->TileSize.y;

  if (manager != nullptr)
    if (SimWorld* game = manager->GetWorld(WORLD_Game)) game->FlushDeletions();
  return true;
}

// Owned members are tested and cleared one by one, so a call after a failed Load or a second call
// finds none left to release. The worlds, the path system, the tile path data and the compiled
// prototypes are torn down on each call regardless.
void Level::Unload() {
  if (m_globalObjectsDomain != nullptr) {
    // Deleted while the game world still exists, since the global objects were spawned into that
    // world.
    delete m_globalObjectsDomain;
    m_globalObjectsDomain = nullptr;
  }
  if (m_globalObjectsClump != nullptr) {
    Clump::AdjustReference(-1, m_globalObjectsClump);
    Clump::Delete(m_globalObjectsClump);
    m_globalObjectsClump = nullptr;
  }
  // The tile manager goes with the worlds that reach it.
  if (PhysicsWorld* physics = LevelGamePhysicsWorld())
    if (physics->GetTileManager() == m_tileManager) {
      // Detached before the tile manager is destroyed, or the physics world would keep pointers to
      // freed memory until DestroyWorlds. A physics world that holds another tile manager is left
      // alone.
      physics->SetTileManager(nullptr);
      physics->SetTileClient(nullptr);
    }
  if (m_tileManager != nullptr) {
    m_tileManager->~TileManager();
    MemFree(m_tileManager);
    m_tileManager = nullptr;
  }
  if (SimulationManager* manager = SimulationManager::Get()) manager->DestroyWorlds();
  StopPathSystem();
  ClearTilePathData();
  if (m_levelData != nullptr) {
    // Copied before the Unlock, because the data must not be read once the lock is given up.
    const s32 tileSize = s32(m_levelData->TileSize.x);
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
      table->Unlock(m_handle.Row(), RsTypeOf<LevelData>::Descriptor());
    m_handle = RsRef<LevelData>();
    m_levelData = nullptr;
    // The same whole-number comparison as in Load, so the shared buffer is reset just when Load
    // had changed its size.
    if (tileSize != s32(kDefaultHeightfieldSide)) {
      HeightfieldRsMgr& heightfields = HeightfieldRsMgr::Get();
      heightfields.FreeDefaultBuffer();
      heightfields.SetDefaultSize(kDefaultHeightfieldSide);
    }
  }
  // Comes last, after the domain and the worlds with entities made from prototypes are gone.
  DestroyCompiledPrototypes();
}

// The return value tells whether there was a name to look up, not whether an entity was found: an
// empty name gives false, while an unknown name gives true with a null entity.
bool ResolveLevelEntityName(const Name& name, Entity*& entity) {
  entity = nullptr;
  if (name.IsEmpty()) return false;
  // Entities that are being spawned take precedence over those the manager finds. A successful
  // answer with a null entity does not count and falls through to the manager's search.
  if (ResolveSpawningEntity(name, entity) && entity != nullptr) return true;
  SimulationManager* manager = SimulationManager::Get();
  entity = manager != nullptr ? manager->FindEntityByName(name) : nullptr;
  return true;
}
