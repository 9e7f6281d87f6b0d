/*
 * Moves an agent in two phases that must run in this order. A decision step (Update or
 * OnChildrenDone) works out moveDirection, moveSpeed and goalDistance and calls IssueMove, which
 * informs obstacle avoidance; ApplyMovement then takes the verdict through TakeAvoidance and
 * drives the locomotion or fails. Walking actions steer along a path, to a point or to an entity.
 * Routed actions own a path instead: they request a route, build a ReferencePath from its legs and
 * queue a follower on it. An agent that stays off the path data gets a child that looks for
 * pathable ground.
 */
#include "nav/nav_core_actions.h"

#include <algorithm>
#include <cmath>

#include "core/math/quat.h"
#include "game/player/locomotion/co_locomotion.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_navigation.h"
#include "nav/movement_path.h"
#include "nav/nav_messages.h"
#include "nav/path_obstruction.h"
#include "nav/path_queries.h"
#include "nav/route_legs.h"
#include "nav/route_planning.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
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
  // Negated so that a NaN scale lands here too and gives length 0. An infinite gap keeps its
  // infinite length, so it does not pass for an arrival.
  if (!(scale > 0.0f) || !std::isfinite(scale)) {
    *length = scale > 0.0f ? scale : 0.0f;
    return vec3(0, 0, 0);
  }
  // A gap of (3e30, 4e30) becomes (0.75, 1) with length 1.25, giving 5e30, where squaring the raw
  // values would overflow a 32-bit float.
  d = vec3(d.x / scale, 0.0f, d.z / scale);
  const f32 unit = std::sqrt(d.x * d.x + d.z * d.z);
  *length = unit * scale;
  return vec3(d.x / unit, 0.0f, d.z / unit);
}

// How near the goal counts as there: a follower stops a little inside its
// follow distance.
f32 ArrivalTolerance(const CoNavigation& navigation, bool follow) {
  return follow ? navigation.FollowDistance * 0.95f : navigation.SuccessTolerance;
}

f32 FlatDistance(const vec3& from, const vec3& to) {
  f32 length = 0.0f;
  FlatDirection(from, to, &length);
  return length;
}

bool Is(const Action* action, RTTIType* type) { return action != nullptr && IsA(action->GetType(), type); }

// Steps a movement child may spend off the path data before a get-back
// child is inserted.
constexpr s32 kStuckSteps = 14;
// How much farther than the reachable point a goal may lie before the
// look-ahead check fails the move.
constexpr f32 kReachSlack = 0.25f;
// Seconds a get-back may take before the agent counts as stuck.
constexpr f32 kGetBackSeconds = 6.0f;

EntityViewTest g_viewTest = nullptr;

f32 WorldTime(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? f32(world->GetSimulatedTime()) : 0.0f;
}

// A free spot toward `direction`, retried with 2 less clearance; the
// fallback when none.
vec3 FindEscape(const vec3& from, const vec3& direction, f32 radius, f32 maxDistance, const vec3& fallback) {
  vec3 out = fallback;
  if (FindNearestPathablePoint(from, direction, 0.0f, &out, radius, maxDistance, 0.5f, 180.0f)) return out;
  if (FindNearestPathablePoint(from, direction, 0.0f, &out, radius - 2.0f, maxDistance, 0.5f, 180.0f)) return out;
  return fallback;
}

}  // namespace

void SetEntityViewTest(EntityViewTest test) { g_viewTest = test; }

bool IsEntityInAnyPlayerView(Entity* entity) { return g_viewTest != nullptr && entity != nullptr && g_viewTest(entity); }

// --- MovementAction --------------------------------------------------------------

RTTIType* MovementAction::GetStaticType() {
  return StaticTypeRecord<MovementAction>(&Action::GetStaticType, nullptr, &Action::GetAttributes, kMEMTAG_Entity);
}

CoNavigation* MovementAction::Navigation() const {
  Component* owner = GetOwner();
  if (owner == nullptr) return nullptr;
  if (IsA(owner->GetType(), CoNavigation::GetStaticType())) return static_cast<CoNavigation*>(owner);
  // Queued on another component of the entity (a cutscene's walk on its
  // action queue): the entity's navigation moves it.
  Entity* entity = owner->GetOwner();
  return entity != nullptr ? entity->GetComponent<CoNavigation>() : nullptr;
}

void MovementAction::Stop() { ReleaseDirectionRequest(); }

