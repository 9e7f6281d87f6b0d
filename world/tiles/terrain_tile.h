// TerrainTile: a tile of the level's ground brought into the game world:
// its static terrain collision body over a heightfield shape, a terrain
// entity holding that body, its path data placed in the world grid
// (nav/high_level_graph.h), and, as
// an object scope, its static objects, effects and placed objects. It
// answers height and surface-material questions for points on the tile.
//
// Life: the tile manager constructs a tile for a tile slot with TileData
// (column, row, the level, the TileData), calls Spawn with
// the tile's centre, then SpawnStaticObjects and SpawnPlacedObjects, and
// deletes it when the tile leaves the window. Construction locks the
// TileData's Heightfield and TerrainShape; destruction detaches and
// deletes the body and the terrain entity, takes its path data out of the
// world grid, unlocks
// both resources and asks for the terrain shape's unload.
//
// The shape is the loaded TerrainShape's heightfield when the level has
// no step shift and the TileData was built for the level's Scale; else one
// built from the Heightfield at the tile's extent. With neither (no
// heightfield, or an extent too small to scale a shape) Spawn makes no
// body, no entity and no patch, logs why and answers false, and the
// height queries answer false.
//
// Positions pass into the physics world's frame and back through the
// level's tile manager when the physics world holds one.
//
// Threads: the main thread. Failures: as above; surface lookups never fail.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "world/tiles/tile_base.h"

class KWSampledHeightFieldShape;
class PhysicsWorld;
class TileManager;
class btRigidBody;
struct CollisionShape;
struct Heightfield;

class TerrainTile : public TileBase {
public:
  static constexpr const char* kTypeName = "TerrainTile";
  // "TerrainTile": parent TileBase, no factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The largest PhysicalMaterialType value a surface lookup answers, plus
  // one; the material of a tile without a surface map.
  static constexpr s32 kMaterialCount = 26;
  static constexpr s32 kMaterialNone = 0;
  static constexpr s32 kMaterialDirt = 2;

  // The level data is the owner's.
  TerrainTile(s32 column, s32 row, Level* owner, TileData* tileData);
  // The same with the level data given (a tile without a running level).
  TerrainTile(s32 column, s32 row, Level* owner, const LevelData* levelData, TileData* tileData);
  ~TerrainTile() override;

  // The tile's physical presence at `position` (see the file comment).
  bool Spawn(const vec3& position);
  // Registers the tile's path data anew at the tile's patch origin,
  // attached when the old one was; nothing while path finding is disabled.
  void RebuildNavPatch();
  // The static collision of the placed-object data ("%02ix%02i") unless
  // it exists, then its effects, lights and sounds; nothing without data.
  void SpawnStaticObjects();
  // A domain named after the terrain entity holding the data's placed
  // objects and occluders at the tile's position; nothing without data.
  void SpawnPlacedObjects();

  // The terrain height under a world point; false without a shape.
  bool GetHeight(const vec3& point, f32* height);
  bool GetHeightAndNormal(const vec3& point, vec3* normal, f32* height);
  // The PhysicalMaterialType under the point.
  s32 GetSurfaceMaterial(const vec3& point);
  // The tile's position from its body, after the physics origin moved.
  void UpdatePosition();
  // The neighbour's heightfield shape takes this tile's shape as its
  // diagonal (+x+z) neighbour; a null tile clears the neighbour's link.
  static void StitchDiagonal(TerrainTile* tile, TerrainTile* neighbour);
  // The largest height over the shape's grid points (0 when all are lower
  // or there is no shape).
  f32 GetMaxHeight();
  // The cell of the tile under a point; true when it lies on the tile.
  bool WorldToCell(const vec3& point, u32* cellX, u32* cellZ) const;

  // A shape over a copy of the heightfield's samples scaled by `scale`;
  // null without a heightfield or for a scale shorter than about 0.003.
  static KWSampledHeightFieldShape* BuildHeightfieldShape(const Heightfield* heightfield, const vec3& scale);

  s32 GetColumn() const { return m_sceneKey[0]; }
  s32 GetRow() const { return m_sceneKey[1]; }
  s32 GetWorldIndex() const { return m_worldIndex; }
  u32 GetCellsX() const { return m_cellsX; }
  u32 GetCellsZ() const { return m_cellsZ; }
  f32 GetCellSizeX() const { return m_cellSizeX; }
  f32 GetCellSizeZ() const { return m_cellSizeZ; }
  s32 GetStepShift() const { return m_stepShift; }
  KWSampledHeightFieldShape* GetShape() const { return m_shape; }
  btRigidBody* GetBody() const { return m_body; }
  Entity* GetTerrainEntity() { return m_terrainEntity.Get(); }

private:
  PhysicsWorld* GetPhysicsWorld() const;
  // The level's tile manager held by the tile's physics world, or null.
  TileManager* GetTileManager() const;
  vec3 ToPhysicsFrame(const vec3& point) const;
  vec3 FromPhysicsFrame(const vec3& point) const;
  vec3 PatchOrigin() const;
  // Places the TileData's path data in the world grid (nothing when it is
  // not loaded) and stores the tile in it; the release detaches it when
  // attached and takes it out of the grid.
  void RegisterNavPatch();
  void ReleaseNavPatch();
  f32 StepScale() const;

  vec3 m_reciprocalExtent;
  s32 m_worldIndex = 0;
  EntityRef m_terrainEntity;
  EntityRef m_secondEntity;
  s32 m_stepShift = 0;
  u32 m_cellsX = 0;
  u32 m_cellsZ = 0;
  f32 m_cellSizeX = 0;
  f32 m_cellSizeZ = 0;
  KWSampledHeightFieldShape* m_shape = nullptr;
  bool m_ownsShape = false;
  btRigidBody* m_body = nullptr;
  // What construction locked: a game-state switch may give the tile a
  // record with other handles, and the unlock must match the lock.
  RsRef<::Heightfield> m_lockedHeightfield;
  RsRef<CollisionShape> m_lockedTerrainShape;
};
