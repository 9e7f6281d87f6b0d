#include "game/battle/battle_script_library.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

const luaL_Reg kBattleScriptLibrary[] = {
    {nullptr, nullptr},
};

}  // namespace

void RegisterBattleScriptLibrary(lua_State* state) {
  luaL_register(state, "_G", kBattleScriptLibrary);
  lua_pop(state, 1);
}
