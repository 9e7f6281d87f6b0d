/*
 * Runs the game from start-up to shutdown. Initialize brings the systems up in numbered steps;
 * Update then advances input, session, simulation, interface and sound, Render builds a scene
 * frame and Present submits it. A start-up that fails after its early steps goes through
 * AbandonStartup into Shutdown, which therefore has to cope with a partial start. Update, Render
 * and Present each keep a smoothed time, and RenderBudgetMs turns the three into the longest wait
 * Render allows itself. Plain function hooks reach the app through g_engineApp.
 */
#include "game/game_app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/app_frame_timers.h"
#include "app/app_hooks.h"
#include "app/developer_console.h"
#include "app/folders.h"
#include "app/input/game_options.h"
#include "app/input/input_mapping.h"
#include "app/input/virtual_gamepad.h"
#include "app/input_devices.h"
#include "app/ior_waitable_pause.h"
#include "app/resource_frame.h"
#include "app/script/app_config.h"
#include "app/script/script_bundle.h"
#include "app/script/script_host.h"
#include "app/build_info.h"
#include "app/debug/debug_render_list.h"
#include "app/quit_request.h"
#include "app/script/display_script_bindings.h"
#include "app/type_registration.h"
#include "app/unplayable_data.h"
#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "camera/debug_camera_controller.h"
#include "object/entity/co_transform.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/language.h"
#include "core/text/name.h"
#include "core/threads/thread.h"
#include "core/time/timer.h"
#include "effects/effect_manager.h"
#include "game/mission/mission.h"
#include "game/player/co_controller_player.h"
#include "game/script/game_script_bindings.h"
#include "game/session/game_profile.h"
#include "game/session/level_registry.h"
#include "game/session/session_manager.h"
#include "game/session/sim_gamepad_table.h"
#include "net/messages/net_message.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype_database.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/shaders/effect_library.h"
#include "core/threads/task_dispatcher.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "render/scene/texture_set.h"
#include "render/scene/visual_type.h"
#include "resource/cache/rs_cache_mgr.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/rs_descriptor_registry.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/lv_hud.h"
#include "world/climate/climate_manager.h"
#include "world/environment_types.h"
#include "world/tiles/heightfield.h"

GameApp* g_engineApp = nullptr;

namespace {

// Whether the camera manager's override camera is the one in use: the
// environment overrides then keep their post modifiers to themselves.
bool GameAppCameraOverrideActive() {
  CameraManager* cameras = CameraManager::Get();
  return cameras != nullptr && cameras->GetOverrideFlag() && cameras->GetOverrideCamera() != nullptr;
}

}  // namespace

namespace {

// Hands scene target 4 to the interface renderer.
void HandInterfaceTarget(Texture* target) {
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->SetRenderTarget(target);
}

// After a size or windowed/full-screen change: the targets made again
// under the device hand-off.
void RecreateSceneTargets() {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  scene->AcquireDevice();
  scene->GetTargets().Recreate();
  scene->ReleaseDevice();
}

// The pack a packed data folder is built around: the build stamp, the boot
// scripts, the levels.
constexpr const char kBasePackName[] = "Base.~p";

constexpr f32 kDefaultCategoryVolume = 0.8f;
constexpr f32 kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr u32 kInputKeyReturn = 28;
// Stack of the prototype loader: the recursion of nested Apply entries and
// inline prototypes needs more room on 64-bit frames than the 128 KB
// the loader was first given.
constexpr u32 kPrototypeInitStack = 1u << 20;
// Milliseconds that Initialize sleeps once the loader thread has been started.
constexpr u32 kPrototypeInitHeadStart = 8;

// One observer serves the whole process. While it is null, Step returns before it formats
// anything.
GameApp::StepObserver g_stepObserver = nullptr;
void* g_stepObserverContext = nullptr;

int RunGameAppPrototypeInit(Thread*, void*) {
  LoadPrototypeFiles();
  return 0;
}

// A plain function, so that it can be stored as the input device manager's listener; it finds the
// app through the global.
void ForwardInputEvent(const InputEvent& event) {
  if (g_engineApp != nullptr) g_engineApp->HandleInputEvent(event);
}

// The factor is the share the old value keeps. Initialize sets it to 0.1 to the power of the step
// length, so after one second of such steps a tenth of the old value is left. A step of 1/30 s,
// for example, would give about 0.926.
f32 GameAppSmooth(f32 smoothed, f32 measured, f32 factor) { return measured * (1.0f - factor) + factor * smoothed; }

u64 GameAppTimeStamp() { return CpuClock::Source().TimeStampCounter(); }

// Subtracts in whole ticks and multiplies as f64, because an f32 would lose the low digits of a
// large tick count.
f32 GameAppSecondsSince(u64 start) { return f32(f64(GameAppTimeStamp() - start) * CpuClock::SecondsPerTick()); }

// What the graphics manager asks of the game: its quit and active flags,
// its window messages, the scene graph's device hand-off, the window after
// a display switch, and the profile's windowed option.
class GameGraphicsHost : public GraphicsHost {
public:
  GameApp* app = nullptr;
  bool IsQuitting() override { return app != nullptr && app->IsClosing(); }
  bool IsActive() override { return app != nullptr && app->IsActive(); }
  void PumpMessages() override { ::PumpMessages(); }
  void AcquireDevice() override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->AcquireDevice();
  }
  void ReleaseDevice() override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->ReleaseDevice();
  }
  // The order matters: the window changes its mode first, then its new client size is read, and
  // OnResize works from that size.
  void OnDisplayChanged() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    KWAppWindow* appWindow = app != nullptr ? app->GetAppWindow() : nullptr;
    if (graphics != nullptr && appWindow != nullptr && appWindow->window != nullptr)
      appWindow->window->SetFullScreen(graphics->IsFullScreen());
    if (app == nullptr) return;
    app->RefreshClientSize();
    app->OnResize();
  }
  // Hands out the address of the profile's own field, so a value written through it lands in the
  // options. Null when there are none.
  s32* WindowedOption() override {
    GameOptions* options = GetProfileOptions();
    return options != nullptr ? &options->Windowed : nullptr;
  }
  void SaveOptions() override {
    SessionManager* sessions = SessionManager::Get();
    if (sessions != nullptr && sessions->GetProfile() != nullptr) sessions->GetProfile()->SaveOptions();
  }
};

