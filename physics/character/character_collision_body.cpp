/*
 * Moves a character's sphere through the physics world and turns its contacts into pushes on other
 * bodies. Create has to succeed first. In a tick SetWalkMove stores the displacement, Step runs
 * the controller from the ghost's place, and ReadContactState and PushBodies then work from what
 * the controller and the ghost's pairs hold. PushBodies finds contacts only while a world is set
 * and the ghost is in its broadphase.
 */
#include "physics/character/character_collision_body.h"

#include <cmath>
#include <new>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include "core/memory/memory.h"
#include "object/entity/entity.h"
#include "physics/character/kinematic_character.h"
#include "physics/co_physics.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"

namespace {

constexpr f32 kPushEpsilon = 1.1920929e-7f;
// cos(40 degrees): the steepest ground a character stands on.
const f32 kWalkableSlopeCosine = std::cos(0.6981317f);

// The character's sphere with the ghost's box pad: its bounding box grows
// by the pad (horizontal h on every side, extra below and above), so the
// broadphase pairs the ghost early; sweeps and contacts use the sphere.
class PaddedSphereShape : public btSphereShape {
public:
  PaddedSphereShape(btScalar radius, f32 horizontal, f32 below, f32 above)
      : btSphereShape(radius), m_horizontal(horizontal), m_below(below), m_above(above) {}

  void getAabb(const btTransform& t, btVector3& aabbMin, btVector3& aabbMax) const override {
    btSphereShape::getAabb(t, aabbMin, aabbMax);
    // The vertical sides get the horizontal pad as well as their own extra. With pads of 0.2, 0
    // and 0, a sphere of radius 0.5 at the origin gets a box from -0.7 to 0.7 on each axis.
    aabbMin -= btVector3(m_horizontal, m_below + m_horizontal, m_horizontal);
    aabbMax += btVector3(m_horizontal, m_above + m_horizontal, m_horizontal);
  }

private:
  f32 m_horizontal;
  f32 m_below;
  f32 m_above;
};

btVector3 BodyBt(const vec3& v) { return btVector3(v.x, v.y, v.z); }
vec3 BodyVec(const btVector3& v) { return vec3(f32(v.x()), f32(v.y()), f32(v.z())); }

}  // namespace

void* CharacterCollisionBody::operator new(size_t size) { return MemNew(size, kMEMTAG_TitleMisc); }
void CharacterCollisionBody::operator delete(void* block) { MemDelete(block); }

CharacterCollisionBody::~CharacterCollisionBody() {
  // Nothing here takes the ghost out of a world, so whoever added it has to remove it before the
  // body is deleted.
  ReleaseShape(m_sphere);
  delete m_ghost;
  delete m_controller;
}

bool CharacterCollisionBody::Create(f32 radius, const vec3& feet) {
  m_sphere = static_cast<btSphereShape*>(AdoptNewShape(new PaddedSphereShape(radius, 0.2f, 0.0f, 0.0f)));
  m_ghost = new KWPairCachingGhostObject();
  if (m_sphere == nullptr || m_ghost == nullptr) {
    CallOutOfMemoryHandler();
    return false;
  }
  // The flag is ORed in so that the other bits of the shape's word survive.
  SetShapeUserWord(m_sphere, GetShapeUserWord(m_sphere) | kShapeOwnedFlag);
  m_centreOffset = vec3(0, radius, 0);
  btTransform transform;
  transform.setIdentity();
  transform.setOrigin(BodyBt(feet + m_centreOffset));
  m_ghost->setWorldTransform(transform);
  m_ghost->setCollisionShape(m_sphere);
  m_ghost->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_CHARACTER_OBJECT);
  m_controller = new kwKinematicCharacter(m_ghost, m_sphere);
  if (m_controller == nullptr) {
    CallOutOfMemoryHandler();
    return false;
  }
  m_controller->walkableSlopeCosine = kWalkableSlopeCosine;
  return true;
}

vec3 CharacterCollisionBody::GetGhostOrigin() const {
  return m_ghost != nullptr ? BodyVec(m_ghost->getWorldTransform().getOrigin()) : vec3(0, 0, 0);
}

