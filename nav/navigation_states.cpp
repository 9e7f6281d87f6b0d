/*
 * Turns the navigation component's goal into movement actions, and the end of those actions into a
 * result message. For a single move, Begin queues one action and PostUpdate, the step for finished
 * actions, compares GoalDistance with a tolerance, reports and switches to Idle. GetBackOnPath and
 * FollowInFormationState queue new work in PostUpdate instead, so they can go on for many rounds.
 * The states keep little of their own: goal, tolerances and target live on the component, and the
 * queue belongs to the machine's root action.
 */
#include "nav/navigation_states.h"

#include <cmath>

#include "game/player/locomotion/co_locomotion.h"
#include "nav/actions/orient_with_action.h"
#include "nav/movement_path.h"
#include "nav/nav_core_actions.h"
#include "nav/nav_messages.h"
#include "object/entity/co_transform.h"
#include "object/simulation/sleep_action.h"
#include "physics/co_physics.h"

namespace {

bool ResolvesWithTransform(EntityRef& ref) {
  Entity* entity = ref.Get();
  return entity != nullptr && entity->GetComponent<CoTransform>() != nullptr;
}

// Accepts derived action types too, and answers false for null, so callers can pass
// FirstUnfinishedAction straight in.
bool IsMovementAction(const Action* action) {
  return action != nullptr && IsA(action->GetType(), NavCore::MovementAction::GetStaticType());
}

bool IsPathToEntityAction(const Action* action) {
  return action != nullptr && IsA(action->GetType(), NavCore::PathToEntityAction::GetStaticType());
}

void StopMoveInput(CoNavigation* navigation) {
  if (CoLocomotion* locomotion = navigation->GetLocomotion()) locomotion->SetMoveInput(vec3(0, 0, 0));
}

// The action just queued on the state's root queue (QueueAction answers
// the root).
template <class A>
A* Queued(CoNavigation::BaseState* state, A* action) {
  state->QueueAction(action);
  return action;
}

}  // namespace

// --- BaseState -------------------------------------------------------------------------

RTTIType* CoNavigation::BaseState::GetStaticType() {
  // The null stands where a factory would go: GetGoalPoint is pure virtual here, so no instance of
  // this class can be made.
  return KW::StateTypeRecord<BaseState, KW::State>(nullptr);
}

void CoNavigation::BaseState::SendCompleted() {
  SendNavigationMessage(OnMoveCompletedMessage::GetStaticType(), Navigation()->GetOwner());
}

void CoNavigation::BaseState::SendFailed() {
  SendNavigationMessage(OnMoveFailedMessage::GetStaticType(), Navigation()->GetOwner());
}

void CoNavigation::BaseState::SendAborted() {
  SendNavigationMessage(OnMoveAbortedMessage::GetStaticType(), Navigation()->GetOwner());
}

void CoNavigation::BaseState::OnTargetLost() { Navigation()->Stop(); }

Action* CoNavigation::BaseState::FirstUnfinishedAction() const {
  StateMachine* machine = GetMachine();
  return machine != nullptr ? machine->GetRootAction().GetActiveChild() : nullptr;
}

bool CoNavigation::BaseState::CompleteWhenArrived() {
  CoNavigation* navigation = Navigation();
  // A NaN distance makes the comparison false, so it counts as not arrived and the move is queued
  // instead of being reported complete.
  if (!(navigation->ArrivalTolerance >= navigation->GoalDistance)) return false;
  SendCompleted();
  navigation->SwitchToIdle();
  return true;
}

void CoNavigation::BaseState::Finish(f32 tolerance) {
  CoNavigation* navigation = Navigation();
  if (tolerance >= navigation->GoalDistance)
    SendCompleted();
  else
    SendFailed();
  navigation->SwitchToIdle();
}

// --- Idle --------------------------------------------------------------------------------

RTTIType* CoNavigation::Idle::GetStaticType() { return KW::StateTypeRecord<Idle, BaseState>(); }

void CoNavigation::Idle::Update(f32) {
  CoNavigation* navigation = Navigation();
  navigation->WasIdle = true;
  // The zero input is sent again at each idle update, but only while the component drives the
  // locomotion; otherwise the input is left to whoever sets it.
  if (navigation->DrivesLocomotion) StopMoveInput(navigation);
}

void CoNavigation::Idle::GetGoalPoint(vec3& out) { out = Navigation()->GetOwnPosition(); }

// --- GetBackOnPath -------------------------------------------------------------------

