// The frame's pass sequencing on the render thread: sorting the draw lists
// and splitting the colour list into the pass lists.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "platform/gfx/gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/scene/frame/frame_constants.h"
#include "render/scene/frame/frame_pass_clock.h"
#include "render/scene/frame/frame_pass_hooks.h"
#include "render/scene/scene_targets.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/snapshot_sort.h"
#include "render/scene/scene_frame.h"

// Sorts four of the draw lists in place through one shared scratch array, sized for the longest of
// them. PrepareDraw calls this before the colour list is split.
void SceneFrame::SortDrawLists() {
  Array<RenderSnapshot*>* lists[] = {&drawLists[kDRAW_Colour], &drawLists[kDRAW_Depth], &drawLists[kDRAW_Sky],
                                     &drawLists[kDRAW_ParticleDraw]};
  u32 largest = 0;
  for (Array<RenderSnapshot*>* list : lists) largest = list->Count() > largest ? list->Count() : largest;
  // Lists of zero or one entry are already in order, so the allocation is skipped.
  if (largest < 2) return;
  // MemNew calls the out-of-memory handler when it fails.
  auto** scratch = static_cast<RenderSnapshot**>(MemNew(size_t(largest + 1) * sizeof(RenderSnapshot*), kMEMTAG_SceneGraph));
  // Without scratch memory the lists stay complete but unsorted.
  if (scratch == nullptr) return;
  for (Array<RenderSnapshot*>* list : lists)
    if (list->Count() >= 2) SortSnapshotsByKey(list->Data(), list->Count(), scratch);
  MemDelete(scratch);
}

void SceneFrame::SplitColourList() {
  // The initializer fills the struct by position, so these pointers must follow the order of its
  // fields; a swap would still compile and send snapshots to the wrong pass.
  ColourListSplit split{&drawLists[kDRAW_StaticOpaque], &drawLists[kDRAW_DynamicOpaque], &drawLists[kDRAW_Blended],
                        &drawLists[kDRAW_Pass16],       &drawLists[kDRAW_SceneCopy],     &drawLists[kDRAW_Decals]};
  SplitSnapshotColourList(drawLists[kDRAW_Colour], dynamicMeshes.Count(), split);
}

// --- the pass clock -------------------------------------------------------------

namespace {
// Not owned here. While it is null, marking a pass costs one test and does nothing else.
FramePassClock* g_passClock = nullptr;
}  // namespace

// The clock must outlive its use: pass null before destroying it. The pointer has no
// synchronization, so change it while no thread is marking passes.
void SetFramePassClock(FramePassClock* clock) { g_passClock = clock; }

void MarkFramePass(const char* name) {
  if (g_passClock != nullptr) g_passClock->BeginPass(name);
}

void EndFramePasses() {
  if (g_passClock != nullptr) g_passClock->EndPasses();
}

// --- the passes -------------------------------------------------------------------

namespace {

// These numbers are bit masks: the blended pass covers three bits (2 + 4 + 8 = 14) and the others
// one each. FramePassMaterialBits turns them into material bits, which are numbered differently.
constexpr u32 kPassOpaque = 1;
constexpr u32 kPassBlended = 14;
constexpr u32 kPass16 = 16;
constexpr u32 kPassSceneCopy = 32;
constexpr u32 kPassDepthColour = 256;

// (r0, r1, 1 / (r1 - r0), 0); the reciprocal is 1e9 for an empty range.
void FrameRangeConstant(const vec2& range, f32 out[4]) {
  const f32 span = range.y - range.x;
  out[0] = range.x;
  out[1] = range.y;
  // For a range of 0.2 to 0.7 this is 1 / 0.5 = 2. A reversed range keeps its negative sign,
  // unlike in ComputeRangeConstant, which returns 0 for it.
  out[2] = std::fabs(span) < 1.1920929e-7f ? 1e9f : 1.0f / span;
  out[3] = 0.0f;
}

}  // namespace

