/*
 * Gives the game's Lua scripts their functions for starting and steering battles and for spawning,
 * moving and finding entities. Bindings that take arguments check the count first and answer
 * nothing when it is wrong. The battle bindings work on shared records: the pending script is
 * filled before BeginBattle is called, and a running battle is steered through the flow state. The
 * spawning bindings meet in SpawnScriptEntity. GetBattleStats runs its calculation in the battle's
 * own Lua state, not in that of the calling script, and RegisterBattleScriptFunctions hands the
 * whole table to the host's bindings.
 */
#include "game/battle/battle_script_functions.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <cstdio>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/memory/memory.h"
#include "effects/co_render_mesh.h"
#include "game/battle/battle_arena.h"
#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "game/player/co_controller_ai.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/game_rules.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/align_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "physics/physics_world.h"
#include "resource/types/blob.h"
#include "resource/names/rs_name_resolver.h"
#include "world/level/level_data.h"

namespace {

// Stands for "no position" when x, y and z all equal it; SpawnScriptEntity then skips the ground
// look-up and creates without a place. The value is exact in f32, so comparing with == works.
constexpr f32 kNoPosition = -1e9f;
// The query word of the spawn functions' ground look-up.
constexpr u32 kSpawnGroundQuery = 21;

// Reads the height of the stack, so it must run before the binding pushes anything. A nil that the
// script passes explicitly counts as an argument.
bool CountIn(lua_State* state, int low, int high) {
  const int count = lua_gettop(state);
  return count >= low && count <= high;
}

Entity* EntityArg(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

// A slot number from a script: truncated, NaN 0, saturated to the int
// range (a cast of a huge double is undefined).
s32 SlotArg(lua_State* state, int index) {
  // Something that is no number reads as 0, which is a valid slot; a caller that must tell the two
  // apart tests lua_isnumber first. Fractions drop toward zero: 2.9 gives 2 and -0.5 gives 0.
  const double value = lua_tonumber(state, index);
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return s32(value);
}

// Tests the exact type, so a number is not taken as text and lua_tostring never converts a stack
// value in place. The pointer belongs to Lua and holds only while the string is reachable there.
const char* TextArg(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TSTRING ? lua_tostring(state, index) : "";
}

Name NameArg(lua_State* state, int index) {
  const char* text = index <= lua_gettop(state) ? TextArg(state, index) : "";
  // A missing, empty or non-text argument gives the default Name, the same value BeginDefault
  // passes for "none".
  return text[0] != '\0' ? Name::Intern(text) : Name();
}

RsRef<Blob> BlobArg(lua_State* state, int index) {
  const char* name = LuaToResourceName(state, index);
  // Without a usable name the reference is invalid. Callers use this either to clear a setting or
  // to leave it alone.
  if (name == nullptr || name[0] == '\0') return RsRef<Blob>();
  return RsRef<Blob>(ResolveBlobId(name));
}

// A missing argument and an explicit nil both give the fallback, while false overrides it. Lua's
// truth applies: the number 0 counts as true.
bool OptionalBool(lua_State* state, int index, bool fallback) {
  return index <= lua_gettop(state) && !lua_isnil(state, index) ? lua_toboolean(state, index) != 0 : fallback;
}

// Answers the number of Lua results, so a binding can return it directly. The script gets the bare
// pointer as light userdata, which does not keep the entity alive.
int PushEntity(lua_State* state, Entity* entity) {
  if (entity == nullptr) return 0;
  lua_pushlightuserdata(state, entity);
  return 1;
}

SimWorld* GameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

void SetArenaByName(const char* name) {
  SetBattleArenaLevel(RsRef<LevelData>(ResolveResourceIdLocked(name, RsTypeOf<LevelData>::Descriptor())));
}

void BeginDefault() {
  const Name none;
  BeginBattle(none, none, none, false);
}

// ---- Battle functions ---------------------------------------------------------------------------

int Lua_StartBattle(lua_State* state) {
  if (!CountIn(state, 0, 3)) return 0;
  BeginBattle(NameArg(state, 1), NameArg(state, 2), NameArg(state, 3), false);
  return 0;
}

int Lua_StartBattleEncounter(lua_State* state) {
  if (!CountIn(state, 1, 2)) return 0;
  // Filled before the battle begins. Without a second argument the script is cleared, so one left
  // by SetBattleScript does not slip into this encounter; the encounter table stays as set
  // earlier.
  PendingBattleScript& pending = GetPendingBattleScript();
  pending.script = lua_gettop(state) >= 2 ? BlobArg(state, 2) : RsRef<Blob>();
  pending.encounterName.SetText(TextArg(state, 1));
  BeginDefault();
  return 0;
}

int Lua_SetBattleEncounterTable(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  const RsRef<Blob> table = BlobArg(state, 1);
  // An unresolved name keeps the table set before, unlike SetBattleScript, where a missing or
  // unusable argument clears the setting.
  if (table.IsValid()) GetPendingBattleScript().encounterTable = table;
  return 0;
}

int Lua_SetBattleScript(lua_State* state) {
  if (!CountIn(state, 0, 1)) return 0;
  GetPendingBattleScript().script = lua_gettop(state) == 1 ? BlobArg(state, 1) : RsRef<Blob>();
  return 0;
}

int Lua_SetBattleLevelName(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  const char* name = LuaToResourceName(state, 1);
  if (name == nullptr || name[0] == '\0') return 0;
  const RsRef<LevelData> level(ResolveResourceIdLocked(name, RsTypeOf<LevelData>::Descriptor()));
  // A name that does not resolve leaves the arena level chosen earlier in place.
  if (level.IsValid()) SetBattleArenaLevel(level);
  return 0;
}

int Lua_IsBattleActive(lua_State* state) { return LuaReturnBool(state, IsBattleActive()); }

int Lua_WinBattle(lua_State*) {
  if (!IsBattleActive()) return 0;
  BattleFlowState& flow = GetBattleFlowState();
  // Asks for victory through requestedState and does not write the current state itself. Input is
  // shut off in the same step, so no choice is taken in between.
  flow.requestedState = kBATTLE_Victory;
  flow.inputMode = kBATTLEINPUT_NoInput;
  return 0;
}

int Lua_KillOneEnemy(lua_State*) {
  BattleFlowState& flow = GetBattleFlowState();
  // Works only at the start of a turn or while an action is being chosen; in other states the call
  // has no effect.
  if (flow.state != kBATTLE_BeginTurn && flow.state != kBATTLE_ChooseAction) return 0;
  BattleActorSlots& slots = GetBattleActorSlots();
  // Enemy slots follow the party's. Only the first filled one is removed, hence the break.
  for (s32 i = kBattlePartySlots; i < kBattleSlotCount; ++i) {
    if (slots[i] == nullptr) continue;
    RemoveEnemyActor(i, true);
    break;
  }
  // Looks through the slots afresh after the removal and moves the selection to the first enemy
  // found, so that it does not stay on the one removed. With none left, control falls through to
  // victory.
  for (s32 i = kBattlePartySlots; i < kBattleSlotCount; ++i) {
    if (slots[i] == nullptr) continue;
    flow.selectedEnemyTarget = i;
    return 0;
  }
  flow.requestedState = kBATTLE_Victory;
  flow.inputMode = kBATTLEINPUT_NoInput;
  return 0;
}

int Lua_KillBattle(lua_State*) {
  EndBattle();
  return 0;
}

int Lua_InfiniteActionTest(lua_State*) {
  // Can only be switched on from here, like the all-attacks test; the turn lock is the one flag
  // that a second call undoes.
  GetBattleFlowState().infiniteActionTest = true;
  return 0;
}

int Lua_InfiniteAllAttacksTest(lua_State*) {
  GetBattleFlowState().infiniteAllAttacksTest = true;
  return 0;
}

int Lua_ToggleTurnLock(lua_State*) {
  BattleFlowState& flow = GetBattleFlowState();
  flow.turnLock = !flow.turnLock;
  return 0;
}

int Lua_TriggerBattleStamp(lua_State* state) {
  // The number test matters because SlotArg reads a text such as "abc" as 0 and would stamp the
  // first party slot.
  if (!CountIn(state, 1, 1) || !lua_isnumber(state, 1) || !IsBattleArenaLoaded()) return 0;
  const s32 slot = SlotArg(state, 1);
  // The range is checked while the slot is still signed; -1 cast to u32 would become 4294967295.
  if (slot >= 0 && slot < kBattlePartySlots) GetBattleHUDData().stampTriggers.PushBack(u32(slot));
  return 0;
}

int Lua_GetBattleStats(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  s32 index = SlotArg(state, 1);
  // Out-of-range indices are clamped, not refused: -4 reads member 0 and 9 reads member 2.
  index = index < 0 ? 0 : index > 2 ? 2 : index;
  f32 stats[8];
  GetBattleStats(index, stats);
  if (!lua_checkstack(state, 8)) return 0;
  // Pushed in index order, so the script receives eight separate results, not a table. Values that
  // could not be worked out arrive as 0.
  for (f32 value : stats) lua_pushnumber(state, value);
  return 8;
}

int Lua_BattleLuaExec(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  // The text runs in the battle's state, so it sees the battle's globals and not those of the
  // calling script. Without a battle state nothing runs.
  ExecBattleScript(TextArg(state, 1));
  return 0;
}

int Lua_dbgBattleLoad(lua_State*) {
  // The test makes a repeated call do nothing; the unload below has the opposite one.
  if (!IsBattleArenaLoaded()) EnterBattleArena();
  return 0;
}

int Lua_dbgBattleUnload(lua_State*) {
  if (IsBattleArenaLoaded()) LeaveBattleArena();
  return 0;
}

int Lua_dbgStartBattleDefault(lua_State*) {
  SetArenaByName("Worlds/LV_BattleArena1/LV_BattleArena1");
  BeginDefault();
  return 0;
}

int Lua_dbgStartBattleFallValley(lua_State*) {
  SetArenaByName("Worlds/LV_FallValleyArena/LV_FallValleyArena");
  BeginDefault();
  return 0;
}

// ---- Entity functions ---------------------------------------------------------------------------

bool ReadPosition(lua_State* state, int index, vec3& out) {
  f32 x = 0.0f;
  f32 y = 0.0f;
  f32 z = 0.0f;
  if (!LuaToFiniteNumber(state, index, x) || !LuaToFiniteNumber(state, index + 1, y) ||
      !LuaToFiniteNumber(state, index + 2, z))
    return false;
  // Written only once all three coordinates have been read, so a failure leaves the caller's
  // vector untouched.
  out = vec3(x, y, z);
  return true;
}

const char* OptionalName(lua_State* state, int index) {
  return index <= lua_gettop(state) ? TextArg(state, index) : "";
}

int Lua_Summon(lua_State* state) {
  if (!CountIn(state, 1, 2)) return 0;
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  if (prototype == nullptr) return 0;
  // -1 means the local player, whether the argument is missing, is no number or is -1 itself.
  s32 player = -1;
  if (lua_gettop(state) == 2 && lua_isnumber(state, 2)) player = SlotArg(state, 2);
  GameRules* rules = GetCurrentRules();
  Entity* at = nullptr;
  if (rules != nullptr) at = player == -1 ? rules->GetLocalPlayerEntity() : rules->GetPlayerEntity(player);
  CoTransform* transform = at != nullptr ? at->GetComponent<CoTransform>() : nullptr;
  // The summoned entity needs a place, so without rules, a player entity or a transform nothing is
  // spawned.
  if (transform == nullptr) return 0;
  return PushEntity(state, SpawnScriptEntity(prototype, GetKnownDomain(kKD_Debug), transform->GetWorldPosition(),
                                             true, ""));
}

int Lua_SummonAt(lua_State* state) {
  if (!CountIn(state, 4, 7)) return 0;
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  vec3 position;
  if (prototype == nullptr || !ReadPosition(state, 2, position)) return 0;
  return PushEntity(state, SpawnScriptEntity(prototype, GetKnownDomain(kKD_Debug), position,
                                             OptionalBool(state, 6, true), OptionalName(state, 7)));
}

int Lua_SpawnAtPosition(lua_State* state) {
  if (!CountIn(state, 5, 7)) return 0;
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  Domain* domain = ToDomainArg(state, 2);
  vec3 position;
  if (prototype == nullptr || domain == nullptr || !ReadPosition(state, 3, position)) return 0;
  return PushEntity(state, SpawnScriptEntity(prototype, domain, position, OptionalBool(state, 6, true),
                                             OptionalName(state, 7)));
}

int Lua_SpawnAtEntity(lua_State* state) {
  if (!CountIn(state, 3, 5)) return 0;
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  Domain* domain = ToDomainArg(state, 2);
  Entity* at = EntityArg(state, 3);
  CoTransform* transform = at != nullptr ? at->GetComponent<CoTransform>() : nullptr;
  if (prototype == nullptr || domain == nullptr || transform == nullptr) return 0;
  const quat rotation = transform->GetWorldRotation();
  Entity* entity = SpawnScriptEntity(prototype, domain, transform->GetWorldPosition(), OptionalBool(state, 4, true),
                                     OptionalName(state, 5), rotation);
  if (entity == nullptr) return 0;
  // The rotation already went into the creation; writing it again makes the new entity's world
  // rotation match the source's, also on the path that creates without a place and uses the
  // identity.
  if (CoTransform* own = entity->GetComponent<CoTransform>()) own->SetWorldRotation(rotation);
  return PushEntity(state, entity);
}

int Lua_Kill(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  // Queued, not deleted on the spot. Until it goes, CollectEntitiesOfType already leaves the
  // entity out.
  if (Entity* entity = EntityArg(state, 1)) entity->QueueDelete();
  return 0;
}

// Arguments: the entity, a position (2-4), angles in degrees (5-7), a duration and, if given, a
// reference entity. With a reference, the position is an offset from it.
int Lua_LerpToSpot(lua_State* state) {
  if (!CountIn(state, 8, 9)) return 0;
  Entity* entity = EntityArg(state, 1);
  vec3 position;
  vec3 angles;
  f32 duration = 0.0f;
  if (entity == nullptr || !ReadPosition(state, 2, position) || !ReadPosition(state, 5, angles) ||
      !LuaToFiniteNumber(state, 8, duration))
    return 0;
  quat rotation = quat::FromEulerDegrees(Euler{angles.x, angles.y, angles.z});
  if (lua_gettop(state) == 9) {
    Entity* reference = EntityArg(state, 9);
    CoTransform* transform = reference != nullptr ? reference->GetComponent<CoTransform>() : nullptr;
    if (transform == nullptr) return 0;
    const vec3 forward = transform->GetForward();
    // Only the heading is used, so a tilted reference does not tip the offset. Zero points along
    // +z: a forward of (1, 0, 0) gives atan2(1, 0), about 1.5708 radians, which times 57.29578 is
    // 90 degrees.
    const f32 heading = std::atan2(forward.x, forward.z);
    const quat turn = quat::FromEulerDegrees(Euler{0.0f, heading * 57.29578f, 0.0f});
    position = transform->GetWorldPosition() + quat::Rotate(turn, position);
  }
  Component* controller = entity->GetCachedComponent(kSLOT_Controller);
  StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
  KW::State* current = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // The action is allocated only when there is a state to queue it on. An entity without a
  // controller, state machine or current state does not move, and the script is not told.
  if (current != nullptr) current->QueueAction(new AlignAction(rotation, position, duration, entity));
  return 0;
}

// Whether the type or, unless exact, one of its ancestors has the name.
bool TypeMatches(const RTTIType* type, const Name& name, bool exact) {
  if (type == nullptr) return false;
  if (exact) return type->Name == name;
  // Starts with the type itself and climbs to the root, so an exact match also passes when exact
  // is false.
  for (; type != nullptr; type = type->Parent)
    if (type->Name == name) return true;
  return false;
}

void CollectEntitiesOfType(lua_State* state, Array<Entity*>& out) {
  SimWorld* world = GameWorld();
  if (world == nullptr) return;
  const Name name = Name::Intern(TextArg(state, 1));
  const bool exact = OptionalBool(state, 2, false);
  Array<CoRenderMesh*> meshes;
  // Entities are reached through their render meshes, so one without a mesh is not found.
  world->GetComponentsOfType<CoRenderMesh>(meshes);
  for (CoRenderMesh* mesh : meshes) {
    Entity* owner = mesh->GetOwner();
    if (owner == nullptr || owner->IsDeleteQueued() || !TypeMatches(owner->GetType(), name, exact)) continue;
    // An entity with several meshes turns up once for each; the search keeps it from being listed
    // twice.
    if (out.Find(owner) < 0) out.PushBack(owner);
  }
}

int Lua_GetEntitiesOfType(lua_State* state) {
  if (!CountIn(state, 1, 2)) return 0;
  Array<Entity*> entities;
  CollectEntitiesOfType(state, entities);
  lua_createtable(state, int(entities.Count()), 0);
  for (u32 i = 0; i < entities.Count(); ++i) {
    lua_pushlightuserdata(state, entities[i]);
    // Lua arrays start at 1, so entity 0 goes to index 1.
    lua_rawseti(state, -2, int(i + 1));
  }
  return 1;
}

int Lua_GetEntityOfType(lua_State* state) {
  if (!CountIn(state, 1, 2)) return 0;
  Array<Entity*> entities;
  CollectEntitiesOfType(state, entities);
  return entities.Count() > 0 ? PushEntity(state, entities[0]) : 0;
}

int Lua_GetComponentsOfType(lua_State* state) {
  if (!CountIn(state, 1, 2)) return 0;
  const bool exact = OptionalBool(state, 2, false);
  RTTIType* type = RTTIType::FindByName(Name::Intern(TextArg(state, 1)));
  lua_newtable(state);
  SimWorld* world = GameWorld();
  // An unknown type, or one that is no component, still answers the empty table, so a script can
  // loop over the result without a nil test.
  if (type == nullptr || world == nullptr || !IsA(type, Component::GetStaticType())) return 1;
  Array<Component*> components;
  world->GetComponentsOfType(type, components);
  int index = 0;
  for (Component* component : components) {
    // In exact mode null entries and derived types are skipped before the index moves. For A,
    // null, B the exact list is [1]=A, [2]=B, while the other fills [1] and [3].
    if (exact && (component == nullptr || component->GetType() != type)) continue;
    ++index;
    if (component == nullptr) continue;  // nil entries stay holes
    lua_pushlightuserdata(state, component);
    lua_rawseti(state, -2, index);
  }
  return 1;
}

int Lua_SetVisible(lua_State* state) {
  if (!CountIn(state, 2, 2)) return 0;
  Entity* entity = EntityArg(state, 1);
  if (entity == nullptr) return 0;
  // The casts give both branches one type, as the conditional needs. The message is not deleted
  // here: it starts with count 0 and the delivery disposes of it.
  Message* message = lua_toboolean(state, 2) != 0 ? static_cast<Message*>(new UnhideMessage)
                                                  : static_cast<Message*>(new HideMessage);
  SendMessage(&message, entity);
  return 0;
}

// Passes null through, so callers can wrap EntityArg directly and test only the final result.
CoControllerAI* AIOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoControllerAI>() : nullptr; }

int Lua_PathToEntity(lua_State* state) {
  if (!CountIn(state, 2, 2)) return 0;
  // The one that moves comes first here; FollowEntity takes the leader first and the follower
  // second.
  CoControllerAI* mover = AIOf(EntityArg(state, 1));
  Entity* target = EntityArg(state, 2);
  if (mover != nullptr && target != nullptr) mover->SetTarget(target);
  return 0;
}

int Lua_FollowEntity(lua_State* state) {
  if (!CountIn(state, 2, 3)) return 0;
  Entity* target = EntityArg(state, 1);
  CoControllerAI* follower = AIOf(EntityArg(state, 2));
  if (target != nullptr && follower != nullptr) follower->SetLeader(target, OptionalBool(state, 3, false));
  return 0;
}

int Lua_FollowPlayer(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  CoControllerAI* follower = AIOf(EntityArg(state, 1));
  // The leader is the player's entity at the time of the call, looked up once and not again if it
  // changes later.
  Entity* player = GetLocalPlayerEntity();
  if (follower != nullptr && player != nullptr) follower->SetLeader(player, false);
  return 0;
}

int Lua_StopFollowing(lua_State* state) {
  if (!CountIn(state, 1, 1)) return 0;
  CoControllerAI* follower = AIOf(EntityArg(state, 1));
  if (follower == nullptr) return 0;
  // Leader and target are set by different bindings, so both are dropped; clearing the leader
  // alone would leave a target given by PathToEntity.
  follower->SetLeader(nullptr, false);
  follower->DropTarget();
  return 0;
}

// Gathers the game world's destructible props and candy pickups and
// reports nothing. Their classes are found by name, so that the gathering
// covers them once they are registered; until then there is nothing to
// gather.
int Lua_CountDestructablesAndCandy(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  SimWorld* world = GameWorld();
  if (world == nullptr) return 0;
  Array<Component*> gathered;
  for (const char* name : {"CoDestructable", "CoCandyPickup"}) {
    RTTIType* type = RTTIType::FindByName(Name::Intern(name));
    // A name that finds no type is passed over, and the base class is checked before the world is
    // asked for components.
    if (type != nullptr && IsA(type, Component::GetStaticType())) world->GetComponentsOfType(type, gathered);
  }
  return 0;
}

// The texts are the names scripts call. A new binding needs a row here, or no script can reach it.
const ScriptBindingEntry kBattleFunctions[] = {
    {"StartBattle", &Lua_StartBattle},
    {"StartBattleEncounter", &Lua_StartBattleEncounter},
    {"SetBattleEncounterTable", &Lua_SetBattleEncounterTable},
    {"SetBattleScript", &Lua_SetBattleScript},
    {"SetBattleLevelName", &Lua_SetBattleLevelName},
    {"IsBattleActive", &Lua_IsBattleActive},
    {"WinBattle", &Lua_WinBattle},
    {"KillOneEnemy", &Lua_KillOneEnemy},
    {"KillBattle", &Lua_KillBattle},
    {"InfiniteActionTest", &Lua_InfiniteActionTest},
    {"InfiniteAllAttacksTest", &Lua_InfiniteAllAttacksTest},
    {"ToggleTurnLock", &Lua_ToggleTurnLock},
    {"TriggerBattleStamp", &Lua_TriggerBattleStamp},
    {"GetBattleStats", &Lua_GetBattleStats},
    {"BattleLuaExec", &Lua_BattleLuaExec},
    {"dbgBattleLoad", &Lua_dbgBattleLoad},
    {"dbgBattleUnload", &Lua_dbgBattleUnload},
    {"dbgStartBattleDefault", &Lua_dbgStartBattleDefault},
    {"dbgStartBattleFallValley", &Lua_dbgStartBattleFallValley},
    {"Summon", &Lua_Summon},
    {"SummonAt", &Lua_SummonAt},
    {"SpawnAtPosition", &Lua_SpawnAtPosition},
    {"SpawnAtEntity", &Lua_SpawnAtEntity},
    {"Kill", &Lua_Kill},
    {"LerpToSpot", &Lua_LerpToSpot},
    {"GetEntitiesOfType", &Lua_GetEntitiesOfType},
    {"GetEntityOfType", &Lua_GetEntityOfType},
    {"GetComponentsOfType", &Lua_GetComponentsOfType},
    {"SetVisible", &Lua_SetVisible},
    {"PathToEntity", &Lua_PathToEntity},
    {"FollowEntity", &Lua_FollowEntity},
    {"FollowPlayer", &Lua_FollowPlayer},
    {"StopFollowing", &Lua_StopFollowing},
    {"CountDestructablesAndCandy", &Lua_CountDestructablesAndCandy},
};

}  // namespace

