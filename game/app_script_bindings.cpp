// The game application's script functions in the namespaces "app",
// "debug", "frontend" and "profile", and the constants the game's scripts
// share (debug text modes, network modes, factions).
//
// Every function takes its arguments from the script stack and answers
// nothing when called with another number of arguments than it takes
// ("exactly n"), or with more than it takes ("at most n").
#include "game/interaction/trigger_script_functions.h"
#include "game/interaction/world_object_types.h"
#include "game/interaction/travel_types.h"
#include "game/app_script_bindings.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/build_info.h"
#include "app/input_devices.h"
#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "app/script/script_namespaces.h"
#include "audio/category_volume.h"
#include "audio/sound_service.h"
#include "core/log/log.h"
#include "core/text/name.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/script/campaign_script_library.h"
#include "game/mission/dialog/dialog_script_functions.h"
#include "game/mission/mission_script_functions.h"
#include "game/script/mission_script_library.h"
#include "game/session/session_script_library.h"
#include "game/session/team.h"
#include "game/wisp_app.h"
#include "net/lockstep/input_gateway.h"
#include "object/script/script_binding_table.h"
#include "platform/thread.h"
#include "render/device/texture_ref.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "ui/flash/flash_script_library.h"
#include "ui/screens/front_end.h"
#include "ui/screens/loading_monitor.h"
#include "ui/hud.h"
#include "ui/lv_hud.h"
#include "ui/screens/message_box_queue.h"
#include "ui/screens/tutorial_cards.h"
#include "ui/localisation/localisation_script_functions.h"
#include "ui/localisation/system_line_codes.h"

