// Runs "return <call>" in a Lua state and describes what it returned, for
// tests of script functions: "#<count>" and then ",<value>" for each
// result, each value as the test's own `text` function writes it; a
// script error gives "error: <message>". The stack is left as it was.
#pragma once

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using LuaValueText = std::string (*)(lua_State* state, int index);

inline std::string LuaCallResults(lua_State* state, const std::string& call, LuaValueText text) {
  const int top = lua_gettop(state);
  const std::string chunk = "return " + call;
  if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
    std::string error = std::string("error: ") + lua_tostring(state, -1);
    lua_settop(state, top);
    return error;
  }
  std::string out = "#" + std::to_string(lua_gettop(state) - top);
  for (int i = top + 1; i <= lua_gettop(state); ++i) out += "," + text(state, i);
  lua_settop(state, top);
  return out;
}
