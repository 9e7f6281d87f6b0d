/*
 * Stands one tile's ground in the physics world as a static body over a height-field shape, and
 * answers height, cell and surface questions by mapping world points onto the tile's grids. The
 * constructor takes the resource locks and the extent; Spawn then fixes the cell counts, borrows
 * or builds the shape, and creates the body, the entity and the path patch in that order, because
 * each step uses the one before. Queries that need the shape or body check for them first, since
 * Spawn can end without either. The destructor takes the same pieces down, users before what they
 * use.
 */
#include "world/tiles/terrain_tile.h"

#include <cmath>
#include <cstdio>

#include "app/script/app_config.h"
#include "core/log/log.h"
#include "core/math/saturate.h"
#include "core/memory/memory.h"
#include "nav/path_tile_data.h"
#include "nav/high_level_graph.h"
#include "nav/tile_nav_data.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_dummy_physics.h"
#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/physics_world.h"
#include "physics/rigid_body.h"
#include "physics/sampled_height_field_shape.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/level/placed_objects.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"
#include "world/tiles/tile_manager.h"

namespace {

// The terrain body sits this far below the tile's position: heights are
// stored raised by it so that the ground may dip below zero.
constexpr f32 kTerrainHeightOffset = 100.0f;
// The collision group and mask of a terrain body.
constexpr s32 kTerrainBodyGroup = 0;
constexpr s32 kTerrainBodyMask = 10;

// Gives null for an invalid handle, a missing table or a row outside it, so callers test only the
// result. Spawn uses it without waiting to get a load going, and with waiting where it needs the
// object at once.
template <class T>
T* TerrainFetch(RsRef<T> handle, u32 priority, bool wait) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<T*>(
      GetResourceInstance(table, handle.Row(), RsTypeOf<T>::Descriptor(), priority, false, wait, false));
}

// True means a lock was really taken. The constructor stores the handle only then, which keeps the
// destructor's unlocks matched to locks.
template <class T>
bool TerrainLock(RsRef<T> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return false;
  table->Lock(handle.Row(), RsTypeOf<T>::Descriptor());
  return true;
}

template <class T>
void TerrainUnlock(RsRef<T> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || handle.Row() >= table->GetRowCount()) return;
  table->Unlock(handle.Row(), RsTypeOf<T>::Descriptor());
}

Name TerrainFormatName(const char* format, s32 column, s32 row) {
  // Just large enough for the longest name: "Terrain_" is 8 characters, two numbers take up to 11
  // each with a minus sign, and the "x" and the terminator bring it to 32. A longer format would
  // be cut short.
  char text[32];
  std::snprintf(text, sizeof(text), format, column, row);
  return Name::Intern(text);
}

// Round half away from zero, held inside 32 bits (NaN gives 0).
s32 TerrainRoundCell(f32 value) { return SaturateToS32(std::round(f64(value))); }

}  // namespace

RTTIType* TerrainTile::GetStaticType() {
  return StaticTypeRecord<TerrainTile>(&TileBase::GetStaticType, nullptr, &TerrainTile::GetAttributes,
                                       kMEMTAG_Object);
}

Array<Attribute*>* TerrainTile::GetAttributes() { return TileBase::GetAttributes(); }

TerrainTile::TerrainTile(s32 column, s32 row, Level* owner, TileData* tileData)
    : TerrainTile(column, row, owner, owner != nullptr ? owner->GetLevelData() : nullptr, tileData) {}

TerrainTile::TerrainTile(s32 column, s32 row, Level* owner, const LevelData* levelData, TileData* tileData)
    : TileBase(owner, levelData, tileData) {
  Type = GetStaticType();
  m_sceneKey[0] = column;
  m_sceneKey[1] = row;
  if (levelData != nullptr) {
    // TileSize is a ground-plane pair, so its y becomes the extent's z; the vertical extent comes
    // from Scale.y.
    m_extent = vec3(levelData->TileSize.x, levelData->Scale.y, levelData->TileSize.y);
    m_stepShift = levelData->HeightfieldStepShift;
  }
  // Computed after the extent is final, because WorldToCell multiplies by it instead of dividing.
  m_reciprocalExtent = vec3(1.0f / m_extent.x, 1.0f / m_extent.y, 1.0f / m_extent.z);
  if (tileData != nullptr) {
    if (TerrainLock(tileData->Heightfield)) m_lockedHeightfield = tileData->Heightfield;
    if (TerrainLock(tileData->TerrainShape)) m_lockedTerrainShape = tileData->TerrainShape;
  }
  m_name = TerrainFormatName("%03dx%03d", column, row);
}

