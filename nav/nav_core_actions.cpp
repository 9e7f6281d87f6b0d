#include "nav/nav_core_actions.h"

#include <algorithm>
#include <cmath>

#include "game/player/locomotion/co_locomotion.h"
#include "nav/co_navigation.h"
#include "nav/movement_path.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"

namespace NavCore {

namespace {

template <class A>
RTTIType* ActionRecord(RTTIFactory factory) {
  return StaticTypeRecord<A>(&MovementAction::GetStaticType, factory, &Action::GetAttributes, kMEMTAG_Entity);
}

// The horizontal unit vector from `from` toward `to` and its length; a
// huge but finite gap is scaled down first so that its square stays
// finite. Zero (and length 0) when the points coincide.
vec3 FlatDirection(const vec3& from, const vec3& to, f32* length) {
  vec3 d(to.x - from.x, 0.0f, to.z - from.z);
  const f32 scale = std::max(std::fabs(d.x), std::fabs(d.z));
  if (!(scale > 0.0f) || !std::isfinite(scale)) {
    *length = scale > 0.0f ? scale : 0.0f;
    return vec3(0, 0, 0);
  }
  d = vec3(d.x / scale, 0.0f, d.z / scale);
  const f32 unit = std::sqrt(d.x * d.x + d.z * d.z);
  *length = unit * scale;
  return vec3(d.x / unit, 0.0f, d.z / unit);
}

}  // namespace

// --- MovementAction --------------------------------------------------------------

RTTIType* MovementAction::GetStaticType() {
  return StaticTypeRecord<MovementAction>(&Action::GetStaticType, nullptr, &Action::GetAttributes, kMEMTAG_Entity);
}

CoNavigation* MovementAction::Navigation() const {
  Component* owner = GetOwner();
  return owner != nullptr && IsA(owner->GetType(), CoNavigation::GetStaticType()) ? static_cast<CoNavigation*>(owner)
                                                                                   : nullptr;
}

void MovementAction::Stop() {
  CoNavigation* navigation = Navigation();
  CoLocomotion* locomotion = navigation != nullptr ? navigation->GetLocomotion() : nullptr;
  if (locomotion != nullptr && directionRequest != -1) locomotion->ReleaseRequest(directionRequest);
  directionRequest = -1;
}

void MovementAction::ApplyMovement(f32) {}

s32 MovementAction::IssueMove() {
  applyPending = true;
  if (CoNavigation* navigation = Navigation()) navigation->MovedThisStep = true;
  return kSTATUS_Running;
}

void MovementAction::StopLocomotion() {
  CoNavigation* navigation = Navigation();
  if (CoLocomotion* locomotion = navigation != nullptr ? navigation->GetLocomotion() : nullptr)
    locomotion->SetMoveInput(vec3(0, 0, 0));
}

bool MovementAction::Measure(const vec3& goal) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return false;
  moveDirection = FlatDirection(navigation->GetOwnPosition(), goal, &goalDistance);
  return true;
}

vec3 MovementAction::Heading() const {
  CoNavigation* navigation = Navigation();
  Entity* owner = navigation != nullptr ? navigation->GetOwner() : nullptr;
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return vec3(0, 0, 1);
  vec3 forward = transform->GetZAxis();
  forward.y = 0.0f;
  forward.Normalize();
  return forward;
}

void MovementAction::MoveAlong() {
  CoNavigation* navigation = Navigation();
  if (CoLocomotion* locomotion = navigation != nullptr ? navigation->GetLocomotion() : nullptr)
    locomotion->SetMoveVelocity(moveDirection, moveSpeed);
}

// --- FollowPathAction ----------------------------------------------------------------

RTTIType* FollowPathAction::GetStaticType() {
  return ActionRecord<FollowPathAction>(&ClassFactory<FollowPathAction>);
}

