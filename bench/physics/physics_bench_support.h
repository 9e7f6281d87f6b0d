// What the physics benchmarks share: the collision table the simulation's
// start-up builds in the game (built once, on first use), and the count of
// heap blocks.
#pragma once

#include "bench/support/allocation_count.h"
#include "physics/collision_filter.h"

inline void EnsureBenchCollisionMatrix() {
  static u32* table = GetCollisionMatrix() == nullptr ? BuildCollisionMatrix() : nullptr;
  (void)table;
}