// The host is static because the graphics manager holds on to it after this returns. It points at
// the app of the latest call and does not own it.
GameGraphicsHost& GameGraphicsHostFor(GameApp* app) {
  static GameGraphicsHost host;
  host.app = app;
  return host;
}

// The window record the graphics manager keeps while it lives.
GraphicsWindowDesc g_graphicsWindow;

// The context is the font that DrawConsole passes along. Without a font or a font manager the
// default line height stands in, so the console can still be laid out.
f32 MeasureConsoleText(const char* text, void* context) {
  Font* font = static_cast<Font*>(context);
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || graphics->GetFontManager() == nullptr || font == nullptr)
    return DebugFontRecord::kDefaultLineHeight;
  return graphics->GetFontManager()->MeasureTextHeight(font, text);
}

// The simulation's two frame counters: all world steps so far and the
// game world's steps.
void SimulationFrameCounters(u32 out[2]) {
  // Render compares this pair with the last one it saw to tell whether anything has stepped since.
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* first = simulation->GetWorld(0);
  out[0] = u32(simulation->GetTotalSteps());
  out[1] = first != nullptr ? first->GetStepCount() : 0;
}

// The first world's tick (0 before it exists).
s32 FirstWorldTick() {
  SimWorld* first = SimulationManager::Get()->GetWorld(0);
  return first != nullptr ? s32(first->GetStepCount()) : 0;
}

}  // namespace

GameApp::GameApp(u32 engineFlags, s32 height, s32 width) : KWApp(engineFlags, height, width) { g_engineApp = this; }

GameApp::~GameApp() {
  // A start-up that failed did not run Shutdown: free what it made.
  if (m_prototypeInit != nullptr) {
    // The thread has to finish before its object is deleted.
    m_prototypeInit->Join(-1);
    delete m_prototypeInit;
  }
  delete m_console;
  delete m_frameTimers;
  if (m_scriptBundle != nullptr) DestroyScriptBundle(m_scriptBundle);
  delete m_config;
  // Cleared only if it still names this app, so that an app made later keeps its place.
  if (g_engineApp == this) g_engineApp = nullptr;
}

void GameApp::SetStepObserver(StepObserver observer, void* context) {
  g_stepObserver = observer;
  g_stepObserverContext = context;
}

// The label reads like "Initialize 7". It lives on this stack frame, so an observer that wants to
// keep it must copy it.
void GameApp::Step(const char* phase, int index) {
  if (g_stepObserver == nullptr) return;
  char label[32];
  std::snprintf(label, sizeof(label), "%s %d", phase, index);
  g_stepObserver(label, g_stepObserverContext);
}

// Called between the slow steps of start-up so that the window keeps answering. A quit that
// arrives here is noticed at the next IsQuitRequested test.
void GameApp::PumpIfApp() {
  if (g_app != nullptr) PumpMessages();
}

// Returns false in every case, so a step can report, undo and leave with a single return
// statement.
bool GameApp::FailStartup(const char* what) {
  Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: %s could not be created", what);
  String text = String::Format("%s could not be created.", what);
  Log::CallMessageBoxHook(nullptr, text.CStr(), "Lanternvale", 0);
  return AbandonStartup();
}

bool GameApp::FailStartupWithoutData() {
  // Without the visual-type table the data folder is not the game's (the
  // program started in the wrong folder, most often): say which file is
  // missing from where, and how to point the program at its data. The
  // first file the program reads is the default configuration.
  DataFolders folders;
  DiscoverFolders(ReadFolderEnvironment(), &folders);
  // Bit 0 stands for the first configuration file. If that one never ran, it is the first thing
  // missing; otherwise the visual-type table is.
  const bool configured = (m_configFilesRan & 1u) != 0;
  String text;
  ReportMissingData(folders, configured ? "Renderer/VisualTypes.VsTyp" : AppConfig::kConfigFiles[0], &text);
  Log::CallMessageBoxHook(nullptr, text.CStr(), "Lanternvale", 0);
  return AbandonStartup();
}

bool GameApp::InterruptStartup() {
  LogStartupInterrupted();
  return AbandonStartup();
}

bool GameApp::AbandonStartup() {
  // The shell runs no Shutdown after a failed start-up: undo here what was
  // started, threads first.
  if (m_prototypeInit != nullptr) {
    m_prototypeInit->Join(-1);
    delete m_prototypeInit;
    m_prototypeInit = nullptr;
  }
  if (m_scriptBundle != nullptr) DestroyScriptBundle(m_scriptBundle);
  m_scriptBundle = nullptr;
  // The qualified name calls this class's Shutdown even where a derived class has its own.
  GameApp::Shutdown();
  return false;
}

lua_State* GameApp::GetScriptState() const { return m_config != nullptr ? m_config->GetState() : nullptr; }

