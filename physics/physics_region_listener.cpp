#include "physics/physics_region_listener.h"

#include <btBulletDynamicsCommon.h>

#include "object/entity/component.h"
#include "physics/physics_world.h"

PhysicsRegionListener* GetRegionListener(const btCollisionObject* body) {
  if (body == nullptr || (PhysicsWorld::GetObjectFlags(body) & (0x800 | 0x1000)) == 0) return nullptr;
  auto* component = static_cast<Component*>(body->getUserPointer());
  return component != nullptr ? dynamic_cast<PhysicsRegionListener*>(component) : nullptr;
}
