// Image passes of a render context: full-screen passes with one or two
// sources, cube-map blending into every face of a cube target, the copy of
// a rendered face into a cube map, and the rotation of rotated sprites.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/mat4.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "resource/handles/rs_handle.h"

namespace {

// A view direction from the origin and the up vector that goes with it.
struct CubeFace {
  vec3 target;
  vec3 up;
};

// The index is the face number that CopyToTextureFace hands to the device, so the order is fixed:
// the X faces run negative first, the Y and Z faces positive first. The Y faces take their up
// vector along Z, because an up vector parallel to the view gives no basis.
constexpr CubeFace kCubeFaces[6] = {
    {{-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}},  {{0, 1, 0}, {0, 0, -1}},
    {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}},
};

// Sets a rectangle in pixels and the factors that turn pixels into texture coordinates. A 512x256
// texture with no rect gives (0, 0, 512, 256) and (1/512, 1/256, 0, 0); without a texture both are
// zero, which avoids a division by zero.
void SetPixelVars(RenderContext& context, u32 rectVar, u32 texelVar, const f32* rect, const Texture* texture) {
  const u32 width = texture != nullptr ? texture->width : 0;
  const u32 height = texture != nullptr ? texture->height : 0;
  f32 pixels[4];
  PixelRect(rect, width, height, pixels);
  const f32 toTexel[4] = {width != 0 ? 1.0f / f32(width) : 0.0f, height != 0 ? 1.0f / f32(height) : 0.0f, 0, 0};
  context.SetShaderVec4(GetShaderVar(rectVar), pixels);
  context.SetShaderVec4(GetShaderVar(texelVar), toTexel);
}

// The offset sits in row 3, as row vectors need; SpriteRotation relies on this in its product.
mat4 Translation(f32 x, f32 y) {
  mat4 m = mat4::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  return m;
}

}  // namespace

// The input holds left, top, right and bottom, the output x, y, width and height. {0.25, 0.5,
// 0.75, 1} on 400x200 gives {100, 100, 200, 100}; null means the whole surface.
void PixelRect(const f32* normalised, u32 width, u32 height, f32 out[4]) {
  const f32 w = f32(width), h = f32(height);
  if (normalised == nullptr) {
    out[0] = 0;
    out[1] = 0;
    out[2] = w;
    out[3] = h;
    return;
  }
  out[0] = normalised[0] * w;
  out[1] = normalised[1] * h;
  out[2] = (normalised[2] - normalised[0]) * w;
  out[3] = (normalised[3] - normalised[1]) * h;
}

// The sizes are taken from the members, because the array parameters are really pointers. Rotation
// starts at 0, for which SpriteRotation gives the identity.
void ScreenRectItem::Init(const f32 colourIn[4], const f32 texRectIn[4], const f32 rectIn[4], s32 textureHandle) {
  std::memcpy(colour, colourIn, sizeof colour);
  std::memcpy(texRect, texRectIn, sizeof texRect);
  std::memcpy(rect, rectIn, sizeof rect);
  texture = textureHandle;
  rotation = 0;
}

// Puts the destination in the depth slot or in colour slot 0, by its format, and keeps the other
// targets as they are. A null destination empties colour slot 0.
void RenderContext::BindPassDestination(Texture* destination) {
  Texture* colour[4] = {colourTargets[0], colourTargets[1], colourTargets[2], colourTargets[3]};
  Texture* depth = depthTarget;
  if (destination != nullptr && IsDepthFormat(destination->format)) {
    depth = destination;
  } else {
    colour[0] = destination;
    // A depth target smaller than the destination cannot go with it (the
    // viewport would take the depth's size and cover part of the
    // destination only): the pass draws without depth.
    if (destination != nullptr && depth != nullptr &&
        (depth->width < destination->width || depth->height < destination->height))
      depth = nullptr;
  }
  // Only these two can differ from what is bound, so comparing them is enough to skip a needless
  // target change.
  if (colour[0] != colourTargets[0] || depth != depthTarget) SetRenderTargets(colour, depth, false);
}

// Shared start of the full-screen passes: targets, pixel rectangles and the unit quad. The caller
// still sets its samplers, draws and clears inFullScreenPass.
void RenderContext::SetupPass(Texture* destination, const Texture* source, const f32* sourceRect,
                              const f32* destinationRect) {
  BindPassDestination(destination);
  inFullScreenPass = true;
  SetPixelVars(*this, kSV_g_vSourceAPixelRect, kSV_g_vSourceAPixelToTexel, sourceRect, source);
  SetPassDestinationRect(destination, destinationRect);
  m_device->SetVertexDeclaration(unitQuadDeclaration != nullptr ? unitQuadDeclaration->Device() : nullptr);
  // The declaration went straight to the device, so the context's own record has to be brought in
  // line.
  currentDeclaration = unitQuadDeclaration;
  VertexBuffer* buffer = unitQuad != nullptr ? unitQuad->Buffer() : nullptr;
  m_device->SetStreamSource(0, buffer != nullptr ? buffer->buffer : nullptr, 0, GetVertexStride(kVERTTYPE_Position));
  m_device->SetIndices(unitQuadIndices != nullptr ? unitQuadIndices->DeviceBuffer() : nullptr);
}

