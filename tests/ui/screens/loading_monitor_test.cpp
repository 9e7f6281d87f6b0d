// The loading monitor over real movies: its movies added at their depths,
// the screens' state machine stepped one pass at a time on a clock the
// test moves (idle time-out, poke bursts and gaps, custom screens, the
// saving indicator, the background refresh), one frame's sleep, the
// "app" functions in a real script state (also from a movie's command, under
// the Flash lock), and the thread itself started, drawing and joined.
#include "ui/screens/loading_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "app/script/script_namespaces.h"
#include "core/log/log.h"
#include "object/script/script_binding_table.h"
#include "platform/sync.h"
#include "render/device/texture_ref.h"
#include "tests/support/log_capture.h"
#include "tests/ui/screens/screen_movies.h"

namespace monitor_test {

// Time moves only when the monitor sleeps or waits in vain.
class SteppedTiming : public LoadingMonitor::Timing {
public:
  f64 Now() override { return now; }
  void Sleep(u32 ms) override {
    lastSleepMs = ms;
    now += ms * 0.001;
    if (duringSleep) std::exchange(duringSleep, nullptr)();
  }
  bool WaitForPoke(plat::SemaphoreObject* semaphore, u32 ms) override {
    if (plat::WaitSemaphore(semaphore, 0) == plat::WaitResult::Signaled) return true;
    now += ms * 0.001;
    return false;
  }
  f64 now = 100.0;
  u32 lastSleepMs = 0;
  // What the main thread does while the monitor sleeps out its next frame.
  std::function<void()> duringSleep;
};

class CountingDisplay : public LoadingMonitor::Display {
public:
  explicit CountingDisplay(SteppedTiming* timing = nullptr) : m_timing(timing) {}
  void AcquireDevice() override { ++acquired; }
  void ReleaseDevice() override { ++released; }
  bool BeginFrame() override {
    if (m_timing != nullptr) m_timing->now += frameCost;
    return canDraw.load();
  }
  void DrawMovies() override {
    if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->Render(nullptr);
  }
  void FinishFrame() override { ++presented; }
  f32 GetFadeStrength() override { return fade; }
  RsRef<Texture> GetDefaultBackground() override { return kBlack; }

  // Rows past the table: valid handles that pin nothing.
  static constexpr RsRef<Texture> kBlack = RsRef<Texture>::FromRow(0x7FFFFF0);
  std::atomic<int> acquired{0};
  std::atomic<int> released{0};
  std::atomic<int> presented{0};
  std::atomic<bool> canDraw{true};
  f32 fade = 0.0f;
  f64 frameCost = 0.0;

private:
  SteppedTiming* m_timing;
};

constexpr RsRef<Texture> kLevelPicture = RsRef<Texture>::FromRow(0x7FFFFF1);

class LoadingMonitorTest : public testing::Test {
protected:
  LoadingMonitorTest() : display(&timing) {
    files.PutMovie("Loading", "Loading");
    files.PutMovie("Saving", "Saving");
    files.PutMovie("Custom", "Custom");
  }
  // Started without its thread; the test runs the loop.
  void Make(bool ready = true) {
    display.fade = 0.0f;
    monitor = new LoadingMonitor(&timing, &display);
    monitor->Start(GetDUIMovieRef(LoadingMonitor::kLoadingMovie), GetDUIMovieRef(LoadingMonitor::kSavingMovie),
                   false);
    if (ready) monitor->AddMovies();
    Drain();
  }
  void TearDown() override { delete monitor; }
  // The pokes so far are taken, as the thread's idle wait would.
  void Drain() {
    while (monitor->GetRequestedScreen() == LoadingMonitor::kScreenNone && Pending()) monitor->RunOnce();
  }
  bool Pending() {
    // One idle pass takes one poke; stop once a pass waited in vain.
    const f64 before = timing.now;
    monitor->RunOnce();
    const bool tookOne = timing.now == before;
    return tookOne;
  }
  void Pokes(int count) {
    for (int i = 0; i < count; ++i) monitor->Poke();
  }
  // An automatic loading screen: the main thread stopped poking while the
  // screen was faded out.
  void StartAutomatic() {
    display.fade = 1.0f;
    monitor->RunOnce();  // waits 1980 ms in vain
    ASSERT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenLoading);
    monitor->RunOnce();  // enters it and draws
    ASSERT_EQ(monitor->GetAppliedScreen(), LoadingMonitor::kScreenLoading);
  }

