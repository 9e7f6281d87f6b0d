#include "render/scene/scene_frame.h"

#include <algorithm>

#include "core/memory/memory.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/scene/scene_graph.h"

namespace {

f32 Saturate(f32 value) { return std::clamp(value, 0.0f, 1.0f); }

u32 PackColor(const f32 colour[4]) {
  auto byte = [](f32 value) { return u32(Saturate(value) * 255.0f + 0.5f); };
  return (byte(colour[3]) << 24) | (byte(colour[0]) << 16) | (byte(colour[1]) << 8) | byte(colour[2]);
}

}  // namespace

void SceneFrame::PrepareSnapshots(const TextDrawList& channel0, const TextDrawList& channel1) {
  texts.Clear();
  texts.Append(channel0);
  texts.Append(channel1);
}

void SceneFrame::GetClearColor(f32 colour[4]) const {
  if (options.sky == 0) {
    std::copy(options.clearColor, options.clearColor + 4, colour);
    return;
  }
  // The fog colour the frame's constants carry: the climate's blend under
  // its global light scale.
  const vec3& fog = lighting.Fog.FogColor;
  const f32 scale = lighting.globalLightScale;
  colour[0] = Saturate(fog.x * scale);
  colour[1] = Saturate(fog.y * scale);
  colour[2] = Saturate(fog.z * scale);
  colour[3] = 1.0f;
}

void SceneFrame::DrawEnvironment(GraphicsManager& graphics, RenderContext* context) const {
  f32 colour[4];
  GetClearColor(colour);
  graphics.GetGfxDevice()->Clear(PackColor(colour));
  // The "ImageClear" technique clears the bound targets the way the frame
  // passes do (a library without techniques draws nothing).
  EffectLibrary* effects = graphics.GetEffectLibrary();
  if (context == nullptr || effects == nullptr || effects->TechniqueCount() == 0) return;
  context->SetRenderTarget(graphics.GetBackBuffer(), graphics.GetDepthStencil(), false);
  context->SetTechnique(GetPredefinedShaderId(kSHADER_ImageClear));
  context->SelectTechnique();
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  context->DrawIndexed(3, 2, 0, 4);
}

bool SceneFrame::DrawOverlay(GraphicsManager&) const {
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  const DebugFontRecord* record = GetDebugFontRecord();
  const Font* debugFont = record != nullptr ? record->font : nullptr;
  for (u32 i = 0; i < texts.Count(); ++i) {
    const TextDraw& draw = texts.Get(i);
    TextItem item;
    item.text = draw.text.c_str();
    item.font = draw.font != nullptr ? draw.font : debugFont;
    item.rect = {s32(draw.x), s32(draw.y), s32(width), s32(height)};
    item.flags = draw.flags;
    item.color = {draw.color[0], draw.color[1], draw.color[2], draw.color[3]};
    DrawTextItem(item);
  }
  return true;
}

void SceneFrame::Reset() {
  texts.Clear();
  camera = nullptr;
  for (TaskDispatcher*& dispatcher : dispatchers) dispatcher = nullptr;
}

void* SceneFrame::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void SceneFrame::operator delete(void* block) noexcept { MemDelete(block); }
