/*
 * Calls a Lua function from a signature string that drives both directions of the conversion. One
 * pass over the letters pushes the arguments, a second checks the result letters, and only then
 * does the protected call run; its results are written through the pointers that follow the
 * arguments in the same list. Every exit sets the stack back to its height at entry, which
 * discards the function's copy and anything pushed so far.
 */
#include "app/script/call_script_function.h"

#include "core/math/saturate.h"

extern "C" {
#include <lua.h>
}

#include <cmath>

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"

namespace {

// Truncation towards zero, saturated to the int range (0 for NaN).
s32 ScriptCallToInt(double number) { return SaturateToS32(number); }

}  // namespace

bool CallScriptFunction(s32 selfReference, const ScriptCallArg* args, u32 argCount, lua_State* state,
                        const char* signature, const char* what) {
  const int entryTop = lua_gettop(state);
  if (entryTop == 0 || !lua_isfunction(state, -1) || signature == nullptr) {
    lua_settop(state, entryTop);
    return false;
  }
  const bool hasSelf = selfReference != kScriptNoSelf;
  // A copy is called, so the caller's function stays where it was.
  lua_pushvalue(state, -1);
  int pushed = 0;
  if (hasSelf) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, selfReference);
    ++pushed;
  }
  u32 next = 0;
  const char* letter = signature;
  for (; *letter != '\0' && *letter != '/'; ++letter) {
    // Covers a signature longer than the list as well as a Lua stack that cannot grow.
    if (next >= argCount || !lua_checkstack(state, 1)) {
      lua_settop(state, entryTop);
      return false;
    }
    const ScriptCallArg& arg = args[next++];
    switch (*letter) {
      case 'b':
        lua_pushboolean(state, arg.flag);
        break;
      case 'd':
      case 'f':
        lua_pushnumber(state, lua_Number(f32(arg.number)));
        break;
      case 'e':
      case 'u':
        // A null entity arrives as nil, which a script can test as false. A null "u" pointer stays
        // a light userdata and counts as true.
        if (*letter == 'e' && arg.pointer == nullptr)
          lua_pushnil(state);
        else
          lua_pushlightuserdata(state, arg.pointer);
        break;
      case 'n':
        lua_pushnil(state);
        break;
      case 'i':
        // Numbers pass through f32, so large integers round: 16777217 arrives as 16777216.
        lua_pushnumber(state, lua_Number(f32(arg.integer)));
        break;
      case 'k': {
        const s32 word = arg.integer;
        s32 slot = word;
        // With five values on the stack at entry, -1 names slot 5 without a self reference and
        // slot 3 with one.
        if (word < 0) slot = hasSelf ? entryTop - 1 + word : entryTop + 1 + word;
        // Slots outside the caller's part of the stack read as nil.
        if (slot >= 1 && slot <= entryTop)
          lua_pushvalue(state, slot);
        else
          lua_pushnil(state);
        break;
      }
      case 's':
        lua_pushstring(state, arg.text != nullptr ? arg.text : "");
        break;
      case 'v':
        if (arg.text != nullptr)
          lua_getglobal(state, arg.text);
        else
          lua_pushnil(state);
        break;
      default:
        lua_settop(state, entryTop);
        return false;
    }
    ++pushed;
  }
  const char* results = *letter == '/' ? letter + 1 : letter;
  int resultCount = 0;
  // Checking the results before the call means a bad signature fails without any script code
  // having run. For "is/b" the arguments take entries 0 and 1, so the list needs a third for the
  // output.
  for (const char* r = results; *r != '\0'; ++r) {
    switch (*r) {
      case 'b': case 'd': case 'e': case 'f': case 'i': case 'u':
        break;
      default:
        lua_settop(state, entryTop);
        return false;
    }
    if (next + u32(resultCount) >= argCount) {
      lua_settop(state, entryTop);
      return false;
    }
    ++resultCount;
  }
  if (lua_pcall(state, pushed, resultCount, 0) != 0) {
    LogScriptError(state, what != nullptr ? what : "script function");
    lua_settop(state, entryTop);
    return false;
  }
  // lua_pcall removes the function and arguments and leaves exactly resultCount values, filling
  // missing ones with nil. From an entry height of 3, two results sit in slots 4 and 5, and first
  // is 5 - 2 + 1 = 4.
  const int first = lua_gettop(state) - resultCount + 1;
  for (int i = 0; i < resultCount; ++i) {
    void* where = args[next + u32(i)].pointer;
    const int index = first + i;
    // A null output skips its result without shifting the others, since the slot depends on i
    // alone.
    if (where == nullptr) continue;
    switch (results[i]) {
      case 'b':
        *static_cast<bool*>(where) = lua_toboolean(state, index) != 0;
        break;
      case 'd':
        *static_cast<double*>(where) = lua_tonumber(state, index);
        break;
      case 'e':
        *static_cast<RTTIObject**>(where) = LuaToEntity(index, state, nullptr);
        break;
      case 'f':
        *static_cast<f32*>(where) = f32(lua_tonumber(state, index));
        break;
      case 'i':
        *static_cast<s32*>(where) = ScriptCallToInt(lua_tonumber(state, index));
        break;
      case 'u':
        *static_cast<void**>(where) = lua_touserdata(state, index);
        break;
    }
  }
  lua_settop(state, entryTop);
  return true;
}
