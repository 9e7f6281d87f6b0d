/*
 * Runs a Bullet ray test in the given world and turns its callbacks into hit records. CastRay
 * converts both ends to the world's local frame, then Bullet calls needsCollision for candidates
 * and addSingleResult for hits. The records gather in m_hits, which CastRay does not clear, so
 * repeated casts on one collector share the same limit.
 */
#include "nav/all_pathing_ray_hit_collector.h"

#include <btBulletDynamicsCommon.h>

#include "physics/pathing_solid.h"
#include "physics/physics_world.h"

KWAllPathingRayHitCollector::KWAllPathingRayHitCollector(const PhysicsWorld* world) : m_world(world) {
  m_closestHitFraction = 1.0f;
}

KWAllPathingRayHitCollector::~KWAllPathingRayHitCollector() = default;

void KWAllPathingRayHitCollector::CastRay(const vec3& from, const vec3& to) {
  btDiscreteDynamicsWorld* dynamics = m_world != nullptr ? m_world->GetDynamicsWorld() : nullptr;
  if (dynamics == nullptr) return;
  vec3 localFrom, localTo;
  m_world->ToLocal(localFrom, from);
  m_world->ToLocal(localTo, to);
  dynamics->rayTest(btVector3(localFrom.x, localFrom.y, localFrom.z), btVector3(localTo.x, localTo.y, localTo.z),
                    *this);
}

bool KWAllPathingRayHitCollector::needsCollision(btBroadphaseProxy* proxy) const {
  return proxy != nullptr && m_hits.Count() < kMaxHits;
}

btScalar KWAllPathingRayHitCollector::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                                      bool normalInWorldSpace) {
  if (m_hits.Count() >= kMaxHits) return 0.0f;
  const btCollisionObject* object = result.m_collisionObject;
  Entity* owner = nullptr;
  // A hit the pathing rules reject takes no slot and leaves the ray at full length.
  if (!IsPathingSolidObject(*m_world, object, &owner)) return 1.0f;
  Hit* hit = m_hits.PushBackSlot();
  if (hit == nullptr) return 1.0f;
  new (hit) Hit();
  // A normal given in the object's frame needs only its rotation, since a direction has no
  // position.
  const btVector3 normal =
      normalInWorldSpace ? result.m_hitNormalLocal : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
  hit->object = object;
  hit->fraction = result.m_hitFraction;
  hit->normal = vec3(normal.x(), normal.y(), normal.z());
  hit->entity.Assign(owner);
  m_collisionObject = object;
  if (m_hits.Count() < kMaxHits) return 1.0f;
  // The 16th hit ends the ray.
  m_closestHitFraction = 0.0f;
  return 0.0f;
}
