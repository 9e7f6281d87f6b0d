/*
 * Runs the game world's physics in a Bullet dynamics world and answers rays, sweeps, region
 * queries and ground look-ups. The constructors here give dynamics to world index 0 alone;
 * elsewhere m_dynamics is null and the queries find nothing. Callers use world coordinates while
 * bodies live in the tile client's shifted frame, so positions are converted on the way in and hit
 * points given back in world coordinates. Bodies that leave the bounds are noted during the step
 * and dealt with after it, by deleting their entity or handing them to the tile client. Flags on
 * each collision object decide how its user pointer may be read.
 */
#include "physics/physics_world.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "core/log/log.h"
#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "physics/bounded_broadphase.h"
#include "physics/co_physics.h"
#include "physics/collision_filter_bullet.h"
#include "physics/filtered_dynamics_world.h"
#include "physics/physics_tile_client.h"
#include "physics/shapes/collision_shapes.h"

static_assert(sizeof(btScalar) == 4, "the physics library is built for single precision");

// The physics library's allocation hooks (physics_allocation.cpp). A call,
// not a read of a flag: an optimising build drops an unused read and with
// it the only reference that links the hooks in.
bool PhysicsAllocationHooksInstalled();

namespace {

// Game flags of collision objects (the object's third user index).
constexpr u32 kFlagCastGhost = 0x100;
// A ghost with this flag or 0x100 has a component as its user pointer, so an owner entity can be
// found for it.
constexpr u32 kFlagOwnedGhost = 0x200;
// The user pointer of an object with either bit is a region listener and must not be read as a
// component.
constexpr u32 kFlagRegion = 0x800 | 0x1000;
// Lets a static or kinematic object stay in the simulation outside the bounds; on a dynamic body
// it has no effect.
constexpr u32 kFlagAllowOutside = 0x8000;
// An owned body with this flag is tracked by itself when it leaves the bounds, instead of its
// entity being put to sleep.
constexpr u32 kFlagBare = 0x20000;

// The library's terrain (heightfield) shape type; the game's own
// heightfield shapes report it too.
constexpr int kTerrainShapeType = TERRAIN_SHAPE_PROXYTYPE;

// The fixed step of the one substep a physics step takes.
constexpr btScalar kPhysicsSubstep = 1.0f / 30.0f;

btVector3 ToBt(const vec3& v) { return btVector3(v.x, v.y, v.z); }
vec3 FromBt(const btVector3& v) { return vec3(v.x(), v.y(), v.z()); }
btQuaternion ToBt(const quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }

// Queries reach no further than this from the origin: past it single
// precision cannot place a point within metres, and the library's box
// tests answer by rounding.
constexpr f32 kPhysicsQueryReach = 1.0e9f;

// Also turns away NaN and infinities. Each axis is tested by itself, so a point at the limit on
// two axes still passes.
bool PhysicsUsable(f32 value) { return std::isfinite(value) && std::fabs(value) <= kPhysicsQueryReach; }
bool PhysicsFinite(const vec3& v) { return PhysicsUsable(v.x) && PhysicsUsable(v.y) && PhysicsUsable(v.z); }

// One hit as a collector keeps it.
struct PhysicsHitRecord {
  // Null until a hit is stored, which is what Hit() tests.
  const btCollisionObject* object = nullptr;
  // Both indices stay -1 when the library gives no shape information with the hit.
  int shapePart = -1;
  int triangleIndex = -1;
  vec3 normal;
  f32 fraction = 1.0f;
  u32 material = 0;  // bits 16-23 of the word reported with the hit; 0 = none
  EntityRef owner;
  vec3 point;  // sweeps only, library frame
};

}  // namespace

// Records hold an entity reference, which survive a byte copy.
template <>
struct IsRelocatable<PhysicsHitRecord> : std::true_type {};

namespace {

// The normal in world space: the library reports some in the object's frame.
btVector3 PhysicsWorldNormal(const btCollisionObject* object, const btVector3& normal, bool inWorldSpace) {
  // Only the rotation is applied: a normal is a direction, so the object's position must not be
  // added.
  return inWorldSpace ? normal : object->getWorldTransform().getBasis() * normal;
}

// Ghost objects are seen by casts only when they carry 0x100.
bool PhysicsCastSkips(const btBroadphaseProxy* proxy) {
  const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  return object != nullptr && object->getInternalType() == btCollisionObject::CO_GHOST_OBJECT &&
         (PhysicsWorld::GetObjectFlags(object) & kFlagCastGhost) == 0;
}

// Common base of the ray and sweep collectors. It holds a single record that closer hits
// overwrite, and it turns away unmarked ghosts before the collision word is looked at.
template <class Callback>
class PhysicsHitCollector : public KWFilteredCallback<Callback> {
public:
  explicit PhysicsHitCollector(u32 word) {
    this->SetQueryWord(word);
    // The record has to exist before the cast, because Hit() and the collectors use records[0]
    // without checking the count.
    records.AddDefault(1);
    // Fraction 1 is the end of the cast, so hits along the way count as closer.
    this->m_closestHitFraction = 1.0f;
  }
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return !PhysicsCastSkips(proxy) && KWFilteredCallback<Callback>::needsCollision(proxy);
  }
  bool Hit() const { return records[0].object != nullptr; }