// Gives the material bits one snapshot is drawn with in a frame pass. Only the blended pass looks
// at the snapshot's flags; a snapshot there with none of the tested flags gets 0.
unsigned FramePassMaterialBits(unsigned framePass, unsigned snapshotFlags) {
  constexpr unsigned kBlendedBits = 0x001, kOpaqueBits = 0x002, kLightBits = 0x004, kAlphaBits = 0x008;
  if (framePass == kPassOpaque) return kOpaqueBits;
  // The opaque pass was handled above; other passes use the same number on both sides, so 16 stays
  // 16.
  if (framePass != kPassBlended) return framePass;
  // Decals get a fixed set (0x00B) and return before the cut-out and blended flags are looked at.
  if (snapshotFlags & kSNAP_Decal) return kBlendedBits | kOpaqueBits | kAlphaBits;
  unsigned bits = 0;
  // The two tests add up, so a snapshot that is both cut out and blended gets 0x00F, while one
  // that is only blended gets 0x00D.
  if (snapshotFlags & (kSNAP_CutOut | kSNAP_AlphaBelowOne)) bits |= kOpaqueBits | kAlphaBits;
  if (snapshotFlags & kSNAP_Blended) bits |= kBlendedBits | kLightBits | kAlphaBits;
  return bits;
}

// Returns the first index whose weight is above the threshold, or -1 when the textures have to be
// mixed. BlendEnvironmentMaps uses the same limit for its dominant weight.
int ChooseOnlySunTexture(const float weights[4]) {
  constexpr float kOnly = 0.99999f;
  for (int i = 0; i < 4; ++i)
    if (weights[i] > kOnly) return i;
  return -1;
}

int NextOceanHistorySlot(int counter, int size) {
  // The mask wraps the counter only if `size` is a power of two, and it should be at least 2. Slot
  // 0 is never returned: with size 8, counter 3 gives 4, while counter 7 wraps to 0 and gives 1.
  const int next = (counter + 1) & (size - 1);
  return next < 2 ? 1 : next;
}

float ProjectedLightWeight(float distance) {
  constexpr float kFadeStart = 200.0f, kFadeEnd = 220.0f;
  // Full weight up to 200 units, then a straight fade: 210 gives 0.5, and from 220 on it is 0. The
  // clamp covers distances outside the fade.
  return std::clamp(1.0f - (distance - kFadeStart) / (kFadeEnd - kFadeStart), 0.0f, 1.0f);
}

// Refreshes the distances from the current view position, so it has to run again after the view
// moves. Point lights compute their own; projected lights are measured to their world box.
void SceneFrame::UpdateLightDistances() {
  const vec3& eye = renderView.position;
  for (PointLightRecord& light : pointLights) light.UpdateDistance(eye);
  for (ProjectedLightRecord& light : projectedLights) {
    const Box3& box = light.worldBox;
    // On each axis at most one of the two differences is positive, and between the box's faces
    // neither is, which gives 0. An eye at x = 15 beside a box from 0 to 10 has dx = 5; an eye
    // inside the box has distance 0 and full weight.
    const f32 dx = std::max(std::max(eye.x - box.max.x, box.min.x - eye.x), 0.0f);
    const f32 dy = std::max(std::max(eye.y - box.max.y, box.min.y - eye.y), 0.0f);
    const f32 dz = std::max(std::max(eye.z - box.max.z, box.min.z - eye.z), 0.0f);
    const f32 d = std::sqrt(dx * dx + dy * dy + dz * dz);
    light.distance = d;
    // The distance as an integer in steps of 1/16384, so 1.5 becomes 24576. Two distances closer
    // than one step can share a key.
    light.distanceKey = s64(d * 16384.0f);
    light.weight = ProjectedLightWeight(d);
  }
}

// Copies the boxes into frame memory, so the caller's array need not stay alive. Returns the
// number stored, or 0 for no input or a failed allocation.
u32 SceneFrame::SetIncluderBoxes(const Box3* boxes, u32 count) {
  // Cleared before the checks, so an early return leaves an empty set and not the boxes of an
  // earlier call.
  includerBoxes = nullptr;
  includerCount = 0;
  if (boxes == nullptr || count == 0) return 0;
  // Rounds up to a multiple of four: 5 boxes get room for 8.
  const u32 room = (count + 3) & ~3u;
  auto* copy = static_cast<Box3*>(AllocateFrameMemory(sizeof(Box3) * room));
  if (copy == nullptr) return 0;
  // The extra places repeat the first box, so code reading four at a time finds only boxes that
  // belong to the set. `includerCount` stays at the real number.
  for (u32 i = 0; i < room; ++i) copy[i] = boxes[i < count ? i : 0];
  includerBoxes = copy;
  includerCount = count;
  return count;
}

