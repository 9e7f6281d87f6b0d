#include "ui/button_repeat.h"

#include <cmath>

#include "app/input/virtual_gamepad.h"

bool IsButtonPressedOrRepeated(const VirtualGamepad& pad, s32 button, f32 delay, f32 rate) {
  if (button == -1 || !pad.IsHeld(button)) return false;
  const f32 h = pad.holdTimes[button];
  const f32 s = pad.lastDt;
  if (std::fabs(h - s) < 0.00001f) return true;
  // Hold times are sums of float steps, so the step ending on the delay
  // may read a hair above it, and the next one's start (h - s) too: both
  // tests share one tolerance, so the delay's step is neither lost nor
  // counted twice.
  if (std::fabs(rate) < 0.00001f || !(h > delay + 0.00001f)) return false;
  if (h - s < delay + 0.00001f) return true;
  return s32((h - delay - s) * rate) != s32((h - delay) * rate);
}
