/*
 * Gives scripts control over fades, gamma, render switches, video modes and the player's quality
 * options. Each binding reads its arguments from the Lua stack and returns how many results it
 * pushed. The scene, graphics manager and options are looked up anew on each call, and a missing
 * one usually makes the call do nothing or return no value. Choices are written to the profile's
 * GameOptions, while shadow quality and vertical sync also act on the running renderer. Scripts
 * can reach the functions once RegisterDisplayScriptBindings has put them in the application
 * table.
 */
#include "app/script/display_script_bindings.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <cstdio>

#include "app/developer_console.h"
#include "app/input/game_options.h"
#include "app/input/input_mapping.h"
#include "app/script/script_host.h"
#include "object/script/script_binding_table.h"
#include "render/device/display_modes.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"

namespace {

// Set together with its context by SetDisplayFadeToBlackHook; null means nobody is told of the
// fade.
DisplayFadeHook g_displayFadeToBlackHook = nullptr;
void* g_displayFadeToBlackContext = nullptr;

// The argument as a script number truncated towards zero.
s32 DisplayTruncatedArg(lua_State* state, int index) {
  const f32 value = f32(lua_tonumber(state, index));
  // The comparison is negated so that NaN enters this branch too and yields 0. Larger values stop
  // at 2147483520, the greatest f32 below 2^31, because converting beyond the s32 range is
  // undefined. So -2.7 gives -2 and 3e9 gives 2147483520.
  if (!(std::fabs(value) < 2147483520.0f)) return value > 0.0f ? 0x7FFFFF80 : (value < 0.0f ? -0x7FFFFF80 : 0);
  return s32(value);
}

// Null while there is no scene; callers have to test it.
RenderOptions* DisplayRenderOptions() {
  SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? &scene->GetRenderOptions() : nullptr;
}

// --- fades and gamma -------------------------------------------------------

int DisplayFadeToBlack(lua_State*) {
  // Runs ahead of the scene check, so the hook is called even when there is no scene to fade.
  if (g_displayFadeToBlackHook != nullptr) g_displayFadeToBlackHook(g_displayFadeToBlackContext);
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return 0;
  scene->GetTargets().SetFadeOn(true);
  scene->GetTargets().SetRate(SceneTargets::kFadeOutRate);
  return 0;
}

int DisplayFadeToScene(lua_State*) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return 0;
  scene->GetTargets().SetAlphaFadeout(false);
  return 0;
}

void DisplayChangeGamma(f32 step) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  // The change is relative to the present value, so repeated calls add up. It takes effect even if
  // no console is there to show it.
  scene->SetGamma(scene->GetGamma() + step);
  DeveloperConsole* console = DeveloperConsole::Current();
  if (console == nullptr) return;
  char text[64];
  // The scene's gamma is an offset from 1, so a stored 0.1 is shown as 1.10. It is read back after
  // the change so the line shows what the scene really holds.
  std::snprintf(text, sizeof(text), "Display Gamma: %.2f", double(scene->GetGamma() + 1.0f));
  console->AddLine(text, console->DefaultColor(), 3.0f);
}

int DisplayIncreaseGamma(lua_State* state) {
  // A call with any argument is ignored.
  if (lua_gettop(state) != 0) return 0;
  DisplayChangeGamma(0.1f);
  return 0;
}

int DisplayDecreaseGamma(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  DisplayChangeGamma(-0.1f);
  return 0;
}

// --- render toggles and scales -----------------------------------------------

// One number argument, or nothing changes; RenderOptions refuses what is
// not finite.
bool DisplayScaleArg(lua_State* state, f32* scale) {
  // lua_type is stricter than lua_isnumber: the string "2" is refused although Lua could convert
  // it. On false the caller's value is left alone.
  if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TNUMBER) return false;
  *scale = f32(lua_tonumber(state, 1));
  return true;
}

int DisplaySetDetailCullingScale(lua_State* state) {
  RenderOptions* render = DisplayRenderOptions();
  f32 scale = 0.0f;
  // The render options are tested first, so without a scene the arguments are not even looked at.
  if (render != nullptr && DisplayScaleArg(state, &scale)) render->SetDetailCullingScale(scale);
  return 0;
}