// Each time is cut to whole milliseconds before it is subtracted, and one more is kept in reserve.
// With a step of 1/30 s and 5.5, 8.5 and 2.5 ms used, that is 33 - 5 - 8 - 2 - 1 = 17. The result
// stays within 1 to 30, even when the frame is already late.
s32 GameApp::RenderBudgetMs(f32 updateTime, f32 renderTime, f32 presentTime) {
  s32 budget = s32(1000.0f * kSimulationStep) - s32(1000.0f * presentTime) - s32(1000.0f * renderTime) -
               s32(1000.0f * updateTime) - 1;
  if (budget <= 1) budget = 1;
  if (budget >= 30) budget = 30;
  return budget;
}

// Full volume at fade 0 and silence from fade 0.9 on, so the sound is gone before the screen is
// fully covered. In between the curve favours loudness: fade 0.45 gives x = 0.5 and a scale of
// about 0.66.
f32 GameApp::FadeVolumeScale(f32 fade) {
  f32 x = (1.0f - fade - 0.1f) * 1.1111112f;
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  return std::pow(x, 0.6f);
}

// Leaves one processor for the other threads, within 2 to 5 workers: 1 processor gives 2, 4 give 3
// and 16 give 5.
s32 GameApp::SimulationWorkerCount(u32 processors) {
  s32 workers = s32(processors) - 1;
  if (workers < 2) workers = 2;
  if (workers > 5) workers = 5;
  return workers;
}