  // Room for 8 records on the caller's stack: a cast allocates nothing.
  InlineArray<PhysicsHitRecord, 8> records{kMEMTAG_Container};
};

// Keeps the nearest ray hit whose owner is not the ignored entity.
class ClosestRayHitCollector : public PhysicsHitCollector<btCollisionWorld::RayResultCallback> {
public:
  ClosestRayHitCollector(u32 word, Entity* ignore) : PhysicsHitCollector(word), m_ignore(ignore) {}

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    PhysicsHitRecord& record = records[0];
    // The first hit is taken as it comes; later ones must be strictly closer. With 0.4 stored,
    // another hit at 0.4 is dropped and one at 0.3 replaces it.
    if (record.object != nullptr && !(result.m_hitFraction < record.fraction)) return m_closestHitFraction;
    const btCollisionObject* object = result.m_collisionObject;
    Entity* owner = PhysicsWorld::GetObjectOwnerEntity(object);
    // Returning the unchanged fraction keeps the ray at its present length, so objects behind the
    // ignored entity can still be found.
    if (m_ignore != nullptr && owner == m_ignore) return m_closestHitFraction;
    record.object = object;
    record.shapePart = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_shapePart : -1;
    record.triangleIndex = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : -1;
    record.normal = FromBt(PhysicsWorldNormal(object, result.m_hitNormalLocal, normalInWorldSpace));
    record.fraction = result.m_hitFraction;
    record.owner.Assign(owner);
    m_closestHitFraction = result.m_hitFraction;
    // The library's own hasHit() looks at this member, so it is kept in step with the record.
    m_collisionObject = object;
    return m_closestHitFraction;
  }

private:
  Entity* m_ignore;
};

class ClosestLinearHitCollector : public PhysicsHitCollector<btCollisionWorld::ConvexResultCallback> {
public:
  using PhysicsHitCollector::PhysicsHitCollector;

  // The library reports only hits closer than the closest so far.
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    PhysicsHitRecord& record = records[0];
    const btCollisionObject* object = result.m_hitCollisionObject;
    record.object = object;
    record.shapePart = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_shapePart : -1;
    record.triangleIndex = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : -1;
    record.normal = FromBt(PhysicsWorldNormal(object, result.m_hitNormalLocal, normalInWorldSpace));
    record.fraction = result.m_hitFraction;
    // A sweep takes its point from the library, since the point touched lies on the shape and not
    // on the line between its two positions. ConvexSweep converts it to world coordinates.
    record.point = FromBt(result.m_hitPointLocal);
    record.owner.Assign(PhysicsWorld::GetObjectOwnerEntity(object));
    m_closestHitFraction = result.m_hitFraction;
    return m_closestHitFraction;
  }
};

// Appends one entry for each contact point reported, so an entity touched at several points
// appears several times; QueryRegion removes the repeats afterwards.
class QueryRegionResultCallback : public KWFilteredCallback<btCollisionWorld::ContactResultCallback> {
public:
  QueryRegionResultCallback(u32 word, const btCollisionObject* probe, Array<EntityInfo>* out)
      : m_probe(probe), m_out(out) {
    SetQueryWord(word);
  }
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* first, int, int,
                           const btCollisionObjectWrapper* second, int, int) override {
    // The probe can be on either side of the pair, so the other object is picked by comparison.
    const btCollisionObject* other =
        first->getCollisionObject() == m_probe ? second->getCollisionObject() : first->getCollisionObject();
    EntityInfo* entry = m_out->PushBackSlot();
    // Without a slot this contact is left out and the query goes on.
    if (entry != nullptr) {
      // The entry is constructed first because FromCollisionObject assigns to its entity
      // reference, which must already be a live object.
      new (entry) EntityInfo();
      EntityInfo::FromCollisionObject(*entry, other);
    }
    return 1.0f;
  }

private:
  const btCollisionObject* m_probe;
  Array<EntityInfo>* m_out;
};

}  // namespace

// Reports from the broadphase reach the world here; they are handled after
// the step that made them.
class KWBroadphaseCallback : public btBoundedDbvtBroadphase::BroadphaseCallback {
public:
  explicit KWBroadphaseCallback(PhysicsWorld* world) : m_world(world) {}
  void OutOfBounds(btBroadphaseProxy* proxy) override;

  PhysicsWorld* m_world;
  std::vector<btCollisionObject*> reported;
};

