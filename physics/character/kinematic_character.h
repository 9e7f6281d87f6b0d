// kwKinematicCharacter: the game's own kinematic controller for a
// character's convex shape (the sphere of a ghost object). Each step lifts
// the shape by a fixed step height, sweeps it along the walk displacement
// while sliding along what it hits, then sweeps it down by the step height
// plus the tick's fall, and leaves the ghost at the result. It keeps
// whether the shape stands on something and that contact's normal, point
// and shape user word.
//
// It is a library action so that it can join the dynamics world with its
// character, but the library's update and debug draw do nothing: the
// character collision body steps it explicitly.
//
// Sweeps see what the ghost sees: the ghost's proxy group and mask under
// the collision filter, never the ghost itself, and never an object without
// contact response unless that object is a character.
//
// Ownership: the ghost and the shape belong to the character collision
// body. Threads: the thread that steps the worlds. Failures: none; a sweep
// that hits nothing moves the whole way.
#pragma once

#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletDynamics/Dynamics/btActionInterface.h>
#include <LinearMath/btVector3.h>

#include "core/types.h"

class btCollisionWorld;
class btConvexShape;
class btPairCachingGhostObject;

class kwKinematicCharacter : public btActionInterface {
public:
  kwKinematicCharacter(btPairCachingGhostObject* ghost, btConvexShape* shape);
  ~kwKinematicCharacter() override;

  // One step of the controller against the world (see the file comment).
  void Step(btCollisionWorld* world, f32 dt);
  // The ghost's origin becomes the position (its rotation stays); the
  // ground contact is forgotten.
  void Warp(const btVector3& position);

  // The library's action interface: the game steps the controller itself.
  void updateAction(btCollisionWorld* world, btScalar dt) override;
  void debugDraw(btIDebugDraw* drawer) override;

  // v / |v| from the fast inverse square root with two Newton steps; zero
  // below a squared length of 1.1920929e-7.
  static btVector3 SafeNormalize(const btVector3& v);

  btPairCachingGhostObject* GetGhost() const { return m_ghost; }
  btConvexShape* GetShape() const { return m_shape; }
  const btVector3& GetUp() const;

  f32 stepHeight = 0.15f;
  f32 fallSpeed = 9.8f;
  f32 addedMargin = 0.0f;
  btVector3 walkDisplacement{0, 0, 0};
  btVector3 walkDirection{0, 0, 0};
  btVector3 currentPosition{0, 0, 0};
  f32 currentStepOffset = 0.0f;
  btVector3 targetPosition{0, 0, 0};
  btManifoldArray manifolds;
  bool onGround = false;
  btVector3 contactNormal{0, 0, 0};
  btVector3 contactPoint{0, 0, 0};
  u32 contactUserWord = 0;
  f32 walkableSlopeCosine = 0.0f;
  bool useGhostSweep = true;
  int upAxis = 1;

  static void* operator new(size_t size);
  static void operator delete(void* block);

private:
  void StepUp();
  void StepForward(btCollisionWorld* world, const btVector3& move);
  bool StepDown(btCollisionWorld* world, f32 dt, bool steep);
  void SlideTargetAlong(const btVector3& normal);
  // The sweep of the shape from `from` to `to` into `callback`.
  template <class Callback>
  void Sweep(btCollisionWorld* world, const btVector3& from, const btVector3& to, Callback& callback,
             f32 allowedPenetration);

  btPairCachingGhostObject* m_ghost;
  btConvexShape* m_shape;
};
