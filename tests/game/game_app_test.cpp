/*
 * Runs GameApp without a visible window against a scratch data folder and checks its start-up,
 * shutdown and per-frame rules. During a run the application announces each numbered step to an
 * observer, which records which singletons exist at that moment; the ordering tests search those
 * records afterwards. Other tests call Initialize, Update, Render, Present and Shutdown by hand
 * and read the singletons directly. The services are shared by the whole process, so a test that
 * starts an application also ends it, and global settings it changed are put back. The rules that
 * are pure arithmetic are tested without the scratch folder.
 */
#include "game/game_app.h"

#include <gtest/gtest.h>

#include "tests/audio/test_audio.h"
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/developer_console.h"
#include "app/ior_waitable_pause.h"
#include "app/input_devices.h"
#include "app/script/script_host.h"
#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "app/debug/debug_render_list.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "camera/debug_camera_controller.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "effects/effect_manager.h"
#include "game/mission/mission.h"
#include "game/tour/sample_entities.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype_parser.h"
#include "object/simulation/simulation_manager.h"
#include "platform/message_box.h"
#include "object/simulation/simulation_world.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_graph.h"
#include "render/scene/visual_type.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "tests/object/prototype/defined_prototypes.h"
#include "tests/support/log_capture.h"
#include "ui/flash/flash_movie_manager.h"
#include "world/climate/climate_manager.h"
#include "world/tiles/heightfield.h"

namespace {

// Start-up needs the visual-type table, which the scratch data folders of
// these tests do not hold: every application here reads this one.
[[maybe_unused]] const bool g_visualTypesInstalled = [] {
  // The table is static because its address is handed over below; an ordinary local would be gone
  // once the lambda returns.
  static VisualTypeDefinitions table;
  table.PostLoad();
  SetVisualTypeDefinitions(&table);
  return true;
}();


// What the services looked like when a step began.
struct GameAppStepSnapshot {
  // Phase and number in one string, such as "Initialize 8". Find compares it whole, StepsOf by its
  // beginning.
  std::string step;
  bool graphics;
  bool scene;
  bool camera;
  bool effects;
  bool climate;
  bool ui;
  bool tileGrid;
  bool renderThread;
  bool resources;
  bool console;
};

// Points at the running fixture's list from SetUp to TearDown and is null otherwise. The fixture
// owns the list.
std::vector<GameAppStepSnapshot>* g_gameAppSteps = nullptr;

// Runs as a step begins, so a record shows what the earlier steps left behind. A service made in
// step 8 is still missing from the record of step 8 and first appears in that of step 9.
void RecordGameAppStep(const char* step, void*) {
  if (g_gameAppSteps == nullptr) return;
  GameAppStepSnapshot s;
  s.step = step;
  s.graphics = GraphicsManager::Get() != nullptr;
  s.scene = SceneGraph::Get() != nullptr;
  s.camera = CameraManager::Get() != nullptr;
  s.effects = EffectManager::Get() != nullptr;
  s.climate = ClimateManager::Get() != nullptr;
  s.ui = FlashMovieManager::Get() != nullptr;
  // The heightfield manager can be reached at any point, so the presence of its default buffer is
  // what tells whether the grid has been made.
  s.tileGrid = HeightfieldRsMgr::Get().DefaultBuffer() != nullptr;
  // The thread is asked about through the scene graph, so without a scene graph the flag is false
  // and nothing is dereferenced.
  s.renderThread = SceneGraph::Get() != nullptr && SceneGraph::Get()->IsRenderThreadRunning();
  s.resources = Rs_InstanceMgr::Get() != nullptr;
  s.console = DeveloperConsole::Current() != nullptr;
  g_gameAppSteps->push_back(s);
}

// An engine application whose session answers are set by the test, and
// which quits after a number of frames when run through the shell.
class ProbeGameApp : public GameApp {
public:
  // The height comes before the width: the client size test reads back 1280 wide and 720 high.
  explicit ProbeGameApp(u32 engineFlags = 0xB3) : GameApp(engineFlags, 720, 1280) {}
  bool HasLocalPlayer() override { return localPlayer; }
  bool IsGamePaused() override { return paused; }
  // Keeps each call in order, so that a test can compare the whole sequence and not just the last
  // state.
  void ShowLoadingScreen(bool show) override { loadingScreens.push_back(show); }
  // The base class counts the frame, so it has to run before the count is compared. With quitAfter
  // at 3, the third call sees a count of 3 and quits within that same frame. The closing check
  // keeps Quit from being requested again if another update follows.
  void Update(f32 dt) override {
    GameApp::Update(dt);
    if (quitAfter != 0 && GetFrameCount() >= quitAfter && !IsClosing()) Quit();
  }
  // This answer and the next are read anew at each question, so a test can change them between two
  // frames of one application.
  bool localPlayer = false;
  bool paused = false;
  // Zero means no limit. Tests that call the frame methods themselves keep it at zero and end with
  // Shutdown.
  u32 quitAfter = 0;
  std::vector<bool> loadingScreens;
};

// A sample data folder in a temporary directory, made the current folder
// so that the application finds its KWCONFIG there.
class GameAppTest : public testing::Test {
protected:
  // Builds the folder tree through absolute paths and moves into it last. The former working
  // folder is remembered first, since TearDown has to go back there.
  void SetUp() override {
    char pattern[] = "/tmp/kw_gameapp_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why the pattern is a writable
    // array and is copied to m_folder only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    // Reading and writing both start at the folder "data". The boot script lies in
    // data/Data/Config, and the application logs it as Data/Config/boot.lua.
    WriteFile("KWCONFIG", "read_path_pc data\nwrite_path_pc data\n");
    MakeFolder("data");
    MakeFolder("data/Data");
    MakeFolder("data/Data/Config");
    WriteFile("data/Data/Config/boot.lua", "bootRan = true\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    m_oldFolder = cwd;
    ASSERT_EQ(chdir(m_folder.c_str()), 0);
    // The list is set before the observer, and TearDown removes the two in the opposite order, so
    // no step is announced while the list is missing.
    g_gameAppSteps = &m_steps;
    GameApp::SetStepObserver(&RecordGameAppStep, nullptr);
  }
  void TearDown() override {
    GameApp::SetStepObserver(nullptr, nullptr);
    g_gameAppSteps = nullptr;
    // The scratch folder has to be left before it is deleted. If going back fails, the assertion
    // returns from TearDown and the deletion is not reached.
    ASSERT_EQ(chdir(m_oldFolder.c_str()), 0);
    std::string command = "rm -rf '" + m_folder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Makes a single level, so parents have to be made first, as SetUp does. A failed assertion
  // returns from this helper only; the caller carries on.
  void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir((m_folder + "/" + path).c_str(), 0755), 0); }
  // The stream closes when the function returns, so the text has been written out before the
  // application looks for the file.
  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(m_folder + "/" + path, std::ios::binary);
    out << text;
  }
  // Returns the earliest match, so "Update 1" means the first frame's record although each frame
  // announces it again. The result is null for a step that never ran, and points into m_steps, so
  // it holds only until another step is recorded.
  const GameAppStepSnapshot* Find(const std::string& step) const {
    for (const GameAppStepSnapshot& s : m_steps)
      if (s.step == step) return &s;
    return nullptr;
  }
  // Keeps the order of recording and any repeats. After three frames "Update" yields 36 names,
  // while "Initialize" yields each start-up step once.
  std::vector<std::string> StepsOf(const std::string& phase) const {
    std::vector<std::string> steps;
    for (const GameAppStepSnapshot& s : m_steps)
      if (s.step.compare(0, phase.size(), phase) == 0) steps.push_back(s.step);
    return steps;
  }
  // Builds the expected list for StepsOf: "Shutdown" with 3 gives "Shutdown 1", "Shutdown 2",
  // "Shutdown 3".
  static std::vector<std::string> Numbered(const std::string& phase, int count) {
    std::vector<std::string> steps;
    for (int i = 1; i <= count; ++i) steps.push_back(phase + " " + std::to_string(i));
    return steps;
  }

