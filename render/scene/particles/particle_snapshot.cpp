/*
 * Turns a live particle system into a self-contained frame copy, then turns that copy into GPU
 * draws. Prepare runs first and takes everything the draw needs from the instance: scalars, tint,
 * and a padded record array in frame memory. Draw later works from those fields, generating
 * billboard instances or ribbon vertices into the manager's ring streams and issuing one draw for
 * the range written. DrawCount and the record pointers link the two halves: where Prepare stops
 * early, one of them stays empty and Draw does nothing.
 */
#include "render/scene/particles/particle_snapshot.h"

#include <algorithm>
#include <cstring>

#include "core/math/quat.h"
#include "platform/gfx/gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/vertex_stream.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/particles/particle_vertices.h"
#include "render/scene/scene_frame.h"

namespace {

// Sort keys are the sort value in units of 2^-14.
constexpr f64 kSortKeyScale = 16384.0;
// The exposure factors the particle lights take: the sun's diffuse light,
// the sky's.
constexpr u32 kSunDiffuseFactor = 0;
constexpr u32 kSkyDiffuseFactor = 8;
constexpr u32 kExposureFactorCount = 9;

// Converts to fixed point, truncating toward zero: 1.5 becomes 24576. Values less than 2^-14 apart
// can therefore share a key.
s64 SortKeyOf(f64 value) {
  const f64 scaled = value * kSortKeyScale;
  // Out of range (or NaN) sorts last rather than converting undefinedly.
  if (!(scaled > -9.2e18 && scaled < 9.2e18)) return INT64_MAX;
  return s64(scaled);
}

// Dotting a point (x, y, z, 1) with these four values gives its clip-space w, the one part of the
// matrix the vertex generators are handed.
ParticleClipColumn ClipColumnOf(const mat4& worldToClip) {
  return {worldToClip.m[0][3], worldToClip.m[1][3], worldToClip.m[2][3], worldToClip.m[3][3]};
}

// A factor outside the nine exposure scales leaves the colour unscaled. Callers may cast a signed
// index: -1 becomes 4294967295, fails the range test and takes 1.0.
void SetScaledLight(RenderContext& context, u32 variable, const f32 colour[3], u32 factor) {
  const f32 scale = factor < kExposureFactorCount ? context.lighting.lightScales[factor] : 1.0f;
  const f32 value[3] = {colour[0] * scale, colour[1] * scale, colour[2] * scale};
  context.SetShaderVec3(GetShaderVar(variable), value);
}

}  // namespace

// Reads the values from a freshly default-constructed Material on each call, so they follow that
// class's defaults and not the particle system's data.
ParticleSpecular GetParticleSpecular() {
  const Material defaults;
  ParticleSpecular out;
  out.constants = vec4(defaults.specularPower, defaults.specularLevel, defaults.fresnel, defaults.roughness);
  out.index = defaults.specularLevelIndex;
  return out;
}

// A null instance is accepted: Resource keeps its default, Prepare returns early and DrawCount
// stays 0. The random table is shared by pointer, not copied.
ParticleSnapshot::ParticleSnapshot(ParticleSystemInstance* instance) : SourceInstance(instance) {
  flags = kPARTICLE_SnapshotBase;
  if (instance != nullptr) Resource = instance->Resource;
  const ParticleSpecular specular = GetParticleSpecular();
  SpecularConstants = specular.constants;
  SpecularIndex = specular.index;
  RandomTable = &GetParticleRandomTable();
}

