#include "game/wisp_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "anim/anim_enums.h"
#include "anim/co_soft_shadow.h"
#include "anim/pose_hooks_adapter.h"
#include "app/build_info.h"
#include "app/developer_console.h"
#include "app/app_hooks.h"
#include "app/command_line.h"
#include "app/debug/debug_script_bindings.h"
#include "app/input/input_config.h"
#include "app/input/input_mapping.h"
#include "app/input_devices.h"
#include "app/quit_request.h"
#include "app/resource_frame.h"
#include "app/script/app_config.h"
#include "app/script/lua_table_ref.h"
#include "audio/audio_report.h"
#include "audio/audio_system.h"
#include "audio/category_volume.h"
#include "audio/music_service.h"
#include "audio/sound_components.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "object/values/sound_cue.h"
#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "camera/camera_operator_data.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/co_camera_volume.h"
#include "camera/cutscene_camera_commands.h"
#include "camera/game_camera_controller.h"
#include "core/log/log.h"
#include "cutscene/cutscene_manager.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "core/text/language.h"
#include "core/text/line_code.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/time/timer.h"
#include "core/threads/thread.h"
#include "game/game_cutscene_helpers.h"
#include "game/script/cutscene_script_library.h"
#include "game/battle/co_monster_encounter.h"
#include "game/interaction/co_ability_target.h"
#include "game/interaction/co_camera_interest.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/co_player_celebration.h"
#include "game/interaction/co_player_start.h"
#include "game/interaction/co_cutscene_trigger.h"
#include "game/interaction/co_environment_trigger.h"
#include "game/interaction/co_physics_trigger.h"
#include "game/interaction/co_scope_trigger.h"
#include "game/interaction/co_spline.h"
#include "game/interaction/co_player_trigger.h"
#include "game/interaction/co_requirements.h"
#include "game/interaction/co_treasure.h"
#include "game/interaction/co_waypoint_walking.h"
#include "game/interaction/unlockables.h"
#include "game/interaction/co_zipline.h"
#include "game/interaction/co_transport_station_volume.h"
#include "game/interaction/travel_types.h"
#include "game/interaction/co_apple_bobbing_bucket.h"
#include "game/interaction/co_bobbing_apple.h"
#include "game/interaction/co_zuzirez_power_required_volume.h"
#include "game/interaction/world_object_types.h"
#include "game/interaction/prop_choice_types.h"
#include "game/interaction/interaction_frame_skip.h"
#include "game/mission/dialog/dialog_actions.h"
#include "game/mission/talk/co_talking.h"
#include "game/mission/talk/co_vivid_contact.h"
#include "game/mission/voice/co_voice.h"
#include "game/mission/mission_script_functions.h"
#include "game/player/co_controller_ai.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "game/player/inventory/zuzirez_requests.h"
#include "game/player/outfit/co_outfit.h"
#include "game/player/co_team.h"
#include "game/session/achievement_id_map.h"
#include "game/session/leveled_up_message.h"
#include "game/session/lv_save_game_data.h"
#include "game/popup_done_message.h"
#include "game/app_script_bindings.h"
#include "game/session/checkpoint_records.h"
#include "game/session/dlc_manifest.h"
#include "game/script/ambient_animator_script.h"
#include "game/script/path_script_library.h"
#include "game/script/simulation_script.h"
#include "anim/resource/anim_event_kinds.h"
#include "game/battle/battle_script_library.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "game/battle/co_battle_projectile.h"
#include "game/battle/battle_anim_events.h"
#include "effects/co_effect.h"
#include "effects/co_fade_out.h"
#include "game/script_enums.h"
#include "game/session/game_profile.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "nav/actions/action_types.h"
#include "world/climate/climate_manager.h"
#include "world/climate/climate_script.h"
#include "world/level/placed_objects.h"
#include "world/scope/object_scope.h"
#include "world/tiles/tile_cache_script.h"
#include "game/session/level_registry.h"
#include "game/session/session_manager_callbacks.h"
#include "game/session/session_table.h"
#include "game/session/wisp_session_manager.h"
#include "anim/attach/attachment_point_table.h"
#include "anim/resource/anim_map.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "anim/rig_rs_manager.h"
#include "game/splash_sequence.h"
#include "game/tour/memory_report.h"
#include "game/tour/tour.h"
#include "game/session/options_report.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "game/session/wisp_rules.h"
#include "game/wisp_front_end_host.h"
#include "ui/screens/ingame_gui.h"
#include "net/messages/net_message.h"
#include "net/lobby/lobby_messages.h"
#include "net/lockstep/input_gateway.h"
#include "net/session/host_type.h"
#include "object/entity/domain.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/entity/message.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_database.h"
#include "object/simulation/simulation_demo.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/window.h"
#include "platform/window_headless.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/materials/terrain_material.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/texture_ref.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/device/shaders/uber_shader.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/scene_graph.h"
#include "resource/cache/rs_cache_mgr.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/clumps/clump_database.h"
#include "resource/files/hd_install.h"
#include "resource/files/rs_log.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/screens/front_end.h"
#include "ui/screens/loading_monitor.h"
#include "ui/localisation/line_database.h"
#include "ui/flash/flash_device_renderer.h"
#include "ui/flash/flash_resources.h"
#include "ui/localisation/string_table.h"
#include "ui/localisation/system_line_codes.h"
#include "ui/screens/message_box_queue.h"
#include "ui/screens/popup_screen.h"
#include "ui/screens/tutorial_card_set.h"
#include "world/save/level_save_data.h"
#include "effects/co_render_foliage.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_table.h"
#include "effects/water_effect_table.h"
#include "nav/avoidance/co_obstacle.h"
#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_nav_waypoint.h"
#include "nav/co_path_obstruction.h"
#include "nav/path_system_hooks.h"
#include "physics/collision_shape.h"
#include "physics/physics_rigid_body.h"
#include "physics/shapes/bullet_collision_shape.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_dummy_physics.h"
#include "physics/co_physics.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/sim/co_custom_simulation.h"
#include "physics/sim/co_simulation.h"
#include "physics/sim/co_simulation_d23_tall.h"
#include "resource/names/rs_name_resolver.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/surface/physical_surface_map.h"
#include "world/level/level_hooks_adapter.h"
#include "world/environment_types.h"
#include "world/tiles/tile_manager.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/hooks/session_hooks.h"

extern "C" {
#include <lua.h>
}

namespace {

// The application whose music the battle fade hook keeps.
WispApp* s_battleApp = nullptr;

constexpr u32 kGameEngineFlags = 0xB3;
// A display flag the game always sets.
constexpr u32 kDISPLAY_Always40 = 0x40;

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
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->OnMouse(leftDown, y, x);
}