  std::string m_folder;
  std::string m_oldFolder;
  std::vector<GameAppStepSnapshot> m_steps;
  LogCapture m_log;
};

// One headless run of the shell's entry: start-up, three frames, shutdown.
void RunHeadlessGameApp(u32 engineFlags) {
  ProbeGameApp* app = new ProbeGameApp(engineFlags);
  app->quitAfter = 3;
  // argv takes pointers to writable characters, which a string literal does not convert to.
  char name[] = "Lanternvale";
  char* argv[] = {name};
  EXPECT_EQ(RunKWApp(app, 1, argv), 0);
}

// The application is gone before the first check. What it looked like on the way comes from the
// records; the checks at the end read the live globals as shutdown left them.
TEST_F(GameAppTest, HeadlessRunStartsEveryServiceInOrderAndShutsThemDownInReverse) {
  RunHeadlessGameApp(0xB3);
  // Comparing whole lists catches a missing step, a repeated one and a wrong order all at once.
  EXPECT_EQ(StepsOf("Initialize"), Numbered("Initialize", 22));
  EXPECT_EQ(StepsOf("Shutdown"), Numbered("Shutdown", 15));
  EXPECT_EQ(StepsOf("Update").size(), 3u * 12u);

  // Each service is there from its step on, and not before.
  const GameAppStepSnapshot* graphics = Find("Initialize 8");
  const GameAppStepSnapshot* font = Find("Initialize 9");
  const GameAppStepSnapshot* managers = Find("Initialize 16");
  const GameAppStepSnapshot* timers = Find("Initialize 17");
  const GameAppStepSnapshot* grid = Find("Initialize 20");
  const GameAppStepSnapshot* renderThread = Find("Initialize 22");
  const GameAppStepSnapshot* firstUpdate = Find("Update 1");
  // Find returns null for a step that was not announced, so the pointers are checked before they
  // are read.
  ASSERT_TRUE(graphics && font && managers && timers && grid && renderThread && firstUpdate);
  // The records of steps 8 and 9 bracket the graphics manager: absent in the first, present in the
  // second, so step 8 makes it. The resource manager is already there by then.
  EXPECT_TRUE(graphics->resources);
  EXPECT_FALSE(graphics->graphics);
  EXPECT_TRUE(font->graphics);
  // The "or" under EXPECT_FALSE demands that none of the five exists yet, and the "and" on the
  // next check that all of them do, which places their creation in step 16.
  EXPECT_FALSE(managers->scene || managers->camera || managers->effects || managers->climate || managers->ui);
  EXPECT_TRUE(timers->scene && timers->camera && timers->effects && timers->climate && timers->ui);
  EXPECT_FALSE(grid->tileGrid);
  EXPECT_TRUE(renderThread->tileGrid && renderThread->console);
  // The thread is not running as the last start-up step begins but is by the first update, so it
  // starts after the services it draws with.
  EXPECT_FALSE(renderThread->renderThread);
  EXPECT_TRUE(firstUpdate->renderThread);

  // Shutdown: the render thread stops first, the console goes at step 4,
  // the managers at step 8, the graphics manager at 9, resources at 12.
  const GameAppStepSnapshot* stopped = Find("Shutdown 3");
  // These records too show the state before their step. The one for step 9 therefore still has the
  // graphics manager, and the resource manager's removal in step 12 shows in the record of step
  // 13.
  const GameAppStepSnapshot* flash = Find("Shutdown 6");
  const GameAppStepSnapshot* device = Find("Shutdown 9");
  const GameAppStepSnapshot* resources = Find("Shutdown 13");
  ASSERT_TRUE(stopped && flash && device && resources);
  EXPECT_FALSE(stopped->renderThread);
  EXPECT_TRUE(stopped->console);
  EXPECT_FALSE(flash->ui || flash->console || flash->tileGrid);
  // The scene graph outlives the interface, the console and the tile grid, which are all gone by
  // now.
  EXPECT_TRUE(flash->scene);
  EXPECT_TRUE(device->graphics);
  EXPECT_FALSE(device->scene || device->camera || device->effects || device->climate);
  EXPECT_FALSE(resources->graphics || resources->resources);
  EXPECT_EQ(GetDebugFontRecord(), nullptr);
  EXPECT_EQ(GetCurrentScriptState(), nullptr);
  EXPECT_EQ(g_engineApp, nullptr);
  EXPECT_EQ(m_log.CountContaining("boot: Data/Config/boot.lua ran"), 1);
}