void ParticleSnapshot::Prepare(SceneFrame& owner, const SceneView& view, TaskDispatcher*, FrameMemory*) {
  frame = &owner;
  ParticleSystemInstance* instance = SourceInstance;
  // Dropped at once so that nothing after Prepare can reach the live instance, which may change or
  // be destroyed before the draw. A second Prepare finds null and returns.
  SourceInstance = nullptr;
  if (instance == nullptr) return;
  // Exactly one pass bit is added; Opaque wins when EffectsPass is set too.
  flags |= instance->Opaque ? kPARTICLE_Opaque : instance->EffectsPass ? kPARTICLE_EffectsPass : kPARTICLE_Blended;
  sortDistance = f32(instance->SortKey);
  sortKey = SortKeyOf(instance->SortKey);
  alpha = instance->Fade;
  DrawCount = 0;
  // Written as a negated comparison so that a NaN fade is rejected as well.
  if (!(alpha >= kMinimumFade)) return;
  SnapshotData = owner.GetParticleData(Resource);
  if (SnapshotData == nullptr) return;

  worldBox = instance->Bounds;
  IsRibbon = (instance->Flags & ParticleSystemInstance::kFlagRibbon) != 0 ? 1 : 0;
  const bool toEmitter = (instance->Flags & ParticleSystemInstance::kFlagRibbonToEmitter) != 0;
  const u16 live = instance->LiveCount;
  const bool records = IsRibbon ? instance->Particles64 != nullptr : instance->Particles48 != nullptr;
  if (!records) return;
  // The emitter point needs room in the 16-bit count.
  DrawCount = u16(live + (live > 0 && toEmitter && live < 0xFFFF ? 1 : 0));
  EmitterPositionAndFade = vec4(instance->EmitterPosition.x, instance->EmitterPosition.y,
                                instance->EmitterPosition.z, alpha);
  TintColor = instance->TintColor;
  FrameTime = owner.worldTime;
  FrameVector = view.position;
  CreationTime = f32(instance->CreationTime);

  const u32 padded = PaddedCount();
  if (padded == 0) return;
  // If this allocation fails, DrawCount is already non-zero, so Draw has to test the record
  // pointers too.
  void* block = owner.AllocateFrameMemory(size_t(padded) * (IsRibbon ? sizeof(RibbonParticleRecord) : sizeof(ParticleRecord)));
  if (block == nullptr) return;
  if (IsRibbon) {
    Records64 = static_cast<RibbonParticleRecord*>(block);
    CopyRibbonParticlesForRender(*instance, padded);
  } else {
    Records48 = static_cast<ParticleRecord*>(block);
    CopyParticlesForRender(*instance, padded);
  }

  const ParticleTechniqueProperties& technique = SnapshotData->TechniqueProperties;
  // Reached only once the records are copied, so these extra lists never receive an empty
  // snapshot. One system can enter both the scene image list and the bloom list.
  if (technique.UsesSceneImage)
    owner.drawLists[instance->EmitterType == kEMITTER_Skydome ? kDRAW_SkydomeSceneImage : kDRAW_SceneImage].PushBack(this);
  if (technique.UsesLightBloom || technique.UsesInkBloom) owner.drawLists[kDRAW_Bloom].PushBack(this);
}

void ParticleSnapshot::CopyParticlesForRender(const ParticleSystemInstance& instance, u32 padded) {
  const u32 live = instance.LiveCount;
  std::memcpy(static_cast<void*>(Records48), instance.Particles48, sizeof(ParticleRecord) * live);
  // Prepare has returned on a zero padded count, so live is at least 1 and live - 1 is a valid
  // index. With 5 live records, padded is 8 and slots 5 to 7 repeat record 4.
  for (u32 i = live; i < padded; ++i) Records48[i] = Records48[live - 1];
}

void ParticleSnapshot::CopyRibbonParticlesForRender(const ParticleSystemInstance& instance, u32 padded) {
  const u32 live = instance.LiveCount;
  std::memcpy(static_cast<void*>(Records64), instance.Particles64, sizeof(RibbonParticleRecord) * live);
  u32 written = live;
  if (DrawCount > live) {
    // The point at the emitter, as a particle just born there.
    RibbonParticleRecord emitter = Records64[live - 1];
    emitter.position = vec3();
    emitter.age = 0.0f;
    emitter.up = quat::Rotate(instance.Orientation, vec3(0.0f, 1.0f, 0.0f));
    const ParticleSystemData& data = *SnapshotData;
    // The copied random index is kept, so the new point draws the same random entries as the last
    // live record, but evaluated at age 0. For rotation, a base of 10, a spread of 20 and an entry
    // of 0.5 give 20.
    emitter.sizeX = data.ScaleX.Evaluate(0.0f, RandomTable->Entry(emitter.randomIndex, 0));
    emitter.rotation = data.InitRotation.x + RandomTable->Entry(emitter.randomIndex, 1) * data.InitRotation.y;
    Records64[written++] = emitter;
  }
  // Padding repeats the last point written, which is the emitter point when one was added.
  for (u32 i = written; i < padded; ++i) Records64[i] = Records64[written - 1];
}

void ParticleSnapshot::Draw(RenderContext& context, SceneFrame& owner, DrawParams&) {
  if (DrawCount == 0 || SnapshotData == nullptr || (Records48 == nullptr && Records64 == nullptr)) return;
  DrawParticleBatch(context, owner);
}

void ParticleSnapshot::SetDrawVariables(RenderContext& context) {
  // The vec3 setter takes only the position; the fade in w reaches the vertices through the
  // generators' alpha argument.
  context.SetShaderVec3(GetShaderVar(kSV_g_vEmitterPosition), EmitterPositionAndFade.Data());
  context.SetShaderVec4(GetShaderVar(kSV_g_vParticleTintColor), TintColor.Data());
  SnapshotData->ApplyShaderParams(context, FrameTime, FrameVector);
  context.SetShaderVec4(GetShaderVar(kSV_g_vSpecularConstants), SpecularConstants.Data());
  const MaterialLighting& light = context.lighting;
  SetScaledLight(context, kSV_g_vSunLightDiffuseColor, light.sunDiffuse, kSunDiffuseFactor);
  SetScaledLight(context, kSV_g_vSunLightSpecularColor, light.sunSpecular, u32(SpecularIndex));
  SetScaledLight(context, kSV_g_vSkyLightDiffuseColor, light.skyColor, kSkyDiffuseFactor);
  context.SetShaderFloat(GetShaderVar(kSV_g_fParticleCreationTime), CreationTime);
}

