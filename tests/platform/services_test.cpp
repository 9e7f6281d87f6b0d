// The small services: thread-local slots, clocks, local time, message box.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "platform/tls.h"

TEST(Tls, EachThreadSeesOnlyItsOwnValueAndStartsWithNull) {
  plat::TlsSlot slot = plat::TlsAlloc();
  ASSERT_NE(slot, plat::kInvalidTlsSlot);
  EXPECT_EQ(plat::TlsGetValue(slot), nullptr);
  int mine = 0;
  // Set before the other thread starts, so a slot shared between threads would show it &mine
  // instead of null.
  ASSERT_TRUE(plat::TlsSetValue(slot, &mine));

  // Carries the thread's findings back; they are read after the join, so they need no lock.
  struct Other {
    plat::TlsSlot slot;
    bool sawNull = false;
    bool keptOwn = false;
  } other{slot};
  auto body = [](void* user) {
    auto* o = static_cast<Other*>(user);
    o->sawNull = plat::TlsGetValue(o->slot) == nullptr;
    int local = 0;
    // The stored address dies with the thread, which is fine because it is compared and never
    // dereferenced.
    plat::TlsSetValue(o->slot, &local);
    o->keptOwn = plat::TlsGetValue(o->slot) == &local;
    return 0;
  };
  plat::ThreadHandle thread = plat::CreateThread(body, &other, 0, nullptr);
  plat::ResumeThread(thread);
  plat::JoinThread(thread, plat::kInfinite);
  plat::CloseThread(thread);
  EXPECT_TRUE(other.sawNull);
  EXPECT_TRUE(other.keptOwn);
  // The other thread has written to the same slot by now, and this thread's value must not have
  // changed.
  EXPECT_EQ(plat::TlsGetValue(slot), &mine);
  EXPECT_TRUE(plat::TlsFree(slot));
  EXPECT_FALSE(plat::TlsSetValue(plat::kInvalidTlsSlot, &mine));
}

TEST(Clock, PerformanceCounterIsMonotonicAndAgreesWithSleep) {
  const std::int64_t frequency = plat::PerformanceFrequency();
  ASSERT_GT(frequency, 0);
  const std::int64_t before = plat::PerformanceCounter();
  const std::uint64_t tscBefore = plat::ReadTimeStampCounter();
  // Both counters are read on either side of the same sleep, so each must have advanced.
  plat::SleepMs(20);
  const std::int64_t after = plat::PerformanceCounter();
  const std::uint64_t tscAfter = plat::ReadTimeStampCounter();
  // Ticks divided by ticks per second: at a frequency of 1000000, a 20 ms sleep is 20000 ticks, or
  // 0.02 seconds.
  const double seconds = double(after - before) / double(frequency);
  // The lower bound allows one millisecond of rounding; the upper one is loose because a busy
  // machine may wake the thread late.
  EXPECT_GE(seconds, 0.019);
  EXPECT_LT(seconds, 2.0);
  EXPECT_GT(tscAfter, tscBefore);
  EXPECT_GT(plat::ReadTimeStampCounterFallback(), 0u);
}

TEST(LocalTime, BreaksDownTheSystemClockInTheLocalZone) {
  plat::LocalTime now{};
  ASSERT_TRUE(plat::GetLocalTime(&now));
  const std::time_t seconds = std::time(nullptr);
  std::tm expected{};
  localtime_r(&seconds, &expected);
  // tm_year counts from 1900 and tm_mon from 0, while LocalTime holds the calendar year and months
  // from 1.
  EXPECT_EQ(now.year, expected.tm_year + 1900);
  EXPECT_EQ(now.month, expected.tm_mon + 1);
  // The clock was read twice, and midnight may fall between the reads, so the day gets a range
  // check instead of a comparison.
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.millisecond, 999);

  plat::LocalTime fixed{};
  ASSERT_TRUE(plat::LocalTimeFromUnixTime(1267970709, &fixed));  // 2010-03-07 14:05:09 UTC
  const std::time_t t = 1267970709;
  // The day, weekday and hour depend on the machine's zone, so they are compared with localtime_r
  // instead of fixed numbers.
  localtime_r(&t, &expected);
  EXPECT_EQ(fixed.year, 2010);
  EXPECT_EQ(fixed.month, expected.tm_mon + 1);
  EXPECT_EQ(fixed.day, expected.tm_mday);
  EXPECT_EQ(fixed.dayOfWeek, expected.tm_wday);
  EXPECT_EQ(fixed.hour, expected.tm_hour);
  EXPECT_EQ(fixed.minute, 5);
  EXPECT_EQ(fixed.second, 9);
  // Unix time counts whole seconds, so no milliseconds remain.
  EXPECT_EQ(fixed.millisecond, 0);
}