// The library objects of one world, in one allocation; members are
// destroyed from the last up: dynamics world, solver, broadphase, ghost
// pair callback, dispatcher, configuration, broadphase callback.
struct PhysicsContext {
  // With null pools the configuration makes its own, with room for 4096 manifolds and 4096
  // algorithms. An element size of 0 adds no demand beyond the library's largest algorithm.
  static btDefaultCollisionConstructionInfo ConstructionInfo() {
    btDefaultCollisionConstructionInfo info;
    info.m_persistentManifoldPool = nullptr;
    info.m_collisionAlgorithmPool = nullptr;
    info.m_defaultMaxPersistentManifoldPoolSize = 4096;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    // Deep overlaps are solved by the library's EPA method instead of its Minkowski sampling.
    info.m_useEpaPenetrationAlgorithm = 1;
    return info;
  }

  // The box is centred on the origin: an extent of 200 gives -100 to 100 on that axis. The corners
  // are declared before the broadphase, which reads them as it is constructed.
  PhysicsContext(const btVector3& extent, const btVector3& gravity, PhysicsWorld* owner)
      : callback(owner), worldMin(extent * -0.5f), worldMax(extent * 0.5f), broadphase(worldMin, worldMax, nullptr) {
    btOverlappingPairCache* pairs = broadphase.getOverlappingPairCache();
    // Without this callback the library's ghost objects are not told of their overlaps, and a
    // sweep over a ghost's pairs would have nothing to test.
    pairs->setInternalGhostPairCallback(&ghostPairCallback);
    pairs->setOverlapFilterCallback(&GetCollisionOverlapFilter());
    if (owner != nullptr) broadphase.SetCallback(&callback);
    world.setGravity(gravity);
    world.setInternalTickCallback(&PhysicsContext::IgnoreTick, this);
    world.setWorldUserInfo(this);
    // A step then refreshes the boxes of active objects only. An inactive object whose transform
    // is changed by hand keeps its old broadphase box until something updates it.
    world.setForceUpdateAllAabbs(false);
  }
  // The walk runs from the end because each removal shortens the array.
  ~PhysicsContext() {
    // Bodies belong to their owners; take them out so none keeps a
    // broadphase entry of this world.
    for (int i = world.getNumCollisionObjects() - 1; i >= 0; --i)
      world.removeCollisionObject(world.getCollisionObjectArray()[i]);
  }
  static void IgnoreTick(btDynamicsWorld*, btScalar) {}

  // The library runs at most one substep here. A dt of 0.07 s spans two substeps, but one is
  // simulated and the other dropped, so motion slows instead of catching up. A dt of 1/60 s is
  // saved up until a second call completes a substep.
  void Step(f32 dt) { world.stepSimulation(dt, 1, kPhysicsSubstep); }

  KWBroadphaseCallback callback;
  btDefaultCollisionConfiguration configuration{ConstructionInfo()};
  btCollisionDispatcher dispatcher{&configuration};
  btGhostPairCallback ghostPairCallback;
  btVector3 worldMin;
  btVector3 worldMax;
  btBoundedDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  KWDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
};

void KWBroadphaseCallback::OutOfBounds(btBroadphaseProxy* proxy) {
  if (auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject)) reported.push_back(object);
}

// Overwrites all four fields, so an entry can be reused. Objects that are not rigid bodies get
// zero velocity and mass.
void EntityInfo::FromCollisionObject(EntityInfo& out, const btCollisionObject* object) {
  out.entity.Assign(PhysicsWorld::GetObjectOwnerEntity(object));
  out.velocity = vec3(0, 0, 0);
  out.mass = 0;
  if (const btRigidBody* body = btRigidBody::upcast(object)) {
    out.velocity = FromBt(body->getLinearVelocity());
    // Static bodies have an inverse mass of 0 and report mass 0; the threshold avoids dividing by
    // it and gives 0 for bodies of 100000 and more as well. An inverse mass of 0.5 gives 2.
    if (body->getInvMass() > 1e-5f) out.mass = 1.0f / body->getInvMass();
  }
  out.collisionWord = GetProxyCollisionWord(object->getBroadphaseHandle());
}

// Does not keep the order: removing index 1 from a, b, c, d leaves a, d, c. An index outside the
// array changes nothing.
void RemoveEntityInfoAt(Array<EntityInfo>* array, int index) {
  const u32 count = array->Count();
  if (index < 0 || u32(index) >= count) return;
  const u32 last = count - 1;
  (*array)[u32(index)].entity.Release();
  if (u32(index) != last) (*array)[u32(index)] = std::move((*array)[last]);
  array->SetCount(last);
  // Storage is given back only when the unused part is more than twice the growth capacity for
  // what remains, so repeated small removals do not reallocate each time.
  if (last > 0 && !array->KeepsCapacity() && array->Capacity() - last > 2 * ArrayGrowthCapacity(last))
    array->SetCapacity(last);
}

void ClearEntityInfos(Array<EntityInfo>* array) {
  // Refilled on the next query: the storage stays.
  for (EntityInfo& info : *array) info.entity.Release();
  // The references were released above, so the storage that stays keeps no entity referenced.
  array->SetCount(0);
}

PhysicsWorld::PhysicsWorld() { (void)PhysicsAllocationHooksInstalled(); }

