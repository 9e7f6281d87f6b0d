/*
 * Drives a physics body directly from the move input, with no animation between them. Update first
 * lets the base class refresh its request channels, then turns the body toward the facing request,
 * and last sets a velocity. The speed comes from GetMaxSpeed, which asks the physics state the
 * character is in.
 */
#include "game/player/locomotion/co_locomotion_simple.h"

#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/state_machine.h"
#include "physics/character/character_physics_states.h"
#include "physics/character/co_physics_character.h"

RTTIType* CoLocomotionSimple::GetStaticType() {
  return StaticTypeRecord<CoLocomotionSimple>(&CoLocomotion::GetStaticType, &ClassFactory<CoLocomotionSimple>,
                                              &CoLocomotionSimple::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoLocomotionSimple::GetAttributes() {
  return ClassAttributeList<CoLocomotionSimple, CoLocomotion>(nullptr);
}

CoLocomotionSimple::CoLocomotionSimple() : CoLocomotion(10000.0f) { Type = GetStaticType(); }

void SetPhysicsRotation(CoPhysics* physics, const quat& rotation) {
  if (physics == nullptr) return;
  if (IsA(physics->GetType(), CoPhysicsCharacter::GetStaticType()))
    static_cast<CoPhysicsCharacter*>(physics)->SetRotation(rotation);
  else
    physics->SetWorldRotation(rotation);
}

f32 CoLocomotionSimple::GetMaxSpeed(f32 throttle) {
  Entity* owner = GetOwner();
  CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  // Both IsA tests guard the static_casts: a plain CoPhysics, or a state not derived from
  // PhysBaseState, yields 0 instead of a bad cast.
  if (physics == nullptr || !IsA(physics->GetType(), CoPhysicsCharacter::GetStaticType())) return 0.0f;
  StateMachine* machine = physics->GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  if (state == nullptr || !IsA(state->GetType(), PhysBaseState::GetStaticType())) return 0.0f;
  return static_cast<PhysBaseState*>(state)->GetMaxSpeed(throttle);
}

void CoLocomotionSimple::Update(f32 dt) {
  UpdateRequestChannels();
  Entity* owner = GetOwner();
  CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  if (physics == nullptr) return;
  quat rotation = physics->GetWorldRotation();
  f32 turned = 0;
  // The rotation is passed in as the current one and written back when the call reports a turn.
  if (TurnTowardsFacingRequest(rotation, dt, turned)) SetPhysicsRotation(physics, rotation);
  vec3 h(m_moveInput.x, 0.0f, m_moveInput.z);
  const f32 length = h.Length();
  // Near-zero input skips the division, so a stick at rest cannot produce NaN.
  if (length >= 0.00001f) h = h / length;
  // Input (0.3, 0, 0.4) has length 0.5, so throttle is 0.5; (3, 0, 4) has length 5 and is capped
  // at 1.
  const f32 throttle = length < 1.0f ? length : 1.0f;
  physics->SetVelocity(h * GetMaxSpeed(throttle));
}
