// The program's use of the script libraries: once the worlds exist, the
// boot script's SpawnLanternKeeper makes a named entity through rtti and
// binds a script table to it, and the stats the boot script recorded are
// printed on one line:
//   "script: LanternKeeper (CoScript bound) BootRan=true BootSteps=1,2"
//
// The boot script's DrawDebugShapes then draws a debug line and a sphere
// through the "debug" table at the player's start (two debug-shape
// entities in the debug world). At exit the round lists every debug shape
// with its shape, colour and group, and prints one long sample line
// wrapped to 300 pixels of the debug font, line by line, with the height
// the wrap gives.
//
// Threads: the main thread, with the current script state set.
// Failures: a missing function or a script error prints "script: no
// sample entity" with the stats that exist; without a player no shapes
// are drawn; without a debug font the wrap reports height 0 and the line
// as it was.
#pragma once

#include <cstdio>

#include "core/types.h"

class Entity;

void RunScriptLibrarySample(std::FILE* out);
// DrawDebugShapes at the player's position; the shapes it made.
u32 DrawSampleDebugShapes(Entity* player);
// "Debug shapes: ..." and one line per shape.
void PrintDebugShapes(std::FILE* out);
// The wrapped sample line.
void PrintWrappedSampleLine(std::FILE* out);
