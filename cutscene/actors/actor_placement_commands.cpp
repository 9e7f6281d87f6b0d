/*
 * Moves actors during a cutscene, in one jump, eased over time, by a joint, at the end of the play
 * or by walking. Start looks the actor up by name through CutsceneHelpers, checks the numbers
 * where there are any and works out the place in world space. Commands that last longer keep a
 * counted actor reference, and Update or the destructor carries on from it; an empty reference
 * makes both leave every actor alone. Attaching, detaching and walking go as actions into the
 * actor's own action queue, while the other moves write the transform directly.
 */
#include "cutscene/actors/actor_placement_commands.h"

#include <cmath>

#include "anim/co_skeleton.h"
#include "anim/skeleton.h"
#include "core/log/log.h"
#include "core/math/mat4.h"
#include "cutscene/actors/actor_command_support.h"
#include "cutscene/actors/attach_actions.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_restore.h"
#include "game/player/co_controller_agent.h"
#include "nav/co_controller.h"
#include "nav/co_navigation.h"
#include "nav/nav_core_actions.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/action.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "physics/co_physics.h"

namespace {

// How near a walk must come to its point to end, for a navigation that has
// no tolerance of its own yet.
constexpr f32 kWalkSuccessTolerance = 0.02f;

// Appends the action to the queue's root and steps the queue once without
// time, so that it takes effect in this simulation step.
void QueueAndStep(Component* queue, Action* action, bool step) {
  // Takes ownership of the action in every case: the queue gets it, or it is deleted here when
  // there is no queue or the queue has no state machine. Callers can therefore pass a fresh object
  // and forget it.
  StateMachine* machine = queue != nullptr ? queue->GetStateMachine() : nullptr;
  if (machine == nullptr) {
    delete action;
    return;
  }
  machine->GetRootAction().QueueChild(action);
  // With step false the action only waits in the queue until the machine's next regular update.
  if (step) machine->Update(0.0f);
}

// A locator of the actor's world (the play's world for an actor without
// one).
Entity* FindLocator(Entity* actor, const Name& name) {
  // An empty name gives null before any world is asked, so callers handle "no locator given" and
  // "locator not found" alike.
  if (name.IsEmpty()) return nullptr;
  SimWorld* world = actor != nullptr ? actor->GetWorld() : nullptr;
  return FindInWorld(world != nullptr ? world : PlayWorld(), name);
}

}  // namespace

// ---- CcActorSetTransform ----------------------------------------------------------------------

void CcActorSetTransform::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorSetTransform;
  // Each entry ties a field, by its offset in the class, to a name, a type string and a help text.
  // Only the authored fields are listed; the start and target places, elapsed, actor and refused
  // are working state that Start fills in.
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor that is being moved.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Orientation), "Orientation"),
                           "Vector3:vec3", "The orientation that the actor faces.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3", "The position in the world that the actor is placed at.");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration"),
                           "Numeric:float", "The length of time (seconds) over which the actor will be moved");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Relative), "Relative"),
                           "Boolean:bool", "If the transform should be relative to the actor's initial position");
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Locator), "Locator"),
                           "String:Name", "The locator that the actor will move and orient to.");
}

// Copies the authored fields only. The working state keeps its default initialisers, so a copy has
// no actor and must go through its own Start before Update can move anything.
CcActorSetTransform::CcActorSetTransform(const CcActorSetTransform& other)
    : CutsceneCommandClass(other),
      ActorName(other.ActorName),
      Orientation(other.Orientation),
      Position(other.Position),
      Duration(other.Duration),
      Relative(other.Relative),
      Locator(other.Locator) {}

