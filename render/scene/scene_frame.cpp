/*
 * Gathers a frame's snapshots, lights and shadow records, draws them as lists and then empties the
 * frame for its next use. Makers build objects in the frame memory and append them to member
 * lists; the prepare calls run over those lists before the draws do. The arrays hold pointers into
 * the frame memory, so an object lives exactly until Reset, which must destroy the listed objects
 * before it rewinds the region. Draw methods leave the context's pass mask fully open when they
 * finish.
 */
#include "render/scene/scene_frame.h"

#include <algorithm>
#include <new>

#include "core/memory/memory.h"
#include "platform/gfx/gfx.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/environment/particle_system_data.h"
#include "render/scene/frame/frame_memory.h"
#include "render/scene/frame/frame_pass_hooks.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/particles/particle_snapshot.h"
#include "render/scene/scene_graph.h"

namespace {

f32 Saturate(f32 value) { return std::clamp(value, 0.0f, 1.0f); }

// Packs RGBA floats as alpha, red, green, blue from the top byte down, rounding to nearest. For
// example, (1, 0.5, 0, 1) gives bytes 255, 128 and 0 under alpha 255, which is 0xFFFF8000.
u32 PackColor(const f32 colour[4]) {
  auto byte = [](f32 value) { return u32(Saturate(value) * 255.0f + 0.5f); };
  return (byte(colour[3]) << 24) | (byte(colour[0]) << 16) | (byte(colour[1]) << 8) | byte(colour[2]);
}

// The unit decal quad's bounds, which a decal's placement carries onto its
// surface.
const Box3 kUnitDecalBox{vec3(0.0f, 0.0f, 0.0f), vec3(1.0f, 1.0f, 0.0f)};

// The frame copy must fit the room the frame gives it.
static_assert(sizeof(ParticleSystemData) <= 3584, "particle data copy outgrew its frame record");

}  // namespace

// Reserves room for the lists expected to be long; the other draw lists start without a
// reservation and grow on demand. Reset keeps this storage, so the cost is paid once per frame
// object.
SceneFrame::SceneFrame()
    : decalSnapshots(kMEMTAG_SceneGraph),
      dynamicMeshes(kMEMTAG_SceneGraph),
      staticMeshes(kMEMTAG_SceneGraph),
      particleSnapshots(kMEMTAG_SceneGraph),
      pointLights(kMEMTAG_SceneGraph),
      projectedLights(kMEMTAG_SceneGraph),
      particleData(kMEMTAG_SceneGraph),
      textureDemand(kMEMTAG_Container),
      shadowCasters(kMEMTAG_SceneGraph),
      shadowCapsules(kMEMTAG_SceneGraph),
      softShadows(kMEMTAG_SceneGraph),
      materialCopies(kMEMTAG_SceneGraph) {
  for (Array<RenderSnapshot*>& list : drawLists) list.SetTag(kMEMTAG_SceneGraph);
  decalSnapshots.Reserve(kDecalReserve);
  particleSnapshots.Reserve(kParticleReserve);
  dynamicMeshes.Reserve(kDynamicReserve);
  staticMeshes.Reserve(kStaticReserve);
  drawLists[kDRAW_Colour].Reserve(kColourReserve);
  drawLists[kDRAW_Depth].Reserve(kDepthReserve);
  drawLists[kDRAW_ParticleDraw].Reserve(kParticleDrawReserve);
  drawLists[kDRAW_SoftShadows].Reserve(kSoftShadowReserve);
  softShadows.Reserve(kSoftShadowReserve);
  if (particleData.Capacity() < 147) particleData.Reserve(256);
  std::copy(kDefaultShadingConstants, kDefaultShadingConstants + kShadingConstantCount, shadingConstants);
  // The pool may have no region left and memory then stays null, which is why the makers test it
  // before allocating.
  memory = TakeFrameMemory();
}

// Reset must come first: the snapshots' destructors run on objects inside the region, which
// another frame may take as soon as it is returned.
SceneFrame::~SceneFrame() {
  Reset();
  ReturnFrameMemory(memory);
  memory = nullptr;
}

void* SceneFrame::AllocateFrameMemory(size_t size) { return memory != nullptr ? memory->Allocate(size) : nullptr; }

