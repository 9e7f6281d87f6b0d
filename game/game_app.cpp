#include "game/game_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/build_info.h"
#include "app/type_registration.h"
#include "app/app_hooks.h"
#include "app/command_line.h"
#include "app/folders.h"
#include "app/input/input_config.h"
#include "app/input/input_mapping.h"
#include "app/input_devices.h"
#include "app/resource_frame.h"
#include "app/script/app_config.h"
#include "app/script/script_bundle.h"
#include "app/script/script_host.h"
#include "audio/category_volume.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "game/sample_entities.h"
#include "game/script_enums.h"
#include "game/session/session_manager.h"
#include "game/showcase_component.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_database.h"
#include "object/simulation/simulation_demo.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/window.h"
#include "platform/window_headless.h"
#include "render/device/graphics_manager.h"
#include "resource/clumps/clump.h"
#include "resource/clumps/clump_database.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "ui/flash_movie_manager.h"

namespace {

constexpr u32 kGameEngineFlags = 0xB3;

// How the shell reaches the subsystems above it.
class GameHooks : public KWAppHooks {
public:
  bool HasGraphics() override { return GraphicsManager::Get() != nullptr; }
  bool IsFullScreen() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    return graphics && graphics->IsFullScreen();
  }
  void PresentOnce() override {
    if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->Present();
  }
  void MarkDeviceLost() override {
    if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->MarkDeviceLost();
  }
  void SetCategoryMuted(const Name& category, bool muted) override { ::SetCategoryMuted(category, muted); }
  void CloseSessionRecording() override {
    if (SessionManager* sessions = SessionManager::Get())
      if (GameSession* session = sessions->GetCurrentSession()) session->CloseRecording();
  }
};

GameHooks g_gameHooks;

void UiMouseState(bool leftDown, s32 y, s32 x) {
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->QueueMouseState(leftDown, y, x);
}

void UiMouseWheel(s32 x, s32 y, s32 delta) {
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->QueueMouseWheel(x, y, delta);
}

// The game's input-event handler. Game input comes through the virtual
// gamepads; the raw events have no reader yet.
void OnInputEvent(const InputEvent&) {}

// Player 0's button edges as the mapping saw them this frame.
void LogPlayerPadEdges() {
  PlayerInput* player = GetPlayerInput(0);
  if (player == nullptr) return;
  const VirtualGamepad& pad = player->pad;
  for (s32 b = 0; b < VirtualGamepad::kButtonCount; ++b) {
    if (!pad.justPressed[b] && !pad.justReleased[b]) continue;
    const char* name = GetButtonName(b);
    Log::Print(kLOGCHAN_Input, kLOG_Info + 1, "input: player 0 %s %s", name != nullptr ? name : "?",
               pad.justPressed[b] ? "pressed" : "released");
  }
}

bool IsKeyTakenByRemap(s32 code) { return IsRemapInUse(code); }

// The configured game buttons and the text substitutions of their aliases.
void LoadInputConfiguration() {
  RsRef<ControllerConfig> controls(
      ResolveResourceIdLocked("Gameplay/Controls/Default", RsTypeOf<ControllerConfig>::Descriptor()));
  RsRef<InputAliases> aliasRef(ResolveResourceIdLocked("UI/Input/Aliases", RsTypeOf<InputAliases>::Descriptor()));
  ControllerConfig* config = GetResource(controls);
  InputAliases* aliases = GetResource(aliasRef);
  if (config == nullptr || aliases == nullptr) {
    Log::Print(kLOGCHAN_Input, kLOG_Warning, "input: %s did not load",
               config == nullptr ? "Gameplay/Controls/Default" : "UI/Input/Aliases");
    return;
  }
  Array<InputSubstitution> substitutions;
  ApplyInputAliases(*aliases, substitutions, *config);
  Log::Print(kLOGCHAN_2, kLOG_Info, "input: %u text substitutions, first %s = %s", substitutions.Count(),
             substitutions.IsEmpty() ? "-" : substitutions[0].alias.Text(),
             substitutions.IsEmpty() ? "-" : substitutions[0].buttonName);
}

