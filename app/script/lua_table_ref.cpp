/*
 * Keeps a Lua table reachable from engine code by parking it in the registry under an integer
 * reference. Create or New takes the reference from the stack top, PushField and PushIndex fetch
 * the table back and leave one looked-up value, and the Get functions build on those two, convert
 * the value and take it off the stack. Release or Destroy must run while the Lua state is still
 * open, since both unreference through it.
 */
#include "app/script/lua_table_ref.h"
#include "core/math/saturate.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <cstdint>
#include <new>

#include "core/memory/memory.h"

void LuaTableRef::Create(lua_State* state, LuaTableRef& record) {
  record.state = state;
  record.reference = kNoReference;
  record.secondReference = kNoReference;
  record.flag = 0;
  if (lua_type(state, -1) == LUA_TTABLE) {
    // luaL_ref pops what it references, so a copy is pushed and the caller's value stays on the
    // stack.
    lua_pushvalue(state, -1);
    record.reference = luaL_ref(state, LUA_REGISTRYINDEX);
  }
}

LuaTableRef* LuaTableRef::New(lua_State* state) {
  void* block = MemNew(sizeof(LuaTableRef), kMEMTAG_Gameplay);
  if (block == nullptr) return nullptr;
  LuaTableRef* record = new (block) LuaTableRef();
  Create(state, *record);
  return record;
}

void LuaTableRef::Destroy(LuaTableRef* record) {
  if (record == nullptr) return;
  record->Release();
  record->~LuaTableRef();
  MemDelete(record);
}

void LuaTableRef::Release() {
  if (state == nullptr) return;
  if (reference != kNoReference) luaL_unref(state, LUA_REGISTRYINDEX, reference);
  if (secondReference != kNoReference) luaL_unref(state, LUA_REGISTRYINDEX, secondReference);
  // Cleared so that a second Release does nothing and HasTable turns false.
  reference = kNoReference;
  secondReference = kNoReference;
}

void LuaTableRef::PushTable() const {
  if (HasTable())
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
  else if (state != nullptr)
    lua_pushnil(state);
}

bool LuaTableRef::PushField(const char* key) const {
  if (!HasTable()) return false;
  lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
  lua_getfield(state, -1, key);
  // Takes the table out from under the value, leaving exactly one new slot, also when the value is
  // nil.
  lua_remove(state, -2);
  return !lua_isnil(state, -1);
}

bool LuaTableRef::PushIndex(int index) const {
  if (!HasTable()) return false;
  lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
  lua_pushinteger(state, index);
  lua_gettable(state, -2);
  lua_remove(state, -2);
  return !lua_isnil(state, -1);
}

const char* LuaTableRef::GetString(const char* key) const {
  if (!HasTable()) return "";
  const char* text = PushField(key) ? lua_tostring(state, -1) : "";
  // Pops in both cases, because PushField leaves a nil even when it answers false.
  lua_pop(state, 1);
  return text;
}

const char* LuaTableRef::GetStringAt(int index) const {
  if (!HasTable()) return "";
  const char* text = PushIndex(index) ? lua_tostring(state, -1) : "";
  lua_pop(state, 1);
  return text;
}

bool LuaTableRef::GetBoolAt(int index) const {
  if (!HasTable()) return false;
  PushIndex(index);
  const bool value = lua_toboolean(state, -1) != 0;
  lua_pop(state, 1);
  return value;
}

bool LuaTableRef::GetBool(const char* key, bool fallback) const {
  if (!HasTable()) return fallback;
  const bool present = PushField(key);
  const bool value = present ? lua_toboolean(state, -1) != 0 : fallback;
  lua_pop(state, 1);
  return value;
}

int LuaTableRef::GetInt(const char* key) const {
  if (!HasTable()) return 0;
  PushField(key);
  int value = -1;
  if (lua_type(state, -1) == LUA_TLIGHTUSERDATA) {
    value = int(intptr_t(lua_touserdata(state, -1)));
  } else if (lua_isnumber(state, -1)) {
    // lua_isnumber also accepts numeric text, so "12" gives 12.
    value = SaturateToS32(lua_tonumber(state, -1));
  }
  lua_pop(state, 1);
  return value;
}

s32 LuaTableRef::GetTableRef(const char* key) const {
  if (!HasTable()) return kNoReference;
  PushField(key);
  if (lua_type(state, -1) != LUA_TTABLE) {
    lua_pop(state, 1);
    return kNoReference;
  }
  // luaL_ref pops the sub-table; the caller owns the new reference and must luaL_unref it.
  return luaL_ref(state, LUA_REGISTRYINDEX);
}
