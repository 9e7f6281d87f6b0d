// ParticleTimeFactor: the process-wide factor by which the battle code
// speeds up or slows down particle systems. The simulation manager hands
// the scene graph's particle clock the game steps' simulated time times
// this factor. Starts at 1.
//
// Threads: written by the battle code and read by the simulation manager,
// both on the thread that steps the worlds.
#pragma once

#include "core/types.h"

inline f32 ParticleTimeFactor = 1.0f;