namespace {

// A snapshot from the benchmark's allocator when one is set, else from the
// frame memory; null when neither has room.
template <class S>
S* NewMeshSnapshot(void* (*allocator)(size_t), FrameMemory* memory) {
  // With an allocator set, the frame memory is not tried even when the allocator returns null.
  // Blocks taken here are outside the region, so rewinding it does not free them.
  if (allocator != nullptr) {
    void* block = allocator(sizeof(S));
    return block != nullptr ? new (block) S() : nullptr;
  }
  return memory != nullptr ? memory->New<S>() : nullptr;
}

}  // namespace

// The snapshot is not yet in any list. The caller has to append it to staticMeshes, since Reset
// runs destructors only for what it finds there; the dynamic maker works the same way with
// dynamicMeshes.
StaticMeshSnapshot* SceneFrame::NewStaticMeshSnapshot() {
  return NewMeshSnapshot<StaticMeshSnapshot>(snapshotAllocator, memory);
}

DynamicMeshSnapshot* SceneFrame::NewDynamicMeshSnapshot() {
  return NewMeshSnapshot<DynamicMeshSnapshot>(snapshotAllocator, memory);
}

// Fills the snapshot without listing it or setting its world box; AddDecal does both. The alpha is
// worked out here from the decal's age and fade times, so it stays fixed for this frame.
DecalSnapshot* SceneFrame::NewDecalSnapshot(const SceneDecal& decal) {
  DecalSnapshot* snapshot = memory != nullptr ? memory->New<DecalSnapshot>() : nullptr;
  if (snapshot == nullptr) return nullptr;
  snapshot->worldMatrix = decal.placement;
  snapshot->material = decal.material;
  snapshot->sortKey = 0;
  snapshot->distanceKey = 0;
  snapshot->alpha = DecalAlpha(decal.lifetime, decal.fadeIn, decal.fadeOut, decal.age, decal.intensity);
  snapshot->flags = kSNAP_Decal | kSNAP_Blended;
  return snapshot;
}

DecalSnapshot* SceneFrame::AddDecal(const SceneDecal& decal) {
  // The box starts as the flat unit quad and is replaced in place by its bounds in the world.
  // Testing it before making the snapshot means a culled decal takes no frame memory.
  Box3 box = kUnitDecalBox;
  Box3::TransformCentreExtent(box, decal.placement);
  if (!Frustum::TestBox(cullingView.worldFrustum, box)) return nullptr;
  DecalSnapshot* snapshot = NewDecalSnapshot(decal);
  if (snapshot == nullptr) return nullptr;
  snapshot->worldBox = box;
  decalSnapshots.PushBack(snapshot);
  return snapshot;
}

u32 SceneFrame::AddSoftShadow(const SoftShadowSource& source) {
  const u32 count = source.GetSphereCount();
  u32 added = 0;
  for (u32 i = 0; i < count; ++i) {
    SoftShadowRecord* record = memory != nullptr ? memory->New<SoftShadowRecord>() : nullptr;
    // A refused record does not end the loop, so the result can be lower than the source's sphere
    // count.
    if (record == nullptr) continue;
    source.GetSphere(i, record);
    softShadows.PushBack(record);
    ++added;
  }
  return added;
}

void SceneFrame::ReserveLights(u32 pointCount, u32 projectedCount) {
  // Exact capacities: jobs hold pointers into the arrays, which must not
  // move while the frame is built.
  if (pointCount > pointLights.Capacity()) pointLights.SetCapacity(pointCount);
  if (projectedCount > projectedLights.Capacity()) projectedLights.SetCapacity(projectedCount);
  // The capacity stays pinned until Reset lifts it, so adding more lights than were reserved must
  // not be relied on to grow the arrays.
  pointLights.SetKeepCapacity(true);
  projectedLights.SetKeepCapacity(true);
}

