// What the physics benchmarks share: the collision table the simulation's
// start-up builds in the game (built once, on first use), and a count of
// the heap blocks the calling code asks for while counting is on.
#pragma once

#include <cstdint>

#include "physics/collision_filter.h"

inline void EnsureBenchCollisionMatrix() {
  static u32* table = GetCollisionMatrix() == nullptr ? BuildCollisionMatrix() : nullptr;
  (void)table;
}

// Heap blocks (malloc, calloc, realloc; the engine allocator and the
// library's blocks go through malloc) asked for by any thread between
// StartCountingAllocations and StopCountingAllocations; -1 in builds with
// a sanitizer, which owns malloc itself.
void StartCountingAllocations();
std::int64_t StopCountingAllocations();
