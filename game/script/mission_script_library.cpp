/*
 * Lets Lua scripts drive the mission tree, completion lists and respawn settings of the running
 * game. The functions hold no state of their own: they fetch the rules anew through
 * GetCurrentRules, convert their arguments from the Lua stack and pass the work on to GameRules or
 * Mission. Their return value is the number of results pushed, so 0 means that the script receives
 * nothing. RegisterMissionScriptFunctions must run before any of them can be reached, as it puts
 * them into the game binding table.
 */
#include "game/script/mission_script_library.h"

extern "C" {
#include <lua.h>
}

#include <cstdio>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "cutscene/cutscene_manager.h"
#include "game/mission/mission.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/prototype/rtti_prototype.h"
#include "object/script/script_binding_table.h"
#include "ui/hud.h"

namespace {

// The mission path "name/name" fits a 256-byte buffer: 255 characters.
constexpr int kMissionPathSize = 256;

// Reads three neighbouring stack slots: first = 3 takes slots 3, 4 and 5. The slots are not
// checked here, so callers test the argument count before they call.
vec3 MissionArgPosition(lua_State* state, int first) {
  return vec3(MissionArgFloat(state, first), MissionArgFloat(state, first + 1), MissionArgFloat(state, first + 2));
}

// The entity's player slot, -1 when it is no player's.
s32 PlayerSlotOf(GameRules* rules, Entity* entity) {
  // The lookup's own result is ignored; the -1 set here is what a lookup that writes no index
  // leaves behind.
  s32 index = -1;
  rules->FindPlayerIndex(entity, index);
  return index;
}

// Takes (name, number [, title [, description]]). The bare name is the code that the duplicate
// search uses, while the mission is created from the doubled path: "harbor" is searched as
// "harbor" and created as "harbor/harbor", directly under the root.
int Mission_StartMainMission(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 2 || count > 4) return 0;
  GameRules* rules = GetCurrentRules();
  Mission* root = rules != nullptr ? rules->GetRootMission() : nullptr;
  if (root == nullptr) return 0;
  const char* name = LuaToStringOrEmpty(1, state);
  (void)lua_tonumber(state, 2);  // read, not used
  // The count test is needed beside lua_isnil: a slot past the top is "none" in Lua, not nil, so
  // lua_isnil alone would take a missing title for a given one.
  const bool hasTitle = count >= 3 && !lua_isnil(state, 3);
  const bool hasDescription = count >= 4 && !lua_isnil(state, 4);
  const String title(hasTitle ? LuaToStringOrEmpty(3, state) : "");
  const String description(hasDescription ? LuaToStringOrEmpty(4, state) : "");
  // A running mission with this code ends the call before anything is created, and the script gets
  // no result.
  if (Mission::FindMissionByCode(root, Name::Intern(name, kNAME_Copy)) != nullptr) return 0;
  char path[kMissionPathSize];
  // snprintf returns the length the whole text needs, even when it had to cut it. A name of 127
  // characters needs 127 + 1 + 127 = 255 and fits with its terminator; one of 128 needs 257 and is
  // refused below.
  const int length = std::snprintf(path, sizeof(path), "%s/%s", name, name);
  // A cut path would name some other mission: start nothing.
  if (length < 0 || length >= kMissionPathSize) return 0;
  // A title or description that was left out or nil goes on as a null pointer, not as empty text,
  // so the two cases stay distinct for the callee.
  return ReturnMission(state, Mission::CreateChildMission(root, Name::Intern(path, kNAME_Copy),
                                                         hasTitle ? title.CStr() : nullptr,
                                                         hasDescription ? description.CStr() : nullptr, nullptr));
}

// Takes (name [, parent]). Unlike StartMainMission, it uses the name as the whole path and looks
// for duplicates by name instead of by code. That search starts at the root even when a parent is
// given.
int Mission_StartMission(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  GameRules* rules = GetCurrentRules();
  Mission* root = rules != nullptr ? rules->GetRootMission() : nullptr;
  if (root == nullptr) return 0;
  Mission* parent = root;
  // An explicit nil means the same as no second argument: the root stays the parent.
  if (count == 2 && !lua_isnil(state, 2)) {
    // Anything but a live mission leaves no parent to start under.
    parent = ScriptToMission(state, 2);
    if (parent == nullptr) return 0;
  }
  const char* name = LuaToStringOrEmpty(1, state);
  const Name missionName = Name::Intern(name, kNAME_Copy);
  if (Mission::FindMissionByName(root, missionName) != nullptr) return 0;
  return ReturnMission(state, Mission::CreateChildMission(parent, missionName, nullptr, nullptr, nullptr));
}

// Interrupts the children of the root mission but not the root itself, so new missions still have
// a parent to start under. The HUD is cleaned up afterwards as a separate, optional step.
int Mission_EndAllMissions(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  if (Mission* root = rules->GetRootMission()) root->InterruptChildren();
  // The missions are already interrupted at this point. A missing player, one queued for deletion,
  // or one without a controller or HUD only skips the clearing of the rows.
  Entity* player = rules->GetLocalPlayerEntity();
  if (player == nullptr || player->IsDeleteQueued()) return 0;
  CoControllerPlayer* controller = player->GetComponent<CoControllerPlayer>();
  if (HUD* hud = controller != nullptr ? controller->GetHUD() : nullptr) hud->ClearAllRows();
  return 0;
}

