/*
 * Drives companions and scripted walkers by letting a state machine weigh its states against the
 * leader and target held by the controller. SetLeader and SetTarget only store references; the
 * states turn them into priorities, and the winning state issues the navigation orders. Move
 * messages flow back into the current state, which then picks the next walk or drops the target.
 * SetDoNothing steps outside this selection by locking the machine, and must also be the way back,
 * since it restarts the timed selection.
 */
#include "game/player/co_controller_ai.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "game/interaction/co_breadcrumb.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "nav/actions/turn_to_action.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_navigation.h"
#include "nav/nav_messages.h"
#include "nav/actions/movement_actions.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"

namespace {

// Following: straight to the leader within 3 units, back to it from the
// trail within 0.75; the navigation's arrival and success tolerances for
// the straight walk.
constexpr f32 kTrailStartSquared = 9.0f;
// Both limits are squares, so they compare with LengthSquared without a root: 3 x 3 = 9 and 0.75 x
// 0.75 = 0.5625. The gap between them stops flip-flopping: at 2 units a follower on the trail
// stays on it, and one walking straight keeps walking straight.
constexpr f32 kTrailEndSquared = 0.5625f;
constexpr f32 kFollowArrive = 1.5f;
constexpr f32 kFollowRepath = 1.25f;

// An entity queued for deletion can still be reached through its reference, but counts as gone
// here, so no new walk is started towards it.
bool IsLive(Entity* entity) { return entity != nullptr && !entity->IsDeleteQueued(); }

}  // namespace

// --- States ------------------------------------------------------------------

class CoControllerAI::Idle : public CoControllerAI::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerAI::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoControllerAI::BaseState>(); }
  Idle() { Type = GetStaticType(); }
  // Above the 0 of the other states when they have nothing to do, so selection falls back here
  // without a live leader or target.
  f32 GetPriority() override { return 0.1f; }
};

class CoControllerAI::Interaction : public CoControllerAI::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerAI::Interaction";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Interaction, CoControllerAI::BaseState>(); }
  Interaction() { Type = GetStaticType(); }
  // Loses even to Idle at 0.1, so a selection by priority does not pick this state.
  f32 GetPriority() override { return 0.0f; }
};

class CoControllerAI::AIDoNothing : public CoControllerAI::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerAI::AIDoNothing";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<AIDoNothing, CoControllerAI::BaseState>(); }
  AIDoNothing() { Type = GetStaticType(); }
  f32 GetPriority() override { return 0.0f; }
};

namespace {

// Interned once and shared by the cutscene name, the DefaultState test and SetDoNothing, so all
// three compare the same name.
Name DoNothingStateName() {
  static const Name name = Name::Intern(CoControllerAI::AIDoNothing::kTypeName, kNAME_Static);
  return name;
}

}  // namespace