void UiMouseWheel(s32 x, s32 y, s32 delta) {
  // The client position SDL reports, packed as the wheel message packs it.
  if (FlashMovieManager* ui = FlashMovieManager::Get())
    ui->OnMouseWheel(u32(u16(x)) | (u32(u16(y)) << 16), u32(u16(s16(delta))) << 16);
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
  InstallControllerAliases(substitutions);
  Log::Print(kLOGCHAN_2, kLOG_Info, "input: %u text substitutions, first %s = %s", substitutions.Count(),
             substitutions.IsEmpty() ? "-" : substitutions[0].alias.Text(),
             substitutions.IsEmpty() ? "-" : substitutions[0].buttonName);
}

// Start-up does not read the window: it looks at the quit request.
void CloseOnSignal(int) {
  RequestQuit();
  plat::DefaultHeadlessWindowSystem().RequestClose();
}

// The level's placed objects exist: the current game's rules hear of it.
void TellRulesObjectsSpawned() {
  SessionManager* sessions = SessionManager::Get();
  GameSession* session = sessions != nullptr ? sessions->GetCurrentSession() : nullptr;
  if (GameRules* rules = session != nullptr ? session->GetRules() : nullptr) rules->OnObjectsSpawned();
}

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

// What the session manager asks of the game.
class SessionManagerCallbackImpl : public SessionManagerCallbacks {
public:
  explicit SessionManagerCallbackImpl(WispApp* app) : m_app(app) {}
  void OnGameStarted(GameSession* session) override {
    if (m_app != nullptr) m_app->OnGameStarted(session);
  }
  // The game has nothing to do when the window lost the focus.
  void OnFocusCheck() override {}
  void OnUnloadLevel() override {
    if (m_app != nullptr) m_app->OnUnloadLevel();
  }
  void OnPause() override {
    if (m_app != nullptr) m_app->OnPause();
  }
  void OnResume() override {
    if (m_app != nullptr) m_app->OnResume();
  }

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
  static void operator delete(void* block) noexcept { MemDelete(block); }

private:
  WispApp* m_app;
};

namespace {

constexpr s32 kInvalidGameResource = -16;
// The publisher's logo, shown before the studio's.
constexpr const char* kPublisherLogoTexture = "UI/Textures/PublisherLogo";

// "Worlds/LV_Suburbs/LV_Suburbs.LevelData" -> "LV_Suburbs": the last part
// of the path without its extension.
String LevelNameOfPath(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = std::strrchr(name, '.');
  String out;
  out.SetText(name, dot != nullptr ? s32(dot - name) : -1);
  return out;
}

// ---- The campaign's view of the application

// The application the campaign's hooks answer from (null: none installed).
WispApp* g_campaignApp = nullptr;

bool CampaignLevelChangePending() { return g_campaignApp != nullptr && g_campaignApp->IsLevelPending(); }

const char* CampaignPendingLevel() { return g_campaignApp != nullptr ? g_campaignApp->GetPendingLevel() : ""; }

void CampaignClearPendingLevel() {
  if (g_campaignApp != nullptr) g_campaignApp->SetPendingLevel(nullptr);
}

// The settings' "playerCharacterIsVessa", read when asked, so that a
// script that changed it is heard.
bool CampaignReadPlayerIsVessa(bool* value) {
  const AppConfig* config = g_campaignApp != nullptr ? g_campaignApp->GetConfig() : nullptr;
  if (config == nullptr || !config->GetConfigTable().HasTable()) return false;
  const LuaTableRef& table = config->GetConfigTable();
  const bool present = table.PushField("playerCharacterIsVessa");
  if (present && value != nullptr) *value = lua_toboolean(table.state, -1) != 0;
  // PushField pushes a value (nil included) only when the table exists.
  lua_pop(table.state, 1);
  return present;
}

// The level a save text was written on: the value of its first block
// ({Level=<name>;}). False when the text does not start with that block.
bool ReadSavedLevelPath(const String& text, String& level) {
  if (text.Length() == 0) return false;
  TextInputDataStream stream(text.CStr(), text.Length());
  String value;
  if (!ReadSaveTextLevel(stream, value) || value.Length() == 0) return false;
  level = value;
  return true;
}

// A resource handle, or invalid (-16) when the type or the name is unknown.
s32 ResolveGameResource(const char* name, const char* typeName) {
  const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName(typeName);
  if (type == nullptr || Rs_InstanceMgr::Get() == nullptr) return kInvalidGameResource;
  const s32 handle = ResolveResourceIdLocked(name, type);
  return (u32(handle) & 1u) != 0 ? handle : kInvalidGameResource;
}

// A resolved handle's object, pinned and referenced, loaded at blocking
// priority when it is not in yet (null when it cannot be).
void* LockGameResource(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || (u32(handle) & 1u) == 0) return nullptr;
  const u32 row = u32(handle) >> 4;
  const RsTypeDescriptor* type = table->GetRowDescriptor(row);
  return type != nullptr ? table->Lock(row, type) : nullptr;
}

void UnlockGameResource(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || (u32(handle) & 1u) == 0) return;
  const u32 row = u32(handle) >> 4;
  if (const RsTypeDescriptor* type = table->GetRowDescriptor(row)) table->Unlock(row, type);
}

void RequestBackgroundRow(Rs_InstanceMgr& table, u32 row, const RsTypeDescriptor* type, u32 priority) {
  GetResourceInstance(&table, row, type, priority, false, false, false);
}

void SetNamedCategoryPaused(const char* category, bool paused) {
  if (CategoryVolume* record = CategoryVolume::FindOrCreate(Name::Intern(category)))
    if (record->IsPaused() != paused) record->SetPaused(paused);
}

// The splash sequence's device, resource and window work.
class GameSplashHooks : public SplashHooks {
public:
  bool IsRunning() override { return GetAppRunFlag() && !IsQuitRequested(); }
  bool IsDeviceLost() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    return graphics != nullptr && graphics->IsDeviceLost();
  }
  void RestoreDevice() override {
    if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->RecoverLostDevice();
  }
  explicit GameSplashHooks(Texture* const logos[2]) : m_logos{logos[0], logos[1]} {
    SceneGraph* scene = SceneGraph::Get();
    m_context = scene != nullptr ? scene->GetRenderContext() : nullptr;
  }
  bool BeginFrame() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    return graphics != nullptr && graphics->BeginFrame(m_context);
  }
  // The logo over the whole back buffer through "ImageSpriteCopy", its u
  // range cropped and its colour faded; then the frame is presented.
  void DrawLogo(u32 logo, f32 u0, f32 u1, f32 alpha) override {
    GraphicsManager* graphics = GraphicsManager::Get();
    if (graphics == nullptr) return;
    Texture* backBuffer = graphics->GetBackBuffer();
    if (m_context != nullptr && logo < 2 && m_logos[logo] != nullptr) {
      graphics->GetGfxDevice()->Clear(0xFF000000u);
      m_context->SetRenderTarget(backBuffer, graphics->GetDepthStencil(), false);
      const f32 source[4] = {u0, 0.0f, u1, 1.0f};
      const f32 colour[4] = {alpha, alpha, alpha, 1.0f};
      m_context->DrawFullscreenPass(m_logos[logo], backBuffer, "ImageSpriteCopy", source, nullptr, colour);
    }
    graphics->EndFrame();
    if (graphics->IsDeviceLost()) return;
    graphics->Present();
    graphics->CountFrame();
  }
  void ServiceResources() override {
    ClumpDatabase::ResolveSome();
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (table == nullptr) return;
    Rs_IoMgr* io = table->GetIoMgr();
    Rs_CacheMgr* cache = io != nullptr ? io->GetCache() : nullptr;
    for (int i = 0; i < 4; ++i) {
      table->AdvanceServiceCounter();
      if (cache != nullptr) cache->Tick();
      table->FinishLoads(false, 1, -1);
    }
    table->ServiceConstructionQueue(nullptr, 10, 100, false, -1);
  }
  void Pump() override { PumpMessages(); }

