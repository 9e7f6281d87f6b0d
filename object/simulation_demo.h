// RunSimulationFrames: the program's simulation run. Initialises the
// process-wide simulation manager, creates its four worlds, marks a match
// running and ticks it for `frames` frames of `frameSeconds` each (fixed
// simulated frame time, so the run is the same on every machine), then
// shuts the manager down again.
//
// Threads: the main thread; the game world's "Sim" workers live only
// during the run.
// Failures: none; the step counts are what the worlds took.
#pragma once

#include <cstdio>

#include "core/types.h"

struct SimulationRunResult {
  u32 frames;
  u32 steps[4];  // indexed by WorldType
};

// The default length of the program's run: five seconds at 30 frames a
// second.
constexpr u32 kDefaultSimulationFrames = 150;

// Runs the frames and fills `result`; when `out` is not null, prints one
// line "Simulated N frames: WORLD_Game a, WORLD_FX b, WORLD_Debug c,
// WORLD_Anvilworks d steps" to it.
void RunSimulationFrames(u32 frames, f32 frameSeconds, SimulationRunResult* result, std::FILE* out);