PhysicsWorld::PhysicsWorld(const vec3& boundsMin, const vec3& boundsMax, s32 worldIndex) : m_worldIndex(worldIndex) {
  (void)PhysicsAllocationHooksInstalled();
  // Only the size of the given box is used. Bounds from 0 to 200 on an axis become -100 to 100,
  // the same centred box the context builds from the full extent.
  const vec3 half = (boundsMax - boundsMin) * 0.5f;
  m_boundsMin = vec3(-half.x, -half.y, -half.z);
  m_boundsMax = half;
  if (worldIndex != 0) return;
  // The game world's collision filtering rests on this table, so it must be built before the world
  // is.
  if (GetCollisionMatrix() == nullptr) {
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "physics: no collision table, the game world's physics stays empty");
    return;
  }
  void* room = MemAlloc(sizeof(PhysicsContext), 16, kMEMTAG_TitleMisc);
  if (room == nullptr) {
    CallOutOfMemoryHandler();
    Log::Print(kLOGCHAN_Phys, kLOG_Error, "physics: no memory for the physics world, it stays empty");
    return;
  }
  m_dynamics = new (room) PhysicsContext(ToBt(boundsMax - boundsMin), btVector3(0, -10, 0), this);
}

// The context was made by placement new in MemAlloc memory, hence the explicit destructor call and
// MemFree.
PhysicsWorld::~PhysicsWorld() {
  if (m_dynamics == nullptr) return;
  m_dynamics->~PhysicsContext();
  MemFree(m_dynamics);
}

bool PhysicsWorld::HasDynamics() const { return m_dynamics != nullptr; }

btDiscreteDynamicsWorld* PhysicsWorld::GetDynamicsWorld() const {
  return m_dynamics != nullptr ? &m_dynamics->world : nullptr;
}

// A body with a broadphase handle is already in a world, this one or another, and is refused. The
// world does not take ownership of the body.
bool PhysicsWorld::AddRigidBody(btRigidBody* body, s32 group, s32 mask) {
  if (m_dynamics == nullptr || body == nullptr || body->getBroadphaseHandle() != nullptr) return false;
  m_dynamics->world.addRigidBody(body, group, mask);
  return true;
}

void PhysicsWorld::RemoveRigidBody(btRigidBody* body) {
  if (!ContainsRigidBody(body)) return;
  m_dynamics->world.removeRigidBody(body);
}

// A broadphase handle only shows that the body is in some world, so this one's object array is
// searched too. The cost grows with the number of objects.
bool PhysicsWorld::ContainsRigidBody(const btRigidBody* body) const {
  if (m_dynamics == nullptr || body == nullptr || body->getBroadphaseHandle() == nullptr) return false;
  const btCollisionObjectArray& objects = m_dynamics->world.getCollisionObjectArray();
  // The search returns the array's size when it finds nothing.
  return objects.findLinearSearch(const_cast<btRigidBody*>(body)) < objects.size();
}

// Counts all collision objects in the dynamics world, ghosts among them.
u32 PhysicsWorld::GetRigidBodyCount() const {
  return m_dynamics != nullptr ? u32(m_dynamics->world.getNumCollisionObjects()) : 0;
}

// When the body is not in this world the result is false and neither output is written.
bool PhysicsWorld::GetRigidBodyFilter(const btRigidBody* body, s32* group, s32* mask) const {
  if (!ContainsRigidBody(body)) return false;
  *group = body->getBroadphaseHandle()->m_collisionFilterGroup;
  *mask = body->getBroadphaseHandle()->m_collisionFilterMask;
  return true;
}

// The stepping flag covers the library's step alone. It is cleared before leaving bodies are
// handled, since that can take them out of the world. The step count goes up even without
// dynamics.
void PhysicsWorld::Step(f32 dt) {
  m_stepping = true;
  if (m_dynamics != nullptr) m_dynamics->Step(dt);
  m_stepping = false;
  ++m_stepCount;
  HandleObjectsLeavingBounds();
}

void PhysicsWorld::HandleObjectsLeavingBounds() {
  if (m_dynamics == nullptr || m_dynamics->callback.reported.empty()) return;
  // The list is swapped out first, so reports made while these are handled go to the fresh list
  // and do not disturb the walk.
  std::vector<btCollisionObject*> reported;
  reported.swap(m_dynamics->callback.reported);
  for (btCollisionObject* object : reported) {
    // Taken out meanwhile (reported twice, or with its entity): done.
    if (object->getBroadphaseHandle() == nullptr) continue;
    OutOfBounds(object);
  }
}

