// ScriptBindingTable: a namespace of script functions filled by static
// initialisers and opened by the script host after start-up.
//
// Each table is static data: a namespace name, an entry array and its
// capacity are fixed at build time (the list below). The entry array has
// one slot more than the capacity, which stays {null, null} and ends the
// list the script host hands to the library.
// Registering appends when there is room; past the capacity only the count
// grows, so an overfull table shows how many entries it lacked room for,
// while EntryCount never reaches past the storage.
//
// The tables live in the object model, the lowest layer that registers
// script functions (the domain functions), so that every layer above can
// add to them and the script host can open them.
//
// Lifetime: the tables are constant-initialised, so registrations made by
// static initialisers of any file find them ready.
// Threads: registration happens during static initialisation, reading
// after it; nothing is locked.
#pragma once

#include "core/types.h"

struct lua_State;
class Name;

typedef int (*ScriptFunction)(lua_State* state);

// A string argument of a script function as a Name interned in `mode`
// (kNAME_Find, kNAME_Copy ...); false, leaving `out` alone, when the
// argument is no string.
bool ScriptNameArg(lua_State* state, int index, int mode, Name& out);

struct ScriptBindingEntry {
  const char* name;
  ScriptFunction function;
};

struct ScriptBindingTable {
  const char* namespaceName;
  ScriptBindingEntry* entries;
  u32 count;
  u32 capacity;

  // Writes the entry at index count when there is room; count + 1 always.
  void Append(const char* name, ScriptFunction function) {
    if (count < capacity) entries[count] = {name, function};
    ++count;
  }
  // The entries that were stored (never more than the capacity).
  u32 EntryCount() const { return count < capacity ? count : capacity; }
  bool Overflowed() const { return count > capacity; }
};

extern ScriptBindingTable g_appScriptBindings;           // "app", 260
extern ScriptBindingTable g_testScriptBindings;          // "test", 20
extern ScriptBindingTable g_inputScriptBindings;         // "input", 16
extern ScriptBindingTable g_gameScriptBindings;          // "game", 675
extern ScriptBindingTable g_dialogScriptBindings;        // "dialog", 20
extern ScriptBindingTable g_rsScriptBindings;            // "rs", 10
extern ScriptBindingTable g_debugScriptBindings;         // "debug", 512
extern ScriptBindingTable g_animScriptBindings;          // "anim", 10
extern ScriptBindingTable g_soundScriptBindings;         // "sound", 25
extern ScriptBindingTable g_musicScriptBindings;         // "music", 25
extern ScriptBindingTable g_domainScriptBindings;        // "domain", 15
extern ScriptBindingTable g_hudScriptBindings;           // "hud", 25
extern ScriptBindingTable g_setupScriptBindings;         // "setup", 70
extern ScriptBindingTable g_profileScriptBindings;       // "profile", 60
extern ScriptBindingTable g_sessionScriptBindings;       // "session", 50
extern ScriptBindingTable g_cutscenesScriptBindings;     // "cutscenes", 40
extern ScriptBindingTable g_rttiScriptBindings;          // "rtti", 50
extern ScriptBindingTable g_globalDebugScriptBindings;   // "global_debug", 5
extern ScriptBindingTable g_lvScriptBindings;            // "lv", 100
extern ScriptBindingTable g_frontendScriptBindings;      // "frontend", 60
extern ScriptBindingTable g_flashScriptBindings;         // "flash", 50
extern ScriptBindingTable g_leaderboardScriptBindings;   // "leaderboard", 50

// Appends one function from a static initialiser:
//   static ScriptBindingRegistrar s_reg(g_gameScriptBindings, "GetLevel", &Lua_GetLevel);
struct ScriptBindingRegistrar {
  ScriptBindingRegistrar(ScriptBindingTable& table, const char* name, ScriptFunction function) {
    table.Append(name, function);
  }
};