RTTIType* CoNavigation::GetBackOnPath::GetStaticType() { return KW::StateTypeRecord<GetBackOnPath, BaseState>(); }

// Checks the path first, then queues one recovery attempt toward the last valid position followed
// by a pause, so attempts are spaced by kRetryPause. Success leads to Idle without a result
// message.
void CoNavigation::GetBackOnPath::PostUpdate(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation->IsOnValidPath()) {
    navigation->SwitchToIdle();
    return;
  }
  vec3 goal;
  GetGoalPoint(goal);
  QueueAction(new NavCore::GetBackOnPathAction(goal));
  QueueAction(new SleepAction(kRetryPause));
}

void CoNavigation::GetBackOnPath::GetGoalPoint(vec3& out) { out = Navigation()->LastValidPosition; }

// --- MoveToPointState --------------------------------------------------------------

RTTIType* CoNavigation::MoveToPointState::GetStaticType() { return KW::StateTypeRecord<MoveToPointState, BaseState>(); }

// A null result means the goal was already reached and the state has switched to Idle, so a caller
// must not take it for a failure. The flags are stored before that test and are therefore set in
// both cases.
NavCore::MovementAction* CoNavigation::MoveToPointState::Begin(bool failWhenPassed, bool direct) {
  FailWhenPassed = failWhenPassed;
  Direct = direct;
  if (CompleteWhenArrived()) return nullptr;
  CoNavigation* navigation = Navigation();
  return Queued(this, new NavCore::MoveToPointAction(navigation->StopAtDestination, navigation->GoalPosition,
                                                     failWhenPassed, direct, false));
}

void CoNavigation::MoveToPointState::PostUpdate(f32) { Finish(Navigation()->SuccessTolerance); }

// A point move has no target entity to be relative to, so TargetOffset holds the goal point
// itself.
void CoNavigation::MoveToPointState::GetGoalPoint(vec3& out) { out = Navigation()->TargetOffset; }

// --- MoveToEntityState -------------------------------------------------------------

RTTIType* CoNavigation::MoveToEntityState::GetStaticType() {
  return KW::StateTypeRecord<MoveToEntityState, BaseState>();
}

NavCore::MovementAction* CoNavigation::MoveToEntityState::Begin(bool direct) {
  Direct = direct;
  if (CompleteWhenArrived()) return nullptr;
  CoNavigation* navigation = Navigation();
  return Queued(this, new NavCore::MoveToEntityAction(navigation->TargetEntity.Get(), navigation->TargetOffset,
                                                      navigation->OffsetIsLocal, false, direct,
                                                      navigation->StopAtDestination));
}

void CoNavigation::MoveToEntityState::PostUpdate(f32) { Finish(Navigation()->SuccessTolerance); }

bool CoNavigation::MoveToEntityState::HasValidTarget() { return ResolvesWithTransform(Navigation()->TargetEntity); }

// The point comes from the component's target, not from a stored position, so the goal can follow
// an entity that moves.
void CoNavigation::MoveToEntityState::GetGoalPoint(vec3& out) { out = Navigation()->GetTargetPoint(); }

// --- PathToPointState --------------------------------------------------------------

RTTIType* CoNavigation::PathToPointState::GetStaticType() { return KW::StateTypeRecord<PathToPointState, BaseState>(); }

NavCore::MovementAction* CoNavigation::PathToPointState::Begin() {
  if (CompleteWhenArrived()) return nullptr;
  CoNavigation* navigation = Navigation();
  return Queued(this, new NavCore::PathToPointAction(navigation->StopAtDestination, navigation->GoalPosition));
}

void CoNavigation::PathToPointState::PostUpdate(f32) { Finish(Navigation()->ArrivalTolerance); }

void CoNavigation::PathToPointState::GetGoalPoint(vec3& out) { out = Navigation()->TargetOffset; }

// --- FollowSpecificPathState -------------------------------------------------------

RTTIType* CoNavigation::FollowSpecificPathState::GetStaticType() {
  return KW::StateTypeRecord<FollowSpecificPathState, BaseState>();
}

// Covers a state destroyed without Exit; after Exit the pointer is null and the delete does
// nothing.
CoNavigation::FollowSpecificPathState::~FollowSpecificPathState() { delete m_path; }

// Makes no arrival test, unlike the begin steps of the other single moves, so the given points are
// followed even when the goal is already near.
NavCore::MovementAction* CoNavigation::FollowSpecificPathState::Begin(const Array<vec3>& points) {
  FirstFlag = true;
  SecondFlag = true;
  CoNavigation* navigation = Navigation();
  delete m_path;
  m_path = new SpecificPath(navigation, points);
  if (m_path == nullptr) return nullptr;
  // The action receives a bare pointer while this state keeps ownership, so the path has to
  // outlive the queued action.
  return Queued(this, new NavCore::FollowPathAction(nullptr, navigation->StopAtDestination, m_path, false, true));
}

