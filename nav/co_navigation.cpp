/*
 * Turns movement commands into states of an agent's state machine and keeps the goal, path and
 * tolerances those states work with. A move command checks that the machine takes it, aborts the
 * old move, stores the new target, enters the matching state and calls its Begin. Update refreshes
 * the goal and its distance and reports a lost target to the state. RunNavigationMovementTasks
 * then applies the pending movement actions of the agents that moved, inline or as jobs on the
 * dispatcher. The speed and path queries read the same fields, so a target must be stored before
 * its state is entered.
 */
#include "nav/co_navigation.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <cmath>

#include "core/log/log.h"
#include "game/player/co_controller_agent.h"
#include "game/player/locomotion/co_locomotion.h"
#include "nav/actions/co_action_queue.h"
#include "nav/movement_path.h"
#include "nav/nav_core_actions.h"
#include "nav/nav_messages.h"
#include "nav/navigation_graph.h"
#include "nav/navigation_states.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/path_requests.h"
#include "nav/route_planning.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/state_machine.h"
#include "physics/co_physics.h"

namespace {

// A class the navigation tests with is-a but does not own: its record is
// found by name once; until it is registered every test answers false,
// and the name is looked up again only after more classes registered.
class TypeByName {
public:
  explicit TypeByName(const char* name) : m_name(name) {}
  RTTIType* Get() {
    RTTIType* type = m_type.load(std::memory_order_acquire);
    if (type != nullptr) return type;
    // The count is read before the lookup, so a class registered while FindByName runs makes the
    // stored count stale and the next call looks again.
    const u32 registered = RTTIType::GetRegistrationCount();
    if (m_seen.load(std::memory_order_acquire) == registered) return nullptr;
    type = RTTIType::FindByName(Name::Intern(m_name, kNAME_Find));
    // The type is stored before the count: a thread that sees the new count can then rely on the
    // lookup for that count being finished.
    m_type.store(type, std::memory_order_release);
    m_seen.store(registered, std::memory_order_release);
    return type;
  }
  bool Holds(const RTTIType* type) {
    RTTIType* base = Get();
    return base != nullptr && IsA(type, base);
  }

private:
  const char* m_name;
  std::atomic<RTTIType*> m_type{nullptr};
  // The start value matches no count reached in practice, so the first Get performs a lookup
  // instead of answering null.
  std::atomic<u32> m_seen{~0u};
};

TypeByName g_controllerAgentType("CoControllerAgent");
TypeByName g_physicsType("CoPhysics");
TypeByName g_vehicleType("CoPhysicsVehicleBase");

// A default of -1 marks a distance as unset. OnAttached replaces it for DefaultDistanceTolerance
// and FollowDistance, OnPeerAdded for DesiredInvalidDistance, and GetMovementWidth tests it for
// MovementWidthOverride. Those tests compare with exactly -1, so another negative number counts as
// a real setting.
void CoNavigationAttributeTable(Array<Attribute*>& list) {
  using C = CoNavigation;
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DefaultDistanceTolerance),
                                                 "DefaultDistanceTolerance"),
                      -1.0f),
            "Default distance tolerance to use if none is specified.");
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FollowDistance), "FollowDistance"), -1.0f),
            "Special distance tolerance to use while following.  Should be large for vehicles.");
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FollowerCohesionTime),
                                                 "FollowerCohesionTime"),
                      5.0f),
            "We slow down for a follower who could not reach us at max speed in this amount of time.");
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DesiredInvalidDistance),
                                                 "DesiredInvalidDistance"),
                      -1.0f),
            "Distance to attempt to keep from invalid nodes.");
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MovementWidthOverride),
                                                 "MovementWidthOverride"),
                      -1.0f),
            "If set, use this for the movement widht instead of the collision radius.");
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, StopTime), "StopTime"), 0.2f),
            "Distance (in seconds * speed) to begin slowing down to stop.");
  Described(Defaulted(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, LeaderSpeedCap), "LeaderSpeedCap"),
                      1.0e9f),
            "Hack to allow BattleGroups to cap their leader speed when they don't have any followers.");
  Described(Defaulted(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowTeleportBackToPath),
                                                  "AllowTeleportBackToPath"),
                      true),
            "Can this unit teleport back to a valid path node if it gets stuck off the path.");
  Defaulted(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, IgnorePathObstructions), "IgnorePathObstructions"),
            false);
  Defaulted(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, IgnorePath), "IgnorePath"), false);
}

