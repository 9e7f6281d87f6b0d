/*
 * Owns two frame timers that share one counter and updates them on request, but only while
 * enabled; they start disabled.
 */
#include "app/app_frame_timers.h"

#include "core/text/string.h"
#include "core/time/timer.h"

AppFrameTimers::AppFrameTimers() : m_timers{}, m_enabled(false) {
  int* counter = CpuClock::FrameTimerCounter();
  m_timers[0] = new FrameTimer("cpu0", counter);
  String second = String::Format("cpu1-%i", 3);
  m_timers[1] = new FrameTimer(second.CStr(), counter);
}

AppFrameTimers::~AppFrameTimers() {
  for (FrameTimer*& t : m_timers) {
    // Deleting null does nothing, so a missing timer needs no test.
    delete t;
    t = nullptr;
  }
}

void AppFrameTimers::Update() {
  if (!m_enabled) return;
  for (FrameTimer* t : m_timers)
    if (t) t->Update();
}