// Decides what becomes of one reported object. The counter goes up for each object handled here,
// including those the tests below then leave alone.
void PhysicsWorld::OutOfBounds(btCollisionObject* object) {
  ++m_outOfBoundsCount;
  const u32 flags = GetObjectFlags(object);
  if ((flags & kFlagAllowOutside) != 0 && object->isStaticOrKinematicObject()) return;
  btRigidBody* body = btRigidBody::upcast(object);
  // Ghosts and other objects that are not rigid bodies stay where they are.
  if (body == nullptr) return;
  Entity* owner = GetObjectOwnerEntity(object);
  const bool bare = (flags & kFlagBare) != 0;
  if (owner != nullptr) {
    // An entity that is not persistent is given up for good; only persistent ones go into the tile
    // client's custody.
    if (!owner->IsPersistent()) {
      owner->QueueDelete();
      return;
    }
    // Already on its way out, so there is nothing to keep for later.
    if (owner->IsDeleteQueued()) return;
  }
  if (m_tileClient == nullptr) return;
  vec3 lo, hi;
  // A body without a shape has no box; a single point at the origin of the shifted frame stands
  // for it.
  if (!GetObjectBox(object, &lo, &hi)) lo = hi = vec3(0, 0, 0);
  lo = FromLocal(lo);
  hi = FromLocal(hi);
  if (owner != nullptr && !bare) {
    // Its velocity starts again from rest when it comes back.
    body->setLinearVelocity(btVector3(0, 0, 0));
    m_tileClient->SleepEntity(owner, object, lo, hi, this);
    return;
  }
  // Reached by bodies without an owner and by those flagged 0x20000. They too come back from rest,
  // and static ones have no velocity to clear.
  if (!object->isStaticObject()) body->setLinearVelocity(btVector3(0, 0, 0));
  m_tileClient->TrackObject(object, lo, hi, this);
}

// Passes the local player's position to the tile client. When there is no local player, entity or
// transform, the client is not called and keeps the position it had.
void PhysicsWorld::UpdateTiles() {
  if (m_worldIndex != 0 || m_tileClient == nullptr) return;
  SessionHooks& session = GetSessionHooks();
  const s32 index = session.GetLocalPlayerIndex();
  if (index < 0) return;
  Entity* player = session.GetPlayerEntity(u32(index));
  CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  m_tileClient->SetViewerPosition(transform->GetWorldPosition());
}

void PhysicsWorld::ToLocal(vec3& out, const vec3& in) const {
  out = m_tileClient != nullptr ? m_tileClient->WorldToLocal(in) : in;
}

vec3 PhysicsWorld::FromLocal(const vec3& local) const {
  return m_tileClient != nullptr ? m_tileClient->LocalToWorld(local) : local;
}

// On a miss the result is false and out is left untouched.
bool PhysicsWorld::RayCastClosest(u32 word, const vec3& from, const vec3& to, CastResult* out, Entity* ignore) {
  if (m_dynamics == nullptr || !PhysicsFinite(from) || !PhysicsFinite(to)) return false;
  // An entity without a CoPhysics is not used as a filter: the ray then tests objects as if
  // nothing had been given to ignore.
  if (ignore != nullptr && ignore->GetComponent<CoPhysics>() == nullptr) ignore = nullptr;
  vec3 localFrom, localTo;
  ToLocal(localFrom, from);
  ToLocal(localTo, to);
  ClosestRayHitCollector collector(word, ignore);
  m_dynamics->world.rayTest(ToBt(localFrom), ToBt(localTo), collector);
  if (!collector.Hit()) return false;
  PhysicsHitRecord& record = collector.records[0];
  // The shape's word is looked up once, for the final hit, instead of for each candidate. The ray
  // ends are passed in the shifted frame because the object's transform is in it.
  record.material = ShapeWordMaterial(
      ResolveRayHitWord(record.object, ToBt(localFrom), ToBt(localTo), record.shapePart, record.triangleIndex));
  const f32 f = record.fraction;
  out->fraction = f;
  // Interpolated between the world-space ends, so no conversion back is needed: from height 10 to
  // 0 at fraction 0.25 gives 7.5.
  out->point = from * (1.0f - f) + to * f;
  out->normal = record.normal;
  // A ray reports its whole cast vector here, while a sweep puts the hit normal in the same field.
  out->vector = to - from;
  out->material = HitMaterial(record.object, out->point, record.material);
  out->entity = std::move(record.owner);
  return true;
}

bool PhysicsWorld::LinearCast(u32 word, const btConvexShape* shape, const vec3& fromPosition, const quat& fromRotation,
                              const vec3& toPosition, const quat& toRotation, CastResult* out) {
  return ConvexSweep(word, shape, nullptr, fromPosition, ToBt(fromRotation), toPosition, ToBt(toRotation), out);
}

// Sweeps the ghost's own convex shape and keeps its current rotation throughout. Only objects in
// the ghost's overlap list are tested, so that list must already cover the path; anything outside
// it is not found.
bool PhysicsWorld::GhostLinearCast(u32 word, btPairCachingGhostObject* ghost, const vec3& fromPosition,
                                   const vec3& toPosition, CastResult* out) {
  if (ghost == nullptr) return false;
  const btCollisionShape* shape = ghost->getCollisionShape();
  if (shape == nullptr || !shape->isConvex()) return false;
  const btQuaternion rotation = ghost->getWorldTransform().getRotation();
  return ConvexSweep(word, static_cast<const btConvexShape*>(shape), ghost, fromPosition, rotation, toPosition,
                     rotation, out);
}