TerrainTile::~TerrainTile() {
  if (m_body != nullptr) {
    if (Entity* entity = m_terrainEntity.Get()) {
      // The component lets go of the body first: the body is deleted below, while the entity is
      // only queued for deletion.
      if (auto* dummy = entity->GetComponent<CoDummyPhysics>()) dummy->ClearBodies();
      entity->QueueDelete();
    }
    m_terrainEntity.Release();
    // A Bullet world keeps plain pointers to its bodies, so the body has to leave the world before
    // it is deleted.
    if (PhysicsWorld* physics = GetPhysicsWorld()) physics->RemoveRigidBody(m_body);
    DeleteRigidBody(m_body);
    m_body = nullptr;
  }
  // Outside the body branch because RebuildNavPatch can register a patch for a tile that has no
  // body.
  ReleaseNavPatch();
  // Only after the body is gone, since the body was created on this shape's collision shape. A
  // borrowed shape belongs to the TerrainShape resource, so its pointer is merely dropped, before
  // the lock is released.
  if (m_ownsShape) delete m_shape;
  m_shape = nullptr;
  if (m_lockedHeightfield.IsValid()) TerrainUnlock(m_lockedHeightfield);
  if (m_lockedTerrainShape.IsValid()) {
    TerrainUnlock(m_lockedTerrainShape);
    m_lockedTerrainShape.Unload();
  }
  m_terrainEntity.Release();
  m_secondEntity.Release();
}

// Any missing link in the chain gives null, and callers then carry on without a physics world.
PhysicsWorld* TerrainTile::GetPhysicsWorld() const {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(m_worldIndex) : nullptr;
  return world != nullptr ? world->GetPhysicsWorld() : nullptr;
}

TileManager* TerrainTile::GetTileManager() const {
  PhysicsWorld* physics = GetPhysicsWorld();
  return physics != nullptr ? physics->GetTileManager() : nullptr;
}

// Without a tile manager the two frames are the same and the point passes through unchanged.
vec3 TerrainTile::ToPhysicsFrame(const vec3& point) const {
  TileManager* tiles = GetTileManager();
  return tiles != nullptr ? tiles->WorldToLocal(point) : point;
}

vec3 TerrainTile::FromPhysicsFrame(const vec3& point) const {
  TileManager* tiles = GetTileManager();
  return tiles != nullptr ? tiles->LocalToWorld(point) : point;
}

// Two to the power of the step shift: shift 0 gives 1, shift 2 gives 4.
f32 TerrainTile::StepScale() const { return std::ldexp(1.0f, m_stepShift); }

// The tile's low x and z corner, moved inwards by half a stepped cell. With centre x 1000, extent
// 512, cell size 1 and shift 0 this is 1000 - 256 + 0.5 = 744.5. WorldToCell measures from the
// same corner, so the two must change together.
vec3 TerrainTile::PatchOrigin() const {
  const f32 step = StepScale();
  return vec3(m_position.x - m_extent.x / 2 + m_cellSizeX * step / 2, m_position.y,
              m_position.z - m_extent.z / 2 + m_cellSizeZ * step / 2);
}

// The caller owns the returned shape; Spawn records that in m_ownsShape. The samples are copied,
// so the shape does not depend on the heightfield staying loaded.
KWSampledHeightFieldShape* TerrainTile::BuildHeightfieldShape(const Heightfield* heightfield, const vec3& scale) {
  if (heightfield == nullptr || scale.LengthSquared() < 1e-5f) return nullptr;
  const u32 side = heightfield->side;
  if (side == 0 || heightfield->samples == nullptr) return nullptr;
  auto* samples = static_cast<u16*>(MemAlloc(u64(side) * side * sizeof(u16), 16, kMEMTAG_TitleMisc));
  if (samples == nullptr) return nullptr;
  // The limits start crossed over so that the first sample sets both; side is not 0 here, so at
  // least one sample is read.
  u16 lowest = 0xFFFF;
  u16 highest = 0;
  for (u64 i = 0; i < u64(side) * side; ++i) {
    const u16 sample = heightfield->samples[i];
    samples[i] = sample;
    if (sample < lowest) lowest = sample;
    if (sample > highest) highest = sample;
  }
  // Samples are fractions of the vertical scale: with scale.y 200, a highest sample of 13107 is
  // 13107 / 65535 * 200 = 40.
  const f32 minHeight = f32(lowest) / 65535.0f * scale.y;
  const f32 maxHeight = f32(highest) / 65535.0f * scale.y;
  KWSampledHeightFieldShape* shape =
      KWSampledHeightFieldShape::Create(samples, side + 1, side + 1, scale.y, minHeight, maxHeight);
  // When creation fails the copy still belongs to this function and has to be freed here.
  if (shape == nullptr) {
    MemFree(samples);
    return nullptr;
  }
  // Side + 1 points bound side cells, so the extent is divided by side: 1024 over a side of 512
  // gives cells of 2.
  shape->SetCellSize(scale.x / f32(side), scale.z / f32(side));
  shape->SetUserFlags(shape->GetUserFlags() | KWSampledHeightFieldShape::kTerrainUserFlag);
  return shape;
}