// Decision steps call this first, so a facing pushed by TakeAvoidance while waiting for a friend
// lasts until the next decision. The id goes back to -1, meaning none, even without a locomotion
// component.
void MovementAction::ReleaseDirectionRequest() {
  CoNavigation* navigation = Navigation();
  CoLocomotion* locomotion = navigation != nullptr ? navigation->GetLocomotion() : nullptr;
  if (locomotion != nullptr && directionRequest != -1) locomotion->ReleaseRequest(directionRequest);
  directionRequest = -1;
}

void MovementAction::ApplyMovement(f32) {}

// moveDirection and moveSpeed must be set before the call, because they are handed to avoidance as
// the intended move. Without an avoidance component the move still goes ahead, since TakeAvoidance
// then answers kMove. The locomotion is not driven here; that is left to ApplyMovement.
s32 MovementAction::IssueMove(const vec3& goal, Entity* approached, bool ignoreTargetBlockers) {
  CoNavigation* navigation = Navigation();
  Entity* owner = navigation != nullptr ? navigation->GetOwner() : nullptr;
  if (CoObstacleAvoidance* avoidance = owner != nullptr ? owner->GetComponent<CoObstacleAvoidance>() : nullptr)
    avoidance->SetRequest(goal, approached, moveDirection, moveSpeed, ignoreTargetBlockers);
  applyPending = true;
  if (navigation != nullptr) {
    navigation->MovedThisStep = true;
    if (GetOwner() != navigation) navigation->QueuedMovePending = true;
  }
  return kSTATUS_Running;
}

// Tests in a fixed order: a friend in the way, then a block, then a sideways push. Reaching the
// friend limit does not end the move by itself; the remaining tests decide. `added` reports the
// push's horizontal strength and stays 0 unless the verdict is kMove.
MovementAction::AvoidanceVerdict MovementAction::TakeAvoidance(f32* added) {
  *added = 0.0f;
  CoNavigation* navigation = Navigation();
  Entity* owner = navigation != nullptr ? navigation->GetOwner() : nullptr;
  CoObstacleAvoidance* avoidance = owner != nullptr ? owner->GetComponent<CoObstacleAvoidance>() : nullptr;
  if (avoidance == nullptr) return AvoidanceVerdict::kMove;
  if (avoidance->FriendBlocking && avoidance->FriendBlockCount < CoObstacleAvoidance::kFriendBlockLimit) {
    // Face the way while the friend steps aside, unless already touching.
    CoLocomotion* locomotion = navigation->GetLocomotion();
    if (!avoidance->StuckWithFriend && locomotion != nullptr)
      locomotion->PushDirectionRequest(directionRequest, moveDirection, 2);
    StopLocomotion();
    return AvoidanceVerdict::kWaitForFriend;
  }
  if (avoidance->Blocked || !avoidance->TargetFree) return AvoidanceVerdict::kBlocked;
  const vec3 push = avoidance->AvoidDirection * avoidance->AvoidStrength;
  const vec3 turned = moveDirection + push;
  const f32 length = turned.Length();
  // The push bends the direction without changing the speed: (0, 0, 1) with a push of (0.75, 0, 0)
  // has length 1.25 and becomes (0.6, 0, 0.8). If the two cancel out, the old direction stays.
  if (length > 1e-5f) moveDirection = turned / length;
  *added = std::sqrt(push.x * push.x + push.z * push.z);
  return AvoidanceVerdict::kMove;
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

// `reach` is the distance to the reachable point measured along moveDirection, so sideways drift
// does not count. Without a navigation it is left as the caller set it.
bool MovementAction::CheckAhead(f32* reach) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return true;
  vec3 reachable = navigation->GetOwnPosition();
  const bool clear = navigation->CanMoveInDirection(moveDirection, moveSpeed, &reachable);
  *reach = vec3::Dot(reachable - navigation->GetOwnPosition(), moveDirection);
  return clear;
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
  extraLookAhead = 0.0f;
}

void FollowPathAction::Stop() {
  MovementAction::Stop();
  CoNavigation* navigation = Navigation();
  if (navigation != nullptr && navigation->GetCurrentPath() == path) navigation->SetCurrentPath(nullptr);
}

