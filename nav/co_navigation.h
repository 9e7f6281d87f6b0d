// CoNavigation: the component through which every agent the game moves on
// its own (companions, monsters, cutscene actors, waypoint walkers)
// receives its movement goals: a point, an entity with an offset, a list
// of points, or an entity to follow, with an arrival and a success
// tolerance. Its state machine (the eight states of
// nav/navigation_states.h) turns a goal into queued movement actions and
// reports the outcome with the result messages of nav/nav_messages.h; the
// component refreshes the goal every step, answers the speed rule the
// movement actions use, and runs each step's movement task, which hands
// the chosen direction and speed to the entity's CoLocomotion.
//
// A tolerance of -1 means "the default": DefaultDistanceTolerance (0.4
// once attached) for arrival and three quarters of the arrival tolerance
// for success. Commands given while the state machine is locked are
// refused; non-finite points and offsets stop the agent instead of moving
// it. Without a CoLocomotion nothing is driven and the maximum speed
// reads 0.
//
// Record "CoNavigation" (parent Component, factory, tag 55); entities
// cache it in their navigation slot and the world keeps it in its
// navigation list.
//
// Ownership: the entity owns the component; the component owns its state
// machine (states and actions) and holds a count on its target entity. It
// does not own CurrentPath. Threads: commands, Update and messages run on
// the thread that steps the worlds; the movement task may run on a worker
// of the world's dispatcher, touching only its own component, its first
// action and that action's data. Failures: see the notes above; a lost
// target entity ends the move.
#pragma once

#include <cfloat>

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/threads/task_dispatcher.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

class CoControllerAgent;
class CoLocomotion;
class CoPhysics;
class HLGCostModifier;
class MovementPath;
class TaskDispatcher;

namespace NavCore {
class MovementAction;
}

class CoNavigation : public Component {
public:
  static constexpr const char* kTypeName = "CoNavigation";
  static constexpr EntitySlot kEntitySlot = kSLOT_Navigation;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The states (nav/navigation_states.h).
  class BaseState;
  class Idle;
  class GetBackOnPath;
  class MoveToPointState;
  class MoveToEntityState;
  class PathToPointState;
  class FollowSpecificPathState;
  class PathToEntityState;
  class FollowInFormationState;

  // Steps between two checks of whether the agent stands on path data.
  static constexpr s32 kValidCheckInterval = 30;
  // "Unset" for the speed rule's limits and braking distances.
  static constexpr f32 kNoLimit = FLT_MAX;

  CoNavigation();
  ~CoNavigation() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPeerAdded(Component* peer) override;

  // --- Commands (each aborts the running move first) ---
  // The four moves return the action they queued, or null when the goal
  // was already reached (or the command was refused).
  NavCore::MovementAction* MoveToPoint(const vec3& point, f32 tolerance, f32 successTolerance, bool stopAtDestination,
                                       bool failWhenPassed, bool direct);
  NavCore::MovementAction* MoveToEntity(Entity* entity, const vec3& offset, bool offsetIsLocal, f32 tolerance,
                                        f32 successTolerance, bool stopAtDestination, bool direct);
  NavCore::MovementAction* PathToPoint(const vec3& point, f32 tolerance, f32 successTolerance);
  NavCore::MovementAction* PathToEntity(Entity* entity, const vec3& offset, bool offsetIsLocal, f32 tolerance,
                                        f32 successTolerance, bool stopAtDestination);
  // Fewer than one point: the agent stops.
  void FollowSpecificPath(const Array<vec3>& points);
  void FollowInFormation(Entity* entity, const vec3& offset, bool offsetIsLocal, f32 tolerance, f32 successTolerance,
                         bool orientWhenInPlace);
  // The own position becomes the goal (the running move is aborted).
  void Stop();

  // --- Queries ---
  bool IsMoving() const;
  bool IsOnValidPath() const;
  f32 GetMovementWidth() const;
  HLGCostModifier* CreateCostModifier() const;
  f32 GetInvalidDistance() const;
  void SetCurrentPath(MovementPath* path);
  MovementPath* GetCurrentPath() const { return CurrentPath; }
  // The speed rule; a braking distance of kNoLimit brakes for nothing.
  f32 ComputeDesiredSpeed(const vec3& direction, const vec3& heading, f32 brakingDistance, f32 brakingEndSpeed);
  f32 GetSlowestApproachSpeed(f32 distance, f32 endSpeed);
  bool CanMoveDirectly(const vec3& destination, vec3* reachable);
  bool CanMoveInDirection(const vec3& direction, f32 speed, vec3* reachable);
  Entity* GetFollowTarget();
  vec3 GetTargetPoint();
  // The entity's position plus `offset` (rotated by the entity when
  // OffsetIsLocal); the offset itself without a transform.
  vec3 ComputeGoalPoint(Entity* entity, const vec3& offset) const;
  Entity* GetTargetEntity() { return TargetEntity.Get(); }
  BaseState* GetCurrentState() const;
  // The own position (origin without a transform).
  vec3 GetOwnPosition() const;
  CoLocomotion* GetLocomotion() const;

