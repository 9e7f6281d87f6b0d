/*
 * Checks frame timing, clock calibration, date text and times of day against values worked out by
 * hand. The frame timer tests install a clock that moves only when a test advances it, so each
 * interval is known exactly, and they restart the smoothing first because it is shared between
 * timers. The expected averages are computed from the same smoothing factors the timer uses, and a
 * separate test pins those factors to their formula. The calibration and date tests run without
 * that fixture, hence without the manual clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/time/timer.h"
#include "platform/local_time.h"

namespace {

// Frame timers read the manual clock for the test's duration.
struct TimerTest : ::testing::Test {
  ManualClock clock;
  void SetUp() override {
    CpuClock::SetSource(&clock);
    FrameTimer::ResetSmoothing();
  }
  // The source points at a member of this fixture, so it has to be withdrawn before the fixture is
  // destroyed.
  void TearDown() override { CpuClock::SetSource(nullptr); }
};

}  // namespace

TEST_F(TimerTest, TheFirstUpdateUsesAnIntervalOfOneMillisecond) {
  FrameTimer t("cpu0", nullptr);
  clock.Advance(7.0);  // not measured
  EXPECT_EQ(t.Samples(), 0);
  t.Update();
  EXPECT_EQ(t.Samples(), 1);
  // The averages start at 0: with T = 0 the first follows the interval at
  // once, the others take their share of it.
  const f64* f = FrameTimer::SmoothingFactorsFor(0.001);
  // A factor is the share of the old average that stays, and the interval gets the rest. The
  // squares blend the squared interval; they are not the square of the average.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(t.Average(i), (f32)((f64)0.001f * (1.0 - f[i]))) << i;
    EXPECT_FLOAT_EQ(t.AverageSquare(i), (f32)((f64)(0.001f * 0.001f) * (1.0 - f[i]))) << i;
  }
  EXPECT_FLOAT_EQ(t.Average(0), 0.001f);
}

TEST_F(TimerTest, MeasureReturnsTheCounterIntervalAndRefreshesSecondsPerTick) {
  FrameTimer t("t", nullptr);
  t.Update();
  clock.Advance(0.25);
  EXPECT_DOUBLE_EQ(t.Measure(), 0.25);
  EXPECT_NEAR(CpuClock::SecondsPerTick(), 1.0 / 3e9, 1e-15);
}

// Each factor is 0.1^(interval / T) for T = 0, 0.8 and 2.5 seconds, so a tenth of the old value is
// left after T seconds. At 2.5 s the last one is 0.1^1 = 0.1; at 25 s the exponent uses 10 s
// instead.
TEST_F(TimerTest, SmoothingFactorsFollowTheTimeConstants) {
  const struct {
    double interval;
    double factors[3];
  } cases[] = {
      {2.5, {0.0, std::pow(0.1, 2.5 / 0.8), 0.1}},
      {0.0333, {0.0, 0.9086, std::pow(0.1, 0.0333 / 2.5)}},
      {25.0, {0.0, std::pow(0.1, 10.0 / 0.8), std::pow(0.1, 10.0 / 2.5)}},
  };
  for (const auto& c : cases) {
    const f64* f = FrameTimer::SmoothingFactorsFor(c.interval);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], c.factors[i], 1e-4) << c.interval << " T" << i;
  }
}

TEST_F(TimerTest, AveragesBlendTheIntervalWhileTheFactorsClampAt10Seconds) {
  FrameTimer t("t", nullptr);
  t.Update();  // 0.001
  clock.Advance(25.0);
  t.Update();
  const f64* f = FrameTimer::SmoothingFactorsFor(25.0);
  EXPECT_FLOAT_EQ(t.Average(0), 25.0f);
  // Only the exponent is clamped, not the interval: f[2] is 0.1^4 = 0.0001, which gives about
  // 24.9975.
  EXPECT_FLOAT_EQ(t.Average(2), (f32)(25.0 * (1.0 - f[2]) + (f64)0.001f * f[2]));
  EXPECT_FLOAT_EQ(t.AverageSquare(1), (f32)(625.0 * (1.0 - f[1]) + (f64)(0.001f * 0.001f) * f[1]));
}

TEST_F(TimerTest, ANonPositiveIntervalResetsTheAveragesAndSamplesStopAtTen) {
  FrameTimer t("t", nullptr);
  for (int i = 0; i < 15; ++i) {
    clock.Advance(0.1);
    t.Update();
  }
  EXPECT_EQ(t.Samples(), 10);
  t.Update();  // no time passed
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.Average(i), 0.0f);
    EXPECT_EQ(t.AverageSquare(i), 0.0f);
  }
}

TEST_F(TimerTest, TheCounterCountsLiveTimersAndTheNameIsCopied) {
  int live = 0;
  char name[] = "cpu1-3";
  FrameTimer* a = new FrameTimer(name, &live);
  // Changing the buffer after construction would show in Name() if the timer had kept the pointer.
  name[0] = 'X';
  {
    FrameTimer b("cpu0", &live);
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 1);
  EXPECT_STREQ(a->Name(), "cpu1-3");
  delete a;
  EXPECT_EQ(live, 0);
  // The counter is a local of this test, so the clock must not hold on to it once the timers are
  // gone.
  EXPECT_EQ(CpuClock::FrameTimerCounter(), nullptr);
}

TEST(CpuClock, CalibrationRelatesTheTimeStampCounterToSeconds) {
  f64 spt = CpuClock::Calibrate();
  EXPECT_TRUE(CpuClock::IsCalibrated());
  EXPECT_GT(spt, 0.0);
  EXPECT_NEAR((f64)CpuClock::TicksPerSecond() * spt, 1.0, 0.01);
}

TEST(DateTime, ToTextUsesTheTwelveHourClockAndDoubleSlashes) {
  const struct {
    int year, month, day, hour, minute, second;
    const char* text;
  } cases[] = {
      {2010, 3, 7, 0, 5, 9, "03//07//2010 12:05:09 AM"},
      {2010, 3, 7, 14, 5, 9, "03//07//2010 2:05:09 PM"},
      {1999, 12, 31, 12, 0, 0, "12//31//1999 12:00:00 PM"},
      {2024, 1, 2, 11, 59, 59, "01//02//2024 11:59:59 AM"},
  };
  for (const auto& c : cases) {
    plat::LocalTime lt{};
    lt.year = c.year;
    lt.month = (u8)c.month;
    lt.day = (u8)c.day;
    lt.hour = (u8)c.hour;
    lt.minute = (u8)c.minute;
    lt.second = (u8)c.second;
    DateTime d;
    d.Set(&lt);
    EXPECT_STREQ(d.ToText(), c.text);
    EXPECT_STREQ(d.text.CStr(), c.text);
  }
}

TEST(DateTime, AFailedConversionLeavesEverythingCleared) {
  DateTime d;
  d.FromTime(1268000000u);  // March 2010 in every time zone
  EXPECT_EQ(d.year, 2010);
  EXPECT_EQ(d.month, 3);
  // Fills the text first, so that the empty text after Set(nullptr) proves it was cleared.
  d.ToText();
  d.Set(nullptr);
  EXPECT_EQ(d.year, 0);
  EXPECT_EQ(d.month, 0);
  EXPECT_EQ(d.text.Length(), 0u);
  d.Now();
  EXPECT_GE(d.year, 2020);
}

TEST(TimeOfDay, SetNormalisesSecondsMinutesAndHours) {
  const struct {
    u32 minutes, hours;
    f32 seconds;
    u32 h, m;
    f32 s;
  } cases[] = {
      {70, 25, 125.5f, 2, 12, 5.5f},
      {0, 0, 0.0f, 0, 0, 0.0f},
      {59, 23, 60.0f, 0, 0, 0.0f},
      {30, 6, 15.25f, 6, 30, 15.25f},
      {0, 7, 0.0f, 7, 0, 0.0f},
  };
  for (const auto& c : cases) {
    TimeOfDay t = TimeOfDay::Set(c.minutes, c.hours, c.seconds);
    EXPECT_EQ(t.hours, c.h);
    EXPECT_EQ(t.minutes, c.m);
    EXPECT_FLOAT_EQ(t.seconds, c.s);
  }
}

TEST(TimeOfDay, SecondsNoTextCanHoldAreTakenSafely) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // Not a number of seconds: none.
  for (f32 seconds : {nan, inf, -inf}) {
    TimeOfDay t = TimeOfDay::Set(5, 7, seconds);
    EXPECT_EQ(t.hours, 7u);
    EXPECT_EQ(t.minutes, 5u);
    EXPECT_EQ(t.seconds, 0.0f);
  }
  // A carry beyond 32 bits still gives a time of day.
  for (f32 seconds : {1e30f, -1e30f, 3e12f}) {
    // Even 3e12 s carry 5e10 minutes, more than 32 bits hold. The bound on the seconds is on their
    // magnitude, so a negative remainder passes.
    TimeOfDay t = TimeOfDay::Set(5, 7, seconds);
    EXPECT_LT(t.hours, 24u);
    EXPECT_LT(t.minutes, 60u);
    EXPECT_TRUE(std::isfinite(t.seconds));
    EXPECT_LT(std::fabs(t.seconds), 60.0f);
  }
}
