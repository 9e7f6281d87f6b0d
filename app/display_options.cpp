/*
 * Stores the given GameOptions record and a call count in one function-local static, then copies
 * the settings to the scene graph's render flags and on to the graphics manager. Each target is
 * looked up on every call, so a call made while one is still null is recorded and counted, but
 * that part is not retried later.
 */
#include "app/display_options.h"

#include "app/input/game_options.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "render/device/display_modes.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"
#include "render/scene/visual_type.h"

namespace {

struct DisplayOptionsState {
  GameOptions last;
  bool given = false;
  u32 count = 0;
};

DisplayOptionsState& DisplayOptions() {
  static DisplayOptionsState state;
  return state;
}

void ApplyRenderFlags(const GameOptions& options) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  RenderOptions& render = scene->GetRenderOptions();
  const bool custom = options.Custom != 0.0f;
  render.shadows = options.ShadowMapping != 0 || custom;
  render.ssao = options.SSAO != 0 || custom;
  render.dropShadows = options.DropShadows != 0 || custom;
  render.bloom = options.Bloom != 0 || custom;
  render.fxaa = options.FXAA != 0 || custom;
}

void ApplyDeviceOptions(const GameOptions& options) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return;
  DisplayModeList& modes = graphics->GetDisplayModes();
  const bool vsync = options.VSync != 0;
  // Compared before SetVSync below overwrites the flag, as the steps after the mode loop need to
  // know whether it changed.
  bool vsyncChanged = graphics->IsVSync() != vsync;
  graphics->SetVSync(vsync);
  if (modes.modeSwitching) {
    const bool fullScreen = graphics->IsFullScreen();
    if ((options.Windowed == 0 && !fullScreen) || (options.Windowed != 0 && fullScreen)) {
      graphics->RequestDisplayReset();
      vsyncChanged = false;
    }
  }
  for (u32 i = 0; i < modes.Count(); ++i) {
    const DisplayMode& mode = modes.modes[i];
    if (f32(mode.width) != options.Xres || f32(mode.height) != options.Yres || f32(mode.refreshRate) != options.Hz)
      continue;
    if (s32(i) != modes.inUse) {
      modes.selected = s32(i);
      return;
    }
    // The wanted mode is already in use, so only a vertical-sync change can be left to handle.
    break;
  }
  if (!vsyncChanged) return;
  graphics->SetVSync(vsync);
  if (graphics->IsFullScreen()) modes.selected = modes.inUse;
}

}  // namespace

void ApplyDisplayOptions(const GameOptions& options) {
  DisplayOptionsState& state = DisplayOptions();
  state.last = options;
  state.given = true;
  ++state.count;
  ApplyRenderFlags(options);
  ApplyDeviceOptions(options);
}

u32 GetDisplayOptionsApplyCount() { return DisplayOptions().count; }

const GameOptions* GetLastDisplayOptions() {
  // The pointer returned leads into the shared state, so the next ApplyDisplayOptions changes the
  // record behind it.
  const DisplayOptionsState& state = DisplayOptions();
  return state.given ? &state.last : nullptr;
}

void RegisterRenderEnums() {
  RegisterParticleEnums();
  RegisterVisualTypeEnum();
}