FollowPathAction::FollowPathAction(Entity* followed, bool arriveFlag, MovementPath* followedPath, bool follow,
                                   bool check)
    : path(followedPath), followTarget(follow), endCheck(check) {
  Type = GetStaticType();
  arrive = arriveFlag;
  target.Assign(followed);
}

void FollowPathAction::Start() {
  if (CoNavigation* navigation = Navigation()) navigation->SetCurrentPath(path);
}

void FollowPathAction::Stop() {
  MovementAction::Stop();
  CoNavigation* navigation = Navigation();
  if (navigation != nullptr && navigation->GetCurrentPath() == path) navigation->SetCurrentPath(nullptr);
}

s32 FollowPathAction::OnChildrenDone(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr || path == nullptr || navigation->GetCurrentPath() != path) return kSTATUS_Failed;
  vec3 end, steer;
  if (!path->GetEndPoint(end) || !path->GetSteeringPoint(steer)) return kSTATUS_Failed;
  f32 endDistance = 0.0f;
  FlatDirection(navigation->GetOwnPosition(), end, &endDistance);
  if (endDistance <= navigation->SuccessTolerance) return kSTATUS_Succeeded;
  Measure(steer);
  goalDistance = endDistance;
  const f32 braking =
      arrive ? std::max(endDistance - navigation->SuccessTolerance, 0.0f) : CoNavigation::kNoLimit;
  moveSpeed = navigation->ComputeDesiredSpeed(moveDirection, Heading(), braking, 0.0f);
  return IssueMove();
}

void FollowPathAction::ApplyMovement(f32) { MoveAlong(); }

// --- MoveToPointAction ---------------------------------------------------------------

RTTIType* MoveToPointAction::GetStaticType() {
  return ActionRecord<MoveToPointAction>(&ClassFactory<MoveToPointAction>);
}

MoveToPointAction::MoveToPointAction(bool arriveFlag, const vec3& point, bool passed, bool straight,
                                     bool defaultTolerance)
    : target(point), failWhenPassed(passed), direct(straight), useDefaultTolerance(defaultTolerance) {
  Type = GetStaticType();
  arrive = arriveFlag;
}

void MoveToPointAction::Start() {
  if (!failWhenPassed) return;
  if (CoNavigation* navigation = Navigation()) startOffset = target - navigation->GetOwnPosition();
}

s32 MoveToPointAction::OnChildrenDone(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr || !Measure(target)) return kSTATUS_Failed;
  const f32 tolerance =
      useDefaultTolerance ? navigation->DefaultDistanceTolerance * 0.75f : navigation->SuccessTolerance;
  if (goalDistance <= tolerance) return kSTATUS_Succeeded;
  if (failWhenPassed && vec3::Dot(moveDirection, startOffset) < 0.0f) return kSTATUS_Failed;
  const f32 braking = arrive ? std::max(goalDistance - tolerance, 0.0f) : CoNavigation::kNoLimit;
  moveSpeed = navigation->ComputeDesiredSpeed(moveDirection, Heading(), braking, 0.0f);
  return IssueMove();
}

void MoveToPointAction::ApplyMovement(f32) { MoveAlong(); }

// --- MoveToEntityAction --------------------------------------------------------------

RTTIType* MoveToEntityAction::GetStaticType() {
  return ActionRecord<MoveToEntityAction>(&ClassFactory<MoveToEntityAction>);
}

MoveToEntityAction::MoveToEntityAction(Entity* entity, const vec3& at, bool local, bool following, bool straight,
                                       bool arriveFlag)
    : offset(at), localOffset(local), follow(following), direct(straight) {
  Type = GetStaticType();
  arrive = arriveFlag;
  target.Assign(entity);
}