private:
  Texture* m_logos[2];
  RenderContext* m_context = nullptr;
};

}  // namespace

u32 RequestUnloadedResources(Rs_InstanceMgr& table, BackgroundRequestFn request) {
  if (request == nullptr) request = &RequestBackgroundRow;
  u32 requested = 0;
  const u32 rows = table.GetRowCount();
  for (u32 row = 0; row < rows; ++row) {
    if (table.GetObjectWord(row) != 0) continue;
    const RsTypeDescriptor* type = table.GetRowDescriptor(row);
    if (type == nullptr || type->HasFlag(kRSF_NoCompile) || type->HasFlag(kRSF_Unloadable)) continue;
    request(table, row, type, kRsPriority_Background);
    ++requested;
  }
  return requested;
}

WispApp::WispApp()
    : GameApp(kGameEngineFlags, 720, 1280), m_tour(new SampleTour(*this, stdout)), m_frameLimit(kDefaultSimulationFrames) {
  // The script host opens the namespaces with the main state.
  RegisterAppScriptFunctions();
}

Entity* WispApp::GetLocalPlayerEntity() const {
  GameSession* session = m_sessions != nullptr ? m_sessions->GetCurrentSession() : nullptr;
  GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
  return rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
}

WispApp::~WispApp() {
  // The battle fade hook outlives an application; it must not reach this one.
  if (s_battleApp == this) s_battleApp = nullptr;
  delete m_tour;
  if (g_campaignApp == this) RemoveCampaignHooks();
  delete m_popup;
  if (m_frontEnd != nullptr) RemoveWispFrontEndHost();
  delete m_frontEnd;
  delete m_loadingMonitor;
  delete m_sessions;
  delete m_sessionCallbacks;
}

void WispApp::RegisterScriptBindings(lua_State* state) { RegisterAppScriptLibraries(state); }

bool WispApp::RegisterTypes() {
  if (!GameApp::RegisterTypes()) return false;
  for (u32 i = 0; i < GetMountedFileCount(); ++i) {
    RsFile* pack = GetMountedFile(i);
    Log::Print(kLOGCHAN_2, kLOG_Info, "pack: %s, %u entries", pack->GetPath(), pack->GetCount());
  }
  RegisterScriptEnums();
  RegisterAnimationPriorityEnum();
  RegisterAnimCompressionEnums();
  RegisterAnimQuantizationEnum();
  RegisterPhysicsEnums();  // the engine's enum registration lies below physics
  m_tour->RegisterTypes();
  RegisterCheckpointRecordTypes();
  DLCManifest::GetAttributes();
  WispRules::GetStaticType();
  // The player characters' prototypes add these; entities cache a
  // component class only when it was registered before they were built.
  CoInventory::GetStaticType();
  CoOutfit::GetStaticType();
  CoRenderMesh::GetStaticType();
  CoRenderFoliage::GetStaticType();
  CoSoftShadow::GetStaticType();
  CoControllerWispPlayer::GetStaticType();
  InstallWispPlayerInventoryHooks();
  RegisterFollowerTypes();
  RegisterNavigationActionTypes();
  CoInteraction::GetStaticType();
  // Villagers with a voice, and the actions their sets queue.
  CoVoice::GetStaticType();
  SayLineAction::GetStaticType();
  PlayDialogSetAction::GetStaticType();
  CoSimulation::GetStaticType();
  CoSimulation_D23_Tall::GetStaticType();
  CoCustomSimulation::GetStaticType();
  CoTeam::GetStaticType();
  CoPlayerCelebration::GetStaticType();
  CoRequirements::GetStaticType();
  CoMonsterEncounter::GetStaticType();
  CoBattleActor::GetStaticType();
  CoBattleProjectile::GetStaticType();
  RegisterBattleAnimEventTypes();
  CoFadeOut::GetStaticType();
  CoEffect::GetStaticType();
  CoTreasure::GetStaticType();
  CoWaypointWalking::GetStaticType();
  CoTalking::GetStaticType();
  CoSavePoint::GetStaticType();
  CoVividContact::GetStaticType();
  CoAbilityTarget::GetStaticType();
  CoPlayerTrigger::GetStaticType();
  CoPhysicsTrigger::GetStaticType();
  CoEnvironmentTrigger::GetStaticType();
  CoMetaEnvironment::GetStaticType();
  CoScopeTrigger::GetStaticType();
  CoCutsceneTrigger::GetStaticType();
  RegisterAudioTypes();
  InstallGameCutsceneHelpers();
  CoZuzirezPowerRequiredVolume::GetStaticType();
  RegisterWorldObjectTypes();
  RegisterPropAndChoiceTypes();
  CoCameraInterest::GetStaticType();
  CoZipline::GetStaticType();
  RegisterTravelTypes();
  CoAppleBobbingBucket::GetStaticType();
  CoBobbingApple::GetStaticType();
  BobbingStartMessage::GetStaticType();
  LeveledUpMessage::GetStaticType();
  LVSaveGameData::GetStaticType();
  RegisterGameUnlocksType();
  CoPlayerStart::GetStaticType();
  CoPathObstruction::GetStaticType();
  CoNavWaypoint::GetStaticType();
  CoObstacle::GetStaticType();
  CoObstacleAvoidance::GetStaticType();
  CoDummyPhysics::GetStaticType();
  CoPhysicsCharacter::GetStaticType();
  RegisterRigidBodyComponentTypes();
  CoCamera::GetStaticType();
  CoCameraController::GetStaticType();
  CoGameCameraController::GetStaticType();
  RegisterCameraVolumeTypes();
  RegisterSessionManagerTypes();
  RegisterPopupDoneMessageType();
  if (m_settings.enableResourceLog) RsLog::Start(m_settings.resourceLogFile.CStr());
  if (m_settings.mtPhysics) m_engineFlags |= kENGINE_MultiThreadedSim;
  m_debugTextMode = m_settings.debugText;
  if (m_settings.optimizedShaders) m_displayFlags |= kDISPLAY_OptimisedShaders;
  m_displayFlags |= kDISPLAY_Always40;
  return true;
}