Name StateName(const char* text) { return Name::Intern(text, kNAME_Static); }

const Name& IdleName() {
  static const Name name = StateName(CoNavigation::Idle::kTypeName);
  return name;
}

// The states in the order the machine registers them.
const char* const kStateClasses[] = {
    CoNavigation::Idle::kTypeName,
    CoNavigation::MoveToPointState::kTypeName,
    CoNavigation::MoveToEntityState::kTypeName,
    CoNavigation::PathToPointState::kTypeName,
    CoNavigation::PathToEntityState::kTypeName,
    CoNavigation::FollowInFormationState::kTypeName,
    CoNavigation::GetBackOnPath::kTypeName,
    CoNavigation::FollowSpecificPathState::kTypeName,
};

bool IsFinite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

f32 FlatDistance(const vec3& a, const vec3& b) {
  const f32 dx = a.x - b.x, dz = a.z - b.z;
  // hypot keeps huge but finite gaps finite.
  return std::hypot(dx, dz);
}

f32 FlatSpeed(const vec3& velocity) { return std::hypot(velocity.x, velocity.z); }

template <class S>
S* FindNavigationState(StateMachine* machine) {
  // The cast is unchecked: it relies on the machine holding an S under the name S::kTypeName. The
  // answer is null without a machine.
  if (machine == nullptr) return nullptr;
  return static_cast<S*>(machine->FindState(StateName(S::kTypeName)));
}

// The movement tasks of the threaded mode: slots reused from step to
// step; only the first g_taskCount are in use.
struct TaskSlots {
  // AllocNavigationTask creates the slots with new and they are freed only here, when the static
  // object is destroyed, so their addresses stay fixed from step to step.
  ~TaskSlots() {
    for (TaskInstance<CoNavigation>* task : slots) delete task;
  }
  Array<TaskInstance<CoNavigation>*> slots{kMEMTAG_Navigation};
};
TaskSlots g_tasks;
Array<TaskInstance<CoNavigation>*>& g_taskSlots = g_tasks.slots;
u32 g_taskCount = 0;
bool g_threadedTasks = false;

}  // namespace

// --- Type records ----------------------------------------------------------------

