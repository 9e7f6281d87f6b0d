/*
 * Keeps the full-screen textures a frame is drawn through and turns the finished scene colour into
 * the back buffer image. Targets are sized from the back buffer at creation and keep that size
 * until they are recreated. In the pass chain each step leaves its destination in the "current"
 * slot, which the next step reads, while per-level ping-pong indices choose which of two equal
 * bloom textures is written. A separate tick advances the fade, overlay and letterbox values,
 * which the drawing side reads through relaxed atomics. Only the overlay image also needs a lock,
 * because its texture must stay pinned during the draw.
 */
#include "render/scene/scene_targets.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/memory/memory.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_format.h"
#include "render/scene/frame/frame_pass_clock.h"
#include "render/scene/frame/frame_pass_hooks.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_frame.h"
#include "resource/handles/rs_handle.h"

// The device hand-off of the scene graph (recursive for its holder, nothing
// on the render thread or without a scene graph).
void AcquireSceneDevice();
void ReleaseSceneDevice();

namespace {

SceneTargets* g_targets = nullptr;
// Setting the sink only stores the pointer. A sink set after the targets were made hears nothing
// until they are next released or made.
void (*g_interfaceSink)(Texture* target) = nullptr;

constexpr u32 kBloomLevels = 5;
constexpr s32 kBackBufferSlot = -1;
constexpr s32 kOtherSlot = -2;

// A handle is valid when its lowest bit is set. The -16 used here for "no image" is even, so it
// fails this test and is never pinned or released.
bool HandleValid(s32 handle) { return (handle & 1) != 0; }

// Gives the smallest power of two not below the value: 135 becomes 256, 128 stays 128, and 0 or 1
// gives 1.
u32 RoundUpToPowerOfTwo(u32 value) {
  u32 power = 1;
  while (power < value) power <<= 1;
  return power;
}

// Horizontal and vertical scales of a supersampling factor.
u32 HorizontalScale(u32 factor) { return factor == 1 ? 1 : 2; }
// With a 1920 x 1080 back buffer, factor 2 gives 3840 x 1080 and factor 4 gives 3840 x 2160, so
// the factor counts samples per pixel and not the scale of a side.
u32 VerticalScale(u32 factor) { return factor == 4 ? 2 : 1; }

// Ties the hand-off to a scope, so every early return gives it back. Holds nest: Recreate keeps
// one while the functions it calls take their own, which relies on the hand-off being recursive.
struct DeviceHold {
  DeviceHold() { AcquireSceneDevice(); }
  ~DeviceHold() { ReleaseSceneDevice(); }
};

}  // namespace

SceneTargets::SceneTargets(u32 flags) {
  // The 2x flag is tested first, so it wins when both flags are set.
  m_supersampling = (flags & kDISPLAY_Supersample2x) ? 2 : (flags & kDISPLAY_Supersample4x) ? 4 : 1;
  // On a new object all slots are null, so the release half of Recreate finds nothing to release.
  // The global pointer is not set yet at this point: an interface sink called from here still gets
  // null from Get().
  Recreate();
  SetAlphaFadeout(false);
}

SceneTargets::~SceneTargets() {
  // Storing an invalid handle is how the pin of the image still shown is given up; without it the
  // pin would outlive the object.
  SetOverlayImage(-16, 0.0f);
  ReleaseMainTargets();
  ReleaseBloomChain();
}

SceneTargets* SceneTargets::Get() { return g_targets; }

void SetInterfaceRenderTargetSink(void (*sink)(Texture* target)) { g_interfaceSink = sink; }

SceneTargets* CreateSceneTargets(u32 flags) {
  if (g_targets != nullptr) return nullptr;
  g_targets = new SceneTargets(flags);
  return g_targets;
}

void DestroySceneTargets() {
  delete g_targets;
  g_targets = nullptr;
}

// Because this operator is noexcept, the language makes a new expression test its result: if the
// allocation answers null, the constructor is skipped and CreateSceneTargets returns null.
void* SceneTargets::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void SceneTargets::operator delete(void* block) noexcept { MemDelete(block); }

// --- targets ----------------------------------------------------------------------