// Brings the systems up in the order in which they need one another. Step reports each phase
// before it begins, so the last label an observer saw names the phase that was running.
bool GameApp::Initialize() {
  const bool console = (m_engineFlags & kENGINE_Console) != 0;
  const bool graphics = (m_engineFlags & kENGINE_Graphics) != 0;
  plat::Window* window = m_window ? m_window->window : nullptr;

  Step("Initialize", 1);
  m_smoothing = std::pow(0.1f, kSimulationStep);
  m_updateTime = m_renderTime = m_presentTime = 0.0f;
  g_engineApp = this;
  SetOutOfMemoryHandler(&AppOutOfMemory);
  Language::RegisterEnum();

  Step("Initialize", 2);
  InstallAppFoundationHooks(console);
  SetMessageBoxDeviceLock(&AcquireSceneDevice, &ReleaseSceneDevice);

  Step("Initialize", 3);
  DataFolders folders;
  DiscoverFolders(ReadFolderEnvironment(), &folders);
  if (!ReportFolders(folders)) return false;
  ApplyFolders(folders);

  Step("Initialize", 4);
  RegisterGameScriptBindings();
  m_config = new AppConfig;
  if (m_config == nullptr) return FailStartup("the configuration");
  // The callback captures nothing, so it reaches the app through g_engineApp, which step 1 has
  // set.
  if (m_config->CreateScriptState([](lua_State* state) {
        if (g_engineApp != nullptr) g_engineApp->RegisterScriptBindings(state);
      })) {
    const u32 ran = LoadConfigFiles();
    // Bit i tells whether configuration file i ran. The mask is kept because
    // FailStartupWithoutData needs it in step 16.
    m_configFilesRan = ran;
    for (u32 i = 0; i < AppConfig::kConfigFileCount; ++i)
      Log::Print(kLOGCHAN_2, kLOG_Info, "config: %s %s", AppConfig::kConfigFiles[i],
                 (ran & (1u << i)) != 0 ? "ran" : "did not run");
  }
  // A quit requested up to now, by a script or through the window, ends the start-up before the
  // resource system is brought up.
  if (IsQuitRequested()) return InterruptStartup();
  ApplyConfig();
  if (!RegisterTypes()) return FailStartup("the resource system");
  const EngineSettings& settings = m_config->GetSettings();

  Step("Initialize", 5);
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) {
    if (Rs_IoMgr* io = table->GetIoMgr()) io->Start();
    table->StartResourceThread();
  }
  InstallLoadingMessagePump();
  PumpIfApp();
  DebugRenderList::Get().SetMakeFunction(&MakeLVDebugRenderInfo);
  // The hook holds a raw pointer to this app, so Shutdown has to clear it.
  SetDisplayFadeToBlackHook([](void* app) { static_cast<GameApp*>(app)->SetMusicFade(false); }, this);
  // A mission that places its objects asks for the loading screen.
  SetMissionLoadingScreenHook([](bool show) {
    if (g_engineApp != nullptr) g_engineApp->ShowLoadingScreen(show);
  });

  Step("Initialize", 6);
  const char* stampUnreadableFrom = nullptr;
  LoadDataBuildStamp(settings.useIntermediateData, &stampUnreadableFrom);
  // Packed data without its Base pack has no build, no boot script and no
  // level: the game would run empty rather than say so.
  if (settings.usePackfiles && !IsPackMounted(kBasePackName)) {
    Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: the Base pack %s/%s is missing or not a valid pack",
               GetPackFolder(), kBasePackName);
    return AbandonStartup();
  }
  // Tested after the Base pack, so that a missing pack is reported as such and not as an
  // unreadable stamp.
  if (stampUnreadableFrom != nullptr) {
    Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: %s cannot be read (its data build stamp did not load)",
               stampUnreadableFrom);
    return AbandonStartup();
  }

  Step("Initialize", 7);
  // The prototypes load beside the next steps, while this thread creates the device, the debug
  // font and the sound. Step 12 waits for them, so nothing between here and there may count on a
  // prototype being present.
  m_prototypeInit = new Thread(&RunGameAppPrototypeInit, nullptr, "Prototype Init", kPrototypeInitStack);
  if (m_prototypeInit == nullptr || !m_prototypeInit->Resume()) {
    // No thread: the prototypes load here instead.
    delete m_prototypeInit;
    m_prototypeInit = nullptr;
    LoadPrototypeFiles();
  }
  plat::SleepMs(kPrototypeInitHeadStart);
  PumpIfApp();

  Step("Initialize", 8);
  if (graphics) {
    s32 width = m_width, height = m_height;
    // Set before Create, so that the manager can already ask the host while it is being made.
    SetGraphicsHost(&GameGraphicsHostFor(this));
    g_graphicsWindow = GraphicsWindowDesc();
    g_graphicsWindow.window = window;
    if (GraphicsManager::Create(&width, &height, m_displayFlags, &g_graphicsWindow) == nullptr)
      return FailStartup("the graphics device");
    if (window != nullptr && GraphicsManager::Get()->IsFullScreen()) window->SetFullScreen(true);
    Log::Print(kLOGCHAN_2, kLOG_Info, "graphics: %s, %dx%d", GraphicsManager::Get()->GetAdapterDescription(), width,
               height);
    // Create takes the size by pointer and may change it, so the size it settled on is the one
    // kept.
    m_width = width;
    m_height = height;
    // The tile data types are built on the thread that made the device.
    BindTileResourceKinds(plat::CurrentThreadId(), 0, nullptr);
    // Without its effects the game draws nothing: a damaged effect file
    // ends the run.
    if (const EffectLibrary* effects = GraphicsManager::Get()->GetEffectLibrary();
        effects != nullptr && !effects->FailedFiles().empty()) {
      const std::string what = "the effect file " + effects->FailedFiles().front();
      ReportUnplayableData(what.c_str());
    }
  }
  SetClientSize(m_width, m_height);
  PumpIfApp();
  if (IsQuitRequested()) return InterruptStartup();

  Step("Initialize", 9);
  if (graphics && !console) {
    DebugFontRecord* record = CreateDebugFontRecord();
    if (record == nullptr) return FailStartup("the debug font");
    m_debugFontRecordMade = true;
    std::copy(kWhite, kWhite + 4, record->color);
    if (m_debugFont == nullptr) {
      Name fontName = Name::Intern("DebugFont");
      (void)fontName;
      Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
      // Holds back the resource reads while the font is created. PauseIo may give null, and then
      // there is nothing to resume.
      IOR_WaitablePause* pause = IOR_WaitablePause::PauseIo(table != nullptr ? table->GetIoMgr() : nullptr);
      m_debugFont = CreateDebugFont(f32(m_debugFontSize));
      if (pause != nullptr) pause->Resume();
    }
    record->SetFont(m_debugFont);
  }

  Step("Initialize", 10);
  if (m_engineFlags & kENGINE_Audio) {
    AppInitParams params = GetAudioInitParams();
    params.window = m_window;
    // The system is configured even when sound is switched off; only InitializeAudio depends on
    // soundEnabled.
    ConfigureAudioSystem(params);
    if (params.soundEnabled) InitializeAudio();
  }

  Step("Initialize", 11);
  // Loaded completely before the boot script runs in step 13 and destroyed in step 15. Without a
  // bundle only this preloading is skipped.
  m_scriptBundle = BuildScriptBundle();
  if (m_scriptBundle != nullptr) Clump::LoadBlocking(m_scriptBundle);

  Step("Initialize", 12);
  if (m_prototypeInit != nullptr) {
    // From here this thread does nothing but wait, so the loader is given precedence. It must be
    // done before the boot script runs.
    m_prototypeInit->SetPriority(Thread::kPriorityTimeCritical);
    m_prototypeInit->Join(-1);
    delete m_prototypeInit;
    m_prototypeInit = nullptr;
  }
  PumpIfApp();
  if (IsQuitRequested()) return InterruptStartup();

  Step("Initialize", 13);
  // Made before the boot script, so that the registry is there if the script wants to fill it.
  CreateLevelList();
  const bool booted = m_config->RunBootScript();
  Log::Print(kLOGCHAN_2, kLOG_Info, "boot: Data/Config/boot.lua %s", booted ? "ran" : "did not run");
  if (IsQuitRequested()) return InterruptStartup();

  Step("Initialize", 14);
  if (!console) {
    // The listener is in place before the devices exist, so their first events are not lost.
    // m_inputOpen then lets Update read the input and tells Shutdown that there is something to
    // close.
    g_inputDeviceManager->listener = &ForwardInputEvent;
    CreateInputDevices(window);
    InitInputMapping();
    m_inputOpen = true;
  }

  Step("Initialize", 15);
  if (m_scriptBundle != nullptr) DestroyScriptBundle(m_scriptBundle);
  m_scriptBundle = nullptr;
  PumpIfApp();

  Step("Initialize", 16);
  if (graphics && !console) {
    CreateResidencyManager();
    // Every frame reads the visual-type table: without it there is no start.
    if (GetVisualTypeDefinitions() == nullptr && !LoadVisualTypeDefinitions()) return FailStartupWithoutData();
    if (CameraManager::Create() == nullptr) return FailStartup("the camera manager");
    if (CreateSceneGraph(m_displayFlags) == nullptr) return FailStartup("the scene graph");
    // The scene graph asks through a plain function, so it needs no knowledge of the camera
    // manager.
    SceneGraph::Get()->SetCameraOverrideQuery(&GameAppCameraOverrideActive);
    // The particles borrow the pool, group and queue of the scene graph's dispatcher 3, which is
    // why Shutdown destroys them before the scene graph. Without that dispatcher no particle
    // manager is made, and start-up goes on.
    if (TaskDispatcher* particles = SceneGraph::Get()->GetDispatcher(3))
      ParticleManager::Create(particles->Pool(), particles->Group(), particles->Queue());
    if (EffectManager::Create() == nullptr) return FailStartup("the effect manager");
    if (ClimateManager::Get() == nullptr) ClimateManager::Init();
    if (!FlashMovieManager::Initialize(GetScriptState())) return FailStartup("the user interface");
    // The interface draws into scene target 4 whenever the targets are made.
    SetInterfaceRenderTargetSink(&HandInterfaceTarget);
    // The scene graph was created before the sink was set, so its present target is handed over
    // once by hand.
    HandInterfaceTarget(SceneGraph::Get()->GetTargets().GetTarget(kTARGET_Normal));
  }

  Step("Initialize", 17);
  m_frameTimers = new AppFrameTimers;
  PumpIfApp();

  Step("Initialize", 18);
  if (m_engineFlags & kENGINE_MultiThreadedSim)
    SimWorld::SetGameWorldWorkerCount(SimulationWorkerCount(plat::ProcessorCount()));

  Step("Initialize", 19);
  // The console works on the configuration's script state, so Shutdown deletes it before the
  // configuration.
  m_console = new DeveloperConsole(GetScriptState());
  if (m_console == nullptr) return FailStartup("the developer console");
  m_console->SetColor(kWhite);
  SetCurrentScriptState(GetScriptState());

  Step("Initialize", 20);
  if (!HeightfieldRsMgr::Get().SetDefaultSize(kDefaultHeightfieldSide)) return FailStartup("the default heightfield");

  Step("Initialize", 21);
  SimulationManager* simulation = SimulationManager::Get();
  const f32 boundsMin[3] = {-256.0f, -256.0f, -256.0f};
  const f32 boundsMax[3] = {256.0f, 256.0f, 256.0f};
  // A cube of 512 units a side around the origin, given before Init so that the simulation starts
  // with it.
  simulation->SetPhysicsBounds(boundsMin, boundsMax);
  simulation->Init();

  Step("Initialize", 22);
  // Started last, when the managers it draws with have all been created.
  if (graphics && !console) SceneGraph::Get()->StartRenderThread();
  PumpIfApp();
  return true;
}