  ScreenMovieFiles files;
  ScreenManager ui;
  SteppedTiming timing;
  CountingDisplay display;
  LoadingMonitor* monitor = nullptr;
};

TEST_F(LoadingMonitorTest, ItsMoviesAreAddedInactiveAtTheirDepthsOnlyOnceTheSplashIsOver) {
  Make(false);
  FlashMovie* loading = monitor->GetLoadingMovie();
  FlashMovie* saving = monitor->GetSavingMovie();
  ASSERT_NE(loading, nullptr);
  ASSERT_NE(saving, nullptr);
  EXPECT_EQ(loading->layer, 3) << "loaded, not added";
  EXPECT_FALSE(monitor->StartLoading(RsRef<Texture>())) << "not ready";

  monitor->AddMovies();
  struct Case {
    FlashMovie* movie;
    s32 depth;
    bool transparent;
  } cases[] = {{loading, LoadingMonitor::kLoadingDepth, false}, {saving, LoadingMonitor::kSavingDepth, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.movie->layer, 1);
    EXPECT_EQ(c.movie->depth, c.depth);
    EXPECT_EQ(c.movie->IsTransparentBackground(), c.transparent);
    EXPECT_FALSE(IsActiveRequested(c.movie));
    EXPECT_FLOAT_EQ(c.movie->GetAdvancedSeconds(), LoadingMonitor::kFrameSeconds) << "advanced once while active";
  }
  EXPECT_TRUE(monitor->IsReady());
  monitor->AddMovies();
  EXPECT_EQ(ui.manager->GetMovieCount(), 2u) << "a second call adds nothing";
}

TEST_F(LoadingMonitorTest, AScreenStartsByItselfOnlyWhenTheMainThreadStoppedPokingAFadedOutScreen) {
  struct Case {
    bool ready;
    f32 fade;
    bool poked;
    s32 expected;
  } cases[] = {
      {true, 1.0f, false, LoadingMonitor::kScreenLoading},
      {true, 0.999f, false, LoadingMonitor::kScreenNone},
      {true, 1.0f, true, LoadingMonitor::kScreenNone},
      {false, 1.0f, false, LoadingMonitor::kScreenNone},
  };
  for (const Case& c : cases) {
    Make(c.ready);
    display.fade = c.fade;
    if (c.poked) monitor->Poke();
    const f64 before = timing.now;
    monitor->RunOnce();
    EXPECT_EQ(monitor->GetRequestedScreen(), c.expected) << c.ready << " " << c.fade << " " << c.poked;
    if (!c.poked) {
      EXPECT_NEAR(timing.now - before, 1.980, 1e-9) << "the idle wait";
    }
    EXPECT_FALSE(monitor->IsHeld());
    delete monitor;
    monitor = nullptr;
  }
}

TEST_F(LoadingMonitorTest, FiveQuickPokesEndAnUnheldLoadingScreenAndFourOrSpacedOnesDoNot) {
  struct Case {
    int pokes;
    int idleFramesBetween;  // frames of 1/15 s without a poke after each
    bool ends;
  } cases[] = {{5, 0, true}, {4, 0, false}, {12, 4, false}};
  for (const Case& c : cases) {
    Make();
    StartAutomatic();
    for (int i = 0; i < c.pokes && monitor->GetRequestedScreen() != 0; ++i) {
      monitor->Poke();
      monitor->RunOnce();
      for (int j = 0; j < c.idleFramesBetween; ++j) monitor->RunOnce();
    }
    EXPECT_EQ(monitor->GetRequestedScreen() == LoadingMonitor::kScreenNone, c.ends)
        << c.pokes << " pokes, " << c.idleFramesBetween << " idle frames between";
    delete monitor;
    monitor = nullptr;
  }
}

