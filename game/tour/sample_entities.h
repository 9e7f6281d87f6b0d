// The program's use of the prototypes it loaded: every prototype of the
// sample files is built into its world (an abstract one builds nothing),
// one of them with a placement, each on the path it takes: from its
// compiled record, or by reading its bodies (a prototype that sets
// "Compile" to 0, or every prototype while compiled prototypes are off).
//
// Threads: the main thread, after the prototype files are loaded and the
// simulation's worlds exist. Failures: a prototype that does not build is
// not counted.
#pragma once

#include <cstdio>

#include "core/types.h"

struct SampleBuildCounts {
  u32 compiled = 0;
  u32 interpreted = 0;
};

// Builds the entities into the known domain WorldState, in name order; the
// prototype named `placedName` is placed at (2, 0, 5).
SampleBuildCounts BuildSampleEntities(const char* placedName);

// Prints one line per sample component in the game world, in prototype name
// order: "<prototype> light <when>: Brightness=... Colour=<...> Lit=...
// Mood=... (<n> modifiers bound)".
void PrintShowcaseLights(const char* when, std::FILE* out);
