/*
 * Connects script calls to the one LineDatabase, reading arguments from the Lua stack and
 * returning the number of results pushed. RegisterLocalisationScriptFunctions puts the functions
 * in the game and debug binding tables. SetLanguage passes no refusal back to the script;
 * GetCurrentLanguage shows the voice language that is really in force.
 */
#include "ui/localisation/localisation_script_functions.h"

#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "core/text/language.h"
#include "core/types.h"
#include "object/script/script_binding_table.h"
#include "ui/localisation/line_database.h"
#include "ui/localisation/string_table.h"

namespace {

int Game_SetLanguage(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  u32 language = 0;
  if (lua_type(state, 1) == LUA_TNUMBER) {
    // A value beyond 32 bits names no language: it is refused below.
    const lua_Number number = lua_tonumber(state, 1);
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. 2.9 gives 2; -1 gives 4294967295, which is not offered; NaN fails both
    // comparisons and gives 6.
    language = number > -2147483648.0 && number < 2147483648.0 ? u32(s32(number)) : LineDatabase::kNoLanguage;
  } else if (lua_type(state, 1) == LUA_TLIGHTUSERDATA) {
    language = u32(reinterpret_cast<uintptr_t>(lua_touserdata(state, 1)));
  }
  LineDatabase* lines = LineDatabase::Get();
  lines->SetVoiceLanguage(language);
  lines->SetTextLanguage(language);
  return 0;
}

int Game_GetCurrentLanguage(lua_State* state) {
  const u32 language = LineDatabase::Get()->GetVoiceLanguage();
  if (language > Language::kLastLanguage)
    lua_pushnil(state);
  else
    lua_pushstring(state, LanguageName(language));
  return 1;
}

int Game_GetLanguages(lua_State* state) {
  const Array<u32>& languages = LineDatabase::Get()->GetLanguages();
  // Lua guarantees a C function only a small number of free stack slots, so room for the names is
  // reserved before any is pushed.
  if (!lua_checkstack(state, int(languages.Count()))) return 0;
  for (u32 language : languages) lua_pushstring(state, LanguageName(language));
  return int(languages.Count());
}

int Debug_EnableLeet(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  (void)lua_toboolean(state, 1);
  return 0;
}

int Debug_IsLeetEnabled(lua_State* state) {
  lua_pushboolean(state, 0);
  return 1;
}

int Debug_AddStory(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // The type is tested first because lua_tostring would also accept a number and turn it into a
  // string in place.
  const char* name = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "";
  LineDatabase::Get()->AddStory(GetStoryRef(name));
  return 0;
}

int Debug_ResetToBaseStory(lua_State*) {
  LineDatabase::Get()->ResetToBaseStory();
  return 0;
}

}  // namespace

void RegisterLocalisationScriptFunctions() {
  // Without this guard a second call would append the same names again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("SetLanguage", &Game_SetLanguage);
  g_gameScriptBindings.Append("GetCurrentLanguage", &Game_GetCurrentLanguage);
  g_gameScriptBindings.Append("GetLanguages", &Game_GetLanguages);
  g_debugScriptBindings.Append("EnableLeet", &Debug_EnableLeet);
  g_debugScriptBindings.Append("IsLeetEnabled", &Debug_IsLeetEnabled);
  g_debugScriptBindings.Append("AddStory", &Debug_AddStory);
  g_debugScriptBindings.Append("ResetToBaseStory", &Debug_ResetToBaseStory);
}