int DisplaySetShadowScale(lua_State* state) {
  RenderOptions* render = DisplayRenderOptions();
  f32 scale = 0.0f;
  if (render != nullptr && DisplayScaleArg(state, &scale)) render->SetShadowScale(scale);
  return 0;
}

// The switch is a template parameter because Lua takes a plain function pointer: each field gets a
// function of its own with no data to carry. Any non-zero value turns to 0, and 0 turns to 1.
template <u8 RenderOptions::*Switch>
int DisplayToggle(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (RenderOptions* render = DisplayRenderOptions()) render->*Switch = render->*Switch != 0 ? 0 : 1;
  return 0;
}

// --- video modes -------------------------------------------------------------

DisplayModeList* DisplayModes() {
  GraphicsManager* graphics = GraphicsManager::Get();
  return graphics != nullptr ? &graphics->GetDisplayModes() : nullptr;
}

int DisplayIsWidescreen(lua_State* state) {
  DisplayModeList* modes = DisplayModes();
  // Without a mode list or a current mode the answer is true. For 1024 x 768 the test compares
  // 10240 with 12288 and answers false.
  const DisplayMode* mode = modes != nullptr ? modes->Current() : nullptr;
  // Compared in whole numbers: 1280 x 800 is exactly 16:10.
  const bool wide = mode == nullptr || s64(mode->width) * 10 >= s64(mode->height) * 16;
  lua_pushboolean(state, wide);
  return 1;
}

int DisplayNumVideoModes(lua_State* state) {
  DisplayModeList* modes = DisplayModes();
  // Returning no values reads as nil in the script, which differs from a count of 0.
  if (modes == nullptr) return 0;
  lua_pushnumber(state, lua_Number(modes->Count()));
  return 1;
}

int DisplayGetCurrentVideoMode(lua_State* state) {
  DisplayModeList* modes = DisplayModes();
  if (modes == nullptr) return 0;
  // This is the mode in use, not the selected one, so a choice made through DisplaySetVideoMode
  // does not show here by itself.
  lua_pushnumber(state, lua_Number(modes->inUse));
  return 1;
}

int DisplayGetVideoModes(lua_State* state) {
  DisplayModeList* modes = DisplayModes();
  if (modes == nullptr) return 0;
  // Lua guarantees a C function only 20 free slots, and the list may be longer. The names are
  // returned as separate results, not in a table, so a script has to collect them itself.
  if (!lua_checkstack(state, int(modes->Count()) + 1)) return 0;
  for (const DisplayMode& mode : modes->modes) lua_pushstring(state, mode.name);
  return int(modes->Count());
}

int DisplaySetVideoMode(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  DisplayModeList* modes = DisplayModes();
  GameOptions* options = GetProfileOptions();
  if (modes == nullptr) return 0;
  const s32 index = DisplayTruncatedArg(state, 1);
  // The index is resolved before anything is written, so one without a mode leaves both the
  // selection and the options as they were.
  const DisplayMode* mode = modes->Get(index);
  if (mode == nullptr) return 0;
  // Only the selection changes here; inUse is not touched. The selection is made even when there
  // are no profile options to store the size and rate in.
  modes->selected = index;
  if (options != nullptr) {
    options->Xres = f32(mode->width);
    options->Yres = f32(mode->height);
    options->Hz = f32(mode->refreshRate);
  }
  return 0;
}

int DisplayGetWindowedMode(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return 0;
  // The answer is a number, and in Lua 0 counts as true, so scripts must compare it with 1 or 0
  // instead of testing it directly.
  lua_pushnumber(state, graphics->IsFullScreen() ? 0 : 1);
  return 1;
}