namespace {

// The game-flow functions reach the game's application object.
WispApp* ScriptApp() { return dynamic_cast<WispApp*>(g_engineApp); }

// Null as soon as one link is missing: no session manager, no current session, or a session
// without a gateway. Callers therefore test this one pointer and need not walk the chain
// themselves.
InputGateway* ScriptCurrentGateway() {
  SessionManager* sessions = SessionManager::Get();
  GameSession* session = sessions != nullptr ? sessions->GetCurrentSession() : nullptr;
  return session != nullptr ? session->GetInputGateway() : nullptr;
}

// Follows Lua's own truth rule: only nil and false are false, so a script that passes 0 or an
// empty string gets true. An index past the top of the stack also reads as false, which is why
// callers with an optional argument look at the count first.
bool ScriptBoolArg(lua_State* state, int index) { return lua_toboolean(state, index) != 0; }

// Stands in for a resolved handle when no "Texture" type is registered; SetLoadingTexture passes
// it to the application like any other handle.
constexpr s32 kInvalidScriptTexture = -16;

// The app's pause flag, toggled by DoTogglePause.
bool g_scriptPaused = false;
// A game start asked for while the game was still starting up (the boot
// script runs before the session manager exists): made once it is there.
struct PendingScriptStart {
  // The defaults are the empty request, and assigning a fresh PendingScriptStart is how a request
  // is cleared. The other two fields mean something only while this one is true. StartScriptGame
  // fills the struct by position, so the order of the fields matters.
  bool pending = false;
  bool fromSave = false;
  bool dlc = false;
};
// One slot, not a queue: a second request made before the first is taken overwrites it.
PendingScriptStart g_pendingScriptStart;

// Ends the running match, but only on the host's machine. The pause is released before the host
// test, so a player who is not the host still gives up the pause while the match goes on. Without
// a gateway nothing happens at all.
void QuitCurrentMatchToMenu() {
  InputGateway* gateway = ScriptCurrentGateway();
  if (gateway == nullptr) return;
  gateway->ReleasePause(true);
  SessionManager* sessions = SessionManager::Get();
  if (sessions == nullptr || !sessions->IsLocalPlayerHost()) return;
  // The match ends through the gateway, which also silences sounds and
  // rumble.
  gateway->ExitMatch(false);
  StopAllSounds();
  StopAllRumble();
}

int Lua_DoQuit(lua_State*) {
  if (g_engineApp != nullptr) g_engineApp->Quit();
  return 0;
}

// The host-only way out, shared with the confirmation box. QuitToMenu below makes no host test and
// ends the match with the other ExitMatch argument.
int Lua_DoQuitToMenu(lua_State*) {
  QuitCurrentMatchToMenu();
  return 0;
}

// Starts a game now, or parks the request when the application has no session manager yet;
// TakePendingScriptGameStart hands it out later. Without a WispApp the request is dropped, not
// parked. The 0 it returns is the number of Lua results, so the four bindings below can pass it
// straight on.
int StartScriptGame(bool fromSave, bool dlc) {
  WispApp* app = ScriptApp();
  if (app == nullptr) return 0;
  if (app->GetSessionManager() == nullptr) {
    g_pendingScriptStart = {true, fromSave, dlc};
    return 0;
  }
  app->StartGame(fromSave, dlc);
  return 0;
}

int Lua_DoStartNewGame(lua_State*) { return StartScriptGame(false, false); }
int Lua_DoStartNewDLCGame(lua_State*) { return StartScriptGame(false, true); }
int Lua_DoContinueGame(lua_State*) { return StartScriptGame(true, false); }
int Lua_DoContinueDLCGame(lua_State*) { return StartScriptGame(true, true); }

// A category that is not found is skipped. SetPaused is called only on a real change, so repeating
// a state does not reach the category again.
void SetScriptCategoryPaused(const char* name, bool paused) {
  CategoryVolume* category = CategoryVolume::Find(Name::Intern(name));
  if (category != nullptr && category->IsPaused() != paused) category->SetPaused(paused);
}

// Works from its own flag and does not ask the session manager, so a pause made some other way is
// not seen here. From a fresh state the first call pauses the game and the three sound categories,
// the second resumes both. Without a session manager the flag and the categories still switch.
int Lua_DoTogglePause(lua_State*) {
  SessionManager* sessions = SessionManager::Get();
  if (g_scriptPaused) {
    if (sessions != nullptr) sessions->ResumeGame();
  } else if (sessions != nullptr) {
    sessions->PauseGame();
  }
  // Flipped between the two uses: the branch above needs the old state to choose resume or pause,
  // while the loop below needs the new one.
  g_scriptPaused = !g_scriptPaused;
  for (const char* name : {"Voice", "FX", "music"}) SetScriptCategoryPaused(name, g_scriptPaused);
  return 0;
}

int Lua_ShowPauseUI(lua_State*) {
  // A script's request comes from no pad: the pause state applies at once.
  if (WispApp* app = ScriptApp()) app->ShowPauseUI(false);
  return 0;
}

// Ends the match through the gateway for whoever calls it, host or not. The pause is released
// first, as in QuitCurrentMatchToMenu.
int Lua_QuitToMenu(lua_State*) {
  if (InputGateway* gateway = ScriptCurrentGateway()) {
    gateway->ReleasePause(true);
    gateway->ExitMatch(true);
  }
  return 0;
}

int Lua_SetLoadingTexture(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const char* name = lua_tostring(state, 1);
  const RsTypeDescriptor* texture = Rs_DescriptorRegistry::FindByName("Texture");
  const s32 handle = texture != nullptr ? ResolveResourceIdLocked(name, texture) : kInvalidScriptTexture;
  if (WispApp* app = ScriptApp()) app->SetLoadingTexture(handle);
  return 0;
}

// The count is tested because no argument means show, whereas an explicit nil means hide:
// ShowLoadingScreen() shows, ShowLoadingScreen(nil) has a count of 1 and reads as false.
int Lua_ShowLoadingScreen(lua_State* state) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  const bool show = count == 0 || ScriptBoolArg(state, 1);
  if (g_engineApp != nullptr) g_engineApp->ShowLoadingScreen(show);
  return 0;
}

