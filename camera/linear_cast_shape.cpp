/*
 * Sweeps a convex shape between two points, either against the objects its ghost overlaps or
 * through the whole world, depending on the sweep's length. MakeCastGhost wraps a shape in a
 * flagged ghost, CreateCameraSweep hands such a ghost to a new LinearCastShape, and Sweep moves
 * that ghost to the start of the cast. The ghost's position and overlaps carry over from one sweep
 * to the next.
 */
#include "camera/linear_cast_shape.h"

#include <btBulletDynamicsCommon.h>

#include "physics/notify_ghost.h"

namespace {

constexpr u32 kGameFlagRegionGhost = 0x80;
constexpr u32 kGameFlagCastRegion = 0x1000;
// The library's last convex primitive shape type.
constexpr int kLastConvexShapeType = 19;

}  // namespace

NotifyGhost* MakeCastGhost(btConvexShape* shape) {
  auto* ghost = new NotifyGhost();
  ghost->setCollisionShape(shape);
  ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) | kGameFlagRegionGhost);
  PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) | kGameFlagCastRegion);
  return ghost;
}

LinearCastShape* CreateCameraSweep(PhysicsWorld* world) {
  if (world == nullptr) return nullptr;
  return new LinearCastShape(kQUERY_StaticCamera, vec3(), MakeCastGhost(new btSphereShape(0.25f)), world);
}

LinearCastShape::LinearCastShape(u32 queryWord, const vec3& position, NotifyGhost* ghost, PhysicsWorld* world)
    : RegionListener(queryWord, position, ghost, world) {}

LinearCastShape::~LinearCastShape() {
  if (NotifyGhost* ghost = GetGhost())
    PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) & ~kGameFlagCastRegion);
}

bool LinearCastShape::Sweep(const vec3& from, const vec3& to, CastResult* hit) {
  NotifyGhost* ghost = GetGhost();
  PhysicsWorld* world = GetPhysicsWorld();
  if (ghost == nullptr || world == nullptr) return false;
  const btCollisionShape* shape = ghost->getCollisionShape();
  // The type test is what makes the cast to btConvexShape below valid.
  if (shape == nullptr || shape->getShapeType() > kLastConvexShapeType) return false;

  btVector3 boxMin, boxMax;
  shape->getAabb(ghost->getWorldTransform(), boxMin, boxMax);
  // Both sides are squared, hence 25 for five diagonals. A sphere of radius 0.25 has a box of side
  // 0.5, so the term is 0.75 * 25 = 18.75 and sweeps under about 4.33 units take the short way.
  const f32 boxTerm = (boxMax - boxMin).length2() * 25.0f;
  const f32 sweepTerm = (to - from).LengthSquared();
  if (boxTerm > sweepTerm) {
    // An empty list may only mean that the ghost was left elsewhere, so it is moved to the start
    // and its overlaps are refreshed before the sweep gives up.
    if (ghost->getNumOverlappingObjects() == 0) {
      SetRegionPosition(from);
      UpdateGhostTransform();
      RefreshOverlaps();
      if (ghost->getNumOverlappingObjects() == 0) return false;
    }
    SetTranslation(from);
    return world->GhostLinearCast(GetCollisionWord(), ghost, from, to, hit);
  }
  ++m_longSweeps;
  SetRegionPosition(from);
  const btQuaternion turned = ghost->getWorldTransform().getRotation().normalized();
  const quat rotation(turned.x(), turned.y(), turned.z(), turned.w());
  return world->LinearCast(GetCollisionWord(), static_cast<const btConvexShape*>(shape), from, rotation, to,
                           rotation, hit);
}