TEST_F(GameAppTest, ARunLeavesEveryMemoryTagWhereItStarted) {
  // The first run makes what lives as long as the process (type records,
  // interned names, prototypes); a run after it must give back all it took.
  RunHeadlessGameApp(0xB3);
  // The first snapshot comes after a complete run, so allocations made once for the whole process
  // are already part of the baseline.
  const MemTagSnapshot before = TakeMemTagSnapshot();
  RunHeadlessGameApp(0xB3);
  const MemTagSnapshot after = TakeMemTagSnapshot();
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) {
    EXPECT_EQ(after.count[tag], before.count[tag]) << MemTagName(tag);
    // Bytes are compared as well as counts: a small block exchanged for a larger one leaves the
    // count unchanged.
    EXPECT_EQ(after.bytes[tag], before.bytes[tag]) << MemTagName(tag);
  }
}

TEST_F(GameAppTest, ConsoleApplicationMakesNoGraphicsInputOrRenderThread) {
  RunHeadlessGameApp(0x8 | 0x2);
  // All records are checked, including those of the updates and of shutdown, so a service made for
  // just part of the run would be noticed too.
  for (const GameAppStepSnapshot& s : m_steps) {
    EXPECT_FALSE(s.graphics || s.scene || s.camera || s.ui || s.renderThread) << s.step;
  }
  // The steps are announced even when they have nothing to make, so the numbering is the same as
  // in a run with graphics.
  EXPECT_EQ(StepsOf("Initialize"), Numbered("Initialize", 22));
  // Frames still run without graphics: render and present skip what is
  // not there.
  EXPECT_EQ(StepsOf("Update").size(), 3u * 12u);
  EXPECT_EQ(StepsOf("Shutdown"), Numbered("Shutdown", 15));
}

TEST_F(GameAppTest, InitializeSetsTheSmoothingFactorAndHandsTheClientSizeOver) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  EXPECT_NEAR(app.GetSmoothingFactor(), 0.926119f, 1e-6f);
  EXPECT_EQ(app.GetClientWidth(), 1280);
  EXPECT_EQ(app.GetClientHeight(), 720);
  DebugFontRecord* record = GetDebugFontRecord();
  // Record and font are asserted first because the height is read through both. The console text
  // test relies on this height of 18.
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->font, nullptr);
  EXPECT_EQ(record->font->height, 18);
  EXPECT_EQ(HeightfieldRsMgr::Get().DefaultSide(), 512u);
  ASSERT_NE(app.GetConsole(), nullptr);
  EXPECT_EQ(app.GetConsole()->DefaultColor()[0], 1.0f);
  EXPECT_EQ(app.GetConsole()->DefaultColor()[3], 1.0f);
  EXPECT_EQ(GetCurrentScriptState(), app.GetScriptState());
  EXPECT_TRUE(IsAudioSystemRunning());
  app.Shutdown();
  EXPECT_FALSE(IsAudioSystemRunning());
}