// The world's sweep, or the ghost's over its own pairs when one is given.
bool PhysicsWorld::ConvexSweep(u32 word, const btConvexShape* shape, btPairCachingGhostObject* ghost,
                               const vec3& fromPosition, const btQuaternion& fromRotation, const vec3& toPosition,
                               const btQuaternion& toRotation, CastResult* out) {
  if (m_dynamics == nullptr || shape == nullptr || !PhysicsFinite(fromPosition) || !PhysicsFinite(toPosition))
    return false;
  ClosestLinearHitCollector collector(word);
  vec3 localFrom, localTo;
  ToLocal(localFrom, fromPosition);
  ToLocal(localTo, toPosition);
  const btTransform start(fromRotation, ToBt(localFrom));
  const btTransform end(toRotation, ToBt(localTo));
  if (ghost != nullptr)
    ghost->convexSweepTest(shape, start, end, collector, 0.0f);
  else
    m_dynamics->world.convexSweepTest(shape, start, end, collector, 0.0f);
  // Contact exactly at the end of the sweep counts as no hit, and out stays untouched.
  if (!(collector.m_closestHitFraction < 1.0f) || !collector.Hit()) return false;
  PhysicsHitRecord& record = collector.records[0];
  record.material =
      ShapeWordMaterial(ResolveSweepHitWord(record.object, shape, start, end, record.shapePart, record.triangleIndex));
  out->fraction = record.fraction;
  out->point = FromLocal(record.point);
  out->normal = record.normal;
  out->vector = record.normal;
  out->material = HitMaterial(record.object, out->point, record.material);
  out->entity = std::move(record.owner);
  return true;
}

// Adds to what out already holds. Earlier entries stay, take part in the removal of repeats and
// are included in the returned count, so a caller wanting a fresh answer clears the array first.
unsigned PhysicsWorld::QueryRegion(const btCollisionShape* shape, const vec3& position, const quat& rotation,
                                   Array<EntityInfo>* out, unsigned word) const {
  if (m_dynamics == nullptr || shape == nullptr || !PhysicsFinite(position)) return out->Count();
  vec3 local;
  ToLocal(local, position);
  // The probe lives on the stack and is not added to the world; it only lends contactTest a shape
  // and a transform.
  btCollisionObject probe;
  probe.setCollisionShape(const_cast<btCollisionShape*>(shape));
  probe.setWorldTransform(btTransform(ToBt(rotation), ToBt(local)));
  probe.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  QueryRegionResultCallback callback(word, &probe, out);
  m_dynamics->world.contactTest(&probe, callback);
  // One entry per entity, the later one kept; entries without an owner
  // count as one entity. Removal moves the last entry into the gap, so a
  // walk that removed as it compared could leave a duplicate behind or
  // keep an earlier entry: the entries that a later one repeats are found
  // first, then removed from the back.
  const u32 count = out->Count();
  std::vector<bool> repeated(count, false);
  // Handles 5, 7, 5, 9, 7 mark indices 1 and 0. Removing index 1 moves the last 7 there, giving 5,
  // 7, 5, 9; removing index 0 moves the 9, leaving 9, 7, 5.
  for (u32 c = count; c-- > 1;) {
    if (repeated[c]) continue;
    const s32 handle = (*out)[c].entity.GetHandle();
    for (u32 earlier = 0; earlier < c; ++earlier)
      if ((*out)[earlier].entity.GetHandle() == handle) repeated[earlier] = true;
  }
  for (u32 i = count; i-- > 0;) {
    if (!repeated[i]) continue;
    // The entry moved into the gap comes from further back: kept.
    RemoveEntityInfoAt(out, int(i));
  }
  return out->Count();
}

unsigned PhysicsWorld::QuerySphere(u32 word, const Sphere& sphere, Array<EntityInfo>* out) {
  // A negative, infinite or NaN radius adds nothing and returns the count as it stands; a radius
  // of 0 is allowed.
  if (!PhysicsUsable(sphere.radius) || sphere.radius < 0) return out->Count();
  btSphereShape shape(sphere.radius);
  return QueryRegion(&shape, sphere.centre, quat(), out, word);
}

TerrainTile* PhysicsWorld::FindTile(const vec3& position) const {
  if (m_tileClient == nullptr) return nullptr;
  vec3 origin, offset, size;
  if (!m_tileClient->GetTileGrid(&origin, &offset, &size)) return nullptr;
  // Single precision, the 1000 and the 0.5 added one after the other:
  // points on a tile border fall as the tile manager's own rule has them.
  const auto coordinate = [](f32 p, f32 o, f32 d, f32 s, s32* out) {
    // Rounds to the nearest tile. With origin 0 and offset and size 64, position 100 gives 1.0625,
    // lifted to 1001.5625, hence tile 1; position -40 gives -1.125, lifted to 999.375, hence tile
    // -1. Adding 1000 keeps the number positive, so that truncation rounds down for tiles left of
    // the origin too.
    const f32 q = (p - o - d * 0.5f) / s;
    f32 lifted = q + 1000.0f;
    lifted = lifted + 0.5f;
    // Catches the infinity or NaN that a tile size of 0 produces, and keeps the value within what
    // an s32 can hold.
    if (!std::isfinite(lifted) || std::fabs(lifted) > 1.0e9f) return false;
    *out = s32(std::trunc(lifted)) - 1000;
    return true;
  };
  s32 column = 0, row = 0;
  if (!coordinate(position.x, origin.x, offset.x, size.x, &column) ||
      !coordinate(position.z, origin.z, offset.z, size.z, &row))
    return nullptr;
  return m_tileClient->GetTileObject(column, row);
}

