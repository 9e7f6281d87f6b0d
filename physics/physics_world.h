// PhysicsWorld: the physics of one simulation world: its bounds, its
// dynamics world of bodies (the game world's only), the level's tile
// manager, and the game's queries in world coordinates: closest-hit rays
// and convex sweeps, region and sphere queries that list the entities
// found, the ground height and normal under a point and the surface
// material there.
//
// The world is a box of the given extent centred on the local origin. A
// world made for index 0 simulates over that box with gravity (0, -10, 0),
// once the collision filter's table exists (without it the world stays
// empty and says so once); for any other index only the wrapper exists: it
// keeps bounds and tile manager, adds no body, its casts answer false and
// its queries add nothing. The default-constructed world is such a wrapper
// without bounds (tests derive their own worlds from it).
//
// Every body and query carries a collision word (collision_filter.h); a
// body's broadphase entry keeps it as group word >> 16 and mask
// word & 0xffff, and the filter decides which pairs meet and what each
// query sees.
//
// Game flags of a collision object (0x100 ghost hit by casts, 0x200 ghost
// owned by a component, 0x800 and 0x1000 trigger regions, 0x2000 left
// alone after an origin shift, 0x8000 allowed outside the bounds, 0x20000
// handled as a bare body) live in the object's third user index, not in
// the library's own flag word (GetObjectFlags, SetObjectFlags).
//
// The box is the only place bodies are simulated: a rigid body whose box
// is set outside it is reported at each such update; reports made while
// the world steps are handled after the step (the step must not lose
// bodies while it walks them), others at once. Handling: a body allowed
// outside that is static or kinematic stays; an owning entity that may not
// live outside is queued for deletion; one that may goes to the tile
// client with its body; bare bodies and bodies without an owner go to the
// tile client alone. Each step of the game world ends with the local
// player's position going to the tile client (UpdateTiles).
//
// A collision object's user pointer is null or the Component that owns
// it (for ghosts only when they carry 0x100 or 0x200); the component's
// entity is the body's owner.
//
// Ownership: the simulation world that asked for it through the physics
// hooks owns it; the world owns neither the bodies added to it (their
// owners remove and delete them) nor the tile manager (the level's).
// Threads: the thread that steps the worlds; casts may run on several
// threads at once while nothing steps. Failures: a query that finds
// nothing answers false or adds nothing, and leaves `out` alone; bad
// positions or radii (NaN, infinite, negative, or further than 1e9 from the
// origin) find nothing.
#pragma once

#include <vector>

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "physics/collision_filter.h"

class Entity;
class PhysicsTileClient;
class TerrainTile;
class TileManager;
class btCollisionObject;
class btCollisionShape;
class btConvexShape;
class btPairCachingGhostObject;
class btQuaternion;
class btDiscreteDynamicsWorld;
class btRigidBody;
struct PhysicsContext;
struct Sphere;

// One entity found by a region query; the entry holds one reference.
struct EntityInfo {
  EntityRef entity;
  u32 collisionWord = 0;  // from the object's broadphase entry; 0 without one
  vec3 velocity;          // a rigid body's linear velocity, else zero
  f32 mass = 0;           // 1 / inverse mass above 1e-5, else 0

  static void FromCollisionObject(EntityInfo& out, const btCollisionObject* object);
};

// Entries hold an entity reference, which survives a byte copy.
template <>
struct IsRelocatable<EntityInfo> : std::true_type {};

// Takes entry `index` out: its reference released, the last entry moved
// into its place; the storage trimmed when much of it is spare (unless the
// array keeps its capacity).
void RemoveEntityInfoAt(Array<EntityInfo>* array, int index);

// Takes every entry out, each reference released; the storage stays.
void ClearEntityInfos(Array<EntityInfo>* array);

// The closest hit of a ray or sweep. The caller starts `entity` empty and
// releases it after use.
struct CastResult {
  f32 fraction = 0;
  vec3 point;
  vec3 normal;
  vec3 vector;  // ray: to - from; sweep: the normal again
  PhysicalMaterialType material = kPMT_None;
  EntityRef entity;
};

