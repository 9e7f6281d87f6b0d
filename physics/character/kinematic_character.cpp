/*
 * Moves a convex shape through the collision world by sweeps alone. Step works on currentPosition:
 * it lifts the shape off walkable ground, carries it along walkDisplacement, drops it by the lift
 * plus the fall, and then writes the result to the ghost. The contact found by the downward sweep
 * is shared state, which the next Step reads to choose between standing, climbing and sliding. The
 * caller has to fill currentPosition, walkDisplacement and walkDirection first, because Step never
 * takes its start from the ghost.
 */
#include "physics/character/kinematic_character.h"

#include <cstring>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletCollisionCommon.h>

#include "core/math/scalar.h"
#include "core/memory/memory.h"
#include "physics/collision_filter_bullet.h"
#include "physics/shapes/collision_shapes.h"

namespace {

constexpr f32 kControllerEpsilon = 1.1920929e-7f;
constexpr int kMaxIterations = 5;

const btVector3 kUpAxes[3] = {btVector3(1, 0, 0), btVector3(0, 1, 0), btVector3(0, 0, 1)};

// The library's closest convex hit, seen through the collision filter, that
// skips the moving ghost and every object without contact response that is
// no character, and keeps the user word of the shape it hit.
class btKinematicClosestNotMeConvexResultCallback
    : public KWFilteredCallback<btCollisionWorld::ClosestConvexResultCallback> {
public:
  explicit btKinematicClosestNotMeConvexResultCallback(btCollisionObject* me)
      : KWFilteredCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)), m_me(me) {
    m_closestHitFraction = 1.0f;
    m_collisionFilterGroup = 1;
    m_collisionFilterMask = -1;
  }

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!KWFilteredCallback::needsCollision(proxy)) return false;
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object == m_me) return false;
    const int flags = object->getCollisionFlags();
    return (flags & btCollisionObject::CF_NO_CONTACT_RESPONSE) == 0 ||
           (flags & btCollisionObject::CF_CHARACTER_OBJECT) != 0;
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    // The base class narrows the closest fraction with each accepted hit, so the word left at the
    // end belongs to the nearest one. A hit without shape info counts as part 0.
    const int part = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_shapePart : 0;
    userWord = GetHitShapeWord(result.m_hitCollisionObject->getCollisionShape(), part);
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  }

  u32 userWord = 0;

private:
  btCollisionObject* m_me;
};

btVector3 Reflect(const btVector3& v, const btVector3& n) { return v - n * (btScalar(2) * n.dot(v)); }

}  // namespace

void* kwKinematicCharacter::operator new(size_t size) { return MemNew(size, kMEMTAG_TitleMisc); }
void kwKinematicCharacter::operator delete(void* block) { MemDelete(block); }

kwKinematicCharacter::kwKinematicCharacter(btPairCachingGhostObject* ghost, btConvexShape* shape)
    : m_ghost(ghost), m_shape(shape) {}

kwKinematicCharacter::~kwKinematicCharacter() = default;

void kwKinematicCharacter::updateAction(btCollisionWorld* world, btScalar dt) {
  (void)world;
  (void)dt;
}

void kwKinematicCharacter::debugDraw(btIDebugDraw* drawer) { (void)drawer; }

// An upAxis outside 0 to 2 falls back to Y instead of reading past the table.
const btVector3& kwKinematicCharacter::GetUp() const { return kUpAxes[upAxis >= 0 && upAxis < 3 ? upAxis : 1]; }

btVector3 kwKinematicCharacter::SafeNormalize(const btVector3& v) {
  const f32 length2 = f32(v.length2());
  if (length2 < kControllerEpsilon) return btVector3(0, 0, 0);
  return v * Math::FastInvSqrt(length2);
}

void kwKinematicCharacter::Warp(const btVector3& position) {
  btTransform transform = m_ghost->getWorldTransform();
  transform.setOrigin(position);
  m_ghost->setWorldTransform(transform);
  onGround = false;
}

