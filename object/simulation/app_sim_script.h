// The script functions that reach the simulation worlds, in the "app",
// "game" and "global_debug" binding tables:
//   "app":          LockSimToFramerate, UnlockSimFromFramerate (any
//                   arguments) - set / clear the game world's
//                   locked-to-frame-rate flag;
//   "game":         SetMaxTicks(count) - the game world's max steps per
//                   frame, 0 for no limit (stored as -1);
//                   GetMaxTicks() -> that value;
//                   GetComponentsOfType(type name [, exact]) -> a table of
//                   the game world's components of that class or derived
//                   (exact: of that class only) as light userdata from 1;
//                   empty for a name that is no component class;
//   "global_debug": slomo([scale]) - the requested time multiplier of
//                   worlds 0, 1 and 3 (1 for a missing or non-positive
//                   scale), applied at their next step.
// Each function checks its argument count first and returns nothing when it
// does not match; all act on SimulationManager::Get() and do nothing while
// it has no game world.
//
// The tables are constant-initialised static records, so static
// initialisers anywhere may append to them; the script host opens "app"
// as the namespace app and copies "global_debug" into the globals.
//
// Threads: the main thread, inside the main script state.
#pragma once

#include "object/script/script_binding_table.h"

// Appends the functions above to their tables (once); run by the
// simulation manager's static initialiser.
void RegisterAppSimScriptBindings();
