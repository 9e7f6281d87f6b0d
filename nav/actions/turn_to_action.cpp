/*
 * Recomputes the wanted heading on every Update, then either measures it against the owner's
 * forward axis and asks CoLocomotion to turn, or writes the rotation directly. m_directionRequest
 * carries the locomotion slot from one Update to the next and on to Stop, which gives it back; -1
 * means none is held.
 */
#include "nav/actions/turn_to_action.h"

#include "core/math/scalar.h"
#include "game/player/locomotion/co_locomotion.h"
#include "nav/nav_messages.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"

RTTIType* TurnToAction::GetStaticType() {
  return StaticTypeRecord<TurnToAction>(&Action::GetStaticType, &ClassFactory<TurnToAction>,
                                        &TurnToAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* TurnToAction::GetAttributes() { return ClassAttributeList<TurnToAction, Action>(nullptr); }

TurnToAction::TurnToAction(const quat& rotationOffset, const vec3& direction)
    : m_aim(direction), m_aimIsDirection(true), m_rotationOffset(rotationOffset) {
  Type = GetStaticType();
}

// Leaves m_aimIsDirection as it was; that flag decides how the offset is read once the target is
// gone.
void TurnToAction::SetTarget(Entity* target, const vec3& offset) {
  m_target.Assign(target);
  m_aim = offset;
}

// Does not clear m_target, which Update consults first: the point stands alone only when no target
// with a transform is present.
void TurnToAction::SetPoint(const vec3& point) {
  m_aim = point;
  m_aimIsDirection = false;
}

void TurnToAction::Stop() {
  Entity* owner = (GetOwner() != nullptr ? GetOwner()->GetOwner() : nullptr);
  CoLocomotion* locomotion = owner != nullptr ? owner->GetComponent<CoLocomotion>() : nullptr;
  if (locomotion != nullptr && m_directionRequest >= 0) locomotion->ReleaseRequest(m_directionRequest);
  m_directionRequest = -1;
  SendNavigationMessage(UpdateFormationMessage::GetStaticType(), owner);
}

s32 TurnToAction::Update(f32) {
  Entity* owner = (GetOwner() != nullptr ? GetOwner()->GetOwner() : nullptr);
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return kSTATUS_Failed;
  const vec3 position = transform->GetWorldPosition();
  vec3 d;
  Entity* target = m_target.Get();
  CoTransform* targetTransform = target != nullptr ? target->GetComponent<CoTransform>() : nullptr;
  if (targetTransform != nullptr)
    d = targetTransform->GetWorldPosition() + m_aim - position;
  else if (m_aimIsDirection)
    d = m_aim;
  else
    d = m_aim - position;
  d.y = 0.0f;
  // Standing on the point (or aiming straight up or down) names no
  // heading: keep the one the owner has.
  if (d.LengthSquared() < 1e-12f) return kSTATUS_Succeeded;
  d.Normalize();
  d = quat::Rotate(m_rotationOffset, d);

  if (CoLocomotion* locomotion = owner->GetComponent<CoLocomotion>()) {
    const vec3 forward = transform->GetZAxis();
    // Signed angle about Y from forward to d: forward (0, 0, 1) and d (1, 0, 0) give atan2(1, 0),
    // or 90°.
    const f32 angle = Math::Atan2(forward.z * d.x - forward.x * d.z, forward.x * d.x + forward.z * d.z) *
                      Math::kRadToDeg;
    if (Math::Abs(angle) <= kFacingTolerance) return kSTATUS_Succeeded;
    // Repeated each tick with the same slot variable, so the request follows a moving target.
    locomotion->PushDirectionRequest(m_directionRequest, d, kRequestPriority);
    return kSTATUS_Running;
  }
  // A quaternion takes half the angle. For d = (-1, 0, 0) atan2 gives -90°, half is -45°, and
  // adding 180° makes 135°; that negates both sine and cosine, which is still the same rotation.
  f32 half = Math::Atan2(d.x, d.z) * Math::kRadToDeg * 0.5f;
  if (half < 0.0f) half += 180.0f;
  const f32 radians = half * Math::kDegToRad;
  transform->SetWorldRotation(quat(0.0f, Math::Sin(radians), 0.0f, Math::Cos(radians)));
  return kSTATUS_Succeeded;
}

s32 TurnToAction::OnChildrenDone(f32) { return kSTATUS_Running; }
