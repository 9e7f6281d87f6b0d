/*
 * Links the in-game screens and the game in both directions. Requests from the screens pass
 * through one hooks object to the session, cutscene, HUD and sound code. Script calls go the other
 * way: each checks its arguments, then looks up the current rules' GUI or the notebook page and
 * acts on it. Without rules there is no GUI, and the calls that need one do nothing or answer -1.
 */
#include "game/session/ingame_gui_bindings.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <cstdint>

#include "audio/sound_instance.h"
#include "cutscene/cutscene_manager.h"
#include "game/player/co_controller_player.h"
#include "game/session/game_rules.h"
#include "game/session/local_player.h"
#include "game/session/session_manager.h"
#include "game/session/wisp_rules.h"
#include "object/script/script_binding_table.h"
#include "ui/lv_hud.h"
#include "ui/screens/ingame_gui.h"

namespace {

// Kept outside the rules' GUI, so the page outlives a change of rules or level. Nothing here saves
// it, and it is 0 until a script sets it.
s32 g_lastOpenNotebookPage = 0;

class GameIngameGUIHooks : public IngameGUIHooks {
public:
  // Answers false when no Wisp rules are running, so the screens can ask at any time.
  bool IsDLCGame() override {
    const WispRules* rules = GetCurrentWispRules();
    return rules != nullptr && rules->IsDLCGame;
  }
  void PauseGame() override {
    if (SessionManager* sessions = SessionManager::Get()) sessions->PauseGame();
  }
  void ResumeGame() override {
    if (SessionManager* sessions = SessionManager::Get()) sessions->ResumeGame();
  }
  void HoldCutsceneInput(s32 updates) override {
    if (CutsceneManager* cutscenes = CutsceneManager::Get()) cutscenes->HoldInput(updates);
  }
  void HideHUD() override {
    if (LVHUD* hud = GetLocalPlayerHUD()) hud->Hide();
  }
  void ShowHUD() override {
    if (LVHUD* hud = GetLocalPlayerHUD()) hud->Show();
  }
  void PlaySound(const char* cue) override {
    SoundCue sound;
    sound.Name = Name::Intern(cue);
    // The handle is thrown away, so a screen sound cannot be stopped or followed from here.
    PoolHandle dropped;
    PlaySoundEvent(sound, dropped);
  }
};

// The installer hands out this object's address, so it has static storage. It holds no state of
// its own.
GameIngameGUIHooks g_hooks;

// Looked up anew on each call because the GUI is a member of the rules and goes away with them.
IngameGUI* CurrentGUI() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? &rules->ingameGUI : nullptr;
}

// A whole number a script may hand over: finite and within 32 bits.
bool ScriptInteger(lua_State* state, int index, s32& out) {
  // Tests the real type, because lua_tonumber would also convert a string such as "5".
  if (lua_type(state, index) != LUA_TNUMBER) return false;
  const double value = lua_tonumber(state, index);
  // The bounds lie one beyond the 32-bit range because the cast drops the fraction: 2147483647.9
  // becomes 2147483647 and still fits, while 2147483648.0 would make the cast undefined.
  if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0) return false;
  out = s32(value);
  return true;
}

// A state: a light user-data value's pointer value or a number. Anything
// else, and a number that names no state, is refused.
bool StateArg(lua_State* state, int index, s32& out) {
  if (lua_type(state, index) == LUA_TLIGHTUSERDATA)
    out = s32(u32(reinterpret_cast<uintptr_t>(lua_touserdata(state, index))));
  else if (!ScriptInteger(state, index, out))
    return false;
  // Checked for both forms, since a pointer value can hold any number.
  return out >= kIngameGUIState_Hidden && out <= kIngameGUIState_CutscenePause;
}

int Game_SetIngameGUIState(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  IngameGUI* gui = CurrentGUI();
  if (gui == nullptr) return 0;
  s32 requested = 0;
  if (!StateArg(state, 1, requested)) return 0;
  // A cutscene blocks only the ordinary pause state; the other states still go through.
  if (requested == kIngameGUIState_Pause && CutsceneManager::IsCutscenePlaying()) return 0;
  // The request is stored first because ApplyState takes no argument. While requests are deferred,
  // storing it is all that happens here.
  gui->requestedState = requested;
  if (!IsIngameGUIRequestDeferred()) gui->ApplyState();
  return 0;
}

int Game_SetLastOpenNotebookPage(lua_State* state) {
  s32 page = 0;
  if (lua_gettop(state) != 1 || !ScriptInteger(state, 1, page)) return 0;
  g_lastOpenNotebookPage = page;
  return 0;
}

int Game_GetLastOpenNotebookPage(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  lua_pushnumber(state, g_lastOpenNotebookPage);
  return 1;
}

int Game_UnloadIngameGUI(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (IngameGUI* gui = CurrentGUI()) gui->Unload();
  return 0;
}

int Game_SetSellScreen(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  IngameGUI* gui = CurrentGUI();
  if (gui == nullptr) return 0;
  // Anything but a string, a number included, clears the label.
  gui->sellScreenLabel.SetText(lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "");
  return 0;
}

int Game_GetPauseWhereCameFrom(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  IngameGUI* gui = CurrentGUI();
  // -1 lies outside the valid states, so a script can tell "no game" from a real previous state.
  lua_pushnumber(state, HasLocalPlayer() && gui != nullptr ? gui->previousState : -1);
  return 1;
}

}  // namespace

void InstallIngameGUIHooks() {
  RegisterIngameGUITypes();
  SetIngameGUIHooks(&g_hooks);
}

void RegisterIngameGUIScriptBindings() {
  static bool registered = false;
  // A second pass would append the same names again.
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("SetIngameGUIState", &Game_SetIngameGUIState);
  g_gameScriptBindings.Append("SetLastOpenNotebookPage", &Game_SetLastOpenNotebookPage);
  g_gameScriptBindings.Append("GetLastOpenNotebookPage", &Game_GetLastOpenNotebookPage);
  g_gameScriptBindings.Append("UnloadIngameGUI", &Game_UnloadIngameGUI);
  g_gameScriptBindings.Append("SetSellScreen", &Game_SetSellScreen);
  g_gameScriptBindings.Append("GetPauseWhereCameFrom", &Game_GetPauseWhereCameFrom);
}

s32 GetLastOpenNotebookPage() { return g_lastOpenNotebookPage; }
