// The two clocks the engine measures time with.
//
// The performance counter is exact, monotonic and process-wide: counts
// since an arbitrary start, PerformanceFrequency counts per second (a
// constant for the life of the process).
// The time-stamp counter is the processor's own cycle counter, read with
// one instruction for cheap profiling; its rate is unknown until it is
// calibrated against the performance counter, and it is only meaningful
// for differences. Where no such counter exists a monotonic nanosecond
// clock stands in.
// Threads: any thread, no locks.
#pragma once

#include <cstdint>

namespace plat {

std::int64_t PerformanceCounter();
std::int64_t PerformanceFrequency();

// A millisecond tick count since an arbitrary start: monotonic, 64 bits
// (it never wraps), and cheap because it is coarse: it moves in steps of a
// few milliseconds, as a system tick does. For time stamps that only need
// to tell seconds apart.
std::uint64_t TickCountMilliseconds();

// Fallback for processors without a readable cycle counter.
std::uint64_t ReadTimeStampCounterFallback();

inline std::uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return ReadTimeStampCounterFallback();
#endif
}

}  // namespace plat