template <class Callback>
void kwKinematicCharacter::Sweep(btCollisionWorld* world, const btVector3& from, const btVector3& to,
                                 Callback& callback, f32 allowedPenetration) {
  // Without a broadphase proxy the callback keeps its own group 1 and mask -1.
  if (btBroadphaseProxy* proxy = m_ghost->getBroadphaseHandle()) {
    callback.m_collisionFilterGroup = proxy->m_collisionFilterGroup;
    callback.m_collisionFilterMask = proxy->m_collisionFilterMask;
  }
  btTransform start, end;
  start.setIdentity();
  end.setIdentity();
  start.setOrigin(from);
  end.setOrigin(to);
  // The ghost's sweep tests only the objects in its overlap list; the world's sweep searches the
  // broadphase along the path.
  if (useGhostSweep)
    m_ghost->convexSweepTest(m_shape, start, end, callback, allowedPenetration);
  else
    world->convexSweepTest(m_shape, start, end, callback, allowedPenetration);
}

void kwKinematicCharacter::Step(btCollisionWorld* world, f32 dt) {
  const btVector3& up = GetUp();
  // d is the cosine of the ground's tilt. With a limit of 0.7071 (45 degrees), ground tilted by 60
  // degrees gives d = 0.5 and counts as steep.
  const f32 d = f32(up.dot(contactNormal));
  bool steep = onGround && d > 0.0f && d < walkableSlopeCosine;
  const bool walkable = onGround && !steep;
  // 6.25e-6 is 0.0025 squared, so a shorter walk counts as standing still.
  if (walkDisplacement.length2() < 6.25e-6f) {
    // Standing still on ground that holds the character: not even a step
    // down, so it never creeps.
    if (walkable) return;
    currentStepOffset = 0.0f;
    StepDown(world, dt, steep);
  } else {
    const btVector3 before = currentPosition;
    // Only walkable ground gives a lift. currentStepOffset has to match it, because StepDown adds
    // that offset to the drop to take the lift back.
    if (walkable)
      StepUp();
    else
      currentStepOffset = 0.0f;
    StepForward(world, walkDisplacement);
    const f32 after = f32(up.dot(contactNormal));
    steep = onGround && after > 0.0f && after < walkableSlopeCosine;
    // Ending on steep ground undoes the walk and the drop together, but the contact of that
    // attempt stays for the next Step.
    if (!StepDown(world, dt, steep)) currentPosition = before;
  }
  btTransform transform = m_ghost->getWorldTransform();
  transform.setOrigin(currentPosition);
  m_ghost->setWorldTransform(transform);
}

void kwKinematicCharacter::StepUp() {
  currentPosition = currentPosition + GetUp() * stepHeight;
  targetPosition = currentPosition;
  currentStepOffset = stepHeight;
}

void kwKinematicCharacter::SlideTargetAlong(const btVector3& n) {
  // Removes the part of the move along n. A move of (3, 0, 4) against n = (-1, 0, 0) has length 5
  // and direction (0.6, 0, 0.8), reflected to (-0.6, 0, 0.8); dropping the n part leaves (0, 0,
  // 0.8), so the target ends (0, 0, 4) away.
  const btVector3 move = targetPosition - currentPosition;
  const f32 length = f32(move.length());
  if (length <= kControllerEpsilon) return;
  const btVector3 direction = move / length;
  btVector3 reflected = direction - n * (btScalar(2) * n.dot(direction));
  reflected.normalize();
  targetPosition = currentPosition + (reflected - n * n.dot(reflected)) * length;
}

