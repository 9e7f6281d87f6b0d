/*
 * Turns raw counter readings into a tick rate, smoothed frame intervals and calendar or day times.
 * The first request for a rate calibrates against the system counters; later, FrameTimer::Update
 * reads the installed source, refreshes the seconds-per-tick value and blends the interval into
 * its averages. The smoothing factors are file-level state shared by the timers without a lock, so
 * timers must be updated from one thread. DateTime and TimeOfDay use none of this state.
 */
#include "core/time/timer.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/memory/memory.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/tls.h"

namespace {

class SystemClock : public ClockSource {
public:
  s64 PerformanceCounter() override { return plat::PerformanceCounter(); }
  s64 PerformanceFrequency() override { return plat::PerformanceFrequency(); }
  u64 TimeStampCounter() override { return plat::ReadTimeStampCounter(); }
};

SystemClock g_systemClock;
ClockSource* g_source = &g_systemClock;

std::atomic<bool> g_calibrated{false};
u64 g_ticksPerSecond = 0;
std::atomic<f64> g_secondsPerTick{0.0};
plat::TlsSlot g_frameTimerCounterSlot = plat::kInvalidTlsSlot;

// Shared by every frame timer.
constexpr f64 kTimeConstants[FrameTimer::kAverageCount] = {0.0, 0.8, 2.5};
f64 g_factors[FrameTimer::kAverageCount] = {0.0, 0.0, 0.0};
// No interval of zero or more equals -1.0, so the first lookup after start or reset computes the
// factors.
f64 g_factorInterval = -1.0;

// The initializer of a function-local static runs once, and threads arriving meanwhile wait for
// it, so callers return only after both rates are set.
void EnsureCalibrated() {
  // The calibration busy-waits for more than 50 ms, so a process pays for
  // it only when it measures time.
  static const bool s_done = (CpuClock::Calibrate(), true);
  (void)s_done;
}

}  // namespace

f64 CpuClock::Calibrate() {
  FrameTimerCounterSlot();

  const f64 frequency = (f64)plat::PerformanceFrequency();
  s64 counterDiff = 0;
  u64 tickDiff = 0;
  f64 elapsed = 0.0;
  // Each round does four times the work of the last (1, 4, 16 and so on up to 2^28 steps) and is
  // timed afresh; only the final round counts.
  for (int i = 0; i < 30; i += 2) {
    s64 c0 = plat::PerformanceCounter();
    u64 t0 = plat::ReadTimeStampCounter();
    // Volatile keeps the compiler from removing a loop whose result nobody uses.
    volatile f64 value = 2.0;
    for (u64 k = 0, n = 1ull << i; k < n; ++k) value = std::sqrt(value) * 2.0;
    s64 c1 = plat::PerformanceCounter();
    u64 t1 = plat::ReadTimeStampCounter();
    counterDiff = c1 - c0;
    tickDiff = t1 - t0;
    elapsed = (f64)counterDiff / frequency;
    if (elapsed > 0.05) break;
  }
  if (tickDiff == 0 || elapsed <= 0.0) {
    // A counter that did not move: fall back to the performance counter's
    // own rate rather than dividing by zero.
    g_ticksPerSecond = (u64)frequency;
    g_secondsPerTick.store(1.0 / frequency);
  } else {
    // For example, 180,000,000 ticks in 0.06 s give 3,000,000,000 ticks per second.
    g_ticksPerSecond = (u64)((f64)tickDiff / elapsed);
    g_secondsPerTick.store(elapsed / (f64)tickDiff);
  }
  // Set last, so a thread that sees the flag also sees both rates.
  g_calibrated.store(true);
  return g_secondsPerTick.load();
}

bool CpuClock::IsCalibrated() { return g_calibrated.load(); }

u64 CpuClock::TicksPerSecond() {
  EnsureCalibrated();
  return g_ticksPerSecond;
}