bool WispApp::Initialize() {
  // The debug render list has no records of the game's yet.
  Step("WispApp.Initialize", 1);
  InputDeviceManager& input = *g_inputDeviceManager;
  input.uiMouseState = UiMouseState;
  input.uiMouseWheel = UiMouseWheel;
  input.isKeySuppressed = IsKeyTakenByRemap;

  Step("WispApp.Initialize", 2);
  if (!GameApp::Initialize()) return false;
  std::printf("Lanternvale: code build %u, data build %u\n", GetCodeBuildVersion(), GetDataBuildVersion());
  std::fflush(stdout);

  // The window has no sizing frame or boxes on this platform to remove.
  Step("WispApp.Initialize", 3);

  Step("WispApp.Initialize", 4);
  if (!m_settings.consoleOutput && m_console != nullptr) m_console->SetVerbosity(0);
  HdInstallManager::Get().Start();
  PumpIfApp();

  // The loads below block the game thread: the device keeps cycling
  // between the render thread and an AutoSwap until they are done.
  Step("WispApp.Initialize", 5);
  std::optional<AutoSwap> autoSwap;
  autoSwap.emplace();

  Step("WispApp.Initialize", 6);
  const char* const baseStoryName = m_settings.doLeet ? "StringTable/Lanternvale_Leet" : "StringTable/Lanternvale";
  const RsRef<Story> baseStory = GetStoryRef(baseStoryName);
  if (baseStory.IsValid()) LineDatabase::PreloadStory(baseStory);
  m_loadingMonitor = LoadingMonitor::Create();
  m_frontEnd = FrontEnd::Create(GetScriptState());
  if (m_frontEnd != nullptr) InstallWispFrontEndHost(this);
  if (m_frontEnd != nullptr && m_settings.displayStartupDialog && !m_settings.skipToLobby) m_frontEnd->PreloadMovie();
  PumpIfApp();

  Step("WispApp.Initialize", 7);
  LineCode::ReserveTable();
  LineDatabase::Create();
  LineDatabase::Get()->SetBaseStory(baseStory);

  Step("WispApp.Initialize", 8);
  if (Language::GetCurrent() > Language::kLastLanguage) Language::SetCurrent(GetLanguageFromFile());
  u32 language = Language::GetCurrent();
  // A language the base story does not offer starts in English; the
  // configured one stays what the player chose.
  if (!LineDatabase::Get()->OffersLanguage(language)) language = 0;
  if (LineDatabase::Get()->SetVoiceLanguage(language)) LineDatabase::Get()->SetTextLanguage(language);
  if (GetConfig()->GetSettings().usePackfiles) MountLocalizedPack(m_settings.doLeet ? 3 : language);

  Step("WispApp.Initialize", 9);
  LoadInputConfiguration();
  PumpIfApp();

  // The UI kit, now that the front end's movie is loaded: its adapters,
  // its renderer over the graphics device and the font set of the text
  // language. No item-icon movies yet.
  Step("WispApp.Initialize", 10);
  InstallFlashDeviceRenderer();
  if (FlashMovieManager* ui = FlashMovieManager::Get()) {
    ui->InitializeKit(LineDatabase::Get()->GetTextLanguage());
    // The prompts' key icons are there before the first screen asks.
    ui->PrepareKeyIconMovie();
  }

  Step("WispApp.Initialize", 11);
  if (!LoadClumpDatabase("Data/Main.Clumps"))
    Log::Print(kLOGCHAN_2, kLOG_Warning, "Data/Main.Clumps: no clump database");
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) m_backgroundRequests = RequestUnloadedResources(*table);
  autoSwap.reset();
  m_tour->ResourcesReady();

  Step("WispApp.Initialize", 12);
  CreateSessionManager();
  InstallCampaignHooks();
  if (GameProfile* profile = m_sessions != nullptr ? m_sessions->GetProfile() : nullptr) {
    PrintOptionsSource(*profile, stdout);
    m_profileLoaded = true;
  }

  // The scene graph takes no detail scales yet, and there are no visual
  // type definitions to load.
  Step("WispApp.Initialize", 13);

  // The simulation has no physics profiling buffer; a crash closes the
  // session's recording through the shell's hooks (GameHooks).
  Step("WispApp.Initialize", 14);

  Step("WispApp.Initialize", 15);
  SetUpSound();

  Step("WispApp.Initialize", 16);
  m_splashState = 1;
  RunSplash();
  PumpIfApp();

  Step("WispApp.Initialize", 17);

  Step("WispApp.Initialize", 18);
  if (m_loadingMonitor != nullptr) {
    m_loadingMonitor->AddMovies();
    if (m_settings.enablePrerenders) InstallSavingIndicatorHook(&SaveIndicatorHook);
  }

  Step("WispApp.Initialize", 19);
  LoadAlwaysClump();

  // A game the boot script asked for ("autostart") starts now that the
  // session manager is there, and its rules load the level before the
  // first frame; otherwise the program waits at the title, whose movie
  // asks for a game through the front end.
  m_tour->BeforeGame();
  bool fromSave = false;
  bool dlc = false;
  if (TakePendingScriptGameStart(fromSave, dlc)) BeginPlay(fromSave, dlc);
  else Log::Print(kLOGCHAN_2, kLOG_Info, "start-up: no game asked for, waiting at the title");
  return true;
}

void WispApp::BeginPlay(bool fromSave, bool dlc) {
  if (StartGame(fromSave, dlc)) RunGameStart();
  Log::Print(kLOGCHAN_2, kLOG_Info, "prototypes: %u loaded", GetPrototypeCount());
  // The worlds run from the match start on: the session's gateway sets the
  // running word when its first rows begin, and the game world then steps
  // only on the gateway's rows. The level makes the worlds; without one
  // they are made bare.
  m_tour->GameStarted();
  if (SimulationManager::Get()->GetWorld(WORLD_Game) == nullptr) SimulationManager::Get()->CreateWorlds();
  // A game that started before its worlds existed gets its debug camera now.
  if (GetDebugCamera() == nullptr) CreateDebugCamera();
  if (!m_simulating) {
    m_simulating = true;
    m_tour->Started();
  }
}

void WispApp::RequestGameStart(bool fromSave, bool dlc) {
  m_gameStartRequested = true;
  m_requestedFromSave = fromSave;
  m_requestedDLC = dlc;
}

void WispApp::UseSessionManager(SessionManager* manager) {
  if (manager == m_sessions) return;
  delete m_sessions;
  m_sessions = manager;
}

void WispApp::CreateSessionManager() {
  GameSetupParams params;
  params.gameType = m_settings.gameType;
  params.playerCount = 1;
  params.teamCount = 1;
  params.gameTimeout = u32(m_settings.gameTimeout);
  params.loadTimeout = u32(m_settings.loadTimeout);
  params.codeBuildVersion = GetCodeBuildVersion();
  params.dataBuildVersion = GetDataBuildVersion();
  params.flags = m_settings.autoHD ? GameSetupParams::kFlagAutoHD : 0;
  params.levelPath = m_settings.campaignLevel;
  params.missionName = m_settings.campaignGameMission;
  params.recordMode = m_settings.record.mode;
  params.recordFolder = m_settings.record.directory;
  params.playbackFileName = m_settings.record.playbackFilename;
  if (m_sessionCallbacks == nullptr) m_sessionCallbacks = new SessionManagerCallbackImpl(this);
  m_sessions = SessionManager::Create(params, m_sessionCallbacks);
  if (m_sessions == nullptr)
    Log::Print(kLOGCHAN_2, kLOG_Error, "session manager: no class %sSessionManager", params.gameType.CStr());
}

