// IsButtonPressedOrRepeated: whether a held button should act in this
// update as a key that repeats: when it went down, when the first delay ran
// out, and then `rate` times a second. The movies' input asks it with a
// delay of 0.5 s and 4 repeats a second for every button of its key table.
//
// With h the button's hold time and s the pad's time step of its last
// update: false for button -1 or a button not down; true when h equals s
// within 0.00001 (it went down in that update); otherwise false when the
// rate is within 0.00001 of 0 or h is not above the delay (by more than
// 0.00001); true when h - s is below the delay + 0.00001 (the delay ran
// out in that update); otherwise true
// exactly when int((h - delay - s) x rate) differs from int((h - delay) x
// rate), both truncated toward zero (a repeat period ended in that update).
//
// Threads: the pad's owner's. Failures: none.
#pragma once

#include "core/types.h"

struct VirtualGamepad;

bool IsButtonPressedOrRepeated(const VirtualGamepad& pad, s32 button, f32 delay, f32 rate);
