// ParticleSnapshot: a visible particle system's frame copy. The game thread
// makes one (SceneFrame::CreateParticleSnapshot) when the system's albedo
// is resident and prepares it right away from the live instance: pass bit,
// sort key, fade, bounds, tint, emitter position and a copy of the live
// records padded to a multiple of four with real copies. The render thread
// later draws it from frame memory alone: billboards instanced over the
// screen quad from the particle renderer's ring of 64-byte instances,
// ribbons as one strip from its ring of 80-byte vertices
// (particle_vertices.h), with the system's technique.
//
// Ownership: lives in frame memory and dies with the frame; owns nothing.
// Failures: a fade below 1e-5, data that does not resolve or frame memory
// that cannot hold the records leave a listed snapshot that draws nothing;
// a missing technique or ring draws nothing either.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/scene/frame/render_snapshot.h"

class ParticleSystemData;
class ParticleSystemInstance;
struct ParticleClipColumn;
struct ParticleRandomTable;
struct ParticleRecord;
struct RibbonParticleRecord;

// The snapshot's pass bits (ORed into 0x80000000).
enum : u32 {
  kPARTICLE_SnapshotBase = 0x80000000u,
  kPARTICLE_Opaque = 0x1u,
  kPARTICLE_Blended = 0x2u,
  kPARTICLE_EffectsPass = 0x4u,
};

class ParticleSnapshot : public RenderSnapshot {
public:
  static constexpr f32 kMinimumFade = 1e-5f;
  static constexpr f32 kMinimumRibbonLength = 1e-5f;
  static constexpr u32 kRandomTableSize = 136;

  explicit ParticleSnapshot(ParticleSystemInstance* instance);

  // Game thread, after the instance's visibility pass; the view's position
  // is the frame vector the technique constants take.
  void Prepare(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher, FrameMemory* memory) override;
  // Render thread.
  void Draw(RenderContext& context, SceneFrame& frame, DrawParams& params) override;

  // Pieces of the draw, public for the tests. The first and last record of
  // the ring range drawn (padding excluded); false when nothing was
  // reserved.
  // `view`: the clip-w column of the frame's view-projection. The ribbon
  // form also sets "g_fInvRibbonLength".
  bool FillBillboardInstances(const ParticleClipColumn& view, u32& first, u32& last);
  bool FillRibbonVertices(const ParticleClipColumn& view, RenderContext& context, u32& first, u32& last);
  // Records P the copy holds (DrawCount rounded up to four).
  u32 PaddedCount() const { return (u32(DrawCount) + 3u) & ~3u; }

  RsRef<ParticleSystemData> Resource;
  ParticleSystemInstance* SourceInstance = nullptr;
  const ParticleSystemData* SnapshotData = nullptr;
  u16 DrawCount = 0;
  u8 IsRibbon = 0;
  f32 FrameTime = 0.0f;
  f32 CreationTime = 0.0f;
  vec3 FrameVector;
  vec4 TintColor{1.0f, 1.0f, 1.0f, 1.0f};
  vec4 EmitterPositionAndFade{0.0f, 0.0f, 0.0f, 1.0f};
  ParticleRecord* Records48 = nullptr;
  RibbonParticleRecord* Records64 = nullptr;
  vec4 SpecularConstants;
  s32 SpecularIndex = 0;
  u32 RandomTableSize = kRandomTableSize;
  const ParticleRandomTable* RandomTable = nullptr;
  // The ribbon length of the last FillRibbonVertices.
  f32 RibbonLength = 0.0f;

private:
  void CopyParticlesForRender(const ParticleSystemInstance& instance, u32 padded);
  void CopyRibbonParticlesForRender(const ParticleSystemInstance& instance, u32 padded);
  void DrawParticleBatch(RenderContext& context, SceneFrame& frame);
  void DrawRibbon(RenderContext& context, SceneFrame& frame);
  void SetDrawVariables(RenderContext& context);
  // Selects the technique and applies the blend mode; false when the
  // effect has no such technique.
  bool CommitState(RenderContext& context);
};

// The renderer's start-up specular values the snapshots copy: the default
// material's specular power, level, fresnel and roughness, and its
// specular level index (the exposure factor of the sun's specular light).
struct ParticleSpecular {
  vec4 constants;
  s32 index = 0;
};
ParticleSpecular GetParticleSpecular();
