/*
 * Turns a wall-clock instant into calendar fields in the system's time zone. Both entry points go
 * through one conversion, which clears the result before filling it, so a failed lookup leaves
 * zeros.
 */
#include "platform/local_time.h"

#include <time.h>

#include <cstring>

namespace plat {
namespace {

bool Convert(time_t seconds, unsigned millisecond, LocalTime* out) {
  if (!out) return false;
  std::memset(out, 0, sizeof(*out));
  tm broken;
  if (!localtime_r(&seconds, &broken)) return false;
  // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->year = broken.tm_year + 1900;
  out->month = static_cast<std::uint8_t>(broken.tm_mon + 1);
  out->dayOfWeek = static_cast<std::uint8_t>(broken.tm_wday);
  out->day = static_cast<std::uint8_t>(broken.tm_mday);
  out->hour = static_cast<std::uint8_t>(broken.tm_hour);
  out->minute = static_cast<std::uint8_t>(broken.tm_min);
  out->second = static_cast<std::uint8_t>(broken.tm_sec);
  out->millisecond = static_cast<std::uint16_t>(millisecond);
  return true;
}

}  // namespace

bool GetLocalTime(LocalTime* out) {
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    if (out) std::memset(out, 0, sizeof(*out));
    return false;
  }
  // Division truncates: 999999999 ns gives 999, so the milliseconds never reach 1000.
  return Convert(now.tv_sec, static_cast<unsigned>(now.tv_nsec / 1000000), out);
}

bool LocalTimeFromUnixTime(std::int64_t secondsSince1970, LocalTime* out) {
  return Convert(static_cast<time_t>(secondsSince1970), 0, out);
}

}  // namespace plat