void CloseOnSignal(int) { plat::DefaultHeadlessWindowSystem().RequestClose(); }

// Set when the program cannot start for want of its data; it then ends
// with a non-zero exit code.
bool g_dataFolderMissing = false;

// The program's log lines (the warnings and errors, and the start-up
// report of its folders) go to standard error, apart from what it prints.
void PrintLogLine(void*, int, int, const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

// "Prototype Init": reads the prototype files while the rest of start-up
// goes on. Its stack leaves room for the recursion of nested Apply entries
// and inline prototypes.
constexpr u32 kPrototypeInitStackSize = 1u << 20;
Thread* g_prototypeInit = nullptr;

int RunPrototypeInit(Thread*, void*) {
  LoadPrototypeFiles();
  return 0;
}

void StartPrototypeInit() {
  g_prototypeInit = new Thread(&RunPrototypeInit, nullptr, "Prototype Init", kPrototypeInitStackSize);
  if (g_prototypeInit != nullptr && !g_prototypeInit->Resume()) {
    // The thread could not start: load on this thread instead.
    delete g_prototypeInit;
    g_prototypeInit = nullptr;
    LoadPrototypeFiles();
  } else if (g_prototypeInit == nullptr) {
    LoadPrototypeFiles();
  }
}

// Nothing is built from prototypes before this returns.
void FinishPrototypeInit() {
  if (g_prototypeInit != nullptr) {
    g_prototypeInit->SetPriority(Thread::kPriorityTimeCritical);
    g_prototypeInit->Join(-1);
    delete g_prototypeInit;
    g_prototypeInit = nullptr;
  }
  Log::Print(kLOGCHAN_2, kLOG_Info, "prototypes: %u loaded", GetPrototypeCount());
}

// The members of a clump whose rows hold their object, or -1 while one
// is still loading.
s32 CountLoadedMembers(const Clump* clump) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return -1;
  s32 loaded = 0;
  for (u32 i = 0; i < clump->GetMemberCount(); ++i) {
    const s32 handle = clump->GetMember(i);
    if ((u32(handle) & 1u) == 0) continue;
    const u32 row = u32(handle) >> 4;
    if ((table->GetState(row) & kRSROW_Pending) != 0) return -1;
    if (table->GetLoadedObject(row) != nullptr) ++loaded;
  }
  return loaded;
}

enum class Backend { Auto, Sdl, Headless };

Backend BackendFromCommandLine(int argc, char** argv) {
  Backend backend = Backend::Auto;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "-sdl") == 0) backend = Backend::Sdl;
    if (strcasecmp(argv[i], "-headless") == 0) backend = Backend::Headless;
  }
  return backend;
}

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && x11[0]) || (wayland && wayland[0]);
}

}  // namespace

WispApp::WispApp() : KWApp(kGameEngineFlags, 720, 1280), m_frameLimit(kDefaultSimulationFrames) {}

WispApp::~WispApp() {
  // A start-up that failed did not run Shutdown.
  delete m_config;
}