// Works out both ends of the move once, in world space, and leaves the blending to Update. A
// locator or an actor that moves later does not shift the target.
void CcActorSetTransform::Start() {
  elapsed = 0.0f;
  // Dropped before any check, so a Start that gives up further down cannot leave Update moving an
  // actor from an earlier run.
  actor.Release();
  // Duration is checked too because IsDone compares elapsed with it: against NaN or plus infinity
  // that comparison is never true, and the command would not end. The refused flag makes IsDone
  // true straight away.
  refused = !Position.IsFinite() || !Orientation.IsFinite() || !std::isfinite(Duration);
  if (refused) {
    WarnNotFinite(kTypeName);
    return;
  }
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* entity = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  ReadWorldTransform(*transform, startPosition, startRotation);
  const quat turn = quat::FromEulerDegrees(Euler(Orientation.x, Orientation.y, Orientation.z));
  if (Locator.IsEmpty()) {
    if (Relative) {
      // The turn is composed with the actor's rotation, but the offset is added along the world
      // axes, whichever way the actor faces: from (10, 0, 5) a Position of (1, 0, 0) gives (11, 0,
      // 5).
      targetRotation = quat::Multiply(startRotation, turn);
      targetPosition = startPosition + Position;
    } else {
      // helpers cannot be null here, since the transform checked above was reached through it.
      targetPosition = helpers->ToWorldPoint(Position);
      targetRotation = helpers->ToWorldRotation(turn);
    }
  } else {
    Entity* locator = FindLocator(entity, Locator);
    CoTransform* place = locator != nullptr ? locator->GetComponent<CoTransform>() : nullptr;
    // A locator that is missing or has no transform ends the step with the actor reference still
    // empty. Update then only counts time, and the command still finishes after its Duration.
    if (place == nullptr) return;
    ReadWorldTransform(*place, targetPosition, targetRotation);
    // With a locator, Position and Orientation count only when Relative is set, as an offset in
    // world axes and an extra turn. Otherwise the locator's own place is the target.
    if (Relative) {
      targetPosition = targetPosition + Position;
      targetRotation = quat::Multiply(targetRotation, turn);
    }
  }
  // Set last, once both ends of the move are known, so that Update never blends towards a target
  // that was not filled in.
  actor.Assign(entity);
  // Only moves of at most kTwoFrames raise the counter; a longer, eased move leaves it alone.
  if (Duration <= kTwoFrames) RaiseResetCounter(entity, 3);
  // Puts the actor at its first pose within Start. With a Duration of 0 this call already lands it
  // on the target.
  Update(0.0f);
}

void CcActorSetTransform::Update(f32 dt) {
  // Time is counted even when there is no actor to move, because IsDone depends on elapsed alone
  // once the values were accepted.
  elapsed += dt;
  // Guards the division: a zero, tiny or negative Duration counts as a finished move, t = 1.
  f32 t = Duration < 0.00001f ? 1.0f : elapsed / Duration;
  // The last step usually overshoots the Duration; without the clamp the curve below would carry
  // the actor off its target.
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  Entity* entity = actor.Get();
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  // Smooth ease with zero speed at both ends: t = 0.25 gives 0.1875 - 0.03125 = 0.15625, t = 0.5
  // gives 0.5 and t = 1 gives exactly 1. Position and rotation share s, so they start and arrive
  // together.
  const f32 s = 3.0f * t * t - 2.0f * t * t * t;
  const quat rotation = quat::Slerp(startRotation, targetRotation, s);
  const vec3 position = startPosition * (1.0f - s) + targetPosition * s;
  transform->SetWorldTransform(position, rotation);
  RecaptureAbsoluteRoot(entity);
}

// ---- CcActorSetTransformToJoint ---------------------------------------------------------------

void CcActorSetTransformToJoint::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorSetTransformToJoint;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorToAttachTo), "ActorToAttachTo"), "String:Name",
      "The actor that the joint belongs to.");
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, JointToAttachTo), "JointToAttachTo"), "String:Name",
      "The name of the joint to warp the actor to.");
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AttachmentOffset), "AttachmentOffset"), "Vector3:vec3",
      "The amount by which to offset the actor from the warped joint's translation.");
}

CcActorSetTransformToJoint::CcActorSetTransformToJoint(const CcActorSetTransformToJoint& other)
    : CutsceneCommandClass(other),
      ActorName(other.ActorName),
      ActorToAttachTo(other.ActorToAttachTo),
      JointToAttachTo(other.JointToAttachTo),
      AttachmentOffset(other.AttachmentOffset) {}

// A single placement: the joint's pose is read once here, and the actor does not follow the joint
// afterwards.
void CcActorSetTransformToJoint::Start() {
  if (!AttachmentOffset.IsFinite()) {
    WarnNotFinite(kTypeName);
    return;
  }
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return;
  Entity* entity = helpers->FindActor(ActorName);
  Entity* target = helpers->FindActor(ActorToAttachTo);
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  CoSkeleton* skeleton = target != nullptr ? target->GetComponent<CoSkeleton>() : nullptr;
  Skeleton* pose = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  Transform joint;
  // joint is used only after the lookup has reported success; a missing actor, skeleton or joint
  // leaves the actor where it stands.
  if (transform == nullptr || pose == nullptr || !pose->GetJointWorldTransformByName(JointToAttachTo, joint)) return;
  // Only the angle about y is kept, so the actor stays upright on a tilted joint: joint angles of
  // (10, 90, 5) become (0, 90, 0). The offset is then added in world axes, not turned with the
  // joint.
  Euler angles = quat::ToEulerDegrees(joint.rotation);
  angles.x = 0.0f;
  angles.z = 0.0f;
  transform->SetWorldPositionRotation(quat::FromEulerDegrees(angles), joint.position + AttachmentOffset);
}

// ---- CcActorAttachToJoint ---------------------------------------------------------------------

