/*
 * Checks how VirtualGamepad turns raw bytes into usable values. A test writes to raw and calls
 * Update, which derives stick positions, button values, edges and timers; the previous update
 * matters for edges, timers and diagonals. Each test uses its own pad, but the frame counter is
 * global.
 */
#include "app/input/virtual_gamepad.h"

#include <gtest/gtest.h>

namespace {

TEST(VirtualGamepad, SticksScaleRawBytesAndTimersRunWhileTheSignHolds) {
  VirtualGamepad pad;
  pad.raw.sticks[0][0] = 127;
  for (int i = 0; i < 3; ++i) pad.Update(0.1f);
  EXPECT_EQ(pad.sticks[0].x, 1.0f);
  EXPECT_EQ(pad.sticks[0].y, 0.0f);
  EXPECT_FLOAT_EQ(pad.stickTimers[0][VirtualGamepad::kTimerX], 0.3f);
  EXPECT_EQ(pad.stickTimers[0][VirtualGamepad::kTimerY], 0.0f);
  EXPECT_FLOAT_EQ(pad.stickTimers[0][VirtualGamepad::kTimerDiagonalXY], 0.3f);
  EXPECT_FLOAT_EQ(pad.stickTimers[0][VirtualGamepad::kTimerDiagonalYX], 0.3f);  // y - x stays negative
  // The flag is off after several updates with the stick held; further down it is set in the first
  // update after rest, even for a raw value of 1.
  EXPECT_EQ(pad.stickPushed[0], 0);

  // Crossing to the other side restarts the timer; rest clears it.
  pad.raw.sticks[0][0] = -127;
  pad.Update(0.1f);
  EXPECT_EQ(pad.sticks[0].x, -1.0f);
  EXPECT_FLOAT_EQ(pad.stickTimers[0][VirtualGamepad::kTimerX], 0.1f);
  pad.raw.sticks[0][0] = 0;
  pad.Update(0.1f);
  EXPECT_EQ(pad.sticks[0].x, 0.0f);
  EXPECT_EQ(pad.stickTimers[0][VirtualGamepad::kTimerX], 0.0f);
  pad.raw.sticks[0][1] = 1;
  pad.Update(0.1f);
  EXPECT_EQ(pad.stickPushed[0], 1);
  EXPECT_FLOAT_EQ(pad.sticks[0].y, 1.0f / 127.0f);
  // Three updates in the loop and three single ones make six.
  EXPECT_EQ(pad.updateCount, 6);
  EXPECT_FLOAT_EQ(pad.lastDt, 0.1f);
}

TEST(VirtualGamepad, ButtonsReportEdgesAndHoldTimesSinceTheLastEdge) {
  AppFrameCounter() = 77;
  VirtualGamepad pad;
  pad.raw.buttons[2] = 255;
  pad.raw.buttons[10] = 51;  // an analog trigger
  pad.Update(0.1f);
  EXPECT_TRUE(pad.WasJustPressed(2));
  EXPECT_TRUE(pad.IsHeld(2));
  EXPECT_FLOAT_EQ(pad.holdTimes[2], 0.1f);
  // Button bytes are scaled by 255, so 51 gives 0.2.
  EXPECT_FLOAT_EQ(pad.buttonValues[10], 0.2f);
  EXPECT_EQ(pad.frame, 77);
  pad.Update(0.1f);
  EXPECT_FALSE(pad.WasJustPressed(2));
  EXPECT_FLOAT_EQ(pad.holdTimes[2], 0.2f);
  pad.raw.buttons[2] = 0;
  pad.Update(0.1f);
  EXPECT_TRUE(pad.WasJustReleased(2));
  EXPECT_FALSE(pad.IsHeld(2));
  // The timer restarts on release too: after 0.2 held it now shows 0.1 since the button went up.
  EXPECT_FLOAT_EQ(pad.holdTimes[2], 0.1f);
  EXPECT_FALSE(pad.IsHeld(-1));
  // Button 42 is the last one, so 43 reads as not held.
  EXPECT_FALSE(pad.IsHeld(43));
  // Resets the global counter so that other tests do not inherit 77.
  AppFrameCounter() = 0;
}

TEST(VirtualGamepad, ADiagonalKeepsOnlyTheDirectionAlreadyHeld) {
  VirtualGamepad pad;
  pad.raw.buttons[12] = 255;  // up
  pad.Update(0.1f);
  pad.raw.buttons[13] = 255;  // right, while up is still down
  pad.Update(0.1f);
  EXPECT_TRUE(pad.IsHeld(12));
  EXPECT_FALSE(pad.IsHeld(13));
  EXPECT_EQ(pad.buttonValues[13], 0.0f);
  pad.raw.buttons[12] = 0;
  pad.Update(0.1f);
  // Right was down all along, but it counts as a new press once up no longer blocks it.
  EXPECT_TRUE(pad.WasJustPressed(13));
  EXPECT_TRUE(pad.WasJustReleased(12));
  // Both pressed in the same update: neither was held, so neither counts.
  VirtualGamepad fresh;
  fresh.raw.buttons[14] = 255;
  fresh.raw.buttons[15] = 255;
  fresh.Update(0.1f);
  EXPECT_FALSE(fresh.IsHeld(14));
  EXPECT_FALSE(fresh.IsHeld(15));
}

}  // namespace