// Takes the terrain height first, then looks for something standing above it under the point. When
// nothing is found the height is the point's own y and the result is false.
bool PhysicsWorld::GetGroundHeight(const vec3& position, f32* height, bool terrainOnly, u32 word) {
  TerrainTile* tile = FindTile(position);
  // Stays 0 when there is no tile, so the ray below then reaches down to height 0.
  f32 h = 0;
  if (tile != nullptr && !m_tileClient->GetTileHeight(tile, position, &h)) {
    *height = position.y;
    return false;
  }
  // A point within a millimetre of the terrain, or below it, takes the terrain height without a
  // cast.
  if (position.y - 0.001f > h && !terrainOnly && m_dynamics != nullptr) {
    CastResult hit;
    // The start is lifted by 0.15 so that a floor just above the point is still met. At height 5
    // over terrain at 2 the ray runs from 5.15 to 2, and a floor at 4.9 is the answer.
    if (RayCastClosest(word, vec3(position.x, position.y + 0.15f, position.z), vec3(position.x, h, position.z),
                       &hit, nullptr)) {
      *height = hit.point.y;
      return true;
    }
  }
  *height = tile != nullptr ? h : position.y;
  return tile != nullptr;
}

// Like GetGroundHeight, but the ray is a static query lifted by 0.01. With no tile and no hit the
// result is false, the height is 0 and the normal is left as the caller had it, so the result must
// be checked before the normal is used.
bool PhysicsWorld::GetGroundHeightAndNormal(const vec3& position, vec3* normal, f32* height, bool terrainOnly) {
  TerrainTile* tile = FindTile(position);
  if (tile == nullptr) {
    *height = 0;
  } else if (!m_tileClient->GetTileHeightAndNormal(tile, position, normal, height)) {
    *normal = vec3(0, 1, 0);
    *height = position.y;
    return false;
  }
  if (position.y > *height && !terrainOnly && m_dynamics != nullptr) {
    CastResult hit;
    if (RayCastClosest(kQUERY_Static, vec3(position.x, position.y + 0.01f, position.z),
                       vec3(position.x, *height, position.z), &hit, nullptr)) {
      *height = hit.point.y;
      *normal = hit.normal;
      return true;
    }
  }
  return tile != nullptr;
}

PhysicalMaterialType PhysicsWorld::GetSurfaceMaterial(const vec3& position) {
  TerrainTile* tile = FindTile(position);
  if (tile == nullptr) return kPMT_Dirt;
  return PhysicalMaterialType(m_tileClient->GetTileSurfaceMaterial(tile, position));
}

// Terrain asks the tile under the point. For other shapes the component's own material comes
// first, then the byte stored with the shape, then the component's default.
PhysicalMaterialType PhysicsWorld::HitMaterial(const btCollisionObject* object, const vec3& point,
                                               u32 materialByte) {
  Entity* owner = GetObjectOwnerEntity(object);
  const btCollisionShape* shape = object->getCollisionShape();
  if (shape != nullptr && shape->getShapeType() == kTerrainShapeType) {
    if (owner == nullptr) return kPMT_Dirt;
    SimWorld* world = owner->GetWorld();
    // The owner's world is asked because its physics world may hold a different tile client from
    // this one.
    PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
    return physics != nullptr ? physics->GetSurfaceMaterial(point) : GetSurfaceMaterial(point);
  }
  CoPhysics* component = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  // Without a component the byte from the shape is not used either.
  if (component == nullptr) return kPMT_None;
  if (component->GetPhysicalMaterial() != kPMT_None) return component->GetPhysicalMaterial();
  if (materialByte != 0) return PhysicalMaterialType(materialByte);
  return component->GetDefaultMaterial();
}

// Shifts the broadphase boxes only. The transforms are moved by ShiftCollisionObjects, which needs
// the delta returned here, not the one asked for, or boxes and bodies would no longer agree.
vec3 PhysicsWorld::ShiftOrigin(const vec3& delta, std::vector<btCollisionObject*>& outside) {
  // Without dynamics there is nothing to move: the whole delta applies.
  if (m_dynamics == nullptr) return delta;
  btVector3 applied;
  m_dynamics->broadphase.ShiftOrigin(ToBt(delta), applied, outside);
  return FromBt(applied);
}