void SceneTargets::GetSize(bool supersampled, u32* width, u32* height) const {
  *width = 0;
  *height = 0;
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || graphics->GetBackBuffer() == nullptr) return;
  // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
  // values. The creation functions treat 0 as nothing to make.
  const u32 w = u32(std::max(graphics->GetBackBufferWidth(), 0));
  const u32 h = u32(std::max(graphics->GetBackBufferHeight(), 0));
  *width = supersampled ? w * HorizontalScale(m_supersampling) : w;
  *height = supersampled ? h * VerticalScale(m_supersampling) : h;
}

// Depth formats go straight to the graphics manager. The others are entered in the texture
// registry, and their device object is made here if the registry has not already done so.
Texture* SceneTargets::CreateTarget(GraphicsManager& graphics, u32 width, u32 height, u32 format, u32 flags) {
  if (IsDepthFormat(format)) return graphics.CreateDepthTarget(width, height, flags);
  TextureRegistry* textures = graphics.GetTextureRegistry();
  if (textures == nullptr) return nullptr;
  Texture* texture = textures->Create(textures->Live(), width, height, format, 1, flags);
  if (texture != nullptr && !texture->HasDeviceObject()) texture->CreateDeviceObject();
  return texture;
}

// The order matters: the old textures are released and flushed before the new ones are made, so
// that both sets need not exist at once.
bool SceneTargets::Recreate() {
  DeviceHold hold;
  ++m_recreates;
  ReleaseMainTargets();
  ReleaseBloomChain();
  if (GraphicsManager* graphics = GraphicsManager::Get()) {
    // Twice: a texture waits for the second flush after its release.
    for (int i = 0; i < 2; ++i) {
      graphics->FlushDeferredBuffers();
      if (TextureRegistry* textures = graphics->GetTextureRegistry()) textures->FlushReleases();
      if (ResourcePool* pool = graphics->GetResourcePool()) pool->EndFrame();
    }
  }
  CreateMainTargets();
  return CreateBloomChain();
}

bool SceneTargets::CreateMainTargets() {
  DeviceHold hold;
  GraphicsManager* graphics = GraphicsManager::Get();
  u32 w = 0, h = 0;
  GetSize(true, &w, &h);
  // Nothing is made for an empty back buffer, and all main slots stay null.
  if (graphics == nullptr || w == 0 || h == 0) return false;
  Texture** t = m_targets;
  t[kTARGET_SceneColour] = CreateTarget(*graphics, w, h, kTEXFMT_8888, 0x4012);
  t[kTARGET_Depth] = CreateTarget(*graphics, w, h, kTEXFMT_D24S8, 0x4032);
  if (t[kTARGET_SceneColour] == nullptr || t[kTARGET_Depth] == nullptr) return false;
  // Slot 1 is a second pointer to slot 0 and not a texture of its own; ReleaseMainTargets has to
  // treat it that way.
  t[kTARGET_SceneColourSwap] = t[kTARGET_SceneColour];
  t[kTARGET_DepthColour] = CreateTarget(*graphics, w, h, kTEXFMT_R32F, 0x4002);
  t[kTARGET_Normal] = CreateTarget(*graphics, w, h, kTEXFMT_8888, 0x84002);
  t[kTARGET_FramePass] = CreateTarget(*graphics, w, h, kTEXFMT_8888, 0x84002);
  if (t[kTARGET_Normal] == nullptr || t[kTARGET_FramePass] == nullptr) return false;
  // The interface draws into the normal target whenever it is made.
  if (g_interfaceSink != nullptr) g_interfaceSink(t[kTARGET_Normal]);
  // A missing stencil copy does not make the function fail; the check below covers only the scene
  // image and the shadow overlay.
  t[kTARGET_StencilCopy] = CreateTarget(*graphics, w, h, kTEXFMT_8888, 0x2);
  t[kTARGET_ShadowOverlay] = CreateTarget(*graphics, w, h, kTEXFMT_8888, 0x4002);
  t[kTARGET_SceneImage] = CreateTarget(*graphics, w, h, kTEXFMT_565, 0x4002);
  if (t[kTARGET_SceneImage] == nullptr || t[kTARGET_ShadowOverlay] == nullptr) return false;
  t[kTARGET_ScreenDepth] = t[kTARGET_DepthColour];
  // Half of the supersampled size, the same as the first bloom level, so the two can be bound
  // together for the glow draws.
  t[kTARGET_HalfDepth] = CreateTarget(*graphics, w / 2, h / 2, kTEXFMT_D24S8, 0x22);
  return true;
}

