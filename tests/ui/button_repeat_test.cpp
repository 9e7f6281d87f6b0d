// A held button acts when it goes down, when the delay runs out, and then
// at the repeat rate, judged from its hold time and the pad's last step.
#include "ui/button_repeat.h"

#include <gtest/gtest.h>

#include "app/input/virtual_gamepad.h"

TEST(IsButtonPressedOrRepeated, FollowsTheHoldTimeTheStepTheDelayAndTheRate) {
  struct Case {
    const char* what;
    s32 button;
    bool held;
    f32 h, s, rate;
    bool result;
  };
  const f32 kStep = 1.0f / 30.0f;
  const Case cases[] = {
      {"button -1", -1, true, kStep, kStep, 4.0f, false},
      {"not down", 3, false, kStep, kStep, 4.0f, false},
      {"went down in this update", 3, true, kStep, kStep, 4.0f, true},
      {"held, rate zero", 3, true, 0.6f, kStep, 0.0f, false},
      {"held, not yet past the delay", 3, true, 0.3f, kStep, 4.0f, false},
      {"exactly the delay", 3, true, 0.5f, kStep, 4.0f, false},
      // Fifteen float steps of 1/30 s sum to the delay, the sixteenth's
      // start reads a hair above it: the delay still ran out there.
      {"the delay's step after float sums", 3, true, 0.53333336f, kStep, 4.0f, true},
      {"the delay ran out in this update", 3, true, 0.52f, kStep, 4.0f, true},
      {"past the delay, inside a period", 3, true, 0.6f, 0.05f, 4.0f, false},
      {"a period ended in this update", 3, true, 0.76f, 0.05f, 4.0f, true},
      {"the second period", 3, true, 1.01f, 0.05f, 4.0f, true},
      {"just after a period", 3, true, 0.80f, 0.03f, 4.0f, false},
  };
  for (const Case& c : cases) {
    VirtualGamepad pad;
    pad.lastDt = c.s;
    if (c.button >= 0) {
      pad.held[c.button] = c.held ? 1 : 0;
      pad.holdTimes[c.button] = c.h;
    }
    EXPECT_EQ(IsButtonPressedOrRepeated(pad, c.button, 0.5f, c.rate), c.result) << c.what;
  }
}
