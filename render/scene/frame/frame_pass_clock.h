// A clock the world frame's passes report to, so that a measurement (the
// frame benchmark) can time each pass without the passes knowing how.
//
// The frame drawing names each pass as it starts (MarkFramePass) and says
// when the frame's passes are done (EndFramePasses); a pass lasts until
// the next one starts. Without an installed clock both calls do nothing.
// The clock is the installer's: it stays installed until replaced by
// another or by null. Render thread only.
#pragma once

class FramePassClock {
public:
  virtual ~FramePassClock() = default;
  // `name` is a string literal that outlives the clock.
  virtual void BeginPass(const char* name) = 0;
  virtual void EndPasses() = 0;
};

void SetFramePassClock(FramePassClock* clock);
void MarkFramePass(const char* name);
void EndFramePasses();