ParticleSystemData* SceneFrame::GetParticleData(RsRef<ParticleSystemData> reference) {
  // Later requests in the same frame get the same copy, so particle snapshots sharing a system
  // share its data. A failed attempt stores nothing, and the next request tries again.
  if (ParticleSystemData** copy = particleData.Find(reference); copy != nullptr && *copy != nullptr) return *copy;
  const ParticleSystemData* source = ParticleSystemRef::Get(reference);
  if (source == nullptr) return nullptr;
  void* block = AllocateFrameMemory(sizeof(ParticleSystemData));
  if (block == nullptr) return nullptr;
  ParticleSystemData* copy = new (block) ParticleSystemData(*source);
  particleData.Set(reference, copy);
  return copy;
}

// The snapshot goes into two lists with different roles: particleSnapshots is the one Reset
// destroys from, while the draw list only refers to it. Destroying through both would run the
// destructor twice.
ParticleSnapshot* SceneFrame::CreateParticleSnapshot(ParticleSystemInstance* instance) {
  ParticleSnapshot* snapshot = memory != nullptr ? memory->New<ParticleSnapshot>(instance) : nullptr;
  if (snapshot == nullptr) return nullptr;
  particleSnapshots.PushBack(snapshot);
  drawLists[kDRAW_ParticleDraw].PushBack(snapshot);
  return snapshot;
}

void SceneFrame::DrawParticles(RenderContext& context) {
  // The unsigned index is tested before it is lowered: three snapshots are visited as 2, 1, 0, and
  // an empty list is not entered.
  Array<RenderSnapshot*>& list = drawLists[kDRAW_ParticleDraw];
  // Sorted nearest first: blended particles go over what lies behind them.
  for (u32 i = list.Count(); i-- > 0;) {
    RenderSnapshot* snapshot = list[i];
    // Opaque particles draw as opaque materials, the others as blended ones.
    context.passMask = (snapshot->flags & kPARTICLE_Opaque) != 0 ? 0x002u : 0x00Du;
    DrawParams params;
    snapshot->Draw(context, *this, params);
  }
  context.passMask = 0xFFFFFFFFu;
}

// The record copies the sun direction at the time of the call, so the frame's lighting must be set
// before casters are added. The depth and cascade keys keep their zero defaults here.
ShadowCasterRecord* SceneFrame::AddShadowCaster(const Sphere& sphere, f32 length, bool full, RenderSnapshot* owner,
                                                bool always) {
  ShadowCasterRecord* record = memory != nullptr ? memory->New<ShadowCasterRecord>() : nullptr;
  if (record == nullptr) return nullptr;
  record->centre = sphere.centre;
  record->radius = sphere.radius;
  record->direction = lighting.sunDirection;
  record->length = length;
  record->full = full;
  record->owner = owner;
  record->always = always ? 1 : 0;
  shadowCasters.PushBack(record);
  return record;
}

void SceneFrame::SetCameraConstants(RenderContext& context, u32 samplesPerAxis, f32 backWidth, f32 backHeight) {
  if (context.projectionJitter) {
    f32 x = 0.0f, y = 0.0f;
    ComputeProjectionJitter(samplesPerAxis, backWidth, backHeight, context.jitterOffset[0], context.jitterOffset[1],
                            x, y);
    // The jitter changes the frame's own render view, and it has to be applied before the
    // constants are taken from that view or they would miss it.
    renderView.ApplyProjectionJitter(x, y);
  }
  SetViewCameraConstants(renderView, context);
}

// Dynamic meshes and decals are prepared against the render view and may hand work to the
// dispatcher, unlike the static snapshots, which use the culling view and get no dispatcher.
void SceneFrame::PrepareMeshSnapshots(TaskDispatcher* dispatcher) {
  for (RenderSnapshot* snapshot : dynamicMeshes) snapshot->Prepare(*this, renderView, dispatcher, memory);
  for (RenderSnapshot* snapshot : decalSnapshots) snapshot->Prepare(*this, renderView, dispatcher, memory);
}

void SceneFrame::PrepareStaticSnapshots() {
  for (RenderSnapshot* snapshot : staticMeshes) snapshot->Prepare(*this, cullingView, nullptr, memory);
}