TEST_F(LoadingMonitorTest, APokeBurstTakenInOneFrameCountsEveryPoke) {
  Make();
  StartAutomatic();
  Pokes(5);
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone);
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetAppliedScreen(), LoadingMonitor::kScreenNone);
  EXPECT_FALSE(IsActiveRequested(monitor->GetLoadingMovie())) << "the loading movie is put away";
}

TEST_F(LoadingMonitorTest, PokesCountedUnderACustomScreenDoNotEndTheLevelsScreenAskedForDuringItsFrame) {
  Make();
  ASSERT_TRUE(monitor->StartCustom(GetDUIMovieRef("UI/Flash/Custom/Custom")));
  monitor->RunOnce();
  ASSERT_EQ(monitor->GetAppliedScreen(), LoadingMonitor::kScreenCustom);
  // The main thread runs freely under a custom screen and pokes each frame.
  for (int i = 0; i < 6; ++i) {
    monitor->Poke();
    monitor->RunOnce();
  }
  // A level load, between the custom frame's drawing and its poke count.
  timing.duringSleep = [&] {
    monitor->SetHeld(true);
    EXPECT_TRUE(monitor->StopScreen());
    EXPECT_TRUE(monitor->StartLoading(kLevelPicture));
  };
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenLoading) << "still asked for";
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetAppliedScreen(), LoadingMonitor::kScreenLoading) << "and shown";
  EXPECT_TRUE(IsActiveRequested(monitor->GetLoadingMovie()));
}

TEST_F(LoadingMonitorTest, AHeldLoadingScreenOutlastsPokesUntilItIsStopped) {
  Make();
  ASSERT_TRUE(monitor->StartLoading(kLevelPicture));
  monitor->SetHeld(true);
  for (int i = 0; i < 8; ++i) {
    monitor->Poke();
    monitor->RunOnce();
  }
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenLoading);
  EXPECT_TRUE(monitor->StopScreen());
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone);
}

TEST_F(LoadingMonitorTest, RequestsThatDoNotFitTheScreenUpAnswerFalseAndChangeNothing) {
  Make();
  // Nothing up: only starts fit.
  EXPECT_FALSE(monitor->StopScreen());
  // An automatic loading screen is not held: StopScreen leaves it.
  StartAutomatic();
  EXPECT_FALSE(monitor->StopScreen());
  EXPECT_FALSE(monitor->StartLoading(RsRef<Texture>()));
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenLoading);

  // A custom screen replaces it; then loading and a second custom screen
  // are refused.
  ASSERT_TRUE(monitor->StartCustom(GetDUIMovieRef("UI/Flash/Custom/Custom")));
  EXPECT_FALSE(monitor->StartLoading(RsRef<Texture>()));
  EXPECT_FALSE(monitor->StartCustom(GetDUIMovieRef("UI/Flash/Custom/Custom")));
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetAppliedScreen(), LoadingMonitor::kScreenCustom);
  FlashMovie* custom = monitor->GetCustomMovie();
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->depth, LoadingMonitor::kCustomDepth);
  EXPECT_FALSE(custom->IsTransparentBackground());
  EXPECT_TRUE(IsActiveRequested(custom));
  EXPECT_FALSE(IsActiveRequested(monitor->GetLoadingMovie()));

  EXPECT_TRUE(monitor->StopScreen());
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetCustomMovie(), nullptr);
  EXPECT_EQ(ui.manager->GetMovieCount(), 2u) << "the custom movie is removed";
}

TEST_F(LoadingMonitorTest, ACustomMovieThatDisablesItselfEndsItsScreen) {
  Make();
  ASSERT_TRUE(monitor->StartCustom(GetDUIMovieRef("UI/Flash/Custom/Custom")));
  monitor->RunOnce();
  FlashMovie* custom = monitor->GetCustomMovie();
  ASSERT_NE(custom, nullptr);
  {
    // What the movie's "DisableMovie" command does.
    FlashLockHold hold;
    custom->activeRequested = false;
  }
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone);
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetCustomMovie(), nullptr);
}