// Ignores its arguments and pushes true only when the rules allow an abort and no cutscene is
// playing. The cutscene test belongs to this query; AbortCurrentMission asks the rules alone.
int Mission_AbortableMission(lua_State* state) {
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  // The manager's existence is tested first, so the playing query runs only when there is one.
  const bool cutscene = CutsceneManager::Get() != nullptr && CutsceneManager::IsCutscenePlaying();
  lua_pushboolean(state, rules->IsCurrentMissionAbortable() && !cutscene ? 1 : 0);
  return 1;
}

// Cancels the single mission that FindActiveMission returns for the root, where EndAllMissions
// interrupts all of the root's children. With no active mission nothing happens.
int Mission_AbortCurrentMission(lua_State*) {
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr || !rules->IsCurrentMissionAbortable()) return 0;
  Mission* root = rules->GetRootMission();
  Mission* leaf = Mission::FindActiveMission(root);
  if (leaf != nullptr) leaf->Cancel();
  return 0;
}

// Without running rules no value is pushed. A script that uses the call in a condition then sees
// nil, which counts as false.
int Mission_IsMissionComplete(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  lua_pushboolean(state, rules->IsMissionCompleted(MissionArgName(state, 1)) ? 1 : 0);
  return 1;
}

// Searches by code, the same kind of lookup StartMainMission makes before it creates a mission.
// Missing rules give no value, but rules without a root mission give false.
int Mission_IsMainMissionRunning(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  Mission* root = rules->GetRootMission();
  lua_pushboolean(state, root != nullptr && Mission::FindMissionByCode(root, MissionArgName(state, 1)) != nullptr ? 1 : 0);
  return 1;
}

// The optional second argument is a flag handed on to the rules, false when left out. It follows
// Lua truth: everything except nil and false counts as true, so even 0 sets it.
int Mission_SetMissionComplete(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  rules->MarkMissionCompleted(MissionArgName(state, 1), count == 2 && lua_toboolean(state, 2) != 0);
  return 0;
}

// The stack is not looked at, so extra arguments are ignored; the same holds for
// RemoveAllRespawners below.
int Mission_ClearCompletedMissions(lua_State*) {
  if (GameRules* rules = GetCurrentRules()) rules->ClearCompletedMissions();
  return 0;
}

int Mission_RemoveAllRespawners(lua_State*) {
  if (GameRules* rules = GetCurrentRules()) rules->RemoveAllRespawners();
  return 0;
}

// Takes (entity, delay, x, y, z) and makes two linked changes: it registers the entity, then sets
// a respawn point keyed by its prototype name, team and slot. An entity that is no player's is
// accepted and carries slot -1 into both calls. The point gets the identity rotation, not the
// entity's own.
int Mission_RegisterEntityForRespawn(lua_State* state) {
  if (lua_gettop(state) != 5) return 0;
  GameRules* rules = GetCurrentRules();
  Entity* entity = MissionArgEntity(state, 1);
  if (rules == nullptr || entity == nullptr) return 0;
  const f32 delay = MissionArgFloat(state, 2);
  const vec3 position = MissionArgPosition(state, 3);
  const s32 slot = PlayerSlotOf(rules, entity);
  rules->RegisterEntityForRespawn(entity, slot, delay, false);
  // Without a team component the point serves every team, as the
  // respawner's team does.
  rules->SetRespawnPoint(position, quat::Identity(), entity->GetPrototypeName(), TeamOfEntity(entity, -1), slot);
  return 0;
}

int Mission_DeRegisterEntityForRespawn(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameRules* rules = GetCurrentRules();
  Entity* entity = MissionArgEntity(state, 1);
  if (rules == nullptr || entity == nullptr) return 0;
  rules->DeregisterEntityForRespawn(entity);
  return 0;
}

int Mission_DeRegisterPrototypeForRespawn(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameRules* rules = GetCurrentRules();
  RTTIPrototype* prototype = LuaToPrototype(state, 1);
  if (rules == nullptr || prototype == nullptr) return 0;
  // A prototype without a name is still passed on, as a default-constructed Name.
  const char* name = prototype->GetName();
  rules->DeregisterPrototypeForRespawn(name != nullptr ? Name::Intern(name, kNAME_Copy) : Name());
  return 0;
}

// Works for players only: an entity without a slot ends the call, since the point is stored by
// slot.
int Mission_SetRespawnPointPosition(lua_State* state) {
  if (lua_gettop(state) != 4) return 0;
  GameRules* rules = GetCurrentRules();
  Entity* entity = MissionArgEntity(state, 1);
  if (rules == nullptr || entity == nullptr) return 0;
  const s32 slot = PlayerSlotOf(rules, entity);
  if (slot < 0) return 0;
  rules->SetPlayerRespawnPoint(slot, MissionArgPosition(state, 2));
  return 0;
}

