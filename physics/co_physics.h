// CoPhysics: an entity's physical body as the rest of the engine sees it,
// a transform whose world placement is the body's, and the motion asked of
// it between two physics steps.
//
// Impulses and the angular velocity set here are only pending: the physics
// step consumes them (and clears their flags). Impulses accumulate until
// then; the angular velocity is replaced. The centre of mass is a world
// point, the body's origin unless the body says otherwise.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none reported.
#pragma once

#include "core/math/vector.h"
#include "object/entity/co_transform.h"

class CoPhysics : public CoTransform {
public:
  static constexpr const char* kTypeName = "CoPhysics";
  static constexpr EntitySlot kEntitySlot = kSLOT_Physics;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPhysics();

  // Adds the impulse to the pending linear impulse and the torque
  // (point - centre of mass) x impulse to the pending angular impulse; the
  // torque is skipped when every component of the lever is below 1e-5.
  void ApplyImpulseAtPoint(const vec3& impulse, const vec3& point);

  vec3 GetCentreOfMass() { return m_hasCentreOfMass ? m_centreOfMass : GetWorldPosition(); }
  void SetCentreOfMass(const vec3& centre) {
    m_centreOfMass = centre;
    m_hasCentreOfMass = true;
  }

  vec3 pendingAngularVelocity;
  bool hasPendingAngularVelocity = false;
  vec3 pendingLinearImpulse;
  bool hasPendingLinearImpulse = false;
  vec3 pendingAngularImpulse;
  bool hasPendingAngularImpulse = false;

private:
  vec3 m_centreOfMass;
  bool m_hasCentreOfMass = false;
};
