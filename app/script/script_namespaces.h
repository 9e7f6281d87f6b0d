// The namespaces of the main script state: the binding tables turned into
// script tables, and the integer constants every script may name.
//
// RegisterScriptNamespaces, once, while the application builds the main
// state, first fills the tables of the script libraries
// (script_libraries.h), then opens:
//   1. the tables app, test, input, game, dialog, rs, debug, anim, sound,
//      music, domain, hud, setup, profile, session, cutscenes, each into
//      the global table of its name (reusing one already loaded, so "debug"
//      adds to the standard debug library);
//   2. the TL_, TT_, RG_ and EG_ constants;
//   3. the rtti table, whose "IterEntities" becomes a closure of the entity
//      iterator (for i, e in rtti.IterEntities([class]) do ... end);
//   4. the global_debug table into the globals;
//   5. the RM_ and INPUTSTREAM_ constants.
// "lv", "frontend" and "flash" are registered by their owners with
// RegisterScriptTable; "leaderboard" is registered nowhere.
//
// Threads: the main thread. Failures: none reported.
#pragma once

struct lua_State;
struct ScriptBindingTable;

// Registers the table's stored entries under its namespace name (or under
// `name` when given); a later entry of the same name wins. Leaves the
// stack as it was.
void RegisterScriptTable(lua_State* state, const ScriptBindingTable& table, const char* name = nullptr);

void RegisterScriptNamespaces(lua_State* state);

// The iterator factory behind rtti.IterEntities: ([class name]) -> the
// step function (its upvalue), the class name and -1.
int ScriptIterEntities(lua_State* state);
// The step: (class name, previous slot) -> next slot and entity, or
// nothing once no live entity of the class (or a derived one) follows.
int ScriptIterEntitiesStep(lua_State* state);
