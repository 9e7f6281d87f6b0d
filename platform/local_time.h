// Local calendar time: the system clock broken down in the machine's time
// zone.
// Threads: any thread (reentrant system calls only).
// Failures: false with *out zeroed.
#pragma once

#include <cstdint>

namespace plat {

struct LocalTime {
  std::int32_t year;          // full year, e.g. 2010
  std::uint8_t month;         // 1 to 12
  std::uint8_t dayOfWeek;     // 0 = Sunday
  std::uint8_t day;           // 1 to 31
  std::uint8_t hour;          // 0 to 23
  std::uint8_t minute;        // 0 to 59
  std::uint8_t second;        // 0 to 60 (leap second)
  std::uint16_t millisecond;  // 0 to 999
};

// Now.
bool GetLocalTime(LocalTime* out);

// The local time of `secondsSince1970` (seconds since 1970-01-01 00:00 UTC);
// milliseconds are 0.
bool LocalTimeFromUnixTime(std::int64_t secondsSince1970, LocalTime* out);

}  // namespace plat