RTTIType* CoNavigation::GetStaticType() {
  return StaticTypeRecord<CoNavigation>(&Component::GetStaticType, &ClassFactory<CoNavigation>,
                                        &CoNavigation::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoNavigation::GetAttributes() {
  return ClassAttributeList<CoNavigation, Component>(&CoNavigationAttributeTable);
}

// --- Life cycle --------------------------------------------------------------------

CoNavigation::CoNavigation() : MovementTask(this, &CoNavigation::RunMovementTask) {
  Type = GetStaticType();
  // These registrations run for each component constructed, so they have to tolerate being
  // repeated.
  RegisterNavigationStates();
  RegisterNavigationMessages();
  NavCore::RegisterMovementActions();
}

CoNavigation::~CoNavigation() {
  // The states and actions ask this component for its path and
  // locomotion as they stop: they stop here, while it is whole, not in the
  // base's deletion of the machine.
  if (StateMachine* machine = GetStateMachine()) machine->Stop();
  CurrentPath = nullptr;
  if (CoLocomotion* locomotion = GetLocomotion())
    if (LookAtRequestSlot != -1) locomotion->ReleaseRequest(LookAtRequestSlot);
}

void CoNavigation::OnAttached() {
  // The states are added before SwitchToIdle below, because the machine must know Idle before it
  // can enter it.
  for (const char* className : kStateClasses) AddStateOnce(StateName(className));
  // Values still unset get their working defaults here, before a command can use them: BeginMove
  // falls back on DefaultDistanceTolerance when it is given no usable tolerance.
  if (DefaultDistanceTolerance == -1.0f) DefaultDistanceTolerance = 0.4f;
  if (FollowDistance == -1.0f) FollowDistance = 1.0f;
  SwitchToIdle();
}

void CoNavigation::OnDetached() {
  // The abort is sent while the state is still current; after the switch GetCurrentState would
  // answer Idle and the interrupted move would not be told.
  if (BaseState* state = GetCurrentState()) state->SendAborted();
  SwitchToIdle();
  if (CoLocomotion* locomotion = GetLocomotion())
    if (LookAtRequestSlot != -1) locomotion->ReleaseRequest(LookAtRequestSlot);
}

void CoNavigation::OnPeerAdded(Component* peer) {
  if (peer == nullptr || !g_physicsType.Holds(peer->GetType())) return;
  // An unset distance becomes the movement width plus 6, so a width of 0.5 gives 6.5. It waits for
  // the physics component because the width normally comes from its radius.
  if (DesiredInvalidDistance == -1.0f) DesiredInvalidDistance = GetMovementWidth() + 6.0f;
  // Gives the agent a last valid position from the start; RefreshValidPosition later replaces it
  // only with places that pass the path test.
  LastValidPosition = static_cast<CoTransform*>(peer)->GetWorldPosition();
}

void CoNavigation::Update(f32) {
  // Cleared before the goal is updated, so that RunNavigationMovementTasks sees only a mark set
  // after this point.
  MovedThisStep = false;
  if (!UpdateGoal()) {
    if (BaseState* state = GetCurrentState())
      state->OnTargetLost();
    else
      Stop();
    return;
  }
  // The path test runs only once in kValidCheckInterval updates. An update that loses its target
  // returns above and does not count down.
  if (--ValidCheckCountdown <= 0) {
    RefreshValidPosition();
    ValidCheckCountdown = kValidCheckInterval;
  }
}

void CoNavigation::RefreshValidPosition() {
  const vec3 at = GetOwnPosition();
  // Off the path the old value is kept, so LastValidPosition stays at the latest checked spot that
  // was wide enough for the agent.
  if (IsPositionPathable(at, GetMovementWidth())) LastValidPosition = at;
}

// --- State plumbing ------------------------------------------------------------------

CoNavigation::BaseState* CoNavigation::GetCurrentState() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // The type test makes the cast below valid; a state of another kind is answered as null, just
  // like a missing machine or state.
  if (state == nullptr || !IsA(state->GetType(), BaseState::GetStaticType())) return nullptr;
  return static_cast<BaseState*>(state);
}

bool CoNavigation::SwitchState(const Name& className) {
  StateMachine* machine = GetStateMachine();
  if (machine == nullptr) return false;
  machine->SetState(className);
  KW::State* state = machine->GetCurrentState();
  // SetState is not trusted to have worked: success means the current state's type really has the
  // requested name, so ending up in another state answers false.
  return state != nullptr && state->GetType()->Name == className;
}

void CoNavigation::SwitchToIdle() { SwitchState(IdleName()); }

bool CoNavigation::UpdateGoal() {
  BaseState* state = GetCurrentState();
  // With no navigation state there is no target to lose, so this counts as success and leaves
  // GoalPosition and GoalDistance as they were.
  if (state == nullptr) return true;
  if (!state->HasValidTarget()) return false;
  state->GetGoalPoint(GoalPosition);
  const vec3 at = GetOwnPosition();
  // The distance ignores height: a goal 3 along x, 4 along z and 10 above the agent is 5 away.
  GoalDistance = FlatDistance(at, GoalPosition);
  if (CurrentPath != nullptr) CurrentPath->SetPosition(at);
  return true;
}

bool CoNavigation::EnterMoveState(const Name& className) {
  StateMachine* machine = GetStateMachine();
  if (machine == nullptr) return false;
  const bool entered = SwitchState(className);
  // Drops what earlier moves left on the root action. It has to happen before the command calls
  // Begin, or the actions of the new move could be swept away with the old ones.
  machine->GetRootAction().ClearQueue();
  BaseState* state = GetCurrentState();
  // Ending in Idle counts as failure, because the commands go on to call Begin on a real move
  // state.
  if (!entered || state == nullptr || state->GetType()->Name == IdleName()) return false;
  if (CoLocomotion* locomotion = GetLocomotion())
    locomotion->SetLookAtRequest(LookAtRequestSlot, GetOwner(), kLOCO_Facing, 1, vec3(0, 0, 0));
  if (!UpdateGoal()) {
    // A target that is already gone (or none at all): the move fails at
    // once instead of reporting arrival at a made-up goal.
    state->SendFailed();
    SwitchToIdle();
    return false;
  }
  return true;
}

// Commands ask this before they write a field, so a refused command leaves the running move and
// its target untouched.
bool CoNavigation::AcceptsCommand(const char* command) {
  StateMachine* machine = GetStateMachine();
  if (machine == nullptr) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "CoNavigation: %s ignored: the component is not attached", command);
    return false;
  }
  if (machine->IsLocked()) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "CoNavigation: %s ignored: the state machine is locked", command);
    return false;
  }
  return true;
}

