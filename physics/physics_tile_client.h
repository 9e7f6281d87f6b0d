// PhysicsTileClient: what the physics layer asks of the level's tile
// manager, which sits above it: the viewer's position each game-world
// step, the conversions between world coordinates and the physics world's
// shifted frame, the test a body's box must pass before it is added, and
// custody of bodies and entities that leave the physics bounds, and the
// terrain tiles the ground and surface lookups ask.
//
// The tile manager implements it; the level hands it to the game world's
// physics world (PhysicsWorld::SetTileClient) together with the manager
// and clears it at teardown. Without a client the frame is the world's and
// nothing leaves the simulation.
//
// Threads: the thread that steps the worlds. Failures: none reported;
// look-ups of keys nobody tracks answer false.
#pragma once

#include "core/math/vector.h"

class Entity;
class PhysicsWorld;
class TerrainTile;
class btCollisionObject;

class PhysicsTileClient {
public:
  virtual ~PhysicsTileClient() = default;

  // The local player's position, once per game-world step; a client that
  // streams nothing ignores it.
  virtual void SetViewerPosition(const vec3& position) { (void)position; }
  virtual vec3 WorldToLocal(const vec3& position) const = 0;
  virtual vec3 LocalToWorld(const vec3& position) const = 0;
  // True when a box (world coordinates) may be simulated.
  virtual bool IsBoxInsideWorld(const vec3& boxMin, const vec3& boxMax) const = 0;
  // A bare body left the bounds (box in world coordinates).
  virtual void TrackObject(btCollisionObject* body, const vec3& boxMin, const vec3& boxMax,
                           PhysicsWorld* physicsWorld) = 0;
  // The body of an entity that may sleep left the bounds.
  virtual void SleepEntity(Entity* entity, btCollisionObject* body, const vec3& boxMin, const vec3& boxMax,
                           PhysicsWorld* physicsWorld) = 0;
  // Forgets what is held under the key (a body or an entity) without
  // returning bodies to a physics world; true when something was held.
  virtual bool UntrackObject(const void* key) = 0;
  // The body moved: returns what holds it when it is back inside.
  virtual bool CheckTrackedObjects(btCollisionObject* body) = 0;

  // The tile grid the physics world finds tiles with: its origin, the
  // offset of which half is taken away, and the tile size (x and z of
  // each). False when there is none.
  virtual bool GetTileGrid(vec3* origin, vec3* offset, vec3* tileSize) const {
    (void)origin;
    (void)offset;
    (void)tileSize;
    return false;
  }
  // The terrain tile at (column, row), or null.
  virtual TerrainTile* GetTileObject(s32 column, s32 row) const {
    (void)column;
    (void)row;
    return nullptr;
  }
  // The tile's terrain under a world point; false off its heightfield.
  virtual bool GetTileHeight(TerrainTile* tile, const vec3& position, f32* height) {
    (void)tile;
    (void)position;
    (void)height;
    return false;
  }
  virtual bool GetTileHeightAndNormal(TerrainTile* tile, const vec3& position, vec3* normal, f32* height) {
    (void)tile;
    (void)position;
    (void)normal;
    (void)height;
    return false;
  }
  // The PhysicalMaterialType of the tile's surface there.
  virtual s32 GetTileSurfaceMaterial(TerrainTile* tile, const vec3& position) {
    (void)tile;
    (void)position;
    return 2;
  }
};