void CharacterCollisionBody::SetWalkMove(const vec3& displacement) {
  if (m_controller == nullptr) return;
  m_controller->walkDisplacement = BodyBt(displacement);
  m_controller->walkDirection = kwKinematicCharacter::SafeNormalize(m_controller->walkDisplacement);
}

void CharacterCollisionBody::Step(f32 dt) {
  if (m_world == nullptr || m_controller == nullptr) return;
  const btVector3 origin = m_ghost->getWorldTransform().getOrigin();
  // Both positions restart from the ghost, so a ghost that was moved between steps is not pulled
  // back to an old place.
  m_controller->currentPosition = origin;
  m_controller->targetPosition = origin;
  m_controller->Step(m_world, dt);
}

void CharacterCollisionBody::ReadContactState(ContactState& out) const {
  out = ContactState();
  out.normal = vec3(0, 1, 0);
  if (m_controller == nullptr) return;
  const kwKinematicCharacter& c = *m_controller;
  const f32 d = f32(c.contactNormal.dot(c.GetUp()));
  // Only the last step down says whether the character stands: the normal
  // outlives the contact, and a character that walked off a ledge must
  // come loose from it.
  out.onGround = c.onGround;
  // For unit vectors d is the cosine of the slope. A 50 degree slope gives 0.64, below the limit
  // of about 0.77, and is steep; 30 degrees gives 0.87 and is not. Steep ground also sets
  // onGround, so a caller that tells them apart has to test onSteepGround first.
  out.onSteepGround = c.onGround && d > 0.0f && d < c.walkableSlopeCosine;
  if (out.onGround || out.onSteepGround) {
    out.normal = BodyVec(c.contactNormal);
    out.point = BodyVec(c.contactPoint);
    out.userWord = c.contactUserWord;
  }
}

void CharacterCollisionBody::CollectManifolds() {
  btManifoldArray& manifolds = m_controller->manifolds;
  // Emptied before the early returns, so PushBodies never works on contacts from an earlier call.
  manifolds.resize(0);
  if (m_world == nullptr || m_ghost->getBroadphaseHandle() == nullptr) return;
  // The controller moved the ghost after the world's step: its box and
  // pairs follow it first.
  m_world->updateSingleAabb(m_ghost);
  btHashedOverlappingPairCache* pairs = m_ghost->getOverlappingPairCache();
  btBroadphasePairArray& array = pairs->getOverlappingPairArray();
  // Only dynamic bodies are ever pushed: among static scenery alone the
  // contacts are not worth computing.
  bool dynamic = false;
  for (int i = 0; i < array.size() && !dynamic; ++i) {
    // The ghost may be on either side of a pair, so the other side is picked by comparing client
    // objects.
    const btBroadphaseProxy* proxy = array[i].m_pProxy0->m_clientObject == m_ghost ? array[i].m_pProxy1 : array[i].m_pProxy0;
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    dynamic = btRigidBody::upcast(object) != nullptr && !object->isStaticOrKinematicObject();
  }
  if (!dynamic) return;
  m_world->getDispatcher()->dispatchAllCollisionPairs(pairs, m_world->getDispatchInfo(), m_world->getDispatcher());
  // A pair can be without an algorithm, for example when the dispatcher's filter turned it down.
  for (int i = 0; i < array.size(); ++i)
    if (array[i].m_algorithm != nullptr) array[i].m_algorithm->getAllContactManifolds(manifolds);
}