void WispApp::SetUpSound() {
  for (const String& project : m_settings.soundProjects) PreloadSoundProjectReport(project.CStr());
  for (const String& project : m_settings.soundProjects) LoadSoundProject(project.CStr());
  SetCategoryVolume(Name::Intern("Master"), m_settings.masterVolume);
  for (const SoundCategorySetting& entry : m_settings.soundCategoryVolumes)
    SetCategoryVolume(entry.category, entry.volume);
  for (const char* category : {"FX", "Voice", "music"}) AttachHighPassFilter(Name::Intern(category));
  SetDistanceEffectSettings(m_settings.distantLowpassStart, m_settings.distantLowpassEnd,
                            m_settings.distantLowpassMaxOcclussion, m_settings.near2DBlendStart,
                            m_settings.near2DBlendEnd, m_settings.near2DBlendLevel);
}

void WispApp::RunSplash() {
  const s32 textures[2] = {ResolveGameResource(kPublisherLogoTexture, "Texture"),
                           ResolveGameResource("UI/Textures/KWlogo_LVHD", "Texture")};
  SplashLogo logos[2];
  Texture* objects[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    // A logo whose texture does not load is not waited for.
    objects[i] = static_cast<Texture*>(LockGameResource(textures[i]));
    logos[i].loaded = objects[i] != nullptr;
    logos[i].width = objects[i] != nullptr ? f32(objects[i]->width) : 0.0f;
    logos[i].height = objects[i] != nullptr ? f32(objects[i]->height) : 0.0f;
  }
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  SceneGraph* scene = SceneGraph::Get();
  if (scene != nullptr) scene->AcquireDevice();
  GameSplashHooks hooks(objects);
  RunSplashSequence(logos, 2, width, height, hooks);
  if (scene != nullptr) scene->ReleaseDevice();
  for (s32 texture : textures) UnlockGameResource(texture);
}

void WispApp::LoadAlwaysClump() {
  m_alwaysLoad = Clump::CreateByName("Always.Load");
  m_alwaysLoadReported = false;
  m_alwaysLoadReferenced = false;
  if (m_alwaysLoad == nullptr) {
    Log::Print(kLOGCHAN_2, kLOG_Warning, "Always.Load: no such clump, nothing kept resident");
    return;
  }
  // What the game keeps resident from the start: held for the whole run
  // and asked for at level 1, without waiting.
  if (GetConfig()->GetSettings().useIntermediateData) {
    Clump::AdjustReference(1, m_alwaysLoad);
    m_alwaysLoadReferenced = true;
  } else {
    Clump::PinAll(m_alwaysLoad);
  }
  Clump::Preload(m_alwaysLoad, 1);
}

void WispApp::SetUpDownloadableContent() {
  GameProfile* profile = m_sessions != nullptr ? m_sessions->GetProfile() : nullptr;
  if (profile == nullptr) {
    m_contentLoaded = false;
    return;
  }
  // Tried once per run: content that is not there is not looked for again
  // at every front-end update.
  if (m_contentSetUp) return;
  m_contentSetUp = true;
  if (!LoadClumpDatabase("Data/Murkhollow.Clumps")) {
    Log::Print(kLOGCHAN_2, kLOG_Info, "second campaign: no Data/Murkhollow.Clumps, its games cannot start");
    return;
  }
  for (const char* project : {"SFX_DLC", "Music_DLC"}) LoadSoundProject(project);
  const RsRef<Story> story = GetStoryRef("StringTable/LanternvaleDLC1");
  if (story.IsValid() && LineDatabase::Get() != nullptr) LineDatabase::Get()->AddStory(story);
  m_contentLoad = Clump::CreateByName("Murkhollow.Load");
  if (m_contentLoad != nullptr) {
    Clump::PinAll(m_contentLoad);
    Clump::Preload(m_contentLoad, 1);
  } else {
    Log::Print(kLOGCHAN_2, kLOG_Warning, "Murkhollow.Load: no such clump");
  }
  m_contentLoaded = true;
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
  SetCancelTriggersEnabled(m_settings.enableCancelTriggers);
  SetAutoWinAllBattles(m_settings.autoWinAllBattles);
  // The acting battle actor's animation sounds follow the battle's time
  // scale.
  SetAnimSoundStartedHook(&OnBattleAnimSound);
  // The battle's fades keep the volumes where they are.
  s_battleApp = this;
  SetBattleFadeVolumeHook([] {
    if (s_battleApp != nullptr) s_battleApp->SetMusicFade(false);
  });
  SetBattleRenderSkipHook([] {
    if (g_engineApp != nullptr) g_engineApp->SkipRenderUntilNextTick();
  });
  SetInteractionFrameSkipHook([] {
    if (g_engineApp != nullptr) g_engineApp->SkipRenderUntilNextTick();
  });
  m_settings.audio.engineFlag40 = (GetEngineFlags() & kENGINE_AudioStartupFlag) != 0;
  SimGamepadTable::Get().rumbleEnabled = m_settings.enableRumble ? 1 : 0;
  if (m_settings.HasRequiredResourceMem()) SetRequiredResourceMemory(m_settings.RequiredResourceMemBytes());
}

AppInitParams WispApp::GetAudioInitParams() { return m_settings.audio; }

void WispApp::StepClimate() {
  SimWorld* game = SimulationManager::Get()->GetWorld(WORLD_Game);
  ClimateManager* climate = ClimateManager::Get();
  if (game == nullptr || climate == nullptr) return;
  // New worlds count their steps from 0 again.
  if (game->GetStepCount() < m_climateSteps) m_climateSteps = 0;
  // While a game runs its rules update the climate in every game step.
  if (GetSessionHooks().HasLocalPlayer()) {
    m_climateSteps = game->GetStepCount();
    return;
  }
  for (; m_climateSteps < game->GetStepCount(); ++m_climateSteps) climate->Update(game->GetStepLength());
}

void WispApp::CreateDebugCamera() {
  GameApp::CreateDebugCamera();
  if (CoCameraController* controller = GetDebugCameraController()) {
    controller->InvertHorizontalLook = m_settings.invertCameraHorizontal;
    controller->InvertVerticalLook = m_settings.invertCameraVertical;
  }
}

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
  // A mistyped switch would otherwise pass unseen ("-headles" picks SDL
  // where a display exists).
  static const CommandSwitch kProgramSwitches[] = {{"-simframes", true}, {"-sdl", false}, {"-headless", false}};
  WarnUnknownSwitches(argc, argv, kProgramSwitches, 3);
}