// The script gives the player first and the marker second, while the rules call takes the marker
// first. Both are Entity pointers, so a mix-up would compile.
int Mission_SetRespawnPointEntity(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  GameRules* rules = GetCurrentRules();
  Entity* player = MissionArgEntity(state, 1);
  Entity* marker = MissionArgEntity(state, 2);
  if (rules == nullptr || player == nullptr || marker == nullptr) return 0;
  rules->SetPlayerRespawnPointFromEntity(marker, PlayerSlotOf(rules, player));
  return 0;
}

int Mission_SetRespawnPointAtCurrentPosition(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameRules* rules = GetCurrentRules();
  Entity* entity = MissionArgEntity(state, 1);
  if (rules == nullptr || entity == nullptr) return 0;
  const s32 slot = PlayerSlotOf(rules, entity);
  if (slot < 0) return 0;
  CoTransform* transform = entity->GetComponent<CoTransform>();
  // A player without a CoTransform still gets a respawn point, at a default-constructed vec3.
  rules->SetPlayerRespawnPoint(slot, transform != nullptr ? transform->GetWorldPosition() : vec3());
  return 0;
}

// Applies one flag to the players present at the time of the call. Empty slots and players queued
// for deletion are skipped, and a player who joins later is not covered by this call.
int Mission_SetAllPlayerLoadCheckPointOnDeath(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  const bool flag = lua_toboolean(state, 1) != 0;
  for (u32 slot = 0; slot < rules->GetPlayerSlotCount(); ++slot) {
    Entity* player = rules->GetPlayerEntity(s32(slot));
    if (player != nullptr && !player->IsDeleteQueued()) rules->SetLoadCheckpointOnDeath(player, s32(slot), flag);
  }
  return 0;
}

// Sets the flag for one entity. Here the slot comes from a lookup instead of a loop index, so it
// is -1 for an entity that is no player's.
int Mission_SetLoadCheckpointOnDeath(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  GameRules* rules = GetCurrentRules();
  Entity* entity = MissionArgEntity(state, 1);
  if (rules == nullptr || entity == nullptr) return 0;
  rules->SetLoadCheckpointOnDeath(entity, PlayerSlotOf(rules, entity), lua_toboolean(state, 2) != 0);
  return 0;
}

int Mission_IsPositionWithinActiveVolume(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  lua_pushboolean(state, rules->IsPositionWithinActiveVolume(MissionArgPosition(state, 1)) ? 1 : 0);
  return 1;
}

int Mission_DumpMissionsCompleted(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  GameRules* rules = GetCurrentRules();
  if (rules == nullptr) return 0;
  // Gathered and let go: there is no output.
  Array<Name> completed(rules->GetCompletedPrimary());
  completed.Append(rules->GetCompletedSecondary().Data(), rules->GetCompletedSecondary().Count());
  return 0;
}

}  // namespace

// The flag keeps a second call from appending the same entries again. It is a plain bool set
// before the work is done, so calls have to come from one thread.
void RegisterMissionScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The returned type is not used; the call is made for its effect, before scripts can reach the
  // rules.
  GameRules::GetStaticType();
  RegisterMissionTypes();
  static const ScriptBindingEntry kMissionScriptEntries[] = {
      {"StartMainMission", &Mission_StartMainMission},
      {"StartMission", &Mission_StartMission},
      {"EndAllMissions", &Mission_EndAllMissions},
      {"AbortableMission", &Mission_AbortableMission},
      {"AbortCurrentMission", &Mission_AbortCurrentMission},
      {"IsMissionComplete", &Mission_IsMissionComplete},
      {"IsMainMissionRunning", &Mission_IsMainMissionRunning},
      {"SetMissionComplete", &Mission_SetMissionComplete},
      {"ClearCompletedMissions", &Mission_ClearCompletedMissions},
      {"RemoveAllRespawners", &Mission_RemoveAllRespawners},
      {"RegisterEntityForRespawn", &Mission_RegisterEntityForRespawn},
      {"DeRegisterEntityForRespawn", &Mission_DeRegisterEntityForRespawn},
      {"DeRegisterPrototypeForRespawn", &Mission_DeRegisterPrototypeForRespawn},
      {"SetRespawnPointPosition", &Mission_SetRespawnPointPosition},
      {"SetRespawnPointEntity", &Mission_SetRespawnPointEntity},
      {"SetRespawnPointAtCurrentPosition", &Mission_SetRespawnPointAtCurrentPosition},
      {"SetAllPlayerLoadCheckPointOnDeath", &Mission_SetAllPlayerLoadCheckPointOnDeath},
      {"SetLoadCheckpointOnDeath", &Mission_SetLoadCheckpointOnDeath},
      {"IsPositionWithinActiveVolume", &Mission_IsPositionWithinActiveVolume},
      {"DumpMissionsCompleted", &Mission_DumpMissionsCompleted},
  };
  // A new function needs only a row in the table above; this loop appends the rows in their
  // written order.
  for (const ScriptBindingEntry& entry : kMissionScriptEntries) g_gameScriptBindings.Append(entry.name, entry.function);
}
