/*
 * Decides whether one collision object is solid for pathing by a chain of refusals: flags first,
 * then the world bounds, then the owner's components. What no test refuses counts, so an owner
 * without a physics component or rigid body simply skips the test that needs it.
 */
#include "physics/pathing_solid.h"

#include <btBulletDynamicsCommon.h>

#include "object/entity/entity.h"
#include "physics/bounded_broadphase.h"
#include "physics/co_physics.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/physics_world.h"

namespace {

// Game flags (PhysicsWorld::GetObjectFlags): ghosts that casts see, and
// the bodies of trigger regions.
constexpr u32 kPathingCastGhost = 0x100;
constexpr u32 kPathingRegion = 0x800 | 0x1000;

bool PathingIgnoredLayer(const CoPhysics& physics) {
  switch (physics.GetCollisionLayer()) {
    case kLAYER_Character:
    case kLAYER_LargeCharacter:
    case kLAYER_ExtraCharacterPhantoms:
    case kLAYER_PlayerCharacter:
    case kLAYER_AI:
    case kLAYER_Debris:
    case kLAYER_FastDebris:
    case kLAYER_Ghost:
    case kLAYER_CameraOnly:
      return true;
    default:
      return false;
  }
}

bool PathingOutsideWorld(const PhysicsWorld& world, const btCollisionObject* object) {
  btBroadphaseProxy* proxy = const_cast<btCollisionObject*>(object)->getBroadphaseHandle();
  btDiscreteDynamicsWorld* dynamics = world.GetDynamicsWorld();
  if (proxy == nullptr || dynamics == nullptr) return false;
  // With another kind of broadphase there is no world box to compare with, so the object is not
  // taken as outside.
  auto* bounded = dynamic_cast<btBoundedDbvtBroadphase*>(dynamics->getBroadphase());
  if (bounded == nullptr) return false;
  btVector3 low, high;
  bounded->getAabb(proxy, low, high);
  return !bounded->IsInside(low, high);
}

}  // namespace

bool IsPathingSolidObject(const PhysicsWorld& world, const btCollisionObject* object, Entity** owner) {
  Entity* entity = PhysicsWorld::GetObjectOwnerEntity(object);
  // Written before the first refusal, so the caller learns the owner even when the answer is
  // false.
  if (owner != nullptr) *owner = entity;
  const u32 flags = PhysicsWorld::GetObjectFlags(object);
  // Either bit is enough: flags of 0x900 give 0x800 and are refused here, although 0x100 would let
  // a ghost through the next test.
  if ((flags & kPathingRegion) != 0) return false;
  if (PhysicsWorld::IsGhostObject(object) && (flags & kPathingCastGhost) == 0) return false;
  if (PathingOutsideWorld(world, object)) return false;
  if (entity == nullptr) return true;
  CoPhysics* physics = entity->GetComponent<CoPhysics>();
  if (physics != nullptr && PathingIgnoredLayer(*physics)) return false;
  CoPhysicsRigidBody* body = entity->GetComponent<CoPhysicsRigidBody>();
  if (body != nullptr && (!body->IsStatic() || !body->IsBodyInWorld())) return false;
  return true;
}
