/*
 * Turns an action into one navigation command and the navigation's answer into a status. The base
 * class runs the shared sequence: Start checks the target, path finding and the navigation, then
 * calls the subclass's IssueCommand; HandleMessage later writes m_status, which Update and
 * OnChildrenDone merely return. The active flag ties these together: it is set just before the
 * command goes out and cleared by the first result or by Stop, and while it is clear, messages and
 * Stop have no effect.
 */
#include "nav/actions/movement_actions.h"

#include "nav/co_navigation.h"
#include "nav/nav_messages.h"
#include "nav/path_requests.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"

namespace {

// Makes the record of a concrete command: MovementAction's getter is passed as the parent, while
// the attribute getter is Action's, since these classes declare none of their own.
template <class A>
RTTIType* MovementRecord() {
  return StaticTypeRecord<A>(&MovementAction::GetStaticType, &ClassFactory<A>, &Action::GetAttributes,
                             kMEMTAG_Entity);
}

bool IsOf(Message* message, RTTIType* type) { return message != nullptr && IsA(message->GetType(), type); }

}  // namespace

// --- MovementAction --------------------------------------------------------------

RTTIType* MovementAction::GetStaticType() {
  // The factory is null because the class is abstract: IssueCommand is pure virtual.
  return StaticTypeRecord<MovementAction>(&Action::GetStaticType, nullptr, &Action::GetAttributes, kMEMTAG_Entity);
}

CoNavigation* MovementAction::Navigation() const {
  Component* owner = GetOwner();
  Entity* entity = owner != nullptr ? owner->GetOwner() : nullptr;
  return entity != nullptr ? entity->GetComponent<CoNavigation>() : nullptr;
}

void MovementAction::Start() {
  // RequiredTarget also returns null for commands that take no entity, so NeedsTarget decides
  // whether null is a failure.
  if (NeedsTarget() && RequiredTarget() == nullptr) {
    m_status = kSTATUS_Failed;
    return;
  }
  if (IsPathFindingDisabled()) {
    // Decided before the navigation is looked up, so a refused command leaves the entity's current
    // movement as it is.
    if (NeedsPathFinding()) {
      m_status = kSTATUS_Failed;
      return;
    }
    OnPathFindingDisabled();
  }
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) {
    m_status = kSTATUS_Failed;
    return;
  }
  // The stop's own abort message comes before the action listens.
  navigation->Stop();
  // Set before the command goes out, so a result sent from inside IssueCommand is still taken.
  active = true;
  IssueCommand(navigation);
}

void MovementAction::Stop() {
  if (!active) return;
  // Cleared first, so an abort message raised by the navigation's own stop cannot turn m_status
  // into a failure.
  active = false;
  if (CoNavigation* navigation = Navigation()) navigation->Stop();
}

// Completion comes only through the result messages.
s32 MovementAction::Update(f32) { return m_status == kSTATUS_Running ? kSTATUS_Running : m_status; }

s32 MovementAction::OnChildrenDone(f32) { return m_status; }

// The first result clears active, so later results are ignored and a following Stop leaves the
// navigation alone. Messages of other types change nothing and the action goes on waiting.
void MovementAction::HandleMessage(Message* message) {
  if (!active) return;
  if (IsOf(message, OnMoveCompletedMessage::GetStaticType())) {
    active = false;
    m_status = kSTATUS_Succeeded;
  } else if (IsOf(message, OnMoveFailedMessage::GetStaticType()) ||
             IsOf(message, OnMoveAbortedMessage::GetStaticType())) {
    active = false;
    m_status = kSTATUS_Failed;
  }
}

// --- The five commands -------------------------------------------------------------

RTTIType* MoveToPointAction::GetStaticType() { return MovementRecord<MoveToPointAction>(); }

MoveToPointAction::MoveToPointAction() { Type = GetStaticType(); }

MoveToPointAction::MoveToPointAction(const vec3& point, bool flag, bool straight)
    : target(point), stateFlag(flag), direct(straight) {
  Type = GetStaticType();
}

void MoveToPointAction::IssueCommand(CoNavigation* navigation) {
  navigation->MoveToPoint(target, tolerance, successTolerance, stopAtDestination, stateFlag, direct);
}

RTTIType* MoveToEntityAction::GetStaticType() { return MovementRecord<MoveToEntityAction>(); }

MoveToEntityAction::MoveToEntityAction() { Type = GetStaticType(); }

MoveToEntityAction::MoveToEntityAction(Entity* entity, const vec3& at, bool local, bool straight)
    : offset(at), localOffset(local), direct(straight) {
  Type = GetStaticType();
  target.Assign(entity);
}

void MoveToEntityAction::IssueCommand(CoNavigation* navigation) {
  navigation->MoveToEntity(target.Get(), offset, localOffset, tolerance, successTolerance, stopAtDestination,
                           direct);
}

RTTIType* PathToPointAction::GetStaticType() { return MovementRecord<PathToPointAction>(); }

PathToPointAction::PathToPointAction() { Type = GetStaticType(); }

// Replaces the base's -1 tolerances; an instance made by the default constructor keeps them.
PathToPointAction::PathToPointAction(const vec3& point) : target(point) {
  Type = GetStaticType();
  tolerance = 0.02f;
  successTolerance = 0.0f;
}

// stopAtDestination is not passed on, so setting it does not affect this command.
void PathToPointAction::IssueCommand(CoNavigation* navigation) {
  navigation->PathToPoint(target, tolerance, successTolerance);
}

RTTIType* PathToEntityAction::GetStaticType() { return MovementRecord<PathToEntityAction>(); }

PathToEntityAction::PathToEntityAction() { Type = GetStaticType(); }

PathToEntityAction::PathToEntityAction(const vec2& offsetXY, f32 offsetZ, Entity* entity)
    : PathToEntityAction(offsetXY, offsetZ, false, entity) {}

// Joins the two offset parts: (1, 2) and 3 give (1, 2, 3).
PathToEntityAction::PathToEntityAction(const vec2& offsetXY, f32 offsetZ, bool local, Entity* entity)
    : offset(offsetXY.x, offsetXY.y, offsetZ), localOffset(local) {
  Type = GetStaticType();
  target.Assign(entity);
}

void PathToEntityAction::IssueCommand(CoNavigation* navigation) {
  navigation->PathToEntity(target.Get(), offset, localOffset, tolerance, successTolerance, stopAtDestination);
}

RTTIType* FollowEntityAction::GetStaticType() { return MovementRecord<FollowEntityAction>(); }

FollowEntityAction::FollowEntityAction() { Type = GetStaticType(); }

FollowEntityAction::FollowEntityAction(Entity* entity, const vec3& at, bool local, bool orientWithTarget)
    : offset(at), localOffset(local), orient(orientWithTarget) {
  Type = GetStaticType();
  target.Assign(entity);
}

void FollowEntityAction::IssueCommand(CoNavigation* navigation) {
  navigation->FollowInFormation(target.Get(), offset, localOffset, tolerance, successTolerance, orient);
}

void RegisterMovementActionTypes() {
  MovementAction::GetStaticType();
  MoveToPointAction::GetStaticType();
  MoveToEntityAction::GetStaticType();
  PathToPointAction::GetStaticType();
  PathToEntityAction::GetStaticType();
  FollowEntityAction::GetStaticType();
}