// Moves the object transforms and contact points but leaves the broadphase boxes alone; it is the
// other half of ShiftOrigin.
void PhysicsWorld::ShiftCollisionObjects(const vec3& delta) {
  if (m_dynamics == nullptr) return;
  const btVector3 d = ToBt(delta);
  btCollisionObjectArray& objects = m_dynamics->world.getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    btTransform& transform = objects[i]->getWorldTransform();
    transform.setOrigin(transform.getOrigin() + d);
  }
  // Cached contact points keep world positions; moving them with the
  // bodies keeps the contacts alive across the shift. Every manifold of
  // every pair's collision algorithm comes from the dispatcher, whose list
  // is walked instead of asking each algorithm for its own.
  btDispatcher& dispatcher = m_dynamics->dispatcher;
  const int count = dispatcher.getNumManifolds();
  btPersistentManifold** manifolds = dispatcher.getInternalManifoldPointer();
  for (int m = 0; m < count; ++m) {
    btPersistentManifold* manifold = manifolds[m];
    for (int c = 0; c < manifold->getNumContacts(); ++c) {
      btManifoldPoint& point = manifold->getContactPoint(c);
      // The contact's local points are relative to their bodies and need no change.
      point.m_positionWorldOnA += d;
      point.m_positionWorldOnB += d;
    }
  }
}

// The box is in the shifted physics frame, so callers wanting world coordinates convert it, as
// OutOfBounds does. Without a shape the outputs are not written.
bool PhysicsWorld::GetObjectBox(const btCollisionObject* object, vec3* boxMin, vec3* boxMax) {
  const btCollisionShape* shape = object->getCollisionShape();
  if (shape == nullptr) return false;
  btVector3 lo, hi;
  shape->getAabb(object->getWorldTransform(), lo, hi);
  *boxMin = FromBt(lo);
  *boxMax = FromBt(hi);
  return true;
}

// The library starts the index at -1: no game flags.
u32 PhysicsWorld::GetObjectFlags(const btCollisionObject* object) {
  const int word = object->getUserIndex3();
  return word == -1 ? 0u : u32(word);
}

// Setting all 32 bits stores -1, which GetObjectFlags reads back as no flags.
void PhysicsWorld::SetObjectFlags(btCollisionObject* object, u32 flags) { object->setUserIndex3(int(flags)); }

void* PhysicsWorld::GetObjectOwner(const btCollisionObject* object) { return object->getUserPointer(); }

bool PhysicsWorld::HasBroadphaseEntry(const btCollisionObject* object) { return object->getBroadphaseHandle() != nullptr; }

bool PhysicsWorld::IsRigidBody(const btCollisionObject* object) {
  return object->getInternalType() == btCollisionObject::CO_RIGID_BODY;
}

bool PhysicsWorld::IsGhostObject(const btCollisionObject* object) {
  return object->getInternalType() == btCollisionObject::CO_GHOST_OBJECT;
}

// The flags are tested before the cast because the user pointer has different types. Regions hold
// a listener there, and a ghost with neither 0x100 nor 0x200 is treated as having no owner. Other
// objects must carry a component or null.
Entity* PhysicsWorld::GetObjectOwnerEntity(const btCollisionObject* object) {
  const u32 flags = GetObjectFlags(object);
  if ((flags & kFlagRegion) != 0) return nullptr;
  if (IsGhostObject(object) && (flags & (kFlagCastGhost | kFlagOwnedGhost)) == 0) return nullptr;
  const auto* component = static_cast<const Component*>(object->getUserPointer());
  return component != nullptr ? component->GetOwner() : nullptr;
}

// Changes the transform only; the broadphase box stays where it was.
void PhysicsWorld::MoveObject(btCollisionObject* object, const vec3& delta) {
  btTransform& transform = object->getWorldTransform();
  transform.setOrigin(transform.getOrigin() + ToBt(delta));
}

bool PhysicsWorld::TakeOutObject(btCollisionObject* object, u32* filter) {
  // The word is read from the proxy before the removal, which destroys the proxy. ReturnObject
  // needs that word to restore the same filter.
  btBroadphaseProxy* proxy = object->getBroadphaseHandle();
  if (proxy == nullptr || m_dynamics == nullptr) return false;
  *filter = GetProxyCollisionWord(proxy);
  // Rigid bodies have their own removal call, as the dynamics world keeps further lists of them.
  if (btRigidBody* body = btRigidBody::upcast(object))
    m_dynamics->world.removeRigidBody(body);
  else
    m_dynamics->world.removeCollisionObject(object);
  return true;
}

// Counterpart of TakeOutObject: splits the saved word into the library's group and mask. An object
// that already has a broadphase entry is left alone, so a second call does no harm.
void PhysicsWorld::ReturnObject(btCollisionObject* object, u32 filter) {
  if (m_dynamics == nullptr || object->getBroadphaseHandle() != nullptr) return;
  const int group = CollisionWordGroupHalf(filter);
  const int mask = CollisionWordMaskHalf(filter);
  // Adding it as a rigid body also puts it back among the bodies the dynamics world moves;
  // addCollisionObject is for the rest.
  if (btRigidBody* body = btRigidBody::upcast(object))
    m_dynamics->world.addRigidBody(body, group, mask);
  else
    m_dynamics->world.addCollisionObject(object, group, mask);
}