bool WispApp::Initialize() {
  DataFolders folders;
  DiscoverFolders(ReadFolderEnvironment(), &folders);
  if (!ReportFolders(folders)) {
    g_dataFolderMissing = true;
    return false;
  }
  ApplyFolders(folders);
  InstallAppFoundationHooks((m_engineFlags & kENGINE_Console) != 0);
  // Configuration first: the settings decide how resources are mounted.
  m_config = new AppConfig;
  if (m_config->CreateScriptState()) {
    const u32 ran = m_config->LoadConfigFiles();
    for (u32 i = 0; i < AppConfig::kConfigFileCount; ++i)
      Log::Print(kLOGCHAN_2, kLOG_Info, "config: %s %s", AppConfig::kConfigFiles[i],
                 (ran & (1u << i)) != 0 ? "ran" : "did not run");
  }
  const EngineSettings& settings = m_config->ApplyConfig();
  Log::Print(kLOGCHAN_2, kLOG_Info, "config: UsePackfiles %s", settings.usePackfiles ? "on" : "off");
  if (!Rs_Init()) {
    g_dataFolderMissing = true;  // a listed pack cannot be opened
    return false;
  }
  for (u32 i = 0; i < GetMountedFileCount(); ++i) {
    RsFile* pack = GetMountedFile(i);
    Log::Print(kLOGCHAN_2, kLOG_Info, "pack: %s, %u entries", pack->GetPath(), pack->GetCount());
  }
  // Every read of resource data goes through the two I/O threads, and
  // background constructions run on the resource thread; they stop with
  // the resource system (Rs_Exit).
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) {
    if (Rs_IoMgr* io = table->GetIoMgr()) io->Start();
    table->StartResourceThread();
  }
  LoadDataBuildStamp(settings.useIntermediateData);
  std::printf("Lanternvale: code build %u, data build %u\n", GetCodeBuildVersion(), GetDataBuildVersion());
  std::fflush(stdout);
  // What the game keeps resident from the start: pinned for the whole run
  // and asked for at level 1, without waiting.
  if (!LoadClumpDatabase("Data/Main.Clumps"))
    Log::Print(kLOGCHAN_2, kLOG_Warning, "Data/Main.Clumps: no clump database");
  m_alwaysLoad = Clump::CreateByName("Always.Load");
  m_alwaysLoadReported = false;
  if (m_alwaysLoad != nullptr) {
    Clump::PinAll(m_alwaysLoad);
    Clump::Preload(m_alwaysLoad, 1);
  }
  InstallLoadingMessagePump();
  RegisterEngineTypes();
  RegisterScriptEnums();
  ReadUnmungedList(settings.useIntermediateData);
  RegisterShowcaseTypes();
  StartPrototypeInit();

  plat::Window* window = m_window ? m_window->window : nullptr;
  if ((m_engineFlags & kENGINE_Graphics) && !(m_engineFlags & kENGINE_Console)) {
    s32 width = m_width, height = m_height;
    if (!CreateGraphicsManager(&width, &height, m_displayFlags, window)) {
      FinishPrototypeInit();
      return false;
    }
    RefreshClientSize();
  }
  m_sessions = new SessionManager;
  m_ui = new FlashMovieManager;

  InputDeviceManager& input = *g_inputDeviceManager;
  input.listener = OnInputEvent;
  input.uiMouseState = UiMouseState;
  input.uiMouseWheel = UiMouseWheel;
  input.isKeySuppressed = IsKeyTakenByRemap;
  if (!(m_engineFlags & kENGINE_Console)) {
    CreateInputDevices(window);
    m_inputOpen = true;
  }
  m_sessions->GetProfile();
  // Every game is a session: until the game's own start takes over, a
  // single-machine session is hosted at once.
  m_sessions->CreateGame(kHT_None, false);
  Clump* scripts = BuildScriptBundle();
  if (scripts != nullptr) Clump::LoadBlocking(scripts);
  if (m_inputOpen) InitInputMapping();
  LoadInputConfiguration();
  FinishPrototypeInit();
  const bool booted = m_config->RunBootScript();
  Log::Print(kLOGCHAN_2, kLOG_Info, "boot: Data/Config/boot.lua %s", booted ? "ran" : "did not run");
  DestroyScriptBundle(scripts);
  SetCurrentScriptState(m_config->GetState());
  StartSimulation();
  m_simulating = true;
  const SampleBuildCounts built = BuildSampleEntities("Pumpkin");
  Log::Print(kLOGCHAN_2, kLOG_Info, "entities: %u built from compiled prototypes, %u by reading their bodies",
             built.compiled, built.interpreted);
  PrintShowcaseLights("before", stdout);
  return true;
}

void WispApp::ParseCommandLine(int argc, char** argv) {
  KWApp::ParseCommandLine(argc, argv);
  // Anything but a plain count is ignored with a warning, as the other
  // numeric switches are.
  ApplyCountSwitch(argc, argv, "-simframes", &m_frameLimit);
}