// The two flags record what Shutdown has to undo. Only a failing Rs_Init stops the start-up; if
// networking does not start, the flag stays false and the game goes on without it.
bool GameApp::RegisterTypes() {
  if (!Rs_Init()) return false;
  m_resourcesStarted = true;
  m_networkingStarted = StartNetworking() == 0;
  RegisterEngineTypes();
  // Done before the first resource type in main; here it only reports.
  RegisterEnvironmentTypes();
  Log::Print(kLOGCHAN_2, kLOG_Info, "start-up: environment types registered");
  RegisterDebugCameraTypes();
  ReadUnmungedList(m_config->GetSettings().useIntermediateData);
  return true;
}

u32 GameApp::LoadConfigFiles() { return m_config->LoadConfigFiles(); }

void GameApp::ApplyConfig() { m_config->ApplyConfig(); }

void GameApp::RegisterScriptBindings(lua_State*) {}

AppInitParams GameApp::GetAudioInitParams() {
  AppInitParams params;
  params.engineFlag40 = (m_engineFlags & kENGINE_AudioStartupFlag) != 0;
  return params;
}

void GameApp::DebugOverlayHook(void*, void*, void*, void*) {}

void GameApp::ShowLoadingScreen(bool) {}

// The debug camera keeps its old size while the client area is empty, as in a minimised window,
// which spares it a zero width or height.
void GameApp::UpdateDebugCameraViewport() {
  Entity* debugCamera = GetDebugCamera();
  CoCamera* camera = debugCamera != nullptr ? debugCamera->GetComponent<CoCamera>() : nullptr;
  if (camera != nullptr && m_clientWidth > 0 && m_clientHeight > 0)
    camera->SetRenderSize(u32(m_clientWidth), u32(m_clientHeight));
  if (CameraManager* cameras = CameraManager::Get())
    cameras->SetCameraResolution(u32(m_clientWidth), u32(m_clientHeight));
}

// The free-flying "FPCamera", looking down the level from above the start.
void GameApp::CreateDebugCamera() {
  static const Name prototypeName = Name::Intern("FPCamera", kNAME_Static);
  RTTIPrototype* prototype = FindPrototype(prototypeName);
  // Before the worlds exist the camera could neither step nor go with its
  // world: it waits for a later call.
  SimulationManager* simulation = SimulationManager::Get();
  const bool worlds = simulation != nullptr && simulation->GetWorld(WORLD_Game) != nullptr;
  // A further call makes no second camera, but it does put the existing one back to the starting
  // view below.
  if (GetDebugCamera() == nullptr && worlds && prototype != nullptr)
    m_debugCamera.Assign(CreateEntityFromPrototype(nullptr, prototype, GetKnownDomain(kKD_Debug), true,
                                                   vec3(0.0f, 0.0f, 0.0f), quat::Identity()));
  if (CoCameraController* controller = GetDebugCameraController())
    controller->LookAt(vec3(0.0f, 10.0f, 40.0f), vec3(0.0f, 10.0f, 0.0f), vec3(0.0f, 1.0f, 0.0f));
  UpdateDebugCameraViewport();
}

void GameApp::DestroyDebugCamera() {
  if (Entity* camera = GetDebugCamera()) camera->MarkForRemoval();
  m_debugCamera.Release();
}