// The slot is emptied in any case, so releasing it again does nothing.
void SceneTargets::ReleaseSlot(GraphicsManager* graphics, u32 index) {
  if (m_targets[index] == nullptr) return;
  if (graphics != nullptr) graphics->ReleaseTexture(&m_targets[index]);
  m_targets[index] = nullptr;
}

void SceneTargets::ReleaseMainTargets() {
  DeviceHold hold;
  GraphicsManager* graphics = GraphicsManager::Get();
  // The two slots must be compared before slot 0 is released. Afterwards slot 0 would be null, the
  // shared pointer would look like a different texture, and it would be released twice.
  if (m_targets[kTARGET_SceneColourSwap] != m_targets[kTARGET_SceneColour])
    ReleaseSlot(graphics, kTARGET_SceneColourSwap);
  m_targets[kTARGET_SceneColourSwap] = nullptr;
  ReleaseSlot(graphics, kTARGET_SceneColour);
  ReleaseSlot(graphics, kTARGET_Depth);
  // 23 is the same texture as 3.
  m_targets[kTARGET_ScreenDepth] = nullptr;
  for (u32 index : {kTARGET_DepthColour, kTARGET_Normal, kTARGET_FramePass, kTARGET_StencilCopy,
                    kTARGET_ShadowOverlay, kTARGET_HalfDepth, kTARGET_SceneImage})
    ReleaseSlot(graphics, index);
  // The sink is told last, so the interface renderer drops its pointer to the released normal
  // target until a new one is made.
  if (g_interfaceSink != nullptr) g_interfaceSink(nullptr);
}

// For 1920 x 1080 the levels are 960 x 540, 480 x 270, then 240 x 135 rounded to 256 x 256, 128 x
// 128 and 64 x 64. Level n fills slots 8 + 2(n - 1) and the one after it, so level 3 has 12 and
// 13.
bool SceneTargets::CreateBloomChain() {
  DeviceHold hold;
  GraphicsManager* graphics = GraphicsManager::Get();
  u32 w = 0, h = 0;
  GetSize(true, &w, &h);
  if (graphics == nullptr || w == 0 || h == 0) return true;
  m_targets[kTARGET_HalfColour] = CreateTarget(*graphics, w / 2, h / 2, kTEXFMT_8888, 0x4002);
  const u32 levels = m_singleBloomLevel ? 1 : kBloomLevels;
  for (u32 n = 1; n <= levels; ++n) {
    // The floor of 1 keeps a side from reaching 0 when a small back buffer is shifted down.
    u32 lw = std::max(w >> n, 1u), lh = std::max(h >> n, 1u);
    u32 flags = 0x4002;
    if (n >= 3) {
      lw = RoundUpToPowerOfTwo(lw);
      lh = RoundUpToPowerOfTwo(lh);
      flags = 0x2;
    }
    for (u32 k = 0; k < 2; ++k)
      m_targets[kTARGET_BloomFirst + 2 * (n - 1) + k] = CreateTarget(*graphics, lw, lh, kTEXFMT_8888, flags);
  }
  return true;
}

void SceneTargets::ReleaseBloomChain() {
  DeviceHold hold;
  GraphicsManager* graphics = GraphicsManager::Get();
  ReleaseSlot(graphics, kTARGET_HalfColour);
  // Walks all ten slots whatever the single-level option says now. The option may have changed
  // since the chain was made, and the slots that were never filled are skipped.
  for (u32 i = kTARGET_BloomFirst; i <= kTARGET_BloomLast; ++i) ReleaseSlot(graphics, i);
}

void SceneTargets::BindBackBuffer(RenderContext& context) const {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return;
  Texture* colour[4] = {graphics->GetBackBuffer(), nullptr, nullptr, nullptr};
  context.SetRenderTargets(colour, graphics->GetDepthStencil(), false);
}