TEST_F(LoadingMonitorTest, ACustomMovieThatDoesNotLoadKeepsItsScreenUntilStopped) {
  Make();
  LogCapture quiet;
  ASSERT_TRUE(monitor->StartCustom(RsRef<DUIMovie>()));
  for (int i = 0; i < 8; ++i) {
    monitor->Poke();
    monitor->RunOnce();
  }
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenCustom);
  EXPECT_TRUE(monitor->StopScreen());
}

TEST_F(LoadingMonitorTest, AFrameSleepsForTheRestOfItsFifteenthOfASecond) {
  struct Case {
    f64 cost;
    u32 sleepMs;
  } cases[] = {{0.0, 65}, {0.030, 35}, {0.0655, 1}, {0.2, 1}};
  for (const Case& c : cases) {
    Make();
    ASSERT_TRUE(monitor->StartLoading(RsRef<Texture>()));
    display.frameCost = c.cost;
    monitor->RunOnce();
    EXPECT_EQ(timing.lastSleepMs, c.sleepMs) << c.cost;
    display.frameCost = 0.0;
    delete monitor;
    monitor = nullptr;
  }
}

TEST_F(LoadingMonitorTest, AFrameAdvancesAndDrawsTheScreenHoldingTheDeviceAndALostDeviceSkipsIt) {
  Make();
  ASSERT_TRUE(monitor->StartLoading(RsRef<Texture>()));
  monitor->RunOnce();
  FlashMovie* loading = monitor->GetLoadingMovie();
  EXPECT_TRUE(IsActiveRequested(loading));
  EXPECT_EQ(display.presented.load(), 1);
  EXPECT_EQ(display.acquired.load(), display.released.load());
  EXPECT_EQ(monitor->GetFramesDrawn(), 1u);
  // Start, then the frame: two steps of 1/15 s beyond the two at adding.
  EXPECT_NEAR(loading->GetAdvancedSeconds(), 3 * LoadingMonitor::kFrameSeconds, 1e-5);
  const FlashValue* showBackground = loading->GetVariable(Name::Intern("bShowBG"));
  ASSERT_NE(showBackground, nullptr);
  EXPECT_TRUE(showBackground->boolean) << "the black default is a picture too";

  display.canDraw = false;
  Pokes(5);
  monitor->RunOnce();
  EXPECT_EQ(display.presented.load(), 1) << "skipped";
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone) << "pokes still count";
}

TEST_F(LoadingMonitorTest, TheSavingIndicatorRestartsOnlyWhenNotRunning) {
  Make();
  FlashMovie* saving = monitor->GetSavingMovie();
  const Name finished = Name::Intern("bFinishedSaving");
  monitor->FinishSaving();
  EXPECT_EQ(saving->GetVariable(finished), nullptr) << "no indicator running: nothing";

  monitor->ShowSaving();
  EXPECT_TRUE(IsActiveRequested(saving));
  ASSERT_NE(saving->GetVariable(finished), nullptr);
  EXPECT_FALSE(saving->GetVariable(finished)->boolean);
  ui.manager->AdvanceMovie(saving, 1.0f / 30.0f);
  const int frame = CurrentFrameOf(saving);
  EXPECT_GT(frame, 1);
  monitor->ShowSaving();
  EXPECT_EQ(CurrentFrameOf(saving), frame) << "not sent back to its start";
  EXPECT_EQ(monitor->GetSavingRuns(), 1u);

  monitor->FinishSaving();
  EXPECT_TRUE(saving->GetVariable(finished)->boolean);
  EXPECT_FALSE(monitor->IsSaving());
  monitor->ShowSaving();
  EXPECT_EQ(CurrentFrameOf(saving), 1);
  EXPECT_EQ(monitor->GetSavingRuns(), 2u);
}