CoCameraController* GameApp::GetDebugCameraController() {
  Entity* camera = GetDebugCamera();
  return camera != nullptr ? camera->GetComponent<CoCameraController>() : nullptr;
}

// A true result implies that the debug camera exists; HandleInputEvent relies on this when it uses
// the camera without a test of its own.
bool GameApp::IsDebugCameraMode() {
  return GetDebugCamera() != nullptr && (!HasLocalPlayer() || GetDebugOverlaySettings().forceDebugCamera);
}

// The level registry (game/session/level_registry.h); the game fills it.
void GameApp::CreateLevelList() { LevelRegistry::Create(); }

void GameApp::DestroyLevelList() { LevelRegistry::Destroy(); }

// Two guards work together: m_skipRender drops the next Render call whatever happens, and
// m_skipTick drops those after it while the first world stays on this tick. Asked for at tick 500,
// drawing resumes at 501. Without a running simulation there is no tick to wait for, and -1
// matches none.
void GameApp::SkipRenderUntilNextTick() {
  m_skipRender = true;
  m_skipTick = SimulationManager::Get()->IsRunning() ? FirstWorldTick() : -1;
}

// A null or empty path withdraws a level that was pending.
void GameApp::SetPendingLevel(const char* path) {
  if (path != nullptr && path[0] != '\0') {
    m_pendingLevel = String(path);
    m_levelPending = true;
  } else {
    m_pendingLevel = String();
    m_levelPending = false;
  }
}

// Starts from the profile's volumes, or 0.8 without a profile, and scales them with the screen
// fade while a local player exists. The interface has no option of its own and takes the effects
// volume.
void GameApp::UpdateCategoryVolumes() {
  f32 music = kDefaultCategoryVolume;
  f32 fx = kDefaultCategoryVolume;
  if (SessionManager* sessions = SessionManager::Get()) {
    if (GameProfile* profile = sessions->GetProfile()) {
      music = profile->GetCurrentOptions().MusicVolume;
      fx = profile->GetCurrentOptions().FXVolume;
    }
  }
  if (HasLocalPlayer()) {
    SceneGraph* scene = SceneGraph::Get();
    const f32 fade = scene != nullptr ? scene->GetTargets().GetAlpha() : 0.0f;
    const f32 e = FadeVolumeScale(fade);
    if (m_musicFadeEnabled) {
      music *= e;
      fx *= e;
    } else if (!m_musicFadeWaiting) {
      // With scaling off, the sound stays up through one whole fade. This branch waits for the
      // fade to begin, the next one for it to be over, and only then is scaling switched on again.
      // The limit of 0.99999 allows for rounding in the power function.
      m_musicFadeWaiting = e < 1.0f;
    } else if (e >= 0.99999f) {
      m_musicFadeWaiting = false;
      m_musicFadeEnabled = true;
    }
  } else {
    // Without a local player the wait is dropped, so the next game starts with scaling on.
    m_musicFadeWaiting = false;
    m_musicFadeEnabled = true;
  }
  // Interned for the frame only: a name kept for the life of the process
  // would outlive the shutdown's memory accounting.
  const Name fxName = Name::Intern("FX");
  const Name uiName = Name::Intern("UI");
  const Name musicName = Name::Intern("music");
  if (CategoryVolume* category = CategoryVolume::FindOrCreate(fxName)) category->SetVolume(fx);
  if (CategoryVolume* category = CategoryVolume::FindOrCreate(uiName)) category->SetVolume(fx);
  if (CategoryVolume* category = CategoryVolume::FindOrCreate(musicName)) category->SetVolume(music);
}

// The order carries the frame's data forward: input is read before the session and the simulation,
// so this frame's step already sees it, and the interface and the sound follow once the worlds
// have moved.
void GameApp::Update(f32 dt) {
  const bool console = (m_engineFlags & kENGINE_Console) != 0;
  Step("Update", 1);
  const u64 start = GameAppTimeStamp();
  ServiceResourcesAtUpdateStart();

  Step("Update", 2);
  if (SceneGraph* scene = SceneGraph::Get()) {
    // Emptied before anything in this frame can add to the lists; otherwise the last frame's
    // entries would be drawn again.
    scene->ClearDrawLists(0);
    scene->SetDrawChannel(0);
  }

  Step("Update", 3);
  PollInputDevices();
  if (m_inputOpen) UpdateInput(dt);

  Step("Update", 4);
  if (SessionManager* sessions = SessionManager::Get()) sessions->Update(dt);

  Step("Update", 5);
  UpdateCategoryVolumes();

  Step("Update", 6);
  if (m_console != nullptr) m_console->Update(dt);

  Step("Update", 7);
  SimulationManager* simulation = SimulationManager::Get();
  simulation->Tick(dt);
  DebugRenderList::Get().Update(dt);

  Step("Update", 8);
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get())
    if (Rs_IoMgr* io = table->GetIoMgr())
      if (Rs_CacheMgr* cache = io->GetCache()) cache->Tick();
  RetireResourceLoads();

  Step("Update", 9);
  if (!console) {
    if (FlashMovieManager* ui = FlashMovieManager::Get()) {
      // This call is made even in a pause or without a player, so menus go on moving. The one with
      // 0 below stands still at those times.
      ui->Advance(dt, 1);
      if (simulation->IsRunning() && HasLocalPlayer() && !IsGamePaused()) {
        // The local player's HUD writes its movies' values first, so that
        // this frame's advance takes them.
        if (LVHUD* hud = GetLocalPlayerHUD()) hud->Update();
        ui->Advance(dt, 0);
      }
    }
  }

  Step("Update", 10);
  if (m_engineFlags & kENGINE_Audio) UpdateAudio(dt);

  Step("Update", 11);
  // Taken before the wait below, so that a long load does not eat into the render budget of the
  // following frames.
  m_updateTime = GameAppSmooth(m_updateTime, GameAppSecondsSince(start), m_smoothing);
  SceneGraph* scene = SceneGraph::Get();
  // Only when the screen is completely covered, where a stall cannot be seen, does the frame wait
  // for all outstanding loads.
  if (scene != nullptr && scene->GetTargets().GetAlpha() == 1.0f && m_config != nullptr &&
      m_config->GetSettings().loadAllOnFadeOut) {
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->WaitForAllPending(true, nullptr);
  }

  Step("Update", 12);
  ++m_frameCount;
  ++AppFrameCounter();
}

