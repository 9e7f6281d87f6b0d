#include "object/script/script_binding_table.h"

extern "C" {
#include <lua.h>
}

#include "core/text/name.h"

bool ScriptNameArg(lua_State* state, int index, int mode, Name& out) {
  if (lua_type(state, index) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* text = lua_tolstring(state, index, &length);
  out = Name::Intern(text, u32(length), mode);
  return true;
}

namespace {
ScriptBindingEntry g_domainEntries[15];
ScriptBindingEntry g_gameEntries[675];
ScriptBindingEntry g_debugEntries[512];
ScriptBindingEntry g_appEntries[260];
ScriptBindingEntry g_globalDebugEntries[5];
}  // namespace

constinit ScriptBindingTable g_domainScriptBindings = {"domain", g_domainEntries, 0, 15};
constinit ScriptBindingTable g_gameScriptBindings = {"game", g_gameEntries, 0, 675};
constinit ScriptBindingTable g_debugScriptBindings = {"debug", g_debugEntries, 0, 512};
constinit ScriptBindingTable g_appScriptBindings = {"app", g_appEntries, 0, 260};
constinit ScriptBindingTable g_globalDebugScriptBindings = {"global_debug", g_globalDebugEntries, 0, 5};
