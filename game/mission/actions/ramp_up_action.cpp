/*
 * Moves an entity to a point under uniform acceleration. Start measures the trip and queues a
 * sleep of the same length, Update advances the mover step by step, and OnChildrenDone ends the
 * action when the sleep is over. The mover is looked up again at each stage, since it may
 * disappear during the trip.
 */
#include "game/mission/actions/ramp_up_action.h"

#include <algorithm>

#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/sleep_action.h"

namespace {

// Below this length the offset is not normalised, which avoids dividing by zero or nearly zero.
constexpr f32 kShortestDirection = 1e-5f;

CoTransform* RampMoverTransform(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
}

}  // namespace

RTTIType* RampUpAction::GetStaticType() {
  return StaticTypeRecord<RampUpAction>(&Action::GetStaticType, &ClassFactory<RampUpAction>,
                                        &RampUpAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* RampUpAction::GetAttributes() { return ClassAttributeList<RampUpAction, Action>(nullptr); }

RampUpAction::RampUpAction(const vec3& target_, Entity* mover_, f32 topSpeed_) : target(target_), topSpeed(topSpeed_) {
  Type = GetStaticType();
  mover.Assign(mover_);
  // Remembers that a mover was named, so that losing it fails the action instead of moving the
  // owner's entity in its place.
  m_moverGiven = mover_ != nullptr;
}

RampUpAction::~RampUpAction() { mover.Release(); }

Entity* RampUpAction::Mover() {
  if (m_moverGiven) {
    Entity* entity = mover.Get();
    return entity != nullptr && !entity->IsDeleteQueued() ? entity : nullptr;
  }
  Component* owner = GetOwner();
  return owner != nullptr ? owner->GetOwner() : nullptr;
}

void RampUpAction::Start() {
  elapsed = 0.0f;
  CoTransform* transform = RampMoverTransform(Mover());
  // Without a transform the trip has zero length, so the first update succeeds without moving
  // anything.
  startPosition = transform != nullptr ? transform->GetWorldPosition() : target;
  const vec3 offset = target - startPosition;
  const f32 distance = offset.Length();
  direction = distance < kShortestDirection ? offset : offset * (1.0f / distance);
  // Uniform acceleration from rest reaches the top speed at the target.
  // Without a positive top speed there is no time to spread the move over:
  // the duration stays 0 and the first update puts the mover on the target.
  duration = topSpeed > 0.0f ? 2.0f * distance / topSpeed : 0.0f;
  if (duration > 0.0f) QueueChild(new SleepAction(duration));
}

s32 RampUpAction::Update(f32 dt) {
  Entity* entity = Mover();
  if (entity == nullptr) return kSTATUS_Failed;
  CoTransform* transform = RampMoverTransform(entity);
  // Written as a negation so that a NaN duration also takes this branch.
  if (!(duration > 0.0f)) {
    if (transform != nullptr) transform->SetWorldPosition(target);
    return kSTATUS_Succeeded;
  }
  // Uses the time at the end of the step. With distance 8 and top speed 4 the duration is 4; a
  // first step of 0.5 gives progress 0.125, speed 0.5 and a move of 0.25.
  const f32 progress = std::min((elapsed + dt) / duration, 1.0f);
  elapsed += dt;
  const f32 span = rampEnd - rampStart;
  // An empty or reversed ramp falls back to the top speed and avoids a division by zero.
  const f32 speed = span > 0.0f ? topSpeed * (progress - rampStart) / span : topSpeed;
  if (transform != nullptr) transform->SetWorldPosition(transform->GetWorldPosition() + direction * (speed * dt));
  return kSTATUS_Running;
}

s32 RampUpAction::OnChildrenDone(f32) {
  Entity* entity = Mover();
  if (entity == nullptr) return kSTATUS_Failed;
  // The summed steps only approximate the distance, so the end position is set outright.
  if (CoTransform* transform = RampMoverTransform(entity)) transform->SetWorldPosition(target);
  return kSTATUS_Succeeded;
}