f64 CpuClock::SecondsPerTick() {
  EnsureCalibrated();
  return g_secondsPerTick.load(std::memory_order_relaxed);
}

void CpuClock::SetSecondsPerTick(f64 secondsPerTick) {
  // Calibrating first matters: otherwise a later first read would calibrate and overwrite the
  // value stored here.
  EnsureCalibrated();
  g_secondsPerTick.store(secondsPerTick, std::memory_order_relaxed);
}

// Install a source before timers take their first sample. A timer keeps its last readings, so a
// switch in between would subtract counters of two different clocks.
void CpuClock::SetSource(ClockSource* source) { g_source = source ? source : &g_systemClock; }

ClockSource& CpuClock::Source() { return *g_source; }

u32 CpuClock::FrameTimerCounterSlot() {
  if (g_frameTimerCounterSlot == plat::kInvalidTlsSlot) g_frameTimerCounterSlot = plat::TlsAlloc();
  return g_frameTimerCounterSlot;
}

int* CpuClock::FrameTimerCounter() {
  return static_cast<int*>(plat::TlsGetValue(FrameTimerCounterSlot()));
}

// --- FrameTimer -------------------------------------------------------------

FrameTimer::FrameTimer(const char* name, int* counter)
    : m_average{}, m_averageSquare{}, m_name(nullptr), m_counter(counter), m_samples(0), m_lastCounter(0),
      m_lastTicks(0) {
  if (name) {
    size_t n = std::strlen(name) + 1;
    m_name = static_cast<char*>(MemNew(n, kMEMTAG_String));
    if (m_name) std::memcpy(m_name, name, n);
  }
  // The pointer is kept and written again by the destructor, so the counter must outlive the
  // timer.
  if (m_counter) ++*m_counter;
}

FrameTimer::~FrameTimer() {
  if (m_counter) --*m_counter;
  MemDelete(m_name);
}

// Being noexcept, it makes a new-expression check for null and skip the constructor when
// allocation fails.
void* FrameTimer::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Debug); }

void FrameTimer::operator delete(void* p) { MemDelete(p); }

f64 FrameTimer::Measure() {
  ClockSource& clock = CpuClock::Source();
  s64 counter = clock.PerformanceCounter();
  u64 ticks = clock.TimeStampCounter();
  s64 counterDiff = counter - m_lastCounter;
  u64 tickDiff = ticks - m_lastTicks;
  m_lastCounter = counter;
  m_lastTicks = ticks;
  // The stored readings start at 0, so the first difference would span the counter's whole past.
  // They are already updated above, ready for the next call.
  if (m_samples == 0) return 0.001;

  f64 interval = (f64)counterDiff / (f64)clock.PerformanceFrequency();
  // Only seconds per tick follows the measurement; TicksPerSecond keeps its calibrated value.
  if (tickDiff != 0) CpuClock::SetSecondsPerTick(interval / (f64)tickDiff);
  return interval;
}

const f64* FrameTimer::SmoothingFactorsFor(f64 interval) {
  if (interval > 10.0) interval = 10.0;
  // The returned array is shared: a later call with another interval overwrites it, so use it
  // before then.
  if (interval == g_factorInterval) return g_factors;
  g_factorInterval = interval;
  for (int i = 0; i < kAverageCount; ++i) {
    f64 t = kTimeConstants[i];
    // An interval equal to the time constant gives 0.1, so the old average keeps a tenth of its
    // weight.
    g_factors[i] = t <= 0.0 ? 0.0 : (f64)std::pow(0.1f, (f32)(interval / t));
  }
  return g_factors;
}

void FrameTimer::ResetSmoothing() {
  g_factorInterval = -1.0;
  for (f64& f : g_factors) f = 0.0;
}

