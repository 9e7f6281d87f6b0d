#include "game/wisp_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/build_info.h"
#include "app/app_hooks.h"
#include "app/command_line.h"
#include "app/input/input_config.h"
#include "app/input/input_mapping.h"
#include "app/input_devices.h"
#include "app/resource_frame.h"
#include "app/script/app_config.h"
#include "audio/category_volume.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "game/sample_entities.h"
#include "game/session/checkpoint_records.h"
#include "game/script_enums.h"
#include "game/script_sample.h"
#include "game/session/game_profile.h"
#include "game/session/level_registry.h"
#include "game/session/options_report.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/showcase_component.h"
#include "net/messages/net_message.h"
#include "net/lobby/lobby_messages.h"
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

// Prints whether every tag is back at its start values, naming each that
// is not; true when all are.
bool ReportTagStatistics(const MemTagSnapshot& start) {
  const MemTagSnapshot now = TakeMemTagSnapshot();
  bool same = true;
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) {
    if (now.count[tag] == start.count[tag] && now.bytes[tag] == start.bytes[tag]) continue;
    same = false;
    std::printf("Lanternvale: memory tag %s: %d blocks, %d bytes (at start %d blocks, %d bytes)\n", MemTagName(tag),
                now.count[tag], now.bytes[tag], start.count[tag], start.bytes[tag]);
  }
  if (same) std::printf("Lanternvale: memory tags back at their start values\n");
  std::fflush(stdout);
  return same;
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

WispApp::WispApp() : GameApp(kGameEngineFlags, 720, 1280), m_frameLimit(kDefaultSimulationFrames) {}

WispApp::~WispApp() { delete m_sessions; }

bool WispApp::RegisterTypes() {
  if (!GameApp::RegisterTypes()) {
    g_dataFolderMissing = true;  // a listed pack cannot be opened
    return false;
  }
  for (u32 i = 0; i < GetMountedFileCount(); ++i) {
    RsFile* pack = GetMountedFile(i);
    Log::Print(kLOGCHAN_2, kLOG_Info, "pack: %s, %u entries", pack->GetPath(), pack->GetCount());
  }
  RegisterScriptEnums();
  RegisterShowcaseTypes();
  RegisterCheckpointRecordTypes();
  WispRules::GetStaticType();
  return true;
}

bool WispApp::Initialize() {
  // The profile's options are the input bindings' remaps: the session
  // manager comes before the engine opens the input devices. The profile
  // itself reads "options.sav", so it waits for the user folder.
  m_sessions = new WispSessionManager;
  InputDeviceManager& input = *g_inputDeviceManager;
  input.uiMouseState = UiMouseState;
  input.uiMouseWheel = UiMouseWheel;
  input.isKeySuppressed = IsKeyTakenByRemap;
  if (!GameApp::Initialize()) {
    if (GetConfig() == nullptr) g_dataFolderMissing = true;
    return false;
  }
  std::printf("Lanternvale: code build %u, data build %u\n", GetCodeBuildVersion(), GetDataBuildVersion());
  std::fflush(stdout);
  if (GameProfile* profile = m_sessions != nullptr ? m_sessions->GetProfile() : nullptr) {
    PrintOptionsSource(*profile, stdout);
    m_profileLoaded = true;
  }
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
  LoadInputConfiguration();
  // Every game is a session: until the game's own start takes over, a
  // single-machine session is hosted at once.
  if (m_sessions != nullptr) m_sessions->CreateGame(kHT_None, false);
  Log::Print(kLOGCHAN_2, kLOG_Info, "prototypes: %u loaded", GetPrototypeCount());
  // The worlds run from the match start on: the session's gateway sets the
  // running word when its first rows begin, and the game world then steps
  // only on the gateway's rows.
  SimulationManager::Get()->CreateWorlds();
  m_simulating = true;
  const SampleBuildCounts built = BuildSampleEntities("Pumpkin");
  Log::Print(kLOGCHAN_2, kLOG_Info, "entities: %u built from compiled prototypes, %u by reading their bodies",
             built.compiled, built.interpreted);
  PrintShowcaseLights("before", stdout);
  RunScriptLibrarySample(stdout);
  return true;
}

void WispApp::ApplyConfig() {
  AppConfig* config = GetConfig();
  if (config != nullptr) config->RunConfigString(kGameSettingsString);
  GameApp::ApplyConfig();
  if (config != nullptr) {
    ReadGameSettings(config->GetConfigTable(), &m_settings);
  } else {
    m_settings = GameSettings();
  }
  m_settings.audio.engineFlag40 = (GetEngineFlags() & kENGINE_AudioStartupFlag) != 0;
  if (m_settings.HasRequiredResourceMem()) SetRequiredResourceMemory(m_settings.RequiredResourceMemBytes());
}

AppInitParams WispApp::GetAudioInitParams() { return m_settings.audio; }

