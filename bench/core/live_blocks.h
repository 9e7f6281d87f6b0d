// The number of memory blocks alive in every tag: the benchmarks take it
// before and after their work to report the blocks the work leaves behind.
#pragma once

#include "core/memory/memory.h"

inline s64 LiveMemoryBlocks() {
  s64 blocks = 0;
  for (const MemTagStats& stats : g_memTagStats) blocks += stats.count.load(std::memory_order_relaxed);
  return blocks;
}