void ComputeSkyConstants(const LightingEnvironment& lighting, float vertex[4], float pixel[4]) {
  vertex[0] = lighting.SkyBoxFogAmount;
  vertex[1] = lighting.SunScale;
  // An angle of zero or less sends a large finite factor in place of an infinite or negative one.
  vertex[2] = lighting.HorizonFogAngle > 0.0f ? 1.0f / lighting.HorizonFogAngle : 1e6f;
  vertex[3] = lighting.SkyDitherScale;
  pixel[0] = lighting.globalLightScale;
  pixel[1] = 1.0f;
  // The strength is given on a 0 to 255 scale: 255 becomes 1.0.
  pixel[2] = lighting.SkyDitherStrength / 255.0f;
  pixel[3] = 0.0f;
}

void SceneFrame::SetSkyConstants(RenderContext& context) {
  const LightingEnvironment& l = lighting;
  const mat4 visuals = ComputeSunVisualsMatrix(l);
  // Row 2 is used with its sign as it is, while SetLightingConstants negates row 2 of a different
  // matrix, the one from ComputeSunMatrix. The two directions are not interchangeable.
  const f32 sunDir[4] = {visuals.m[2][0], visuals.m[2][1], visuals.m[2][2], 0.0f};
  context.SetShaderVec4(GetShaderVar(kSV_g_vSunVisualsDir), sunDir);
  // The textures are bound first because the result decides the colour: if no sun can be shown,
  // its intensity is 0 and black is sent.
  const bool sunVisible = BindSkySunTextures(context, l);
  const f32 sunScale = sunVisible ? l.SunIntensity : 0.0f;
  const f32 sun[4] = {l.SunColor.x * sunScale, l.SunColor.y * sunScale, l.SunColor.z * sunScale, 1.0f};
  context.SetShaderVec4(GetShaderVar(kSV_g_vSunColor), sun);
  const f32 zenith[4] = {l.SkyColorZenith.x * l.SkyIntensityZenith, l.SkyColorZenith.y * l.SkyIntensityZenith,
                         l.SkyColorZenith.z * l.SkyIntensityZenith, 1.0f};
  const f32 horizon[4] = {l.SkyColorHorizon.x * l.SkyIntensityHorizon, l.SkyColorHorizon.y * l.SkyIntensityHorizon,
                          l.SkyColorHorizon.z * l.SkyIntensityHorizon, 1.0f};
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyColorZenith), zenith);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyColorHorizon), horizon);
  context.SetShaderTexture(GetShaderVar(kSV_g_samSkyNoise), context.DefaultTexture(kDEFTEX_Noise));
  f32 vertex[4], pixel[4];
  ComputeSkyConstants(l, vertex, pixel);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyVertexConstants), vertex);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSkyPixelConstants), pixel);
}

// Clears one target and leaves it bound in colour slot 0, whatever was there before, when a device
// is present. A caller that wants other targets afterwards has to bind them itself.
void ClearTargetColour(RenderContext& context, Texture* target, const float colour[4]) {
  if (target == nullptr) return;
  GraphicsManager* graphics = GraphicsManager::Get();
  gfx::Device* device = graphics != nullptr ? graphics->GetGfxDevice() : nullptr;
  context.SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  // With no device the clear is drawn as a full-screen pass, which takes its colour from the
  // variable set just above. The target stands in as the source if there is no white texture.
  if (device == nullptr) {
    const Texture* white = context.DefaultTexture(kDEFTEX_White);
    context.DrawFullscreenPass(white != nullptr ? white : target, target, "ImageClear", nullptr, nullptr, nullptr);
    return;
  }
  // Bound afterwards as the pass would have left it: the target first,
  // the other colour targets and the depth kept (unless the depth is
  // smaller than the target).
  Texture* bound[4] = {target, context.ColourTarget(1), context.ColourTarget(2), context.ColourTarget(3)};
  Texture* depth = context.DepthTarget();
  if (depth != nullptr && (depth->width < target->width || depth->height < target->height)) depth = nullptr;
  // The target alone, so that the device's clear leaves the depth beside
  // it as it was: the same texels as a full-screen "ImageClear" pass
  // without shading each of them.
  context.SetRenderTarget(target, nullptr, false);
  // Built from the target's own size, so a smaller viewport left by an earlier pass does not carry
  // over.
  const gfx::Viewport whole{0, 0, target->width, target->height, 0.0f, 1.0f};
  device->SetViewport(&whole);
  device->Clear(Color::ToARGB(Color{colour[0], colour[1], colour[2], colour[3]}));
  context.SetRenderTargets(bound, depth, false);
}