void WispApp::Shutdown() {
  // The monitor stops first: while the finishing steps keep the main thread
  // from poking it, it would start its automatic loading screen and present
  // frames of its own over the game's last one.
  if (m_loadingMonitor != nullptr) m_loadingMonitor->Shutdown();
  if (m_simulating) {
    m_tour->Finishing();
    SimulationManager::Get()->UnloadLevel();
  }
  m_simulating = false;
  if (m_sessions != nullptr) {
    m_sessions->QuitGame();
    m_sessions->Reset();
  }
  if (m_alwaysLoad != nullptr && m_alwaysLoadReferenced) Clump::AdjustReference(-1, m_alwaysLoad);
  Clump::Delete(m_alwaysLoad);
  m_alwaysLoad = nullptr;
  Clump::Delete(m_contentLoad);
  m_contentLoad = nullptr;
  if (m_profileLoaded && m_sessions != nullptr && m_sessions->GetProfile() != nullptr)
    SaveOptionsAndCheckRoundTrip(*m_sessions->GetProfile(), stdout);
  m_profileLoaded = false;
  m_rulesStarted = false;
  m_tour->Ended();
  FreePendingAutosaveText();
  if (g_campaignApp == this) RemoveCampaignHooks();
  delete m_popup;
  m_popup = nullptr;
  LineDatabase::Destroy();
  if (m_frontEnd != nullptr) {
    RemoveWispFrontEndHost();
    if (FrontEnd::Get() == m_frontEnd) FrontEnd::Destroy();
    else delete m_frontEnd;
  }
  m_frontEnd = nullptr;
  if (m_loadingMonitor != nullptr) {
    SaveIndicatorHook = nullptr;
    if (LoadingMonitor::Get() == m_loadingMonitor) LoadingMonitor::Destroy();
    else delete m_loadingMonitor;
  }
  m_loadingMonitor = nullptr;
  GameApp::Shutdown();
  InputDeviceManager& input = *g_inputDeviceManager;
  input.isKeySuppressed = nullptr;
  input.uiMouseState = nullptr;
  input.uiMouseWheel = nullptr;
  delete m_sessions;
  m_sessions = nullptr;
  delete m_sessionCallbacks;
  m_sessionCallbacks = nullptr;
  CategoryVolume::DestroyAll();
  // The line codes were reserved for the game's texts at start-up.
  LineCode::ClearTable();
  Log::SetMessageBoxHook(nullptr);
}

void WispApp::AdvanceSessionStart() {
  // The single-machine session is ready after its first updates: the
  // local player's info then makes its slot a human one, and once it has
  // the gateway starts (it begins with the next session update).
  GameSession* session = m_sessions != nullptr ? m_sessions->GetCurrentSession() : nullptr;
  if (session == nullptr || m_gatewayStarted) return;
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

bool WispApp::RunGameStart() {
  if (m_sessions == nullptr) return false;
  for (u32 i = 0; i < startGameWaitUpdates && !m_rulesStarted; ++i) {
    AdvanceSessionStart();
    m_sessions->Update(0.0f);
  }
  return m_rulesStarted;
}

namespace {

// The viewer the scene graph hands every frame: the camera's position and,
// when the player's entity has a transform, the player's position and the
// velocity of its outermost physical transform. Nothing without a camera.
void StoreSceneViewerPositions(Entity* camera, Entity* player) {
  SceneGraph* scene = SceneGraph::Get();
  CoTransform* lens = camera != nullptr ? camera->GetComponent<CoTransform>() : nullptr;
  if (scene == nullptr || lens == nullptr) return;
  SceneGraph::ReferencePositions positions = scene->GetReferencePositions();
  positions.camera = lens->GetWorldPosition();
  if (CoTransform* body = player != nullptr ? player->GetComponent<CoTransform>() : nullptr) {
    positions.player = body->GetWorldPosition();
    positions.playerVelocity = vec3(0, 0, 0);
    const RTTIType* physicsType = CoPhysics::GetStaticType();
    for (CoTransform* at = body; at != nullptr; at = at->GetParent())
      if (IsA(at->GetType(), physicsType)) positions.playerVelocity = static_cast<CoPhysics*>(at)->GetVelocity();
  }
  scene->SetReferencePositions(positions);
}

}  // namespace

void WispApp::Update(f32 dt) {
  AdvanceSessionStart();
  GameApp::Update(dt);
  if (HasLocalPlayer())
    if (IngameGUI* gui = GetIngameGUI()) gui->ApplyState();
  if (m_simulating) StepClimate();
  // The front end shows the newest queued box in its movie; without one
  // (a program with no front end) the box screen is driven on its own.
  if (m_frontEnd != nullptr)
    m_frontEnd->Update();
  else
    GetMessageBoxScreen().Update();
  // A game the front end asked for, now that the title movie's frame is
  // over.
  if (m_gameStartRequested) {
    m_gameStartRequested = false;
    Log::Print(kLOGCHAN_2, kLOG_Info, "front end: a %s game starts in save slot %d",
               m_requestedFromSave ? "continued" : "new", GetFrontEndValues().currentSaveSlot);
    BeginPlay(m_requestedFromSave, m_requestedDLC);
  }
  ProcessZuzirezRequests();
  StoreSceneViewerPositions(HasLocalPlayer() && CameraManager::Get() != nullptr ? CameraManager::Get()->GetMainCamera()
                                                                               : GetDebugCamera(),
                            HasLocalPlayer() ? GetLocalPlayerEntity() : nullptr);
  if (m_inputOpen) LogPlayerPadEdges();
  if (m_alwaysLoad != nullptr && !m_alwaysLoadReported && Clump::IsLoaded(m_alwaysLoad)) {
    const s32 loaded = CountLoadedMembers(m_alwaysLoad);
    if (loaded >= 0) {
      Log::Print(kLOGCHAN_2, kLOG_Info, "Always.Load: %d resources loaded", loaded);
      m_alwaysLoadReported = true;
    }
  }
  if (m_simulating) m_tour->Frame();
  // "LockSimToFramerate" holds for the frame it was asked in only.
  if (m_simulating)
    if (SimWorld* game = SimulationManager::Get()->GetWorld(WORLD_Game)) game->SetLockedToFrameRate(false);

  // Level changes happen here, at the end of the frame that asked for
  // them, however often they were asked for.
  if (m_levelChangeRequested) {
    if (m_restartLevel) m_levelPending = false;
    m_levelChangeRequested = false;
    const bool pending = m_levelPending;
    OnUnloadLevel();
    m_levelPending = m_restartLevel || pending;
    if (m_levelPending || m_loadFromSave) StartGame(m_loadFromSave, false);
    m_loadFromSave = false;
    m_restartLevel = false;
  }
  if (m_loadingMonitor != nullptr) m_loadingMonitor->Poke();

  ++m_frames;
  if (m_frameLimit != 0 && m_frames >= m_frameLimit && !IsClosing()) Quit();
}

bool WispApp::Render(f32 dt) {
  const bool drew = GameApp::Render(dt);
  if (drew) {
    if (m_splashState == 2 && (GetDebugCamera() != nullptr || (HasLocalPlayer() && CameraManager::Get() != nullptr &&
                                                              CameraManager::Get()->GetMainCamera() != nullptr)))
      m_splashState = 3;
    if (m_popup != nullptr) m_popup->Draw();
  }
  return drew;
}

bool WispApp::HasLocalPlayer() { return m_sessions != nullptr && m_sessions->HasLocalPlayer(); }

bool WispApp::IsGamePaused() { return m_sessions != nullptr && m_sessions->IsGamePaused(); }

bool WispApp::HandleInputEvent(const InputEvent& event) {
  if (m_popup == nullptr) return GameApp::HandleInputEvent(event);
  // A popup takes every event; three buttons dismiss it, by a press and
  // then a release.
  const bool dismissing = event.code == kINPUT_GamepadButton1 || event.code == kINPUT_GamepadButton1 + 1 ||
                          event.code == kINPUT_GamepadButton1 + 7;
  if (!dismissing) return true;
  if (event.action == kINPUTACTION_Pressed) {
    m_popup->armed = true;
  } else if (event.action == kINPUTACTION_Released && m_popup->armed) {
    delete m_popup;
    m_popup = nullptr;
    if (m_sessions != nullptr) m_sessions->ResumeGame();
    if (Entity* player = GetLocalPlayerEntity()) {
      Message* done = PopupDoneMessage::Create(nullptr);
      SendMessage(&done, player);
    }
  }
  return true;
}

void WispApp::ShowSplashScreen(RsRef<Texture> image, bool withMargin) {
  if (!image.IsValid()) return;
  if (m_popup != nullptr) {
    // The game is paused already: the new screen takes the old one's place.
    delete m_popup;
    m_popup = nullptr;
  } else if (m_sessions != nullptr) {
    m_sessions->PauseGame();
  }
  m_popup = new SplashScreen(withMargin, image);
}

void WispApp::SetCategoryPause(bool paused) {
  for (const char* category : {"music", "FX", "Voice", "GUI/HUD"}) SetNamedCategoryPaused(category, paused);
}

void WispApp::RequestLevel(const char* path, bool keepProgress) {
  m_restartLevel = !keepProgress;
  SetPendingLevel(path);
  m_levelChangeRequested = true;
}

void WispApp::RequestLevelFromSave() {
  m_loadFromSave = true;
  m_levelChangeRequested = true;
}

IngameGUI* WispApp::GetIngameGUI() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? &rules->ingameGUI : nullptr;
}