class CoControllerAI::SimpleFollowing : public CoControllerAI::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerAI::SimpleFollowing";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<SimpleFollowing, CoControllerAI::BaseState>(); }
  SimpleFollowing() : m_trail(kMEMTAG_Gameplay) { Type = GetStaticType(); }

  // Read afresh on each selection: a leader that dies costs the state its 0.5 without any
  // notification.
  f32 GetPriority() override { return IsLive(Controller()->GetLeader()) ? 0.5f : 0.0f; }

  // Also called from Update to restart the straight walk, so it must put back everything the trail
  // walk changed: the flag and the catch-up speed.
  void Enter() override {
    m_followingTrail = false;
    Entity* self = Controller()->GetOwner();
    if (CoLocomotionCharacter* locomotion = self->GetComponent<CoLocomotionCharacter>())
      locomotion->ClearTopSpeedOverride();
    CoNavigation* navigation = self->GetComponent<CoNavigation>();
    if (navigation == nullptr) return;
    Entity* leader = Controller()->GetLeader();
    if (IsLive(leader))
      navigation->MoveToEntity(leader, vec3(0, 0, 0), false, kFollowArrive, kFollowRepath, true, true);
    else
      navigation->Stop();
  }

  // Leaves neither a walk nor a raised top speed behind for the next state.
  void Exit() override {
    Entity* self = Controller()->GetOwner();
    if (CoNavigation* navigation = self->GetComponent<CoNavigation>()) navigation->Stop();
    if (CoLocomotionCharacter* locomotion = self->GetComponent<CoLocomotionCharacter>())
      locomotion->ClearTopSpeedOverride();
  }

  void Update(f32) override {
    CoControllerAI* controller = Controller();
    Entity* self = controller->GetOwner();
    Entity* leader = controller->GetLeader();
    if (controller->IsStaying() || !IsLive(leader)) return;
    CoBreadcrumb* crumbs = leader->GetComponent<CoBreadcrumb>();
    CoNavigation* navigation = self->GetComponent<CoNavigation>();
    CoLocomotionCharacter* locomotion = self->GetComponent<CoLocomotionCharacter>();
    vec3 leaderAt, selfAt;
    if (crumbs == nullptr || navigation == nullptr || locomotion == nullptr) return;
    if (!PositionOf(leader, leaderAt) || !PositionOf(self, selfAt)) return;

    // Tested before the walking mode, so a follower too far behind is moved whether it was on the
    // trail or not. With the default distance of 10, the limit is 100 in squared units.
    const f32 d2 = (leaderAt - selfAt).LengthSquared();
    const f32 teleport = controller->FollowTeleportDist;
    if (d2 > teleport * teleport) {
      Teleport(*crumbs, leaderAt, *navigation, *locomotion);
      return;
    }
    if (!m_followingTrail) {
      if (d2 > kTrailStartSquared) {
        crumbs->GetTrail(m_trail);
        // Fewer than two points make no path. The flag stays false, so the walk in progress goes
        // on and the next update asks for the trail again.
        if (m_trail.Count() < 2) return;
        m_followingTrail = true;
        // A trail that ended by message can leave its override set, so it is cleared before
        // GetTopSpeed is read and the multiplier is applied. A top speed of 4 with the default 1.5
        // gives 6; a multiplier of 0 or less leaves the normal speed.
        locomotion->ClearTopSpeedOverride();
        if (controller->CatchupSpeedMultiplier > 0.0f)
          locomotion->SetTopSpeedOverride(locomotion->GetTopSpeed() * controller->CatchupSpeedMultiplier);
        navigation->FollowSpecificPath(m_trail);
      } else if (!navigation->IsMoving() || navigation->GetTargetEntity() != leader) {
        // Near the leader, the straight walk is issued again only when navigation has stopped or
        // heads for another entity, which also covers a change of leader. Repeating it on each
        // update would restart the walk for nothing.
        Enter();
      }
    }
    if (m_followingTrail && d2 <= kTrailEndSquared) Enter();
  }

  // Only the flag falls here; the next Update decides by distance between a fresh trail and the
  // straight walk, whose Enter also clears the catch-up speed. Messages from a straight walk are
  // ignored because Update checks IsMoving itself.
  void HandleMessage(Message* message) override {
    if (!m_followingTrail || message == nullptr) return;
    const RTTIType* type = message->GetType();
    if (IsA(type, OnMoveCompletedMessage::GetStaticType()) || IsA(type, OnMoveFailedMessage::GetStaticType()))
      m_followingTrail = false;
  }

  bool IsFollowingTrail() const { return m_followingTrail; }

private:
  // Onto the leader's trail, the newest point at least
  // TeleportDistFromLeader from the leader; the leader's place without one.
  void Teleport(CoBreadcrumb& crumbs, const vec3& leaderAt, CoNavigation& navigation,
                CoLocomotionCharacter& locomotion) {
    CoControllerAI* controller = Controller();
    crumbs.GetTrail(m_trail);
    const f32 behind = controller->TeleportDistFromLeader;
    vec3 place = leaderAt;
    // Walks from the last point back, and the unsigned countdown ends properly on an empty trail.
    // With a distance of 1 and points 3, 2 and 0.5 units from the leader, 0.25 fails, then 4
    // passes, so the point 2 units away is taken.
    for (u32 i = m_trail.Count(); i-- > 0;) {
      if ((m_trail[i] - leaderAt).LengthSquared() >= behind * behind) {
        place = m_trail[i];
        break;
      }
    }
    // The path and catch-up speed belong to the old place, so both end before the character is
    // moved.
    navigation.Stop();
    locomotion.ClearTopSpeedOverride();
    if (CoTransform* transform = controller->GetOwner()->GetComponent<CoTransform>())
      transform->SetWorldPosition(place);
    controller->CountTeleport();
  }

  bool m_followingTrail = false;
  Array<vec3> m_trail;
};

