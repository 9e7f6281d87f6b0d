/*
 * Converts between plain row-and-origin transforms and Bullet's, and wraps Bullet bodies behind
 * free functions. A static body takes its placement at creation, and it can be read back from the
 * body's world transform. Flags live in two places, Bullet's own word and the one PhysicsWorld
 * keeps, so writes go to each and the getter merges them.
 */
#include "physics/rigid_body.h"

#include <btBulletDynamicsCommon.h>

#include "physics/physics_world.h"

BodyTransform BodyTransform::FromRotation(const quat& rotation, const vec3& origin) {
  const btMatrix3x3 basis(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w));
  BodyTransform transform;
  // Indexing a Bullet matrix gives a row, so a quarter turn about z yields rows (0,-1,0), (1,0,0),
  // (0,0,1).
  for (int i = 0; i < 3; ++i) transform.rows[i] = vec3(basis[i].x(), basis[i].y(), basis[i].z());
  transform.origin = origin;
  return transform;
}

namespace {

btTransform ToBulletTransform(const BodyTransform& transform) {
  const btMatrix3x3 basis(transform.rows[0].x, transform.rows[0].y, transform.rows[0].z, transform.rows[1].x,
                          transform.rows[1].y, transform.rows[1].z, transform.rows[2].x, transform.rows[2].y,
                          transform.rows[2].z);
  return btTransform(basis, btVector3(transform.origin.x, transform.origin.y, transform.origin.z));
}

}  // namespace

btRigidBody* CreateStaticRigidBody(const BodyTransform& transform, btCollisionShape* shape) {
  if (shape == nullptr) return nullptr;
  // Mass 0 makes the body immovable to Bullet. With no motion state, Bullet takes the placement
  // from m_startWorldTransform, which must therefore be set before the body is constructed.
  btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, shape, btVector3(0, 0, 0));
  info.m_startWorldTransform = ToBulletTransform(transform);
  auto* body = new btRigidBody(info);
  // ORed in, so flags set by the constructor survive.
  body->setCollisionFlags(body->getCollisionFlags() | kCOLLISIONFLAG_StaticObject);
  PhysicsWorld::SetObjectFlags(body, PhysicsWorld::GetObjectFlags(body) | kCOLLISIONFLAG_StaticPlacement);
  return body;
}

void DeleteRigidBody(btRigidBody* body) { delete body; }

BodyTransform GetRigidBodyTransform(const btRigidBody* body) {
  return BodyTransform::FromBullet(body->getWorldTransform());
}

BodyTransform BodyTransform::FromBullet(const btTransform& t) {
  BodyTransform transform;
  for (int i = 0; i < 3; ++i) {
    const btVector3& row = t.getBasis()[i];
    transform.rows[i] = vec3(row.x(), row.y(), row.z());
  }
  transform.origin = vec3(t.getOrigin().x(), t.getOrigin().y(), t.getOrigin().z());
  return transform;
}

u32 GetRigidBodyCollisionFlags(const btRigidBody* body) {
  return u32(body->getCollisionFlags()) | PhysicsWorld::GetObjectFlags(body);
}

btCollisionShape* GetRigidBodyShape(const btRigidBody* body) {
  return const_cast<btCollisionShape*>(body->getCollisionShape());
}

void* GetRigidBodyOwner(const btRigidBody* body) { return body->getUserPointer(); }

void SetRigidBodyOwner(btRigidBody* body, void* owner) { body->setUserPointer(owner); }