int Lua_EnableMusicFade(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (g_engineApp != nullptr) g_engineApp->SetMusicFade(ScriptBoolArg(state, 1));
  return 0;
}

// A fixed answer. Called with an argument it returns no value, which a script reads as nil and so
// as false.
int Lua_InNorthAmerica(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, 1);
  return 1;
}

// Lets the frame in flight finish before the loading screen goes up. Without a scene graph there
// is no wait, but the loading screen is still shown.
int Lua_RenderSplashScreen(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (SceneGraph* scene = SceneGraph::Get()) {
    // Nobody takes the frame without a render thread (a start-up that
    // skipped the scene): waiting for it would never end.
    if (scene->HasRenderThread())
      scene->WaitForPendingFrame(plat::kInfinite);
    else
      Log::Print(kLOGCHAN_Game, kLOG_Warning, "RenderSplashScreen: no render thread, the frame is not waited for");
  }
  if (g_engineApp != nullptr) g_engineApp->ShowLoadingScreen(true);
  return 0;
}

// name [, withMargin]: a splash of the texture the name resolves to; a name
// that resolves to none shows nothing.
int Lua_ShowSplashScreen(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 1 || count > 2) return 0;
  const char* name = LuaToResourceName(state, 1);
  const RsTypeDescriptor* type = RsTypeOf<Texture>::Descriptor();
  if (name == nullptr || type == nullptr) return 0;
  const RsRef<Texture> image(ResolveResourceIdLocked(name, type));
  if (!image.IsValid()) return 0;
  // A missing, nil or false second argument leaves the margin off; any other value, 0 included,
  // turns it on.
  const bool withMargin = count == 2 && !lua_isnil(state, 2) && lua_toboolean(state, 2) != 0;
  if (WispApp* app = ScriptApp()) app->ShowSplashScreen(image, withMargin);
  return 0;
}

// No video player reads the movies' video requests: every video is done.
int Lua_IsVideoDone(lua_State* state) {
  // The argument count is not tested, so a movie that passes arguments with its question still
  // gets true.
  lua_pushboolean(state, 1);
  return 1;
}

// Shared by the level bindings, which differ only in the path. Progress is kept when no argument
// is given; false or an explicit nil asks for the level without it.
int RequestScriptLevel(lua_State* state, const char* path) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  const bool keepProgress = count == 0 || ScriptBoolArg(state, 1);
  if (WispApp* app = ScriptApp()) app->RequestLevel(path, keepProgress);
  return 0;
}

int Lua_LoadLevelSuburbs(lua_State* state) { return RequestScriptLevel(state, "Worlds/LV_Suburbs/LV_Suburbs"); }
int Lua_LoadLevelMall(lua_State* state) {
  return RequestScriptLevel(state, "Worlds/LV_Mall_Interior/LV_Mall_Interior");
}
int Lua_LoadLevelFallValley(lua_State* state) {
  return RequestScriptLevel(state, "Worlds/LV_FallValley/LV_FallValley");
}

int Lua_LoadLVSave(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // The number goes through f32 and is then cut toward zero, so 2.9 asks about slot 2. A value
  // that is no number arrives as 0 and asks about slot 0.
  const s32 slot = s32(f32(lua_tonumber(state, 1)));
  WispApp* app = ScriptApp();
  SessionManager* sessions = SessionManager::Get();
  // HasSaveSlot is a static call and takes no profile, so the check that one exists has to be made
  // here first.
  if (app == nullptr || sessions == nullptr || sessions->GetProfile() == nullptr) return 0;
  if (GameProfile::HasSaveSlot(slot)) app->RequestLevelFromSave();
  return 0;
}