void SceneFrame::DrawList(u32 passMask, RenderContext& context, Array<RenderSnapshot*>& list) {
  for (RenderSnapshot* snapshot : list) {
    // The mask is worked out again for each snapshot from the pass and the snapshot's own flags,
    // so one snapshot's mask does not carry over to the next.
    context.passMask = FramePassMaterialBits(passMask, snapshot->flags);
    DrawParams params;
    snapshot->Draw(context, *this, params);
  }
  context.passMask = 0xFFFFFFFFu;
  // The last snapshot may have left its local lights set; clearing them keeps them out of whatever
  // draws next.
  ClearFramePointLights(context, *this);
  // A list's draws may have bound other textures to the shadow samplers.
  if (shadowOverlayTexture != nullptr)
    context.SetShaderTexture(GetShaderVar(kSV_g_samShadowOverlay), shadowOverlayTexture);
  if (shadowAtlasTexture != nullptr)
    context.SetShaderTexture(GetShaderVar(kSV_g_samShadowMapAtlas), shadowAtlasTexture);
}

void SceneFrame::DrawDepthPass(RenderContext& context, Texture* depthColour, Texture* depth) {
  if (depthColour == nullptr) return;
  context.SetRenderTarget(depthColour, depth, true);
  GraphicsManager* graphics = GraphicsManager::Get();
  if (gfx::Device* device = graphics != nullptr ? graphics->GetGfxDevice() : nullptr) {
    const gfx::Viewport viewport{0, 0, depthColour->width, depthColour->height, 0.0f, 1.0f};
    device->SetViewport(&viewport);
    // The far plane wherever nothing is drawn, in the same clear as the
    // depth (a black colour would be overwritten by white at once).
    const f32 white[4] = {1, 1, 1, 1};
    context.SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), white);
    device->Clear(0xFFFFFFFFu);
  } else {
    const f32 white[4] = {1, 1, 1, 1};
    ClearTargetColour(context, depthColour, white);
  }
  context.SetRenderTarget(depthColour, depth, false);
  // The previous forced technique is kept and put back at the end, rather than set to null, so a
  // caller that had forced one finds it unchanged.
  const ShaderId* savedForced = context.forcedTechnique;
  context.forcedTechnique = GetPredefinedShaderId(kSHADER_RenderMesh);
  context.SetShaderBool(GetShaderVar(kSV_g_bDepthAsColor), true);
  ClearFramePointLights(context, *this);
  // The opaque pass of the depth list's snapshots.
  for (RenderSnapshot* snapshot : drawLists[kDRAW_Depth]) {
    context.passMask = FramePassMaterialBits(1, snapshot->flags);
    DrawParams params;
    // Hands the culling frustum to the draw, which the plain list draws leave at its default.
    params.frustum = &cullingView.worldFrustum;
    snapshot->DrawDepth(context, *this, params);
  }
  // The ocean is not a snapshot in the depth list, so it is drawn separately, while the
  // depth-as-colour switch and the forced technique are still in effect.
  if (quality.ocean != 0 && quality.oceanDepthInDepthPass != 0 && options.IsWorldVisible(0))
    DrawFrameOceanDepth(context, *this);
  context.passMask = 0xFFFFFFFFu;
  // Without this, later materials reading the switch would go on writing depth instead of colour.
  context.SetShaderBool(GetShaderVar(kSV_g_bDepthAsColor), false);
  context.forcedTechnique = savedForced;
}

// Clearing first makes a second call replace the texts instead of doubling them. DrawOverlay goes
// through them in this order, so channel 1 is drawn after channel 0.
void SceneFrame::PrepareSnapshots(const TextDrawList& channel0, const TextDrawList& channel1) {
  texts.Clear();
  texts.Append(channel0);
  texts.Append(channel1);
}

void SceneFrame::GetClearColor(f32 colour[4]) const {
  if (options.sky == 0) {
    // With the sky off the option's colour is copied unclamped, alpha included; PackColor still
    // limits it for the device clear.
    std::copy(options.clearColor, options.clearColor + 4, colour);
    return;
  }
  // The fog colour the frame's constants carry: the climate's blend under
  // its global light scale.
  const vec3& fog = lighting.Fog.FogColor;
  const f32 scale = lighting.globalLightScale;
  // Limits bright fog after scaling: 0.8 under a light scale of 1.5 is 1.2 and becomes 1.0.
  colour[0] = Saturate(fog.x * scale);
  colour[1] = Saturate(fog.y * scale);
  colour[2] = Saturate(fog.z * scale);
  colour[3] = 1.0f;
}