TEST(MessageBox, HeadlessAnswersWithTheStylesDefaultButtonUnlessToldOtherwise) {
  // The default-button flag picks by position within the style: button 2 of Yes, No, Cancel is No.
  // Without the flag the first button answers, and an icon flag must not change that.
  struct Case {
    std::uint32_t flags;
    int answer;
  } cases[] = {
      {plat::kMessageBoxOk, plat::kAnswerOk},
      {plat::kMessageBoxOkCancel | plat::kMessageBoxIconError, plat::kAnswerOk},
      {plat::kMessageBoxOkCancel | plat::kMessageBoxDefaultButton2, plat::kAnswerCancel},
      {plat::kMessageBoxAbortRetryIgnore | plat::kMessageBoxDefaultButton3, plat::kAnswerIgnore},
      {plat::kMessageBoxYesNo, plat::kAnswerYes},
      {plat::kMessageBoxYesNoCancel | plat::kMessageBoxDefaultButton2, plat::kAnswerNo},
      {plat::kMessageBoxRetryCancel, plat::kAnswerRetry},
      {plat::kMessageBoxCancelTryContinue | plat::kMessageBoxDefaultButton3, plat::kAnswerContinue},
  };
  plat::HeadlessMessageBox box;
  box.SetEcho(false);
  for (const Case& c : cases) EXPECT_EQ(box.Show("Error", "Disk cannot be read.", c.flags), c.answer);
  // Equals the number of rows above, so adding a case means raising it.
  EXPECT_EQ(box.ShownCount(), 8);

  // A set answer wins over the style's default, which would have been OK for this question.
  box.SetAnswer(plat::kAnswerCancel);
  EXPECT_EQ(box.Show("Second chance", "Load it anyway?", plat::kMessageBoxOkCancel), plat::kAnswerCancel);
  EXPECT_STREQ(box.LastCaption(), "Second chance");
  EXPECT_STREQ(box.LastText(), "Load it anyway?");
  EXPECT_EQ(box.LastFlags(), plat::kMessageBoxOkCancel);
}

TEST(MessageBox, HeadlessWritesCaptionAndTextToStandardError) {
  plat::HeadlessMessageBox box;
  // Echo is left as a new box has it, so this also checks that it starts switched on.
  testing::internal::CaptureStderr();
  box.Show("Error", "Disk cannot be read.", plat::kMessageBoxOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Disk cannot be read.\n");
}

TEST(MessageBox, AnInstalledServiceTakesTheQuestionsUntilRemoved) {
  plat::HeadlessMessageBox mine;
  mine.SetEcho(false);
  mine.SetAnswer(plat::kAnswerNo);
  plat::SetMessageBoxService(&mine);
  EXPECT_EQ(plat::CurrentMessageBox().Show("Q", "?", plat::kMessageBoxYesNo), plat::kAnswerNo);
  EXPECT_EQ(mine.ShownCount(), 1);
  // `mine` is a local object, so it is uninstalled before it goes out of scope; null brings the
  // system box back.
  plat::SetMessageBoxService(nullptr);
  EXPECT_EQ(&plat::CurrentMessageBox(), &plat::SystemMessageBox());
}
