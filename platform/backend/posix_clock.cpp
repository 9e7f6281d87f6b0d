// The performance counter is CLOCK_MONOTONIC in nanoseconds; the tick count
// is CLOCK_MONOTONIC_COARSE in milliseconds.
#include "platform/clock.h"

#include <time.h>

namespace plat {
namespace {

std::int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::int64_t PerformanceCounter() { return MonotonicNanoseconds(); }

std::int64_t PerformanceFrequency() { return 1000000000; }

std::uint64_t TickCountMilliseconds() {
  // The coarse clock is read without a system call or a counter read.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint64_t ReadTimeStampCounterFallback() {
  return static_cast<std::uint64_t>(MonotonicNanoseconds());
}

}  // namespace plat