s32 FollowPathAction::OnChildrenDone(f32) {
  ReleaseDirectionRequest();
  CoNavigation* navigation = Navigation();
  // The comparison has to come before the path is read: a path's destructor clears the
  // navigation's current path, so a deleted one fails here without being touched.
  if (navigation == nullptr || path == nullptr || navigation->GetCurrentPath() != path) return kSTATUS_Failed;
  // A path made from fewer than two points has no end to walk to.
  if (path->GetLast() == nullptr) return kSTATUS_Failed;
  const vec3 at = navigation->GetOwnPosition();
  const f32 length = path->GetLength();
  // A route's path keeps length -1, so its end is taken from the last node; a path made from given
  // points knows its length.
  const vec3 end = length >= 0.0f ? path->GetPointAtDistance(length) : path->GetLast()->position;
  const f32 endDistance = FlatDistance(at, end);
  goalDistance = endDistance;
  if (endDistance <= navigation->SuccessTolerance) {
    if (path->IsBuilt()) return kSTATUS_Succeeded;
    StopLocomotion();
    return kSTATUS_Running;
  }
  progress = path->GetCurrentDistance();
  // Short of the path's end the look-ahead does not shrink from step to step, so the steering
  // point does not slide back toward the agent. With progress 5 and a stored 6.2 it stays 6.2;
  // with an extra 2 from avoidance it becomes 7.2.
  f32 ahead = std::max(lookAheadDistance, progress + extraLookAhead + 0.2f);
  if (length >= 0.0f) ahead = std::min(ahead, length);
  vec3 onPath, steer;
  if (!path->TryGetPointAtDistance(progress, onPath) || !path->TryGetPointAtDistance(ahead, steer)) {
    StopLocomotion();
    return kSTATUS_Running;
  }
  f32 steerDistance = 0.0f;
  moveDirection = FlatDirection(at, steer, &steerDistance);
  // Written as a negation so that the check runs at the end of a path of known length and on each
  // step of one whose length is -1. A path direction pointing against the way to the steering
  // point means the agent has overshot.
  if (endCheck && !(ahead < length)) {
    vec3 along;
    if (path->GetDirectionAtDistance(ahead, along) && vec3::Dot(along, moveDirection) < 0.0f) return kSTATUS_Failed;
  }
  if (steerDistance < 0.5f) {
    ahead += 1.0f;
    if (length >= 0.0f) ahead = std::min(ahead, length);
    if (!path->TryGetPointAtDistance(ahead, steer)) {
      StopLocomotion();
      return kSTATUS_Running;
    }
    moveDirection = FlatDirection(at, steer, &steerDistance);
  }
  lookAheadDistance = ahead;
  f32 braking = CoNavigation::kNoLimit;
  if (arrive) {
    Entity* followed = target.Get();
    // Braking distance runs down to the edge of the tolerance: 5 from the end with a tolerance of
    // 0.5 leaves 4.5. Behind a followed entity that is still moving there is no braking.
    if (!(followTarget && followed != nullptr && IsEntityMoving(followed)))
      braking = std::max(endDistance - navigation->SuccessTolerance, 0.0f);
  }
  moveSpeed = navigation->ComputeDesiredSpeed(moveDirection, Heading(), braking, 0.0f);
  extraLookAhead = 0.0f;
  // The allowed drift from the path: an invalid distance of 4 and a width of 1.5 give 2.5, and
  // results are held between 0.5 and 3. Beyond it ApplyMovement probes the ground before walking.
  const f32 limit = std::clamp(navigation->GetInvalidDistance() - navigation->GetMovementWidth(), 0.5f, 3.0f);
  offPath = FlatDistance(at, onPath) > limit;
  return IssueMove(end, target.Get(), followTarget);
}

void FollowPathAction::ApplyMovement(f32) {
  f32 added = 0.0f;
  switch (TakeAvoidance(&added)) {
    case AvoidanceVerdict::kWaitForFriend:
      return;
    case AvoidanceVerdict::kBlocked:
      // A blocked agent stands still, so there is nothing to probe; the zero speed still goes out
      // through MoveAlong with the direction kept.
      offPath = false;
      moveSpeed = 0.0f;
      break;
    case AvoidanceVerdict::kMove:
      // A push of 0.25 makes the next decision look 2 units further along the path.
      extraLookAhead = std::max(extraLookAhead, 8.0f * added);
      break;
  }
  if (offPath) {
    f32 reach = 0.0f;
    if (!CheckAhead(&reach)) {
      StopLocomotion();
      const PathNode* committed = path != nullptr ? path->GetLastCommitted() : nullptr;
      // Progress past the committed nodes means the path there is not settled yet, so the agent
      // waits instead of failing.
      if (committed != nullptr && committed->distance < progress) return;
      // With reach 2, a goal at 2.2 is let through because it lies within the slack of the
      // reachable point, and one at 3 fails the move.
      if (goalDistance > reach + kReachSlack) {
        Fail();
        return;
      }
    }
  }
  MoveAlong();
}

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
  // The way to the target as seen at the start. Once the current direction points against it, the
  // agent has gone past.
  if (CoNavigation* navigation = Navigation()) startOffset = target - navigation->GetOwnPosition();
}

