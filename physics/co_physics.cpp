#include "physics/co_physics.h"

#include <cmath>

#include <btBulletDynamicsCommon.h>

#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"

namespace {

PhysicsTileClient* CoPhysicsTileClient(PhysicsWorld* world) {
  return world != nullptr ? world->GetTileClient() : nullptr;
}

}  // namespace

RTTIType* CoPhysics::GetStaticType() {
  return StaticTypeRecord<CoPhysics>(&CoTransform::GetStaticType, &ClassFactory<CoPhysics>, &CoPhysics::GetAttributes,
                                     kMEMTAG_PhysicsRuntime);
}

Array<Attribute*>* CoPhysics::GetAttributes() { return CoTransform::GetAttributes(); }

CoPhysics::CoPhysics() { Type = GetStaticType(); }

CoPhysics::~CoPhysics() { OnDetached(); }

void CoPhysics::OnDetached() {
  if (m_body != nullptr && m_physicsWorld != nullptr && m_body->getBroadphaseHandle() != nullptr) {
    if (btDiscreteDynamicsWorld* dynamics = m_physicsWorld->GetDynamicsWorld()) {
      if (btRigidBody* rigid = btRigidBody::upcast(m_body))
        dynamics->removeRigidBody(rigid);
      else
        dynamics->removeCollisionObject(m_body);
    }
  }
  // A sleeping entity is held under its own address, a body handed over
  // as a bare one under the body's.
  if (PhysicsTileClient* tiles = CoPhysicsTileClient(m_physicsWorld)) {
    if (GetOwner() != nullptr) tiles->UntrackObject(GetOwner());
    if (m_body != nullptr) tiles->UntrackObject(m_body);
  }
  m_physicsWorld = nullptr;
}

void CoPhysics::SetBody(btCollisionObject* body, s32 group, s32 mask) {
  if (m_body != nullptr && m_body->getUserPointer() == static_cast<Component*>(this)) m_body->setUserPointer(nullptr);
  m_body = body;
  m_group = group;
  m_mask = mask;
  if (body != nullptr) body->setUserPointer(static_cast<Component*>(this));
}

void CoPhysics::PlaceBody() {
  if (m_body == nullptr) return;
  vec3 position = GetWorldPosition();
  const quat rotation = GetWorldRotation();
  PhysicsWorld* frame = m_physicsWorld;
  if (PhysicsTileClient* tiles = CoPhysicsTileClient(frame)) position = tiles->WorldToLocal(position);
  btTransform transform;
  transform.setOrigin(btVector3(position.x, position.y, position.z));
  transform.setRotation(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w));
  m_body->setWorldTransform(transform);
  if (btRigidBody* rigid = btRigidBody::upcast(m_body)) rigid->setInterpolationWorldTransform(transform);
}

bool CoPhysics::AddToWorld(PhysicsWorld* world, bool checkBounds) {
  if (m_body == nullptr || world == nullptr || world->GetDynamicsWorld() == nullptr ||
      m_body->getBroadphaseHandle() != nullptr)
    return false;
  m_physicsWorld = world;
  PlaceBody();
  m_moved = false;
  PhysicsTileClient* tiles = world->GetTileClient();
  if (checkBounds && tiles != nullptr && m_body->getCollisionShape() != nullptr) {
    btVector3 lo, hi;
    m_body->getCollisionShape()->getAabb(m_body->getWorldTransform(), lo, hi);
    const vec3 worldMin = tiles->LocalToWorld(vec3(lo.x(), lo.y(), lo.z()));
    const vec3 worldMax = tiles->LocalToWorld(vec3(hi.x(), hi.y(), hi.z()));
    Entity* owner = GetOwner();
    if (!tiles->IsBoxInsideWorld(worldMin, worldMax) && owner != nullptr && owner->IsPersistent()) {
      tiles->SleepEntity(owner, m_body, worldMin, worldMax, world);
      return false;
    }
  }
  btDiscreteDynamicsWorld* dynamics = world->GetDynamicsWorld();
  if (btRigidBody* rigid = btRigidBody::upcast(m_body))
    dynamics->addRigidBody(rigid, m_group, m_mask);
  else
    dynamics->addCollisionObject(m_body, m_group, m_mask);
  return true;
}

void CoPhysics::RemoveBodiesFromWorld(Array<btCollisionObject*>& out) {
  if (m_body == nullptr) return;
  if (m_body->getBroadphaseHandle() != nullptr && m_physicsWorld != nullptr) {
    btBroadphaseProxy* proxy = m_body->getBroadphaseHandle();
    m_group = proxy->m_collisionFilterGroup;
    m_mask = proxy->m_collisionFilterMask;
    btDiscreteDynamicsWorld* dynamics = m_physicsWorld->GetDynamicsWorld();
    if (btRigidBody* rigid = btRigidBody::upcast(m_body))
      dynamics->removeRigidBody(rigid);
    else
      dynamics->removeCollisionObject(m_body);
  }
  out.PushBack(m_body);
}

void CoPhysics::OnTransformChanged(bool positionChanged, bool rotationChanged) {
  if (positionChanged || rotationChanged) m_moved = true;
}

void CoPhysics::ApplyPendingChanges() {
  btRigidBody* rigid = m_body != nullptr ? btRigidBody::upcast(m_body) : nullptr;
  if (rigid != nullptr) {
    if (hasPendingLinearImpulse)
      rigid->applyCentralImpulse(btVector3(pendingLinearImpulse.x, pendingLinearImpulse.y, pendingLinearImpulse.z));
    if (hasPendingAngularImpulse)
      rigid->applyTorqueImpulse(btVector3(pendingAngularImpulse.x, pendingAngularImpulse.y, pendingAngularImpulse.z));
    if (hasPendingAngularVelocity)
      rigid->setAngularVelocity(
          btVector3(pendingAngularVelocity.x, pendingAngularVelocity.y, pendingAngularVelocity.z));
  }
  if (rigid != nullptr) {
    pendingLinearImpulse = vec3(0, 0, 0);
    pendingAngularImpulse = vec3(0, 0, 0);
    hasPendingLinearImpulse = hasPendingAngularImpulse = hasPendingAngularVelocity = false;
  }
  if (!m_moved) return;
  m_moved = false;
  if (m_body == nullptr) return;
  PlaceBody();
  if (PhysicsTileClient* tiles = CoPhysicsTileClient(m_physicsWorld)) tiles->CheckTrackedObjects(m_body);
}

void CoPhysics::ApplyImpulseAtPoint(const vec3& impulse, const vec3& point) {
  pendingLinearImpulse = pendingLinearImpulse + impulse;
  hasPendingLinearImpulse = true;
  const vec3 lever = point - GetCentreOfMass();
  if (std::fabs(lever.x) < 1e-5f && std::fabs(lever.y) < 1e-5f && std::fabs(lever.z) < 1e-5f) return;
  pendingAngularImpulse = pendingAngularImpulse + vec3::Cross(lever, impulse);
  hasPendingAngularImpulse = true;
}

vec3 CoPhysics::GetVelocity() const {
  const btRigidBody* body = btRigidBody::upcast(m_body);
  if (body == nullptr) return vec3(0, 0, 0);
  const btVector3& velocity = body->getLinearVelocity();
  return vec3(velocity.x(), velocity.y(), velocity.z());
}