void CharacterCollisionBody::PushBodies(const vec3& gravity, f32 dt, f32 mass, const CharacterPushFacts& facts) {
  if (m_controller == nullptr) return;
  CollectManifolds();
  const btManifoldArray& manifolds = m_controller->manifolds;
  const btVector3 planned = BodyBt(facts.plannedVelocity);
  const btVector3 weightStep = BodyBt(gravity) * dt;
  for (int m = 0; m < manifolds.size(); ++m) {
    const btPersistentManifold* manifold = manifolds[m];
    const bool ghostFirst = manifold->getBody0() == m_ghost;
    const btCollisionObject* other = ghostFirst ? manifold->getBody1() : manifold->getBody0();
    const btRigidBody* body = btRigidBody::upcast(other);
    if (body == nullptr) continue;
    if ((body->getCollisionFlags() & (btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT)) != 0)
      continue;
    const f32 inverseMass = f32(body->getInvMass());
    const f32 bodyMass = inverseMass != 0.0f ? 1.0f / inverseMass : 0.0f;
    // The immovable case raises the cap on resistance for bodies under the threshold. With the
    // default 12000, a body of mass 500 meets a cap of 10000000, while one of 20000 meets
    // resistStrength.
    const f32 resistance =
        facts.immovable && bodyMass < facts.immovableThreshold ? 10000000.0f : facts.resistStrength;
    const btVector3 origin = body->getWorldTransform().getOrigin();
    for (int i = 0; i < manifold->getNumContacts(); ++i) {
      const btManifoldPoint& point = manifold->getContactPoint(i);
      // The library's normal points from body B to body A. The flip makes n point from the other
      // body to the character in both orders, so a negative impulse along n pushes the body away;
      // p is the contact on the other body's surface.
      const btVector3 n = ghostFirst ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
      const btVector3 p = ghostFirst ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
      const btVector3 lever = body->getWorldTransform().getBasis().transpose() * (p - origin);
      const btVector3 v = body->getLinearVelocity() + body->getAngularVelocity().cross(lever);
      // a is negative when v runs along n, towards the character; b is negative when the character
      // plans to move into the body. Each aims at nine tenths of its speed.
      f32 a = -0.9f * f32(n.dot(v));
      const f32 b = 0.9f * f32(n.dot(planned));
      const f32 distance = f32(point.getDistance());
      // Overlap adds to the push, so dt must not be zero: a depth of 0.01 at a dt of 0.02 adds
      // -0.5 * 0.4 = -0.2.
      if (distance < 0.0f) a += distance / dt * 0.4f;
      btVector3 impulse(0, 0, 0);
      f32 approach = 0.0f;
      if (a < 0.0f || b < 0.0f) {
        const btVector3 q = (p - origin).cross(n);
        // k is the body's effective mass at this point along n, which turns a speed into an
        // impulse. For a contact whose normal runs through the centre q is zero and k is the plain
        // mass.
        const f32 k = 1.0f / f32(q.dot(body->getInvInertiaTensorWorld() * q) + inverseMass);
        // Both shares are held at or below zero, so a contact pushes and never pulls. Each has its
        // own force limit over the step: a strength of 600 at a dt of 0.02 allows jb no further
        // than -12.
        f32 ja = std::fmin(k * a, 0.0f);
        ja = std::fmax(ja, -(resistance * dt));
        f32 jb = std::fmin(k * b, 0.0f);
        jb = std::fmax(jb, -(m_strength * dt));
        impulse = n * (ja + jb);
        approach = f32(n.dot(planned) + n.dot(v));
      }
      f32 w = f32(n.dot(weightStep));
      if (approach < 0.0f) w -= approach;
      // This is the character's weight on the body. Standing on top with gravity -10, dt 0.02,
      // mass 80 and no approach, w is -0.2 and the impulse is 16 downwards; against a vertical
      // side w is zero and nothing is added.
      if (w < -1e-5f) impulse += n * (w * mass);
      if (std::fabs(f32(impulse.x())) <= kPushEpsilon && std::fabs(f32(impulse.y())) <= kPushEpsilon &&
          std::fabs(f32(impulse.z())) <= kPushEpsilon)
        continue;
      Entity* owner = PhysicsWorld::GetObjectOwnerEntity(other);
      CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
      if (physics == nullptr) continue;
      vec3 at = BodyVec(p);
      if (facts.tiles != nullptr) at = facts.tiles->LocalToWorld(at);
      physics->AddImpulseAtPoint(BodyVec(impulse), at);
    }
  }
}