void FrameTimer::Update() {
  f64 x = Measure();
  const f64* factor = SmoothingFactorsFor(x);
  f32 xf = (f32)x;
  f32 x2 = xf * xf;
  f64 clamped = x > 10.0 ? 10.0 : x;
  // A zero interval would give factors of 1 and freeze the averages, and a negative one factors
  // above 1. The negated test also catches NaN; all of these store the interval directly.
  if (!(clamped > 0.0)) {
    for (int i = 0; i < kAverageCount; ++i) {
      m_average[i] = xf;
      m_averageSquare[i] = x2;
    }
  } else {
    for (int i = 0; i < kAverageCount; ++i) {
      // The unclamped interval is blended in; only the factor uses the 10 s limit. A 30 s frame
      // with T = 2.5 keeps 0.1^4 = 0.0001 of the old average. Index 0 has factor 0 and so holds
      // the latest interval.
      m_average[i] = (f32)((f64)xf * (1.0 - factor[i]) + (f64)m_average[i] * factor[i]);
      m_averageSquare[i] = (f32)((f64)x2 * (1.0 - factor[i]) + (f64)m_averageSquare[i] * factor[i]);
    }
  }
  if (m_samples < kMaxSamples) ++m_samples;
}

// --- DateTime ---------------------------------------------------------------

DateTime::DateTime() : year(0), month(0), weekday(0), day(0), hour(0), minute(0), second(0) {}

void DateTime::Now() {
  plat::LocalTime t;
  Set(plat::GetLocalTime(&t) ? &t : nullptr);
}

void DateTime::FromTime(u32 secondsSince1970) {
  plat::LocalTime t;
  // Widening from unsigned keeps counts above 2147483647 positive.
  Set(plat::LocalTimeFromUnixTime((s64)secondsSince1970, &t) ? &t : nullptr);
}

void DateTime::Set(const plat::LocalTime* time) {
  year = 0;
  month = weekday = day = hour = minute = second = 0;
  // The text is dropped with the old date and is formatted again only by ToText.
  text.SetText(nullptr);
  if (!time) return;
  year = time->year;
  month = time->month;
  weekday = time->dayOfWeek;
  day = time->day;
  hour = time->hour;
  minute = time->minute;
  second = time->second;
}

const char* DateTime::ToText() {
  // Hour 15 becomes 3 PM and hour 0 becomes 12 AM, so a cleared record reads "00//00//0 12:00:00
  // AM".
  int h12 = hour % 12;
  if (h12 == 0) h12 = 12;
  text.Printf("%02d//%02d//%d %d:%02d:%02d %s", (int)month, (int)day, (int)year, h12, (int)minute, (int)second,
              hour >= 12 ? "PM" : "AM");
  return text.CStr();
}

// --- TimeOfDay --------------------------------------------------------------

TimeOfDay TimeOfDay::Set(u32 minutes, u32 hours, f32 seconds) {
  TimeOfDay t;
  // Texts can carry any number: a NaN or infinite count of seconds counts
  // as none, and a carry beyond what 32 bits hold is taken modulo a day
  // (only the minute and hour remainders survive anyway).
  if (!std::isfinite(seconds)) seconds = 0.0f;
  f64 s = std::fmod((f64)seconds, 60.0);
  t.seconds = (f32)s;
  f64 carryMinutes = ((f64)seconds - s) / 60.0;
  // Converting a double outside the s32 range is undefined, so whole days (1440 minutes) are
  // removed first.
  if (carryMinutes < -2147483648.0 || carryMinutes > 2147483647.0) carryMinutes = std::fmod(carryMinutes, 1440.0);
  s32 carry = (s32)carryMinutes;
  u32 m = minutes + (u32)carry;
  t.minutes = m % 60u;
  // With 23 hours, 59 minutes and 125 seconds, 5 seconds remain and 2 minutes carry: m is 61,
  // giving minute 1 and hour 24, which wraps to 0. The day carry is dropped.
  t.hours = (hours + (m - m % 60u) / 60u) % 24u;
  return t;
}