// --- Setters -------------------------------------------------------------------------

void CoNavigation::BeginMove(f32 tolerance, f32 successTolerance, bool stopAtDestination) {
  // The old move is aborted while the target fields still describe it; SetTargetPoint and
  // SetTargetEntity store the new target only after this returns.
  if (BaseState* state = GetCurrentState()) state->SendAborted();
  SwitchToIdle();
  // NaN and every negative value select the defaults: a tolerance below
  // zero could never be met and would leave the agent circling its goal.
  ArrivalTolerance = std::isfinite(tolerance) && tolerance >= 0.0f ? tolerance : DefaultDistanceTolerance;
  // The success tolerance must lie below the arrival tolerance, otherwise it becomes three
  // quarters of it. With an arrival tolerance of 2, a request of 3 or of exactly 2 gives 1.5,
  // while 0.5 is kept. The test is written as a negated less-than, so equal values are replaced
  // too.
  if (!std::isfinite(successTolerance) || successTolerance < 0.0f || !(successTolerance < ArrivalTolerance))
    SuccessTolerance = 0.75f * ArrivalTolerance;
  else
    SuccessTolerance = successTolerance;
  StopAtDestination = stopAtDestination;
  // A lag left from an earlier formation would otherwise enter the follow speed in
  // ComputeDesiredSpeed until it is next written.
  FormationLag = 0.0f;
}

void CoNavigation::SetTargetPoint(bool stopAtDestination, const vec3& point, f32 tolerance, f32 successTolerance) {
  BeginMove(tolerance, successTolerance, stopAtDestination);
  // With no target entity, ComputeGoalPoint returns TargetOffset unchanged, so the field holds a
  // world position here. Releasing the entity is what gives it that meaning.
  TargetOffset = point;
  TargetEntity.Release();
  Following = false;
}

// Stores the entity and an offset that ComputeGoalPoint adds to its current position, so the goal
// moves with the entity. The following flag decides whether GetFollowTarget answers it and whether
// ComputeDesiredSpeed matches its speed.
void CoNavigation::SetTargetEntity(Entity* entity, const vec3& offset, bool offsetIsLocal, bool following,
                                   f32 tolerance, f32 successTolerance, bool stopAtDestination) {
  BeginMove(tolerance, successTolerance, stopAtDestination);
  TargetEntity.Assign(entity);
  TargetOffset = offset;
  OffsetIsLocal = offsetIsLocal;
  Following = following;
}

// --- Commands ------------------------------------------------------------------------

NavCore::MovementAction* CoNavigation::MoveToPoint(const vec3& point, f32 tolerance, f32 successTolerance,
                                                   bool stopAtDestination, bool failWhenPassed, bool direct) {
  // The order matters here and in the commands below: refuse first, then reject bad numbers, then
  // store the target, then enter the state, whose first goal update reads that target. A null
  // answer means no move was started.
  if (!AcceptsCommand("MoveToPoint")) return nullptr;
  if (StopsOnNonFinite("MoveToPoint", "to a non-finite point", IsFinite(point))) return nullptr;
  SetTargetPoint(stopAtDestination, point, tolerance, successTolerance);
  if (!EnterMoveState(StateName(MoveToPointState::kTypeName))) return nullptr;
  // EnterMoveState has just confirmed that this state is current, so the lookup by the same name
  // is expected to find it. IgnorePath forces a direct move whatever the caller asked for.
  return FindNavigationState<MoveToPointState>(GetStateMachine())->Begin(failWhenPassed, direct || IgnorePath);
}

NavCore::MovementAction* CoNavigation::MoveToEntity(Entity* entity, const vec3& offset, bool offsetIsLocal,
                                                    f32 tolerance, f32 successTolerance, bool stopAtDestination,
                                                    bool direct) {
  if (!AcceptsCommand("MoveToEntity")) return nullptr;
  if (StopsOnNonFinite("MoveToEntity", "with a non-finite offset", IsFinite(offset))) return nullptr;
  SetTargetEntity(entity, offset, offsetIsLocal, false, tolerance, successTolerance, stopAtDestination);
  if (!EnterMoveState(StateName(MoveToEntityState::kTypeName))) return nullptr;
  return FindNavigationState<MoveToEntityState>(GetStateMachine())->Begin(direct || IgnorePath);
}

