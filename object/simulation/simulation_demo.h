// The program's simulation run: the process-wide simulation manager with
// its four worlds and a match marked running, ticked by the caller's frames
// and reported as one line of step counts per world.
//
// StartSimulation initialises the manager and creates the worlds;
// FinishSimulation reads each world's step count, shuts the manager down
// and, when `out` is not null, prints "Simulated N frames: WORLD_Game a,
// WORLD_FX b, WORLD_Debug c, WORLD_Anvilworks d steps". RunSimulationFrames
// does all of it for `frames` frames of a fixed `frameSeconds`, so that run
// is the same on every machine.
//
// Threads: the main thread; the game world's "Sim" workers live only
// between start and finish.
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

void StartSimulation();
void FinishSimulation(u32 frames, SimulationRunResult* result, std::FILE* out);
void RunSimulationFrames(u32 frames, f32 frameSeconds, SimulationRunResult* result, std::FILE* out);