int DisplayNarrowHUD(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  f32 width = 0.0f;
  f32 height = 0.0f;
  GetDisplaySize(&width, &height);
  // A height of 0 gives an aspect of 0, which lies outside both ranges and so answers 1.
  const f32 aspect = height != 0.0f ? width / height : 0.0f;
  // The ranges allow for rounding around 16:9 and 4:3. 1920 x 1080 (1.778) and 1024 x 768 (1.333)
  // answer 0, while 1280 x 800 (1.6) answers 1.
  const bool standard = (aspect >= 1.77f && aspect <= 1.78f) || (aspect >= 1.33f && aspect <= 1.34f);
  lua_pushnumber(state, standard ? 0 : 1);
  return 1;
}

// --- quality options ---------------------------------------------------------

// Float fields hold whole numbers; any argument count is accepted.
template <f32 GameOptions::*Field>
int DisplayGetFloatOption(lua_State* state) {
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  // The cast drops any fraction, so a stored 2.5 reads as 2.
  lua_pushnumber(state, lua_Number(s32(options->*Field)));
  return 1;
}

template <f32 GameOptions::*Field>
int DisplaySetFloatOption(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  // The argument's type is not checked: lua_tonumber turns a value it cannot convert into 0, and
  // that is what gets stored.
  options->*Field = f32(DisplayTruncatedArg(state, 1));
  return 0;
}

int DisplaySetShadowQuality(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  options->ShadowQuality = f32(DisplayTruncatedArg(state, 1));
  // The renderer's shadow switch follows the quality at once: 0 or less turns shadows off, 1 or
  // more turns them on. Without a scene only the option is stored.
  if (RenderOptions* render = DisplayRenderOptions()) render->shadows = options->ShadowQuality >= 1.0f ? 1 : 0;
  return 0;
}

// The switch fields take exactly no arguments to read and one to write.
template <s32 GameOptions::*Field>
int DisplayGetSwitchOption(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  lua_pushnumber(state, lua_Number(options->*Field));
  return 1;
}

template <s32 GameOptions::*Field>
int DisplaySetSwitchOption(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  // Stored as given after truncation, not reduced to 0 or 1, so the matching getter returns the
  // same whole number.
  options->*Field = DisplayTruncatedArg(state, 1);
  return 0;
}

// Answers its argument, unchanged.
int DisplaySetShadowMapping(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  options->ShadowMapping = DisplayTruncatedArg(state, 1);
  // What goes back is the original value: for 1.5 the option holds 1, but the script receives 1.5.
  lua_pushvalue(state, 1);
  return 1;
}

int DisplaySetVSync(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GameOptions* options = GetProfileOptions();
  if (options == nullptr) return 0;
  // Reduced to 0 or 1 after truncation, so 0.5 means off and -3 means on.
  options->VSync = DisplayTruncatedArg(state, 1) != 0 ? 1 : 0;
  GraphicsManager* graphics = GraphicsManager::Get();
  // The option is already stored at this point. The device is touched only if its state differs,
  // so repeating the current setting costs nothing more.
  if (graphics == nullptr || graphics->IsVSync() == (options->VSync != 0)) return 0;
  graphics->SetVSync(options->VSync != 0);
  DisplayModeList& modes = graphics->GetDisplayModes();
  // In full screen the selection returns to the mode in use, which discards a choice made through
  // DisplaySetVideoMode that is not in use yet.
  if (graphics->IsFullScreen()) modes.selected = modes.inUse;
  return 0;
}

}  // namespace

// The context is handed to the hook unchanged at every fade, so it has to stay valid until another
// hook or null is set.
void SetDisplayFadeToBlackHook(DisplayFadeHook hook, void* context) {
  g_displayFadeToBlackHook = hook;
  g_displayFadeToBlackContext = context;
}

