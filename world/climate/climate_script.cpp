/*
 * Lua C functions that turn script arguments into calls or field writes on the climate manager.
 * Each checks its argument count first, then fetches the manager anew, converts the arguments and
 * acts; the number it returns tells Lua how many pushed values are results.
 * RegisterClimateScriptFunctions hands them to g_gameScriptBindings, from which scripts get them
 * by name.
 */
#include "world/climate/climate_script.h"

#include <lua.h>

#include <cstdint>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "core/containers/handle_pool.h"
#include "core/time/timer.h"
#include "object/script/script_binding_table.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate.h"
#include "world/climate/climate_manager.h"

namespace {

s32 ClimateScriptInt(lua_State* state, int index) { return ScriptNumberToInt32(lua_tonumber(state, index)); }

// Reads argument 1 for the functions that set a layer. With an empty stack the result is the
// default reference, so a call without arguments takes the same path as one that names no climate.
RsRef<Climate> ClimateScriptClimate(lua_State* state) {
  if (lua_gettop(state) < 1) return RsRef<Climate>();
  const RsRef<Climate> climate = GetClimateRef(LuaToResourceName(state, 1));
  // Loaded before the manager evaluates it, so its periods are there.
  if (climate.IsValid()) GetClimate(climate);
  return climate;
}

int ClimateScript_SetTimeOfDay(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  // -1 hours is 4,294,967,295, which the clock takes modulo 24.
  const u32 hours = u32(ClimateScriptInt(state, 1));
  // A missing and a nil second argument both give minute 0, so (6) and (6, nil) set the clock to
  // 6:00.
  const u32 minutes = count == 2 && !lua_isnil(state, 2) ? u32(ClimateScriptInt(state, 2)) : 0u;
  // Set takes the minutes before the hours, the reverse of the script's order. The seconds restart
  // at 0 with each call.
  manager->SetTimeOfDay(TimeOfDay::Set(minutes, hours, 0.0f));
  return 0;
}

int ClimateScript_GetTimeOfDay(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  const TimeOfDay& clock = manager->GetTimeOfDay();
  // Pushed as hours, minutes, seconds, which is the order in which the script receives its three
  // results.
  lua_pushnumber(state, f32(clock.hours));
  lua_pushnumber(state, f32(clock.minutes));
  lua_pushnumber(state, clock.seconds);
  return 3;
}

int ClimateScript_PauseTimeOfDay(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // In Lua only nil and false count as false, so passing the number 0 pauses the clock as well.
  if (ClimateManager* manager = ClimateManager::Get()) manager->paused = lua_toboolean(state, 1) != 0;
  return 0;
}

int ClimateScript_IsTimeOfDayPaused(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  lua_pushboolean(state, manager->paused ? 1 : 0);
  return 1;
}

int ClimateScript_SetTimeOfDayScale(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // The scale is stored as given, fractions and negative values included. An argument that does
  // not convert to a number is stored as 0.
  if (ClimateManager* manager = ClimateManager::Get()) manager->timeScale = f32(lua_tonumber(state, 1));
  return 0;
}

int ClimateScript_SetDefaultClimate(lua_State* state) {
  if (lua_gettop(state) > 1) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  manager->SetDefaultClimate(ClimateScriptClimate(state));
  return 0;
}

int ClimateScript_PushClimate(lua_State* state) {
  // Scripts share one pushed layer.
  static PoolHandle s_pushed;
  if (lua_gettop(state) > 1) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  const RsRef<Climate> climate = ClimateScriptClimate(state);
  // s_pushed keeps its value between calls, so the handle passed here is the one an earlier push
  // used. That is how a later call, even from another script, reaches the same layer.
  if (climate.IsValid())
    manager->PushClimate(s_pushed, climate, 1.0f);
  else
    manager->RemoveClimate(s_pushed);
  return 0;
}

int ClimateScript_SetOverrideClimate(lua_State* state) {
  if (lua_gettop(state) > 1) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  // None removes the override.
  manager->SetOverrideClimate(ClimateScriptClimate(state), 1.0f);
  return 0;
}

int ClimateScript_ForceWeather(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  // Enum constants are light userdata holding the value; only the low 32
  // bits of the pointer carry it. A text is no weather type here.
  s32 type = kWEATHER_Default;
  if (lua_type(state, 1) == LUA_TLIGHTUSERDATA)
    type = s32(intptr_t(lua_touserdata(state, 1)));
  else if (lua_type(state, 1) == LUA_TNUMBER)
    type = ClimateScriptInt(state, 1);
  // lua_type reports the stored type and converts nothing, so the text "2" leaves kWEATHER_Default
  // in place, while the number 2 gives 2. Nil, booleans and tables also end up as the default.
  manager->ForceWeather(type);
  return 0;
}

int ClimateScript_SetAudioEnvironment(lua_State* state) {
  if (lua_gettop(state) > 1) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  // The name is used straight away, while the argument it came from is still on the Lua stack.
  // Without an argument the look-up gets a null name.
  const char* name = lua_gettop(state) == 1 ? LuaToResourceName(state, 1) : nullptr;
  manager->SetDefaultAudioEnvironment(GetAudioEnvironmentRef(name));
  return 0;
}

int ClimateScript_EnableAmbient(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  ClimateManager* manager = ClimateManager::Get();
  if (manager == nullptr) return 0;
  // The flag is stored before UpdateAmbientMusic runs, so that the update works with the new
  // value.
  manager->ambientEnabled = lua_toboolean(state, 1) != 0;
  manager->UpdateAmbientMusic();
  return 0;
}

}  // namespace

void RegisterClimateScriptFunctions() {
  static bool registered = false;
  // Without this test a second call would append every entry again.
  if (registered) return;
  registered = true;
  static const ScriptBindingEntry kClimateScriptEntries[] = {
      {"SetTimeOfDay", &ClimateScript_SetTimeOfDay},
      {"GetTimeOfDay", &ClimateScript_GetTimeOfDay},
      {"PauseTimeOfDay", &ClimateScript_PauseTimeOfDay},
      {"IsTimeOfDayPaused", &ClimateScript_IsTimeOfDayPaused},
      {"SetTimeOfDayScale", &ClimateScript_SetTimeOfDayScale},
      {"SetDefaultClimate", &ClimateScript_SetDefaultClimate},
      {"PushClimate", &ClimateScript_PushClimate},
      {"SetOverrideClimate", &ClimateScript_SetOverrideClimate},
      {"ForceWeather", &ClimateScript_ForceWeather},
      {"SetAudioEnvironment", &ClimateScript_SetAudioEnvironment},
      {"EnableAmbient", &ClimateScript_EnableAmbient},
  };
  // The names are string literals and the functions are static code, so both stay valid for the
  // whole run.
  for (const ScriptBindingEntry& entry : kClimateScriptEntries) g_gameScriptBindings.Append(entry.name, entry.function);
}