// The light and ocean steps (see frame_pass_hooks.h).
void ClearFramePointLights(RenderContext& context, SceneFrame& frame) { frame.ClearPointLights(context); }

// Builds the light tree, computes the lights for the snapshots, then waits for the dispatcher's
// tasks. With no dispatcher there is nothing to wait for.
void ChooseFrameLocalLights(SceneFrame& frame) {
  frame.BuildLightTree();
  frame.ComputeLocalLights();
  // Nothing is drawn before every snapshot has its lights.
  if (TaskDispatcher* dispatcher = frame.localLights.dispatcher) dispatcher->Finish(true);
}

void DrawFrameLightVolumes(RenderContext& context, SceneFrame& frame, SceneTargets&) {
  frame.DrawLightVolumes(context);
}

// The ocean's depth form lays no depth of its own yet.
bool DrawFrameOceanDepth(RenderContext&, SceneFrame&) { return false; }

void DrawFrameOcean(RenderContext& context, SceneFrame& frame, SceneTargets&) { frame.DrawOcean(context, false); }

// Readies the frame's lists before drawing. The colour list is sorted before it is split, and
// lights are chosen in between; DrawColourPasses then draws from the split lists.
void SceneFrame::PrepareDraw(RenderContext& context) {
  context.Parameters().SetAnisotropyCap(8);
  context.projectionJitter = false;
  context.jitterOffset[0] = context.jitterOffset[1] = 0.0f;
  PrepareStaticSnapshots();
  SortDrawLists();
  // A frame without a world still has its lists sorted, but gets no local lights and no split
  // lists.
  if (!DrawsWorld()) return;
  ChooseFrameLocalLights(*this);
  SplitColourList();
}

namespace {

// The opaque passes draw into the scene colour and, as the second colour
// target, into the normal target that the light volumes read afterwards;
// that one starts cleared to zero (nothing written).
void BindSceneColourAndNormalTargets(RenderContext& context, SceneTargets& targets) {
  Texture* colour = targets.GetTarget(kTARGET_SceneColour);
  Texture* normal = targets.GetTarget(kTARGET_Normal);
  Texture* depth = targets.GetTarget(kTARGET_Depth);
  // If either target is missing, the current bindings are left as they are and nothing is cleared.
  if (colour == nullptr || normal == nullptr) return;
  // Binding the normal target alone first takes the scene colour and depth out of the bindings
  // that ClearTargetColour reads and puts back.
  context.SetRenderTarget(normal, nullptr, false);
  const f32 nothing[4] = {0, 0, 0, 0};
  ClearTargetColour(context, normal, nothing);
  Texture* const both[4] = {colour, normal, nullptr, nullptr};
  context.SetRenderTargets(both, depth, false);
}

}  // namespace

namespace {
// Copies of the finished frame's counts, kept apart from the frame object so that another thread
// can read them without a lock.
std::atomic<u32> g_lastParticleSnapshots{0}, g_lastParticleRecords{0}, g_lastFoliageMeshes{0};
}  // namespace

// Each count is loaded on its own with relaxed order, so a read during an update may mix two
// frames. That suits statistics, not decisions that need matching numbers.
FrameDrawCounts GetLastFrameDrawCounts() {
  FrameDrawCounts counts;
  counts.particleSnapshots = g_lastParticleSnapshots.load(std::memory_order_relaxed);
  counts.particleRecords = g_lastParticleRecords.load(std::memory_order_relaxed);
  counts.foliageMeshes = g_lastFoliageMeshes.load(std::memory_order_relaxed);
  return counts;
}