// Blend mode 0, or a pass mask with its low six bits clear, leaves the context's current blend
// preset in place.
bool ParticleSnapshot::CommitState(RenderContext& context) {
  const ShaderId* technique = SnapshotData->GetShaderName();
  if (technique == nullptr || !context.SelectNamedTechnique(technique->name)) return false;
  const s32 blend = s32(SnapshotData->TechniqueProperties.BlendMode);
  if ((context.passMask & 0x3Fu) != 0 && blend != 0) context.SetBlendPreset(blend);
  return true;
}

void ParticleSnapshot::DrawParticleBatch(RenderContext& context, SceneFrame& owner) {
  ClearCachedDrawState(context);
  SetDrawVariables(context);
  if (IsRibbon) {
    DrawRibbon(context, owner);
  } else {
    ParticleManager* manager = ParticleManager::Get();
    GraphicsManager* graphics = GraphicsManager::Get();
    VertexStream* quad = graphics != nullptr ? graphics->GetScreenQuad() : nullptr;
    // CommitState comes before the fill, so a missing technique uses up no ring space.
    if (manager != nullptr && quad != nullptr && CommitState(context)) {
      u32 first = 0, last = 0;
      if (FillBillboardInstances(ClipColumnOf(owner.renderView.worldToClip), first, last)) {
        VertexStream* const streams[1] = {quad};
        context.SetStreamSet(streams, 1);
        context.DrawInstanced(manager->GetQuadDeclaration(), graphics->GetScreenQuadIndices(),
                              manager->GetQuadStream(), first, last);
        context.SetStreamSet(nullptr, 0);
        ++owner.drawCounts.particleSnapshots;
        owner.drawCounts.particleRecords += DrawCount;
      }
    }
  }
  // Runs on every path, including DrawRibbon's early returns, so the next draw does not take this
  // technique as still selected.
  context.techniqueSelected = false;
}

void ParticleSnapshot::DrawRibbon(RenderContext& context, SceneFrame& owner) {
  // One record yields two vertices, too few for a triangle.
  if (DrawCount < 2) return;
  ParticleManager* manager = ParticleManager::Get();
  if (manager == nullptr) return;
  u32 first = 0, last = 0;
  if (!FillRibbonVertices(ClipColumnOf(owner.renderView.worldToClip), context, first, last)) return;
  context.BindVertexStream(manager->GetSpriteDeclaration(), manager->GetSpriteStream(), first);
  if (!CommitState(context)) return;
  // The range is inclusive. For first 100 and last 111 there are 12 vertices, and a strip of 12
  // makes 10 triangles.
  context.DrawUnindexed(gfx::kPT_TRIANGLESTRIP, last - first - 1, last - first + 1);
  ++owner.drawCounts.particleSnapshots;
  owner.drawCounts.particleRecords += DrawCount;
}

bool ParticleSnapshot::FillBillboardInstances(const ParticleClipColumn& view, u32& first, u32& last) {
  ParticleManager* manager = ParticleManager::Get();
  VertexStream* stream = manager != nullptr ? manager->GetQuadStream() : nullptr;
  const u32 padded = PaddedCount();
  void* out = stream != nullptr && Records48 != nullptr ? stream->Allocate(padded) : nullptr;
  if (out == nullptr) return false;
  GenerateBillboardInstances(view, *SnapshotData, *RandomTable, Records48, DrawCount, EmitterPositionAndFade, alpha,
                             static_cast<BillboardInstance*>(out));
  stream->Unlock();
  first = stream->RingStart();
  // Cuts the padding off the inclusive end. With 5 records padded to 8 in ring slots 40 to 47,
  // last becomes 44.
  last = stream->RingEnd() - (padded - DrawCount);
  return true;
}

bool ParticleSnapshot::FillRibbonVertices(const ParticleClipColumn& view, RenderContext& context, u32& first,
                                          u32& last) {
  ParticleManager* manager = ParticleManager::Get();
  VertexStream* stream = manager != nullptr ? manager->GetSpriteStream() : nullptr;
  const u32 padded = PaddedCount();
  // Each record becomes two vertices, hence the doubled reservation here and the doubled padding
  // removed from last below.
  void* out = stream != nullptr && Records64 != nullptr ? stream->Allocate(2 * padded) : nullptr;
  if (out == nullptr) return false;
  const vec3 emitter(EmitterPositionAndFade.x, EmitterPositionAndFade.y, EmitterPositionAndFade.z);
  GenerateRibbonVertices(alpha, static_cast<RibbonVertex*>(out), *SnapshotData, Records64, *RandomTable, DrawCount,
                         emitter, view, &RibbonLength);
  stream->Unlock();
  // A length of 4 gives 0.25. Lengths under 1e-5, zero included, skip the division and yield 1e-5.
  const f32 inverse = RibbonLength >= kMinimumRibbonLength ? 1.0f / RibbonLength : kMinimumRibbonLength;
  context.SetShaderFloat(GetShaderVar(kSV_g_fInvRibbonLength), inverse);
  first = stream->RingStart();
  last = stream->RingEnd() - 2 * (padded - DrawCount);
  return true;
}