NavCore::MovementAction* CoNavigation::PathToPoint(const vec3& point, f32 tolerance, f32 successTolerance) {
  // An agent that ignores paths walks straight to the point, stopping there and not failing when
  // it passes it. The return comes before the checks because MoveToPoint makes them itself.
  if (IgnorePath) return MoveToPoint(point, tolerance, successTolerance, true, false, true);
  if (!AcceptsCommand("PathToPoint")) return nullptr;
  if (StopsOnNonFinite("PathToPoint", "to a non-finite point", IsFinite(point))) return nullptr;
  SetTargetPoint(true, point, tolerance, successTolerance);
  if (!EnterMoveState(StateName(PathToPointState::kTypeName))) return nullptr;
  return FindNavigationState<PathToPointState>(GetStateMachine())->Begin();
}

NavCore::MovementAction* CoNavigation::PathToEntity(Entity* entity, const vec3& offset, bool offsetIsLocal,
                                                    f32 tolerance, f32 successTolerance, bool stopAtDestination) {
  if (IgnorePath) return MoveToEntity(entity, offset, offsetIsLocal, tolerance, tolerance, stopAtDestination, true);
  if (!AcceptsCommand("PathToEntity")) return nullptr;
  if (StopsOnNonFinite("PathToEntity", "with a non-finite offset", IsFinite(offset))) return nullptr;
  SetTargetEntity(entity, offset, offsetIsLocal, false, tolerance, successTolerance, stopAtDestination);
  if (!EnterMoveState(StateName(PathToEntityState::kTypeName))) return nullptr;
  return FindNavigationState<PathToEntityState>(GetStateMachine())->Begin();
}

void CoNavigation::FollowSpecificPath(const Array<vec3>& points) {
  if (!AcceptsCommand("FollowSpecificPath")) return;
  // An empty list starts as not finite, so it takes the same stop as a bad point; this also
  // protects the access to the last element below.
  bool finite = !points.IsEmpty();
  for (const vec3& point : points) finite = finite && IsFinite(point);
  if (StopsOnNonFinite("FollowSpecificPath", "without points or with a non-finite one", finite)) return;
  // The last point becomes the target, and the tolerances of -1 make BeginMove choose the
  // defaults: 0.4 for arrival and 0.3 for success if DefaultDistanceTolerance was left unset.
  SetTargetPoint(false, points[points.Count() - 1], -1.0f, -1.0f);
  if (!EnterMoveState(StateName(FollowSpecificPathState::kTypeName))) return;
  FindNavigationState<FollowSpecificPathState>(GetStateMachine())->Begin(points);
}

void CoNavigation::FollowInFormation(Entity* entity, const vec3& offset, bool offsetIsLocal, f32 tolerance,
                                     f32 successTolerance, bool orientWhenInPlace) {
  if (!AcceptsCommand("FollowInFormation")) return;
  if (StopsOnNonFinite("FollowInFormation", "with a non-finite offset", IsFinite(offset))) return;
  // The first true sets Following, which turns on the leader speed matching in
  // ComputeDesiredSpeed; the last one makes the agent stop at its place.
  SetTargetEntity(entity, offset, offsetIsLocal, true, tolerance, successTolerance, true);
  if (!EnterMoveState(StateName(FollowInFormationState::kTypeName))) return;
  FindNavigationState<FollowInFormationState>(GetStateMachine())->Begin(orientWhenInPlace);
}

// A bad number does not merely cancel the new command: the agent's current move is stopped as
// well. True tells the caller to return without starting anything.
bool CoNavigation::StopsOnNonFinite(const char* command, const char* what, bool finite) {
  if (finite) return false;
  Log::Print(kLOGCHAN_Game, kLOG_Warning, "CoNavigation: %s %s: the agent stops", command, what);
  Stop();
  return true;
}

void CoNavigation::Stop() {
  if (!AcceptsCommand("Stop")) return;
  Entity* owner = GetOwner();
  if (owner != nullptr && owner->GetComponent<CoTransform>() != nullptr) {
    // Stopping is a new target at the agent's own position. BeginMove aborts the old move and goes
    // to Idle, and an earlier target entity is released, so GetTargetPoint answers where the agent
    // stood.
    SetTargetPoint(true, GetOwnPosition(), DefaultDistanceTolerance, -1.0f);
    return;
  }
  // Without a transform there is no position to aim at, so the move is only aborted and the target
  // fields stay as they were.
  if (BaseState* state = GetCurrentState()) state->SendAborted();
  SwitchToIdle();
}

// --- Queries -------------------------------------------------------------------------

