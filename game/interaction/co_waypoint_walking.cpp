/*
 * Walks an entity round a table of named stops, starting again at the first after the last. The
 * component's single state asks StartNextWaypoint for work, which queues a walk and an optional
 * animation and moves the index on at once, so during a walk currentWaypoint already names the
 * following stop. Stops are stored by name and resolved to entities on attach, and again while the
 * first one is not alive. Halt takes the index back when it interrupts a walk, and scripts extend
 * the table through AddWaypoint.
 */
#include "game/interaction/co_waypoint_walking.h"

extern "C" {
#include <lua.h>
}

#include "anim/anim_enums.h"
#include "anim/resource/anim_resource.h"
#include "app/script/script_marshalling.h"
#include "nav/actions/movement_actions.h"
#include "nav/actions/play_anim_action.h"
#include "nav/co_navigation.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/reference_value_kinds.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// An entity queued for deletion still has a valid pointer but counts as gone, so no walk is
// started towards it.
bool IsAlive(Entity* entity) { return entity != nullptr && !entity->IsDeleteQueued(); }

}  // namespace

class CoWaypointWalking::BaseState : public KW::State {
public:
  static constexpr const char* kTypeName = "CoWaypointWalking::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, KW::State>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

// Holds no data of its own: the table and the index live on the component, so setting the state
// anew does not lose the place in the round.
class CoWaypointWalking::Waypointing : public CoWaypointWalking::BaseState {
public:
  static constexpr const char* kTypeName = "CoWaypointWalking::Waypointing";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Waypointing>(&BaseState::GetStaticType, &ClassFactory<Waypointing>,
                                         &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  Waypointing() { Type = GetStaticType(); }

  // Runs once the previous waypoint's walk and animation have finished.
  void PostUpdate(f32) override {
    // The unchecked cast relies on this state being added only by CoWaypointWalking::OnAttached.
    if (auto* walker = static_cast<CoWaypointWalking*>(GetOwner())) walker->StartNextWaypoint(this);
  }
};

RTTIType* CoWaypointWalking::GetStaticType() {
  Waypointing::GetStaticType();
  return StaticTypeRecord<CoWaypointWalking>(&Component::GetStaticType, &ClassFactory<CoWaypointWalking>,
                                             &CoWaypointWalking::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoWaypointWalking::GetAttributes() {
  return ClassAttributeList<CoWaypointWalking, Component>([](Array<Attribute*>& list) {
    // Bound by offset, so loading the table runs no code of this class; the entity of each entry
    // is filled in later by ResolveWaypoints.
    AddReferenceAttribute<Array<Waypoint>>(list, KW_ATTRIBUTE_OFFSET(CoWaypointWalking, WaypointTable),
                                           "WaypointTable");
  });
}

CoWaypointWalking::CoWaypointWalking() { Type = GetStaticType(); }

CoWaypointWalking::~CoWaypointWalking() = default;

void CoWaypointWalking::OnAttached() {
  // Resolved before the state is set, so that the first StartNextWaypoint already finds its
  // targets.
  ResolveWaypoints();
  AddStateOnce<Waypointing>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Waypointing::kTypeName));
}

void CoWaypointWalking::Update(f32 dt) {
  Component::Update(dt);
  if (WaypointTable.IsEmpty()) return;
  // Only entry 0 is tested, on behalf of the whole table, but a resolve refreshes every entry.
  // While no live entity is found for it, the search repeats on each update.
  if (!IsAlive(WaypointTable[0].c.Get())) ResolveWaypoints();
}

void CoWaypointWalking::ResolveWaypoints() {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* world = manager != nullptr && manager->GetWorldCount() > 0 ? manager->GetWorld(0) : nullptr;
  Array<Component*> transforms;
  // Collected once for all entries. Only entities of world 0 that have a CoTransform can be found;
  // without a world the list stays empty and every entry is cleared. When several entities share a
  // name, the first in this list wins.
  if (world != nullptr) world->GetComponentsOfType(CoTransform::GetStaticType(), transforms);
  for (Waypoint& entry : WaypointTable) {
    Entity* found = nullptr;
    for (Component* transform : transforms) {
      Entity* owner = transform->GetOwner();
      if (owner != nullptr && owner->GetName() == entry.a) {
        found = owner;
        break;
      }
    }
    // Assigned even when nothing was found, so an entry does not keep an entity that its name no
    // longer leads to.
    entry.c.Assign(found);
  }
}

void CoWaypointWalking::StartNextWaypoint(KW::State* state) {
  if (halted || WaypointTable.IsEmpty() || state == nullptr) return;
  Entity* owner = GetOwner();
  if (CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr) {
    // Only the heading survives: a walker tipped by its last animation
    // stands up straight again.
    const Euler angles = quat::ToEulerDegrees(transform->GetWorldRotation());
    // For example, angles of (10, 90, 5) become (0, 90, 0).
    transform->SetWorldRotation(quat::FromEulerDegrees(Euler(0.0f, angles.y, 0.0f)));
  }
  // Guards the table access below: an index outside the table starts the round again at the first
  // stop.
  if (currentWaypoint < 0 || u32(currentWaypoint) >= WaypointTable.Count()) currentWaypoint = 0;
  Waypoint& entry = WaypointTable[u32(currentWaypoint)];
  Entity* target = entry.c.Get();
  // Actions run in the order queued, so the animation plays after the walk. Without a live target
  // only the animation is queued, and without either the stop is passed over, since the index
  // advances regardless.
  if (IsAlive(target)) state->QueueAction(new PathToEntityAction(vec2(0.0f, 0.0f), 0.0f, target));
  if (entry.b.IsValid())
    state->QueueAction(new PlayAnimAction(entry.b, Name::Intern("Root"), s32(kAP_AIAnim), nullptr));
  // With three stops, index 1 becomes 2, and index 2 wraps to 0.
  currentWaypoint = u32(currentWaypoint + 1) >= WaypointTable.Count() ? 0 : currentWaypoint + 1;
}

void CoWaypointWalking::Halt() {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  Action* head = state != nullptr ? state->GetRunningAction() : nullptr;
  // Only a running movement means the stop was not reached; during the animation the index rightly
  // names the next one. Stepping back undoes the early advance: with three stops, a walk to stop 0
  // has index 1 and returns to 0, and a walk to stop 2 has index 0 and returns to 2. The check for
  // an empty table keeps the index from becoming -1.
  if (head != nullptr && head->GetStatus() == Action::kSTATUS_Running &&
      IsA(head->GetType(), MovementAction::GetStaticType()) && !WaypointTable.IsEmpty())
    currentWaypoint = currentWaypoint == 0 ? s32(WaypointTable.Count()) - 1 : currentWaypoint - 1;
  Entity* owner = GetOwner();
  if (CoNavigation* navigation = owner != nullptr ? owner->GetComponent<CoNavigation>() : nullptr) navigation->Stop();
}

void CoWaypointWalking::AddWaypoint(const Name& name, RsRef<AnimResource> animation) {
  SimulationManager* manager = SimulationManager::Get();
  Entity* entity = manager != nullptr ? manager->FindEntityByName(name) : nullptr;
  if (!IsAlive(entity)) return;
  Waypoint entry{};
  entry.a = name;
  entry.b = animation;
  entry.c.Assign(entity);
  // Appended at the end, so the current index stays valid. If the walker is already heading for
  // the former last stop, the index has wrapped to 0 and the new stop is visited only at the end
  // of the next round.
  WaypointTable.PushBack(entry);
}

namespace {

// game.AddWaypoint(entity, name, animation): exactly three arguments; an
// entity without a walker, a name no live entity bears or an animation
// that does not resolve adds nothing.
int AddWaypointScript(lua_State* state) {
  // Every path returns 0, the number of Lua results, so the script is not told whether a stop was
  // added.
  if (lua_gettop(state) != 3) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  CoWaypointWalking* walker = entity != nullptr ? entity->GetComponent<CoWaypointWalking>() : nullptr;
  if (walker == nullptr) return 0;
  // The type is tested exactly because lua_tostring would also convert a number; anything but a
  // string becomes the empty name.
  const Name name = lua_type(state, 2) == LUA_TSTRING ? Name::Intern(lua_tostring(state, 2)) : Name();
  const char* animationName = LuaToResourceName(state, 3);
  if (animationName == nullptr || animationName[0] == 0) return 0;
  const RsRef<AnimResource> animation(ResolveResourceIdLocked(animationName, RsTypeOf<AnimResource>::Descriptor()));
  if (!animation.IsValid()) return 0;
  walker->AddWaypoint(name, animation);
  return 0;
}

}  // namespace

void RegisterWaypointScriptBindings() {
  static bool registered = false;
  if (registered) return;
  // Set before the work, so a repeated call cannot append the binding twice.
  registered = true;
  CoWaypointWalking::GetStaticType();
  g_gameScriptBindings.Append("AddWaypoint", &AddWaypointScript);
}