  // The movement task's body: the first running movement action's
  // threaded update, then WasIdle cleared.
  void RunMovementTask(TaskDispatcher::ThreadTask* task);

  // --- Used by the states ---
  bool UpdateGoal();
  // Switches to the named state; true when it is current afterwards.
  bool SwitchState(const Name& className);
  void SwitchToIdle();

  // Fields (see the type's description).
  EntityRef TargetEntity;
  vec3 TargetOffset{0, 0, 0};
  bool OffsetIsLocal = false;
  bool Following = false;
  bool DrivesLocomotion = true;
  bool WasIdle = true;
  s32 ValidCheckCountdown = 1;
  vec3 LastValidPosition{0, 0, 0};
  vec3 GoalPosition{0, 0, 0};
  f32 GoalDistance = -1.0f;
  f32 FormationLag = 0.0f;
  MovementPath* CurrentPath = nullptr;
  f32 ArrivalTolerance = -1.0f;
  f32 SuccessTolerance = -1.0f;
  f32 DefaultDistanceTolerance = -1.0f;
  f32 FollowDistance = -1.0f;
  f32 DesiredInvalidDistance = -1.0f;
  f32 MovementWidthOverride = -1.0f;
  f32 FollowerCohesionTime = 5.0f;
  f32 StopTime = 0.2f;
  f32 LeaderSpeedCap = 1.0e9f;
  bool StopAtDestination = true;
  bool AllowTeleportBackToPath = true;
  bool IgnorePath = false;
  bool IgnorePathObstructions = false;
  s32 LookAtRequestSlot = -1;
  TaskInstance<CoNavigation> MovementTask;
  f32 TaskTimeStep = 0.0f;
  bool MovedThisStep = false;
  // A move issued by a walk on the entity's action queue (a cutscene's)
  // waits here for the next movement task: the queue steps after the
  // navigation, whose update clears MovedThisStep first.
  bool QueuedMovePending = false;

private:
  // False (after a warning) while the state machine is locked.
  bool AcceptsCommand(const char* command);
  // A goal that is not finite is refused with a warning, and the agent
  // stops: true then.
  bool StopsOnNonFinite(const char* command, const char* what, bool finite);
  void BeginMove(f32 tolerance, f32 successTolerance, bool stopAtDestination);
  void SetTargetPoint(bool stopAtDestination, const vec3& point, f32 tolerance, f32 successTolerance);
  void SetTargetEntity(Entity* entity, const vec3& offset, bool offsetIsLocal, bool following, f32 tolerance,
                       f32 successTolerance, bool stopAtDestination);
  // Switches to the state and readies it; false when the agent is Idle
  // afterwards or the switch was refused.
  bool EnterMoveState(const Name& className);
  void RefreshValidPosition();
};

// The entity's controller when it is a CoControllerAgent (or derived).
CoControllerAgent* GetControllerAgent(Entity* entity);
// Whether the entity moves: by its navigation's state while that drives
// the locomotion, else by its physics' horizontal speed; false otherwise.
bool IsEntityMoving(Entity* entity);
// Whether the physics component is a vehicle body.
bool IsVehiclePhysics(const CoPhysics* physics);

// The movement tasks of one world step (the world's navigation pass runs
// them through the navigation hooks): the components of `navigation` that
// moved this step run their task, inline, or, with the threaded switch on
// and a dispatcher given, as tasks on `jobs` (the caller finishes them).
void RunNavigationMovementTasks(f32 dt, const Array<Component*>& navigation, TaskDispatcher* jobs);
// Off by default.
void SetNavigationTasksThreaded(bool threaded);
bool AreNavigationTasksThreaded();
// The task array's slots, for the world: a new slot at the end, the
// number submitted, and emptying it (the slots are kept for reuse).
TaskInstance<CoNavigation>* AllocNavigationTask();
void SubmitNavigationTasks(TaskDispatcher* jobs);
void ClearNavigationTasks();
u32 GetNavigationTaskCount();

// The entity's world position; false for a null entity or one without a
// transform.
bool PositionOf(Entity* entity, vec3& out);