void CcActorAttachToJoint::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorAttachToJoint;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorToAttachTo), "ActorToAttachTo"), "String:Name",
      "The actor to attach to.");
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, JointToAttachTo), "JointToAttachTo"), "String:Name",
      "The name of the joint to attach the actor to.");
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AttachmentOffset), "AttachmentOffset"), "Vector3:vec3",
      "The amount by which to offset the actor from the attached joint.");
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AttachmentRotation), "AttachmentRotation"),
      "Vector3:vec3", "The amount by which to offset the orientation of actor from the attached joint.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, KeepAttachedAfterCutscene),
                                                       "KeepAttachedAfterCutscene"),
                           "Boolean:bool", "Whether or not the actor is detached from the joint when the cutscene ends.");
}

// The copy takes over the authored fields only, so destroying a copy that was never started does
// not detach the actor.
CcActorAttachToJoint::CcActorAttachToJoint(const CcActorAttachToJoint& other)
    : CutsceneCommandClass(other),
      ActorName(other.ActorName),
      ActorToAttachTo(other.ActorToAttachTo),
      JointToAttachTo(other.JointToAttachTo),
      AttachmentOffset(other.AttachmentOffset),
      AttachmentRotation(other.AttachmentRotation),
      KeepAttachedAfterCutscene(other.KeepAttachedAfterCutscene) {}

// Both actors are looked up by name again, since the command keeps no reference to them. If either
// is gone by now, nothing is done.
CcActorAttachToJoint::~CcActorAttachToJoint() {
  if (!started || KeepAttachedAfterCutscene) return;
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return;
  Entity* entity = helpers->FindActor(ActorName);
  Entity* target = helpers->FindActor(ActorToAttachTo);
  if (entity == nullptr || target == nullptr) return;
  // At once, not through the queue: the play is over.
  DetachAction detach{Name()};
  detach.Detach(entity->GetComponent<CoTransform>());
}

void CcActorAttachToJoint::Start() {
  if (!AttachmentOffset.IsFinite() || !AttachmentRotation.IsFinite()) {
    WarnNotFinite(kTypeName);
    return;
  }
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return;
  Entity* entity = helpers->FindActor(ActorName);
  Entity* target = helpers->FindActor(ActorToAttachTo);
  if (entity == nullptr || target == nullptr) return;
  Component* queue = EnsureActionQueue(entity);
  if (queue == nullptr) return;
  // Stepping the queue here makes the attachment take effect within Start; IsDone is true from the
  // outset, so no later Update of this command would do it.
  QueueAndStep(queue, new AttachAction(target, JointToAttachTo, AttachmentOffset, AttachmentRotation), true);
}

// ---- CcActorDetachFromJoint -------------------------------------------------------------------

void CcActorDetachFromJoint::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(
      AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CcActorDetachFromJoint, ActorName), "ActorName"),
      "ControllingActor:Name", "The name of the actor.");
}

CcActorDetachFromJoint::CcActorDetachFromJoint(const CcActorDetachFromJoint& other)
    : CutsceneCommandClass(other), ActorName(other.ActorName) {}

// Works on whatever the named actor is attached to, and needs no matching attach command in the
// same play.
void CcActorDetachFromJoint::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* entity = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  if (entity == nullptr) return;
  Component* queue = EnsureActionQueue(entity);
  if (queue == nullptr) return;
  QueueAndStep(queue, new DetachAction(Name()), true);
}

// ---- CcActorSetEndLocation --------------------------------------------------------------------

void CcActorSetEndLocation::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorSetEndLocation;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor to set the position of.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, RelativeToStart), "RelativeToStart"),
      "Boolean:bool:false", "If true, the location will be taken as an offset from the start position of the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Orientation), "Orientation"),
                           "Vector3:vec3", "The direction the created actor will face.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3", "The position in world space of the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, Locator), "Locator"),
                           "String:Name", "The locator to place the actor at.");
}

CcActorSetEndLocation::CcActorSetEndLocation(const CcActorSetEndLocation& other)
    : CutsceneCommandClass(other),
      ActorName(other.ActorName),
      RelativeToStart(other.RelativeToStart),
      Orientation(other.Orientation),
      Position(other.Position),
      Locator(other.Locator) {}

// A held actor reference means that Start got as far as working out the end place, so endPosition
// and endRotation are valid whenever the physics component is found here.
CcActorSetEndLocation::~CcActorSetEndLocation() {
  if (!started) return;
  Entity* entity = actor.Get();
  CoPhysics* physics = entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr;
  if (physics == nullptr) return;
  RaiseResetCounter(entity, 2);
  physics->SetWorldPositionRotation(endRotation, endPosition);
}