// Draws the split lists in a fixed order, since later passes read what earlier ones wrote: the
// opaque passes fill the normal target, the light volumes use it, and the screen copies hold
// whatever was drawn before them. PrepareDraw has to run first.
void SceneFrame::DrawColourPasses(RenderContext& context, SceneTargets& targets) {
  sceneCopiesMade = 0;
  drawCounts = FrameDrawCounts();
  MarkFramePass("normal clear");
  BindSceneColourAndNormalTargets(context, targets);
  ClearFramePointLights(context, *this);
  MarkFramePass("opaque");
  DrawList(kPassOpaque, context, drawLists[kDRAW_StaticOpaque]);
  DrawList(kPassOpaque, context, drawLists[kDRAW_DynamicOpaque]);
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), targets.GetTarget(kTARGET_ScreenDepth));
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenDepthColor), targets.GetTarget(kTARGET_ScreenDepthColour));
  // Rebinds without the normal target before the next line makes it a shader input, because a
  // texture must not be written and sampled at once.
  context.SetRenderTarget(targets.GetTarget(kTARGET_SceneColour), targets.GetTarget(kTARGET_Depth), false);
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenNormal), targets.GetTarget(kTARGET_Normal));
  MarkFramePass("light volumes");
  DrawFrameLightVolumes(context, *this, targets);
  MarkFramePass("decals");
  DrawList(kPassBlended, context, drawLists[kDRAW_Decals]);
  MarkFramePass("cel outline");
  DrawCelOutline(context, targets);
  MarkFramePass("ocean");
  if (quality.ocean != 0 && options.IsWorldVisible(0)) DrawFrameOcean(context, *this, targets);
  if (drawLists[kDRAW_SceneCopy].Count() != 0) {
    MarkFramePass("scene copy");
    // Taken after the ocean and before the blended list, so the scene-copy snapshots read a
    // picture without blended surfaces in it.
    targets.CaptureScreenImage(context);
    ++sceneCopiesMade;
    DrawList(kPassSceneCopy, context, drawLists[kDRAW_SceneCopy]);
  }
  MarkFramePass("blended");
  DrawList(kPassBlended, context, drawLists[kDRAW_Blended]);
  // The copy is for what draws after it (the particles and the pass-16
  // list); without either nothing reads it.
  if (drawLists[kDRAW_ParticleDraw].Count() != 0 || drawLists[kDRAW_Pass16].Count() != 0) {
    MarkFramePass("screen image copy");
    // A second capture, because the blended list has changed the picture since the first. A frame
    // therefore makes between zero and two copies.
    targets.CaptureScreenImage(context);
    ++sceneCopiesMade;
  }
  MarkFramePass("particles");
  if (drawLists[kDRAW_ParticleDraw].Count() != 0) DrawParticles(context);
  MarkFramePass("pass 16");
  if (drawLists[kDRAW_Pass16].Count() != 0) DrawList(kPass16, context, drawLists[kDRAW_Pass16]);
  // Published once the passes are done, so readers see the previous frame's totals until then and
  // no half-counted values.
  g_lastParticleSnapshots.store(drawCounts.particleSnapshots, std::memory_order_relaxed);
  g_lastParticleRecords.store(drawCounts.particleRecords, std::memory_order_relaxed);
  g_lastFoliageMeshes.store(drawCounts.foliageMeshes, std::memory_order_relaxed);
}

