/*
 * Tells which region listener a collision body belongs to, testing its flags before its user
 * pointer is cast.
 */
#include "physics/physics_region_listener.h"

#include <btBulletDynamicsCommon.h>

#include "physics/physics_world.h"

PhysicsRegionListener* GetRegionListener(const btCollisionObject* body) {
  if (body == nullptr || (PhysicsWorld::GetObjectFlags(body) & (0x800 | 0x1000)) == 0) return nullptr;
  return static_cast<PhysicsRegionListener*>(body->getUserPointer());
}
