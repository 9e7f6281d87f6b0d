#include "physics/physics_world.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>

#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/co_dummy_physics.h"
#include "physics/physics_tile_client.h"

namespace {

// The engine's collision groups and masks are indices into a filter table
// that does not exist yet; until it does every pair may collide.
struct PhysicsAcceptAllPairs : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy*, btBroadphaseProxy*) const override { return true; }
};

bool PhysicsQueryAdmits(u32 queryMask, const btCollisionObject* object) {
  if (queryMask == kPHYSQUERY_StaticGround) return object->isStaticObject();
  return true;
}

// The closest hit along a downward ray among the objects a test admits.
struct PhysicsGroundRay : btCollisionWorld::ClosestRayResultCallback {
  PhysicsGroundRay(const btVector3& from, const btVector3& to, bool terrainOnly, u32 queryMask)
      : ClosestRayResultCallback(from, to), terrainOnly(terrainOnly), queryMask(queryMask) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object == nullptr) return false;
    if (terrainOnly)
      return object->isStaticObject() && object->getCollisionShape()->getShapeType() == TERRAIN_SHAPE_PROXYTYPE;
    return PhysicsQueryAdmits(queryMask, object);
  }
  bool terrainOnly;
  u32 queryMask;
};

// Collision flags of bodies that stay in the world outside the bounds, and
// of owned bodies that are to be handled as bare ones.
constexpr int kPhysicsNeverTakenOut = 0x2000 | 0x8000;
constexpr int kPhysicsTreatAsBare = 0x20000;

bool PhysicsBoxInside(const btVector3& lo, const btVector3& hi, const vec3& boundsMin, const vec3& boundsMax) {
  return lo.x() >= boundsMin.x && lo.y() >= boundsMin.y && lo.z() >= boundsMin.z && hi.x() <= boundsMax.x &&
         hi.y() <= boundsMax.y && hi.z() <= boundsMax.z;
}

}  // namespace

// The dynamic tree, bounded. Its trees store every box less `shift`, the
// sum of the origin shifts so far: a shift only adds to it, the trees and
// the pair cache stay as they are, and everything that comes in or goes
// out in the physics frame is converted here. While a step runs, every
// proxy whose box is moved outside the bounds is noted for the end of the
// step (the step itself must not lose bodies while it walks them).
struct PhysicsWorld::BoundedBroadphase : btDbvtBroadphase {
  vec3 boundsMin;
  vec3 boundsMax;
  btVector3 shift{0, 0, 0};
  bool collecting = false;
  std::vector<btCollisionObject*> leaving;
  std::vector<const btDbvtNode*> walk;  // kept between shifts

  btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int shapeType, void* userPtr,
                                 int group, int mask, btDispatcher* dispatcher) override {
    return btDbvtBroadphase::createProxy(aabbMin - shift, aabbMax - shift, shapeType, userPtr, group, mask,
                                         dispatcher);
  }
  void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
               btDispatcher* dispatcher) override {
    btDbvtBroadphase::setAabb(proxy, aabbMin - shift, aabbMax - shift, dispatcher);
    if (collecting && !PhysicsBoxInside(aabbMin, aabbMax, boundsMin, boundsMax))
      leaving.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
  }
  void getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const override {
    btDbvtBroadphase::getAabb(proxy, aabbMin, aabbMax);
    aabbMin += shift;
    aabbMax += shift;
  }
  // The ray's box extents are relative to the ray and stay as given.
  void rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& callback,
               const btVector3& aabbMin, const btVector3& aabbMax) override {
    btDbvtBroadphase::rayTest(rayFrom - shift, rayTo - shift, callback, aabbMin, aabbMax);
  }
  void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) override {
    btDbvtBroadphase::aabbTest(aabbMin - shift, aabbMax - shift, callback);
  }
  void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override {
    btDbvtBroadphase::getBroadphaseAabb(aabbMin, aabbMax);
    aabbMin += shift;
    aabbMax += shift;
  }

  // Moves every box by `d` and appends the objects whose box now leaves
  // the bounds, in the order the world holds them. A node's box holds the
  // boxes below it, so a subtree inside the bounds is not walked.
  void Shift(const btVector3& d, std::vector<btCollisionObject*>& outside) {
    shift += d;
    const size_t first = outside.size();
    for (const btDbvt& tree : m_sets) {
      if (tree.m_root != nullptr) walk.push_back(tree.m_root);
      while (!walk.empty()) {
        const btDbvtNode* node = walk.back();
        walk.pop_back();
        if (PhysicsBoxInside(node->volume.Mins() + shift, node->volume.Maxs() + shift, boundsMin, boundsMax)) continue;
        if (node->isinternal()) {
          walk.push_back(node->childs[0]);
          walk.push_back(node->childs[1]);
          continue;
        }
        const auto* proxy = static_cast<const btBroadphaseProxy*>(node->data);
        if (!PhysicsBoxInside(proxy->m_aabbMin + shift, proxy->m_aabbMax + shift, boundsMin, boundsMax))
          outside.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
      }
    }
    std::sort(outside.begin() + std::ptrdiff_t(first), outside.end(),
              [](const btCollisionObject* a, const btCollisionObject* b) {
                return a->getWorldArrayIndex() < b->getWorldArrayIndex();
              });
  }
};