// Lays the console out from the display height and the font's line height. The font also travels
// as the context of MeasureConsoleText, so layout and measuring agree.
void GameApp::DrawConsole() {
  SceneGraph* scene = SceneGraph::Get();
  if (m_console == nullptr || scene == nullptr) return;
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  DebugFontRecord* record = GetDebugFontRecord();
  Font* font = record != nullptr ? record->font : nullptr;
  const f32 lineHeight = font != nullptr ? font->lineHeight : DebugFontRecord::kDefaultLineHeight;
  std::vector<DeveloperConsole::DrawText> draws;
  m_console->BuildDrawList(height, lineHeight, &MeasureConsoleText, font, &draws);
  for (const DeveloperConsole::DrawText& draw : draws)
    scene->DrawText(draw.text.c_str(), nullptr, draw.color, draw.x, draw.y);
}

// Returns true only when a frame was built. The reasons to skip one are tested first, so a skipped
// frame touches neither the device nor the timing.
bool GameApp::Render(f32) {
  // A quit in this frame's update has destroyed the window the device draws
  // into (and lays its rectangle out by): nothing is drawn after it.
  if (const KWAppWindow* window = GetAppWindow(); window != nullptr && window->window == nullptr) return false;
  SimulationManager* simulation = SimulationManager::Get();
  const bool match = simulation->IsRunning();
  if (m_skipRender) {
    m_skipRender = false;
    return false;
  }
  if (!IsGamePaused() && match && FirstWorldTick() == m_skipTick) {
    m_skipRender = false;
    return false;
  }
  // Getting here means that the tick has moved on, or that the game is paused or not running, so
  // the wait is over.
  m_skipTick = -1;
  u32 counters[2];
  SimulationFrameCounters(counters);
  // In a running game unchanged counters mean the picture would be the same. While paused or
  // without a simulation the counters stand still, yet frames are drawn, because the interface
  // still moves.
  if (match && !IsGamePaused() && counters[0] == m_lastDrawnFrame[0] && counters[1] == m_lastDrawnFrame[1])
    return false;
  m_lastDrawnFrame[0] = counters[0];
  m_lastDrawnFrame[1] = counters[1];

  GraphicsManager* graphics = GraphicsManager::Get();
  SceneGraph* scene = SceneGraph::Get();
  if (graphics == nullptr || scene == nullptr) return false;
  // HandleInputEvent only asks for a display reset; it is carried out here, between frames.
  graphics->ApplyDisplayReset();
  if (graphics->IsDeviceLost()) {
    // The device is recovered under the hand-off, and this frame is given up.
    scene->AcquireDevice();
    graphics->RecoverLostDevice();
    scene->ReleaseDevice();
    return false;
  }
  const s32 budget = RenderBudgetMs(m_updateTime, m_renderTime, m_presentTime);
  // Waits for the pending frame no longer than the simulation step can spare. If it is still not
  // done, this frame is dropped so that the next update is not late.
  if (!scene->WaitForPendingFrame(u32(budget))) return false;
  // The clock starts after the wait, so m_renderTime holds building time only and the budget does
  // not shrink because of its own waiting.
  const u64 start = GameAppTimeStamp();
  BeginSceneFrame(*scene);
  DrawConsole();
  FinishSceneFrame(*scene);
  m_renderTime = GameAppSmooth(m_renderTime, GameAppSecondsSince(start), m_smoothing);
  return true;
}

void GameApp::BeginSceneFrame(SceneGraph& scene) {
  scene.PrepareBuildFrame();
  scene.SetDrawChannel(0);
  scene.ResetFrameItemCount();
}

// With a local player the camera manager chooses the camera, otherwise the debug camera is used.
// If neither gives a CoCamera, the scene is still built, with a null view.
void GameApp::FinishSceneFrame(SceneGraph& scene) {
  Entity* camera = HasLocalPlayer() && CameraManager::Get() != nullptr ? CameraManager::Get()->GetRenderCamera()
                                                                       : GetDebugCamera();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  SceneViewCamera view;
  if (lens != nullptr) lens->DescribeForScene(view);
  scene.BuildFrame(lens != nullptr ? &view : nullptr);
}

void GameApp::Present() {
  const u64 start = GameAppTimeStamp();
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  // The lock covers only the snapshots; the frame is submitted after it is released, so whoever
  // finishes a frame is not held up by the submission.
  scene->LockFrameFinish();
  scene->PrepareSnapshots();
  scene->UnlockFrameFinish();
  scene->SubmitFrame();
  m_presentTime = GameAppSmooth(m_presentTime, GameAppSecondsSince(start), m_smoothing);
}

// An empty client area keeps the old targets, since none can be made with a zero side. They are
// rebuilt when the window has a size again.
void GameApp::OnResize() {
  if (m_clientWidth != 0 && m_clientHeight != 0) {
    RecreateSceneTargets();
    if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->MarkSizeChanged();
  }
  UpdateDebugCameraViewport();
}

