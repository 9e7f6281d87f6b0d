/*
 * Prepares and draws the render snapshots of a frame. For meshes, Prepare looks for a level whose
 * mesh and textures are ready, works out fade, wind, skinning and modified materials, and queues
 * the snapshot in the frame's draw lists if it is visible. Draw and DrawDepth read what Prepare
 * stored, so Prepare must run first. Static and dynamic meshes share the steps of MeshSnapshot and
 * differ through small hooks such as FillKindValues and MainPassValues. A decal is queued without
 * tests and resolves its material only when drawn.
 */
#include "render/scene/frame/render_snapshot.h"

#include <algorithm>
#include <cmath>

#include "anim/skeleton.h"
#include "object/curves/attribute_modifier.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/scene/frame/frame_memory.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "render/scene/texture_set.h"
#include "resource/handles/rs_handle.h"

namespace {

// Never null: SetSkinningPaletteRequest puts the default back when given null, so Prepare calls
// through it unchecked.
SkinningPaletteRequest g_skinningRequest = &RequestFrameSkinning;

constexpr f32 kInvisibleAlpha = 0.001f;

bool MeshLoaded(RsRef<Mesh> mesh) { return mesh.IsValid() && mesh.GetIfLoaded() != nullptr; }

// The acquire load keeps later reads of the set's contents from moving ahead of the check of its
// flag.
bool TextureSetReady(const TextureSet* set) {
  return set != nullptr && set->ready.load(std::memory_order_acquire);
}

// Current level drawable: its mesh loaded and its texture set ready.
bool CurrentLODDrawable(const MeshInstance& instance) {
  return MeshLoaded(instance.GetCurrentMesh()) && TextureSetReady(instance.GetCurrentTextureSet());
}

void AppendToLists(SceneFrame& frame, RenderSnapshot* snapshot, bool nearCamera, bool binaryAlpha) {
  const u32 flags = snapshot->flags;
  if (flags & kSNAP_ColourList) {
    frame.drawLists[kDRAW_Colour].PushBack(snapshot);
    // Comparing against both bits asks for Constructed set and AlphaBelowOne clear, so a fading
    // snapshot never enters the depth list. A snapshot with binary alpha enters it only when near
    // the camera.
    if ((nearCamera || !binaryAlpha) && (flags & (kSNAP_Constructed | kSNAP_AlphaBelowOne)) == kSNAP_Constructed)
      frame.drawLists[kDRAW_Depth].PushBack(snapshot);
  }
  if (flags & kSNAP_GlowMask) frame.drawLists[kDRAW_Glow].PushBack(snapshot);
  if (flags & kSNAP_DepthColour) frame.drawLists[kDRAW_DepthColour].PushBack(snapshot);
}

// Without a scene graph or scene targets, null is bound, which replaces whatever texture an
// earlier draw left in the slot.
void BindShadowTargets(RenderContext& context) {
  SceneGraph* scene = SceneGraph::Get();
  context.SetShaderTexture(GetShaderVar(kSV_g_samShadowMapAtlas), scene != nullptr ? scene->GetShadowMap() : nullptr);
  SceneTargets* targets = SceneTargets::Get();
  context.SetShaderTexture(GetShaderVar(kSV_g_samShadowOverlay),
                           targets != nullptr ? targets->GetTarget(kTARGET_ShadowOverlay) : nullptr);
}

}  // namespace

// Bit i of the mesh flags turns on kMap[i], and bits above the tenth are dropped. For example 0x11
// has bits 0 and 4 set and gives 0x2 | 0x200 = 0x202.
u32 MapMeshFlags(u32 meshFlags) {
  static constexpr u32 kMap[10] = {0x2, 0x4, 0x8, 0x10, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x8000};
  u32 out = 0;
  for (u32 bit = 0; bit < 10; ++bit)
    if (meshFlags & (1u << bit)) out |= kMap[bit];
  return out;
}