// Returns the index before the flip. The next flip, in DrawBloom or in the path without bloom,
// comes back to it: from 0 this returns 0 and stores 1, and the later flip selects 0 again. What
// the caller drew and what the chain then uses are thus the same texture.
u32 SceneTargets::AdvanceFirstPingPong() {
  const u32 index = m_pingPong[0];
  m_pingPong[0] ^= 1u;
  return index;
}

// --- fade, overlay and letterbox ----------------------------------------------------

void SceneTargets::Update(f32 dt) {
  f32 hold = GetHold() - dt;
  if (hold <= 0.0f) {
    hold = 0.0f;
    SetAlpha(std::clamp(GetAlpha() + GetRate() * dt, 0.0f, 1.0f));
  }
  SetHold(hold);

  // The overlay fades by its own rate, whatever the screen fade or its hold is doing.
  const s32 image = GetOverlayImage();
  if (HandleValid(image)) {
    const f32 alpha = std::max(GetOverlayAlpha() - kOverlayFade * dt, 0.0f);
    if (alpha < 0.00001f) {
      // The image read above may have been replaced (and its pin moved)
      // since: the one held now is let go.
      std::lock_guard<std::mutex> lock(m_overlayLock);
      const s32 held = m_overlayImage.exchange(-16, std::memory_order_relaxed);
      m_overlayAlpha.store(0.0f, std::memory_order_relaxed);
      UnpinOverlay(held);
    } else {
      m_overlayAlpha.store(alpha, std::memory_order_relaxed);
    }
  } else {
    m_overlayAlpha.store(0.0f, std::memory_order_relaxed);
  }

  // While the screen is practically black the bars jump to their final state, since the change
  // can't be seen. Otherwise they move by the rate per second; the initial rate of 1000 crosses
  // the whole range within one normal tick.
  const bool on = IsLetterboxOn();
  if (GetAlpha() > 0.99f) {
    m_letterboxAmount.store(on ? 1.0f : 0.0f, std::memory_order_relaxed);
  } else {
    const f32 amount = GetLetterboxAmount() + GetLetterboxRate() * (on ? 1.0f : -1.0f) * dt;
    m_letterboxAmount.store(std::clamp(amount, 0.0f, 1.0f), std::memory_order_relaxed);
  }
}

bool SceneTargets::SetAlphaFadeout(bool on) {
  if (on) {
    SetFadeOn(true);
    SetRate(kFadeOutRate);
    return true;
  }
  SetFadeOn(false);
  SetRate(kFadeInRate);
  // Only a screen that is fully faded gets the hold, so a fade cancelled halfway turns back at
  // once. RaiseHold never shortens a longer hold that is already running.
  if (GetAlpha() >= 0.999f) RaiseHold(kFadedHold);
  return false;
}

void SceneTargets::RaiseHold(f32 seconds) {
  if (seconds > GetHold()) SetHold(seconds);
}

// Both callers hold the overlay lock, and a new one must too: the render thread may be drawing the
// texture this handle pins.
void SceneTargets::UnpinOverlay(s32 handle) {
  if (HandleValid(handle)) RsHandle::Release(handle);
}

// The new image is pinned before the old pin is released, so setting the same handle again never
// leaves it without a pin. For 2 seconds alpha starts at 2.2: it passes 1 after 2 s and reaches 0
// about 1.67 s later.
void SceneTargets::SetOverlayImage(s32 handle, f32 seconds) {
  std::lock_guard<std::mutex> lock(m_overlayLock);
  const s32 previous = m_overlayImage.exchange(handle, std::memory_order_relaxed);
  if (HandleValid(handle)) {
    RsHandle::AddRef(handle);
    // Above 1 the image shows fully; at 0.6 a second that is `seconds` of
    // full view, then 1 / 0.6 s of fading.
    m_overlayAlpha.store(1.0f + seconds * kOverlayFade, std::memory_order_relaxed);
  } else {
    m_overlayAlpha.store(0.0f, std::memory_order_relaxed);
  }
  UnpinOverlay(previous);
}

