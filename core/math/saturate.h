// Numbers from scripts and settings turned into integers: truncated
// towards zero and held at the ends of the range instead of overflowing
// the conversion; NaN gives 0.
#pragma once

#include "core/types.h"

inline s32 SaturateToS32(f64 number) {
  if (number != number) return 0;
  if (number >= 2147483647.0) return 2147483647;
  if (number <= -2147483648.0) return -2147483647 - 1;
  return s32(number);
}