void RenderContext::SetPassDestinationRect(const Texture* destination, const f32* destinationRect) {
  SetPixelVars(*this, kSV_g_vDestPixelRect, kSV_g_vDestPixelToTexel, destinationRect, destination);
}

// Needs the quad bound by SetupPass and a selected technique; the parameters and states are
// applied just before the draw so that it sees the values set for the pass.
void RenderContext::DrawQuad() {
  states.parameters->Apply();
  states.Apply();
  m_device->DrawIndexedPrimitive(3 + 2, 0, 0, 4, 0, 2);
}

// A null source returns before any state is touched. A null destination is handed on as it is,
// unlike in DrawTwoSourcePass, which puts the back buffer in its place.
void RenderContext::DrawFullscreenPass(const Texture* source, Texture* destination, const char* technique,
                                       const f32* sourceRect, const f32* destinationRect, const f32 blendColour[4]) {
  if (source == nullptr) return;
  SetupPass(destination, source, sourceRect, destinationRect);
  static const f32 kWhite[4] = {1, 1, 1, 1};
  // Set even when the caller gives no colour, so that the colour of an earlier pass does not carry
  // over.
  SetShaderVec4(GetShaderVar(kSV_g_vImageBlendColor), blendColour != nullptr ? blendColour : kWhite);
  const ShaderVar& sampler = GetShaderVar(kSV_g_samSourceA);
  SetShaderTexture(sampler, source);
  // If the technique cannot be selected nothing is drawn, but the clean-up below still runs.
  if (SelectNamedTechnique(technique)) DrawQuad();
  techniqueSelected = false;
  // Unbound so that the source is not still a sampler input when a later pass renders into it.
  SetShaderTexture(sampler, nullptr);
  inFullScreenPass = false;
}

void RenderContext::DrawTwoSourcePass(const f32* sourceRect, const Texture* sourceA, const Texture* sourceB,
                                      Texture* destination, const char* technique) {
  if (sourceA == nullptr || sourceB == nullptr) return;
  if (destination == nullptr) {
    GraphicsManager* graphics = GraphicsManager::Get();
    destination = graphics != nullptr ? graphics->GetBackBuffer() : nullptr;
  }
  SetupPass(destination, sourceA, sourceRect, nullptr);
  // sourceRect applies to source A only; source B is given as a whole.
  SetPixelVars(*this, kSV_g_vSourceBPixelRect, kSV_g_vSourceBPixelToTexel, nullptr, sourceB);
  SetShaderTexture(GetShaderVar(kSV_g_samSourceA), sourceA);
  SetShaderTexture(GetShaderVar(kSV_g_samSourceB), sourceB);
  if (SelectNamedTechnique(technique)) DrawQuad();
  techniqueSelected = false;
  SetShaderTexture(GetShaderVar(kSV_g_samSourceA), nullptr);
  SetShaderTexture(GetShaderVar(kSV_g_samSourceB), nullptr);
  inFullScreenPass = false;
}

// The three tables run in step with sources, so entry i of each belongs to sources[i]. All four
// entries are read, used or not.
void RenderContext::BlendCubeMaps(const CubeBlendSource sources[4], Texture* target) {
  static constexpr u32 kSamplers[4] = {kSV_g_samSourceACubemap, kSV_g_samSourceBCubemap, kSV_g_samSourceCCubemap,
                                       kSV_g_samSourceDCubemap};
  static constexpr u32 kColours[4] = {kSV_g_vSourceACubemapColor, kSV_g_vSourceBCubemapColor,
                                      kSV_g_vSourceCCubemapColor, kSV_g_vSourceDCubemapColor};
  static constexpr u32 kRotations[4] = {kSV_g_mSourceACubemapRotation, kSV_g_mSourceBCubemapRotation,
                                        kSV_g_mSourceCCubemapRotation, kSV_g_mSourceDCubemapRotation};
  static const f32 kBlack[3] = {0, 0, 0};
  for (u32 i = 0; i < 4; ++i) {
    SetShaderTexture(GetShaderVar(kSamplers[i]), sources[i].texture);
    // An entry without a texture gets black, whatever colour it carries.
    SetShaderVec3(GetShaderVar(kColours[i]), sources[i].texture != nullptr ? sources[i].colour : kBlack);
    SetShaderMatrix(GetShaderVar(kRotations[i]), sources[i].rotation);
  }
  // Holds while RenderCubeFaces draws the sky mesh, and is cleared afterwards so that later draws
  // do not inherit it.
  forcedTechnique = GetPredefinedShaderId(kSHADER_ImageCubeMapBlend);
  RenderCubeFaces(target);
  forcedTechnique = nullptr;
}