void SceneTargets::SetLetterbox(bool on, f32 rate) {
  m_letterboxOn.store(on ? 1 : 0, std::memory_order_relaxed);
  m_letterboxRate.store(rate, std::memory_order_relaxed);
}

// 0.5625 is 9/16: a 16:9 picture as wide as the buffer covers 0.5625 * width / height of its
// height, and the rest is split between two bars. 1024 x 768 gives (1 - 0.75) / 2 = 0.125, or 96
// rows each. The negated test also catches a NaN height.
f32 SceneTargets::LetterboxBar(f32 width, f32 height) {
  if (!(height > 0.0f) || width / height >= kLetterboxAspect) return 0.0f;
  return (1.0f - 0.5625f * width / height) / 2.0f;
}

// --- post-processing -----------------------------------------------------------------

s32 SceneTargets::SlotOf(const Texture* texture) const {
  if (texture == nullptr) return kOtherSlot;
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics != nullptr && texture == graphics->GetBackBuffer()) return kBackBufferSlot;
  for (u32 i = 0; i < kTARGET_Current; ++i)
    if (m_targets[i] == texture) return s32(i);
  return kOtherSlot;
}

// Making the destination current is what links the chain: callers hand the current slot in as the
// source of their next pass. A caller that needs the earlier image afterwards must save and
// restore the slot, as DrawBloom does around the depth pass.
void SceneTargets::Pass(RenderContext& context, const Texture* source, Texture* destination, const char* technique,
                        const f32* destinationRect, const f32* colour) {
  m_passLog.push_back({technique, SlotOf(source), SlotOf(destination)});
  context.DrawFullscreenPass(source, destination, technique, nullptr, destinationRect, colour);
  m_targets[kTARGET_Current] = destination;
  m_currentRect[0] = m_currentRect[1] = 0.0f;
  m_currentRect[2] = m_currentRect[3] = 1.0f;
}

// The log record has room for one source, so only the first of the two appears in it.
void SceneTargets::TwoSourcePass(RenderContext& context, const Texture* a, const Texture* b, Texture* destination,
                                 const char* technique) {
  m_passLog.push_back({technique, SlotOf(a), SlotOf(destination)});
  context.DrawTwoSourcePass(nullptr, a, b, destination, technique);
  m_targets[kTARGET_Current] = destination;
}

// The Luminance variants are chosen exactly when ToneMapAndResolve runs the FXAA filter on the
// result.
const char* SceneTargets::ToneMapTechnique(bool colourCorrection, bool edgeFilter) {
  if (colourCorrection)
    return edgeFilter ? "ImageAddToneMapLDRColorLuminance" : "ImageAddToneMapLDRColor";
  return edgeFilter ? "ImageAddToneMapLDRLuminance" : "ImageAddToneMapLDR";
}

// The target must be bound before the call, because the screen size given to the shaders is read
// from it. The depth offset is saved and put back; the pass mask and the bloom switch return to
// fixed values, not to what they were before.
void SceneTargets::DrawGlow(RenderContext& context, const SceneFrame* frame) {
  if (frame == nullptr || frame->drawLists[kDRAW_Glow].Count() == 0) return;
  const f32 offset = context.depthOffset;
  context.SetDepthOffset(-8e-5f);
  context.SetShaderBool(GetShaderVar(kSV_g_bBloomBranch), true);
  if (const Texture* colour = context.ColourTarget(0)) {
    const f32 w = f32(colour->width), h = f32(colour->height);
    const f32 size[4] = {w, h, w > 0.0f ? 1.0f / w : 0.0f, h > 0.0f ? 1.0f / h : 0.0f};
    context.SetShaderVec4(GetShaderVar(kSV_g_vScreenSize), size);
  }
  context.passMask = 192;
  for (RenderSnapshot* snapshot : frame->drawLists[kDRAW_Glow]) {
    // New parameters for each snapshot, so nothing one draw sets in them carries over to the next.
    DrawParams params;
    snapshot->Draw(context, *const_cast<SceneFrame*>(frame), params);
  }
  context.passMask = 0xFFFFFFFFu;
  context.SetShaderBool(GetShaderVar(kSV_g_bBloomBranch), false);
  context.SetDepthOffset(offset);
  ClearFramePointLights(context, *const_cast<SceneFrame*>(frame));
  if (frame->shadowOverlayTexture != nullptr)
    context.SetShaderTexture(GetShaderVar(kSV_g_samShadowOverlay), frame->shadowOverlayTexture);
  if (frame->shadowAtlasTexture != nullptr)
    context.SetShaderTexture(GetShaderVar(kSV_g_samShadowMapAtlas), frame->shadowAtlasTexture);
}

