// A count of the heap blocks the calling code asks for while counting is
// on, for the benchmarks that check a steady update allocates nothing. A
// benchmark links the kw_bench_support library, which stands in for
// malloc, calloc and realloc in the program.
#pragma once

#include <cstdint>

// Heap blocks (malloc, calloc, realloc; the engine allocator and the
// libraries' blocks go through malloc) asked for by any thread between
// StartCountingAllocations and StopCountingAllocations; -1 in builds with
// a sanitizer, which owns malloc itself.
void StartCountingAllocations();
std::int64_t StopCountingAllocations();

// The report of a count: "no allocation", "ALLOCATED" or, for -1, that a
// sanitizer build cannot count.
inline const char* AllocationVerdict(std::int64_t allocations) {
  if (allocations < 0) return "not counted (sanitizer build)";
  return allocations == 0 ? "no allocation" : "ALLOCATED";
}