// Expects to run once, on a freshly constructed tile. A false return still leaves the position and
// cell counts set, but no body, entity or patch.
bool TerrainTile::Spawn(const vec3& position) {
  if (m_tileData != nullptr) {
    // The result is ignored on purpose: the call only starts the load, ahead of the blocking fetch
    // further down.
    TerrainFetch(m_tileData->TerrainShape, kRsPriority_Default, false);
    PreloadObjectData(m_tileData->PlacedObjects, 1);
  }
  // Set before GetTileManager and the frame conversions, which find the physics world through this
  // index.
  m_worldIndex = 0;
  m_position = position;

  // The tile manager was made with the level's tile size, the extent's x.
  TileManager* tiles = GetTileManager();
  // Rounding to whole cells keeps them close to one unit: a tile size and extent of 511.6 give 512
  // cells of about 0.9992. Both axes get the same count, and a different z extent shows up only in
  // the z cell size.
  const s32 cells = TerrainRoundCell(tiles != nullptr ? tiles->GetTileSize().x : m_extent.x);
  m_cellsX = m_cellsZ = u32(cells);
  m_cellSizeX = m_extent.x / f32(cells);
  m_cellSizeZ = m_extent.z / f32(cells);

  if (m_tileData != nullptr && m_levelData != nullptr) {
    const TileData& tile = *m_tileData;
    if (m_stepShift == 0 && tile.Scale == m_levelData->Scale) {
      CollisionShape* loaded = TerrainFetch(tile.TerrainShape, kRsPriority_Blocking, true);
      KWSampledHeightFieldShape* stored =
          loaded != nullptr && loaded->shape != nullptr ? loaded->shape->heightField : nullptr;
      // A stored shape carries no heights: it takes the tile's "Htfld"
      // samples, and without them it cannot stand for the ground.
      if (stored != nullptr) BindTerrainShape(loaded, tile.Heightfield.Handle());
      // Tested after the binding, which may have supplied no samples. A shape taken here is
      // borrowed from the resource the constructor locked, so the destructor must not delete it;
      // one without samples is passed over and the code below builds another.
      if (stored != nullptr && stored->HasSamples()) {
        m_shape = stored;
        m_ownsShape = false;
      }
    }
    if (m_shape == nullptr) {
      // The fallback scales by the level-derived extent, not by the record's own Scale, so it also
      // serves tiles whose stored shape was made for another scale.
      m_shape = BuildHeightfieldShape(TerrainFetch(tile.Heightfield, kRsPriority_Blocking, true), m_extent);
      m_ownsShape = m_shape != nullptr;
    }
  }
  if (m_shape == nullptr) {
    // A body and the terrain entity need a shape: the tile stays without
    // ground rather than pretending to have some.
    Log::Print(kLOGCHAN_Phys, kLOG_Warning, "Terrain tile %s: no heightfield shape, no terrain body", m_name.Text());
    return false;
  }

  // The body's y is the middle of the shape's height range, lowered by the offset: heights from 20
  // to 60 on a tile at y 0 give 40 - 100 = -60. GetHeightAndNormal and UpdatePosition undo this
  // arithmetic and must follow any change to it.
  const vec3 origin = ToPhysicsFrame(vec3(position.x + 0.5f,
                                          (m_shape->GetMinHeight() + m_shape->GetMaxHeight()) * 0.5f + position.y -
                                              kTerrainHeightOffset,
                                          position.z + 0.5f));
  m_body = CreateStaticRigidBody(BodyTransform::FromRotation(quat::Identity(), origin), m_shape->GetCollisionShape());
  if (PhysicsWorld* physics = GetPhysicsWorld()) physics->AddRigidBody(m_body, kTerrainBodyGroup, kTerrainBodyMask);

  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr ? manager->GetWorld(m_worldIndex) : nullptr;
  Entity* entity = Entity::Create(TerrainFormatName("Terrain_%03dx%03d", GetColumn(), GetRow()), world,
                                  GetKnownDomain(kKD_Terrain));
  // A missing entity does not fail the spawn: the body already stands, and later users of
  // m_terrainEntity check for null.
  if (entity != nullptr) {
    auto* dummy = static_cast<CoDummyPhysics*>(CoDummyPhysics::GetStaticType()->CreateObject());
    if (dummy != nullptr) {
      dummy->AddBody(m_body);
      entity->AddComponent(dummy);
    }
    auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    if (transform != nullptr) {
      entity->AddComponent(transform);
      transform->SetWorldPosition(position);
    }
    m_terrainEntity.Assign(entity);
  }

  // Comes after the entity is assigned, because the patch stores a pointer to it.
  if (!g_disablePathFinding) RegisterNavPatch();
  return true;
}

