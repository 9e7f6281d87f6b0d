// VirtualGamepad: what game code reads of a controller: 43 buttons with
// press and release edges and hold times, and two sticks as -1..1 values
// with direction timers.
//
// Fed once per update from a raw ControllerState (copied into `raw` by the
// owner, then Update). One per local player, one merged over all players
// and one idle pad that is never fed belong to the input mapping; the
// simulation keeps pads of the same layout fed from the lockstep input.
//
// A plain value; threads: its owner's. No failures.
#pragma once

#include "app/input/controller_state.h"
#include "core/types.h"

// The application's frame counter, advanced once per frame by the program;
// a pad notes it at each update.
s32& AppFrameCounter();

struct VirtualGamepad {
  enum { kButtonCount = ControllerState::kButtonCount };
  // Timers of a stick: axis X, axis Y, the diagonals y - x and x + y.
  enum { kTimerX = 0, kTimerY, kTimerDiagonalYX, kTimerDiagonalXY, kTimerCount };

  struct Stick {
    f32 x;
    f32 y;
  };

  // Update count + 1; sticks from the raw bytes (/ 127, below 1e-5 is 0)
  // with their timers; buttons with their edges and hold times (while two
  // or more directional-pad buttons are down, one not held before counts
  // as up); the frame counter.
  void Update(f32 dt);

  bool IsHeld(s32 button) const { return button >= 0 && button < kButtonCount && held[button] != 0; }
  bool WasJustPressed(s32 button) const {
    return button >= 0 && button < kButtonCount && justPressed[button] != 0;
  }
  bool WasJustReleased(s32 button) const {
    return button >= 0 && button < kButtonCount && justReleased[button] != 0;
  }

  ControllerState raw = {};
  Stick sticks[2] = {};
  f32 stickTimers[2][kTimerCount] = {};
  u8 stickPushed[2] = {};
  f32 lastDt = 0;
  s32 updateCount = 0;
  u8 justPressed[kButtonCount] = {};
  u8 justReleased[kButtonCount] = {};
  u8 held[kButtonCount] = {};
  f32 buttonValues[kButtonCount] = {};
  f32 holdTimes[kButtonCount] = {};
  s32 frame = 0;
};