void SceneTargets::RunPostProcessing(RenderContext& context, const SceneFrame* frame,
                                     const PostChainOptions& options) {
  // The log starts anew here, so overlays and captures are listed with this run only if they come
  // after it.
  m_passLog.clear();
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return;
  // DrawBloom takes its source from the current slot, so the slot must hold the scene colour
  // before the chain starts, whatever the last frame left there.
  m_targets[kTARGET_Current] = m_targets[kTARGET_SceneColour];
  m_currentRect[0] = m_currentRect[1] = 0.0f;
  m_currentRect[2] = m_currentRect[3] = 1.0f;
  if (!options.postProcessing) {
    Pass(context, m_targets[kTARGET_SceneColour], graphics->GetBackBuffer(), "ImageCopy");
    return;
  }
  if (options.edgeAntiAliasing) {
    context.SetShaderFloat(GetShaderVar(kSV_g_fEdgeAAScale), options.edgeAAScale);
    context.SetShaderFloat(GetShaderVar(kSV_g_fEdgeAAZBias), options.edgeAAZBias);
    const Texture* colour = m_targets[kTARGET_SceneColour];
    // The size of one texel in texture coordinates, 1/1920 for a width of 1920; a missing or empty
    // target gives 0 instead of a division by zero.
    const f32 texels[2] = {colour != nullptr && colour->width ? 1.0f / colour->width : 0.0f,
                           colour != nullptr && colour->height ? 1.0f / colour->height : 0.0f};
    context.SetShaderVec2(GetShaderVar(kSV_g_vEdgeAAWidthTexels), texels);
    context.SetShaderFloat(GetShaderVar(kSV_g_vEdgeAAMin), options.edgeAAMin);
  }
  ToneMapAndResolve(context, frame, options);
}

void SceneTargets::ToneMapAndResolve(RenderContext& context, const SceneFrame* frame,
                                     const PostChainOptions& options) {
  GraphicsManager* graphics = GraphicsManager::Get();
  Texture* back = graphics->GetBackBuffer();
  Texture* scene = m_targets[kTARGET_SceneColour];
  // The software rasteriser has no bloom.
  const bool hardware = (graphics->GetFlags() & kDISPLAY_Reference) == 0;
  Texture* bloomImage = nullptr;
  if (options.bloom && hardware) {
    DrawBloom(context, frame, options);
    bloomImage = m_targets[kTARGET_HalfColour];
    // These views end the chain before tone mapping. If both are set, the colour view wins.
    if (options.showBloom || options.showBloomAlpha) {
      Pass(context, bloomImage, back, options.showBloom ? "ImageCopy" : "ImageAlphaToColor");
      return;
    }
  } else {
    // Without the bloom filters the glow list still has to reach the tone map, so it is drawn
    // straight into a first-level target, with no depth target bound.
    const u32 next = m_pingPong[0] ^ 1u;
    m_pingPong[0] = next;
    Texture* level = m_targets[kTARGET_BloomFirst + next];
    if (level != nullptr) {
      // Cleared for real: the frame's sky was drawn at half size into this
      // level, and the tone map would add what is left there.
      context.SetRenderTarget(level, nullptr, false);
      const f32 clear[4] = {0, 0, 0, 0};
      ClearTargetColour(context, level, clear);
      m_passLog.push_back({"Clear", SlotOf(level), SlotOf(level)});
      DrawGlow(context, frame);
    }
    bloomImage = level;
  }
  const char* toneMap = ToneMapTechnique(options.colourCorrection, options.edgeFilter);
  Texture* normal = m_targets[kTARGET_Normal];
  MarkFramePass("tone map");
  // At factor 1 the tone map can write the back buffer directly unless FXAA has to read its result
  // first. With supersampling it must go through the normal target, which has the larger size, and
  // the last copy brings it down to the back buffer. Either use overwrites the normals.
  if (m_supersampling == 1) {
    if (!options.edgeFilter) {
      TwoSourcePass(context, scene, bloomImage, back, toneMap);
    } else {
      TwoSourcePass(context, scene, bloomImage, normal, toneMap);
      MarkFramePass("FXAA");
      Pass(context, normal, back, "ImageFXAAFilter");
    }
  } else {
    TwoSourcePass(context, scene, bloomImage, normal, toneMap);
    if (options.edgeFilter) {
      MarkFramePass("FXAA");
      // FXAA needs a second full-size target here, since it can't write the one it reads. This
      // replaces what CaptureScreenImage left in the same slot.
      Pass(context, normal, m_targets[kTARGET_SceneImage], "ImageFXAAFilter");
      Pass(context, m_targets[kTARGET_SceneImage], back, "ImageCopy");
    } else {
      Pass(context, normal, back, "ImageCopy");
    }
  }
  m_targets[kTARGET_Current] = back;
}

