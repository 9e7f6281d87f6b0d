/*
 * Runs movie scripts in a Lua state that finds its C++ owner by two paths: the allocator gets it
 * as user data, and the count hook looks it up in the registry. RunChunk compiles a source and
 * leaves the function for Call, which arms the hook, raises limited_ around lua_pcall and turns an
 * error into one warning. Owners check ok() first, since RunChunk and Call use L_ untested.
 */
#include "platform/uikit/kit_script.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>

#include "platform/uikit/uikit.h"

namespace uikit {
namespace {

// Instructions between two hook calls, so also the grain of the budget: with 2500 the hook counts
// 1000, 2000 and 3000, and the third call raises the error.
constexpr int kHookStep = 1000;
constexpr size_t kScriptMemoryCap = size_t{64} << 20;
// Only the addresses of these two are used, as unique light userdata; the chars are never read.
char g_nullKey;
char g_selfKey;

}  // namespace

void* ScriptState::Allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* self = static_cast<ScriptState*>(ud);
  if (newSize == 0) {
    Free(block);
    self->bytes_ -= block != nullptr ? oldSize : 0;
    return nullptr;
  }
  const size_t before = block != nullptr ? oldSize : 0;
  // While a script runs its state may not grow past the cap: Lua turns
  // the refusal into a memory error that ends the call.
  if (self->limited_ && newSize > before && self->bytes_ - before + newSize > kScriptMemoryCap) return nullptr;
  // A failed Realloc leaves the old block with Lua, so the count changes only on success.
  void* moved = Realloc(block, newSize);
  if (moved != nullptr) self->bytes_ = self->bytes_ - before + newSize;
  return moved;
}

void ScriptState::Hook(lua_State* L, lua_Debug*) {
  lua_pushlightuserdata(L, &g_selfKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* self = static_cast<ScriptState*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (self == nullptr) return;
  self->used_ += kHookStep;
  if (self->used_ > self->budget_) luaL_error(L, "instruction budget of %d exceeded", static_cast<int>(self->budget_));
}

ScriptState::ScriptState(uint32_t budget, Warn warn) : budget_(budget), warn_(std::move(warn)) {
  // limited_ is still false during set-up, where no lua_pcall would catch a refused allocation.
  L_ = lua_newstate(&ScriptState::Allocate, this);
  if (L_ == nullptr) return;
  static const luaL_Reg kLibs[] = {{"", luaopen_base}, {LUA_TABLIBNAME, luaopen_table},
                                   {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& lib : kLibs) {
    lua_pushcfunction(L_, lib.func);
    lua_pushstring(L_, lib.name);
    lua_call(L_, 1, 0);
  }
  // What reaches files, other chunks or the interpreter's insides goes.
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "module", "getfenv", "setfenv",
                           "newproxy", "collectgarbage", "gcinfo"}) {
    lua_pushnil(L_);
    lua_setglobal(L_, name);
  }
  lua_getglobal(L_, "string");
  lua_pushnil(L_);
  lua_setfield(L_, -2, "dump");
  lua_pop(L_, 1);
  lua_pushlightuserdata(L_, &g_selfKey);
  lua_pushlightuserdata(L_, this);
  lua_rawset(L_, LUA_REGISTRYINDEX);
  PushNull(L_);
  lua_setglobal(L_, "null");
  lua_newtable(L_);
  lua_setglobal(L_, "_global");
}

ScriptState::~ScriptState() {
  if (L_ != nullptr) lua_close(L_);
}

void ScriptState::PushNull(lua_State* L) { lua_pushlightuserdata(L, &g_nullKey); }

bool ScriptState::IsNull(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == &g_nullKey;
}

bool ScriptState::RunChunk(const std::string& name, std::string_view source) {
  name_ = name;
  if (!source.empty() && source[0] == LUA_SIGNATURE[0]) {
    warn_("precompiled movie chunks are refused: " + name);
    return false;
  }
  // The leading = makes Lua show the name as it stands in messages.
  const std::string chunkName = "=" + name;
  limited_ = true;
  const int status = luaL_loadbuffer(L_, source.data(), source.size(), chunkName.c_str());
  limited_ = false;
  if (status != 0) {
    const char* msg = lua_tostring(L_, -1);
    warn_("movie " + name + " does not compile: " + (msg != nullptr ? msg : "(no message)"));
    lua_pop(L_, 1);
    return false;
  }
  return Call(0, "load");
}

bool ScriptState::Call(int nargs, const char* what) {
  used_ = 0;
  lua_sethook(L_, &ScriptState::Hook, LUA_MASKCOUNT, kHookStep);
  // Put back rather than cleared, so a Call made inside another leaves the outer cap on.
  const bool wasLimited = limited_;
  limited_ = true;
  const int status = lua_pcall(L_, nargs, 0, 0);
  limited_ = wasLimited;
  lua_sethook(L_, nullptr, 0, 0);
  if (status == 0) return true;
  // A script can raise any value, so one that is not a string falls back to a plain word.
  const char* msg = lua_type(L_, -1) == LUA_TSTRING ? lua_tostring(L_, -1) : nullptr;
  std::string text = "script " + std::string(what) + " of movie " + name_ + " ended: ";
  text += status == LUA_ERRMEM ? "out of memory" : msg != nullptr ? msg : "error";
  warn_(text);
  lua_pop(L_, 1);
  return false;
}

}  // namespace uikit