// Keeps its own reference to the target beside the controller's, purely to notice a change between
// updates.
class CoControllerAI::PathToTarget : public CoControllerAI::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerAI::PathToTarget";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PathToTarget, CoControllerAI::BaseState>(); }
  PathToTarget() { Type = GetStaticType(); }

  // At 0.6 it would win over following at 0.5, though the setters keep leader and target from
  // being set together.
  f32 GetPriority() override { return IsLive(Controller()->GetTarget()) ? 0.6f : 0.0f; }

  // Taking the target here makes the first Update see no change, so it does not clear the queue.
  void Enter() override { m_target.Assign(Controller()->GetTarget()); }

  void Update(f32) override {
    CoControllerAI* controller = Controller();
    Entity* target = controller->GetTarget();
    if (target != m_target.Get()) {
      m_target.Assign(target);
      // A new target ends the walk to the old one; a target dropped on
      // arrival leaves the queued turn to it running.
      if (target != nullptr) GetMachine()->GetRootAction().ClearQueue();
    }
    // The queue is idle: walk (again) to a live target.
    if (HasActiveAction() || !IsLive(target)) return;
    // The first two parameters travel as a vec2 and the third separately; all zero, as SetTarget
    // leaves them, means no offset. When clearTargetOnArrival is 0 the target survives arrival, so
    // this line queues another walk once the queue is empty.
    QueueAction(new PathToEntityAction(vec2(controller->pathParameters[0], controller->pathParameters[1]),
                                       controller->pathParameters[2], controller->pathFlag != 0, target));
  }

  void HandleMessage(Message* message) override {
    if (message == nullptr || !IsA(message->GetType(), OnMoveCompletedMessage::GetStaticType())) return;
    CoControllerAI* controller = Controller();
    Entity* target = controller->GetTarget();
    // The turn is queued while the target is still held, because its rotation comes from the
    // target's transform. Dropping the target afterwards brings the priority to 0, so the next
    // selection can leave this state.
    if (controller->turnToTargetOnArrival != 0 && target != nullptr)
      if (CoTransform* transform = target->GetComponent<CoTransform>())
        QueueAction(new TurnToAction(transform->GetWorldRotation(), vec3(0, 0, 1)));
    if (controller->clearTargetOnArrival != 0) controller->DropTarget();
  }

private:
  EntityRef m_target;
};

// --- Controller ----------------------------------------------------------------

void CoControllerAIAttributeTable(Array<Attribute*>& list) {
  using C = CoControllerAI;
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, DefaultState), "DefaultState");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CatchupSpeedMultiplier), "CatchupSpeedMultiplier");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FollowTeleportDist), "FollowTeleportDist");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, TeleportDistFromLeader), "TeleportDistFromLeader");
}