TEST(GameAppRules, SimulationWorkersAreProcessorsLessOneWithinTwoToFive) {
  const struct {
    u32 processors;
    // One processor less one is 0, raised to 2. Four give 3 as they are. Seven give 6, cut to 5,
    // and 32 end at the same limit.
    s32 workers;
  } cases[] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}, {6, 5}, {7, 5}, {32, 5}};
  for (const auto& c : cases) EXPECT_EQ(GameApp::SimulationWorkerCount(c.processors), c.workers) << c.processors;
}

TEST(GameAppRules, RenderBudgetIsTheStepLessTheSmoothedTimesClampedToOneToThirty) {
  const struct {
    // Times are in seconds, and each is cut to whole milliseconds on its own before the
    // subtraction. The first row shows it: 10 + 8 + 5 = 23 leaves 9, whereas cutting the sum of
    // 24.2 to 24 would leave 8. In the second row 33 - 5 - 10 - 20 - 1 = -3 is raised to 1, and in
    // the last 33 - 30 - 1 = 2.
    f32 update, render, present;
    s32 budget;
  } cases[] = {
      {0.0104f, 0.0086f, 0.0052f, 9},   // 33 - 5 - 8 - 10 - 1
      {0.0204f, 0.0104f, 0.0052f, 1},   // below 1
      {0.0f, 0.0f, 0.0f, 30},           // 32 is capped
      {0.0009f, 0.0009f, 0.0009f, 30},  // each truncates to 0
      {0.0300f, 0.0f, 0.0f, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GameApp::RenderBudgetMs(c.update, c.render, c.present), c.budget) << c.update << " " << c.render;
}

TEST(GameAppRules, ScreenFadeScalesTheVolumes) {
  const struct {
    // A negative fade counts as no fade. The volume falls along a curve, still 0.61 at half fade,
    // and is already zero at 0.95, before the fade is complete.
    f32 fade;
    f32 scale;
  } cases[] = {{0.0f, 1.0f},       {0.1f, 0.93177f}, {0.5f, 0.614739f},
               {0.8f, 0.267581f}, {0.95f, 0.0f},    {1.0f, 0.0f},      {-1.0f, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(GameApp::FadeVolumeScale(c.fade), c.scale, 1e-5f) << c.fade;
}

TEST_F(GameAppTest, VolumesFollowTheFadeOnlyOnceItWasClearAgain) {
  // Declared before the application, so it is destroyed after it.
  TestAudio audio({});  // category records exist while audio runs
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  SceneTargets& fade = SceneGraph::Get()->GetTargets();
  CategoryVolume* music = CategoryVolume::FindOrCreate(Name::Intern("music"));
  CategoryVolume* fx = CategoryVolume::FindOrCreate(Name::Intern("FX"));
  CategoryVolume* ui = CategoryVolume::FindOrCreate(Name::Intern("UI"));
  ASSERT_TRUE(music != nullptr && fx != nullptr && ui != nullptr);

  // Without a local player the volumes are the profile's (0.8 without one)
  // and the fade is on. The tick advances the fade: held here.
  fade.SetHold(100.0f);
  fade.SetAlpha(0.5f);
  app.Update(0.01f);
  // The fade of 0.5 is already set but has no effect yet: with it the volume would be about 0.49.
  EXPECT_FLOAT_EQ(music->GetVolume(), 0.8f);
  EXPECT_TRUE(app.IsMusicFadeEnabled());

  app.localPlayer = true;
  app.Update(0.01f);
  // 0.8 * 0.614739 = 0.49179, the profile volume times the scale for a fade of 0.5.
  EXPECT_NEAR(music->GetVolume(), 0.8f * 0.614739f, 1e-5f);
  EXPECT_NEAR(fx->GetVolume(), 0.8f * 0.614739f, 1e-5f);
  EXPECT_NEAR(ui->GetVolume(), fx->GetVolume(), 1e-7f);

  // Switched off during a fade: it waits for a clear screen, then follows
  // again from the next frame.
  app.SetMusicFade(false);
  // This update finds the fade switched off while alpha is still 0.5. It returns the volume to 0.8
  // and starts the wait.
  app.Update(0.01f);
  EXPECT_FLOAT_EQ(music->GetVolume(), 0.8f);
  EXPECT_TRUE(app.IsMusicFadeWaiting());
  // A second update at the same alpha must not end the wait, which depends on a clear screen and
  // not on a number of frames.
  app.Update(0.01f);
  EXPECT_FALSE(app.IsMusicFadeEnabled());
  // With alpha at 0 one update ends the wait and switches the fade back on.
  fade.SetAlpha(0.0f);
  app.Update(0.01f);
  EXPECT_TRUE(app.IsMusicFadeEnabled());
  EXPECT_FALSE(app.IsMusicFadeWaiting());
  // Switched off on a clear screen: nothing to wait for, it stays off.
  app.SetMusicFade(false);
  // Whether to wait is decided from the alpha this update sees. It is 0 here, so no wait begins
  // and nothing turns the fade on again.
  app.Update(0.01f);
  EXPECT_FALSE(app.IsMusicFadeWaiting());
  EXPECT_FALSE(app.IsMusicFadeEnabled());
  app.Shutdown();
}

TEST_F(GameAppTest, MissionsReachTheLoadingScreenOnlyWhileTheApplicationRuns) {
  ProbeGameApp app;
  // Constructing the application does not install the hook; Initialize does.
  EXPECT_EQ(GetMissionLoadingScreenHook(), nullptr);
  ASSERT_TRUE(app.Initialize());
  ASSERT_NE(GetMissionLoadingScreenHook(), nullptr);
  GetMissionLoadingScreenHook()(true);
  GetMissionLoadingScreenHook()(false);
  // The extra parentheses keep the comma inside the braces from being taken as a separator of
  // macro arguments.
  EXPECT_EQ(app.loadingScreens, (std::vector<bool>{true, false}));
  app.Shutdown();
  // The application lives on the stack, so a hook that stayed installed would reach an object that
  // no longer exists.
  EXPECT_EQ(GetMissionLoadingScreenHook(), nullptr);
}

TEST_F(GameAppTest, RenderSkipsFramesByItsRules) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  SceneGraph* scene = SceneGraph::Get();
  SimulationManager* simulation = SimulationManager::Get();

  // Each check below starts once the render thread has taken the frame
  // before it: a frame still pending would meet the budget rule, whose
  // outcome depends on how soon that thread runs.
  auto presentAndWait = [&] {
    app.Present();
    ASSERT_TRUE(scene->WaitForPendingFrame(5000));
  };

  // Outside a match every frame draws.
  EXPECT_TRUE(app.Render(0.01f));
  presentAndWait();
  EXPECT_EQ(scene->GetFramesBuilt(), 1u);

  // A skipped frame is skipped once.
  app.SkipRenderUntilNextTick();
  EXPECT_EQ(app.GetSkipTick(), -1);
  EXPECT_FALSE(app.Render(0.01f));
  EXPECT_TRUE(app.Render(0.01f));
  presentAndWait();

  // During a match a frame without a new simulation step draws nothing.
  simulation->SetRunning(1);
  EXPECT_FALSE(app.Render(0.01f));
  app.paused = true;
  EXPECT_TRUE(app.Render(0.01f));
  presentAndWait();
  app.paused = false;
  // Back to no match, or the missing step would also refuse the frames that the following checks
  // expect.
  simulation->SetRunning(0);

  // A lost device is brought back instead of drawing.
  GraphicsManager::Get()->MarkDeviceLost();
  EXPECT_FALSE(app.Render(0.01f));
  EXPECT_FALSE(GraphicsManager::Get()->IsDeviceLost());

  // A render thread that has not taken the last frame gets the budget,
  // then the frame is skipped: the game thread holds the device, so the
  // render thread cannot come round to it.
  ASSERT_TRUE(app.Render(0.01f));
  scene->AcquireDevice();
  app.Present();
  EXPECT_TRUE(scene->HasPendingFrame());
  const u32 skipped = scene->GetFramesSkipped();
  EXPECT_FALSE(app.Render(0.01f));
  EXPECT_EQ(scene->GetFramesSkipped(), skipped + 1);
  // Giving the device back lets the render thread take the waiting frame, after which rendering
  // works again without any reset.
  scene->ReleaseDevice();
  EXPECT_TRUE(scene->WaitForPendingFrame(5000));
  EXPECT_TRUE(app.Render(0.01f));
  app.Present();
  app.Shutdown();
}

TEST_F(GameAppTest, SkipRenderUntilNextTickHoldsFramesUntilTheFirstWorldSteps) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  SimulationManager* simulation = SimulationManager::Get();
  simulation->CreateWorlds();
  simulation->SetRunning(1);
  SimWorld* first = simulation->GetWorld(0);
  ASSERT_NE(first, nullptr);
  u32 steps = first->GetStepCount();
  // Updates until the first world has stepped, ten times at the most, so that a simulation that
  // stands still fails the assertion below and does not hang the test.
  for (int i = 0; i < 10 && first->GetStepCount() == steps; ++i) app.Update(1.0f / 30.0f);
  ASSERT_NE(first->GetStepCount(), steps);
  EXPECT_TRUE(app.Render(0.01f));
  app.Present();

  app.SkipRenderUntilNextTick();
  // With a running match the world's current step count is recorded. From here two conditions hold
  // frames back: the one-time flag, and the step count being unchanged.
  EXPECT_EQ(app.GetSkipTick(), s32(first->GetStepCount()));
  EXPECT_FALSE(app.Render(0.01f));
  // The refused frame cleared the flag, so the next refusal comes from the unchanged step count.
  EXPECT_FALSE(app.IsSkipRender());
  EXPECT_FALSE(app.Render(0.01f));  // same tick still
  steps = first->GetStepCount();
  for (int i = 0; i < 10 && first->GetStepCount() == steps; ++i) app.Update(1.0f / 30.0f);
  // The count has moved past the recorded one, so the frame draws and the record returns to -1.
  EXPECT_TRUE(app.Render(0.01f));
  EXPECT_EQ(app.GetSkipTick(), -1);
  app.Present();
  app.Shutdown();
}

TEST_F(GameAppTest, RenderDrawsTheConsoleLinesIntoTheFrameTextList) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // Starts from an empty console, so that the count of two below covers just the lines added here.
  app.GetConsole()->ClearLines();
  // The last argument shows in the drawn alpha: 0.25 comes out at 0.5, while -1 on the next line
  // comes out fully opaque.
  app.GetConsole()->AddLine("first", red, 0.25f);
  app.GetConsole()->AddLine("second", red, -1.0f);
  ASSERT_TRUE(app.Render(0.01f));
  // A copy, so the checks do not depend on what later happens to the scene graph's own list.
  const TextDrawList texts = SceneGraph::Get()->GetTextDrawList();
  ASSERT_EQ(texts.Count(), 2u);
  // Line height L = 18 (the debug font), two lines: y = 720 - 18 - 36 - 40.
  EXPECT_EQ(texts.Get(0).text, "first");
  EXPECT_FLOAT_EQ(texts.Get(0).x, 40.0f);
  EXPECT_FLOAT_EQ(texts.Get(0).y, 626.0f);
  EXPECT_FLOAT_EQ(texts.Get(0).color[3], 0.5f);
  // One line height further down: 626 + 18 = 644, with the newer line at the bottom.
  EXPECT_FLOAT_EQ(texts.Get(1).y, 644.0f);
  EXPECT_FLOAT_EQ(texts.Get(1).color[3], 1.0f);
  EXPECT_EQ(SceneGraph::Get()->GetFrameItemCount(), 2u);
  app.Present();
  // The next update clears the list before anything draws into it.
  app.Update(0.01f);
  EXPECT_EQ(SceneGraph::Get()->GetTextDrawList().Count(), 0u);
  app.Shutdown();
}