struct PhysicsWorld::Dynamics {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  BoundedBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  PhysicsAcceptAllPairs filter;

  Dynamics() {
    world.setGravity(btVector3(0, -10, 0));
    world.getPairCache()->setOverlapFilterCallback(&filter);
  }
  ~Dynamics() {
    // Bodies belong to their owners; take them out so none keeps a
    // broadphase entry of this world.
    for (int i = world.getNumCollisionObjects() - 1; i >= 0; --i)
      world.removeCollisionObject(world.getCollisionObjectArray()[i]);
  }
};

PhysicsWorld::PhysicsWorld() = default;

PhysicsWorld::PhysicsWorld(const vec3& boundsMin, const vec3& boundsMax, s32 worldIndex)
    : m_boundsMin(boundsMin), m_boundsMax(boundsMax), m_worldIndex(worldIndex) {
  if (worldIndex == 0) {
    m_dynamics = new Dynamics();
    m_dynamics->broadphase.boundsMin = boundsMin;
    m_dynamics->broadphase.boundsMax = boundsMax;
  }
}

PhysicsWorld::~PhysicsWorld() { delete m_dynamics; }

bool PhysicsWorld::HasDynamics() const { return m_dynamics != nullptr; }

btDiscreteDynamicsWorld* PhysicsWorld::GetDynamicsWorld() const {
  return m_dynamics != nullptr ? &m_dynamics->world : nullptr;
}

bool PhysicsWorld::AddRigidBody(btRigidBody* body, s32 group, s32 mask) {
  if (m_dynamics == nullptr || body == nullptr || body->getBroadphaseHandle() != nullptr) return false;
  m_dynamics->world.addRigidBody(body, group, mask);
  return true;
}

void PhysicsWorld::RemoveRigidBody(btRigidBody* body) {
  if (!ContainsRigidBody(body)) return;
  m_dynamics->world.removeRigidBody(body);
}

bool PhysicsWorld::ContainsRigidBody(const btRigidBody* body) const {
  if (m_dynamics == nullptr || body == nullptr || body->getBroadphaseHandle() == nullptr) return false;
  const btCollisionObjectArray& objects = m_dynamics->world.getCollisionObjectArray();
  return objects.findLinearSearch(const_cast<btRigidBody*>(body)) < objects.size();
}

u32 PhysicsWorld::GetRigidBodyCount() const {
  return m_dynamics != nullptr ? u32(m_dynamics->world.getNumCollisionObjects()) : 0;
}

bool PhysicsWorld::GetRigidBodyFilter(const btRigidBody* body, s32* group, s32* mask) const {
  if (!ContainsRigidBody(body)) return false;
  *group = body->getBroadphaseHandle()->m_collisionFilterGroup;
  *mask = body->getBroadphaseHandle()->m_collisionFilterMask;
  return true;
}

void PhysicsWorld::Step(f32 dt) {
  m_stepping = true;
  if (m_dynamics != nullptr) {
    m_dynamics->broadphase.collecting = true;
    m_dynamics->world.stepSimulation(dt, 0);
    m_dynamics->broadphase.collecting = false;
  }
  m_stepping = false;
  HandleObjectsLeavingBounds();
}

void PhysicsWorld::HandleObjectsLeavingBounds() {
  if (m_dynamics == nullptr || m_dynamics->broadphase.leaving.empty()) return;
  std::vector<btCollisionObject*> leaving;
  leaving.swap(m_dynamics->broadphase.leaving);
  if (m_tileClient == nullptr) return;
  for (btCollisionObject* object : leaving) {
    // Noted more than once, taken out meanwhile with its entity, or back
    // inside by the end of the step: nothing to do.
    btBroadphaseProxy* proxy = object->getBroadphaseHandle();
    if (proxy == nullptr) continue;
    const int flags = object->getCollisionFlags();
    if ((flags & kPhysicsNeverTakenOut) != 0) continue;
    btVector3 proxyMin, proxyMax;
    m_dynamics->broadphase.getAabb(proxy, proxyMin, proxyMax);
    if (PhysicsBoxInside(proxyMin, proxyMax, m_boundsMin, m_boundsMax)) continue;
    vec3 lo, hi;
    if (!GetObjectBox(object, &lo, &hi)) lo = hi = vec3(0, 0, 0);
    lo = m_tileClient->LocalToWorld(lo);
    hi = m_tileClient->LocalToWorld(hi);
    Entity* owner = (flags & kPhysicsTreatAsBare) != 0 ? nullptr : GetObjectOwnerEntity(object);
    if (owner == nullptr) {
      if (IsRigidBody(object)) m_tileClient->TrackObject(object, lo, hi, this);
    } else if (owner->IsPersistent() && !owner->IsDeleteQueued() && owner->GetComponent<CoDummyPhysics>() == nullptr) {
      m_tileClient->SleepEntity(owner, object, lo, hi, this);
    }
  }
}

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