bool WispApp::ShowPauseUI(bool fromGamepad) {
  if (!SimulationManager::Get()->IsRunning() || CutsceneManager::IsCutscenePlaying()) return false;
  IngameGUI* gui = GetIngameGUI();
  if (gui == nullptr || gui->GetShownState() != IngameGUI::kStateHidden) return false;
  gui->requestedState = IngameGUI::kStatePause;
  // A gamepad's pause waits for the application's next update, as does any
  // request made while a movie's own script runs.
  if (!fromGamepad && !IsIngameGUIRequestDeferred()) gui->ApplyState();
  return true;
}

bool WispApp::StartGame(bool fromSave, bool dlc) {
  if (m_sessions == nullptr) return false;
  m_sessions->lastResult = 0;
  if (m_sessions->GetProfile() == nullptr) {
    m_sessions->lastResult = SessionManager::kResultUnsupportedHostType;
    return false;
  }
  // A game hosted before ends here: the new game takes its place.
  if (SessionTable* table = m_sessions->GetSessionTable()) table->RemoveAll();
  if (m_sessions->CreateGame(kHT_None, false) != 0) return false;
  // The session is current once its network session is joined: a few
  // updates, but never an endless wait.
  for (u32 i = 0; i < startGameWaitUpdates && m_sessions->GetCurrentSession() == nullptr; ++i)
    m_sessions->Update(0.0f);
  GameSession* session = m_sessions->GetCurrentSession();
  if (session == nullptr) {
    m_sessions->lastResult = kResultSessionNotReady;
    return false;
  }
  std::printf("Lanternvale: session host type %d, network state %d, local slot %d\n", session->GetHostType(),
              session->GetNetSession() != nullptr ? session->GetNetSession()->state : 0, m_sessions->GetLocalSlot());
  std::fflush(stdout);
  // The second campaign's level is pending from here on, so that its game
  // loads it (the first campaign's comes from the settings).
  if (dlc) SetPendingLevel(kSecondCampaignLevelPath);
  SetupData* setup = session->GetSetup();
  if (setup != nullptr && setup->game != nullptr) {
    setup->SetMap(setup->game->map, dlc ? 1 : 0);
    if (fromSave) setup->game->SetLoadSaveName(String(dlc ? "autodlc.sav" : "auto.sav"));
  }
  m_gatewayStarted = false;
  m_playerInfoSent = false;
  m_rulesStarted = false;
  ++m_gamesStarted;
  return true;
}

void WispApp::OnGameStarted(GameSession* session) {
  const Name fx = Name::Intern("FX");
  SetCategoryMuted(fx, true);
  if (m_splashState == 1) {
    if (m_frontEnd != nullptr) m_frontEnd->Unload();
    m_splashState = 2;
  }
  String path = IsLevelPending() ? String(GetPendingLevel()) : m_settings.campaignLevel;
  // A game continued from a save goes back to the level the save was
  // written on.
  SetupData* setup = session != nullptr ? session->GetSetup() : nullptr;
  GameProfile* profile = m_sessions != nullptr ? m_sessions->GetProfile() : nullptr;
  if (setup != nullptr && setup->game != nullptr && setup->game->loadSaveName.Length() > 0 && profile != nullptr) {
    String text;
    String saved;
    if (profile->ReadSaveText(setup->game->loadSaveName.CStr(), &text) && ReadSavedLevelPath(text, saved))
      path = saved;
  }
  if (m_sessions != nullptr && IsA(m_sessions->GetType(), WispSessionManager::GetStaticType()))
    static_cast<WispSessionManager*>(m_sessions)->currentWorldPath = path;
  const String levelName = LevelNameOfPath(path.CStr());
  m_loadingTexture = String();
  if (levelName.Length() > 0) m_loadingTexture.Printf("UI/Textures/LoadingTextures/%s", levelName.CStr());
  if (m_loadingMonitor != nullptr) {
    // Whatever screen is up goes; the level's own starts over its picture.
    m_loadingMonitor->SetHeld(true);
    m_loadingMonitor->StopScreen();
    RsRef<Texture> background;
    if (const RsTypeDescriptor* texture = m_loadingTexture.Length() > 0 ? RsTypeOf<Texture>::Descriptor() : nullptr)
      background = RsRef<Texture>(ResolveResourceIdLocked(m_loadingTexture.CStr(), texture));
    m_loadingMonitor->StartLoading(background);
    m_loadingMonitor->RequestBackgroundRefresh();
  }
  // Drawn from the frame clock: a paced run draws the same seed each time.
  const u64 stamp = GetFrameTimeStamp();
  u32 seed = u32((stamp >> 16) * 16777619u);
  // A recording keeps the seed; its playback draws what the match drew.
  if (InputGateway* gateway = session != nullptr ? session->GetInputGateway() : nullptr)
    seed = gateway->ChooseMatchSeed(seed);
  GlobalRandom(0).Init(seed);
  // The session made its rules when the match launched; making them again
  // would end that game (level teardown included) only to start another.
  if (session != nullptr && session->GetRules() == nullptr) session->CreateRules();
  StartSessionRules(session);
  CreateDebugCamera();
  SetCategoryMuted(fx, false);
  if (SceneGraph* scene = SceneGraph::Get()) {
    SceneTargets& targets = scene->GetTargets();
    targets.SetAlpha(1.0f);
    targets.SetFadeOn(false);
    targets.SetRate(SceneTargets::kFadeInRate);
    targets.RaiseHold(0.66f);
  }
}

