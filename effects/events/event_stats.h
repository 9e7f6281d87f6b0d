// Counters of what the light, projected-light, mesh and debris events put
// into the worlds, for the exit report: entities made, and how many of
// them came to their natural end (a light or mesh at the end of its
// duration, debris pruned once their fade-out deleted them); stops and
// releases are not counted as ends.
//
// Threads: the game thread. Failures: none.
#pragma once

#include "core/types.h"

struct EffectEventStats {
  u64 lights = 0;
  u64 lightsEnded = 0;
  u64 projectedLights = 0;
  u64 projectedLightsEnded = 0;
  u64 meshes = 0;
  u64 meshesEnded = 0;
  u64 debris = 0;
  u64 debrisGone = 0;
};

EffectEventStats& EffectEventCounters();