void WispApp::Shutdown() {
  if (m_simulating) {
    PrintShowcaseLights("after", stdout);
    FinishSimulation(m_frames, nullptr, stdout);
  }
  m_simulating = false;
  ShutdownInputMapping();
  if (m_inputOpen) ShutdownInputDevices();
  m_inputOpen = false;
  InputDeviceManager& input = *g_inputDeviceManager;
  input.isKeySuppressed = nullptr;
  input.listener = nullptr;
  input.uiMouseState = nullptr;
  input.uiMouseWheel = nullptr;
  delete m_ui;
  m_ui = nullptr;
  delete m_sessions;
  m_sessions = nullptr;
  DestroyGraphicsManager();
  RemoveLoadingMessagePump();
  Clump::Delete(m_alwaysLoad);
  m_alwaysLoad = nullptr;
  SetCurrentScriptState(nullptr);
  delete m_config;
  m_config = nullptr;
  Rs_Exit();
  CategoryVolume::DestroyAll();
  Log::SetMessageBoxHook(nullptr);
}

void WispApp::Update(f32 dt) {
  ServiceResourcesAtUpdateStart();
  ++AppFrameCounter();
  PollInputDevices();
  if (m_inputOpen) {
    UpdateInput(dt);
    LogPlayerPadEdges();
  }
  if (m_alwaysLoad != nullptr && !m_alwaysLoadReported && Clump::IsLoaded(m_alwaysLoad)) {
    const s32 loaded = CountLoadedMembers(m_alwaysLoad);
    if (loaded >= 0) {
      Log::Print(kLOGCHAN_2, kLOG_Info, "Always.Load: %d resources loaded", loaded);
      m_alwaysLoadReported = true;
    }
  }
  if (m_sessions) m_sessions->Update(dt);
  if (m_simulating) {
    SimulationManager* simulation = SimulationManager::Get();
    simulation->Tick(dt);
    // "LockSimToFramerate" holds for the frame it was asked in only.
    if (SimWorld* game = simulation->GetWorld(WORLD_Game)) game->SetLockedToFrameRate(false);
  }
  RetireResourceLoads();
  if (m_ui) m_ui->Advance(dt, 0);
  ++m_frames;
  if (m_frameLimit != 0 && m_frames >= m_frameLimit && !IsClosing()) Quit();
}

bool WispApp::Render(f32) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (!graphics) return false;
  graphics->FrameCheck();
  return true;
}

void WispApp::Present() {
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->Present();
}

void WispApp::EndFrame() { ServiceResourcesAfterFrame(); }

bool WispApp::OnWindowMessage(const plat::WindowEvent& event) {
  HandleMouseMessage(event);
  if (event.type == plat::WindowEventType::Resize) {
    RefreshClientSize();
    OnResize();
  }
  return false;
}

int RunLanternvale(int argc, char** argv) {
  Backend backend = BackendFromCommandLine(argc, argv);
  bool sdl = false;
  if (backend == Backend::Sdl || (backend == Backend::Auto && HasDisplay())) {
    sdl = plat::InstallSdlPlatform();
    if (!sdl && backend == Backend::Sdl) {
      std::fprintf(stderr, "Lanternvale: no display can be opened for the SDL window\n");
      return 1;
    }
  }
  if (!sdl) {
    std::signal(SIGINT, CloseOnSignal);
    std::signal(SIGTERM, CloseOnSignal);
  }
  std::printf("Lanternvale: %s window\n", sdl ? "SDL2" : "headless");
  std::fflush(stdout);

  // The loader lets only this thread build whatever finished loading.
  Thread::InitMainThread();
  Log::AddListener(&PrintLogLine, nullptr);
  // Resource types register before any thread starts.
  RegisterResourceTypes();
  RegisterInputResourceTypes();
  RegisterBuildStampType();
  RegisterNetMessageTypes();
  StartNetworking();
  SetKWAppHooks(&g_gameHooks);
  g_dataFolderMissing = false;
  WispApp* app = new WispApp;
  int result = app ? RunKWApp(app, argc, argv) : 1;
  if (result == 0 && g_dataFolderMissing) result = 1;
  SetKWAppHooks(nullptr);
  StopNetworking();
  Log::RemoveListener(nullptr, &PrintLogLine);
  if (sdl) plat::RemoveSdlPlatform();
  ScratchBlock::Release();
  return result;
}