TEST_F(GameAppTest, AltReturnAsksForADisplayResetAndIsConsumed) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  InputEvent event = {};
  event.deviceKind = kINPUTDEVICE_Keyboard;
  event.type = kINPUTEVENT_Button;
  event.code = 28;
  // Without alt the event is left for others and no reset is requested.
  EXPECT_FALSE(app.HandleInputEvent(event));
  EXPECT_FALSE(GraphicsManager::Get()->IsDisplayResetPending());
  event.alt = 1;
  // Read before the event, because the targets are rebuilt while the event is being handled and
  // not at the next frame.
  const u32 rebuilds = SceneGraph::Get()->GetTargets().GetRecreateCount();
  EXPECT_TRUE(app.HandleInputEvent(event));
  EXPECT_TRUE(GraphicsManager::Get()->IsDisplayResetPending());
  EXPECT_EQ(SceneGraph::Get()->GetTargets().GetRecreateCount(), rebuilds + 1);
  // The next frame's device check switches between full screen (the
  // initial display flags) and a window.
  const bool fullScreen = GraphicsManager::Get()->IsFullScreen();
  EXPECT_TRUE(app.Render(0.01f));
  EXPECT_NE(GraphicsManager::Get()->IsFullScreen(), fullScreen);
  EXPECT_FALSE(GraphicsManager::Get()->IsDisplayResetPending());
  // alt is still set, so it is the different code alone that leaves this event unconsumed.
  event.code = 29;
  EXPECT_FALSE(app.HandleInputEvent(event));
  app.Shutdown();
}