vec3 CoNavigation::GetOwnPosition() const {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  // An agent without a transform answers the origin, which looks like a real position; Stop
  // therefore checks for the transform before it relies on this.
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
}

CoLocomotion* CoNavigation::GetLocomotion() const {
  Entity* owner = GetOwner();
  return owner != nullptr ? owner->GetComponent<CoLocomotion>() : nullptr;
}

bool CoNavigation::IsMoving() const {
  BaseState* state = GetCurrentState();
  return state != nullptr && state->IsMoving();
}

bool CoNavigation::IsOnValidPath() const {
  // For an agent that ignores paths everywhere is valid, so no path query is made.
  if (IgnorePath) return true;
  return IsPositionPathable(GetOwnPosition(), GetMovementWidth());
}

f32 CoNavigation::GetMovementWidth() const {
  // The override wins even when physics is present. Without it the width is the body's horizontal
  // radius, or 0 with no physics component, which makes path tests treat the agent as a point.
  if (MovementWidthOverride != -1.0f) return MovementWidthOverride;
  Entity* owner = GetOwner();
  Component* physics = owner != nullptr ? owner->GetCachedComponent(kSLOT_Physics) : nullptr;
  if (physics == nullptr || !g_physicsType.Holds(physics->GetType())) return 0.0f;
  return static_cast<CoPhysics*>(physics)->GetCachedHorizontalRadius();
}

HLGCostModifier* CoNavigation::CreateCostModifier() const {
  // The allocation answers null instead of throwing when memory runs out, so callers have to check
  // the result.
  return new (std::nothrow) HLGCostModifier(IgnorePathObstructions, GetMovementWidth(), DesiredInvalidDistance);
}

f32 CoNavigation::GetInvalidDistance() const {
  // Zero stands both for no clearance and for no answer: path finding disabled, no node under the
  // agent, or a node without a graph.
  if (IsPathFindingDisabled()) return 0.0f;
  Patch* patch = nullptr;
  u32 node = 0;
  const vec3 at = GetOwnPosition();
  if (!FindPathNode(at, &patch, &node) || patch == nullptr || patch->GetGraph() == nullptr) return 0.0f;
  return f32(u32(patch->GetGraph()->GetClearanceAt(node, at)));
}

void CoNavigation::SetCurrentPath(MovementPath* path) {
  CurrentPath = path;
  // The path is placed at the agent before the state hears of it, so OnPathAssigned receives one
  // that already knows where the agent is. A null path is passed on to the state too.
  if (path != nullptr) path->SetPosition(GetOwnPosition());
  if (BaseState* state = GetCurrentState()) state->OnPathAssigned(path);
}

f32 CoNavigation::GetSlowestApproachSpeed(f32 distance, f32 endSpeed) {
  CoLocomotion* locomotion = GetLocomotion();
  return locomotion != nullptr ? locomotion->GetArrivalSpeed(distance, endSpeed, 1.0f) : 0.0f;
}

f32 CoNavigation::ComputeDesiredSpeed(const vec3&, const vec3&, f32 brakingDistance, f32 brakingEndSpeed) {
  CoLocomotion* locomotion = GetLocomotion();
  const f32 top = locomotion != nullptr ? locomotion->GetMaxSpeed(1.0f) : 0.0f;
  // Both limits start at kNoLimit, so one that does not apply drops out of the minimum at the end.
  f32 stop = kNoLimit;
  f32 follow = kNoLimit;
  if (brakingDistance < kNoLimit) {
    // Braking never asks for less than this floor, so the agent does not creep before its goal. A
    // top speed of 10 gives 2.5; from 20 upward the floor stays at 5.
    const f32 floor = std::min(0.25f * top, 5.0f);
    stop = std::max(GetSlowestApproachSpeed(brakingDistance, brakingEndSpeed), floor);
  }
  if (Following) {
    Entity* leader = GetFollowTarget();
    CoPhysics* physics = nullptr;
    if (leader != nullptr) {
      Component* body = leader->GetCachedComponent(kSLOT_Physics);
      if (body != nullptr && g_physicsType.Holds(body->GetType())) physics = static_cast<CoPhysics*>(body);
    }
    // A leader without physics counts as standing still; height changes do not add to its speed.
    const f32 v = physics != nullptr ? FlatSpeed(physics->GetVelocity()) : 0.0f;
    const f32 g = FormationLag;
    // With a lag of zero or more the agent closes the gap so as to arrive at the leader's speed. A
    // negative lag slows it below that speed: at -2 behind a leader moving at 6, the speed is (1 -
    // 0.4) * (6 - 1) = 3. The small margin keeps rounding noise around zero in the first case.
    if (g >= -1e-5f)
      follow = GetSlowestApproachSpeed(g, v);
    else
      follow = (1.0f - std::clamp(std::fabs(g) * 0.2f, 0.0f, 1.0f)) * (v - 1.0f);
    // At a lag of -5 or beyond the formula reaches zero, and a slow leader can make it negative;
    // the agent still keeps a speed of 1 unless its braking limit or top speed is lower.
    follow = std::max(follow, 1.0f);
  }
  return std::min(std::min(follow, stop), top);
}

