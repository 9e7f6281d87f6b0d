/*
 * Runs the dynamics world's two continuous-collision passes with its own sweep callback. Both walk
 * the non-static bodies, predict where each would end up, ask WantsSweep whether that needs a
 * sweep and let SweepBody find the first obstacle. createPredictiveContacts turns the hit into a
 * contact point for the solver; integrateTransforms later stops the body at its hit and, when
 * enabled, adds the bounce those contacts left out. It reads the manifolds the first pass listed,
 * so the contacts have to be made first.
 */
#include "physics/filtered_dynamics_world.h"

#include <BulletCollision/CollisionDispatch/btManifoldResult.h>

KWClosestNotMeConvexResultCallback::KWClosestNotMeConvexResultCallback(btCollisionObject* me, const btVector3& fromA,
                                                                       const btVector3& toA, btDispatcher* dispatcher)
    : KWFilteredCallback(fromA, toA), m_me(me), m_dispatcher(dispatcher) {
  SetQueryWord(GetProxyCollisionWord(me->getBroadphaseHandle()));
}

btScalar KWClosestNotMeConvexResultCallback::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                             bool normalInWorldSpace) {
  // Returning without calling the base leaves m_closestHitFraction as it was, so a refused hit
  // cannot hide a farther one that counts.
  if (result.m_hitCollisionObject == m_me) return 1.0f;
  if (!result.m_hitCollisionObject->hasContactResponse()) return 1.0f;
  // No time of impact for motion away from the contact normal (or into a
  // slight penetration).
  const btVector3 relativeVelocity = m_convexToWorld - m_convexFromWorld;
  // With a floor normal of (0, 1, 0) and no allowed penetration, a fall of (0, -2, 0) gives -2 and
  // counts; a rise of (0, 2, 0) gives 2 and is refused.
  if (result.m_hitNormalLocal.dot(relativeVelocity) >= -m_allowedPenetration) return 1.0f;
  return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
}

bool KWClosestNotMeConvexResultCallback::needsCollision(btBroadphaseProxy* proxy) const {
  if (proxy->m_clientObject == m_me) return false;
  if (!KWFilteredCallback::needsCollision(proxy)) return false;
  auto* other = static_cast<btCollisionObject*>(proxy->m_clientObject);
  return m_dispatcher->needsCollision(m_me, other) && m_dispatcher->needsResponse(m_me, other);
}

bool KWDiscreteDynamicsWorld::WantsSweep(const btRigidBody* body, const btTransform& predicted) {
  const btScalar threshold = body->getCcdSquareMotionThreshold();
  if (!getDispatchInfo().m_useContinuous || threshold == 0) return false;
  // Both sides are squared lengths: a threshold of 0.5 units is held as 0.25, so a move of 1 unit
  // is swept and one of 0.4 (0.16) is not.
  const btScalar squareMotion = (predicted.getOrigin() - body->getWorldTransform().getOrigin()).length2();
  return threshold < squareMotion && body->getCollisionShape()->isConvex();
}

bool KWDiscreteDynamicsWorld::SweepBody(btRigidBody* body, const btTransform& predicted,
                                        KWClosestNotMeConvexResultCallback& sweep) {
  btSphereShape sphere(body->getCcdSweptSphereRadius());
  // Has to be set before the sweep, because addSingleResult reads it for the hits found.
  sweep.m_allowedPenetration = getDispatchInfo().m_allowedCcdPenetration;
  btTransform to = predicted;
  to.setBasis(body->getWorldTransform().getBasis());
  convexSweepTest(&sphere, body->getWorldTransform(), to, sweep);
  return sweep.hasHit() && sweep.m_closestHitFraction < 1.0f;
}

bool KWDiscreteDynamicsWorld::PredictMovingBody(btRigidBody* body, btScalar timeStep, btTransform& predicted) {
  // The reset comes before the early return, so sleeping and kinematic bodies also lose a fraction
  // left from an earlier step; predicted is written only when the answer is true.
  body->setHitFraction(1.0f);
  if (!body->isActive() || body->isStaticOrKinematicObject()) return false;
  body->predictIntegratedTransform(timeStep, predicted);
  return true;
}