// Fills one first-level target with the bloom source, adds the glow, filters down the levels and
// combines them back up into the half-size colour. The caller reads the result from that slot, not
// from the ping-pong targets.
void SceneTargets::DrawBloom(RenderContext& context, const SceneFrame* frame, const PostChainOptions& options) {
  const u32 first = m_pingPong[0] ^ 1u;
  m_pingPong[0] = first;
  Texture* level1 = m_targets[kTARGET_BloomFirst + first];
  MarkFramePass("bloom source");
  if (options.bloomSource) {
    Pass(context, m_targets[kTARGET_Current], level1, "ImageBloomFilterLDR");
  } else if (level1 != nullptr) {
    // With the bloom source off, the level starts black and only the glow list adds light. A clear
    // is not a Pass, so the log entry and the current slot are written by hand.
    context.SetRenderTarget(level1, nullptr, false);
    const f32 clear[4] = {0, 0, 0, 0};
    ClearTargetColour(context, level1, clear);
    m_passLog.push_back({"Clear", SlotOf(level1), SlotOf(level1)});
    m_targets[kTARGET_Current] = level1;
  }
  Texture* current = m_targets[kTARGET_Current];
  // The half-size depth is for the glow draws alone: without a glow list
  // nothing tests against it.
  if (frame != nullptr && frame->drawLists[kDRAW_Glow].Count() != 0) {
    MarkFramePass("depth downsample");
    Pass(context, m_targets[kTARGET_ScreenDepth], m_targets[kTARGET_HalfDepth], "ImageDownsampleDepth");
    // The depth pass has just made the half-size depth current, and the filters below would read
    // that instead of the bloom image.
    m_targets[kTARGET_Current] = current;
    context.SetRenderTarget(current, m_targets[kTARGET_HalfDepth], false);
    MarkFramePass("glow");
    DrawGlow(context, frame);
  }
  MarkFramePass("bloom filters");
  context.SetShaderFloat(GetShaderVar(kSV_g_fBoxFilterWidth), 2.0f);
  // Down the chain: into the level's next target, then its other one (a
  // pass never reads the target it writes).
  const u32 levels = m_singleBloomLevel ? 1 : 4;
  // Slot number of each level's finished image, indexed by level, so entry 0 stays unused.
  u32 latest[kBloomLevels] = {};
  for (u32 level = 1; level <= levels; ++level) {
    const u32 base = kTARGET_BloomFirst + 2 * (level - 1);
    u32 next = m_pingPong[level] ^ 1u;
    // At level 1 the source is itself one of the level's two targets. If slot 9 is current and
    // next also points to 9, next flips: the box filter writes 8 and the diamond filter writes
    // back to 9, which becomes the latest image.
    if (m_targets[kTARGET_Current] == m_targets[base + next]) next ^= 1u;
    Pass(context, m_targets[kTARGET_Current], m_targets[base + next], "ImageBoxFilter4");
    Pass(context, m_targets[kTARGET_Current], m_targets[base + (next ^ 1u)], "ImageDiamondFilter4");
    m_pingPong[level] = next ^ 1u;
    latest[level] = base + (next ^ 1u);
  }
  // Up the chain: the level's latest filtered image against what came up,
  // into the level's other target, at the first level into the half-size
  // colour.
  MarkFramePass("bloom combine");
  // The decrement in the test makes the body start one level below the deepest: with 4 levels it
  // runs for 3, 2 and 1, and the first step combines level 4 with level 3. With a single level it
  // never runs, and the copy below fills the result.
  for (u32 level = levels; level-- > 1;) {
    const u32 base = kTARGET_BloomFirst + 2 * (level - 1);
    Texture* other = level == 1 ? m_targets[kTARGET_HalfColour] : m_targets[latest[level] == base ? base + 1 : base];
    TwoSourcePass(context, m_targets[kTARGET_Current], m_targets[latest[level]], other, "ImageMax");
  }
  if (levels == 1) Pass(context, m_targets[kTARGET_Current], m_targets[kTARGET_HalfColour], "ImageCopy");
}

