/*
 * Each update compares a fresh raw snapshot with the results of the one before it. The old sticks
 * and held flags are that history, so they are read before being overwritten. Calling Update twice
 * on one snapshot therefore wipes the press and release edges.
 */
#include "app/input/virtual_gamepad.h"

#include <cmath>

namespace {

constexpr f32 kVirtualStickRest = 0.00001f;

// The lowest byte, -128, gives about -1.008, slightly past -1.
f32 VirtualStickValue(s8 raw) {
  const f32 value = f32(raw) / 127.0f;
  return std::fabs(value) < kVirtualStickRest ? 0.0f : value;
}

// A timer runs while its value keeps its sign beyond the rest band, and
// restarts when the value crosses or leaves it.
f32 NextVirtualStickTimer(f32 timer, f32 previous, f32 value, f32 dt) {
  if (value >= -kVirtualStickRest && value <= kVirtualStickRest) return 0.0f;
  if ((previous > kVirtualStickRest && value > kVirtualStickRest) || (previous < -kVirtualStickRest && value < -kVirtualStickRest))
    return timer + dt;
  return dt;
}

}  // namespace

s32& AppFrameCounter() {
  static s32 counter = 0;
  return counter;
}

void VirtualGamepad::Update(f32 dt) {
  ++updateCount;
  lastDt = dt;

  for (int s = 0; s < 2; ++s) {
    const f32 x = VirtualStickValue(raw.sticks[s][0]);
    const f32 y = VirtualStickValue(raw.sticks[s][1]);
    const f32 px = sticks[s].x;
    const f32 py = sticks[s].y;
    // Same order as the timer enum. A stick pushed along x = y leaves the y - x entry at rest.
    const f32 previous[kTimerCount] = {px, py, py - px, px + py};
    const f32 next[kTimerCount] = {x, y, y - x, x + y};
    for (int t = 0; t < kTimerCount; ++t)
      stickTimers[s][t] = NextVirtualStickTimer(stickTimers[s][t], previous[t], next[t], dt);
    const bool wasAtRest = std::fmax(std::fabs(px), std::fabs(py)) < kVirtualStickRest;
    const bool atRest = std::fmax(std::fabs(x), std::fabs(y)) < kVirtualStickRest;
    stickPushed[s] = wasAtRest && !atRest;
    sticks[s].x = x;
    sticks[s].y = y;
  }

  // Two directions pressed in the same update were both not held, so both stay up until one is let
  // go.
  int directions = 0;
  for (int k = 12; k <= 15; ++k)
    if (raw.buttons[k] != 0) ++directions;
  for (int k = 0; k < kButtonCount; ++k) {
    u8 v = raw.buttons[k];
    // A diagonal keeps only the direction already held.
    if (directions > 1 && k >= 12 && k <= 15 && !held[k]) v = 0;
    buttonValues[k] = f32(v) / 255.0f;
    const bool pressed = v > 0;
    justPressed[k] = pressed && !held[k];
    justReleased[k] = held[k] && !pressed;
    // Zeroed on either edge and then advanced, so the edge update already reads dt.
    if (justPressed[k] || justReleased[k]) holdTimes[k] = 0.0f;
    held[k] = pressed;
    holdTimes[k] += dt;
  }

  frame = AppFrameCounter();
}