TEST_F(GameAppTest, TheDebugCameraLooksDownTheLevelAndTakesTheInputTheAppLeavesWhileItIsTheViewer) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  SimulationManager::Get()->CreateWorlds();
  // Worlds exist but the prototype does not. Further down the prototype exists without worlds. In
  // both cases the call leaves the camera null, and a later call can still succeed.
  app.CreateDebugCamera();
  EXPECT_EQ(app.GetDebugCamera(), nullptr) << "no FPCamera prototype";
  SimulationManager::Get()->DestroyWorlds();
  static const char kPrototype[] =
      "Prototype FPCamera : BaseEntity\n"
      "{\n"
      "  Override { World=WORLD_Debug; }\n"
      "  Add CoCamera { }\n"
      "  Add CoFirstPersonController { }\n"
      "}\n";
  // Collects the prototypes the parser defines, so that they can be released at the end of the
  // test.
  Array<RTTIPrototype*> defined{kMEMTAG_Container};
  ASSERT_TRUE(ParsePrototypeText(kPrototype, u32(std::strlen(kPrototype)), defined, false, "debug_camera.proto"));

  app.CreateDebugCamera();
  EXPECT_EQ(app.GetDebugCamera(), nullptr) << "no debug world yet";
  SimulationManager::Get()->CreateWorlds();
  app.CreateDebugCamera();
  Entity* entity = app.GetDebugCamera();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->GetWorld(), SimulationManager::Get()->GetWorld(WORLD_Debug));
  CoCamera* camera = entity->GetComponent<CoCamera>();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetWorldPosition(), vec3(0.0f, 10.0f, 40.0f));
  // Compared by the length of the difference, since a direction that results from a rotation may
  // be off by rounding.
  EXPECT_NEAR((camera->GetForward() - vec3(0.0f, 0.0f, -1.0f)).Length(), 0.0f, 1e-6f);
  EXPECT_EQ(camera->GetWidth(), 1280u);
  EXPECT_EQ(camera->GetHeight(), 720u);

  InputEvent w = {};
  w.deviceKind = kINPUTDEVICE_Keyboard;
  w.type = kINPUTEVENT_Button;
  w.code = kINPUT_KeyW;
  w.action = kINPUTACTION_Pressed;
  EXPECT_TRUE(app.HandleInputEvent(w)) << "without a local player the debug camera is the viewer";
  auto* controller = entity->GetComponent<CoDebugCameraController>();
  EXPECT_TRUE(controller->IsHeld(CoDebugCameraController::kForward));
  // A copy that differs in its code alone, so the refusal can come from nothing but the key.
  InputEvent e = w;
  e.code = kINPUT_KeyE;
  EXPECT_FALSE(app.HandleInputEvent(e)) << "a key the camera does not know";
  // From here the same kind of event is refused or taken depending on who the viewer is; the key
  // itself is one the camera knows.
  app.localPlayer = true;
  w.action = kINPUTACTION_Released;
  EXPECT_FALSE(app.HandleInputEvent(w)) << "the player's camera is the viewer";
  GetDebugOverlaySettings().forceDebugCamera = true;
  EXPECT_TRUE(app.HandleInputEvent(w)) << "unless the overlays force the debug camera";
  // The settings do not belong to the application, so they are put back for the tests that follow.
  GetDebugOverlaySettings().forceDebugCamera = false;

  // The application forgets the camera at once, but the entity is just marked for removal, which
  // is why it can still be asked below.
  app.DestroyDebugCamera();
  EXPECT_EQ(app.GetDebugCamera(), nullptr);
  EXPECT_TRUE(entity->IsMarkedForRemoval());
  app.Shutdown();
  // Released after Shutdown, so that the prototype outlives the application that built an entity
  // from it.
  ReleaseDefinedPrototypes(defined);
  defined.Free();
}