s32 MoveToPointAction::OnChildrenDone(f32) {
  ReleaseDirectionRequest();
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr || !Measure(target)) return kSTATUS_Failed;
  const f32 tolerance =
      useDefaultTolerance ? navigation->DefaultDistanceTolerance * 0.75f : navigation->SuccessTolerance;
  if (goalDistance <= tolerance) return kSTATUS_Succeeded;
  if (failWhenPassed && vec3::Dot(moveDirection, startOffset) < 0.0f) return kSTATUS_Failed;
  const f32 braking = arrive ? std::max(goalDistance - tolerance, 0.0f) : CoNavigation::kNoLimit;
  moveSpeed = navigation->ComputeDesiredSpeed(moveDirection, Heading(), braking, 0.0f);
  // Up to 14 decisions in a row off the path data are tolerated and the walk goes on; the 15th
  // queues the get-back child. The count is cleared only on valid ground, so a decision that still
  // finds the agent off it queues another.
  if (direct || navigation->IsOnValidPath()) {
    stuckTicks = 0;
  } else if (++stuckTicks > kStuckSteps) {
    QueueChild(new GetBackOnPathAction(target));
    return kSTATUS_Running;
  }
  return IssueMove(target, nullptr, false);
}

bool MoveToPointAction::OnChildFailed(Action* child) { return Is(child, GetBackOnPathAction::GetStaticType()); }

void MoveToPointAction::ApplyMovement(f32) {
  f32 added = 0.0f;
  switch (TakeAvoidance(&added)) {
    case AvoidanceVerdict::kWaitForFriend:
      return;
    case AvoidanceVerdict::kBlocked:
      moveSpeed = 0.0f;
      MoveAlong();
      return;
    case AvoidanceVerdict::kMove:
      break;
  }
  // Skipped while off the path data, so that the tolerated steps there are not cut short by a
  // failed probe.
  if (!direct && stuckTicks <= 0) {
    f32 reach = 0.0f;
    if (!CheckAhead(&reach) && goalDistance >= reach + kReachSlack) {
      StopLocomotion();
      Fail();
      return;
    }
  }
  MoveAlong();
}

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
  ReleaseDirectionRequest();
  CoNavigation* navigation = Navigation();
  Entity* entity = target.Get();
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (navigation == nullptr || transform == nullptr) return kSTATUS_Failed;
  const vec3 at = navigation->GetOwnPosition();
  vec3 goal = transform->GetWorldPosition() +
              (localOffset ? quat::Rotate(transform->GetWorldRotation(), offset) : offset);
  goalDistance = FlatDistance(at, goal);
  targetMoving = IsEntityMoving(entity);
  const f32 tolerance = ArrivalTolerance(*navigation, follow);
  if (goalDistance <= tolerance) {
    if (follow && targetMoving) {
      StopLocomotion();
      return kSTATUS_Running;
    }
    return kSTATUS_Succeeded;
  }
  if (direct || navigation->IsOnValidPath()) {
    stuckTicks = 0;
  } else if (++stuckTicks > kStuckSteps) {
    QueueChild(new GetBackOnPathAction(goal));
    return kSTATUS_Running;
  }
  CoPhysics* physics = entity->GetComponent<CoPhysics>();
  const vec3 velocity = physics != nullptr ? physics->GetVelocity() : vec3(0, 0, 0);
  if (follow && physics != nullptr) {
    // Lead a moving target by half a second where the lead is walkable.
    const vec3 lead = goal + velocity * 0.5f;
    const vec3 heading = Heading();
    // The lead is taken only if it lies further along the agent's heading than the goal; a target
    // running toward the agent would otherwise pull the aim back. At speed 4 the lead is 2 units.
    if (vec3::Dot(lead - at, heading) > vec3::Dot(goal - at, heading) &&
        (direct || IsPositionPathable(lead, navigation->GetMovementWidth() + 2.0f)))
      goal = lead;
  }
  f32 reach = 0.0f;
  moveDirection = FlatDirection(at, goal, &reach);
  // goalDistance is above the tolerance here, so only the lead point can be this near. So short a
  // gap gives no steady direction, so the agent takes the target's own course, or stands if the
  // target moves slower than 1.
  if (reach <= std::min(tolerance, 0.5f)) {
    f32 speed = 0.0f;
    moveDirection = FlatDirection(vec3(0, 0, 0), velocity, &speed);
    if (velocity.Length() < 1.0f) {
      moveSpeed = 0.0f;
      StopLocomotion();
      return kSTATUS_Running;
    }
  }
  const f32 braking = arrive ? std::max(goalDistance - tolerance, 0.0f) : CoNavigation::kNoLimit;
  const f32 endSpeed = std::max(vec3::Dot(moveDirection, velocity), 0.0f);
  moveSpeed = navigation->ComputeDesiredSpeed(moveDirection, Heading(), braking, endSpeed);
  return IssueMove(goal, entity, targetMoving);
}