void RegisterDisplayScriptBindings() {
  static bool registered = false;
  if (registered) return;
  // Keeps a second call from appending every name again.
  registered = true;
  ScriptBindingTable& app = g_appScriptBindings;
  app.Append("IsWidescreen", &DisplayIsWidescreen);
  app.Append("FadeToBlack", &DisplayFadeToBlack);
  app.Append("FadeToScene", &DisplayFadeToScene);
  app.Append("IncreaseDisplayGamma", &DisplayIncreaseGamma);
  app.Append("DecreaseDisplayGamma", &DisplayDecreaseGamma);
  app.Append("SetDetailCullingScale", &DisplaySetDetailCullingScale);
  app.Append("SetShadowScale", &DisplaySetShadowScale);
  app.Append("ToggleWorldRendering", &DisplayToggle<&RenderOptions::worldRendering>);
  app.Append("ToggleFrameReplacement", &DisplayToggle<&RenderOptions::frameReplacement>);
  app.Append("ToggleDetailCulling", &DisplayToggle<&RenderOptions::detailCulling>);
  app.Append("ToggleBrightnessBloom", &DisplayToggle<&RenderOptions::brightnessBloom>);
  app.Append("NumVideoModes", &DisplayNumVideoModes);
  app.Append("GetCurrentVideoMode", &DisplayGetCurrentVideoMode);
  app.Append("GetVideoModes", &DisplayGetVideoModes);
  app.Append("SetVideoMode", &DisplaySetVideoMode);
  app.Append("GetCurrentAntiAliasing", &DisplayGetFloatOption<&GameOptions::AntiAlias>);
  app.Append("GetCurrentTextureFiltering", &DisplayGetFloatOption<&GameOptions::TextureFiltering>);
  app.Append("GetCurrentParticleQuality", &DisplayGetFloatOption<&GameOptions::ParticleQuality>);
  app.Append("GetCurrentTextureResolution", &DisplayGetFloatOption<&GameOptions::TextureResolution>);
  app.Append("GetCurrentShadowQuality", &DisplayGetFloatOption<&GameOptions::ShadowQuality>);
  app.Append("GetCurrentUseRecommendedSettings", &DisplayGetFloatOption<&GameOptions::Custom>);
  app.Append("SetCurrentAntiAliasing", &DisplaySetFloatOption<&GameOptions::AntiAlias>);
  app.Append("SetCurrentTextureFiltering", &DisplaySetFloatOption<&GameOptions::TextureFiltering>);
  app.Append("SetCurrentParticleQuality", &DisplaySetFloatOption<&GameOptions::ParticleQuality>);
  app.Append("SetCurrentTextureResolution", &DisplaySetFloatOption<&GameOptions::TextureResolution>);
  app.Append("SetCurrentUseRecommendedSettings", &DisplaySetFloatOption<&GameOptions::Custom>);
  // Shadow quality, shadow mapping and vertical sync have setters of their own instead of the
  // templates, because they do more than store a value: they update the renderer, return the
  // argument or switch the device.
  app.Append("SetCurrentShadowQuality", &DisplaySetShadowQuality);
  app.Append("GetCurrentShadowMapping", &DisplayGetSwitchOption<&GameOptions::ShadowMapping>);
  app.Append("GetCurrentSSAO", &DisplayGetSwitchOption<&GameOptions::SSAO>);
  app.Append("GetCurrentDropShadows", &DisplayGetSwitchOption<&GameOptions::DropShadows>);
  app.Append("GetCurrentBloom", &DisplayGetSwitchOption<&GameOptions::Bloom>);
  app.Append("GetCurrentFXAA", &DisplayGetSwitchOption<&GameOptions::FXAA>);
  app.Append("GetCurrentVSync", &DisplayGetSwitchOption<&GameOptions::VSync>);
  app.Append("SetCurrentShadowMapping", &DisplaySetShadowMapping);
  app.Append("SetCurrentSSAO", &DisplaySetSwitchOption<&GameOptions::SSAO>);
  app.Append("SetCurrentDropShadows", &DisplaySetSwitchOption<&GameOptions::DropShadows>);
  app.Append("SetCurrentBloom", &DisplaySetSwitchOption<&GameOptions::Bloom>);
  app.Append("SetCurrentFXAA", &DisplaySetSwitchOption<&GameOptions::FXAA>);
  app.Append("SetCurrentVSync", &DisplaySetVSync);
  app.Append("GetWindowedMode", &DisplayGetWindowedMode);
  app.Append("NarrowHUD", &DisplayNarrowHUD);
}
