// The trigger functions of the script tables: "SetScopeEnabled",
// "SetScopesEnabled", "SetTriggerActive" and "BindEntityToCutsceneTrigger"
// in "game", "DumpLoadedScopes" in "debug". Each takes an exact argument
// count and returns nothing; wrong counts, entities that do not resolve
// and entities without the component named do nothing.
//
// Threads: the main script state's thread. Failures: none reported.
#pragma once

struct lua_State;

// Adds the functions to their tables once.
void RegisterTriggerScriptFunctions();

int Game_SetScopeEnabled(lua_State* state);
int Game_SetScopesEnabled(lua_State* state);
int Game_SetTriggerActive(lua_State* state);
int Game_BindEntityToCutsceneTrigger(lua_State* state);
int Debug_DumpLoadedScopes(lua_State* state);