bool MoveToEntityAction::OnChildFailed(Action* child) { return Is(child, GetBackOnPathAction::GetStaticType()); }

void MoveToEntityAction::ApplyMovement(f32) {
  f32 added = 0.0f;
  switch (TakeAvoidance(&added)) {
    case AvoidanceVerdict::kWaitForFriend:
      return;
    case AvoidanceVerdict::kBlocked:
      StopLocomotion();
      return;
    case AvoidanceVerdict::kMove:
      break;
  }
  if (!direct && stuckTicks <= 0) {
    f32 reach = 0.0f;
    if (!CheckAhead(&reach) && goalDistance >= reach + kReachSlack) {
      StopLocomotion();
      if (!targetMoving) Fail();
      return;
    }
  }
  MoveAlong();
}

// --- PathToPointAction ---------------------------------------------------------------

namespace {

// A route request from `from` to `to` for the navigation's agent; false
// when the queue refused it.
bool RequestRouteFor(PathResultListener* listener, CoNavigation* navigation, const vec3& from, const vec3& to) {
  // Dropping earlier requests leaves the listener waiting for one answer at most. The cost
  // modifier passes to an accepted request; a refused one leaves it here to be freed.
  CancelPathRequests(listener);
  HLGCostModifier* costs = navigation->CreateCostModifier();
  if (RequestHighLevelPath(listener, from, to, costs) != -1) return true;
  delete costs;
  return false;
}

}  // namespace

RTTIType* PathToPointAction::GetStaticType() {
  return ActionRecord<PathToPointAction>(&ClassFactory<PathToPointAction>);
}

PathToPointAction::PathToPointAction(bool arriveFlag, const vec3& point) : target(point) {
  Type = GetStaticType();
  arrive = arriveFlag;
}

// The requests go first so that no result finds a dead listener, then the children, because a
// follower holds a bare pointer to the path that is freed last.
PathToPointAction::~PathToPointAction() {
  CancelPathRequests(this);
  ClearQueue();
  delete path;
}

namespace {

// Off the path data: the route and its requests go, and the get-back child
// walks toward the goal until the agent stands on pathable ground again.
template <class RoutedAction>
void DropRouteForGetBack(RoutedAction& action, CoNavigation* navigation) {
  CancelPathRequests(&action);
  action.ClearQueue();
  delete action.path;
  action.path = nullptr;
  action.routeRequested = false;
  if (navigation != nullptr) action.QueueChild(new GetBackOnPathAction(navigation->GoalPosition));
}

}  // namespace

void PathToPointAction::RequestRoute() {
  CoNavigation* navigation = Navigation();
  routeRequested = navigation != nullptr && RequestRouteFor(this, navigation, navigation->GetOwnPosition(), target);
}

void PathToPointAction::EnterGetBack() { DropRouteForGetBack(*this, Navigation()); }

void PathToPointAction::Start() {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return;
  if (!navigation->IsOnValidPath()) {
    EnterGetBack();
    return;
  }
  RequestRoute();
  // An agent already under way walks straight at the target until the route arrives; an idle one
  // waits in place.
  if (!navigation->WasIdle) QueueChild(new MoveToPointAction(arrive, target, false, false, false));
}

void PathToPointAction::Stop() {
  MovementAction::Stop();
  CancelPathRequests(this);
  delete path;
  path = nullptr;
  routeRequested = false;
}