TEST_F(GameAppTest, ResizeRebuildsTheTargetsOnlyForANonEmptyClientArea) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  SceneTargets& targets = SceneGraph::Get()->GetTargets();
  const u32 rebuilds = targets.GetRecreateCount();
  // One side of zero is enough to make the area empty. Neither the targets nor the interface may
  // react to it.
  app.SetClientSize(0, 600);
  app.OnResize();
  EXPECT_EQ(targets.GetRecreateCount(), rebuilds);
  EXPECT_FALSE(FlashMovieManager::Get()->IsSizeChanged());
  app.SetClientSize(800, 600);
  app.OnResize();
  EXPECT_EQ(targets.GetRecreateCount(), rebuilds + 1);
  EXPECT_TRUE(FlashMovieManager::Get()->IsSizeChanged());
  app.Shutdown();
}

TEST_F(GameAppTest, UpdateAdvancesTheInterfaceAndCountsTheFrame) {
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  FlashMovieManager* ui = FlashMovieManager::Get();
  app.Update(0.01f);
  // The two layers are counted separately: layer 1 advances on this plain frame, while layer 0,
  // the game layer, stands still.
  EXPECT_EQ(ui->GetAdvanceCount(1), 1u);
  EXPECT_EQ(ui->GetAdvanceCount(0), 0u);
  // The game layer steps too while a match runs with a local player that
  // is not paused.
  SimulationManager::Get()->SetRunning(1);
  app.localPlayer = true;
  app.Update(0.01f);
  EXPECT_EQ(ui->GetAdvanceCount(0), 1u);
  app.paused = true;
  app.Update(0.01f);
  // Unchanged at 1: the pause stops the game layer even though the match runs and there is a local
  // player.
  EXPECT_EQ(ui->GetAdvanceCount(0), 1u);
  SimulationManager::Get()->SetRunning(0);
  // The paused frame counts too, for the frame counter and for the audio update below.
  EXPECT_EQ(app.GetFrameCount(), 3u);
  EXPECT_EQ(GetAudioUpdateCount(), 3u);
  app.Shutdown();
}

