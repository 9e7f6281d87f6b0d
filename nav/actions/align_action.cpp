/*
 * Blends a subject from the pose it had at the start onto a target pose. Start queues one child, a
 * clip or a sleep, and records the start pose; Update turns elapsed time into fractions and writes
 * the pose for each tick; OnChildrenDone writes the final pose and hands over the exit velocities.
 * Update only reports running or failed, so success comes from the child ending. When tracking is
 * on, Track rewrites the target fields before they are used in the tick.
 */
#include "nav/actions/align_action.h"

#include <algorithm>

#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/skeleton.h"
#include "core/math/mat4.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/sleep_action.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_physics.h"
#include "resource/handles/rs_handle.h"

namespace {

constexpr f32 kMaxChildBlend = 0.1f;

// The physics character's speed factor. Our characters have none of their
// own, so the velocity covers exactly the step's distance.
f32 SpeedFactor(const CoPhysicsCharacter&) { return 1.0f; }

}  // namespace

RTTIType* AlignAction::GetStaticType() {
  return StaticTypeRecord<AlignAction>(&Action::GetStaticType, &ClassFactory<AlignAction>,
                                       &AlignAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* AlignAction::GetAttributes() { return ClassAttributeList<AlignAction, Action>(nullptr); }

// Leaves movePosition false and the subject unset, so only the rotation of the owner's entity is
// written.
AlignAction::AlignAction(const quat& rotation) : targetRotation(rotation) { Type = GetStaticType(); }

AlignAction::AlignAction(const quat& rotation, const vec3& position, f32 duration_, Entity* subject)
    : duration(duration_), targetPosition(position), targetRotation(rotation), movePosition(true) {
  Type = GetStaticType();
  m_subject.Assign(subject);
}

AlignAction::AlignAction(const vec3& position, Entity* subject, f32 duration_)
    : duration(duration_), targetPosition(position), movePosition(true), rotate(false) {
  Type = GetStaticType();
  m_subject.Assign(subject);
}

// An invalid reference removes the clip but keeps the current duration, and so does a clip whose
// resource cannot be had.
void AlignAction::SetAnimation(RsRef<AnimResource> animation) {
  m_animation = animation;
  if (!animation.IsValid()) return;
  if (AnimResource* resource = animation.Get()) duration = resource->playLength;
}

void AlignAction::SetTarget(Entity* target, const Name& joint) {
  m_target.Assign(target);
  m_targetJoint = joint;
  trackTarget = true;
}

// Looked up again on each call because the subject may go away while the action runs. The result
// is null when there is no owner to fall back on, so callers check it.
Entity* AlignAction::Subject() {
  if (Entity* subject = m_subject.Get()) return subject;
  return GetOwner() != nullptr ? GetOwner()->GetOwner() : nullptr;
}

void AlignAction::Start() {
  Entity* subject = Subject();
  if (m_animation.IsValid()) {
    // The clip plays on the same entity that is being moved, which need not be the owner's.
    auto* play = new PlayAnimAction(m_animation, Name(), animationMode, subject);
    if (windowEnd > windowStart) {
      AnimResource* resource = m_animation.Get();
      const f32 length = resource != nullptr ? resource->playLength : 0.0f;
      play->blendInTime = std::clamp(windowStart, 0.0f, kMaxChildBlend);
      play->blendOutTime = std::clamp(length - windowEnd, 0.0f, kMaxChildBlend);
    }
    QueueChild(play);
  } else {
    // Keep duration at 0 or above: a negative time means no limit to SleepAction, and the
    // alignment would then not end by itself.
    QueueChild(new SleepAction(duration));
  }
  CoTransform* transform = subject != nullptr ? subject->GetComponent<CoTransform>() : nullptr;
  if (transform != nullptr) {
    // Taken once. Every later position is worked out from this fixed pose, not from the last
    // placed one, so small errors do not add up over the ticks.
    startPosition = transform->GetWorldPosition();
    startRotation = transform->GetWorldRotation();
  }
}

// The target fields are written only once the entity and its transform or joint have been found,
// so a false return leaves the last good target in place.
bool AlignAction::Track() {
  Entity* target = m_target.Get();
  if (target == nullptr) return false;
  if (m_targetJoint.IsEmpty()) {
    CoTransform* transform = target->GetComponent<CoTransform>();
    if (transform == nullptr) return false;
    targetRotation = transform->GetWorldRotation();
    targetPosition = transform->GetWorldPosition();
    // The offset is in the target's own space and turns with it: with the target turned half round
    // the vertical, an offset of (1, 0, 0) ends up at -1 on the world x axis. It is not applied to
    // a joint target.
    if (useAttachOffset) targetPosition = targetPosition + quat::Rotate(targetRotation, attachOffset);
    return true;
  }
  CoSkeleton* skeleton = target->GetComponent<CoSkeleton>();
  Skeleton* root = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  Transform joint;
  if (root == nullptr || !root->GetJointWorldTransformByName(m_targetJoint, joint)) return false;
  targetPosition = joint.position;
  targetRotation = joint.rotation;
  return true;
}

void AlignAction::Place(Entity* subject, const vec3& position) {
  CoTransform* transform = subject->GetComponent<CoTransform>();
  if (transform == nullptr) return;
  CoPhysicsCharacter* character = usePhysics ? subject->GetComponent<CoPhysicsCharacter>() : nullptr;
  SimWorld* world = subject->GetWorld();
  if (character != nullptr && world != nullptr) {
    // The gap is divided by the length of one step, so that a single step closes it: 0.05 units at
    // 60 steps per second gives a speed of 3, and 3 / 60 is 0.05 again. The transform itself is
    // left alone here.
    const f32 scale = std::max(SpeedFactor(*character), 1.0f) * world->GetStepsPerSecond();
    character->SetVelocity((position - transform->GetWorldPosition()) * scale);
    return;
  }
  transform->SetWorldPosition(position);
}

// Works on the slice of time this tick covers, from prev to cur. With a duration of 0.2 and a dt
// of 0.05, the second tick runs from 0.25 to 0.5. A duration of 0 or less makes the slice 0 to 1,
// so the whole window passes in one tick.
s32 AlignAction::Update(f32 dt) {
  f32 prev = 0.0f;
  f32 cur = 1.0f;
  if (duration > 0.0f) {
    prev = std::min(elapsed / duration, 1.0f);
    cur = std::min((elapsed + dt) / duration, 1.0f);
  }
  elapsed += dt;
  if (trackTarget && !Track()) return kSTATUS_Failed;

  Entity* subject = Subject();
  CoTransform* transform = subject != nullptr ? subject->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return kSTATUS_Running;

  // Clips the slice to the window. For a window of 0 to 0.5, a tick from 0.4 to 0.6 gives o = 0.5
  // and e = 1, so a tick that runs past the end still lands exactly on the target. When m is
  // greater than o, the slice lies wholly before or wholly after the window.
  const f32 m = std::max(windowStart, prev);
  const f32 o = std::min(windowEnd, cur);
  const f32 width = windowEnd - windowStart;
  quat rotation;
  if (m <= o) {
    // A window of no width is a step: all of it once the fraction reaches it.
    const f32 e = width > 0.0f ? (o - windowStart) / width : 1.0f;
    vec3 position = startPosition + (targetPosition - startPosition) * e;
    rotation = quat::Slerp(startRotation, targetRotation, e);
    if (verticalIncremental) {
      // Adds only this tick's share of the climb to the present height, so height changes from
      // elsewhere are kept. With a full window, a tick from 0.25 to 0.5 and a climb of 2, it adds
      // 0.5.
      const f32 share = width > 0.0f ? (o - m) / width : 1.0f;
      position.y = transform->GetWorldPosition().y + share * (targetPosition.y - startPosition.y);
    }
    if (movePosition) Place(subject, position);
  } else {
    // Tells the two outside cases apart: up to the window's end nothing is written yet, past it
    // the subject goes to the target. snapAtEnd governs the position alone; the rotation is set
    // whenever rotate is on.
    if (cur <= windowEnd) return kSTATUS_Running;
    if (movePosition && snapAtEnd) Place(subject, targetPosition);
    rotation = targetRotation;
  }
  if (rotate) transform->SetWorldRotation(rotation);
  return kSTATUS_Running;
}

s32 AlignAction::OnChildrenDone(f32) {
  Entity* subject = Subject();
  CoTransform* transform = subject != nullptr ? subject->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return kSTATUS_Succeeded;
  // Uses the target from the last Update, as tracking is not refreshed here.
  if (movePosition && snapAtEnd) Place(subject, targetPosition);
  if (rotate) transform->SetWorldRotation(targetRotation);
  // This slot may hold a component that is not a physics one, so the type is checked before the
  // cast.
  Component* body = subject->GetCachedComponent(kSLOT_Transform);
  if (body != nullptr && IsA(body->GetType(), CoPhysics::GetStaticType())) {
    auto* physics = static_cast<CoPhysics*>(body);
    // Read after the final rotation is written, so the exit velocity and spin follow the direction
    // the subject ends up facing.
    const quat world = transform->GetWorldRotation();
    physics->SetVelocity(quat::Rotate(world, exitVelocity));
    physics->SetAngularVelocity(quat::Rotate(world, exitSpin));
  }
  return kSTATUS_Succeeded;
}
