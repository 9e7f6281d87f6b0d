/*
 * Lets Lua scripts switch scope and environment triggers and tie entities to cutscene triggers.
 * The scope functions collect the game world's scope triggers and pass them to EnableScope;
 * SetTriggerActive and BindEntityToCutsceneTrigger act on a component of the entity given as first
 * argument. Wrong argument counts and missing targets are ignored silently: the functions return
 * 0, which to Lua means no results. RegisterTriggerScriptFunctions makes the type records and
 * fills the binding tables.
 */
#include "game/interaction/trigger_script_functions.h"

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "game/interaction/co_cutscene_trigger.h"
#include "game/interaction/co_environment_trigger.h"
#include "game/interaction/co_scope_trigger.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

Entity* EntityArg(lua_State* state, int index) {
  return static_cast<Entity*>(LuaToEntity(index, state, Entity::GetStaticType()));
}

void ScopeTriggersOfGame(Array<Component*>& out) {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* game = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  // With no game world `out` is left as it came, so callers simply loop over nothing.
  if (game != nullptr) game->GetComponentsOfType(CoScopeTrigger::GetStaticType(), out);
}

// Switches the trigger when its `Active` differs; enabling re-evaluates a
// loaded scope's data.
void EnableScope(CoScopeTrigger* trigger, bool enabled) {
  // Enabling a trigger that is already active skips SetActive but still asks for the reload;
  // disabling an inactive one does nothing.
  if (trigger->GetActive() != enabled) trigger->SetActive(enabled);
  if (enabled) trigger->ReloadScopeIfChanged();
}

}  // namespace

int Game_SetScopeEnabled(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  // lua_tostring would accept a number too and turn it into a string on the Lua stack, so the type
  // is tested first.
  const char* text = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "";
  // Looked up only: a name nobody interned names no scope.
  const Name name = Name::Intern(text, kNAME_Find);
  if (name.IsEmpty()) return 0;
  // In Lua only nil and false count as false, so a script passing 0 enables the scope.
  const bool enabled = lua_toboolean(state, 2) != 0;
  Array<Component*> triggers(kMEMTAG_Gameplay);
  ScopeTriggersOfGame(triggers);
  for (Component* component : triggers) {
    auto* trigger = static_cast<CoScopeTrigger*>(component);
    // The loop goes on after a match, since several triggers may load the same scope.
    if (trigger->ScopeToLoad == name) EnableScope(trigger, enabled);
  }
  return 0;
}

int Game_SetScopesEnabled(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const bool enabled = lua_toboolean(state, 1) != 0;
  Array<Component*> triggers(kMEMTAG_Gameplay);
  ScopeTriggersOfGame(triggers);
  for (Component* component : triggers) EnableScope(static_cast<CoScopeTrigger*>(component), enabled);
  return 0;
}

int Debug_DumpLoadedScopes(lua_State*) {
  Array<Component*> triggers(kMEMTAG_Gameplay);
  ScopeTriggersOfGame(triggers);
  return 0;
}

int Game_SetTriggerActive(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  Entity* entity = EntityArg(state, 1);
  CoEnvironmentTrigger* trigger = entity != nullptr ? entity->GetComponent<CoEnvironmentTrigger>() : nullptr;
  if (trigger == nullptr) return 0;
  trigger->SetActive(lua_toboolean(state, 2) != 0);
  return 0;
}

int Game_BindEntityToCutsceneTrigger(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  Entity* triggerEntity = EntityArg(state, 1);
  Entity* entity = EntityArg(state, 2);
  if (triggerEntity == nullptr || entity == nullptr) return 0;
  // A third argument that is not a string still binds, under a default Name; it can't be left out,
  // as the count must be 3.
  const Name alias = lua_type(state, 3) == LUA_TSTRING ? Name::Intern(lua_tostring(state, 3), kNAME_Copy) : Name();
  if (CoCutsceneTrigger* trigger = triggerEntity->GetComponent<CoCutsceneTrigger>())
    trigger->AddCutsceneEntity(entity, alias);
  return 0;
}

void RegisterTriggerScriptFunctions() {
  static bool registered = false;
  // A second run would append the same bindings again.
  if (registered) return;
  registered = true;
  CoScopeTrigger::GetStaticType();
  CoEnvironmentTrigger::GetStaticType();
  CoCutsceneTrigger::GetStaticType();
  g_gameScriptBindings.Append("SetScopeEnabled", &Game_SetScopeEnabled);
  g_gameScriptBindings.Append("SetScopesEnabled", &Game_SetScopesEnabled);
  g_gameScriptBindings.Append("SetTriggerActive", &Game_SetTriggerActive);
  g_gameScriptBindings.Append("BindEntityToCutsceneTrigger", &Game_BindEntityToCutsceneTrigger);
  g_debugScriptBindings.Append("DumpLoadedScopes", &Debug_DumpLoadedScopes);
}
