// The sky of the frame: drawn at half size into the first bloom level's
// next target (the sky-clear colour, then the graphics manager's sky dome
// under its own materials with the climate's sun textures, then the sky
// list), and reloaded from there into the scene colour before the colour
// passes draw over it.
#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "platform/gfx/gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/scene/frame/frame_pass_hooks.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_targets.h"
#include "render/scene/texture_set.h"
#include "resource/handles/rs_handle.h"

namespace {

constexpr u32 kSkyListPassMask = 1;

// Clears the bound colour target to `colour` and, when asked, the bound
// depth target to the far plane. The device's clear takes every plane
// bound, so a depth that must be kept is unbound around it.
void ClearSkyTargets(RenderContext& context, const f32 colour[4], bool clearDepth) {
  GraphicsManager* graphics = GraphicsManager::Get();
  gfx::Device* device = graphics != nullptr ? graphics->GetGfxDevice() : nullptr;
  Texture* target = context.ColourTarget(0);
  Texture* depth = context.DepthTarget();
  if (device == nullptr || (target == nullptr && depth == nullptr)) return;
  if (depth != nullptr && !clearDepth) {
    if (target == nullptr) return;
    context.SetRenderTarget(target, nullptr, false);
    device->Clear(Color::ToARGB(Color{colour[0], colour[1], colour[2], colour[3]}));
    context.SetRenderTarget(target, depth, false);
    return;
  }
  device->Clear(Color::ToARGB(Color{colour[0], colour[1], colour[2], colour[3]}));
}

}  // namespace

SunTextureChoice ChooseSunTextures(const Texture* const loaded[4], const float weights[4], const Texture* white) {
  SunTextureChoice choice;
  for (u32 i = 0; i < 4; ++i) {
    choice.textures[i] = loaded[i] != nullptr ? loaded[i] : white;
    if (loaded[i] != nullptr) choice.visible = true;
  }
  const int only = ChooseOnlySunTexture(weights);
  if (only >= 0) {
    choice.textures[0] = choice.textures[only];
    for (u32 i = 1; i < 4; ++i) choice.textures[i] = nullptr;
    choice.count = 1;
  } else {
    choice.count = 4;
    choice.blend = true;
  }
  return choice;
}

void SceneFrame::DrawSky(RenderContext& context, Texture* colour, Texture* depth, const Texture* sceneDepth) {
  context.SetRenderTarget(colour, depth, true);
  f32 clear[4];
  GetClearColor(clear);
  ClearSkyTargets(context, clear, depth != nullptr && depth != sceneDepth);
  if (options.sky == 0 || !lighting.valid || context.techniqueIndex == 101) return;
  SetSkyConstants(context);

  GraphicsManager* graphics = GraphicsManager::Get();
  const Mesh* dome = graphics != nullptr ? graphics->GetSkyDomeMesh() : nullptr;
  if (dome != nullptr) {
    InlineArray<Material*, 16> materials(kMEMTAG_SceneGraph);
    ResolveMaterials(dome->materials, materials);
    DrawParams params;
    params.materials = materials.Data();
    params.materialCount = materials.Count();
    context.DrawMesh(*dome, params);
  }
  if (drawLists[kDRAW_Sky].Count() != 0) DrawList(kSkyListPassMask, context, drawLists[kDRAW_Sky]);
}

void SceneFrame::DrawSceneSky(RenderContext& context, SceneTargets& targets) {
  Texture* scene = targets.GetTarget(kTARGET_SceneColour);
  Texture* sceneDepth = targets.GetTarget(kTARGET_Depth);
  const u32 i = targets.AdvanceFirstPingPong();
  Texture* sky = targets.GetTarget(kTARGET_BloomFirst + i);
  // Without the bloom chain the sky goes straight into the scene colour,
  // behind what the depth pass laid.
  if (sky == nullptr) {
    DrawSky(context, scene, sceneDepth, sceneDepth);
    context.SetRenderTarget(scene, nullptr, false);
    return;
  }
  DrawSky(context, sky, targets.GetTarget(kTARGET_HalfDepth), sceneDepth);
  // The reload writes every pixel of the scene colour without blending:
  // a clear before it would be overwritten at once.
  context.SetRenderTarget(scene, nullptr, false);
  context.DrawFullscreenPass(sky, scene, "ImageReloadSky", nullptr, nullptr, nullptr);
}

bool BindSkySunTextures(RenderContext& context, const LightingEnvironment& lighting) {
  static constexpr u32 kSunSamplers[4] = {kSV_g_samSunTextureA, kSV_g_samSunTextureB, kSV_g_samSunTextureC,
                                          kSV_g_samSunTextureD};
  const TextureBlendGroup& group = lighting.SunTexture;
  const Texture* loaded[4];
  for (u32 i = 0; i < 4; ++i) loaded[i] = static_cast<const Texture*>(RsHandle::GetIfLoaded(group.textures[i].Handle()));
  const SunTextureChoice choice = ChooseSunTextures(loaded, group.weights, context.DefaultTexture(kDEFTEX_White));
  for (u32 i = 0; i < choice.count; ++i) context.SetShaderTexture(GetShaderVar(kSunSamplers[i]), choice.textures[i]);
  context.SetShaderBool(GetShaderVar(kSV_g_bLerpSkies), choice.blend);
  if (choice.blend) context.SetShaderVec4(GetShaderVar(kSV_g_vSunTextureWeights), group.weights);
  return choice.visible;
}