void TerrainTile::RegisterNavPatch() {
  m_navPatch = AddTilePathData(f32(GetColumn()), f32(GetRow()),
                               m_tileData != nullptr ? m_tileData->PathTileData : RsRef<PathTileData>(), PatchOrigin());
  // No patch is an accepted outcome; the tile then simply has no path data in the grid.
  if (m_navPatch == nullptr) return;
  // Region updates leave the tile's own ground out of their physics test.
  m_navPatch->terrainTile = this;
  m_navPatch->terrainEntity = m_terrainEntity.Get();
}

// The patch holds plain pointers to this tile and its entity, so they are cleared before it is
// handed back. A second call finds a null patch and does nothing.
void TerrainTile::ReleaseNavPatch() {
  if (m_navPatch == nullptr) return;
  // Detaching runs while the patch still knows its tile and entity; only a ready patch has
  // anything to detach.
  if (m_navPatch->IsReady()) DetachTilePathData(m_navPatch);
  m_navPatch->terrainTile = nullptr;
  m_navPatch->terrainEntity = nullptr;
  RemoveTilePathData(m_navPatch);
  m_navPatch = nullptr;
}

void TerrainTile::RebuildNavPatch() {
  if (g_disablePathFinding) return;
  // Read before the release below, which drops the old patch and its state with it.
  const bool wasActive = m_navPatch != nullptr && m_navPatch->IsReady();
  // The record's path data stays loaded while the old registration goes:
  // it is often the same resource.
  const RsRef<PathTileData> next = m_tileData != nullptr ? m_tileData->PathTileData : RsRef<PathTileData>();
  next.AddRef();
  ReleaseNavPatch();
  RegisterNavPatch();
  next.Release();
  // Attaches only to restore what was there: a patch that was not active stays unattached, and one
  // that is already ready is not attached twice.
  if (!wasActive || m_navPatch == nullptr || m_navPatch->IsReady()) return;
  // A named local, so that the scope lasts through Attach and closes on return.
  NavRebuildScope rebuild;
  m_navPatch->Attach();
}

void TerrainTile::SpawnStaticObjects() {
  if (m_tileData == nullptr) return;
  const ObjectData* data = GetObjectData(m_tileData->PlacedObjects);
  if (data == nullptr) return;
  const Name scopeName = TerrainFormatName("%02ix%02i", GetColumn(), GetRow());
  Domain* terrain = GetKnownDomain(kKD_Terrain);
  // The flag guards the static collision alone; SpawnEffects below runs on every call that finds
  // data.
  if (!m_staticSpawned) ObjectScope::SpawnStaticObjects(data->collision, m_worldIndex, terrain, scopeName);
  SpawnEffects(scopeName, terrain);
}

void TerrainTile::SpawnPlacedObjects() {
  if (m_tileData == nullptr) return;
  const ObjectData* data = GetObjectData(m_tileData->PlacedObjects);
  if (data == nullptr) return;
  Entity* terrain = m_terrainEntity.Get();
  // Call this once, after Spawn: the domain takes its name from the terrain entity, and another
  // call would replace m_domain with a new one.
  m_domain = new Domain(terrain != nullptr ? terrain->GetPrototypeName() : Name());
  if (m_domain == nullptr) return;
  // The leading :: is required. Inside the class the plain name finds this member, which takes no
  // arguments and hides the free function.
  if (data->prototypes.Count() != 0) ::SpawnPlacedObjects(data->prototypes, m_position, m_domain, WORLD_Game);
  if (data->occluders.Count() != 0) SpawnOccluders(WORLD_Game, data->occluders, m_position, m_domain);
}