void PathToPointAction::OnHighLevelPathResult(const HighLevelPathResult& result) {
  routeRequested = false;
  if (!result.found || result.legs == nullptr) {
    FreePathLegs(result.legs);
    Fail();
    return;
  }
  // The old follower goes before the path it points at. The legs pass to the new ReferencePath,
  // which frees them.
  ClearQueue();
  delete path;
  path = new ReferencePath(Navigation(), result.requestId, result.legs);
  QueueChild(new FollowPathAction(nullptr, arrive, path, false, false));
}

// Stands still while a route is awaited, otherwise asks for one on valid ground or queues a
// get-back child off it. The same branch restarts planning after a get-back child has succeeded or
// a request was refused.
s32 PathToPointAction::OnChildrenDone(f32) {
  ReleaseDirectionRequest();
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return kSTATUS_Failed;
  if (routeRequested) {
    StopLocomotion();
    return kSTATUS_Running;
  }
  if (navigation->IgnorePath || navigation->IsOnValidPath()) {
    stuckTicks = 0;
    RequestRoute();
  } else {
    ++stuckTicks;
    EnterGetBack();
  }
  return kSTATUS_Running;
}

void PathToPointAction::OnChildSucceeded(Action* child) {
  if (Is(child, FollowPathAction::GetStaticType())) Succeed();
}

bool PathToPointAction::OnChildFailed(Action* child) { return !Is(child, MoveToPointAction::GetStaticType()); }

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

PathToEntityAction::~PathToEntityAction() {
  CancelPathRequests(this);
  ClearQueue();
  delete path;
}

bool PathToEntityAction::OnRoute() const {
  return routeRequested || Is(GetActiveChild(), FollowPathAction::GetStaticType());
}

// Can be called again while the direct walker is active: the walker stays and only the route, its
// request and its path are dropped. With another child the queue is cleared first, because a
// follower points at the path.
void PathToEntityAction::GoDirect() {
  const bool walking = Is(GetActiveChild(), MoveToEntityAction::GetStaticType());
  if (!walking) ClearQueue();
  CancelPathRequests(this);
  delete path;
  path = nullptr;
  routeRequested = false;
  if (!walking) QueueChild(new MoveToEntityAction(target.Get(), offset, localOffset, follow, false, arrive));
}

void PathToEntityAction::Replan() {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return;
  goalAtRequest = plannedGoal = navigation->GoalPosition;
  vec3 start = navigation->GetOwnPosition();
  // Starts from the agent's place on the old path, not its own position, so that the new route
  // joins the one being walked. That path and its follower stay in use until the result arrives.
  if (path != nullptr && path->GetLast() != nullptr) {
    const f32 along = std::min(path->GetCurrentDistance(), path->GetLast()->distance);
    vec3 point;
    if (path->TryGetPointAtDistance(along, point)) start = point;
  }
  routeRequested = RequestRouteFor(this, navigation, start, plannedGoal);
}

void PathToEntityAction::EnterGetBack() { DropRouteForGetBack(*this, Navigation()); }

void PathToEntityAction::Start() {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return;
  goalAtRequest = plannedGoal = navigation->GoalPosition;
  if (!navigation->WasIdle) GoDirect();
}

void PathToEntityAction::Stop() {
  MovementAction::Stop();
  CancelPathRequests(this);
  if (arrive) StopLocomotion();
  delete path;
  path = nullptr;
  routeRequested = false;
}

