// The battle library: the C functions the battle scripts call, one static
// table of {name, function} pairs registered into the battle state's "_G"
// (so each is a plain global of the battle scripts).
//
// Threads: the thread that steps the worlds. Failures: none here.
#pragma once

struct lua_State;

// Registers every function of the table into the state's globals.
void RegisterBattleScriptLibrary(lua_State* state);
