// The application's two frame timers, "cpu0" and "cpu1-3", updated once per
// frame while the application's timing flag is set.
//
// Ownership: created and destroyed by the application (the timers are
// allocated under tag 60 "Debug"); each counts itself in the frame-timer
// counter of the creating thread's slot, which nothing sets, so none.
// Threads: the main thread only.
#pragma once

class FrameTimer;

class AppFrameTimers {
public:
  AppFrameTimers();
  ~AppFrameTimers();
  AppFrameTimers(const AppFrameTimers&) = delete;
  AppFrameTimers& operator=(const AppFrameTimers&) = delete;

  // Updates both timers when enabled.
  void Update();

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool Enabled() const { return m_enabled; }
  // 0: "cpu0", 1: "cpu1-3". Null when it could not be allocated.
  FrameTimer* Timer(int i) const { return m_timers[i]; }

private:
  FrameTimer* m_timers[2];
  bool m_enabled;
};