TEST_F(GameAppTest, AManagerThatCannotBeMadeEndsStartUpAfterAMessageBoxAndUndoesIt) {
  // Takes the place of the real message box, so the failure can be counted and its text read
  // without a window.
  plat::HeadlessMessageBox box;
  box.SetEcho(false);
  plat::SetMessageBoxService(&box);
  // A camera manager already there makes the application's own fail.
  ASSERT_NE(CameraManager::Create(), nullptr);
  {
    ProbeGameApp app;
    EXPECT_FALSE(app.Initialize());
  }
  // This removes the manager the test made itself. The box is uninstalled next, before it goes out
  // of scope.
  CameraManager::Destroy();
  plat::SetMessageBoxService(nullptr);
  EXPECT_EQ(box.ShownCount(), 1);
  EXPECT_STREQ(box.LastText(), "the camera manager could not be created.");
  EXPECT_EQ(m_log.CountContaining("the camera manager could not be created"), 1);
  EXPECT_EQ(GraphicsManager::Get(), nullptr);
  EXPECT_EQ(SceneGraph::Get(), nullptr);
  EXPECT_EQ(Rs_InstanceMgr::Get(), nullptr);
  EXPECT_EQ(GetDebugFontRecord(), nullptr);
  EXPECT_EQ(GetCurrentScriptState(), nullptr);
}

TEST_F(GameAppTest, WaitablePauseParksTheIoThreadUntilResumed) {
  EXPECT_EQ(IOR_WaitablePause::PauseIo(nullptr), nullptr);
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  Rs_IoMgr* io = Rs_InstanceMgr::Get()->GetIoMgr();
  // Each pause is taken (the call returns only then) and, once resumed,
  // ends and gives its slot back: more pauses than there are slots pass.
  for (u32 i = 0; i < Rs_IoMgr::kSlotCount + 2; ++i) {
    // Each pause is resumed before the next is requested, so this loop holds one at a time, and a
    // slot that was not returned would be missed in the last rounds.
    IOR_WaitablePause* pause = IOR_WaitablePause::PauseIo(io);
    ASSERT_NE(pause, nullptr);
    pause->Resume();
  }
  app.Shutdown();
}

TEST_F(GameAppTest, PendingLevelIsSetByAPathAndClearedByAnEmptyOne) {
  ProbeGameApp app;
  // Works before Initialize: the pending level needs none of the services.
  app.SetPendingLevel("Worlds/LV_Suburbs/LV_Suburbs");
  EXPECT_TRUE(app.IsLevelPending());
  EXPECT_STREQ(app.GetPendingLevel(), "Worlds/LV_Suburbs/LV_Suburbs");
  app.SetPendingLevel("");
  EXPECT_FALSE(app.IsLevelPending());
  EXPECT_STREQ(app.GetPendingLevel(), "");
  // Sets a path again, so that the null call below has something to clear.
  app.SetPendingLevel("x");
  app.SetPendingLevel(nullptr);
  EXPECT_FALSE(app.IsLevelPending());
}

TEST_F(GameAppTest, TheSampleRoundBuildsEveryPrototypeButThoseThatAddALight) {
  // A lamp a cutscene creates is only declared: built at the origin by the
  // sample round it would light the level in every run.
  ProbeGameApp app;
  ASSERT_TRUE(app.Initialize());
  SimulationManager::Get()->CreateWorlds();
  // SampleLampPost names no light of its own and inherits one from SampleLamp, so looking at a
  // prototype's own components would not be enough to leave it out.
  static const char kPrototypes[] =
      "Prototype SampleProp : BaseEntity\n"
      "{\n"
      "}\n"
      "Prototype SampleLamp : BaseEntity\n"
      "{\n"
      "  Add CoPointLight { Radius=4; }\n"
      "}\n"
      "Prototype SampleLampPost : SampleLamp\n"
      "{\n"
      "}\n";
  Array<RTTIPrototype*> defined{kMEMTAG_Container};
  ASSERT_TRUE(ParsePrototypeText(kPrototypes, u32(std::strlen(kPrototypes)), defined, false, "sample.proto"));
  const SampleBuildCounts built = BuildSampleEntities("SampleProp");
  // The two counters are added because the prop may be built in either way; what matters is that
  // exactly one entity results.
  EXPECT_EQ(built.compiled + built.interpreted, 1u) << "only the prop is built";
  for (WorldType world : {WORLD_Game, WORLD_FX, WORLD_Debug, WORLD_Anvilworks}) {
    SimWorld* simWorld = SimulationManager::Get()->GetWorld(world);
    // Worlds that were not created are passed over and do not count as failures.
    if (simWorld == nullptr) continue;
    Array<Component*> lights{kMEMTAG_Container};
    simWorld->GetComponentsOfType(CoLight::GetStaticType(), lights);
    EXPECT_EQ(lights.Count(), 0u) << "a light in world " << s32(world);
  }
  // Entities go with their worlds first, then the application, and the prototypes they were built
  // from come last.
  SimulationManager::Get()->DestroyWorlds();
  app.Shutdown();
  ReleaseDefinedPrototypes(defined);
  defined.Free();
}

}  // namespace