// On false neither output is written, so callers must test the result before using them.
bool TerrainTile::GetHeightAndNormal(const vec3& point, vec3* normal, f32* height) {
  if (m_shape == nullptr || m_body == nullptr) return false;
  const vec3 local = ToPhysicsFrame(point);
  const vec3 origin = GetRigidBodyTransform(m_body).origin;
  // The first grid coordinate runs along z and the second along x, both counted from the body's
  // origin at the middle of the grid. With 513 columns and cells of 2, a point 10 units along x
  // from the origin gives b = 10 / 2 + 256 = 261.
  const f32 a = (local.z - origin.z) / m_shape->GetCellSizeZ() + f32(m_shape->GetRows() / 2);
  const f32 b = (local.x - origin.x) / m_shape->GetCellSizeX() + f32(m_shape->GetColumns() / 2);
  const f32 sampled = normal != nullptr ? m_shape->SampleHeightAndNormal(a, b, normal) : m_shape->SampleHeight(a, b);
  // Only y matters in this conversion. Half the height range comes off next because the origin
  // sits at mid-height: with heights 20 to 60 and origin y -60, the answer is the sampled value -
  // 80, and -80 is the lowest height less the 100 offset.
  const vec3 world = FromPhysicsFrame(vec3(0, origin.y + sampled, 0));
  *height = world.y - (m_shape->GetMaxHeight() - m_shape->GetMinHeight()) / 2;
  return true;
}

bool TerrainTile::GetHeight(const vec3& point, f32* height) { return GetHeightAndNormal(point, nullptr, height); }

bool TerrainTile::WorldToCell(const vec3& point, u32* cellX, u32* cellZ) const {
  const f32 step = StepScale();
  // Distance from the corner as a share of the extent, times the cell count. With the corner at
  // 744.5, extent 512 and 512 cells, x 749.7 gives 5.2 and so cell 5.
  const f32 gx = (point.x - (m_position.x - m_extent.x / 2 + m_cellSizeX * step / 2)) * m_reciprocalExtent.x *
                 f32(m_cellsX);
  const f32 gz = (point.z - (m_position.z - m_extent.z / 2 + m_cellSizeZ * step / 2)) * m_reciprocalExtent.z *
                 f32(m_cellsZ);
  *cellX = u32(TerrainRoundCell(gx));
  *cellZ = u32(TerrainRoundCell(gz));
  // A point before the corner rounds to a negative cell, which becomes a very large unsigned
  // number, so the upper bound alone rejects both sides. Both outputs are written even when the
  // answer is false.
  return *cellX < m_cellsX && *cellZ < m_cellsZ;
}

s32 TerrainTile::GetSurfaceMaterial(const vec3& point) {
  // This fetch waits for the map, so a query can block until the resource has loaded.
  const PhysicalSurfaceMap* map =
      m_tileData != nullptr ? TerrainFetch(m_tileData->PhysicsMaterial, kRsPriority_Blocking, true) : nullptr;
  // A tile without a map counts as dirt, whereas a map value of 26 or more counts as no material.
  if (map == nullptr) return kMaterialDirt;
  u32 cellX = 0;
  u32 cellZ = 0;
  WorldToCell(point, &cellX, &cellZ);
  const u8 value = map->CoverageMap.Lookup(cellX, cellZ);
  return value < kMaterialCount ? s32(value) : kMaterialNone;
}

void TerrainTile::UpdatePosition() {
  if (m_body == nullptr || m_shape == nullptr) return;
  const vec3 body = GetRigidBodyTransform(m_body).origin;
  const f32 step = StepScale();
  // The inverse of Spawn's height arithmetic: heights 20 to 60 have their middle at 40, so a body
  // at y -60 gives -60 - 40 + 100 = 0.
  const f32 middle = (m_shape->GetMaxHeight() - m_shape->GetMinHeight()) / 2 + m_shape->GetMinHeight();
  m_position = FromPhysicsFrame(vec3(body.x - m_cellSizeX * step / 2, body.y - middle + kTerrainHeightOffset,
                                     body.z - m_cellSizeZ * step / 2));
}

// TerrainTile never calls this itself, so making and clearing links is up to the caller. A tile
// that has no shape clears the link just as a null tile does.
void TerrainTile::StitchDiagonal(TerrainTile* tile, TerrainTile* neighbour) {
  if (neighbour == nullptr || neighbour->m_shape == nullptr) return;
  neighbour->m_shape->SetSouthEastNeighbor(tile != nullptr ? tile->m_shape : nullptr);
}

f32 TerrainTile::GetMaxHeight() {
  f32 highest = 0;
  if (m_shape == nullptr) return highest;
  // Visits every grid point, 263169 of them for a 513 x 513 shape, and keeps no result, so each
  // call pays the full cost.
  for (u32 row = 0; row < m_shape->GetRows(); ++row)
    for (u32 column = 0; column < m_shape->GetColumns(); ++column) {
      const f32 height = m_shape->GetPointHeight(s32(column), s32(row));
      if (height > highest) highest = height;
    }
  return highest;
}
