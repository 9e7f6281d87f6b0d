/*
 * Lets scripts steer how the simulation steps (frame-rate lock, step limit, time scale) and list
 * the game world's components. Bindings read arguments from the Lua stack and return the number of
 * values they pushed. They look the worlds up on every call and keep no pointer, so registering
 * them needs no world to exist yet.
 */
#include "object/simulation/app_sim_script.h"

extern "C" {
#include <lua.h>
}

#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

SimWorld* GameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

int LockSimToFramerate(lua_State*) {
  if (SimWorld* world = GameWorld()) world->SetLockedToFrameRate(true);
  return 0;
}

int UnlockSimFromFramerate(lua_State*) {
  if (SimWorld* world = GameWorld()) world->SetLockedToFrameRate(false);
  return 0;
}

int SetMaxTicks(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  SimWorld* world = GameWorld();
  if (world == nullptr) return 0;
  s32 count = s32(f32(lua_tonumber(state, 1)));
  // The cast cuts fractions and lua_tonumber gives 0 for a non-number, so 0, 0.5 and "abc" all end
  // up as -1, no limit.
  world->SetMaxStepsPerFrame(count == 0 ? -1 : count);
  return 0;
}

int GetMaxTicks(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  SimWorld* world = GameWorld();
  if (world == nullptr) return 0;
  lua_pushnumber(state, lua_Number(world->GetMaxStepsPerFrame()));
  return 1;
}

int Slomo(lua_State* state) {
  int args = lua_gettop(state);
  if (args > 1) return 0;
  // lua_isnumber accepts numeric strings too: "0.5" gives 0.5, while "fast" falls back to 1.
  f32 scale = args == 1 && lua_isnumber(state, 1) ? f32(lua_tonumber(state, 1)) : 1.0f;
  // Written as a negation so that NaN, which fails every comparison, also becomes 1.
  if (!(scale > 0.0f)) scale = 1.0f;
  SimulationManager* manager = SimulationManager::Get();
  if (manager == nullptr) return 0;
  static const s32 kWorlds[] = {WORLD_Game, WORLD_FX, WORLD_Anvilworks};
  for (s32 index : kWorlds)
    if (SimWorld* world = manager->GetWorld(index)) world->RequestTimeMultiplier(scale);
  return 0;
}

int GetComponentsOfType(lua_State* state) {
  int args = lua_gettop(state);
  if (args != 1 && args != 2) return 0;
  bool exact = args == 2 && lua_toboolean(state, 2) != 0;
  const RTTIType* type = nullptr;
  Name name;
  if (ScriptNameArg(state, 1, kNAME_Find, name)) {
    type = RTTIType::FindByName(name);
    if (type != nullptr && !IsA(type, Component::GetStaticType())) type = nullptr;
  }
  lua_newtable(state);
  SimWorld* world = GameWorld();
  // The new table is already on the stack, so an unknown name gives the script an empty table, not
  // nil.
  if (type == nullptr || world == nullptr) return 1;
  Array<Component*> components(kMEMTAG_Entity);
  world->GetComponentsOfType(type, components);
  int index = 1;
  for (Component* component : components) {
    if (exact && component->GetType() != type) continue;
    lua_pushlightuserdata(state, component);
    // Pops the userdata into the table at -2; index grows only here, so skipped components leave
    // no holes.
    lua_rawseti(state, -2, index++);
  }
  return 1;
}

}  // namespace

void RegisterAppSimScriptBindings() {
  // Keeps a second call from appending duplicate entries.
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_appScriptBindings.Append("LockSimToFramerate", &LockSimToFramerate);
  g_appScriptBindings.Append("UnlockSimFromFramerate", &UnlockSimFromFramerate);
  g_gameScriptBindings.Append("SetMaxTicks", &SetMaxTicks);
  g_gameScriptBindings.Append("GetMaxTicks", &GetMaxTicks);
  g_gameScriptBindings.Append("GetComponentsOfType", &GetComponentsOfType);
  g_globalDebugScriptBindings.Append("slomo", &Slomo);
}