s32 PathToEntityAction::Update(f32) {
  ReleaseDirectionRequest();
  CoNavigation* navigation = Navigation();
  Entity* goalEntity = navigation != nullptr ? navigation->GetTargetEntity() : nullptr;
  if (goalEntity == nullptr) return kSTATUS_Failed;
  const f32 tolerance = ArrivalTolerance(*navigation, follow);
  Action* first = GetActiveChild();
  // With a movement child running, four steps out of five end here; without one the full decision
  // is made at once.
  if (++pollTicks < 5 && Is(first, MovementAction::GetStaticType())) return kSTATUS_Running;
  pollTicks = 0;
  const f32 width = navigation->GetMovementWidth();
  // The goal may lie off the path data for a while: a moving target is waited out, a standing one
  // fails the action.
  if (!navigation->IgnorePath && !IsPositionPathable(navigation->GoalPosition, width))
    return IsEntityMoving(goalEntity) ? kSTATUS_Running : kSTATUS_Failed;
  if (Is(first, GetBackOnPathAction::GetStaticType())) return kSTATUS_Running;
  // The count rises once per full decision, so with a walking child the 15 it takes span 75 steps.
  // Without a child the get-back comes at once.
  if (navigation->IgnorePath || navigation->IsOnValidPath()) {
    stuckTicks = 0;
  } else if (++stuckTicks > kStuckSteps || first == nullptr) {
    EnterGetBack();
    return kSTATUS_Running;
  }
  const bool onRoute = OnRoute();
  const bool direct = Is(first, MoveToEntityAction::GetStaticType());
  if (navigation->IgnorePath) {
    if (!direct) GoDirect();
    return kSTATUS_Running;
  }
  // Going direct starts within 12 units of a slow target but is kept up to 24, so the agent does
  // not switch back and forth at the edge. A fast target widens the 12: at speed 15 it is 12 + 12
  // * 0.5 = 18, and from 25 up it is 24.
  f32 range = 24.0f;
  if (!direct) {
    range = 12.0f;
    CoPhysics* physics = goalEntity->GetComponent<CoPhysics>();
    const f32 speed = physics != nullptr ? physics->GetVelocity().Length() : 0.0f;
    if (speed > 5.0f) range += 12.0f * std::clamp((speed - 5.0f) * 0.05f, 0.0f, 1.0f);
  }
  bool canGoDirect = false;
  if (navigation->GoalDistance - tolerance <= range) {
    const vec3 at = navigation->GetOwnPosition();
    const vec3& goal = navigation->GoalPosition;
    canGoDirect = navigation->CanMoveDirectly(goal, nullptr) &&
                  !GetPathObstructionSet().IsSegmentBlocked(vec4(at.x, at.z, goal.x - at.x, goal.z - at.z), width);
  }
  // The goal's drift is weighed against the distance left: 12 units of drift is 0.4 at 30 away and
  // forces a new choice, but only 0.12 at 100.
  const bool movedFar = FlatDistance(navigation->GoalPosition, goalAtRequest) / navigation->GoalDistance > 0.33f;
  // A route in use or awaited is kept while the goal stays near where it was planned, even if the
  // direct way is open. A direct walk gives way to a route when its way closes. The choice at the
  // bottom is left for an agent doing neither, or one on a route whose goal has moved far.
  if (onRoute && !movedFar) {
    if (direct && !canGoDirect) Replan();
    return kSTATUS_Running;
  }
  if (!onRoute && direct) {
    if (!canGoDirect) Replan();
    return kSTATUS_Running;
  }
  if (canGoDirect)
    GoDirect();
  else
    Replan();
  return kSTATUS_Running;
}

void PathToEntityAction::OnHighLevelPathResult(const HighLevelPathResult& result) {
  // GoDirect and EnterGetBack clear the flag, so a late answer is dropped here; its legs still
  // have to be freed.
  if (!routeRequested) {
    FreePathLegs(result.legs);
    return;
  }
  if (!result.found || result.legs == nullptr) {
    FreePathLegs(result.legs);
    routeRequested = false;
    Fail();
    return;
  }
  ClearQueue();
  delete path;
  path = new ReferencePath(Navigation(), result.requestId, result.legs);
  routeRequested = false;
  QueueChild(new FollowPathAction(target.Get(), arrive, path, follow, false));
}

s32 PathToEntityAction::OnChildrenDone(f32) {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr || target.Get() == nullptr) return kSTATUS_Failed;
  const f32 tolerance = ArrivalTolerance(*navigation, follow);
  if (tolerance >= navigation->GoalDistance) return kSTATUS_Succeeded;
  StopLocomotion();
  return kSTATUS_Running;
}

bool PathToEntityAction::OnChildFailed(Action* child) {
  if (!Is(child, MoveToEntityAction::GetStaticType())) return true;
  // A direct walk that fails is answered with a route, unless one is already in use or awaited.
  if (!OnRoute()) Replan();
  return false;
}

// --- GetBackOnPathAction -------------------------------------------------------------

RTTIType* GetBackOnPathAction::GetStaticType() {
  return ActionRecord<GetBackOnPathAction>(&ClassFactory<GetBackOnPathAction>);
}

GetBackOnPathAction::GetBackOnPathAction(const vec3& point) : target(point) { Type = GetStaticType(); }

// Walks with `direct` set because the agent is off the path data: an ordinary point walk would
// queue a get-back child of its own after 15 decisions there.
void GetBackOnPathAction::QueueEscape() { QueueChild(new MoveToPointAction(true, escapeTarget, false, true, true)); }