RTTIType* CoControllerAI::GetStaticType() {
  return StaticTypeRecord<CoControllerAI>(&CoControllerAgent::GetStaticType, &ClassFactory<CoControllerAI>,
                                          &CoControllerAI::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerAI::GetAttributes() {
  return ClassAttributeList<CoControllerAI, CoControllerAgent>(&CoControllerAIAttributeTable);
}

RTTIType* CoControllerAI::BaseState::GetStaticType() {
  return StaticTypeRecord<CoControllerAI::BaseState>(&CoController::BaseState::GetStaticType, nullptr,
                                                     &KW::State::GetAttributes, kMEMTAG_Entity);
}

RTTIType* CoControllerWispAI::GetStaticType() {
  return StaticTypeRecord<CoControllerWispAI>(&CoControllerAI::GetStaticType, &ClassFactory<CoControllerWispAI>,
                                              &CoControllerWispAI::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerWispAI::GetAttributes() {
  // Passes no table of its own, so the list holds just what it inherits from CoControllerAI.
  return ClassAttributeList<CoControllerWispAI, CoControllerAI>(nullptr);
}

CoControllerAI::CoControllerAI() {
  Type = GetStaticType();
  // Registered in this order: a tie keeps the earlier state.
  AddState(new Idle());
  AddState(new SimpleFollowing());
  AddState(new PathToTarget());
  AddState(new Interaction());
  AddState(new AIDoNothing());
}

CoControllerAI::~CoControllerAI() = default;

void CoControllerAI::OnAttached() {
  StateMachine* machine = GetStateMachine();
  if (machine == nullptr) return;
  if (!DefaultState.IsEmpty()) {
    // Only this default goes through SetDoNothing, because it needs the lock; with a plain
    // SetState the first timed selection would replace a state of priority 0.
    if (DefaultState == DoNothingStateName())
      SetDoNothing(true);
    else
      machine->SetState(DefaultState);
  }
  // Must follow the default state, since SetState ends the timed selection. Any unlocked default
  // therefore holds only until priorities are weighed: Interaction at 0 gives way to Idle at 0.1.
  machine->SetTimedReselect(kReselectInterval);
}

// The slots have to be given back while the owner and its locomotion can still be reached.
void CoControllerAI::OnDetached() { ReleaseLocomotionRequests(); }

Name CoControllerAI::GetCutsceneStateName() { return DoNothingStateName(); }

Name CoControllerAI::GetDefaultPostCutsceneStateName() {
  static const Name idle = Name::Intern(Idle::kTypeName, kNAME_Static);
  return idle;
}

bool CoControllerAI::AcceptsInteractionFrom(Entity*) { return true; }

bool CoControllerAI::IsInteracting() {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && IsA(state->GetType(), Interaction::GetStaticType());
}

// Before the first yield the remembered entity is null and would equal a null argument; the tick
// of -1 makes the answer false then.
bool CoControllerAI::IsYieldingTo(Entity* entity) { return yieldTick >= 0 && yieldEntity.Get() == entity; }

void CoControllerAI::YieldTo(Entity* entity) {
  // While the remembered entity lives, a second asker is turned away. A repeated request renews
  // the tick but keeps the point found first.
  if (Entity* current = yieldEntity.Get()) {
    if (current == entity) {
      SimWorld* world = GetOwner() != nullptr ? GetOwner()->GetWorld() : nullptr;
      yieldTick = world != nullptr ? s32(world->GetStepCount()) : yieldTick;
    }
    return;
  }
  // A new yield steps aside to a point the asker's obstacle avoidance
  // finds beside its way; none found, no yield.
  CoObstacleAvoidance* avoidance = entity != nullptr ? entity->GetComponent<CoObstacleAvoidance>() : nullptr;
  // A local receives the result, so a failed search leaves the remembered point, tick and entity
  // as they were.
  vec3 point;
  if (avoidance == nullptr || !GiveWayPoint(GetOwner(), avoidance, &point)) return;
  SimWorld* world = GetOwner() != nullptr ? GetOwner()->GetWorld() : nullptr;
  yieldPoint = point;
  // Without a world the tick becomes 0, not -1, so IsYieldingTo still recognises the yield.
  yieldTick = world != nullptr ? s32(world->GetStepCount()) : 0;
  yieldEntity.Assign(entity);
}

// Asking for the mode already in force changes nothing, so repeated script calls do not re-enter
// the state or restart the selection timer.
void CoControllerAI::SetDoNothing(bool on) {
  StateMachine* machine = GetStateMachine();
  const Name doNothing = DoNothingStateName();
  if (machine == nullptr || machine->FindState(doNothing) == nullptr) return;
  KW::State* current = machine->GetCurrentState();
  const bool inDoNothing = current != nullptr && current->GetType()->Name == doNothing;
  if (on && !inDoNothing) {
    // The lock is lifted around the change and set again only once AIDoNothing is current; locking
    // first would hold the machine in the old state.
    machine->SetLocked(false);
    machine->SetState(doNothing);  // ends the timed selection
    machine->SetLocked(true);
  } else if (!on && inDoNothing) {
    // Entering ended the timed selection, so it has to be started again here. The immediate
    // selection spares the character a wait of up to 0.5 s.
    machine->SetLocked(false);
    machine->SetTimedReselect(kReselectInterval);
    machine->SelectByPriority();
  }
}

// Starts no walk itself: the state machine notices the leader when it next weighs priorities. A
// null leader leaves the controller with neither leader nor target.
void CoControllerAI::SetLeader(Entity* leader, bool stay) {
  m_target.Release();
  m_leader.Assign(leader);
  m_stay = stay ? 1 : 0;
}

void CoControllerAI::SetTarget(Entity* target) {
  m_leader.Release();
  m_target.Assign(target);
  // Resets the walk options on each call, so a caller wanting an offset or different arrival
  // behaviour must set those fields after SetTarget, not before.
  pathParameters[0] = pathParameters[1] = pathParameters[2] = 0.0f;
  pathFlag = 0;
  clearTargetOnArrival = 1;
  turnToTargetOnArrival = 1;
  m_stay = 0;
}

// --- Registration ----------------------------------------------------------------

namespace {

// Needs exactly two arguments, entity and switch. A wrong count, or an entity without this
// controller, changes nothing, and the script receives no result in either case.
int ScriptAIDoNothing(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  CoControllerAI* controller = entity != nullptr ? entity->GetComponent<CoControllerAI>() : nullptr;
  if (controller != nullptr) controller->SetDoNothing(LuaToBool(2, state));
  return 0;
}

}  // namespace

void RegisterFollowerTypes() {
  // Keeps a second call from appending the script function twice. The state classes are defined
  // only in this source file, so their records have to be requested from here.
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoNavigation::GetStaticType();
  CoBreadcrumb::GetStaticType();
  CoControllerAI::GetStaticType();
  CoControllerWispAI::GetStaticType();
  CoControllerAI::BaseState::GetStaticType();
  CoControllerAI::Idle::GetStaticType();
  CoControllerAI::SimpleFollowing::GetStaticType();
  CoControllerAI::PathToTarget::GetStaticType();
  CoControllerAI::Interaction::GetStaticType();
  CoControllerAI::AIDoNothing::GetStaticType();
  g_gameScriptBindings.Append("AIDoNothing", &ScriptAIDoNothing);
}
