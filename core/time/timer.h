// Time measurement and calendar time.
//
// CpuClock relates the processor's time-stamp counter (one instruction to
// read, used for the many short profiling measurements) to the exact but
// slower performance counter. Code elsewhere turns a time-stamp difference d
// into seconds as d * CpuClock::SecondsPerTick().
//
// FrameTimer measures the interval between its updates with the performance
// counter and keeps three exponentially smoothed averages of it (time
// constants 0, 0.8 and 2.5 s) and of its square, a running mean and
// variance of the frame time.
//
// The clock can be driven: tests and headless runs install a ClockSource
// (ManualClock below) and advance it by hand; frame timers then read it
// instead of the system counters. The calibration itself always measures
// the real counters.
//
// DateTime is the local calendar date and time with its text form;
// TimeOfDay is hours, minutes and seconds with their normalisation.
//
// Threads: the clock values, the installed source and the smoothing state
// shared by all frame timers are written by the thread that updates frame
// timers (the main thread); other threads only read SecondsPerTick. A frame
// timer or a DateTime belongs to one thread.
// Failures: none are reported. A failed local-time conversion leaves a
// DateTime cleared; a timer that cannot copy its name has an empty one.
#pragma once

#include "core/text/string.h"
#include "core/types.h"

namespace plat {
struct LocalTime;
}

// Where frame timers read time from.
class ClockSource {
public:
  virtual ~ClockSource() = default;
  virtual s64 PerformanceCounter() = 0;
  // Counts per second, constant for the life of the source.
  virtual s64 PerformanceFrequency() = 0;
  virtual u64 TimeStampCounter() = 0;
};

// A clock that moves only when told to: both counters advance together.
class ManualClock : public ClockSource {
public:
  explicit ManualClock(s64 frequency = 1000000000, u64 ticksPerSecond = 3000000000ull)
      : m_frequency(frequency), m_ticksPerSecond(ticksPerSecond) {}
  s64 PerformanceCounter() override { return m_counter; }
  s64 PerformanceFrequency() override { return m_frequency; }
  u64 TimeStampCounter() override { return m_ticks; }
  void Advance(f64 seconds) {
    m_counter += (s64)(seconds * (f64)m_frequency + 0.5);
    m_ticks += (u64)(seconds * (f64)m_ticksPerSecond + 0.5);
  }

private:
  s64 m_counter = 0;
  u64 m_ticks = 0;
  s64 m_frequency;
  u64 m_ticksPerSecond;
};

class CpuClock {
public:
  // Measures the time-stamp rate against the performance counter (a busy
  // loop of growing length until more than 0.05 s have passed), sets both
  // clock values and returns seconds per tick. Also allocates the
  // frame-timer counter slot. Runs on first use of the clock values, or
  // when the application calls it.
  static f64 Calibrate();
  static bool IsCalibrated();

  static u64 TicksPerSecond();
  static f64 SecondsPerTick();
  // Frame-timer measurements refresh it.
  static void SetSecondsPerTick(f64 secondsPerTick);

  // Null restores the system counters. The source must outlive its use.
  static void SetSource(ClockSource* source);
  static ClockSource& Source();

  // The thread-local slot whose value the application hands to its frame
  // timers as their live counter; nothing stores into it, so it reads as
  // null on every thread.
  static u32 FrameTimerCounterSlot();
  static int* FrameTimerCounter();
};

class FrameTimer {
public:
  enum { kAverageCount = 3, kMaxSamples = 10 };

  // Copies the name (tag 46); increments *counter when given and
  // decrements it when destroyed.
  FrameTimer(const char* name, int* counter);
  ~FrameTimer();
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;

  // Seconds since this timer's previous measurement; the first interval is
  // not measured and reads 0.001.
  f64 Measure();
  // Measures and folds the interval into the averages.
  void Update();

  f32 Average(int i) const { return m_average[i]; }
  f32 AverageSquare(int i) const { return m_averageSquare[i]; }
  int Samples() const { return m_samples; }
  const char* Name() const { return m_name ? m_name : ""; }

  // The smoothing shared by every frame timer: the interval is clamped to
  // 10 s and the three factors 0.1^(interval / T) (0 for T = 0) are
  // recomputed only when the clamped interval changes.
  static const f64* SmoothingFactorsFor(f64 interval);
  // Forgets the shared smoothing state (the start state: no interval yet).
  static void ResetSmoothing();

  // Tag 60 "Debug"; null when the allocation fails (the out-of-memory
  // handler has run).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

private:
  f32 m_average[kAverageCount];
  f32 m_averageSquare[kAverageCount];
  char* m_name;
  int* m_counter;
  int m_samples;
  s64 m_lastCounter;
  u64 m_lastTicks;
};

class DateTime {
public:
  DateTime();

  // The local time now, or of a count of seconds since 1970-01-01 00:00 UTC.
  void Now();
  void FromTime(u32 secondsSince1970);
  // Clears every field and the text, then takes the fields of `time`; a
  // null `time` (a failed conversion) leaves them cleared.
  void Set(const plat::LocalTime* time);

  // "%02d//%02d//%d %d:%02d:%02d %s": month, day, year, hour on the 12-hour
  // clock (0 and 12 show as 12), minute, second, "AM" or "PM". The two
  // slashes are the engine's own form. Kept in the record; returned.
  const char* ToText();

  s32 year;
  u8 month;    // 1 to 12
  u8 weekday;  // 0 = Sunday
  u8 day;      // 1 to 31
  u8 hour;     // 0 to 23
  u8 minute;
  u8 second;
  String text;
};

class TimeOfDay {
public:
  // Normalises: seconds into [0, 60) by the C floating remainder (sign of
  // the dividend), the carry into minutes (mod 60) and hours (mod 24).
  static TimeOfDay Set(u32 minutes, u32 hours, f32 seconds);

  u32 hours = 0;    // 0 to 23
  u32 minutes = 0;  // 0 to 59
  f32 seconds = 0;  // 0 to below 60 for non-negative input
};