void kwKinematicCharacter::StepForward(btCollisionWorld* world, const btVector3& move) {
  const btVector3& up = GetUp();
  targetPosition = currentPosition + move;
  if (onGround) {
    // On walkable ground h becomes 0 and the move follows the ground plane. On steep ground only
    // the horizontal part of the normal is left, so the slope acts as an upright wall.
    f32 h = f32(up.dot(contactNormal));
    if (h >= walkableSlopeCosine) h = 0.0f;
    btVector3 slide = contactNormal - up * h;
    if (slide.length() > kControllerEpsilon) {
      slide.normalize();
      SlideTargetAlong(slide);
    }
  }
  f32 remaining = 1.0f;
  int iterations = kMaxIterations;
  while (iterations-- > 0) {
    btKinematicClosestNotMeConvexResultCallback callback(m_ghost);
    const btScalar margin = m_shape->getMargin();
    // The margin belongs to the shared shape, so it is widened for this sweep only and put back at
    // once.
    m_shape->setMargin(margin + addedMargin);
    Sweep(world, currentPosition, targetPosition, callback, 0.0f);
    m_shape->setMargin(margin);
    const f32 fraction = f32(callback.m_closestHitFraction);
    remaining -= callback.hasHit() ? fraction : 1.0f;
    if (callback.hasHit()) {
      btVector3 n = callback.m_hitNormalWorld;
      const f32 c = f32(up.dot(n));
      // Only a walkable hit farther away than addedMargin advances the position. After a steep hit
      // the shape stays put and just the target is turned.
      if (c >= walkableSlopeCosine && (callback.m_hitPointWorld - currentPosition).length() > addedMargin)
        currentPosition = currentPosition + (targetPosition - currentPosition) * fraction;
      if (c < walkableSlopeCosine) {
        n = n - up * c;
        // A normal pointing straight down, as from a ceiling, has no horizontal part to slide
        // along.
        if (n.length() < 1e-5f) break;
        n.normalize();
        // After a steep hit, one more sweep at most is made.
        if (iterations > 1) iterations = 1;
      }
      SlideTargetAlong(n);
      // Stops when the slide has used up the move or would carry the character back against
      // walkDirection.
      const btVector3 left = targetPosition - currentPosition;
      if (left.length2() <= kControllerEpsilon || left.dot(walkDirection) <= 0) break;
    } else {
      currentPosition = targetPosition;
    }
    if (!(remaining > 0.01f)) break;
  }
}

bool kwKinematicCharacter::StepDown(btCollisionWorld* world, f32 dt, bool steep) {
  onGround = false;
  // With a lift of 0.15, a fallSpeed of 9.8 and dt = 1/60 the full drop is 0.15 + 0.163 = 0.313.
  // share is the fraction of it still to be spent over the sweeps.
  const f32 fullDrop = currentStepOffset + fallSpeed * dt;
  const btVector3 drop = -GetUp() * fullDrop;
  const f32 penetration = f32(world->getDispatchInfo().m_allowedCcdPenetration);
  f32 share = 1.0f;
  for (int i = 0; i < kMaxIterations; ++i) {
    btVector3 step = drop * share;
    // The average of a step and its reflection is the step's projection onto the slope. The small
    // push along the normal keeps the shape off the surface.
    if (steep)
      step = (step + Reflect(step, contactNormal)) * btScalar(0.5) + contactNormal * (share * dt * 0.05f);
    targetPosition = currentPosition + step;
    btKinematicClosestNotMeConvexResultCallback callback(m_ghost);
    Sweep(world, currentPosition, targetPosition, callback, penetration);
    if (!callback.hasHit()) {
      currentPosition = targetPosition;
      onGround = false;
      break;
    }
    const f32 f = f32(callback.m_closestHitFraction);
    contactNormal = callback.m_hitNormalWorld;
    contactPoint = callback.m_hitPointWorld;
    contactUserWord = callback.userWord;
    onGround = true;
    currentPosition = currentPosition + (targetPosition - currentPosition) * f;
    steep = false;
    if (f32(GetUp().dot(callback.m_hitNormalWorld)) >= walkableSlopeCosine) break;
    // A drop of nothing (no time, no step) has no share left to spend.
    share -= fullDrop > 0.0f ? f32(step.length()) * f / fullDrop : share;
    // Set only after a contact that is too steep, so the return value tells walkable ground or
    // free fall (true) from a slope that cannot hold the character (false).
    steep = true;
    if (!(share > 0.01f)) break;
  }
  return !(onGround && steep);
}
