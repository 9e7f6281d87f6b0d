#include "physics/co_physics.h"

#include <cmath>

RTTIType* CoPhysics::GetStaticType() {
  return StaticTypeRecord<CoPhysics>(&CoTransform::GetStaticType, &ClassFactory<CoPhysics>, &CoPhysics::GetAttributes,
                                     kMEMTAG_PhysicsRuntime);
}

Array<Attribute*>* CoPhysics::GetAttributes() { return CoTransform::GetAttributes(); }

CoPhysics::CoPhysics() { Type = GetStaticType(); }

void CoPhysics::ApplyImpulseAtPoint(const vec3& impulse, const vec3& point) {
  pendingLinearImpulse = pendingLinearImpulse + impulse;
  hasPendingLinearImpulse = true;
  const vec3 lever = point - GetCentreOfMass();
  if (std::fabs(lever.x) < 1e-5f && std::fabs(lever.y) < 1e-5f && std::fabs(lever.z) < 1e-5f) return;
  pendingAngularImpulse = pendingAngularImpulse + vec3::Cross(lever, impulse);
  hasPendingAngularImpulse = true;
}