void RegisterBattleScriptFunctions() {
  // Later calls return at once; without the flag each would append the whole table again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  for (const ScriptBindingEntry& entry : kBattleFunctions) g_lvScriptBindings.Append(entry.name, entry.function);
}

Entity* CreateEntityInDomain(RTTIPrototype* prototype, Domain* domain) {
  if (prototype == nullptr || domain == nullptr) return nullptr;
  // The position is only a filler and goes with a false flag; SpawnScriptEntity passes true when
  // it has a real place.
  return CreateEntityFromPrototype(nullptr, prototype, domain, false, vec3(0.0f, 0.0f, 0.0f), quat::Identity());
}

void* MemAllocTag40(u32 size) {
  void* block = MemAlloc(size, 16, 40);
  if (block == nullptr) CallOutOfMemoryHandler();
  // If the handler returns, the null block is still handed on, so the caller must be ready for it.
  return block;
}

Entity* SpawnScriptEntity(RTTIPrototype* prototype, Domain* domain, const vec3& at, bool snap, const char* name,
                          const quat& rotation) {
  if (prototype == nullptr || domain == nullptr) return nullptr;
  vec3 position = at;
  // All three coordinates must match; a single one with this value is taken as a real position.
  const bool none = at.x == kNoPosition && at.y == kNoPosition && at.z == kNoPosition;
  if (snap && !none) {
    SimWorld* world = GameWorld();
    PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
    f32 height = position.y;
    // Only the height changes, and only when ground is found: ground at 2.0 puts the entity at
    // 2.001, just above the surface. Without a world, physics or ground the given height stays.
    if (physics != nullptr && physics->GetGroundHeight(position, &height, false, kSpawnGroundQuery))
      position.y = height + 0.001f;
  }
  Entity* entity = none ? CreateEntityInDomain(prototype, domain)
                        : CreateEntityFromPrototype(nullptr, prototype, domain, true, position, rotation);
  if (entity != nullptr && name != nullptr && name[0] != '\0') entity->SetName(Name::Intern(name));
  return entity;
}