// Answer to the box queued by ConfirmQuitToMenu: 1 goes through with the quit, any other result
// leaves the game as it is. The session is looked up again because it may have ended while the box
// was waiting.
void OnConfirmQuitToMenu(s32 result, uintptr_t) {
  if (result != 1) return;
  SessionManager* sessions = SessionManager::Get();
  if (sessions == nullptr || sessions->GetCurrentSession() == nullptr) return;
  QuitCurrentMatchToMenu();
  GetFrontEndValues().skipToMenu = true;
}

// Only queues the question and returns at once; the script gets no answer, since the quit itself
// happens in OnConfirmQuitToMenu. Outside a session there is nothing to leave and no box appears.
int Lua_ConfirmQuitToMenu(lua_State*) {
  SessionManager* sessions = SessionManager::Get();
  if (sessions == nullptr || sessions->GetCurrentSession() == nullptr) return 0;
  QueueMessageBox(SystemLineCodeText(kLC_TitleConfirm), SystemLineCodeText(kLC_WarningBackToMenuLoseProgress), 3,
                  &OnConfirmQuitToMenu, 0);
  return 0;
}

// Without an application the answer is false, which a script cannot tell from an active window.
int Lua_HasFocus(lua_State* state) {
  // True while the window is in the background.
  lua_pushboolean(state, g_engineApp != nullptr && !g_engineApp->IsActive());
  return 1;
}

int Lua_KillCurrentFrame(lua_State*) {
  if (g_engineApp != nullptr) g_engineApp->SkipRenderUntilNextTick();
  return 0;
}

int Lua_GetCodeBuildVersion(lua_State* state) {
  PushUnsigned(GetCodeBuildVersion(), state);
  return 1;
}

int Lua_GetDataBuildVersion(lua_State* state) {
  PushUnsigned(GetDataBuildVersion(), state);
  return 1;
}

// Points at the application's live settings, not at a copy, so a value set by EnablePrerenders is
// what the next PrerendersEnabled reads. Null when the engine's application is not a WispApp.
const GameSettings* ScriptSettings() {
  WispApp* app = ScriptApp();
  return app != nullptr ? &app->GetSettings() : nullptr;
}

// The pointer to member picks which flag to read, so one body serves three bindings. Without
// settings the answer is false, not an error.
int PushScriptSetting(lua_State* state, bool GameSettings::*setting) {
  if (lua_gettop(state) != 0) return 0;
  const GameSettings* settings = ScriptSettings();
  lua_pushboolean(state, settings != nullptr && settings->*setting);
  return 1;
}

int Lua_PrerendersEnabled(lua_State* state) { return PushScriptSetting(state, &GameSettings::enablePrerenders); }

int Lua_EnablePrerenders(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (WispApp* app = ScriptApp()) app->GetSettings().enablePrerenders = ScriptBoolArg(state, 1);
  return 0;
}

int Lua_DefaultToLocal(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, 0);
  return 1;
}

int Lua_InDemoMode(lua_State* state) { return PushScriptSetting(state, &GameSettings::demoMode); }
int Lua_InConferenceDemoMode(lua_State* state) { return PushScriptSetting(state, &GameSettings::conferenceDemoMode); }

// For questions with a fixed answer. The count is still tested: with any argument nothing is
// pushed and the script sees nil.
int PushScriptBool(lua_State* state, bool value) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushboolean(state, value ? 1 : 0);
  return 1;
}

int Lua_IsReleaseBuild(lua_State* state) { return PushScriptBool(state, true); }
int Lua_GetInitialSysUI(lua_State* state) { return PushScriptBool(state, false); }
int Lua_IsSysUIActive(lua_State* state) { return PushScriptBool(state, false); }

// One binding and the table it goes to. The table is part of the row because the entries are
// spread over several namespaces, and one function may be listed under two of them, as
// ShowSplashScreen is.
struct AppScriptEntry {
  ScriptBindingTable* table;
  const char* name;
  ScriptFunction function;
};