// The fade is a linear ramp: with a start of 10 and a rate of 2, time 10.25 gives 0.5 and time
// 10.5 gives 1 with `done` set. An instance that is not fading returns 1 but reports `done` as
// false, so the caller leaves its flags alone. `done` may be null.
f32 FadeInFactor(const MeshInstance& instance, f32 time, bool* done) {
  constexpr u32 kBoth = MeshInstance::kFlagFadeEnabled | MeshInstance::kFlagFadePending;
  if ((instance.flags & kBoth) != kBoth) {
    if (done != nullptr) *done = false;
    return 1.0f;
  }
  const f32 x = (time - instance.fadeStart) * instance.fadeRate;
  if (done != nullptr) *done = x >= 1.0f;
  return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

// Sine plus cosine plus 2 lies between 0 and 4, so the factor runs from 0 to 4/3 of
// WindResponseMag and the offset never swings back past its rest position. At x, z and time 0 the
// sum is 3 and the factor is exactly WindResponseMag. The x and z terms shift the phase, so plants
// standing apart sway out of step.
vec3 FoliageWindOffset(const FoliageInstance::SimParams& params, f32 x, f32 z, f32 time) {
  const f32 m = params.WindResponseMag *
                (std::sin(params.WindResponseFreq.x * time + 0.1f * x) +
                 std::cos(params.WindResponseFreq.y * time + 0.15f * z) + 2.0f) /
                3.0f;
  return params.windDirection * m;
}

// fadeIn and fadeOut are rates, not durations, and a negative one switches its ramp off. With
// lifetime 10, fadeIn 2, fadeOut 0.5, age 9 and intensity 1, the ramps give 18 and 0.5, so the
// result is 0.5. A rate of exactly 0 makes the decal invisible, and so does an age beyond the
// lifetime while fadeOut is positive.
f32 DecalAlpha(f32 lifetime, f32 fadeIn, f32 fadeOut, f32 age, f32 intensity) {
  const f32 c = fadeIn >= 0.0f ? fadeIn * age : 1.0f;
  const f32 e = fadeOut >= 0.0f ? fadeOut * (lifetime - age) : 1.0f;
  const f32 f = intensity * std::min(c, e);
  return f > 0.0f ? std::min(f, 1.0f) : 0.0f;
}

// Needed whenever the pass mask or the technique override changes, so that a material or technique
// remembered from before the change is not taken as still current.
void ClearCachedDrawState(RenderContext& context) {
  context.lastMaterial = nullptr;
  context.lastMaterialWord = 0;
  context.techniqueSelected = false;
}

void SetFoliageWindConstants(const FoliageInstance::SimParams& block, f32 size, f32 scale, const vec3& wind,
                             RenderContext& context) {
  // Foliage motion fades in with the object's size on screen, the leaves
  // after the branches.
  constexpr f32 kBranchStart = 0.05f, kBranchFull = 0.1f, kLeafStart = 0.125f, kLeafFull = 0.16f;
  // At size 0.075 the branches move at half strength, (0.075 - 0.05) / 0.05, while the leaves are
  // still at 0; from 0.16 on both move fully.
  const f32 branch = std::clamp((size - kBranchStart) / (kBranchFull - kBranchStart), 0.0f, 1.0f);
  const f32 leaf = std::clamp((size - kLeafStart) / (kLeafFull - kLeafStart), 0.0f, 1.0f);
  const f32 strength[3] = {branch, leaf, leaf};
  context.SetShaderVec3(GetShaderVar(kSV_g_vFoliageMotionStrength), strength);
  const f32 windValue[3] = {wind.x * scale, wind.y * scale, wind.z * scale};
  context.SetShaderVec3(GetShaderVar(kSV_g_vWind), windValue);
  // The shader gets the start and the length of the range, not its two ends: a range of 1 to 4 at
  // scale 2 is sent as 2 and 6. Distances and wind grow with the object's scale; frequencies and
  // wavelengths do not.
  const f32 branchBend[2] = {block.BranchBendRange.x * scale, (block.BranchBendRange.y - block.BranchBendRange.x) * scale};
  context.SetShaderVec2(GetShaderVar(kSV_g_vBranchBendRange), branchBend);
  const f32 leafBend[2] = {block.LeafBendRange.x * scale, (block.LeafBendRange.y - block.LeafBendRange.x) * scale};
  context.SetShaderVec2(GetShaderVar(kSV_g_vLeafBendRange), leafBend);
  const f32 branchParams[4] = {block.BranchFreq, std::max(block.BranchFlutter, 1.0f), block.BranchWavelength,
                               block.BranchWindResponseMag * scale};
  context.SetShaderVec4(GetShaderVar(kSV_g_vBranchParams), branchParams);
  const f32 leafParams[4] = {block.LeafFreq, std::max(block.LeafFlutter, 1.0f), block.LeafWavelength, 0.0f};
  context.SetShaderVec4(GetShaderVar(kSV_g_vLeafParams), leafParams);
}

// Sets two fields that must agree: `unused` has all bits set exactly when alpha is below 1, so
// change transparency through here and not directly.
void SetDrawAlpha(MaterialModifiers& values, f32 alpha) {
  values.transparency = alpha;
  values.unused = alpha < 1.0f ? 0xFFFFFFFFu : 0u;
}

const SkinningResult* RequestFrameSkinning(Skeleton* skeleton, u32 serial, u32 wrapCount, u32 jointCount,
                                           FrameMemory* memory, TaskDispatcher* dispatcher) {
  if (skeleton == nullptr || memory == nullptr) return nullptr;
  return skeleton->GetSkinningMatrices(serial, wrapCount, jointCount, *memory, dispatcher, nullptr);
}

void SetSkinningPaletteRequest(SkinningPaletteRequest request) {
  g_skinningRequest = request != nullptr ? request : &RequestFrameSkinning;
}

// --- RenderSnapshot ------------------------------------------------------------

void RenderSnapshot::Prepare(SceneFrame& owner, const SceneView&, TaskDispatcher*, FrameMemory*) { frame = &owner; }

void RenderSnapshot::Draw(RenderContext&, SceneFrame&, DrawParams&) {}

// The result is the number of meshes drawn, so a snapshot without a depth pass reports 0.
u32 RenderSnapshot::DrawDepth(RenderContext&, SceneFrame&, DrawParams&) { return 0; }

// --- MeshSnapshot ----------------------------------------------------------------

u32 MeshSnapshot::CollectMaterials(MeshInstance& instance, FrameMemory* memory) {
  // The list is rebuilt on each call, so preparing a snapshot again does not pile up materials.
  materials.SetCount(0);
  const TextureSet* set = instance.GetCurrentTextureSet();
  if (set != nullptr) ResolveMaterials(set->Handles(), set->Count(), materials);
  const MeshInstance::ModifierRecord* record = instance.GetModifiers();
  const MeshSet* meshSet = instance.GetResolvedSet();
  const s32 lod = instance.GetCurrentLOD();
  // Leaving here keeps the shared materials as resolved. The level check also guards the index
  // into meshSet->lods below, as the current level can be negative.
  if (record == nullptr || record->table.Count() == 0 || meshSet == nullptr || lod < 0 || lod >= kMaxLODs) return 0;
  // The strength must reach the modifiers before any of them is applied further down.
  for (const auto& entry : record->table)
    for (AttributeModifier* modifier : entry.b) modifier->weight = record->strength;
  const bool all = (instance.flags & MeshInstance::kFlagModifiersAll) != 0;
  const Array<RsRef<Material>>& own = meshSet->lods[lod].Materials;
  u32 bits = 0;
  // Pairs each resolved material with the mesh set's handle at the same index, and stops at the
  // shorter list when their lengths differ.
  for (u32 i = 0; i < materials.Count() && i < own.Count(); ++i) {
    // With kFlagModifiersAll set, the entry stored under the default handle serves every material;
    // otherwise each material looks up its own.
    const Array<AttributeModifier*>* modifiers = record->table.Find(all ? RsRef<Material>() : own[i]);
    if (modifiers == nullptr || modifiers->Count() == 0 || materials[i] == nullptr) continue;
    // A copy the frame cannot hold leaves the material unmodified.
    Material* copy = memory != nullptr ? memory->New<Material>(*materials[i]) : nullptr;
    if (copy == nullptr) continue;
    // The modifiers change a copy in frame memory, so other objects that use the same material
    // keep its plain values.
    for (AttributeModifier* modifier : *modifiers) modifier->Apply(copy);
    if (frame != nullptr) frame->materialCopies.PushBack(copy);
    materials[i] = copy;
    const u32 meshFlags = Material::GetMeshFlags(copy);
    // Blended is never taken from the table: it is cleared here and set again only by mesh flag
    // 0x008, always together with CutOut. Only modified copies add to the returned bits.
    u32 mapped = MapMeshFlags(meshFlags) & ~kSNAP_Blended;
    if (meshFlags & 0x008) mapped |= kSNAP_CutOut | kSNAP_Blended;
    bits |= mapped;
  }
  return bits;
}

// Tries the current level first, then, for an instance that has been drawn before, any resident
// level. False means there is nothing to draw now, and the caller must not go on to FinishPrepare.
bool MeshSnapshot::PrepareDrawableLOD(MeshInstance& instance, s32 wanted) {
  if (CurrentLODDrawable(instance)) return true;
  if (instance.drawn) {
    const s32 resident = instance.FindResidentLOD(wanted);
    if (resident >= 0) {
      // The request moves to the resident level only for the switch and is then put back, so that
      // the instance still asks for the level it really wants.
      const s32 keep = instance.GetRequestedLOD();
      instance.ChangeLOD(resident);
      instance.ApplyLOD(resident);
      instance.ChangeLOD(keep);
      if (CurrentLODDrawable(instance)) return true;
    }
  }
  // Restarted at each failed attempt, so the fade counts from the last frame in which the object
  // could not be drawn and it does not pop in at full strength.
  instance.fadeStart = frame != nullptr ? frame->worldTime : 0.0f;
  instance.flags |= MeshInstance::kFlagFadePending;
  mesh = RsRef<Mesh>();
  visible = false;
  return false;
}

// Expects a drawable current level, so call it only after PrepareDrawableLOD returned true.
// Setting `drawn` allows that method to fall back to another resident level in later frames.
void MeshSnapshot::FinishPrepare(MeshInstance& instance, FrameMemory* memory, u32 kindSet, u32 kindClear) {
  instance.drawn = true;
  mesh = instance.GetCurrentMesh();
  // A level of -1 would turn into 255 as a byte, so it is raised to 0.
  lod = u8(std::max(instance.GetCurrentLOD(), 0));
  bool done = false;
  // Multiplies into the alpha the snapshot already has, so this may run only once per snapshot. It
  // must also come before the tests of alpha below, which set AlphaBelowOne and hide what has
  // faded to almost nothing.
  alpha *= FadeInFactor(instance, frame != nullptr ? frame->worldTime : 0.0f, &done);
  if (done) instance.flags &= ~MeshInstance::kFlagFadePending;
  scale = instance.scale;
  flags |= CollectMaterials(instance, memory);
  flags |= MapMeshFlags(instance.flags & MeshInstance::kFlagMeshMask);
  if (alpha < 1.0f) flags |= kSNAP_AlphaBelowOne;
  binaryAlpha = (instance.flags & 0x400u) != 0;
  const Mesh* loaded = mesh.GetIfLoaded();
  flags |= loaded != nullptr && loaded->word0 != 0 ? kindSet : kindClear;
  if (alpha < kInvisibleAlpha) visible = false;
}

// The record points at the snapshot's own material list, so the snapshot must outlive the draw.
void MeshSnapshot::FillMeshDrawRecord(DrawParams& params) const {
  params.world = worldMatrix;
  params.materials = materials.Data();
  params.materialCount = materials.Count();
}

// The order matters: selection[1] gets a default of 0 first, and FillKindValues may then replace
// it, as dynamic meshes do with their owner's switch. The light group stays -1 unless the caller
// wants one and the context draws a pass in the snapshot's mask.
void MeshSnapshot::FillPassRecord(DrawParams& params, RenderContext& context, bool lightGroup) {
  FillMeshDrawRecord(params);
  params.selection[0] = ownerByte;
  params.selection[1] = 0;
  params.lightGroup = lightGroup && (context.passMask & passMask) != 0 ? passValue : -1;
  FillKindValues(params);
  if (const FoliageInstance::SimParams* block = FoliageBlock())
    SetFoliageWindConstants(*block, projectedSize * params.sizeScale, scale, WindVector(), context);
}

u32 MeshSnapshot::DrawMeshPrePass(DrawParams& params, RenderContext& context, const Mesh& mesh) {
  // Objects not drawn in colour lay depth only when every pass is wanted.
  const bool drawnInColour = (flags & kSNAP_Constructed) != 0 && (flags & kSNAP_AlphaBelowOne) == 0;
  if (params.drawnObjectsOnly && !drawnInColour) return 0;
  FillPassRecord(params, context, false);
  // Comes after the common record is filled, so that the kind can adjust it or refuse the depth
  // draw.
  if (!FillPrePass(params, mesh)) return 0;
  context.DrawMeshDepth(mesh, params);
  return 1;
}

u32 MeshSnapshot::DrawMeshMainPass(DrawParams& params, RenderContext& context, const Mesh& mesh) {
  BindShadowTargets(context);
  // The lights chosen for the snapshot light it in the passes that shade
  // with local lights (2 and 4) or when its mesh asks for them; otherwise
  // the deferred light volumes light it and the constants are off.
  if (frame != nullptr && ((context.passMask & 0x6u) != 0 || (flags & 0x2000u) != 0)) {
    frame->BindSnapshotLights(*this, context);
  } else if (frame != nullptr) {
    frame->ClearPointLights(context);
  } else {
    const PointLightRecord* none[1] = {nullptr};
    SetObjectPointLights(context, none);
  }
  FillPassRecord(params, context, true);
  // Counts draws, not objects: a foliage mesh that goes through both halves of DrawMeshPasses is
  // counted twice.
  if (FoliageBlock() != nullptr && frame != nullptr) ++frame->drawCounts.foliageMeshes;
  // Replaces the caller's modifiers only when the kind has its own; null leaves them as they are.
  if (const MaterialModifiers* values = MainPassValues(context)) params.modifiers = values;
  context.DrawMesh(mesh, params);
  return 1;
}

// Splits one draw into a cut-out or fading half, with depth laid first, and a blended half. The
// first half takes the kMeshPassCutOutMask bits out of `left`, so a snapshot with both halves
// draws no pass twice; one that is only blended keeps the full mask. Each draw works on a copy of
// the parameters, so changes made for one do not leak into the next.
void MeshSnapshot::DrawMeshPasses(DrawParams& params, RenderContext& context, const Mesh& mesh) {
  const u32 saved = context.passMask;
  u32 left = saved;
  if ((flags & (kSNAP_CutOut | kSNAP_AlphaBelowOne)) != 0) {
    ClearCachedDrawState(context);
    context.passMask = saved & kMeshPassCutOutMask;
    left &= ~kMeshPassCutOutMask;
    const ShaderId* outer = context.overrideTechnique;
    // The standard mesh techniques lay the depth whatever the materials.
    context.overrideTechnique = InternShaderName("RenderMesh", true);
    context.SetShaderBool(GetShaderVar(kSV_g_bDepth), true);
    DrawParams depth = params;
    // The pre-pass lays the depth the main pass blends against; its colour
    // would show the fading object at full strength.
    depth.depthOnly = true;
    DrawMeshPrePass(depth, context, mesh);
    // Must be restored before the main pass: besides choosing the technique, a leftover override
    // would make StaticMeshSnapshot::MainPassValues return null and the fade would be lost.
    context.overrideTechnique = outer;
    context.SetShaderBool(GetShaderVar(kSV_g_bDepth), false);
    DrawParams main = params;
    DrawMeshMainPass(main, context, mesh);
  }
  if ((flags & kSNAP_Blended) != 0) {
    ClearCachedDrawState(context);
    context.passMask = left;
    DrawParams main = params;
    DrawMeshMainPass(main, context, mesh);
  }
  // Gives the caller its mask back and drops the cached state that belongs to the split masks.
  context.passMask = saved;
  ClearCachedDrawState(context);
}

void MeshSnapshot::DrawSnapshotPasses(DrawParams& params, RenderContext& context, const Mesh& mesh) {
  // The frame's own passes choose the material bits and draw the main pass
  // in each; a draw that asks for every pass leaves the cut-out, fading and
  // blended snapshots their own passes.
  if (context.passMask == 0xFFFFFFFFu && (flags & (kSNAP_CutOut | kSNAP_AlphaBelowOne | kSNAP_Blended)) != 0)
    DrawMeshPasses(params, context, mesh);
  else
    DrawMeshMainPass(params, context, mesh);
}

// --- StaticMeshSnapshot -------------------------------------------------------------

void StaticMeshSnapshot::Prepare(SceneFrame& owner, const SceneView&, TaskDispatcher*, FrameMemory* memory) {
  frame = &owner;
  if (instance == nullptr) return;
  // On failure the snapshot is left out of every draw list, and the restarted fade is all that
  // carries over to the next frame.
  if (!PrepareDrawableLOD(*instance, instance->GetRequestedLOD())) return;
  flags |= kSNAP_Static;
  // The wind phase uses the object's position, taken from the fourth row of its world matrix.
  if (foliage != nullptr) wind = FoliageWindOffset(*foliage, worldMatrix.m[3][0], worldMatrix.m[3][2], owner.worldTime);
  FinishPrepare(*instance, memory, kSNAP_StaticKindSet, kSNAP_StaticKindClear);
  // An invisible snapshot is still finished above, so its fade advances and its instance counts as
  // drawn.
  if (visible) AppendToLists(owner, this, nearCamera, binaryAlpha);
}

const MaterialModifiers* StaticMeshSnapshot::MainPassValues(const RenderContext& context) {
  // A fading static object hands its fade to the materials, unless a
  // technique override draws every material alike.
  if ((flags & kSNAP_AlphaBelowOne) == 0 || context.overrideTechnique != nullptr) return nullptr;
  // The values live in the snapshot because the draw parameters keep a pointer to them after this
  // returns.
  SetDrawAlpha(m_fade, alpha);
  return &m_fade;
}

// The mesh's materials are matched by index, so they are used only when the snapshot has exactly
// as many.
bool StaticMeshSnapshot::FillPrePass(DrawParams& params, const Mesh& mesh) {
  params.useMaterials = materials.Count() == mesh.materials.Count();
  return true;
}

void StaticMeshSnapshot::Draw(RenderContext& context, SceneFrame&, DrawParams& params) {
  const Mesh* loaded = mesh.GetIfLoaded();
  if (loaded == nullptr) return;
  DrawSnapshotPasses(params, context, *loaded);
}

u32 StaticMeshSnapshot::DrawDepth(RenderContext& context, SceneFrame&, DrawParams& params) {
  const Mesh* loaded = mesh.GetIfLoaded();
  return loaded != nullptr ? DrawMeshPrePass(params, context, *loaded) : 0;
}

// --- DynamicMeshSnapshot ------------------------------------------------------------

void DynamicMeshSnapshot::Prepare(SceneFrame& owner, const SceneView&, TaskDispatcher* dispatcher,
                                  FrameMemory* memory) {
  frame = &owner;
  MeshInstance* m = this->owner.instance;
  if (m == nullptr) return;
  ownerByte = this->owner.ownerBytes[0];
  ownerSwitch = this->owner.ownerBytes[1];

  s32 f = chosenLOD;
  // On first appearance, with nothing requested yet, a resident level at most one step coarser is
  // taken instead of waiting. With level 2 chosen, a resident 3 is used, but a resident 4 is not
  // and 2 is requested.
  if (!m->drawn && m->GetRequestedLOD() == -1) {
    const s32 resident = m->FindResidentLOD(f);
    if (resident >= 0 && resident <= f + 1) f = resident;
  }
  if (f != m->GetRequestedLOD()) {
    m->ChangeLOD(f);
  }
  // Switches only when both the mesh and the textures of the requested level are ready; until then
  // the old level stays current and goes on being drawn.
  if (m->GetRequestedLOD() != m->GetCurrentLOD() || (m->flags & MeshInstance::kFlagRebind) != 0) {
    if (MeshLoaded(m->GetRequestedMesh()) && TextureSetReady(m->GetRequestedTextureSet())) m->ApplyLOD(f);
  }

  const bool drawable = PrepareDrawableLOD(*m, f);
  if (drawable) {
    if (this->owner.foliage != nullptr) {
      // Copied by value, so drawing does not depend on the owner's block staying unchanged.
      foliage = *this->owner.foliage;
      hasWind = true;
      wind = FoliageWindOffset(foliage, worldMatrix.m[3][0], worldMatrix.m[3][2], owner.worldTime);
    } else {
      hasWind = false;
    }
    const Mesh* loaded = m->GetCurrentMesh().GetIfLoaded();
    // A highestBone below 0 means that the mesh names no joints and needs no palette. Indices
    // start at 0, so a highest bone of 57 asks for 58 joints.
    if (this->owner.skeleton != nullptr && loaded != nullptr && loaded->highestBone >= 0) {
      const SkinningResult* result = g_skinningRequest(this->owner.skeleton, owner.serial, owner.wrapCount,
                                                       u32(loaded->highestBone) + 1, memory, dispatcher);
      // The skeleton may hold fewer joints than the mesh names: draw with
      // the count it wrote.
      skinning = result != nullptr ? reinterpret_cast<const f32(*)[12]>(result->matrices) : nullptr;
      skinningCount = result != nullptr ? result->jointCount : 0;
    }
    FinishPrepare(*m, memory, kSNAP_DynamicKindSet, kSNAP_DynamicKindClear);
    if (visible) {
      AppendToLists(owner, this, nearCamera, binaryAlpha);
      // The owner's values are copied first and the alpha is written over them; the other way
      // round, the fade would be lost.
      drawValues = this->owner.drawValues;
      SetDrawAlpha(drawValues, alpha);
    }
  }
  // Runs even when nothing could be drawn. The skeleton follows the finer of the current and
  // requested levels, so a mesh about to sharpen is already animated well enough: current 3 and
  // requested 1 give 1. A level of -1 becomes 0, and the check for at least one skeleton level
  // keeps the clamp's range valid.
  if (this->owner.skeletonLOD != nullptr && this->owner.skeletonLevels > 0) {
    const s32 level = std::min(m->GetCurrentLOD(), m->GetRequestedLOD());
    *this->owner.skeletonLOD = u8(std::clamp(level, 0, s32(this->owner.skeletonLevels) - 1));
  }
}

// Called from FillPassRecord after its defaults, so the owner's switch replaces the 0 in
// selection[1].
void DynamicMeshSnapshot::FillKindValues(DrawParams& params) const {
  params.selection[1] = ownerSwitch;
  params.skinningMatrices = skinning;
  params.skinningCount = skinningCount;
}

void DynamicMeshSnapshot::Draw(RenderContext& context, SceneFrame&, DrawParams& params) {
  const Mesh* loaded = mesh.GetIfLoaded();
  if (loaded == nullptr) return;
  DrawSnapshotPasses(params, context, *loaded);
}

u32 DynamicMeshSnapshot::DrawDepth(RenderContext& context, SceneFrame&, DrawParams& params) {
  const Mesh* loaded = mesh.GetIfLoaded();
  return loaded != nullptr ? DrawMeshPrePass(params, context, *loaded) : 0;
}

// --- DecalSnapshot ----------------------------------------------------------------------

void DecalSnapshot::Prepare(SceneFrame& owner, const SceneView&, TaskDispatcher*, FrameMemory*) {
  frame = &owner;
  // Decals go to the colour list alone and never lay depth. Whether the material and the quad are
  // loaded is checked only in Draw.
  owner.drawLists[kDRAW_Colour].PushBack(this);
}

void DecalSnapshot::Draw(RenderContext& context, SceneFrame& owner, DrawParams& params) {
  Material* resolved = material.GetIfLoaded();
  SceneGraph* scene = SceneGraph::Get();
  const Mesh* quad = scene != nullptr ? scene->GetDecalQuad() : nullptr;
  if (resolved == nullptr || quad == nullptr) return;
  const bool smooth = owner.smoothDecals != 0 && resolved->customVector1.x > 0.0f;
  // Chosen again at each draw, since the smooth setting belongs to the frame and decals sharing a
  // material share its shader.
  resolved->SetShader(InternShaderName(smooth ? "RenderSmoothDecal" : "RenderDecal", true));
  const Material* list[1] = {resolved};
  MaterialModifiers values;
  // The decal's fade and the material's own transparency multiply: 0.5 and 0.8 give 0.4. The
  // modifiers and the material list are locals, so the pointers put into params hold only for the
  // DrawMesh call below.
  SetDrawAlpha(values, alpha * resolved->transparency);
  params.modifiers = &values;
  params.world = worldMatrix;
  params.materials = list;
  params.materialCount = 1;
  context.DrawMesh(*quad, params);
}