void KWDiscreteDynamicsWorld::integrateTransforms(btScalar timeStep) {
  btTransform predicted;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* body = m_nonStaticRigidBodies[i];
    if (!PredictMovingBody(body, timeStep, predicted)) continue;
    if (WantsSweep(body, predicted)) {
      KWClosestNotMeConvexResultCallback sweep(body, body->getWorldTransform().getOrigin(), predicted.getOrigin(),
                                               getDispatcher());
      if (SweepBody(body, predicted, sweep)) {
        // Clamped to the time of impact.
        body->setHitFraction(sweep.m_closestHitFraction);
        // Predicts again from the start for the shortened time: a hit at 0.25 of a 1/60 s step
        // moves the body as a 1/240 s step would.
        body->predictIntegratedTransform(timeStep * body->getHitFraction(), predicted);
        body->setHitFraction(0.0f);
      }
    }
    body->proceedToTransform(predicted);
  }

  if (!m_applySpeculativeContactRestitution) return;
  for (int i = 0; i < m_predictiveManifolds.size(); ++i) {
    btPersistentManifold* manifold = m_predictiveManifolds[i];
    btRigidBody* body0 = btRigidBody::upcast(const_cast<btCollisionObject*>(manifold->getBody0()));
    btRigidBody* body1 = btRigidBody::upcast(const_cast<btCollisionObject*>(manifold->getBody1()));
    for (int p = 0; p < manifold->getNumContacts(); ++p) {
      const btManifoldPoint& point = manifold->getContactPoint(p);
      // The stored points carry a restitution of 0, so it is worked out anew from the two bodies.
      // An applied impulse of 10 with restitution 0.5 gives 5, with opposite signs for the two.
      const btScalar restitution = gCalculateCombinedRestitutionCallback(body0, body1);
      if (restitution <= 0 || point.m_appliedImpulse == 0.0f) continue;
      const btVector3 impulse = -point.m_normalWorldOnB * point.m_appliedImpulse * restitution;
      if (body0 != nullptr)
        body0->applyImpulse(impulse, point.getPositionWorldOnA() - body0->getWorldTransform().getOrigin());
      if (body1 != nullptr)
        body1->applyImpulse(-impulse, point.getPositionWorldOnB() - body1->getWorldTransform().getOrigin());
    }
  }
}

void KWDiscreteDynamicsWorld::createPredictiveContacts(btScalar timeStep) {
  releasePredictiveContacts();
  btTransform predicted;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* body = m_nonStaticRigidBodies[i];
    if (!PredictMovingBody(body, timeStep, predicted)) continue;
    if (!WantsSweep(body, predicted)) continue;
    KWClosestNotMeConvexResultCallback sweep(body, body->getWorldTransform().getOrigin(), predicted.getOrigin(),
                                             getDispatcher());
    if (!SweepBody(body, predicted, sweep)) continue;
    const btVector3 along =
        (predicted.getOrigin() - body->getWorldTransform().getOrigin()) * sweep.m_closestHitFraction;
    // The gap along the normal: for a fall of 2 units that hits a floor with normal (0, 1, 0) at
    // 0.25, along is (0, -0.5, 0) and the distance 0.5.
    const btScalar distance = along.dot(-sweep.m_hitNormalWorld);
    btCollisionObject* hit = const_cast<btCollisionObject*>(sweep.m_hitCollisionObject);
    btPersistentManifold* manifold = m_dispatcher1->getNewManifold(body, hit);
    m_predictiveManifolds.push_back(manifold);
    const btVector3 worldPointB = body->getWorldTransform().getOrigin() + along;
    const btVector3 localPointB = hit->getWorldTransform().inverse() * worldPointB;
    btManifoldPoint fresh(btVector3(0, 0, 0), localPointB, sweep.m_hitNormalWorld, distance);
    const int index = manifold->addManifoldPoint(fresh, true);
    // The manifold keeps a copy of the point, so the remaining fields are set on the stored one,
    // not on fresh.
    btManifoldPoint& point = manifold->getContactPoint(index);
    point.m_combinedRestitution = 0;
    point.m_combinedFriction = gCalculateCombinedFrictionCallback(body, hit);
    point.m_positionWorldOnA = body->getWorldTransform().getOrigin();
    point.m_positionWorldOnB = worldPointB;
  }
}

void KWDiscreteDynamicsWorld::ChangeBodyFlags(btRigidBody* body, int flags) {
  const bool wasStatic = body->isStaticObject();
  body->setCollisionFlags(flags);
  const bool isStatic = body->isStaticObject();
  // The flags are set by now; the list changes only for a body in the broadphase whose static
  // state flipped. Kinematic bodies do not count as static here, so they stay listed and
  // PredictMovingBody skips them.
  if (wasStatic == isStatic || body->getBroadphaseHandle() == nullptr) return;
  if (isStatic)
    m_nonStaticRigidBodies.remove(body);
  else if (m_nonStaticRigidBodies.findLinearSearch(body) == m_nonStaticRigidBodies.size())
    m_nonStaticRigidBodies.push_back(body);
}