TEST_F(LoadingMonitorTest, TheSavingIndicatorIsAdvancedWithTheScreenWhileItRuns) {
  Make();
  ASSERT_TRUE(monitor->StartLoading(RsRef<Texture>()));
  FlashMovie* saving = monitor->GetSavingMovie();
  const f32 before = saving->GetAdvancedSeconds();
  monitor->RunOnce();
  EXPECT_FLOAT_EQ(saving->GetAdvancedSeconds(), before) << "inactive";
  monitor->ShowSaving();
  monitor->RunOnce();
  EXPECT_NEAR(saving->GetAdvancedSeconds(), before + LoadingMonitor::kFrameSeconds, 1e-5);
}

TEST_F(LoadingMonitorTest, AfterALevelsLoadingScreenTheFirstIdlePokeRestoresTheBlackBackground) {
  Make();
  // What a level load does.
  monitor->SetHeld(true);
  monitor->StopScreen();
  ASSERT_TRUE(monitor->StartLoading(kLevelPicture));
  monitor->RequestBackgroundRefresh();
  monitor->Poke();
  EXPECT_EQ(monitor->GetBackground(), kLevelPicture) << "not while the screen is up";
  monitor->RunOnce();
  Pokes(5);
  monitor->RunOnce();
  ASSERT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone);
  monitor->Poke();
  EXPECT_EQ(monitor->GetBackground(), CountingDisplay::kBlack);
}

TEST_F(LoadingMonitorTest, WithoutItsMoviesNoScreenStartsAndNothingWaits) {
  LogCapture log;
  monitor = new LoadingMonitor(&timing, &display);
  monitor->Start(GetDUIMovieRef("UI/Flash/Missing/Missing"), GetDUIMovieRef("UI/Flash/Missing/Missing"), false);
  monitor->AddMovies();
  EXPECT_FALSE(monitor->StartLoading(RsRef<Texture>()));
  display.fade = 1.0f;
  monitor->RunOnce();
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone);
  monitor->ShowSaving();
  monitor->FinishSaving();
  EXPECT_EQ(log.CountContaining("does not load"), 2);
}

TEST(LoadingMonitorDataTest, TheDataMoviesLoopWhileLoadingAndTheIndicatorStopsOnceTheSaveIsWritten) {
  ScreenMovieFiles files;
  files.PutDataMovie("Loading", "Loading", "loading");
  files.PutDataMovie("Saving", "Saving", "saving");
  ScreenManager ui;
  SteppedTiming timing;
  CountingDisplay display;
  LogCapture log;
  LoadingMonitor monitor(&timing, &display);
  monitor.Start(GetDUIMovieRef(LoadingMonitor::kLoadingMovie), GetDUIMovieRef(LoadingMonitor::kSavingMovie), false);
  monitor.AddMovies();
  ASSERT_NE(monitor.GetLoadingMovie(), nullptr);
  ASSERT_NE(monitor.GetSavingMovie(), nullptr);
  ASSERT_NE(monitor.GetLoadingMovie()->GetView(), nullptr) << "the kit plays it";
  ASSERT_TRUE(monitor.StartLoading(RsRef<Texture>()));
  for (int i = 0; i < 9; ++i) monitor.RunOnce();
  EXPECT_GE(CurrentFrameOf(monitor.GetLoadingMovie()), 1);
  EXPECT_LE(CurrentFrameOf(monitor.GetLoadingMovie()), 4) << "it loops";

  FlashMovie* saving = monitor.GetSavingMovie();
  monitor.ShowSaving();
  for (int i = 0; i < 6; ++i) ui.manager->AdvanceMovie(saving, 1.0f / 30.0f);
  EXPECT_LE(CurrentFrameOf(saving), 2) << "still saving";
  monitor.FinishSaving();
  for (int i = 0; i < 6; ++i) ui.manager->AdvanceMovie(saving, 1.0f / 30.0f);
  EXPECT_EQ(CurrentFrameOf(saving), 3) << "done";
  EXPECT_EQ(log.CountContaining("WARN"), 0);
}