void GetBattleStats(s32 partyIndex, f32 out[8]) {
  // Zeroed first, so each early return below leaves the caller with eight zeros and not with stale
  // values.
  for (s32 i = 0; i < 8; ++i) out[i] = 0.0f;
  RTTIPrototype* prototype = GetPartyBattlePrototype(partyIndex);
  if (prototype == nullptr) return;
  // Outside a battle a state is opened for this calculation alone and closed at the end. Opening
  // and closing also stop the named effects. No encounter or battle script is loaded then, so the
  // function called below must come from the library, the hook or _Init.lua.
  const bool temporary = GetBattleScriptState() == nullptr;
  if (temporary) InitBattleScript(RsRef<Blob>(), RsRef<Blob>(), "");
  lua_State* state = GetBattleScriptState();
  if (state == nullptr) return;
  Entity* character = nullptr;
  if (partyIndex == 0) {
    character = GetLocalPlayerEntity();
  } else if (WispRules* rules = GetCurrentWispRules()) {
    // Companions count from 0: party index 1 is companion 0 and index 2 is companion 1.
    character = rules->GetCompanion(u32(partyIndex - 1));
  }
  Entity* player = GetLocalPlayerEntity();
  CoInventory* inventory = player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
  Name stamp;
  // The equipped item is looked up in the player's inventory under the character's type name, for
  // companions too. If a piece is missing, the script gets an empty text.
  if (character != nullptr && inventory != nullptr && character->GetType() != nullptr)
    stamp = inventory->GetEquippedBattleItem(character->GetType()->Name);
  // The names go to the script as arguments, never into its text: a name
  // with a quote would otherwise end the string and run what follows.
  const int top = lua_gettop(state);
  lua_getglobal(state, "internalCalcNotebookStats");
  const char* prototypeName = prototype->GetName();
  lua_pushstring(state, prototypeName != nullptr ? prototypeName : "");
  lua_pushstring(state, stamp.Text() != nullptr ? stamp.Text() : "");
  // On failure only the message is dropped. The reads that follow then find no "_internalStats"
  // table, and each gives 0.
  if (lua_pcall(state, 2, 0, 0) != 0) lua_pop(state, 1);
  lua_settop(state, top);
  for (s32 i = 0; i < 8; ++i) {
    char expression[32];
    // Shifts to Lua's counting: i = 0 reads _internalStats[1] and i = 7 reads _internalStats[8].
    std::snprintf(expression, sizeof expression, "_internalStats[%d]", i + 1);
    out[i] = EvalBattleScriptNumber(expression);
  }
  // A running battle keeps its state, so the table is cleared; otherwise a later calculation that
  // fails would read these numbers as its own.
  ExecBattleScript("_internalStats = nil");
  if (temporary) CloseBattleScript();
}
