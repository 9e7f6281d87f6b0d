// Rigid bodies of the physics library, handed around as opaque pointers so
// that callers need none of its headers: static bodies for terrain and
// placed collision, their placement, flags and owner.
//
// Ownership: whoever creates a body deletes it (DeleteRigidBody), after
// removing it from any physics world; the body does not own its shape.
// Threads: the thread that steps the worlds. Failures: creation answers
// null for a null shape.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class btCollisionShape;
class btRigidBody;
class btTransform;

// Collision flags of the physics library and the engine's own (the game
// flags live apart from the library's, see PhysicsWorld::GetObjectFlags).
enum : u32 {
  kCOLLISIONFLAG_StaticObject = 0x1,
  // Keeps a body in the physics world when it lies outside the bounds.
  kCOLLISIONFLAG_StaticPlacement = 0x8000,
};

// A rigid transform: rotation rows and a translation.
struct BodyTransform {
  vec3 rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  vec3 origin;

  static BodyTransform FromRotation(const quat& rotation, const vec3& origin);
  static BodyTransform FromBullet(const btTransform& transform);
};

// A body of mass 0 without motion state and with zero local inertia at the
// transform, its collision flags ORed with static object and static
// placement (0x8001).
btRigidBody* CreateStaticRigidBody(const BodyTransform& transform, btCollisionShape* shape);
void DeleteRigidBody(btRigidBody* body);

BodyTransform GetRigidBodyTransform(const btRigidBody* body);
// The library's flags and the game flags together.
u32 GetRigidBodyCollisionFlags(const btRigidBody* body);
btCollisionShape* GetRigidBodyShape(const btRigidBody* body);
// The object that owns the body (a CoDummyPhysics for static bodies).
void* GetRigidBodyOwner(const btRigidBody* body);
void SetRigidBodyOwner(btRigidBody* body, void* owner);