// The "app" functions through a real script state.
TEST_F(LoadingMonitorTest, TheAppFunctionsCheckTheirArgumentsAndNameMoviesAsResources) {
  RegisterLoadingMonitorScriptFunctions();
  lua_State* state = ui.state;
  RegisterScriptTable(state, g_appScriptBindings);
  struct Case {
    const char* call;
    s32 screen;
  } cases[] = {
      {"app.StartMinimalLoadingScreen(1)", 0},
      {"app.StartCustomLoadingScreen()", 0},
      {"app.StartCustomLoadingScreen('UI/Flash/Custom/Custom', 2)", 0},
      {"app.StartCustomLoadingScreen('UI/Flash/Nothing/Nothing')", 0},
      {"app.StartCustomLoadingScreen(12)", 0},
      {"app.StartCustomLoadingScreen({'Resource'})", 0},
      {"app.StartCustomLoadingScreen({'Resource', 'UI/Flash/Custom/Custom'})", 2},
      {"app.StopCustomLoadScreen(true)", 2},
      {"app.StopCustomLoadScreen()", 0},
      {"app.StartMinimalLoadingScreen()", 1},
  };
  // The functions reach the process-wide monitor.
  LoadingMonitor* global = LoadingMonitor::Create();
  ASSERT_NE(global, nullptr);
  ASSERT_EQ(LoadingMonitor::Create(), nullptr) << "one at a time";
  global->AddMovies();
  LogCapture quiet;
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(state, c.call), 0) << c.call << ": " << lua_tostring(state, -1);
    EXPECT_EQ(global->GetRequestedScreen(), c.screen) << c.call;
  }
  LoadingMonitor::Destroy();
  EXPECT_EQ(LoadingMonitor::Get(), nullptr);
  EXPECT_EQ(luaL_dostring(state, "app.StartMinimalLoadingScreen() app.StopCustomLoadScreen()"), 0)
      << "without a monitor nothing happens";
}

