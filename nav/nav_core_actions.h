// The movement actions the navigation states queue on CoNavigation's
// state machine. Each measures the agent against a goal every step,
// chooses a horizontal direction and a speed (the component's speed rule)
// and marks the component as moved; the component's movement task later
// in the step hands the choice to the entity's CoLocomotion
// (ApplyMovement).
//
// They re-plan by replacing their own children: a path-to action walks
// straight at its goal while the route is searched, swaps in a path
// follower once the route arrives (re-planning toward a target that moved
// away) and falls back to a get-back-on-path child when the agent spends
// 15 steps off the path data. The get-back action walks to free spots
// around the agent, sweeping six directions, until it stands on path
// data again; after 6 s it reports a StuckEntityMessage and fails, or,
// when teleporting is allowed, puts an agent nobody sees onto a free spot.
//
// Records under the full class names ("NavCore::MovementAction" and so
// on), parent Action; NavCore::MovementAction has no factory.
//
// Ownership: as Action; entity targets are counted references; paths are
// borrowed. Threads: the thread that steps the worlds, except
// ApplyMovement, which the movement task may run on a worker.
// Failures: a missing navigation, transform or target fails the action.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "nav/path_requests.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/action.h"

class CoNavigation;
class Entity;
class MovementPath;
class ReferencePath;

namespace NavCore {

class MovementAction : public Action {
public:
  static constexpr const char* kTypeName = "NavCore::MovementAction";
  static RTTIType* GetStaticType();

  void Stop() override;
  // The threaded update: hands the chosen movement to locomotion.
  virtual void ApplyMovement(f32 dt);

  // The owner when it is the navigation; else (the action queued on
  // another component, such as an action queue) the owner entity's.
  CoNavigation* Navigation() const;

  bool arrive = true;
  bool applyPending = false;
  s32 directionRequest = -1;
  vec3 moveDirection{0, 0, 0};
  f32 moveSpeed = 0.0f;
  f32 goalDistance = 0.0f;

protected:
  MovementAction() = default;
  // Hands the choice to avoidance and records it for the movement task;
  // returns running.
  s32 IssueMove(const vec3& goal, Entity* approached, bool ignoreTargetBlockers);
  // What the step's avoidance result asks of the move, read by
  // ApplyMovement: go on (moveDirection turned by the avoidance, `added`
  // the horizontal length of what was added), wait for a friend in the way
  // (the agent is stopped), or stop for a body or obstruction.
  enum class AvoidanceVerdict { kMove, kWaitForFriend, kBlocked };
  AvoidanceVerdict TakeAvoidance(f32* added);
  // Releases the held direction request.
  void ReleaseDirectionRequest();
  // Stops the agent (zero move input).
  void StopLocomotion();
  // moveDirection and goalDistance toward `goal` from the agent; false
  // without a navigation.
  bool Measure(const vec3& goal);
  // The agent's horizontal heading.
  vec3 Heading() const;
  // The chosen velocity to locomotion.
  void MoveAlong();
  // The look-ahead check: false when it fails, with the projection of the
  // reachable point on moveDirection.
  bool CheckAhead(f32* reach);
};

class FollowPathAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::FollowPathAction";
  static RTTIType* GetStaticType();
  FollowPathAction() : FollowPathAction(nullptr, true, nullptr, false, false) {}
  FollowPathAction(Entity* followed, bool arrive, MovementPath* path, bool followTarget, bool endCheck);

  void Start() override;
  void Stop() override;
  s32 OnChildrenDone(f32 dt) override;
  void ApplyMovement(f32 dt) override;

  MovementPath* path;
  bool followTarget;
  bool endCheck;
  EntityRef target;
  f32 lookAheadDistance = 0.0f;
  f32 extraLookAhead = 0.0f;
  bool offPath = false;
  f32 progress = 0.0f;
};

class MoveToPointAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::MoveToPointAction";
  static RTTIType* GetStaticType();
  MoveToPointAction() : MoveToPointAction(true, vec3(0, 0, 0), false, false, false) {}
  MoveToPointAction(bool arrive, const vec3& target, bool failWhenPassed, bool direct, bool useDefaultTolerance);

  void Start() override;
  s32 OnChildrenDone(f32 dt) override;
  bool OnChildFailed(Action* child) override;
  void ApplyMovement(f32 dt) override;

  vec3 target;
  bool failWhenPassed;
  bool direct;
  bool useDefaultTolerance;
  s32 stuckTicks = 0;
  vec3 startOffset{0, 0, 0};
};

class MoveToEntityAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::MoveToEntityAction";
  static RTTIType* GetStaticType();
  MoveToEntityAction() : MoveToEntityAction(nullptr, vec3(0, 0, 0), false, false, false, true) {}
  MoveToEntityAction(Entity* target, const vec3& offset, bool localOffset, bool follow, bool direct, bool arrive);

  s32 OnChildrenDone(f32 dt) override;
  bool OnChildFailed(Action* child) override;
  void ApplyMovement(f32 dt) override;

  EntityRef target;
  vec3 offset;
  bool localOffset;
  bool follow;
  bool direct;
  s32 stuckTicks = 0;
  bool targetMoving = false;
};

class PathToPointAction : public MovementAction, public PathResultListener {
public:
  static constexpr const char* kTypeName = "NavCore::PathToPointAction";
  static RTTIType* GetStaticType();
  PathToPointAction() : PathToPointAction(true, vec3(0, 0, 0)) {}
  PathToPointAction(bool arrive, const vec3& target);
  ~PathToPointAction() override;

  void Start() override;
  void Stop() override;
  s32 OnChildrenDone(f32 dt) override;
  bool OnChildFailed(Action* child) override;
  void OnChildSucceeded(Action* child) override;
  void OnHighLevelPathResult(const HighLevelPathResult& result) override;

  vec3 target;
  ReferencePath* path = nullptr;
  bool routeRequested = false;
  s32 stuckTicks = 0;

private:
  void RequestRoute();
  void EnterGetBack();
};

class PathToEntityAction : public MovementAction, public PathResultListener {
public:
  static constexpr const char* kTypeName = "NavCore::PathToEntityAction";
  static RTTIType* GetStaticType();
  PathToEntityAction() : PathToEntityAction(nullptr, vec3(0, 0, 0), false, false, true) {}
  PathToEntityAction(Entity* target, const vec3& offset, bool localOffset, bool follow, bool arrive);
  ~PathToEntityAction() override;

  void Start() override;
  void Stop() override;
  s32 Update(f32 dt) override;
  s32 OnChildrenDone(f32 dt) override;
  bool OnChildFailed(Action* child) override;
  void OnHighLevelPathResult(const HighLevelPathResult& result) override;

  EntityRef target;
  vec3 offset;
  bool localOffset;
  bool follow;
  ReferencePath* path = nullptr;
  bool routeRequested = false;
  vec3 goalAtRequest{0, 0, 0};
  vec3 plannedGoal{0, 0, 0};
  s32 pollTicks = 5;
  s32 stuckTicks = 0;

private:
  void GoDirect();
  void Replan();
  void EnterGetBack();
  bool OnRoute() const;
};

class GetBackOnPathAction : public MovementAction {
public:
  static constexpr const char* kTypeName = "NavCore::GetBackOnPathAction";
  static RTTIType* GetStaticType();
  GetBackOnPathAction() : GetBackOnPathAction(vec3(0, 0, 0)) {}
  explicit GetBackOnPathAction(const vec3& target);

  void Start() override;
  s32 Update(f32 dt) override;
  void OnChildSucceeded(Action* child) override;

  vec3 target;
  Array<vec3> directions{kMEMTAG_Container};
  s32 directionIndex = 0;
  f32 sweepAngle = 45.0f;
  vec3 escapeTarget{0, 0, 0};
  f32 deadline = 0.0f;
  f32 stuckTime = 0.0f;
  f32 clearRadius = 0.0f;
  vec3 checkpoint{0, 0, 0};
  f32 checkpointTimer = 0.0f;

private:
  void NextEscapeDirection();
  void QueueEscape();
};

// Whether any player sees the entity (its bounding sphere against a
// player's view). Navigation sits below the cameras, which install the
// test; without one every entity counts as unseen.
using EntityViewTest = bool (*)(Entity* entity);
void SetEntityViewTest(EntityViewTest test);
bool IsEntityInAnyPlayerView(Entity* entity);

// Registers the records of the seven classes; a second call does nothing.
void RegisterMovementActions();

}  // namespace NavCore