// Begin has to come after Enter: this assignment frees nothing, so it would lose a path built
// earlier.
void CoNavigation::FollowSpecificPathState::Enter() { m_path = nullptr; }

void CoNavigation::FollowSpecificPathState::Exit() {
  // The follow action still points at the path until the machine clears
  // the queue right after this: it is stopped first.
  StateMachine* machine = GetMachine();
  if (machine != nullptr) machine->GetRootAction().ClearQueue();
  CoNavigation* navigation = Navigation();
  // Must happen before the delete, or the component would keep a dangling pointer. The comparison
  // leaves a different current path alone.
  if (navigation->CurrentPath == m_path) navigation->CurrentPath = nullptr;
  delete m_path;
  m_path = nullptr;
}

void CoNavigation::FollowSpecificPathState::PostUpdate(f32) { Finish(Navigation()->ArrivalTolerance); }

void CoNavigation::FollowSpecificPathState::GetGoalPoint(vec3& out) { out = Navigation()->TargetOffset; }

// --- PathToEntityState -------------------------------------------------------------

RTTIType* CoNavigation::PathToEntityState::GetStaticType() {
  return KW::StateTypeRecord<PathToEntityState, BaseState>();
}

NavCore::MovementAction* CoNavigation::PathToEntityState::QueuePathToEntity() {
  CoNavigation* navigation = Navigation();
  return Queued(this, new NavCore::PathToEntityAction(navigation->TargetEntity.Get(), navigation->TargetOffset,
                                                      navigation->OffsetIsLocal, false,
                                                      navigation->StopAtDestination));
}

NavCore::MovementAction* CoNavigation::PathToEntityState::Begin() {
  if (CompleteWhenArrived()) return nullptr;
  return QueuePathToEntity();
}

// A running path action is left to do its work. Once none is active, a goal farther than
// SuccessTolerance starts a new one: with a tolerance of 1 and a target that has walked on to a
// distance of 3, the queue is cleared and the move queued again.
void CoNavigation::PathToEntityState::Update(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation->TargetEntity.Get() == nullptr) {
    OnTargetLost();
    return;
  }
  if (IsPathToEntityAction(FirstUnfinishedAction())) return;
  if (navigation->SuccessTolerance < navigation->GoalDistance) {
    // Leftover actions are dropped so that the new path action is first in the queue.
    GetMachine()->GetRootAction().ClearQueue();
    QueuePathToEntity();
  }
}

void CoNavigation::PathToEntityState::PostUpdate(f32) { Finish(Navigation()->ArrivalTolerance); }

bool CoNavigation::PathToEntityState::HasValidTarget() { return ResolvesWithTransform(Navigation()->TargetEntity); }

void CoNavigation::PathToEntityState::GetGoalPoint(vec3& out) { out = Navigation()->GetTargetPoint(); }

void CoNavigation::PathToEntityState::OnTargetLost() {
  // A path-to-entity move whose target went reports failure, not abort.
  SendFailed();
  Navigation()->SwitchToIdle();
}

// --- FollowInFormationState --------------------------------------------------------

RTTIType* CoNavigation::FollowInFormationState::GetStaticType() {
  return KW::StateTypeRecord<FollowInFormationState, BaseState>();
}

// Queues nothing itself; the first path or turn action comes from PostUpdate.
void CoNavigation::FollowInFormationState::Begin(bool orientWhenInPlace) {
  OrientWhenInPlace = orientWhenInPlace;
  InPlace = false;
}

// Uses two thresholds so that the agent does not flip between standing and walking at the border.
// With a FollowDistance of 4 it must come within 3.8 of the goal, behind a target that stands
// still, to be in place; after that it stays in place up to 4, even if the target starts moving.
bool CoNavigation::FollowInFormationState::IsInPlace() {
  CoNavigation* navigation = Navigation();
  if (!InPlace && IsEntityMoving(navigation->GetFollowTarget())) return false;
  const f32 reach = InPlace ? navigation->FollowDistance : 0.95f * navigation->FollowDistance;
  return navigation->GoalDistance <= reach;
}

