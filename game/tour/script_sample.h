// The program's use of the script libraries: once the worlds exist, the
// boot script's SpawnLanternKeeper makes a named entity through rtti and
// binds a script table to it, and the stats the boot script recorded are
// printed on one line:
//   "script: LanternKeeper (CoScript bound) BootRan=true BootSteps=1,2"
//
// Threads: the main thread, with the current script state set.
// Failures: a missing function or a script error prints "script: no
// sample entity" with the stats that exist.
#pragma once

#include <cstdio>

void RunScriptLibrarySample(std::FILE* out);
