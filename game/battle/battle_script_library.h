// The battle library: the C functions the battle scripts call, one static
// table of {name, function} pairs registered into the battle state's "_G"
// (so each is a plain global of the battle scripts).
//
// Conventions of every row: an actor is a slot number 1-6 (1-3 the party,
// 4-6 the enemies), truncated to an integer (NaN is 0, the rest
// saturates); a number outside 1-6 or an empty slot makes the function do
// nothing and return nothing. The argument count is checked first; a
// count that does not fit returns nothing. Resources are names (or
// resource tables) resolved to handles; one that names nothing gives no
// handle and the function does nothing. Animation constants are light
// userdata or numbers. Sounds and effects play in the arena's world (3).
//
// Threads: the thread that steps the worlds. Failures: none are raised into
// the script and nothing is logged.
#pragma once

#include "core/types.h"

struct lua_State;
struct luaL_Reg;

// Registers every function of the table into the state's globals.
void RegisterBattleScriptLibrary(lua_State* state);

// The table itself, ended by a row with a null name.
const luaL_Reg* GetBattleScriptLibrary();

// Skips drawing until the next simulation tick after a spawn or a cutscene
// start, so that nothing half made is drawn; the application installs it
// (null: nothing to skip).
using BattleRenderSkipHook = void (*)();
void SetBattleRenderSkipHook(BattleRenderSkipHook hook);