bool CoNavigation::CanMoveDirectly(const vec3& destination, vec3* reachable) {
  // The destination is the default answer for reachable; a graph trace may shorten it, and an
  // agent off the path gets its own position instead.
  vec3 stopAt = destination;
  bool result;
  if (IgnorePath) {
    result = true;
  } else if (IsOnValidPath()) {
    if (IsPathFindingDisabled()) {
      result = true;
    } else {
      s32 cost = 0;
      // The trace both decides whether the way is free and writes into stopAt how far the agent
      // gets.
      result = TraceAlongGraph(GetOwnPosition(), destination, GetOwner(), &cost, &stopAt, 0);
    }
  } else {
    stopAt = GetOwnPosition();
    result = false;
  }
  if (reachable != nullptr) *reachable = stopAt;
  return result;
}

bool CoNavigation::CanMoveInDirection(const vec3& direction, f32 speed, vec3* reachable) {
  // At practically no speed there is nothing to trace, so the answer is true with the agent's own
  // position as the reachable point.
  if (speed < 0.001f) {
    if (reachable != nullptr) *reachable = GetOwnPosition();
    return true;
  }
  // Looks half a second ahead, within 2 and 15 units: speed 2 looks 2 ahead, speed 10 looks 5 and
  // speed 40 looks 15. The direction must have unit length for these to be real distances.
  const f32 lookAhead = std::clamp(speed * 0.5f, 2.0f, 15.0f);
  return CanMoveDirectly(GetOwnPosition() + direction * lookAhead, reachable);
}

Entity* CoNavigation::GetFollowTarget() { return Following ? TargetEntity.Get() : nullptr; }

vec3 CoNavigation::GetTargetPoint() { return ComputeGoalPoint(TargetEntity.Get(), TargetOffset); }

vec3 CoNavigation::ComputeGoalPoint(Entity* entity, const vec3& offset) const {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  // This is how a point target works: with no entity the offset already is the world position. An
  // entity without a transform takes the same way.
  if (transform == nullptr) return offset;
  const vec3 at = transform->GetWorldPosition();
  // A local offset turns with the entity, so a place behind it stays behind it; otherwise the
  // offset keeps its world direction. For an entity at (10, 0, 0), a world offset of (0, 0, 2)
  // gives (10, 0, 2).
  if (OffsetIsLocal) return at + quat::Rotate(transform->GetWorldRotation(), offset);
  return at + offset;
}

// --- Movement tasks ----------------------------------------------------------------

void CoNavigation::RunMovementTask(TaskDispatcher::ThreadTask*) {
  const RTTIType* movement = NavCore::MovementAction::GetStaticType();
  auto applyChain = [&](StateMachine* machine) {
    Action* action = machine != nullptr ? machine->GetRootAction().GetFirstChild() : nullptr;
    // Walks down the first children and ends at the first one that is not running or is not a
    // movement action; actions below that point are not applied. The type test also makes the cast
    // valid.
    while (action != nullptr && action->GetStatus() == Action::kSTATUS_Running && IsA(action->GetType(), movement)) {
      auto* move = static_cast<NavCore::MovementAction*>(action);
      // The flag is cleared after use, so a movement is applied once even if this task runs again
      // before the action asks for another.
      if (move->applyPending) {
        move->ApplyMovement(TaskTimeStep);
        move->applyPending = false;
      }
      action = action->GetFirstChild();
    }
  };
  applyChain(GetStateMachine());
  // A walk queued on the entity's action queue (a cutscene's) moves it too.
  Entity* owner = GetOwner();
  if (Component* queue = owner != nullptr ? owner->GetComponent<CoActionQueue>() : nullptr)
    applyChain(queue->GetStateMachine());
  // The mark is taken back once the queue has been handled; left set, it would make
  // RunNavigationMovementTasks pick this agent again in later steps without new movement.
  QueuedMovePending = false;
  WasIdle = false;
}

