// A bare script state whose global "game" table holds every function of
// the "game" bindings, the locomotion ones registered first.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "game/player/locomotion/co_locomotion.h"
#include "object/script/script_binding_table.h"

namespace locomotiontest {

inline lua_State* OpenGameScriptState() {
  RegisterLocomotionScriptBindings();
  lua_State* state = luaL_newstate();
  lua_newtable(state);
  for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
    lua_pushcfunction(state, g_gameScriptBindings.entries[i].function);
    lua_setfield(state, -2, g_gameScriptBindings.entries[i].name);
  }
  lua_setglobal(state, "game");
  return state;
}

}  // namespace locomotiontest
