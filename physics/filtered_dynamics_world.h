// The dynamics world every physics world of the program steps: the
// library's discrete dynamics world whose continuous collision sweeps ask
// the collision filter, like every other pair and query.
//
// The library's CCD sweep (motion clamping in integrateTransforms and the
// predictive contacts made before the solver) uses a closest-not-me convex
// callback that first applies its stock group-and-mask test to the body's
// proxy halves and only then the pair cache's filter: a pair CollisionTest
// accepts but the stock test refuses would tunnel through. This world runs
// the same two passes with KWClosestNotMeConvexResultCallback, which asks
// CollisionTest (the other object's word against the body's) and nothing
// of the stock test.
//
// Included by the physics library's sources and tests only: it pulls in
// the library's headers. Threads: the thread that steps the world.
#pragma once

#include <btBulletDynamicsCommon.h>

#include "physics/collision_filter_bullet.h"

// The CCD sweep's callback: the closest hit of the swept body's sphere on
// an object that is not the body, that the filter pairs with the body, that
// the dispatcher would collide and respond to, and that the body moves
// towards (by more than the allowed penetration).
class KWClosestNotMeConvexResultCallback : public KWFilteredCallback<btCollisionWorld::ClosestConvexResultCallback> {
public:
  KWClosestNotMeConvexResultCallback(btCollisionObject* me, const btVector3& fromA, const btVector3& toA,
                                     btDispatcher* dispatcher);

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override;
  bool needsCollision(btBroadphaseProxy* proxy) const override;

  btCollisionObject* m_me;
  btScalar m_allowedPenetration = 0;
  btDispatcher* m_dispatcher;
};

ATTRIBUTE_ALIGNED16(class) KWDiscreteDynamicsWorld : public btDiscreteDynamicsWorld {
public:
  BT_DECLARE_ALIGNED_ALLOCATOR();

  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

  // Sets a body's collision flags; a body of this world that becomes
  // static leaves the list of bodies the step moves, and joins it again
  // when it stops being static.
  void ChangeBodyFlags(btRigidBody* body, int flags);

protected:
  void integrateTransforms(btScalar timeStep) override;
  void createPredictiveContacts(btScalar timeStep) override;

private:
  // Resets the body's hit fraction; for an active dynamic body, its
  // transform after the step without CCD, and true.
  static bool PredictMovingBody(btRigidBody* body, btScalar timeStep, btTransform& predicted);
  // Whether CCD is on, the body asks for it, moves further than its
  // threshold and is convex.
  bool WantsSweep(const btRigidBody* body, const btTransform& predicted);
  // The closest filtered hit of the body's swept sphere from its place to
  // the predicted one (rotation kept); false when it hits nothing.
  bool SweepBody(btRigidBody* body, const btTransform& predicted, KWClosestNotMeConvexResultCallback& sweep);
};
