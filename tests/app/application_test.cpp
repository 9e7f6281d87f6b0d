/*
 * Drives the application shell through whole runs and through single window events, against a
 * headless window system and a clock moved by hand. ScriptedApp and FakeHooks note their calls as
 * text lines in one shared log, so a test can compare the order of a run with an expected list.
 * The fixture points the file's globals and the shell's replaceable parts at its own members in
 * SetUp and detaches them in TearDown. Full runs go through Run or RunKWApp, while the focus,
 * cursor and key tests open a window through Opened and hand events to KWApp::WindowProc. Time
 * stands still unless code here advances the clock, which makes frame times predictable.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input_devices.h"
#include "app/unplayable_data.h"
#include "core/text/name.h"
#include "core/time/timer.h"
#include "platform/window_headless.h"
#include "tests/support/log_capture.h"

namespace {

using plat::WindowEvent;
using plat::WindowEventType;

// These pointers lead to members of the running fixture and are null outside SetUp and TearDown,
// which is why the code that uses them checks first.
std::vector<std::string>* g_log = nullptr;
ManualClock* g_clock = nullptr;
std::vector<u32>* g_sleeps = nullptr;
// Kept outside the application because RunKWApp deletes it: a test can still read here which width
// was in force when Initialize ran.
s32 g_widthAtInitialize = 0;

void Note(const std::string& line) {
  if (g_log) g_log->push_back(line);
}

// Sleeping moves the manual clock on, as real time would pass.
void RecordSleep(u32 ms) {
  if (g_sleeps) g_sleeps->push_back(ms);
  // The clock counts in seconds, so a 50 ms sleep moves it on by 0.05; dividing by 1000.0 keeps
  // the fraction that an integer division would drop.
  if (g_clock) g_clock->Advance(ms / 1000.0);
}

class FakeHooks : public KWAppHooks {
public:
  bool HasGraphics() override { return graphics; }
  bool IsFullScreen() override { return fullScreen; }
  void PresentOnce() override { Note("present-once"); }
  void MarkDeviceLost() override { Note("device-lost"); }
  void SetCategoryMuted(const Name& category, bool muted) override {
    Note(std::string(muted ? "mute " : "unmute ") + category.Text());
  }
  bool graphics = false;
  bool fullScreen = false;
};

// An application that follows a script: how Initialize answers, what
// Render answers, how much time each Update takes, and after which frame
// it asks to quit.
class ScriptedApp : public KWApp {
public:
  // The base class takes the height before the width: 720 and 1280 make a frame 1280 wide.
  explicit ScriptedApp(u32 engineFlags = 0xB3) : KWApp(engineFlags, 720, 1280) {}
  ~ScriptedApp() override {
    if (destroyed) *destroyed = true;
  }

  bool Initialize() override {
    Note("initialize");
    g_widthAtInitialize = GetWidth();
    return initializeResult;
  }
  // The line differs while the application still counts as running, so a plain "shutdown" in an
  // expected log also proves that the running state had ended before this call.
  void Shutdown() override { Note(IsRunning() ? "shutdown (running)" : "shutdown"); }
  void Update(f32 dt) override {
    Note("update");
    updates.push_back(dt);
    if (g_clock) g_clock->Advance(updateSeconds);
    // The count includes the update just recorded, so quitAfter = 1 quits during the first Update.
    // A value of -1 is never reached and leaves the ending to something else.
    if (int(updates.size()) == quitAfter) Quit();
  }
  bool Render(f32) override {
    Note("render");
    return renderResult;
  }
  void Present() override { Note("present"); }
  void EndFrame() override { Note("end-frame"); }
  void OnFocusLost() override { Note("focus-lost"); }
  void OnFocusGained() override { Note("focus-gained"); }
  bool OnWindowMessage(const WindowEvent& event) override {
    // Events are logged by the number of their type; in the expected lists 3 is the window's
    // destruction and 7 a mouse move.
    Note("event " + std::to_string(int(event.type)));
    return false;
  }

  bool initializeResult = true;
  bool renderResult = true;
  f64 updateSeconds = 0;
  int quitAfter = 1;
  std::vector<f32> updates;
  bool* destroyed = nullptr;
};

class Application : public ::testing::Test {
protected:
  void SetUp() override {
    // Frames run as fast as they can and are measured on the manual clock;
    // the paced display has a test of its own.
    windows.SetPaced(false);
    plat::SetWindowSystem(&windows);
    CpuClock::SetSource(&clock);
    g_clock = &clock;
    g_log = &log;
    g_sleeps = &sleeps;
    SetAppSleepFunction(RecordSleep);
    SetKWAppHooks(&hooks);
    // The run flag is global, and a test that pumps a quit event leaves it down. Without raising
    // it here the frame loop of the next test would not start.
    SetAppRunFlag(true);
  }
  // The shell's hooks, sleep function, clock and window system are globals that point into this
  // fixture, so they are detached before its members are destroyed. Clearing g_app keeps an
  // application of this test from being seen by the next one.
  void TearDown() override {
    SetKWAppHooks(nullptr);
    SetAppSleepFunction(nullptr);
    CpuClock::SetSource(nullptr);
    plat::SetWindowSystem(nullptr);
    g_clock = nullptr;
    g_log = nullptr;
    g_sleeps = nullptr;
    g_app = nullptr;
    SetAppRunFlag(true);
  }

  // Makes the window as Run would and leaves the app in charge of it, for
  // tests that drive the window procedure directly.
  struct Opened : ScriptedApp {
    bool Open() { return CreateAppWindow(); }
    void Close() { FreeAppWindow(); }
  };

  static WindowEvent Event(WindowEventType type, int code = 0) {
    WindowEvent event;
    event.type = type;
    event.code = code;
    return event;
  }

  int Count(const std::string& line) const {
    int n = 0;
    // The comparison yields 0 or 1, so the sum is the number of entries equal to the whole line;
    // "event 7" does not count "event 70".
    for (const std::string& entry : log) n += entry == line;
    return n;
  }

  plat::HeadlessWindowSystem windows;
  ManualClock clock;
  FakeHooks hooks;
  std::vector<std::string> log;
  std::vector<u32> sleeps;
};

}  // namespace

TEST_F(Application, WindowTakesThreeQuartersOfTheDesktopAnEighthIn) {
  Opened app;
  ASSERT_TRUE(app.Open());
  plat::HeadlessWindow* window = windows.LiveWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->ClassName(), "KWAppClass");
  EXPECT_EQ(window->Title(), "Lanternvale");
  // The numbers fit a desktop of 1920 by 1080: an eighth of it is 240 by 135, and three quarters
  // are 1440 by 810.
  EXPECT_EQ(window->X(), 240);
  EXPECT_EQ(window->Y(), 135);
  EXPECT_EQ(window->Width(), 1440);
  EXPECT_EQ(window->Height(), 810);
  EXPECT_FALSE(window->Popup());
  EXPECT_TRUE(window->Shown());
  EXPECT_FALSE(window->CursorVisible());
  EXPECT_EQ(g_appWindow, app.GetAppWindow());
  // The constructor was given 1280 by 720, so reading 1440 by 810 shows that the client size now
  // comes from the window.
  app.RefreshClientSize();
  EXPECT_EQ(app.GetClientWidth(), 1440);
  EXPECT_EQ(app.GetClientHeight(), 810);
  app.Close();
  EXPECT_EQ(g_appWindow, nullptr);
  EXPECT_EQ(windows.OpenCount(), 0);

  // The popup flag is added to the usual engine flags. Such a window keeps the three-quarter width
  // but sits in the desktop's corner instead of an eighth in.
  struct Popup : ScriptedApp {
    Popup() : ScriptedApp(0xB3 | kENGINE_PopupWindow) {}
    bool Open() { return CreateAppWindow(); }
    void Close() { FreeAppWindow(); }
  } popup;
  ASSERT_TRUE(popup.Open());
  EXPECT_TRUE(windows.LiveWindow()->Popup());
  EXPECT_EQ(windows.LiveWindow()->X(), 0);
  EXPECT_EQ(windows.LiveWindow()->Y(), 0);
  EXPECT_EQ(windows.LiveWindow()->Width(), 1440);
  popup.Close();
}

TEST_F(Application, QuitClosesTheWindowAndTheLoopEndsBeforeShutdown) {
  ScriptedApp app;
  app.quitAfter = 2;
  app.Run();
  // Quit closes the window from inside the second Update, so the destroy event is logged before
  // that frame's render. The frame is still completed with render, present and end-frame, and the
  // loop ends after it.
  EXPECT_EQ(log, (std::vector<std::string>{"initialize", "update", "render", "present", "end-frame", "update",
                                           "event 3", "render", "present", "end-frame", "shutdown"}));
  EXPECT_TRUE(app.IsClosing());
  EXPECT_FALSE(app.IsRunning());
  EXPECT_EQ(windows.CreatedCount(), 1);
  EXPECT_EQ(windows.DestroyedCount(), 1);
  EXPECT_EQ(windows.OpenCount(), 0);
  // Nothing may stay queued: a quit event left behind would end the next run that uses this window
  // system.
  EXPECT_EQ(windows.PendingCount(), 0u);
  EXPECT_EQ(g_appWindow, nullptr);
}

TEST_F(Application, CloseRequestFromTheSystemEndsTheLoop) {
  ScriptedApp app;
  // With no quit from the script, the close request is the one thing that can end this run; if it
  // were lost, Run would not return.
  app.quitAfter = -1;
  windows.RequestClose();  // as a signal handler would
  app.Run();
  // The close request is handled (and the destroy event seen) before any
  // frame; the quit event it leads to ends the loop.
  EXPECT_EQ(log, (std::vector<std::string>{"initialize", "event 3", "shutdown"}));
  EXPECT_EQ(windows.DestroyedCount(), 1);
}

TEST_F(Application, FailedInitializeSkipsShutdownButStillDestroysTheWindow) {
  ScriptedApp app;
  app.initializeResult = false;
  EXPECT_FALSE(app.Run());
  // The window is made before Initialize is called, so a failure there still has one to destroy.
  // That destruction does not reach OnWindowMessage on this path, hence no "event 3" in the log.
  EXPECT_EQ(log, (std::vector<std::string>{"initialize"}));
  EXPECT_EQ(windows.CreatedCount(), 1);
  EXPECT_EQ(windows.DestroyedCount(), 1);
  EXPECT_EQ(windows.LiveWindow(), nullptr);
  EXPECT_EQ(windows.OpenCount(), 0);
  EXPECT_EQ(g_appWindow, nullptr);
}

TEST_F(Application, NoWindowMeansNothingRuns) {
  // The first pass fails when the window system is opened, the second when the window is created.
  // In the second pass the system was already open, so an open count of 0 means it was closed
  // again.
  for (int failure = 0; failure < 2; ++failure) {
    plat::HeadlessWindowSystem broken;
    broken.FailOpen(failure == 0);
    broken.FailCreate(failure == 1);
    plat::SetWindowSystem(&broken);
    ScriptedApp app;
    LogCapture errors;
    EXPECT_FALSE(app.Run()) << "failure " << failure;
    EXPECT_TRUE(log.empty()) << "failure " << failure;
    EXPECT_EQ(broken.OpenCount(), 0) << "failure " << failure;
    EXPECT_EQ(errors.lines, (std::vector<std::string>{"ERROR: start-up: the application window could not be created"}))
        << "failure " << failure;
    // The global must point back at the fixture's system before "broken" goes out of scope at the
    // end of this pass.
    plat::SetWindowSystem(&windows);
  }
}

TEST_F(Application, EveryWaitingEventIsHandledBeforeAFrame) {
  ScriptedApp app;
  app.quitAfter = 1;
  WindowEvent move = Event(WindowEventType::MouseMove);
  for (int i = 0; i < 3; ++i) windows.Inject(move);
  app.Run();
  // The entries are read by index below, so a shorter log has to stop the test here. Entry 0 is
  // "initialize", the three moves take 1 to 3, and the first update follows at 4.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[1], "event 7");
  EXPECT_EQ(log[2], "event 7");
  EXPECT_EQ(log[3], "event 7");
  EXPECT_EQ(log[4], "update");
}

TEST_F(Application, FrameThatDrewNothingSleepsOneMillisecond) {
  ScriptedApp app;
  app.renderResult = false;
  app.quitAfter = 3;
  app.Run();
  EXPECT_EQ(Count("present"), 0);
  // One sleep of 1 ms for each of the three frames. A frame without a picture skips Present but
  // still reaches EndFrame.
  EXPECT_EQ(sleeps, (std::vector<u32>{1, 1, 1}));
  EXPECT_EQ(Count("end-frame"), 3);
}

TEST_F(Application, EveryFrameEndsAfterItsPresent) {
  ScriptedApp app;
  app.quitAfter = 2;
  app.Run();
  std::vector<std::string> frame;
  // Dropping "initialize", the destroy event and "shutdown" leaves just the four steps of a frame,
  // in the order they were called.
  for (const std::string& entry : log)
    if (entry == "update" || entry == "render" || entry == "present" || entry == "end-frame") frame.push_back(entry);
  EXPECT_EQ(frame, (std::vector<std::string>{"update", "render", "present", "end-frame", "update", "render", "present",
                                             "end-frame"}));
}

TEST_F(Application, FrameTimeIsTheCounterDistanceBetweenFrames) {
  ScriptedApp app;
  app.updateSeconds = 0.02;
  app.quitAfter = 3;
  app.Run();
  ASSERT_EQ(app.updates.size(), 3u);
  // The first frame has no earlier one to measure from and gets 0. After that, the 0.02 s which
  // each Update adds to the clock is the whole distance to the next frame.
  EXPECT_FLOAT_EQ(app.updates[0], 0.0f);
  EXPECT_NEAR(app.updates[1], 0.02f, 1e-6);
  EXPECT_NEAR(app.updates[2], 0.02f, 1e-6);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(Application, PacedDisplayMakesEveryFrameOneRefreshAndStampsFramesByRefresh) {
  windows.SetPaced(true);
  ScriptedApp app;
  // However long a frame's work takes on the clock, the game is told one
  // refresh: the first frame too, and an inactive one-processor machine
  // does not sleep on top of the display's pacing.
  app.updateSeconds = 0.05;
  app.quitAfter = 4;
  app.SetProcessorCount(1);
  // Queued before Run, so the window becomes inactive before the first frame; together with one
  // processor this is the case that would sleep on an unpaced display.
  windows.Inject(Event(WindowEventType::Activate, plat::kActivateLost));
  app.Run();
  ASSERT_EQ(app.updates.size(), 4u);
  for (f32 dt : app.updates) EXPECT_EQ(dt, f32(plat::HeadlessWindowSystem::kRefreshPeriod));
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(windows.GetRefreshCount(), 4u);
  // While the display is paced, the stamp is the refresh count times a fixed number of ticks, here
  // 4 refreshes for 4 frames. Once pacing is off it follows the CPU clock again, as the last check
  // shows.
  EXPECT_EQ(KWApp::GetFrameTimeStamp(), 4u * KWApp::kTicksPerRefresh);
  windows.SetPaced(false);
  clock.Advance(1.0);
  EXPECT_EQ(KWApp::GetFrameTimeStamp(), clock.TimeStampCounter());
}

TEST_F(Application, InactiveOnOneProcessorSleepsTheRestOfTheTargetFrame) {
  // The sleep comes before Update and fills the frame up to 50 ms. The first frame has used no
  // time and sleeps 50; each later one finds the 10 ms of the previous Update and sleeps 40. Being
  // active or having four processors switches the sleep off.
  const struct {
    u32 processors;
    bool active;
    std::vector<u32> sleeps;
  } cases[] = {
      // 50 ms for the first (empty) frame, then 40 ms after a 10 ms frame.
      {1, false, {50, 40, 40}},
      {1, true, {}},
      {4, false, {}},
  };
  for (const auto& c : cases) {
    // The fixture's list is shared by all cases, so it is emptied for each. The clock runs on from
    // case to case, which does no harm because frame times are differences.
    sleeps.clear();
    ScriptedApp app;
    app.SetProcessorCount(c.processors);
    app.updateSeconds = 0.010;
    app.quitAfter = 3;
    if (!c.active) windows.Inject(Event(WindowEventType::Activate, plat::kActivateLost));
    app.Run();
    EXPECT_EQ(sleeps, c.sleeps) << c.processors << " processors, active " << c.active;
    ASSERT_EQ(app.updates.size(), 3u);
    // A sleep is part of the frame Update is told about.
    EXPECT_NEAR(app.updates[1], c.sleeps.empty() ? 0.01f : 0.05f, 1e-6);
  }
}

TEST_F(Application, FocusLossMutesOnceAndFocusGainUnmutes) {
  Opened app;
  ASSERT_TRUE(app.Open());
  plat::HeadlessWindow* window = windows.LiveWindow();
  // Captured beforehand so that the check below can see the focus loss release the mouse.
  window->CaptureMouse(true);
  LogCapture said;

  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateLost));
  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateLost));
  // A click activation does not wake the application: it stays inactive until the gained event
  // further down.
  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateClick));
  EXPECT_FALSE(app.IsActive());
  EXPECT_FALSE(window->MouseCaptured());
  EXPECT_EQ(window->MinimizeCount(), 0);  // windowed: stays on screen
  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateGained));
  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateGained));
  EXPECT_TRUE(app.IsActive());

  // The second lost and the second gained event add nothing, so each change appears once, with the
  // focus call ahead of its four categories. The missing "present-once" and "device-lost" also
  // show that those hooks are left alone while there are no graphics.
  std::vector<std::string> expected = {"focus-lost",  "mute Voice",   "mute FX",      "mute music",
                                       "mute UI",     "focus-gained", "unmute Voice", "unmute FX",
                                       "unmute music", "unmute UI"};
  std::vector<std::string> seen;
  for (const std::string& line : log)
    if (line.rfind("event", 0) != 0) seen.push_back(line);
  EXPECT_EQ(seen, expected);
  // The log says once when the inactive spell starts and once when it ends.
  EXPECT_EQ(said.CountContaining("paused: the window is inactive"), 1);
  EXPECT_EQ(said.CountContaining("resumed: the window is active"), 1);
  app.Close();
}

TEST_F(Application, FullScreenFocusLossLosesTheDeviceAndMinimises) {
  hooks.graphics = true;
  hooks.fullScreen = true;
  Opened app;
  ASSERT_TRUE(app.Open());
  plat::HeadlessWindow* window = windows.LiveWindow();

  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateLost));
  EXPECT_EQ(window->MinimizeCount(), 1);
  // Losing the focus in full screen marks the device lost and presents once. Gaining it back
  // presents once more, making 2, but does not mark the device again.
  EXPECT_EQ(Count("device-lost"), 1);
  EXPECT_EQ(Count("present-once"), 1);

  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateGained));
  EXPECT_EQ(window->RestoreCount(), 1);
  EXPECT_TRUE(window->MouseCaptured());
  EXPECT_EQ(Count("present-once"), 2);
  EXPECT_EQ(Count("device-lost"), 1);
  app.Close();
}

TEST_F(Application, CursorIsClippedOnlyWhileFullScreenAndActive) {
  Opened app;
  ASSERT_TRUE(app.Open());
  plat::HeadlessWindow* window = windows.LiveWindow();
  const WindowEvent move = Event(WindowEventType::MouseMove);

  KWApp::WindowProc(move);  // windowed
  EXPECT_FALSE(window->CursorClipped());

  // The hooks are asked anew for each event, so the switch to full screen takes effect with the
  // next message, whatever its type.
  hooks.graphics = true;
  hooks.fullScreen = true;
  KWApp::WindowProc(move);
  EXPECT_TRUE(window->CursorClipped());

  // The clip is judged before the event is handled: the focus loss itself
  // still sees an active application, the next event releases it.
  KWApp::WindowProc(Event(WindowEventType::Activate, plat::kActivateLost));
  EXPECT_TRUE(window->CursorClipped());
  KWApp::WindowProc(move);
  EXPECT_FALSE(window->CursorClipped());
  app.Close();
}

TEST_F(Application, CursorHidesOverTheClientAreaOnceGraphicsExist) {
  Opened app;
  ASSERT_TRUE(app.Open());
  plat::HeadlessWindow* window = windows.LiveWindow();
  WindowEvent client = Event(WindowEventType::SetCursor);
  client.hitClient = true;
  WindowEvent frame = Event(WindowEventType::SetCursor);

  // Opening the window hid the cursor, so it is shown first; otherwise an untouched cursor could
  // not be told from a hidden one.
  window->SetCursorVisible(true);
  KWApp::WindowProc(client);  // no graphics yet: untouched
  EXPECT_TRUE(window->CursorVisible());

  hooks.graphics = true;
  KWApp::WindowProc(client);
  EXPECT_FALSE(window->CursorVisible());
  // Away from the client area a windowed application brings the cursor back, and repeating the
  // event leaves it shown.
  KWApp::WindowProc(frame);
  EXPECT_TRUE(window->CursorVisible());
  KWApp::WindowProc(frame);
  EXPECT_TRUE(window->CursorVisible());

  hooks.fullScreen = true;  // full screen hides it wherever it is
  KWApp::WindowProc(frame);
  EXPECT_FALSE(window->CursorVisible());
  app.Close();
}

TEST_F(Application, PumpMessagesHandlesEventsAndStopsTheRunAtQuit) {
  Opened app;
  ASSERT_TRUE(app.Open());
  windows.Inject(Event(WindowEventType::MouseMove));
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(Count("event 7"), 1);
  EXPECT_TRUE(GetAppRunFlag());

  windows.PostQuit(0);
  windows.Inject(Event(WindowEventType::MouseMove));
  // A return of 1 means that a quit was met: the run flag goes down and pumping stops there,
  // leaving the move behind it queued. The next call handles that move and returns 0, yet does not
  // raise the flag again.
  EXPECT_EQ(PumpMessages(), 1);
  EXPECT_FALSE(GetAppRunFlag());
  EXPECT_EQ(windows.PendingCount(), 1u);  // the rest waits
  EXPECT_EQ(PumpMessages(), 0);
  app.Close();

  // With the run flag down the frame loop does not start.
  ScriptedApp next;
  next.Run();
  EXPECT_EQ(next.updates.size(), 0u);
}

TEST_F(Application, EntryParsesRunsAndDeletesTheApplication) {
  bool destroyed = false;
  // Made with new because RunKWApp deletes it. What is checked afterwards therefore lives outside
  // the object: the destroyed flag, the log and the noted width.
  ScriptedApp* app = new ScriptedApp;
  app->destroyed = &destroyed;
  const char* argv[] = {"Lanternvale", "-width", "1024"};
  EXPECT_EQ(RunKWApp(app, 3, const_cast<char**>(argv)), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(g_app, nullptr);
  // Seeing 1024 here means that the arguments were applied before Initialize ran.
  EXPECT_EQ(g_widthAtInitialize, 1024);
  EXPECT_EQ(log, (std::vector<std::string>{"initialize", "update", "event 3", "render", "present",
                                           "end-frame", "shutdown"}));
}

TEST_F(Application, TheEntryReturnsOneWhenTheStartUpFailedAndZeroAfterACleanRun) {
  struct Case {
    const char* what;
    bool initializes;
    bool windowOpens;
    int code;
  };
  const Case cases[] = {
      {"a run ended by a quit", true, true, 0},
      {"Initialize failed", false, true, 1},
      {"no window", true, false, 1},
  };
  for (const Case& c : cases) {
    plat::HeadlessWindowSystem system;
    system.FailOpen(!c.windowOpens);
    plat::SetWindowSystem(&system);
    ScriptedApp* app = new ScriptedApp;
    app->initializeResult = c.initializes;
    char name[] = "Lanternvale";
    char* argv[] = {name};
    LogCapture quiet;
    EXPECT_EQ(RunKWApp(app, 1, argv), c.code) << c.what;
    EXPECT_EQ(g_app, nullptr) << c.what;
    // Switched back before this pass's own window system is destroyed.
    plat::SetWindowSystem(&windows);
  }
}

TEST_F(Application, DataReportedUnplayableBeforeARunNeitherStopsNorFailsIt) {
  // A report from outside any run (a test of the rules, a run before this
  // one) is cleared when the run starts, the stopped loop included.
  LogCapture quiet;
  ReportUnplayableData("a level of an earlier test");
  ScriptedApp app;
  app.quitAfter = 2;
  EXPECT_TRUE(app.Run());
  // Two updates are what quitAfter asked for, so the earlier report did not cut the loop short.
  EXPECT_EQ(Count("update"), 2);
  EXPECT_FALSE(IsDataUnplayable());
}

TEST_F(Application, KeysReachEveryKeyboardUnlessRemapped) {
  Opened app;
  ASSERT_TRUE(app.Open());
  ASSERT_NE(AddDevice(0, kINPUTCREATE_XInputKeyboard), nullptr);
  ASSERT_NE(AddDevice(1, kINPUTCREATE_XInputKeyboard), nullptr);
  // Static so that the listener can reach it without a capture. It outlives the test, hence the
  // clear before use when the test is repeated in one process.
  static std::vector<InputEvent> events;
  events.clear();
  g_inputDeviceManager->listener = [](const InputEvent& event) { events.push_back(event); };
  g_inputDeviceManager->isKeySuppressed = [](s32 code) { return code == kINPUT_KeyW; };

  WindowEvent key = Event(WindowEventType::Key, kINPUT_KeyRControl);
  key.down = true;
  key.shift = true;
  KWApp::WindowProc(key);
  key.code = kINPUT_KeyW;
  KWApp::WindowProc(key);
  PollInputDevices();

  // Two keys were sent to two keyboards, but W is suppressed, so what remains is one press of
  // right control per keyboard, in device order.
  ASSERT_EQ(events.size(), 2u);
  for (s32 i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].deviceIndex, i);
    EXPECT_EQ(events[i].code, 157);
    EXPECT_EQ(events[i].action, kINPUTACTION_Pressed);
    EXPECT_EQ(events[i].shift, 1);
  }
  // Both hooks sit on the global manager and are taken off before the devices are shut down.
  g_inputDeviceManager->listener = nullptr;
  g_inputDeviceManager->isKeySuppressed = nullptr;
  ShutdownInputDevices();
  app.Close();
}