s32 MoveToEntityAction::OnChildrenDone(f32) {
  CoNavigation* navigation = Navigation();
  Entity* entity = target.Get();
  if (navigation == nullptr || entity == nullptr || entity->GetComponent<CoTransform>() == nullptr)
    return kSTATUS_Failed;
  vec3 goal = entity->GetComponent<CoTransform>()->GetWorldPosition() + offset;
  if (localOffset) {
    CoTransform* transform = entity->GetComponent<CoTransform>();
    goal = transform->GetWorldPosition() + quat::Rotate(transform->GetWorldRotation(), offset);
  }
  Measure(goal);
  targetMoving = IsEntityMoving(entity);
  const f32 tolerance = follow ? navigation->FollowDistance * 0.95f : navigation->SuccessTolerance;
  if (goalDistance <= tolerance) {
    if (follow && targetMoving) {
      StopLocomotion();
      return kSTATUS_Running;
    }
    return kSTATUS_Succeeded;
  }
  CoPhysics* physics = entity->GetComponent<CoPhysics>();
  const vec3 velocity = physics != nullptr ? physics->GetVelocity() : vec3(0, 0, 0);
  const f32 braking = arrive ? std::max(goalDistance - tolerance, 0.0f) : CoNavigation::kNoLimit;
  const f32 endSpeed = std::max(vec3::Dot(moveDirection, velocity), 0.0f);
  moveSpeed = navigation->ComputeDesiredSpeed(moveDirection, Heading(), braking, endSpeed);
  return IssueMove();
}

void MoveToEntityAction::ApplyMovement(f32) { MoveAlong(); }

// --- PathToPointAction ---------------------------------------------------------------

RTTIType* PathToPointAction::GetStaticType() {
  return ActionRecord<PathToPointAction>(&ClassFactory<PathToPointAction>);
}

PathToPointAction::PathToPointAction(bool arriveFlag, const vec3& point) : target(point) {
  Type = GetStaticType();
  arrive = arriveFlag;
}

void PathToPointAction::Start() { QueueChild(new MoveToPointAction(arrive, target, false, true, false)); }

// --- PathToEntityAction --------------------------------------------------------------

RTTIType* PathToEntityAction::GetStaticType() {
  return ActionRecord<PathToEntityAction>(&ClassFactory<PathToEntityAction>);
}

PathToEntityAction::PathToEntityAction(Entity* entity, const vec3& at, bool local, bool following, bool arriveFlag)
    : offset(at), localOffset(local), follow(following) {
  Type = GetStaticType();
  arrive = arriveFlag;
  target.Assign(entity);
}

void PathToEntityAction::Start() {
  QueueChild(new MoveToEntityAction(target.Get(), offset, localOffset, follow, false, arrive));
}

s32 PathToEntityAction::Update(f32) {
  if (Navigation() == nullptr || target.Get() == nullptr) return kSTATUS_Failed;
  return kSTATUS_Running;
}

s32 PathToEntityAction::OnChildrenDone(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr || target.Get() == nullptr) return kSTATUS_Failed;
  const f32 tolerance = follow ? navigation->FollowDistance * 0.95f : navigation->SuccessTolerance;
  return tolerance >= navigation->GoalDistance ? kSTATUS_Succeeded : kSTATUS_Failed;
}

// --- GetBackOnPathAction -------------------------------------------------------------

RTTIType* GetBackOnPathAction::GetStaticType() {
  return ActionRecord<GetBackOnPathAction>(&ClassFactory<GetBackOnPathAction>);
}

GetBackOnPathAction::GetBackOnPathAction(const vec3& point) : target(point) { Type = GetStaticType(); }

void GetBackOnPathAction::Start() { QueueChild(new MoveToPointAction(true, target, false, true, true)); }

s32 GetBackOnPathAction::Update(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return kSTATUS_Failed;
  return navigation->IsOnValidPath() ? kSTATUS_Succeeded : kSTATUS_Running;
}

void RegisterMovementActions() {
  MovementAction::GetStaticType();
  FollowPathAction::GetStaticType();
  MoveToPointAction::GetStaticType();
  MoveToEntityAction::GetStaticType();
  PathToPointAction::GetStaticType();
  PathToEntityAction::GetStaticType();
  GetBackOnPathAction::GetStaticType();
}

}  // namespace NavCore