// Only computes and stores the end place; the actor itself is not moved until the destructor runs.
// IsDone stays false, so the command does not end by itself before that.
void CcActorSetEndLocation::Start() {
  actor.Release();
  if (!Position.IsFinite() || !Orientation.IsFinite()) {
    WarnNotFinite(kTypeName);
    return;
  }
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* entity = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  CoPhysics* physics = entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr;
  // The destructor places the actor through its physics component, so an actor without one is
  // turned away here.
  if (physics == nullptr) return;
  vec3 p = Position;
  Euler e(Orientation.x, Orientation.y, Orientation.z);
  if (RelativeToStart) {
    // The actor's own physics component serves as the base transform, read now, at the command's
    // start. A named locator takes its place, and one that cannot be found cancels the end
    // placement.
    CoTransform* base = physics;
    if (!Locator.IsEmpty()) {
      Entity* locator = FindLocator(entity, Locator);
      base = locator != nullptr ? locator->GetComponent<CoTransform>() : nullptr;
      if (base == nullptr) return;
    }
    vec3 basePosition;
    quat baseRotation;
    ReadWorldTransform(*base, basePosition, baseRotation);
    p = p + basePosition;
    const Euler b = quat::ToEulerDegrees(baseRotation);
    // The angles are added axis by axis instead of composing rotations as CcActorSetTransform
    // does: a base of 90 about y and an Orientation of 30 about y give 120. The position offset is
    // likewise added in world axes.
    e = Euler(e.x + b.x, e.y + b.y, e.z + b.z);
    endPosition = p;
    endRotation = quat::FromEulerDegrees(e);
  } else {
    endPosition = helpers->ToWorldPoint(p);
    endRotation = helpers->ToWorldRotation(quat::FromEulerDegrees(e));
  }
  actor.Assign(entity);
}

// ---- CcActorTraverse --------------------------------------------------------------------------

void CcActorTraverse::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorTraverse;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor that is moving.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3", "The position in the world that the actor will move to.");
}

CcActorTraverse::CcActorTraverse(const CcActorTraverse& other)
    : CutsceneCommandClass(other), ActorName(other.ActorName), Position(other.Position) {}

// Sets the walk up and queues it; Update then watches for its end. Each early exit sets done,
// because IsDone has nothing else to go by.
void CcActorTraverse::Start() {
  done = false;
  actor.Release();
  if (!Position.IsFinite()) {
    WarnNotFinite(kTypeName);
    done = true;
    return;
  }
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* entity = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  if (entity == nullptr) {
    done = true;
    return;
  }
  actor.Assign(entity);
  // Converted in place, so Start must run once per object, and a copy meant to be started must be
  // taken before this point.
  Position = helpers->ToWorldPoint(Position);
  // An actor with a controller agent is switched to the agent's cutscene state, if it names one.
  // Any other actor is given a navigation component when it has none. Both go through restore
  // actions.
  if (CoControllerAgent* agent = GetControllerAgent(entity)) {
    const Name state = agent->GetCutsceneStateName();
    if (!state.IsEmpty()) AddRestoreAction(new CutsceneResource::SetComponentState(entity, agent, state));
  } else if (entity->GetComponent<CoNavigation>() == nullptr) {
    AddRestoreAction(new CutsceneResource::AddComponentToEntity(CoNavigation::GetStaticType(), entity));
  }
  // Looked up only after the restore actions, so that a component added by them is found.
  CoNavigation* navigation = entity->GetComponent<CoNavigation>();
  Component* queue = navigation != nullptr ? EnsureActionQueue(entity) : nullptr;
  if (queue == nullptr) {
    done = true;
    return;
  }
  // Switched on for the length of the walk; Update switches it off again when the walk has ended.
  navigation->DrivesLocomotion = true;
  // A navigation never given a move of its own has no success tolerance
  // (below 0), which no walk can meet: the walker would circle its point
  // for ever and the cutscene never see the walk end. Such a walk ends
  // within the walk's own default.
  if (!(navigation->SuccessTolerance >= 0.0f)) navigation->SuccessTolerance = kWalkSuccessTolerance;
  // The queue starts the walk at its own next update.
  QueueAndStep(queue, new NavCore::PathToPointAction(true, Position), false);
}

// Polls the actor's queue: as long as its current state has an active action, the walk counts as
// under way. The test covers the whole state, so another action running there also holds the
// command open.
void CcActorTraverse::Update(f32) {
  Entity* entity = actor.Get();
  Component* queue = entity != nullptr ? entity->GetComponentOfType(CoActionQueueType()) : nullptr;
  StateMachine* machine = queue != nullptr ? queue->GetStateMachine() : nullptr;
  if (machine == nullptr) return;
  KW::State* state = machine->GetCurrentState();
  if (state != nullptr && state->HasActiveAction()) return;
  // Navigation is stopped and gives up locomotion before done is set, so the actor is no longer
  // driven by this walk once the command reports its end.
  if (CoNavigation* navigation = entity->GetComponent<CoNavigation>()) {
    navigation->Stop();
    navigation->DrivesLocomotion = false;
  }
  done = true;
}
