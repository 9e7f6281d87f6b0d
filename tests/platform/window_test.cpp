/*
 * Tests the window system that needs no display: its event queue, window lifetime, forced
 * failures, the replaceable current service and refresh timing. Tests inject events or request
 * them, then read them back through Peek and Take. Apart from the one on the current service, each
 * test works on its own local system, so queues and counters start fresh. Creating a window needs
 * a successful Open first.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/window_headless.h"

namespace {

// Builds an event from a type and a code; the other fields keep their defaults.
plat::WindowEvent Event(plat::WindowEventType type, int code = 0) {
  plat::WindowEvent event;
  event.type = type;
  event.code = code;
  return event;
}

}  // namespace

TEST(HeadlessWindow, EventsComeOutInOrderAndPeekLeavesThemQueued) {
  plat::HeadlessWindowSystem windows;
  ASSERT_TRUE(windows.Open());
  plat::WindowEvent out;
  EXPECT_FALSE(windows.PeekEvent(&out));
  EXPECT_FALSE(windows.TakeEvent(&out));

  windows.Inject(Event(plat::WindowEventType::Key, 30));
  // The quit code travels as the event's code, and the quit waits its turn between the two keys.
  windows.PostQuit(7);
  windows.Inject(Event(plat::WindowEventType::Key, 31));
  ASSERT_TRUE(windows.PeekEvent(&out));
  EXPECT_EQ(out.code, 30);
  // Still three: the peek above copied the first event without removing it.
  EXPECT_EQ(windows.PendingCount(), 3u);
  const int expected[][2] = {{int(plat::WindowEventType::Key), 30},
                             {int(plat::WindowEventType::Quit), 7},
                             {int(plat::WindowEventType::Key), 31}};
  for (const auto& e : expected) {
    ASSERT_TRUE(windows.TakeEvent(&out));
    EXPECT_EQ(int(out.type), e[0]);
    EXPECT_EQ(out.code, e[1]);
  }
  EXPECT_FALSE(windows.TakeEvent(&out));
  windows.Close();
}

TEST(HeadlessWindow, DestroyingTheWindowDropsItsEventsButNotQuit) {
  plat::HeadlessWindowSystem windows;
  ASSERT_TRUE(windows.Open());
  plat::WindowDesc desc;
  desc.title = "Title";
  desc.width = 640;
  desc.height = 480;
  plat::Window* window = windows.CreateWindow(desc);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(windows.LiveWindow()->Title(), "Title");
  int w = 0, h = 0;
  window->GetClientSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);

  // One window event is queued on each side of the quit, so dropping them must leave the quit in
  // between alone.
  windows.Inject(Event(plat::WindowEventType::MouseMove));
  windows.PostQuit(0);
  windows.Inject(Event(plat::WindowEventType::Activate, plat::kActivateLost));
  windows.DestroyWindow(window);
  EXPECT_EQ(windows.LiveWindow(), nullptr);
  EXPECT_EQ(windows.DestroyedCount(), 1);
  plat::WindowEvent out;
  ASSERT_TRUE(windows.TakeEvent(&out));
  EXPECT_EQ(out.type, plat::WindowEventType::Quit);
  EXPECT_FALSE(windows.TakeEvent(&out));
  windows.Close();
}

TEST(HeadlessWindow, CloseRequestJumpsTheQueueOnlyWhileAWindowLives) {
  plat::HeadlessWindowSystem windows;
  ASSERT_TRUE(windows.Open());
  // Ignored rather than remembered: creating a window later must not bring up an old request.
  windows.RequestClose();  // no window: nothing to close
  plat::WindowEvent out;
  EXPECT_FALSE(windows.PeekEvent(&out));

  plat::Window* window = windows.CreateWindow(plat::WindowDesc());
  windows.Inject(Event(plat::WindowEventType::MouseMove));
  // Asked for after the mouse move but delivered before it.
  windows.RequestClose();
  ASSERT_TRUE(windows.TakeEvent(&out));
  EXPECT_EQ(out.type, plat::WindowEventType::Close);
  ASSERT_TRUE(windows.TakeEvent(&out));
  EXPECT_EQ(out.type, plat::WindowEventType::MouseMove);
  windows.DestroyWindow(window);
  windows.Close();
}

TEST(HeadlessWindow, FailuresOnDemandAndAFixedDesktop) {
  plat::HeadlessWindowSystem windows;
  int w = 0, h = 0;
  windows.GetDesktopSize(&w, &h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  // Creation before Open gives null, as does the forced failure further down.
  EXPECT_EQ(windows.CreateWindow(plat::WindowDesc()), nullptr);  // not open
  windows.FailOpen(true);
  EXPECT_FALSE(windows.Open());
  windows.FailOpen(false);
  ASSERT_TRUE(windows.Open());
  windows.FailCreate(true);
  EXPECT_EQ(windows.CreateWindow(plat::WindowDesc()), nullptr);
  EXPECT_EQ(windows.CreatedCount(), 0);
  windows.Close();
  // The refused Open was not counted, so a single Close brings the count back to zero.
  EXPECT_EQ(windows.OpenCount(), 0);
}

TEST(HeadlessWindow, CurrentServiceIsTheDefaultUntilReplaced) {
  EXPECT_EQ(&plat::CurrentWindowSystem(), &plat::DefaultHeadlessWindowSystem());
  plat::HeadlessWindowSystem mine;
  // The system is kept by address, so the local object has to be taken out again before it goes
  // out of scope; null brings back the default.
  plat::SetWindowSystem(&mine);
  EXPECT_EQ(&plat::CurrentWindowSystem(), &mine);
  plat::SetWindowSystem(nullptr);
  EXPECT_EQ(&plat::CurrentWindowSystem(), &plat::DefaultHeadlessWindowSystem());
}

TEST(HeadlessWindow, PacedRefreshesFollowA60HzDisplayAndUnpacedOnesReturnAtOnce) {
  plat::HeadlessWindowSystem windows;
  EXPECT_TRUE(windows.IsPaced());
  EXPECT_DOUBLE_EQ(windows.GetRefreshPeriod(), 1.0 / 60.0);
  // The first refresh is at once; the next ones come a period apart. The
  // times are taken before the refresh a schedule starts from: taken after
  // it, a thread held up in between would see less than the periods.
  const double frequency = double(plat::PerformanceFrequency());
  const long long first = plat::PerformanceCounter();
  // Four waits span three periods, 50 ms, because the first returns at once. The check allows 2 ms
  // of timer slack.
  for (int i = 0; i < 4; ++i) windows.WaitForRefresh();
  const double seconds = double(plat::PerformanceCounter() - first) / frequency;
  EXPECT_GE(seconds, 3.0 / 60.0 - 0.002);
  EXPECT_EQ(windows.GetRefreshCount(), 4u);

  // A caller later than a whole period is not made to catch up in a burst:
  // the next refresh is again a period away.
  plat::SleepMs(40);
  const long long late = plat::PerformanceCounter();
  // After 40 ms, more than two periods, the first wait is overdue and returns at once. The second
  // must still take a period, about 16.7 ms less the slack.
  windows.WaitForRefresh();
  windows.WaitForRefresh();
  EXPECT_GE(double(plat::PerformanceCounter() - late) / frequency, 1.0 / 60.0 - 0.002);

  // Unpaced, refreshes return at once: 60 of them, which paced would take
  // a second, within half of one.
  windows.SetPaced(false);
  EXPECT_EQ(windows.GetRefreshPeriod(), 0.0);
  const long long unpaced = plat::PerformanceCounter();
  for (int i = 0; i < 60; ++i) windows.WaitForRefresh();
  EXPECT_LT(double(plat::PerformanceCounter() - unpaced) / frequency, 0.5);
  // 4 + 2 paced refreshes; the 60 unpaced ones are not counted.
  EXPECT_EQ(windows.GetRefreshCount(), 6u);
}