bool PhysicsWorld::GetGroundHeight(const vec3& point, f32* height, bool allowCasts, u32 queryMask) {
  if (m_dynamics == nullptr) return false;
  const btScalar top = m_boundsMax.y + 1.0f;
  const btScalar bottom = m_boundsMin.y - 1.0f;
  if (allowCasts) {
    const btVector3 from(point.x, point.y, point.z);
    const btVector3 to(point.x, bottom, point.z);
    PhysicsGroundRay ray(from, to, false, queryMask);
    m_dynamics->world.rayTest(from, to, ray);
    if (ray.hasHit()) {
      *height = ray.m_hitPointWorld.y();
      return true;
    }
  }
  const btVector3 from(point.x, top, point.z);
  const btVector3 to(point.x, bottom, point.z);
  PhysicsGroundRay ray(from, to, true, queryMask);
  m_dynamics->world.rayTest(from, to, ray);
  if (!ray.hasHit()) return false;
  *height = ray.m_hitPointWorld.y();
  return true;
}

vec3 PhysicsWorld::ShiftBroadphase(const vec3& delta, std::vector<btCollisionObject*>& outside) {
  // Without dynamics there is nothing to move: the whole delta applies.
  if (m_dynamics == nullptr) return delta;
  m_dynamics->broadphase.Shift(btVector3(delta.x, delta.y, delta.z), outside);
  return delta;
}

void PhysicsWorld::ShiftCollisionObjects(const vec3& delta) {
  if (m_dynamics == nullptr) return;
  const btVector3 d(delta.x, delta.y, delta.z);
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
      point.m_positionWorldOnA += d;
      point.m_positionWorldOnB += d;
    }
  }
}

bool PhysicsWorld::GetObjectBox(const btCollisionObject* object, vec3* boxMin, vec3* boxMax) {
  const btCollisionShape* shape = object->getCollisionShape();
  if (shape == nullptr) return false;
  btVector3 lo, hi;
  shape->getAabb(object->getWorldTransform(), lo, hi);
  *boxMin = vec3(lo.x(), lo.y(), lo.z());
  *boxMax = vec3(hi.x(), hi.y(), hi.z());
  return true;
}

u32 PhysicsWorld::GetObjectFlags(const btCollisionObject* object) { return u32(object->getCollisionFlags()); }

void* PhysicsWorld::GetObjectOwner(const btCollisionObject* object) { return object->getUserPointer(); }

bool PhysicsWorld::HasBroadphaseEntry(const btCollisionObject* object) { return object->getBroadphaseHandle() != nullptr; }

bool PhysicsWorld::IsRigidBody(const btCollisionObject* object) { return btRigidBody::upcast(object) != nullptr; }

bool PhysicsWorld::IsGhostObject(const btCollisionObject* object) { return btGhostObject::upcast(object) != nullptr; }

Entity* PhysicsWorld::GetObjectOwnerEntity(const btCollisionObject* object) {
  const int flags = object->getCollisionFlags();
  if ((flags & (0x800 | 0x1000)) != 0) return nullptr;
  if (IsGhostObject(object) && (flags & (0x100 | 0x200)) == 0) return nullptr;
  const auto* component = static_cast<const Component*>(object->getUserPointer());
  return component != nullptr ? component->GetOwner() : nullptr;
}

void PhysicsWorld::MoveObject(btCollisionObject* object, const vec3& delta) {
  btTransform& transform = object->getWorldTransform();
  transform.setOrigin(transform.getOrigin() + btVector3(delta.x, delta.y, delta.z));
}

bool PhysicsWorld::TakeOutObject(btCollisionObject* object, u32* filter) {
  btBroadphaseProxy* proxy = object->getBroadphaseHandle();
  if (proxy == nullptr || m_dynamics == nullptr) return false;
  *filter = (u32(proxy->m_collisionFilterMask) & 0xFFFFu) | (u32(proxy->m_collisionFilterGroup) << 16);
  if (btRigidBody* body = btRigidBody::upcast(object))
    m_dynamics->world.removeRigidBody(body);
  else
    m_dynamics->world.removeCollisionObject(object);
  return true;
}

void PhysicsWorld::ReturnObject(btCollisionObject* object, u32 filter) {
  if (m_dynamics == nullptr || object->getBroadphaseHandle() != nullptr) return;
  const int group = int(filter >> 16);
  const int mask = int(filter & 0xFFFFu);
  if (btRigidBody* body = btRigidBody::upcast(object))
    m_dynamics->world.addRigidBody(body, group, mask);
  else
    m_dynamics->world.addCollisionObject(object, group, mask);
}