void SceneFrame::DrawEnvironment(GraphicsManager& graphics, RenderContext* context) const {
  f32 colour[4];
  GetClearColor(colour);
  // This clear comes before the checks below, so the background has its colour even when there is
  // no context or no technique to draw with.
  graphics.GetGfxDevice()->Clear(PackColor(colour));
  // The "ImageClear" technique clears the bound targets the way the frame
  // passes do (a library without techniques draws nothing).
  EffectLibrary* effects = graphics.GetEffectLibrary();
  if (context == nullptr || effects == nullptr || effects->TechniqueCount() == 0) return;
  context->SetRenderTarget(graphics.GetBackBuffer(), graphics.GetDepthStencil(), false);
  context->SetTechnique(GetPredefinedShaderId(kSHADER_ImageClear));
  context->SelectTechnique();
  context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  context->SetPassDestinationRect(graphics.GetBackBuffer(), nullptr);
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
    // A negative right or bottom stands for the display's edge: on a display 1280 wide, a right of
    // -1 becomes 1280. Fractions are cut off, not rounded.
    item.rect = {s32(draw.x), s32(draw.y), draw.right >= 0.0f ? s32(draw.right) : s32(width),
                 draw.bottom >= 0.0f ? s32(draw.bottom) : s32(height)};
    item.flags = draw.flags;
    item.color = {draw.color[0], draw.color[1], draw.color[2], draw.color[3]};
    DrawTextItem(item);
  }
  return true;
}

// Works in three steps: destroy the objects, empty the lists that point at them, then rewind the
// region. Emptying the lists is also what makes a second call harmless, as no destructor can run
// twice.
void SceneFrame::Reset() {
  // Objects go before the memory they live in is rewound.
  for (DecalSnapshot* snapshot : decalSnapshots) snapshot->~DecalSnapshot();
  for (StaticMeshSnapshot* snapshot : staticMeshes) snapshot->~StaticMeshSnapshot();
  for (DynamicMeshSnapshot* snapshot : dynamicMeshes) snapshot->~DynamicMeshSnapshot();
  for (RenderSnapshot* snapshot : particleSnapshots) snapshot->~RenderSnapshot();
  for (Material* copy : materialCopies) copy->~Material();
  materialCopies.SetCount(0);
  movieQueues.Reset();
  // Walks every slot of the table, used or not, and has to do so before Clear, because the table
  // holds the only list of these copies.
  for (u32 i = 0; i < particleData.Capacity(); ++i)
    if (particleData.IsUsed(i) && particleData.ValueAt(i) != nullptr) particleData.ValueAt(i)->~ParticleSystemData();
  localLights.Reset();
  pointLights.SetCount(0);
  projectedLights.SetCount(0);
  // Lifts the pin set by ReserveLights so the next frame can size the arrays again.
  pointLights.SetKeepCapacity(false);
  projectedLights.SetKeepCapacity(false);
  decalSnapshots.SetCount(0);
  particleSnapshots.SetCount(0);
  dynamicMeshes.SetCount(0);
  staticMeshes.SetCount(0);
  for (Array<RenderSnapshot*>& list : drawLists) list.SetCount(0);
  particleData.Clear();
  textureDemand.SetCount(0);
  shadowCasters.SetCount(0);
  shadowCapsules.SetCount(0);
  softShadows.SetCount(0);
  visibilityRegions.SetCount(0);
  occluders.SetCount(0);
  shadowOccluders.SetCount(0);
  // The boxes lie in frame memory, so the pointer would dangle once the region is rewound.
  includerBoxes = nullptr;
  includerCount = 0;
  // Whatever is built into it next has not been drawn.
  timesDrawn = 0;
  if (memory != nullptr) memory->Reset();
  texts.Clear();
  camera = nullptr;
  for (TaskDispatcher*& dispatcher : dispatchers) dispatcher = nullptr;
}

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor, so whoever creates a frame has to test the pointer.
void* SceneFrame::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void SceneFrame::operator delete(void* block) noexcept { MemDelete(block); }