// Works on whatever colour and depth targets are bound on entry, and binds the same two again
// after writing the stencil copy.
void SceneFrame::DrawCelOutline(RenderContext& context, SceneTargets& targets) {
  const PostSettings& post = lighting.Post;
  if (quality.celOutline == 0) return;
  // With both strengths at 0 the outline would add nothing, so the passes are skipped.
  if (post.CelOutlineMaterialStrength == 0.0f && post.CelOutlineNormalStrength == 0.0f) return;
  Texture* colour = context.ColourTarget(0);
  Texture* depth = context.DepthTarget();
  Texture* stencilCopy = targets.GetTarget(kTARGET_StencilCopy);
  if (colour == nullptr) return;
  if (stencilCopy != nullptr) {
    // The depth target stays bound beside the stencil copy because it carries the stencil that the
    // blit pass depends on. The clear comes first and puts the same depth back, unless it is
    // smaller than the copy.
    context.SetRenderTarget(stencilCopy, depth, false);
    const f32 black[4] = {0, 0, 0, 1};
    ClearTargetColour(context, stencilCopy, black);
    const Texture* white = context.DefaultTexture(kDEFTEX_White);
    context.DrawFullscreenPass(white != nullptr ? white : stencilCopy, stencilCopy, "ImageBlitStencilCopy", nullptr,
                               nullptr, nullptr);
    context.SetShaderTexture(GetShaderVar(kSV_g_samScreenStencilCopy), stencilCopy);
    context.SetRenderTarget(colour, depth, false);
  }
  const f32 outlineColour[4] = {post.CelOutlineColor.x, post.CelOutlineColor.y, post.CelOutlineColor.z, 0.0f};
  context.SetShaderVec4(GetShaderVar(kSV_g_vCelOutlineColor), outlineColour);
  // The size of one texel in texture coordinates, about 0.00078 for a width of 1280; an empty
  // target sends 0 and avoids the division.
  const f32 texel[2] = {colour->width != 0 ? 1.0f / f32(colour->width) : 0.0f,
                        colour->height != 0 ? 1.0f / f32(colour->height) : 0.0f};
  context.SetShaderVec2(GetShaderVar(kSV_g_vCelOutlineTexelWidth), texel);
  context.SetShaderFloat(GetShaderVar(kSV_g_fCelOutlineMaterialStrength), post.CelOutlineMaterialStrength);
  context.SetShaderFloat(GetShaderVar(kSV_g_fCelOutlineNormalStrength), post.CelOutlineNormalStrength);
  f32 range[4];
  FrameRangeConstant(post.CelOutlineCosineRange, range);
  context.SetShaderVec4(GetShaderVar(kSV_g_vCelOutlineCosineRange), range);
  FrameRangeConstant(post.CelOutlineDepthRange, range);
  context.SetShaderVec4(GetShaderVar(kSV_g_vCelOutlineDepthRange), range);
  context.SetShaderTexture(GetShaderVar(kSV_g_samCelOutlineLUT), outlineLookupTexture);
  if (quality.copyBeforeOutline != 0) context.DrawFullscreenPass(colour, colour, "ImageCopy", nullptr, nullptr, nullptr);
  context.DrawFullscreenPass(colour, colour, "ImageCelOutline", nullptr, nullptr, nullptr);
}

// Draws the depth-colour list with a forced technique, a pass mask and a shader switch. These are
// context state that later draws would inherit, so each is set back after the loop.
void SceneFrame::DrawDepthColourPass(RenderContext& context, SceneTargets& targets) {
  Array<RenderSnapshot*>& list = drawLists[kDRAW_DepthColour];
  Texture* depthColour = targets.GetTarget(kTARGET_DepthColour);
  // Leaves before any state is changed, so this path has nothing to restore.
  if (list.Count() == 0 || depthColour == nullptr) return;
  Texture* savedColour = context.ColourTarget(0);
  Texture* savedDepth = context.DepthTarget();
  context.SetRenderTarget(depthColour, targets.GetTarget(kTARGET_Depth), true);
  const ShaderId* savedForced = context.forcedTechnique;
  context.forcedTechnique = GetPredefinedShaderId(kSHADER_RenderMesh);
  context.SetShaderBool(GetShaderVar(kSV_g_bDepthAsColor), true);
  context.passMask = kPassDepthColour;
  for (RenderSnapshot* snapshot : list) {
    // Fresh parameters for each snapshot, so nothing one draw sets reaches the next.
    DrawParams params;
    snapshot->DrawDepth(context, *this, params);
  }
  // Opens the mask to all passes; unlike the forced technique, the earlier value is not saved.
  context.passMask = 0xFFFFFFFFu;
  context.forcedTechnique = savedForced;
  context.SetShaderBool(GetShaderVar(kSV_g_bDepthAsColor), false);
  // Binds the screen depth textures as shader inputs again after the pass that wrote the
  // depth-colour target.
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), targets.GetTarget(kTARGET_ScreenDepth));
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenDepthColor), targets.GetTarget(kTARGET_ScreenDepthColour));
  context.SetRenderTarget(savedColour, savedDepth, false);
}

// Copies the world-space values unchanged; SetFrameConstants makes the position relative to the
// view. The other inputs, such as targets and gamma, are left for the caller to fill.
void FillFramePlayerInputs(const SceneFrame& frame, FrameConstantInputs& inputs) {
  inputs.playerPosition = frame.playerPosition;
  inputs.playerVelocity = frame.playerVelocity;
  inputs.playerRadius = frame.playerRadius;
}