// Appended in this order by RegisterAppScriptFunctions. The names are what scripts call and Lua
// compares them by case, so "isVideoDone" must keep its small first letter.
const AppScriptEntry kAppScriptEntries[] = {
    {&g_appScriptBindings, "DoQuit", &Lua_DoQuit},
    {&g_appScriptBindings, "DoQuitToMenu", &Lua_DoQuitToMenu},
    {&g_appScriptBindings, "DoStartNewGame", &Lua_DoStartNewGame},
    {&g_appScriptBindings, "DoStartNewDLCGame", &Lua_DoStartNewDLCGame},
    {&g_appScriptBindings, "DoContinueGame", &Lua_DoContinueGame},
    {&g_appScriptBindings, "DoContinueDLCGame", &Lua_DoContinueDLCGame},
    {&g_appScriptBindings, "DoTogglePause", &Lua_DoTogglePause},
    {&g_appScriptBindings, "ShowPauseUI", &Lua_ShowPauseUI},
    {&g_appScriptBindings, "QuitToMenu", &Lua_QuitToMenu},
    {&g_appScriptBindings, "SetLoadingTexture", &Lua_SetLoadingTexture},
    {&g_appScriptBindings, "ShowLoadingScreen", &Lua_ShowLoadingScreen},
    {&g_appScriptBindings, "EnableMusicFade", &Lua_EnableMusicFade},
    {&g_appScriptBindings, "InNorthAmerica", &Lua_InNorthAmerica},
    {&g_appScriptBindings, "RenderSplashScreen", &Lua_RenderSplashScreen},
    {&g_appScriptBindings, "ShowSplashScreen", &Lua_ShowSplashScreen},
    {&g_gameScriptBindings, "ShowSplashScreen", &Lua_ShowSplashScreen},
    {&g_flashScriptBindings, "isVideoDone", &Lua_IsVideoDone},
    {&g_appScriptBindings, "LoadLevelSuburbs", &Lua_LoadLevelSuburbs},
    {&g_appScriptBindings, "LoadLevelMall", &Lua_LoadLevelMall},
    {&g_appScriptBindings, "LoadLevelFallValley", &Lua_LoadLevelFallValley},
    {&g_appScriptBindings, "LoadLVSave", &Lua_LoadLVSave},
    {&g_appScriptBindings, "ConfirmQuitToMenu", &Lua_ConfirmQuitToMenu},
    {&g_appScriptBindings, "HasFocus", &Lua_HasFocus},
    {&g_appScriptBindings, "KillCurrentFrame", &Lua_KillCurrentFrame},
    {&g_appScriptBindings, "GetCodeBuildVersion", &Lua_GetCodeBuildVersion},
    {&g_appScriptBindings, "GetDataBuildVersion", &Lua_GetDataBuildVersion},
    {&g_debugScriptBindings, "PrerendersEnabled", &Lua_PrerendersEnabled},
    {&g_debugScriptBindings, "EnablePrerenders", &Lua_EnablePrerenders},
    {&g_debugScriptBindings, "DefaultToLocal", &Lua_DefaultToLocal},
    {&g_debugScriptBindings, "InDemoMode", &Lua_InDemoMode},
    {&g_debugScriptBindings, "InConferenceDemoMode", &Lua_InConferenceDemoMode},
    {&g_frontendScriptBindings, "IsReleaseBuild", &Lua_IsReleaseBuild},
    {&g_frontendScriptBindings, "GetInitialSysUI", &Lua_GetInitialSysUI},
    {&g_profileScriptBindings, "IsSysUIActive", &Lua_IsSysUIActive},
};

// The value is signed because kDEBUGTEXT_Cycle is -1.
struct AppScriptConstant {
  const char* name;
  s32 value;
};

