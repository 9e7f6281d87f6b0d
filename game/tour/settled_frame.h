// The settled frame the sample round's closing reports read: a frame of
// the final state, drawn once every requested load has finished, so what
// the last frame showed follows the state alone, not the disk's or the
// render thread's speed.
#pragma once

class GameApp;

// Each hand-over (the pending slot emptied before and after the frame is
// submitted) is polled 1 ms apart for at most this long.
inline constexpr unsigned kSettledFrameWaitMs = 10000;

// Waits for every requested load, then for the pending slot to be empty,
// submits a frame of the current state, waits until the render thread has
// taken it and until it has let it go. False, at once, without a running
// render thread or when a hand-over outlasts its wait; the last frame
// drawn is then an earlier one.
bool DrawSettledFrame(GameApp& app);