bool GameApp::OnWindowMessage(const plat::WindowEvent& event) {
  if (!(m_engineFlags & kENGINE_Console)) HandleMouseMessage(event);
  // The window tells of its new size itself; there is no device to do it.
  if (event.type == plat::WindowEventType::Resize) {
    // The size is read first, because OnResize decides by it whether to rebuild the targets.
    RefreshClientSize();
    OnResize();
  }
  return false;
}

// Alt+Return is taken here as the full-screen switch. Every other event goes to the debug camera,
// and only while that camera is in use; otherwise it is reported as not handled.
bool GameApp::HandleInputEvent(const InputEvent& event) {
  if (event.type != kINPUTEVENT_Button || event.code != s32(kInputKeyReturn) || !event.alt) {
    // Everything else may fly the debug camera.
    if (!IsDebugCameraMode()) return false;
    auto* controller = GetDebugCamera()->GetComponent<CoDebugCameraController>();
    return controller != nullptr && controller->HandleInputEvent(event);
  }
  SceneGraph* scene = SceneGraph::Get();
  // Held across the request and the rebuilding, so no frame is drawn in between.
  // RecreateSceneTargets acquires the device again inside, so the hand-off has to allow nesting.
  if (scene != nullptr) scene->AcquireDevice();
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->RequestDisplayReset();
  RecreateSceneTargets();
  if (scene != nullptr) scene->ReleaseDevice();
  return true;
}

// Takes the systems down with the users of a thing before the thing itself. It also runs after a
// failed start-up, so flags and null tests decide what there is to undo, and they are reset as
// each part goes.
void GameApp::Shutdown() {
  const bool console = (m_engineFlags & kENGINE_Console) != 0;
  const bool graphics = (m_engineFlags & kENGINE_Graphics) != 0;

  Step("Shutdown", 1);
  // The game ends while its worlds and the scene are still there to be cleaned up.
  if (HasLocalPlayer()) EndCurrentGame();

  Step("Shutdown", 2);
  // The render thread stops before anything it may be drawing from is taken apart.
  if (SceneGraph* scene = SceneGraph::Get()) scene->StopRenderThread();

  Step("Shutdown", 3);
  DebugRenderList::Get().Clear();
  // The debug camera goes with the worlds.
  m_debugCamera.Release();
  SetDisplayFadeToBlackHook(nullptr, nullptr);
  SetMissionLoadingScreenHook(nullptr);
  if (SimulationManager::Get()->IsInitialised()) SimulationManager::Get()->Shutdown();

  Step("Shutdown", 4);
  HeightfieldRsMgr::Get().FreeDefaultBuffer();
  delete m_console;
  m_console = nullptr;
  SetCurrentScriptState(nullptr);

  Step("Shutdown", 5);
  // Taken away before the movie manager it feeds is shut down.
  SetInterfaceRenderTargetSink(nullptr);
  if (graphics && !console) FlashMovieManager::Shutdown();
  if (m_engineFlags & kENGINE_Audio) ShutdownAudio();

  Step("Shutdown", 6);
  if (m_inputOpen) {
    ShutdownInputMapping();
    ShutdownInputDevices();
    g_inputDeviceManager->listener = nullptr;
    m_inputOpen = false;
  }

  Step("Shutdown", 7);
  DestroyLevelList();

  Step("Shutdown", 8);
  // The font and the scene managers need the graphics manager, so they go before step 9 destroys
  // it.
  if (graphics && !console) {
    if (GraphicsManager* manager = GraphicsManager::Get())
      if (FontManager* fonts = manager->GetFontManager()) fonts->DestroyFont(&m_debugFont);
    m_debugFont = nullptr;
    DestroyDebugFontRecord();
    ClimateManager::Shutdown();
    if (SceneGraph* scene = SceneGraph::Get()) scene->StopRenderThread();
    // Effects and particles go before the scene graph, whose dispatcher the particle manager works
    // with.
    EffectManager::Destroy();
    ParticleManager::Destroy();
    DestroySceneGraph();
    CameraManager::Destroy();
    ResidencyManager::ReleaseAll();
    DestroyResidencyManager();
    // Texture sets nobody holds any more go now, not at the next creation.
    TextureSet::Purge();
  }

  Step("Shutdown", 9);
  if (graphics) {
    BindTileResourceKinds(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
    DestroyGraphicsManager();
    // Cleared only after the manager is gone, since it may still call the host while it is being
    // destroyed.
    SetGraphicsHost(nullptr);
  }

  Step("Shutdown", 10);
  delete m_frameTimers;
  m_frameTimers = nullptr;

  Step("Shutdown", 11);
  // From here GetScriptState returns null. The console and the interface, which were both given
  // that state, went in steps 4 and 5.
  delete m_config;
  m_config = nullptr;

  Step("Shutdown", 12);
  RemoveLoadingMessagePump();
  // Set only after Rs_Init succeeded, so a start-up that failed earlier does not close a resource
  // system that never opened.
  if (m_resourcesStarted) {
    Rs_Exit();
    m_resourcesStarted = false;
  }

  Step("Shutdown", 13);
  Step("Shutdown", 14);
  // Stopping networking also frees the message factory registry.
  if (m_networkingStarted) StopNetworking();
  m_networkingStarted = false;

  Step("Shutdown", 15);
  ScratchBlock::Release();
  SetMessageBoxDeviceLock(nullptr, nullptr);
  SimGamepadTable::Get().ClearAll();
}
