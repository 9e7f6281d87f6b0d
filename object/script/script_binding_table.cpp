/*
 * Holds the storage and the table records that script functions are registered in, one pair for
 * each script namespace, plus a helper that turns a Lua string argument into a Name. Static
 * initialisers elsewhere append through the tables, whose entry pointers lead to the arrays here.
 * An array's size and its table's capacity are separate literals and must be changed together.
 */
#include "object/script/script_binding_table.h"

extern "C" {
#include <lua.h>
}

#include "core/text/name.h"

bool ScriptNameArg(lua_State* state, int index, int mode, Name& out) {
  // The type is tested first because lua_tolstring also accepts numbers and converts them in place
  // on the stack.
  if (lua_type(state, index) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* text = lua_tolstring(state, index, &length);
  // The explicit length keeps characters after an embedded zero, which Lua strings may contain.
  out = Name::Intern(text, u32(length), mode);
  return true;
}

// Each array has one entry more than the table's capacity: the entry
// after the last stored one stays {null, null} and ends the list.
namespace {
// Nothing writes the closing entry: static storage starts zeroed, and Append stops storing at the
// capacity.
ScriptBindingEntry g_appEntries[260 + 1];
ScriptBindingEntry g_testEntries[20 + 1];
ScriptBindingEntry g_inputEntries[16 + 1];
ScriptBindingEntry g_gameEntries[675 + 1];
ScriptBindingEntry g_dialogEntries[20 + 1];
ScriptBindingEntry g_rsEntries[10 + 1];
ScriptBindingEntry g_debugEntries[512 + 1];
ScriptBindingEntry g_animEntries[10 + 1];
ScriptBindingEntry g_soundEntries[25 + 1];
ScriptBindingEntry g_musicEntries[25 + 1];
ScriptBindingEntry g_domainEntries[15 + 1];
ScriptBindingEntry g_hudEntries[25 + 1];
ScriptBindingEntry g_setupEntries[70 + 1];
ScriptBindingEntry g_profileEntries[60 + 1];
ScriptBindingEntry g_sessionEntries[50 + 1];
ScriptBindingEntry g_cutscenesEntries[40 + 1];
ScriptBindingEntry g_rttiEntries[50 + 1];
ScriptBindingEntry g_globalDebugEntries[5 + 1];
ScriptBindingEntry g_lvEntries[100 + 1];
ScriptBindingEntry g_frontendEntries[60 + 1];
ScriptBindingEntry g_flashEntries[50 + 1];
ScriptBindingEntry g_leaderboardEntries[50 + 1];
}  // namespace

// With constinit the build fails if a table would need run-time initialisation. Such an
// initialisation could run after another file's registrations and set the count back to 0.
constinit ScriptBindingTable g_appScriptBindings = {"app", g_appEntries, 0, 260};
constinit ScriptBindingTable g_testScriptBindings = {"test", g_testEntries, 0, 20};
constinit ScriptBindingTable g_inputScriptBindings = {"input", g_inputEntries, 0, 16};
constinit ScriptBindingTable g_gameScriptBindings = {"game", g_gameEntries, 0, 675};
constinit ScriptBindingTable g_dialogScriptBindings = {"dialog", g_dialogEntries, 0, 20};
constinit ScriptBindingTable g_rsScriptBindings = {"rs", g_rsEntries, 0, 10};
constinit ScriptBindingTable g_debugScriptBindings = {"debug", g_debugEntries, 0, 512};
constinit ScriptBindingTable g_animScriptBindings = {"anim", g_animEntries, 0, 10};
constinit ScriptBindingTable g_soundScriptBindings = {"sound", g_soundEntries, 0, 25};
constinit ScriptBindingTable g_musicScriptBindings = {"music", g_musicEntries, 0, 25};
constinit ScriptBindingTable g_domainScriptBindings = {"domain", g_domainEntries, 0, 15};
constinit ScriptBindingTable g_hudScriptBindings = {"hud", g_hudEntries, 0, 25};
constinit ScriptBindingTable g_setupScriptBindings = {"setup", g_setupEntries, 0, 70};
constinit ScriptBindingTable g_profileScriptBindings = {"profile", g_profileEntries, 0, 60};
constinit ScriptBindingTable g_sessionScriptBindings = {"session", g_sessionEntries, 0, 50};
constinit ScriptBindingTable g_cutscenesScriptBindings = {"cutscenes", g_cutscenesEntries, 0, 40};
constinit ScriptBindingTable g_rttiScriptBindings = {"rtti", g_rttiEntries, 0, 50};
// With room for 5, a seventh registration leaves count at 7 and EntryCount at 5: indexes 0 to 4
// are filled, two functions are dropped, and index 5 still ends the list.
constinit ScriptBindingTable g_globalDebugScriptBindings = {"global_debug", g_globalDebugEntries, 0, 5};
constinit ScriptBindingTable g_lvScriptBindings = {"lv", g_lvEntries, 0, 100};
constinit ScriptBindingTable g_frontendScriptBindings = {"frontend", g_frontendEntries, 0, 60};
constinit ScriptBindingTable g_flashScriptBindings = {"flash", g_flashEntries, 0, 50};
constinit ScriptBindingTable g_leaderboardScriptBindings = {"leaderboard", g_leaderboardEntries, 0, 50};