// The values are written out as plain numbers, so the compiler will not notice if an enum
// elsewhere moves away from them. They need not be unique, even within a prefix: kFT_C and
// kFT_NumPlayable are both 3. No kFT name has the value 6.
const AppScriptConstant kAppScriptConstants[] = {
    {"kDEBUGTEXT_None", 0},       {"kDEBUGTEXT_Frame", 1},     {"kDEBUGTEXT_Graphics", 2},
    {"kDEBUGTEXT_Sound", 3},      {"kDEBUGTEXT_Memory", 4},    {"kDEBUGTEXT_Profiler", 5},
    {"kDEBUGTEXT_Tile", 6},       {"kDEBUGTEXT_PlayerPosition", 7}, {"kDEBUGTEXT_Camera", 8},
    {"kDEBUGTEXT_Climate", 9},    {"kDEBUGTEXT_AudioEnv", 10}, {"kDEBUGTEXT_MiniMap", 11},
    {"kDEBUGTEXT_Clump", 12},     {"kDEBUGTEXT_Cutscenes", 13}, {"kDEBUGTEXT_Flash", 14},
    {"kDEBUGTEXT_Encounter", 15}, {"kDEBUGTEXT_Io", 16},       {"kDEBUGTEXT_SAI", 17},
    {"kDEBUGTEXT_Net", 18},       {"kDEBUGTEXT_Cycle", -1},
    {"TNM_None", 0},              {"TNM_AI", 1},               {"TNM_Server", 2},
    {"TNM_ServerCoop", 3},        {"TNM_Client", 4},
    {"kFT_A", 1},                 {"kFT_B", 2},                {"kFT_C", 3},
    {"kFT_D", 4},                 {"kFT_L", 5},                {"kFT_Neutral", 0},
    {"kFT_RANDOM", 7},            {"kFT_NumPlayable", 3},
};

}  // namespace

// The guard keeps a second call from appending every entry to the global tables again. It is a
// plain flag without a lock, which relies on the main-thread rule.
void RegisterAppScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterSessionScriptFunctions();
  RegisterProfileScriptFunctions();
  RegisterMissionScriptFunctions();
  RegisterMissionTreeScriptFunctions();
  RegisterDialogScriptFunctions();
  RegisterTriggerScriptFunctions();
  RegisterWorldObjectScriptFunctions();
  RegisterTravelScriptFunctions();
  RegisterCampaignScriptFunctions();
  RegisterHintScriptFunctions();
  RegisterLocalisationScriptFunctions();
  RegisterHUDScriptFunctions();
  RegisterLVHUDScriptFunctions();
  RegisterTutorialCardScriptFunctions();
  RegisterMessageBoxScriptFunctions();
  RegisterFlashScriptFunctions();
  RegisterLoadingMonitorScriptFunctions();
  for (const AppScriptEntry& entry : kAppScriptEntries) entry.table->Append(entry.name, entry.function);
}

// Has no once-only guard, because each state needs its own libraries and constants. The entries
// must have been appended by RegisterAppScriptFunctions beforehand, or the tables opened here
// would lack them. The app, debug and profile tables are not opened here.
void RegisterAppScriptLibraries(lua_State* state) {
  RegisterScriptTable(state, g_lvScriptBindings);
  RegisterScriptTable(state, g_frontendScriptBindings);
  RegisterScriptTable(state, g_flashScriptBindings);
  for (const AppScriptConstant& constant : kAppScriptConstants) DefineScriptConstant(constant.name, state, constant.value);
}

// Reading also clears the request, so each one is made at most once. After an early
// DoContinueDLCGame the first call returns true with both flags true, and the next returns false.
// On false the two outputs are left untouched, so the caller must not read them.
bool TakePendingScriptGameStart(bool& fromSave, bool& dlc) {
  if (!g_pendingScriptStart.pending) return false;
  fromSave = g_pendingScriptStart.fromSave;
  dlc = g_pendingScriptStart.dlc;
  g_pendingScriptStart = PendingScriptStart();
  return true;
}

// Resets the flags only: it neither resumes a paused session nor lifts the pause of the sound
// categories. The next DoTogglePause will therefore pause.
void ResetAppScriptState() {
  g_scriptPaused = false;
  g_pendingScriptStart = PendingScriptStart();
}