// A movie's command runs its script inside the movie manager's advance,
// with the Flash lock held, while the monitor's thread takes its own lock
// before the Flash lock: the screens such a script asks for wait for the
// next poke, and keep their order with the requests made meanwhile.
TEST_F(LoadingMonitorTest, ScreensAMovieCommandAsksForStartAtTheNextPokeInTheOrderTheyWereAsked) {
  RegisterLoadingMonitorScriptFunctions();
  lua_State* state = ui.state;
  RegisterScriptTable(state, g_appScriptBindings);
  ASSERT_EQ(luaL_dostring(state,
                          "asks = nil\n"
                          "function askForScreens() if asks then local ask = asks; asks = nil; ask() end end"),
            0);
  files.PutMovie("Caller", "Caller",
                 "function onEnterFrame() frames = frames + 1 fscommand('askForScreens()', '') end\n");
  const RsRef<DUIMovie> callerResource = GetDUIMovieRef("UI/Flash/Caller/Caller");
  FlashMovie* caller = ui.manager->LoadMovie(callerResource, 3, true);
  caller = ui.manager->AddMovie(caller, callerResource, 0, 1, false);
  ASSERT_NE(caller, nullptr);
  {
    FlashLockHold hold;
    caller->layer = 1;
  }

  LoadingMonitor* global = LoadingMonitor::Create();
  ASSERT_NE(global, nullptr);
  global->AddMovies();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto settle = [&](s32 screen) {
    while (global->GetAppliedScreen() != screen && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return global->GetAppliedScreen();
  };
  struct Case {
    const char* asks;
    bool levelLoadBeforeThePoke;
    s32 screen;
  } cases[] = {
      {"app.StartCustomLoadingScreen('UI/Flash/Custom/Custom')", false, LoadingMonitor::kScreenCustom},
      {"app.StartCustomLoadingScreen('UI/Flash/Custom/Custom') app.StopCustomLoadScreen()", false,
       LoadingMonitor::kScreenNone},
      {"app.StartMinimalLoadingScreen()", false, LoadingMonitor::kScreenLoading},
      // The level load comes later in the frame: its loading screen wins.
      {"app.StartCustomLoadingScreen('UI/Flash/Custom/Custom')", true, LoadingMonitor::kScreenLoading},
  };
  for (const Case& c : cases) {
    const std::string ask = std::string("asks = function() ") + c.asks + " end";
    ASSERT_EQ(luaL_dostring(state, ask.c_str()), 0) << lua_tostring(state, -1);
    ui.manager->Advance(1.0f / 30.0f, 1, nullptr);
    ASSERT_EQ(luaL_dostring(state, "return asks == nil"), 0);
    EXPECT_TRUE(lua_toboolean(state, -1)) << c.asks << ": the movie's command ran";
    lua_pop(state, 1);
    EXPECT_EQ(global->GetRequestedScreen(), LoadingMonitor::kScreenNone) << c.asks << ": not yet";
    if (c.levelLoadBeforeThePoke) {
      global->SetHeld(true);
      global->StopScreen();
      EXPECT_TRUE(global->StartLoading(RsRef<Texture>()));
    }
    global->Poke();
    // This test pokes several times in a row, and a thread that fell behind
    // counts pokes made before the screen came up: five of them end an
    // unheld loading screen before it could be seen. The thread sleeps out
    // a frame before it counts, so holding the screen here is in time.
    global->SetHeld(true);
    EXPECT_EQ(global->GetRequestedScreen(), c.screen) << c.asks;
    EXPECT_EQ(settle(c.screen), c.screen) << c.asks << ": the thread shows it";
    // Back to no screen for the next case.
    global->SetHeld(true);
    global->StopScreen();
    EXPECT_EQ(settle(LoadingMonitor::kScreenNone), LoadingMonitor::kScreenNone) << c.asks;
  }
  LoadingMonitor::Destroy();
  ui.manager->RemoveMovie(&caller, true);
}

TEST_F(LoadingMonitorTest, TheSavingHookShowsAndFinishesTheIndicatorOfTheMonitor) {
  void (*hook)(bool) = nullptr;
  InstallSavingIndicatorHook(&hook);
  ASSERT_NE(hook, nullptr);
  hook(true);  // no monitor: nothing
  LoadingMonitor* global = LoadingMonitor::Create();
  ASSERT_NE(global, nullptr);
  global->AddMovies();
  hook(true);
  EXPECT_TRUE(global->IsSaving());
  hook(false);
  EXPECT_FALSE(global->IsSaving());
  char summary[160];
  FormatLoadingMonitorSummary(*global, summary, sizeof summary);
  EXPECT_STREQ(summary, "Loading screens: 0 frames drawn; saving indicator shown 1 time");
  LoadingMonitor::Destroy();
}

// The thread itself, on the system clock.
TEST_F(LoadingMonitorTest, TheThreadDrawsALoadingScreenUntilTheMainThreadRunsAgainAndIsJoined) {
  CountingDisplay threadDisplay;
  monitor = new LoadingMonitor(nullptr, &threadDisplay);
  monitor->Start(GetDUIMovieRef(LoadingMonitor::kLoadingMovie), GetDUIMovieRef(LoadingMonitor::kSavingMovie));
  ASSERT_TRUE(monitor->HasThread());
  monitor->AddMovies();
  ASSERT_TRUE(monitor->StartLoading(RsRef<Texture>()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threadDisplay.presented.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(threadDisplay.presented.load(), 3);
  // The main thread runs freely again: pokes every few milliseconds.
  while (monitor->GetRequestedScreen() != LoadingMonitor::kScreenNone && std::chrono::steady_clock::now() < deadline) {
    monitor->Poke();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(monitor->GetRequestedScreen(), LoadingMonitor::kScreenNone);
  monitor->Shutdown();
  EXPECT_FALSE(monitor->HasThread());
  // Read once the thread is joined: it ends the screen before it adds the
  // last frame's time, so the figures read while it runs may lack a frame.
  const u32 frames = monitor->GetFramesDrawn();
  EXPECT_GT(monitor->GetFrameSeconds(), frames * 0.05) << "about 1/15 s a frame";
  EXPECT_EQ(threadDisplay.acquired.load(), threadDisplay.released.load());
  EXPECT_EQ(monitor->GetLoadingMovie(), nullptr);
}

}  // namespace monitor_test
