// The front end's script namespaces of the session manager: "setup" (the
// lobby: creating, finding and joining games, the current session's slots,
// teams, maps and missions) and "session" (the running game: kicks, pause,
// quit, surrender, neighbours and pings); and "profile" (the player's
// options, volumes, gamma and save slots) with the shared do-nothing
// entries of "app", "debug", "game" and "flash".
//
// Every function reads its argument count first and returns nothing when
// it does not match. Numbers become integers by truncation (clamped to 64
// bits, NaN as 0) wrapped to 32 bits; int arguments also take a light
// userdata (an enum constant); anything else reads as 0. Without a session
// manager, a current session or a profile each query gives its fallback.
//
// The Register functions append the entries to the global binding tables
// once per process; they must run before the main script state opens its
// namespaces.
// Threads: main thread.
#pragma once

#include "core/types.h"

struct lua_State;

void RegisterSessionScriptFunctions();
void RegisterProfileScriptFunctions();

// The longest a script may have every frame sleep ("applyStall").
constexpr u32 kMaxFrameStallMs = 1000;

// A float pushed as the double nearest its shortest decimal form, so that
// 0.3f reaches a script as 0.3.
void PushScriptFloat(lua_State* state, f32 value);
