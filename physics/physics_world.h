// PhysicsWorld: the physics of one simulation world: its bounds, its
// dynamics world of rigid bodies (the game world's only), the level's tile
// manager, and the game's queries: the ground below a point, the surface
// material there and the entities whose bodies overlap a sphere.
//
// The world is a box centred on the local origin. A world made for index 0
// simulates over that box with gravity (0, -10, 0); for any other index
// only the wrapper exists: it keeps bounds and tile manager, adds no body
// and finds no ground. The default-constructed world is such a wrapper
// without bounds (tests derive their own worlds from it).
//
// Bodies are added with the engine's collision group and mask, kept as
// given on the body's broadphase entry (the filter table that interprets
// them is not built yet, so bodies are not filtered against each other).
//
// Ground height: the highest static heightfield body (terrain) under the
// point's x and z; with `allowCasts` a downward ray from the point over the
// bodies the query mask admits answers instead when it hits. Query masks:
// kPHYSQUERY_StaticGround admits static bodies, any other value every body.
//
// The box is the only place bodies are simulated: a body whose box leaves
// it during a step is handed, after the step, to the tile client (a bare
// rigid body to be tracked, the body of an entity that may sleep to put
// the entity to sleep); bodies flagged 0x2000 or 0x8000 stay. Each step of
// the game world ends with the local player's position going to the tile
// client (UpdateTiles).
//
// A collision object's user pointer is null or the Component that owns
// it; the component's entity is the body's owner.
//
// Ownership: the simulation world that asked for it through the physics
// hooks owns it; the world owns neither the bodies added to it (their
// owners remove and delete them) nor the tile manager (the level's).
// Threads: the thread that steps the worlds. Failures: a query that finds
// nothing answers false or an empty list; adding a body to a world without
// dynamics answers false.
#pragma once

#include <vector>

#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;
class PhysicsTileClient;
class TileManager;
class btCollisionObject;
class btDiscreteDynamicsWorld;
class btRigidBody;

// Query masks: what a query may hit.
enum : u32 {
  kPHYSQUERY_StaticGround = 21,
  kPHYSQUERY_Everything = 30,
};

// One entity found by a query; the reference is the caller's to release.
struct PhysicsQueryHit {
  EntityRef entity;
};

class PhysicsWorld {
public:
  PhysicsWorld();
  PhysicsWorld(const vec3& boundsMin, const vec3& boundsMax, s32 worldIndex);
  virtual ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // True and the height of the ground below `point`.
  virtual bool GetGroundHeight(const vec3& point, f32* height, bool allowCasts, u32 queryMask);
  // The PhysicalMaterialType value of the ground at the point (0: none).
  virtual s32 GetSurfaceMaterial(const vec3& point) {
    (void)point;
    return 0;
  }
  // Appends a record for every entity overlapping the sphere.
  virtual void QuerySphere(u32 queryMask, const vec3& centre, f32 radius, std::vector<PhysicsQueryHit>& out) {
    (void)queryMask;
    (void)centre;
    (void)radius;
    (void)out;
  }

  bool HasDynamics() const;
  // The dynamics world, or null for a wrapper.
  btDiscreteDynamicsWorld* GetDynamicsWorld() const;
  s32 GetWorldIndex() const { return m_worldIndex; }
  const vec3& GetBoundsMin() const { return m_boundsMin; }
  const vec3& GetBoundsMax() const { return m_boundsMax; }

  // Adds the body to the dynamics world with the collision group and mask;
  // false (nothing added) without dynamics or when the body is there.
  bool AddRigidBody(btRigidBody* body, s32 group, s32 mask);
  // Removes it; nothing when it is not in this world.
  void RemoveRigidBody(btRigidBody* body);
  bool ContainsRigidBody(const btRigidBody* body) const;
  u32 GetRigidBodyCount() const;
  // The group and mask the body was added with; false when not added here.
  bool GetRigidBodyFilter(const btRigidBody* body, s32* group, s32* mask) const;

  // Advances the dynamics world (when there is one) by dt, flagged as
  // stepping meanwhile; then hands the bodies that left the bounds to the
  // tile client.
  void Step(f32 dt);
  // End of a step of the world that owns this one: the game world's tells
  // the tile client where the local player is.
  void UpdateTiles();
  bool IsStepping() const { return m_stepping; }

  // Moves every broadphase entry's box by `delta` and appends the
  // collision objects whose moved box is no longer entirely inside the
  // bounds; answers the delta applied.
  vec3 ShiftBroadphase(const vec3& delta, std::vector<btCollisionObject*>& outside);
  // Adds `delta` to the origin of every collision object's world
  // transform and to both world points of every cached contact point;
  // velocities and interpolation transforms are left alone.
  void ShiftCollisionObjects(const vec3& delta);

  // Collision-object facts for the tile manager: the box of its shape at
  // its world transform (false without a shape), its collision flags, the
  // owner its user pointer names, and a move of its world transform.
  static bool GetObjectBox(const btCollisionObject* object, vec3* boxMin, vec3* boxMax);
  static u32 GetObjectFlags(const btCollisionObject* object);
  static void* GetObjectOwner(const btCollisionObject* object);
  static bool HasBroadphaseEntry(const btCollisionObject* object);
  static bool IsRigidBody(const btCollisionObject* object);
  static bool IsGhostObject(const btCollisionObject* object);
  // The entity whose component the user pointer names; none for bodies of
  // region listeners (flags 0x800, 0x1000) and for ghost objects flagged
  // neither 0x100 nor 0x200.
  static Entity* GetObjectOwnerEntity(const btCollisionObject* object);
  static void MoveObject(btCollisionObject* object, const vec3& delta);
  // Takes the object out of the dynamics world (as a rigid body when it is
  // one) and answers its filter, mask | group << 16; false and nothing
  // done when it has no broadphase entry.
  bool TakeOutObject(btCollisionObject* object, u32* filter);
  // Puts it back with group filter >> 16 and mask filter & 0xFFFF; nothing
  // without dynamics or when it is already in a world.
  void ReturnObject(btCollisionObject* object, u32 filter);

  // The level's tile manager: set by the level load, cleared by its end.
  TileManager* GetTileManager() const { return m_tileManager; }
  void SetTileManager(TileManager* tileManager) { m_tileManager = tileManager; }
  // The same manager as the physics layer reaches it.
  PhysicsTileClient* GetTileClient() const { return m_tileClient; }
  void SetTileClient(PhysicsTileClient* client) { m_tileClient = client; }

private:
  struct Dynamics;
  struct BoundedBroadphase;
  void HandleObjectsLeavingBounds();

  Dynamics* m_dynamics = nullptr;
  vec3 m_boundsMin;
  vec3 m_boundsMax;
  s32 m_worldIndex = -1;
  bool m_stepping = false;
  TileManager* m_tileManager = nullptr;
  PhysicsTileClient* m_tileClient = nullptr;
};
