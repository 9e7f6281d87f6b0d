/*
 * Actions that hang their owner's transform on another entity and take it off again. Update finds
 * the transform through the owning component's entity and passes it to Attach or Detach. The
 * action succeeds after one update, even when there was nothing to move. An owner that is a
 * CoPhysicsCharacter also has its physics state switched.
 */
#include "cutscene/actors/attach_actions.h"

#include <cmath>

#include "anim/co_skeleton.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/state_machine.h"
#include "physics/character/co_physics_character.h"

namespace {

// The Name is never freed, so the reference stays valid to the end of the process. Callers hold it
// in a function static; without that, each call would allocate another.
const Name& StateName(const char* text) { return *new Name(Name::Intern(text, kNAME_Static)); }

CoTransform* OwnerTransform(const Action& action) {
  Component* owner = action.GetOwner();
  Entity* entity = owner != nullptr ? owner->GetOwner() : nullptr;
  return entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
}

// A character is itself a CoTransform, so the type check decides whether the downcast may be made.
CoPhysicsCharacter* AsCharacter(CoTransform* transform) {
  return transform != nullptr && IsA(transform->GetType(), CoPhysicsCharacter::GetStaticType())
             ? static_cast<CoPhysicsCharacter*>(transform)
             : nullptr;
}

void SwitchPhysicsState(CoPhysicsCharacter& character, const Name& state) {
  if (StateMachine* machine = character.GetStateMachine()) machine->SetStateByType(state);
}

}  // namespace

RTTIType* AttachAction::GetStaticType() {
  return StaticTypeRecord<AttachAction>(&Action::GetStaticType, &ClassFactory<AttachAction>, &Action::GetAttributes,
                                        kMEMTAG_Entity);
}

AttachAction::AttachAction() { Type = GetStaticType(); }

AttachAction::AttachAction(Entity* targetEntity, const Name& jointName, const vec3& position, const vec3& rotation)
    : joint(jointName), offsetPosition(position), offsetRotation(rotation) {
  Type = GetStaticType();
  target.Assign(targetEntity);
}

s32 AttachAction::Update(f32) {
  Attach(OwnerTransform(*this));
  return kSTATUS_Succeeded;
}

void AttachAction::Attach(CoTransform* transform) {
  Entity* targetEntity = target.Get();
  if (targetEntity == nullptr || transform == nullptr) return;
  static const Name& standing = StateName("PhysStatic");
  if (CoPhysicsCharacter* character = AsCharacter(transform)) SwitchPhysicsState(*character, standing);
  Transform local;
  local.position = offsetPosition;
  local.rotation = quat::FromEulerDegrees(Euler(offsetRotation.x, offsetRotation.y, offsetRotation.z));
  if (!joint.IsEmpty()) {
    // A successful joint attachment has to return here, as SetParent below would replace it with
    // the entity's own transform as parent. An empty joint name, a missing skeleton or a failed
    // attachment falls through to that call.
    if (CoSkeleton* skeleton = targetEntity->GetComponent<CoSkeleton>())
      if (skeleton->AttachToJointByName(transform, joint, &local)) return;
  }
  if (CoTransform* parent = targetEntity->GetComponent<CoTransform>()) transform->SetParent(parent, &local);
}

RTTIType* DetachAction::GetStaticType() {
  return StaticTypeRecord<DetachAction>(&Action::GetStaticType, &ClassFactory<DetachAction>, &Action::GetAttributes,
                                        kMEMTAG_Entity);
}

DetachAction::DetachAction() { Type = GetStaticType(); }

DetachAction::DetachAction(const Name& physicsState) : state(physicsState) { Type = GetStaticType(); }

s32 DetachAction::Update(f32) {
  Detach(OwnerTransform(*this));
  return kSTATUS_Succeeded;
}

void DetachAction::Detach(CoTransform* transform) {
  if (transform == nullptr) return;
  transform->SetParent(nullptr);
  CoPhysicsCharacter* character = AsCharacter(transform);
  if (character == nullptr) return;
  static const Name& falling = StateName("PhysFalling");
  SwitchPhysicsState(*character, state.IsEmpty() ? falling : state);
  transform->SetWorldPosition(transform->GetWorldPosition());
  // Drops any tilt taken over from the parent and keeps the heading.
  transform->SetWorldRotation(UprightWithHeading(transform->GetWorldRotation()));
}

quat UprightWithHeading(const quat& rotation) {
  const vec3 up(0.0f, 1.0f, 0.0f);
  const vec3 worldZ(0.0f, 0.0f, 1.0f);
  const mat4 matrix = mat4::FromEulerDegrees(quat::ToEulerDegrees(rotation));
  vec3 forward = matrix.Row3(2);
  // Removes the vertical part: (0, 0.6, 0.8) becomes (0, 0, 0.8), then (0, 0, 1) at unit length. A
  // forward pointing straight up or down leaves almost nothing, so world Z stands in and the
  // division by a near-zero length is avoided.
  forward = forward - up * vec3::Dot(forward, up);
  const f32 length = forward.Length();
  forward = length < 1e-5f ? worldZ : forward * (1.0f / length);
  f32 half = vec3::SignedAngleAroundAxis(up, forward, worldZ) * 0.5f;
  // Adding 180 to the half angle adds a full turn, which negates the quaternion but keeps the
  // rotation: -45 becomes 135, giving (0, 0.707, 0, -0.707) in place of (0, -0.707, 0, 0.707).
  if (half < 0.0f) half += 180.0f;
  const f32 h = half * 0.017453292f;
  return quat(0.0f, std::sin(h), 0.0f, std::cos(h));
}