void GetBackOnPathAction::Start() {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return;
  const vec3 at = navigation->GetOwnPosition();
  // Used both to search for a spot and to decide that the agent is back on the path; a tolerance
  // of 0.5 and a width of 1 give 3.5.
  clearRadius = navigation->DefaultDistanceTolerance + navigation->GetMovementWidth() + 2.0f;
  f32 length = 0.0f;
  vec3 toward = FlatDirection(at, target, &length);
  if (length <= 0.0f) toward = vec3(0, 0, 1);
  escapeTarget = FindEscape(at, toward, clearRadius, 8.0f, target);
  vec3 d = escapeTarget - at;
  d.Normalize();
  // A horizontal perpendicular: for d = (0, 0, 1) it is (-1, 0, 0). It is normalised again because
  // d can have height. The list holds ahead, both sides, back and the sides once more, and index 0
  // stands for the escape queued below.
  vec3 p(-d.z, 0.0f, d.x);
  p.Normalize();
  directions.SetCount(0);
  for (const vec3& v : {d, p, p * -1.0f, d * -1.0f, p, p * -1.0f}) directions.PushBack(v);
  directionIndex = 0;
  QueueEscape();
  deadline = WorldTime(navigation->GetOwner()) + kGetBackSeconds;
  checkpoint = at;
  stuckTime = 0.0f;
  checkpointTimer = 0.0f;
}

void GetBackOnPathAction::NextEscapeDirection() {
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr || directions.IsEmpty()) return;
  // After the six directions are used up the set turns by 45 degrees and the sweep narrows by 10,
  // down to 10, so the next round tries new headings. (0, 0, 1) becomes (0.707, 0, 0.707).
  if (++directionIndex >= s32(directions.Count())) {
    directionIndex = 0;
    // Half a right angle further round about the vertical axis.
    const f32 c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    for (vec3& v : directions) v = vec3(v.x * c + v.z * s, v.y, -v.x * s + v.z * c);
    sweepAngle = std::max(sweepAngle - 10.0f, 10.0f);
  }
  const vec3 at = navigation->GetOwnPosition();
  const vec3& direction = directions[u32(directionIndex)];
  const vec3 probe = at + direction * 5.0f;
  escapeTarget = probe;
  // With no pathable point found the agent walks 5 units that way; the probe is put back in case
  // the search has written over it.
  if (!FindNearestPathablePoint(at, direction, 5.0f, &escapeTarget, clearRadius, 10.0f, 2.0f, sweepAngle))
    escapeTarget = probe;
  ClearQueue();
  QueueEscape();
}

s32 GetBackOnPathAction::Update(f32 dt) {
  ReleaseDirectionRequest();
  CoNavigation* navigation = Navigation();
  if (navigation == nullptr) return kSTATUS_Failed;
  Entity* entity = navigation->GetOwner();
  const vec3 at = navigation->GetOwnPosition();
  if (IsPositionPathable(at, clearRadius)) return kSTATUS_Succeeded;
  if (navigation->AllowTeleportBackToPath) {
    stuckTime += dt;
    // Time in view does not count, so the jump needs more than 6 seconds in a row unseen.
    if (IsEntityInAnyPlayerView(entity)) stuckTime = 0.0f;
    if (stuckTime > kGetBackSeconds) {
      f32 length = 0.0f;
      const vec3 toward = FlatDirection(at, escapeTarget, &length);
      escapeTarget = FindEscape(at, toward, clearRadius, 10.0f, escapeTarget);
      CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
      if (transform != nullptr && !IsEntityInAnyPlayerView(entity)) {
        transform->SetWorldPosition(escapeTarget);
        return kSTATUS_Succeeded;
      }
    }
  } else if (WorldTime(entity) >= deadline) {
    SendNavigationMessage(StuckEntityMessage::GetStaticType(), entity);
    return kSTATUS_Failed;
  }
  checkpointTimer += dt;
  if (checkpointTimer > 1.0f) {
    checkpointTimer = 0.0f;
    // 0.5625 is 0.75 squared: less than 0.75 units since the last checkpoint, about a second ago,
    // counts as getting nowhere, and the next direction is tried.
    if ((at - checkpoint).LengthSquared() < 0.5625f) NextEscapeDirection();
    checkpoint = at;
  }
  return kSTATUS_Running;
}

// No type test is needed, as the walk from QueueEscape is the only child this action queues.
void GetBackOnPathAction::OnChildSucceeded(Action*) { Succeed(); }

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