void WispApp::StartSessionRules(GameSession* session) {
  GameRules* rules = session != nullptr ? session->GetRules() : nullptr;
  if (rules == nullptr || m_rulesStarted) return;
  m_rulesStarted = true;
  // A level makes the worlds itself: bare worlds made while no level was
  // loaded give way to it (the level would otherwise add a second set).
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation != nullptr && simulation->GetLevel() == nullptr && simulation->GetWorld(WORLD_Game) != nullptr) {
    String name;
    rules->GetLevelName(name);
    if (name.Length() > 0) String::ToLower(name.Data());
    const RsTypeDescriptor* type = RsTypeOf<LevelData>::Descriptor();
    if (name.Length() > 0 && type != nullptr && (u32(ResolveResourceIdLocked(name.CStr(), type)) & 1u) != 0)
      simulation->DestroyWorlds();
  }
  rules->StartGame(session->GetSetup());
}

void WispApp::OnUnloadLevel() {
  DestroyDebugCamera();
  // The current game's rules end: the level goes with them.
  if (m_sessions != nullptr) m_sessions->DestroyCurrentRules();
  m_rulesStarted = false;
  delete m_popup;
  m_popup = nullptr;
  StopAllSounds();
  SetCurrentMusic(false, RsRef<MusicSet>(), true);
  UnloadPendingSoundGroups(true);
  if (lua_State* state = GetScriptState()) lua_gc(state, LUA_GCCOLLECT, 0);
  m_splashState = 1;
}

void WispApp::EndFrame() {
  ServiceResourcesAfterFrame();
}

void WispApp::InstallCampaignHooks() {
  g_campaignApp = this;
  CampaignAppHooks hooks;
  hooks.isLevelChangePending = &CampaignLevelChangePending;
  hooks.getPendingLevel = &CampaignPendingLevel;
  hooks.clearPendingLevel = &CampaignClearPendingLevel;
  hooks.readPlayerIsVessa = &CampaignReadPlayerIsVessa;
  SetCampaignAppHooks(hooks);
  GameRules::SetLevelChangeQuery(&CampaignLevelChangePending);
}

void WispApp::RemoveCampaignHooks() {
  g_campaignApp = nullptr;
  SetCampaignAppHooks(CampaignAppHooks());
  GameRules::SetLevelChangeQuery(nullptr);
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
  // The sound follows the window: SDL's audio beside SDL's window, the
  // recording output headless.
  SetAudioDeviceOutput(sdl ? &plat::SdlAudioOutput() : nullptr);
  std::printf("Lanternvale: %s window\n", sdl ? "SDL2" : "headless");
  std::fflush(stdout);

  // Resource types register before any thread starts.
  RegisterResourceTypes();
  RegisterInputResourceTypes();
  RegisterBuildStampType();
  RegisterCollisionShapeType();
  RegisterInventoryItemType();  // and Outfit
  RegisterBulletCollisionShapeType();
  RegisterPhysicsRigidBodyType();
  RegisterCustomSimulationTypes();  // "SimDt"
  RegisterEffectType();
  RegisterEnvironmentTypes();  // ParticleSystemData, Weather, the tile kinds and the rest
  RegisterEffectTableType();
  RegisterWaterEffectTableType();
  RegisterAudioReportTypes();
  RegisterObjectDataType();
  RegisterPhysicalSurfaceMapType();
  RegisterLevelDataType();
  RegisterCameraSettingsTypes();
  RegisterCameraOperatorDataType();
  RegisterCutsceneCameraCommands();  // and CameraPath
  RegisterSessionManagerTypes();
  RegisterPopupDoneMessageType();
  RegisterSaveDataType();
  RegisterAchievementIdMapType();
  RegisterStringTableTypes();
  RegisterFlashResourceTypes();
  RegisterSystemLineCodesType();
  RegisterTutorialCardSetType();
  RegisterRigType();
  RegisterTextureType();
  RegisterMaterialType();
  RegisterTerrainMaterialType();
  RegisterMeshTypes();
  RegisterVisualTypeDefinitionsType();
  RegisterMeshSetType();
  RegisterMeshInstanceTypes();
  RegisterAnimResourceType();
  RegisterStanceType();
  RegisterAnimMapType();
  RegisterAttachmentPointTableType();
  RegisterUberShaderTypes();
  const MemTagSnapshot start = TakeMemTagSnapshot();
  RegisterNetMessageTypes();
  // The loader lets only this thread build whatever finished loading.
  Thread::InitMainThread();
  Log::AddListener(&PrintLogLine, nullptr);
  SetObjectsSpawnedHook(&TellRulesObjectsSpawned);
  RegisterObjectScopeScriptBindings();
  RegisterTileCacheScriptBindings();
  RegisterClimateScriptFunctions();
  RegisterCutsceneScriptFunctions();
  RegisterAmbientAnimatorScriptFunctions();
  RegisterPathScriptFunctions();
  InstallScopeTriggerHooks();
  SetKWAppHooks(&g_gameHooks);
  InstallPhysicsHooks();
  InstallNavigationHooks();
  InstallPoseHooks();
  InstallEffectsHooks();
  InstallEffectSplineLookup();
  SetCopyPoseFunction(&CopyPoseWithSimulation);
  InstallLevelHooks();
  WispApp* app = new WispApp;
  const int result = app ? RunKWApp(app, argc, argv) : 1;
  RemoveScopeTriggerHooks();
  RemoveLevelHooks();
  SetCopyPoseFunction(nullptr);
  RemovePoseHooks();
  RemoveEffectsHooks();
  RemoveNavigationHooks();
  RemovePhysicsHooks();
  SetKWAppHooks(nullptr);
  SetObjectsSpawnedHook(nullptr);
  Log::RemoveListener(nullptr, &PrintLogLine);
  SetAudioDeviceOutput(nullptr);
  if (sdl) plat::RemoveSdlPlatform();
  ScratchBlock::Release();
  ReportTagStatistics(start, stdout);
  return result;
}
