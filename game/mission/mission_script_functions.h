// The mission tree's script functions: the "game" functions that end,
// find and describe missions, clear domains, load mission data states,
// preload mission cutscenes and switch the cancel triggers; the "game"
// functions that ask for notifications ("NotifyOnTimer", "NotifyOnKilled",
// ... "RemoveNotification"); and the debug aids "PrintNotification" and
// "RsLogLabel" (the global "GenerateMemoryDump" is the debug library's).
//
// Conventions: each function checks its number of arguments first and
// returns nothing when it does not match. A mission argument is a live
// mission's table (anything else is no mission); a mission result is the
// mission's table. Entity arguments are light userdata, script object
// tables or entity names and must name a live Entity. A text argument that
// is not a string is the empty text. Notification functions return the
// new notification as a light userdata (nil when it cannot be allocated),
// nothing when the mission or a required entity is missing. Pointers that
// scripts hand back (notifications, domains, cutscenes) are only compared
// with what exists; a foreign or stale pointer is never read.
//
// Threads: the main thread (script calls). Failures: no function raises a
// script error; wrong input gives no result and changes nothing.
#pragma once

#include "core/types.h"

struct lua_State;

// Appends the functions to the "game" and "debug" tables (once per
// process) and registers the notification types.
void RegisterMissionTreeScriptFunctions();

// The process-wide cancel-triggers flag that mission scripts read with
// "AreCancelTriggersEnabled": true at start; the settings key
// `enableCancelTriggers` and "EnableCancelTriggers" set it.
void SetCancelTriggersEnabled(bool enabled);
bool AreCancelTriggersEnabled();

// A count from a script: truncated toward zero; NaN gives 0 and numbers
// beyond the 32-bit range give its nearest end.
s32 ScriptCountArg(lua_State* state, int index);