// Negative lag means the agent is ahead of its formation point, measured along the target's
// direction of travel. With travel along +x and the agent at (5, 0, 3) from the goal, h is 5 and
// the sideways distance is 3, so the lag becomes -5.
void CoNavigation::FollowInFormationState::UpdateFormationLag() {
  CoNavigation* navigation = Navigation();
  Entity* target = navigation->GetFollowTarget();
  CoPhysics* physics = target != nullptr ? target->GetComponent<CoPhysics>() : nullptr;
  if (physics != nullptr && IsEntityMoving(target)) {
    const vec3 r = navigation->GetOwnPosition() - navigation->GoalPosition;
    const vec3 f = physics->GetVelocity().Normalized();
    const f32 h = vec3::Dot(r, f);
    // The projection is used only for an agent ahead by less than 60 and less than 10 off the line
    // in x-z. A nearly straight upward heading is refused because it gives no usable horizontal
    // direction.
    if (h > 0.0f && h < 60.0f && f.y < 0.999f && std::fabs(f.x * r.z - f.z * r.x) < 10.0f) {
      navigation->FormationLag = -h;
      return;
    }
  }
  // Every other case uses the plain distance beyond the success tolerance: 12 away with a
  // tolerance of 2 gives 10, and an agent inside the tolerance gets a negative value.
  navigation->FormationLag = navigation->GoalDistance - navigation->SuccessTolerance;
}

// Only clears actions that no longer fit; PostUpdate then chooses the next one. The lag is
// refreshed on every way through.
void CoNavigation::FollowInFormationState::Update(f32) {
  Action* first = FirstUnfinishedAction();
  // A non-movement action is dropped once the agent is out of place. If PostUpdate queued it,
  // InPlace is still set, so the full FollowDistance applies here.
  if (first != nullptr && !IsMovementAction(first) && !IsInPlace()) {
    GetMachine()->GetRootAction().ClearQueue();
    first = nullptr;
  }
  if (first == nullptr) {
    UpdateFormationLag();
    return;
  }
  // PostUpdate clears InPlace before it queues a path, so ending that path early needs the tighter
  // 95 percent distance and a target at rest.
  if (IsPathToEntityAction(first) && IsInPlace()) GetMachine()->GetRootAction().ClearQueue();
  UpdateFormationLag();
}

// Decides between standing and walking each time the queued work is done and never calls Finish,
// so following has no completion of its own.
void CoNavigation::FollowInFormationState::PostUpdate(f32) {
  CoNavigation* navigation = Navigation();
  StopMoveInput(navigation);
  if (IsInPlace()) {
    // Set before the turn is queued, so that later checks use the wider distance.
    InPlace = true;
    if (OrientWhenInPlace) QueueAction(new OrientWithAction(navigation->GetFollowTarget()));
    return;
  }
  InPlace = false;
  // The last argument asks for a stop at the destination regardless of the component's
  // StopAtDestination, which the other path state passes here.
  QueueAction(new NavCore::PathToEntityAction(navigation->TargetEntity.Get(), navigation->TargetOffset,
                                              navigation->OffsetIsLocal, true, true));
}

bool CoNavigation::FollowInFormationState::HasValidTarget() {
  CoNavigation* navigation = Navigation();
  // Clearing Following is enough to make the target invalid, even while the entity still exists.
  return navigation->Following && ResolvesWithTransform(navigation->TargetEntity);
}

void CoNavigation::FollowInFormationState::GetGoalPoint(vec3& out) { out = Navigation()->GetTargetPoint(); }

// An agent standing in place still counts as moving while its target moves; without a target the
// answer is false.
bool CoNavigation::FollowInFormationState::IsMoving() {
  Entity* target = Navigation()->GetFollowTarget();
  if (target == nullptr) return false;
  if (IsMovementAction(FirstUnfinishedAction())) return true;
  return IsEntityMoving(target);
}

// A new path refreshes the lag at once, without waiting for the next update.
void CoNavigation::FollowInFormationState::OnPathAssigned(MovementPath*) { UpdateFormationLag(); }

// A new state class needs its own call here to have its record registered with the rest.
void RegisterNavigationStates() {
  CoNavigation::BaseState::GetStaticType();
  CoNavigation::Idle::GetStaticType();
  CoNavigation::MoveToPointState::GetStaticType();
  CoNavigation::MoveToEntityState::GetStaticType();
  CoNavigation::PathToPointState::GetStaticType();
  CoNavigation::PathToEntityState::GetStaticType();
  CoNavigation::FollowInFormationState::GetStaticType();
  CoNavigation::GetBackOnPath::GetStaticType();
  CoNavigation::FollowSpecificPathState::GetStaticType();
}