// The switch takes effect at the next RunNavigationMovementTasks, which reads it once at its
// start.
void SetNavigationTasksThreaded(bool threaded) { g_threadedTasks = threaded; }
bool AreNavigationTasksThreaded() { return g_threadedTasks; }

TaskInstance<CoNavigation>* AllocNavigationTask() {
  // A new slot is made only when all existing ones are in use, so the pool grows to the largest
  // step and then stops allocating. Null means out of memory, and the caller runs the movement
  // inline.
  if (g_taskCount == g_taskSlots.Count()) {
    auto* task = new (std::nothrow) TaskInstance<CoNavigation>();
    if (task == nullptr) return nullptr;
    g_taskSlots.PushBack(task);
  }
  return g_taskSlots[g_taskCount++];
}

void SubmitNavigationTasks(TaskDispatcher* jobs) {
  // The dispatcher receives the slots themselves, so they must not be cleared and filled again
  // before these tasks have finished.
  for (u32 i = 0; i < g_taskCount; ++i) jobs->AddTask(g_taskSlots[i]);
}

// Only the count is reset; the slot objects stay allocated, and the next AllocNavigationTask hands
// out the first one again.
void ClearNavigationTasks() { g_taskCount = 0; }

u32 GetNavigationTaskCount() { return g_taskCount; }

void RunNavigationMovementTasks(f32 dt, const Array<Component*>& navigation, TaskDispatcher* jobs) {
  ClearNavigationTasks();
  const bool threaded = g_threadedTasks && jobs != nullptr;
  const RTTIType* type = CoNavigation::GetStaticType();
  for (Component* component : navigation) {
    if (component == nullptr || component->GetOwner() == nullptr || !IsA(component->GetType(), type)) continue;
    auto* nav = static_cast<CoNavigation*>(component);
    // The step time is stored before the task can run, since RunMovementTask reads it from the
    // component and takes no time argument.
    nav->TaskTimeStep = dt;
    // An agent is worked on when it moved in this step or when its action queue has a move
    // waiting; the others cost no task.
    if (!nav->MovedThisStep && !nav->QueuedMovePending) continue;
    TaskInstance<CoNavigation>* task = threaded ? AllocNavigationTask() : nullptr;
    // Covers both the unthreaded mode and a failed allocation, so an agent's movement is not lost
    // for want of a slot.
    if (task == nullptr) {
      nav->RunMovementTask(&nav->MovementTask);
      continue;
    }
    task->m_object = nav;
    task->m_work = &CoNavigation::RunMovementTask;
    task->m_complete = nullptr;
  }
  // Tasks are submitted only after the loop, so the inline runs above are over before this
  // function hands over its first job. It does not wait for the jobs to finish.
  if (threaded) SubmitNavigationTasks(jobs);
}

// --- Free functions ----------------------------------------------------------------

CoControllerAgent* GetControllerAgent(Entity* entity) {
  // Reads the cached controller slot instead of searching, then checks the type, because other
  // controllers can sit in that slot.
  Component* controller = entity != nullptr ? entity->GetCachedComponent(kSLOT_Controller) : nullptr;
  if (controller == nullptr || !g_controllerAgentType.Holds(controller->GetType())) return nullptr;
  return static_cast<CoControllerAgent*>(controller);
}

bool IsEntityMoving(Entity* entity) {
  if (entity == nullptr) return false;
  CoNavigation* navigation = entity->GetComponent<CoNavigation>();
  // Navigation answers only while it drives the locomotion; otherwise the physics body decides, so
  // entities moved by other means are noticed as well.
  if (navigation != nullptr && navigation->DrivesLocomotion) return navigation->IsMoving();
  Component* physics = entity->GetCachedComponent(kSLOT_Physics);
  if (physics == nullptr || !g_physicsType.Holds(physics->GetType())) return false;
  return static_cast<CoPhysics*>(physics)->IsMoving();
}

bool IsVehiclePhysics(const CoPhysics* physics) {
  return physics != nullptr && g_vehicleType.Holds(physics->GetType());
}

bool PositionOf(Entity* entity, vec3& out) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  // On failure the output is left untouched, so the caller must test the result before using it.
  if (transform == nullptr) return false;
  out = transform->GetWorldPosition();
  return true;
}