void WispApp::CreateLevelList() {
  GameApp::CreateLevelList();
  LevelRegistry* registry = LevelRegistry::Get();
  if (registry == nullptr) return;
  for (u32 i = 0; i < m_settings.devMaps.Count(); ++i) {
    const DevMapSetting& map = m_settings.devMaps[i];
    registry->AddLevel(LevelRegistry::kFirstAddedId + i, map.a.CStr(), map.b.CStr(), map.c.CStr());
  }
  for (u32 i = 0; i < m_settings.skirmishMissions.Count(); ++i) {
    const SkirmishMissionSetting& mission = m_settings.skirmishMissions[i];
    registry->AddMission(i, mission.name.CStr(), mission.mission.CStr());
  }
  registry->LogContents();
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
    // The step counts, printed before the engine shuts the worlds down.
    SimulationRunResult result;
    SimulationManager* simulation = SimulationManager::Get();
    for (s32 i = 0; i < 4; ++i) {
      SimWorld* world = simulation->GetWorld(i);
      result.steps[i] = world != nullptr ? world->GetStepCount() : 0;
    }
    std::printf("Simulated %u frames: WORLD_Game %u, WORLD_FX %u, WORLD_Debug %u, WORLD_Anvilworks %u steps\n",
                m_frames, result.steps[0], result.steps[1], result.steps[2], result.steps[3]);
    std::fflush(stdout);
  }
  m_simulating = false;
  Clump::Delete(m_alwaysLoad);
  m_alwaysLoad = nullptr;
  if (m_profileLoaded && m_sessions != nullptr && m_sessions->GetProfile() != nullptr)
    SaveOptionsAndCheckRoundTrip(*m_sessions->GetProfile(), stdout);
  m_profileLoaded = false;
  GameApp::Shutdown();
  InputDeviceManager& input = *g_inputDeviceManager;
  input.isKeySuppressed = nullptr;
  input.uiMouseState = nullptr;
  input.uiMouseWheel = nullptr;
  delete m_sessions;
  m_sessions = nullptr;
  CategoryVolume::DestroyAll();
  Log::SetMessageBoxHook(nullptr);
}

void WispApp::Update(f32 dt) {
  // The single-machine session is ready after its first updates: the
  // local player's info then makes its slot a human one, and once it has
  // the gateway starts (it begins with the next session update).
  GameSession* session = m_sessions != nullptr ? m_sessions->GetCurrentSession() : nullptr;
  if (session != nullptr && !m_gatewayStarted) {
    SetupData* setup = session->GetSetup();
    if (setup != nullptr && setup->GetNumHumanPlayers() > 0) {
      m_sessions->StartGame();
      m_gatewayStarted = true;
      session->LogSetup();
    } else if (!m_playerInfoSent) {
      // The campaign's level and mission, by their registry ids.
      session->SetMapFile(m_settings.campaignLevel.CStr());
      session->SetMissionFile(m_settings.campaignGameMission.CStr());
      NetMsgPlayerInfo info(true);
      m_sessions->SendToCurrentSession(info);
      m_playerInfoSent = true;
    }
  }
  GameApp::Update(dt);
  if (m_inputOpen) LogPlayerPadEdges();
  if (m_alwaysLoad != nullptr && !m_alwaysLoadReported && Clump::IsLoaded(m_alwaysLoad)) {
    const s32 loaded = CountLoadedMembers(m_alwaysLoad);
    if (loaded >= 0) {
      Log::Print(kLOGCHAN_2, kLOG_Info, "Always.Load: %d resources loaded", loaded);
      m_alwaysLoadReported = true;
    }
  }
  // "LockSimToFramerate" holds for the frame it was asked in only.
  if (m_simulating)
    if (SimWorld* game = SimulationManager::Get()->GetWorld(WORLD_Game)) game->SetLockedToFrameRate(false);
  ++m_frames;
  if (m_frameLimit != 0 && m_frames >= m_frameLimit && !IsClosing()) Quit();
}

void WispApp::EndFrame() { ServiceResourcesAfterFrame(); }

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

  // Resource types register before any thread starts.
  RegisterResourceTypes();
  RegisterInputResourceTypes();
  RegisterBuildStampType();
  const MemTagSnapshot start = TakeMemTagSnapshot();
  RegisterNetMessageTypes();
  // The loader lets only this thread build whatever finished loading.
  Thread::InitMainThread();
  Log::AddListener(&PrintLogLine, nullptr);
  SetKWAppHooks(&g_gameHooks);
  g_dataFolderMissing = false;
  WispApp* app = new WispApp;
  int result = app ? RunKWApp(app, argc, argv) : 1;
  if (result == 0 && g_dataFolderMissing) result = 1;
  SetKWAppHooks(nullptr);
  Log::RemoveListener(nullptr, &PrintLogLine);
  if (sdl) plat::RemoveSdlPlatform();
  ScratchBlock::Release();
  ReportTagStatistics(start);
  return result;
}
