// libFuzzer target: arbitrary bytes read as a battle encounter table.
//
// The bytes go through LoadCSVText (LoadCSVTable's parse) into a fresh Lua
// state; every row of the result is then read back: each key and value of
// each row table, and every row that the line numbers 1..n name must be a
// table. Nothing may crash, leak or read past the input; inputs above
// 64 KB are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "game/battle/battle_csv.h"

namespace {

struct FuzzInput {
  const char* data;
  size_t size;
};

void ReadRow(lua_State* state) {
  lua_pushnil(state);
  while (lua_next(state, -2) != 0) {
    const int keyType = lua_type(state, -2);
    const int valueType = lua_type(state, -1);
    if (keyType != LUA_TNUMBER && keyType != LUA_TSTRING) std::abort();
    if (valueType != LUA_TNUMBER && valueType != LUA_TSTRING) std::abort();
    lua_pop(state, 1);
  }
}

int ParseAndRead(lua_State* state) {
  const FuzzInput* input = static_cast<const FuzzInput*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  if (!LoadCSVText(state, input->data, input->size)) return 0;
  if (lua_type(state, -1) != LUA_TTABLE) std::abort();
  const size_t rows = lua_objlen(state, -1);
  for (size_t i = 1; i <= rows; ++i) {
    lua_rawgeti(state, -1, int(i));
    if (lua_type(state, -1) != LUA_TTABLE) std::abort();
    ReadRow(state);
    lua_pop(state, 1);
  }
  lua_pushnil(state);
  while (lua_next(state, -2) != 0) {
    if (lua_type(state, -1) != LUA_TTABLE) std::abort();
    ReadRow(state);
    lua_pop(state, 1);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  lua_State* state = luaL_newstate();
  if (state == nullptr) return 0;
  FuzzInput input{reinterpret_cast<const char*>(data), size};
  lua_cpcall(state, &ParseAndRead, &input);
  lua_close(state);
  return 0;
}