// Each face of each level is drawn into a scratch target and then copied. The six faces of a level
// share one scratch target, so a face must be copied before the next is drawn.
bool RenderContext::RenderCubeFaces(Texture* target) {
  SetRenderTarget(colourTargets[0], nullptr, false);
  GraphicsManager* graphics = GraphicsManager::Get();
  if (target == nullptr || graphics == nullptr) return true;
  for (u32 level = 0; level < target->mips; ++level)
    for (u32 face = 0; face < 6; ++face) {
      SetRenderTarget(graphics->GetScratchTarget(target, level), nullptr, false);
      DrawCubeFace(target, level, face);
    }
  return true;
}

mat4 RenderContext::CubeFaceView(u32 face) {
  const CubeFace& f = kCubeFaces[face % 6];
  return mat4::LookAt(vec3(0, 0, 0), f.target, f.up);
}

void RenderContext::DrawCubeFace(Texture* target, u32 level, u32 face) {
  SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), CubeFaceView(face));
  GraphicsManager* graphics = GraphicsManager::Get();
  const Mesh* sky = graphics != nullptr ? graphics->GetSkyBoxMesh() : nullptr;
  if (sky != nullptr) {
    std::vector<const Material*> materials(sky->materials.Count());
    for (u32 i = 0; i < sky->materials.Count(); ++i) materials[i] = sky->materials[i].GetIfLoaded();
    DrawParams params;
    // params keeps a pointer into the vector, which therefore has to live until DrawMesh returns.
    params.materials = materials.data();
    params.materialCount = u32(materials.size());
    DrawMesh(*sky, params);
  }
  CopyToTextureFace(target, level, face);
}

// Reads whatever is bound as colour target 0, so the drawn target must still be bound when this is
// called.
void RenderContext::CopyToTextureFace(Texture* target, u32 level, u32 face) {
  Texture* source = colourTargets[0];
  if (target == nullptr || source == nullptr) return;
  gfx::Surface* from = source->DeviceSurface();
  // The cast gives null when the surface is missing or is no texture, and the next line gives up
  // on both.
  auto* to = dynamic_cast<gfx::Texture9*>(target->DeviceSurface());
  if (m_device == nullptr || from == nullptr || to == nullptr) return;
  // The face level and the rendered target have the same size and format
  // when the target is a scratch target of that level; the device refuses
  // anything else.
  m_device->CopyToTextureLevel(from, to, to->Kind() == gfx::kTEXKIND_CUBE ? face : 0, level);
}

// Turns about the sprite's centre in pixels rather than in clip space, where a display that is not
// square would skew the sprite.
mat4 RenderContext::SpriteRotation(const ScreenRectItem& item) {
  if (std::fabs(item.rotation) <= 1e-5f) return mat4::Identity();
  f32 width = 0, height = 0;
  GetDisplaySize(&width, &height);
  // Without a display there are no pixels to turn about.
  if (width <= 0 || height <= 0) return mat4::Identity();
  // Clip space to pixels (pixel centres at half offsets) and back.
  mat4 toPixels = mat4::Identity();
  // Maps clip x from -1..1 to -0.5..width - 0.5, so a width of 800 gives -0.5..799.5. The negative
  // y scale makes y grow downwards.
  toPixels.m[0][0] = width * 0.5f;
  toPixels.m[1][1] = -height * 0.5f;
  toPixels.m[3][0] = width * 0.5f - 0.5f;
  toPixels.m[3][1] = height * 0.5f - 0.5f;
  const mat4 toClip = mat4::Inverse(toPixels);
  // A negative width or height does not move the centre: {100, 50, -40, 20} has it at (120, 60).
  const f32 cx = item.rect[0] + std::fabs(item.rect[2]) * 0.5f;
  const f32 cy = item.rect[1] + std::fabs(item.rect[3]) * 0.5f;
  mat4 rotate = mat4::Identity();
  // The angle is in radians; with y pointing down, a positive one turns the sprite clockwise on
  // screen.
  const f32 c = std::cos(item.rotation), s = std::sin(item.rotation);
  rotate.m[0][0] = c;
  rotate.m[0][1] = s;
  rotate.m[1][0] = -s;
  rotate.m[1][1] = c;
  // With row vectors the leftmost matrix acts first: to pixels, centre to the origin, turn, centre
  // back, to clip space.
  return toPixels * Translation(-cx, -cy) * rotate * Translation(cx, cy) * toClip;
}