class PhysicsWorld {
public:
  PhysicsWorld();
  PhysicsWorld(const vec3& boundsMin, const vec3& boundsMax, s32 worldIndex);
  virtual ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // The closest object the word sees between the points; hits on
  // `ignore` (when it has a physics component) are dropped.
  bool RayCastClosest(u32 word, const vec3& from, const vec3& to, CastResult* out, Entity* ignore);
  // The closest object the word sees along the shape's sweep.
  bool LinearCast(u32 word, const btConvexShape* shape, const vec3& fromPosition, const quat& fromRotation,
                  const vec3& toPosition, const quat& toRotation, CastResult* out);
  // The same sweep of a ghost's own shape (its rotation at both ends)
  // tested only against the objects the ghost overlaps.
  bool GhostLinearCast(u32 word, btPairCachingGhostObject* ghost, const vec3& fromPosition, const vec3& toPosition,
                       CastResult* out);
  // Appends an entry for every object the shape at that place touches and
  // the word sees, then keeps one entry per entity over the whole array
  // (the later one); answers the entries now in `out`.
  unsigned QueryRegion(const btCollisionShape* shape, const vec3& position, const quat& rotation,
                       Array<EntityInfo>* out, unsigned word) const;
  virtual unsigned QuerySphere(u32 word, const Sphere& sphere, Array<EntityInfo>* out);
  // The ground under the point: the terrain tile's height, or an object
  // above it that a ray finds (unless terrain only). False (height = y)
  // off every tile's heightfield, unless the ray hits.
  virtual bool GetGroundHeight(const vec3& position, f32* height, bool terrainOnly, u32 word);
  bool GetGroundHeightAndNormal(const vec3& position, vec3* normal, f32* height, bool terrainOnly);
  // The terrain tile's surface there; kPMT_Dirt without a tile.
  virtual PhysicalMaterialType GetSurfaceMaterial(const vec3& position);
  // A world point in the library's frame.
  void ToLocal(vec3& out, const vec3& in) const;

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

  // Advances the dynamics world (when there is one) by dt in at most one
  // substep of 1/30 s, flagged as stepping meanwhile; then handles the
  // bodies reported outside the bounds.
  void Step(f32 dt);
  // Number of steps taken and of out-of-bounds reports handled.
  u32 GetStepCount() const { return m_stepCount; }
  u32 GetOutOfBoundsCount() const { return m_outOfBoundsCount; }
  // The policy for one rigid body reported outside the bounds.
  void OutOfBounds(btCollisionObject* object);
  // End of a step of the world that owns this one: the game world's tells
  // the tile client where the local player is.
  void UpdateTiles();
  bool IsStepping() const { return m_stepping; }

  // Moves every broadphase entry's box by `delta` and appends the
  // collision objects whose moved box is no longer entirely inside the
  // bounds; answers the delta applied.
  vec3 ShiftOrigin(const vec3& delta, std::vector<btCollisionObject*>& outside);
  // Adds `delta` to the origin of every collision object's world
  // transform and to both world points of every cached contact point;
  // velocities and interpolation transforms are left alone.
  void ShiftCollisionObjects(const vec3& delta);

  // Collision-object facts for the tile manager: the box of its shape at
  // its world transform (false without a shape), its collision flags, the
  // owner its user pointer names, and a move of its world transform.
  static bool GetObjectBox(const btCollisionObject* object, vec3* boxMin, vec3* boxMax);
  static u32 GetObjectFlags(const btCollisionObject* object);
  static void SetObjectFlags(btCollisionObject* object, u32 flags);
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
  friend struct PhysicsContext;
  void HandleObjectsLeavingBounds();
  // The terrain tile under a point by the grid rule, or null.
  TerrainTile* FindTile(const vec3& position) const;
  PhysicalMaterialType HitMaterial(const btCollisionObject* object, const vec3& point, u32 materialByte);
  bool ConvexSweep(u32 word, const btConvexShape* shape, btPairCachingGhostObject* ghost, const vec3& fromPosition,
                   const btQuaternion& fromRotation, const vec3& toPosition, const btQuaternion& toRotation,
                   CastResult* out);
  vec3 FromLocal(const vec3& local) const;

  PhysicsContext* m_dynamics = nullptr;
  u32 m_stepCount = 0;
  u32 m_outOfBoundsCount = 0;
  vec3 m_boundsMin;
  vec3 m_boundsMax;
  s32 m_worldIndex = -1;
  bool m_stepping = false;
  TileManager* m_tileManager = nullptr;
  PhysicsTileClient* m_tileClient = nullptr;
};
