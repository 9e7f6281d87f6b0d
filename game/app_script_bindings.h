// The game application's script functions: the "app", "debug", "frontend"
// and "profile" entries that belong to the application, and the constants
// the game's scripts share.
//
// RegisterAppScriptFunctions appends the entries to the global binding
// tables once per process; it must run before the main script state opens
// its namespaces (the game's application object calls it when it is
// made). RegisterAppScriptLibraries opens the game's library "lv" and
// "frontend" in a state and defines the debug text, network mode and
// faction constants; it runs before the boot script defines the enum
// globals, which therefore leave these constants alone.
// Threads: main thread.
#pragma once

struct lua_State;

void RegisterAppScriptFunctions();
void RegisterAppScriptLibraries(lua_State* state);
// A game start a script asked for before the session manager existed
// (the boot script runs before it is made): true once, with its kind; the
// application makes it when its start-up is done.
bool TakePendingScriptGameStart(bool& fromSave, bool& dlc);
// Forgets the pause flag of "DoTogglePause" and a pending game start.
void ResetAppScriptState();
