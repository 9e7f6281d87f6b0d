// ControllerState: the raw state of one player's controller for one frame,
// as the input bindings produce it from the physical devices.
//
// A plain value: the input mapping fills one per player per frame, the
// lockstep heartbeat packs its stick and button bytes, and the simulation
// side unpacks a heartbeat back into one. No allocation, no lock.
#pragma once

#include "core/types.h"

struct ControllerState {
  enum { kButtonCount = 43, kPadValueCount = 51 };

  // [stick][axis]: stick 0 left, 1 right; axis 0 X, 1 Y; -127..127.
  s8 sticks[2][2];
  // 0..255; 255 for a digital press, triggers (10 and 11) carry their
  // analog value. A button counts as pressed when its byte is not zero.
  u8 buttons[kButtonCount];
  // The bound pad's values of the gamepad input codes 248..298 this frame.
  u8 padValues[kPadValueCount];
};