void SceneTargets::DrawOverlays(RenderContext& context) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr) return;
  // Overlays go into whatever colour target is bound on entry, so the caller chooses it. It is
  // read once, before the passes bind targets of their own.
  Texture* destination = context.ColourTarget(0);
  {
    // The game thread gives the image's pin up only under this lock.
    std::lock_guard<std::mutex> lock(m_overlayLock);
    const s32 image = GetOverlayImage();
    const f32 alpha = GetOverlayAlpha();
    if (HandleValid(image) && alpha > 0.0f) {
      // An image that is not loaded yet is left out for this frame, but its time goes on running
      // in Update.
      if (const Texture* texture = static_cast<const Texture*>(RsHandle::GetIfLoaded(image))) {
        // Values above 1 are the full-view time and are capped. The power bends the fade, so that
        // an alpha of 0.5 is drawn as about 0.41.
        const f32 colour[4] = {1, 1, 1, std::pow(std::min(alpha, 1.0f), 1.3f)};
        Pass(context, texture, destination, "ImageSpriteCopy", nullptr, colour);
      }
    }
  }
  const f32 amount = GetLetterboxAmount();
  const f32 bar = LetterboxBar(f32(graphics->GetBackBufferWidth()), f32(graphics->GetBackBufferHeight()));
  // The context holds the manager's default textures (or those its owner
  // gave it).
  const Texture* black = context.DefaultTexture(kDEFTEX_Black);
  if (amount > 0.0f && bar > 0.0f && black != nullptr) {
    const f32 colour[4] = {1, 1, 1, amount};
    // Rectangles are left, top, right, bottom as fractions of the screen; a bar of 0.125 covers 0
    // to 0.125 and 0.875 to 1. The bars keep this size throughout, since the letterbox amount goes
    // only into the fourth colour value.
    const f32 top[4] = {0.0f, 0.0f, 1.0f, bar};
    const f32 bottom[4] = {0.0f, 1.0f - bar, 1.0f, 1.0f};
    Pass(context, black, destination, "ImageSpriteCopy", top, colour);
    Pass(context, black, destination, "ImageSpriteCopy", bottom, colour);
  }
}

// Can be called in the middle of a frame: the bound targets are saved first and put back after the
// copy, so the caller's later draws land where they did before.
void SceneTargets::CaptureScreenImage(RenderContext& context) {
  Texture* saved[4] = {context.ColourTarget(0), context.ColourTarget(1), context.ColourTarget(2),
                       context.ColourTarget(3)};
  Texture* savedDepth = context.DepthTarget();
  Texture* image = m_targets[kTARGET_SceneImage];
  const f32 brighter[4] = {1.2f, 1.2f, 1.2f, 1.0f};
  Pass(context, m_targets[kTARGET_SceneColour], image, "ImageCopy", nullptr, brighter);
  // The targets are restored before the image is given to the shaders, so it is no longer bound
  // for writing when it is set for reading.
  context.SetRenderTargets(saved, savedDepth, false);
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenImage), image);
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenImagePoint), image);
}
