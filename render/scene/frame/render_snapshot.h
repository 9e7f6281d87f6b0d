// Render snapshots: the frame's own copy of what one object needs to be
// drawn. The frame places one per visible object in its frame memory
// (FrameMemory) while it is built, fills the view-dependent values
// (distances, keys, level of detail, alpha, world matrix), then asks each
// snapshot to prepare itself from its live object: dynamic mesh and decal
// snapshots on the game thread at the end of the build, static mesh
// snapshots on the render thread before drawing. The passes draw from the
// snapshots alone, so the game thread may change or destroy its objects
// while the previous frame is drawn.
//
// Ownership: a snapshot lives in frame memory and dies with its frame
// (SceneFrame::Reset runs its destructor); it owns nothing that outlives
// the frame. The material list has room for eight materials inside the
// snapshot; only a longer list touches the heap.
// Threads: as above; draws on the render thread only.
// Failures: no drawable level of detail leaves the snapshot invisible (its
// mesh invalid) and restarts the instance's fade-in; a modified material
// that frame memory cannot hold is drawn without its modifiers.
#pragma once

#include <cstdint>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "render/device/material_modifiers.h"
#include "render/scene/lights/snapshot_lights.h"
#include "render/scene/mesh_instance.h"

class FrameMemory;
class Material;
class Mesh;
class RenderContext;
class SceneFrame;
class Skeleton;
class TaskDispatcher;
struct DrawParams;
struct SceneView;
struct SkinningResult;

// Snapshot flag bits.
enum : u32 {
  kSNAP_Constructed = 0x1,
  kSNAP_Blended = 0x2,
  kSNAP_CutOut = 0x10,
  kSNAP_AlphaBelowOne = 0x20,
  kSNAP_Static = 0x40,
  kSNAP_Lit = 0x80,
  // The light choice found local lights for the snapshot.
  kSNAP_LocalLights = 0x100,
  kSNAP_ColourList = 0x200,
  kSNAP_GlowMask = 0xC00,
  kSNAP_DepthColour = 0x1000,
  kSNAP_FollowsParent = 0x4000,
  kSNAP_SortByCentre = 0x8000,
  kSNAP_ParentBlended = 0x10000,
  kSNAP_Decal = 0x20000,
  kSNAP_DynamicKindSet = 0x8000000,
  kSNAP_DynamicKindClear = 0x10000000,
  kSNAP_StaticKindSet = 0x20000000,
  kSNAP_StaticKindClear = 0x40000000,
};

// The snapshot bits of an instance's low eleven mesh flags: 0x001→0x2,
// 0x002→0x4, 0x004→0x8, 0x008→0x10, 0x010→0x200 … 0x100→0x2000,
// 0x200→0x8000; 0x400 (binary alpha) has no bit.
u32 MapMeshFlags(u32 meshFlags);

// The fade-in factor of an instance at frame time t, and whether the fade
// is done (both fade flags set: (t − start) × rate held to 1, 0 before it
// starts; otherwise 1 and not done).
f32 FadeInFactor(const MeshInstance& instance, f32 time, bool* done);

// The draw values of an object drawn at `alpha`: its transparency
// multiplier, and the word beside it all bits set when the alpha is below 1.
void SetDrawAlpha(MaterialModifiers& values, f32 alpha);

// The wind offset of a foliage instance at X, Z and time t: the wind
// direction × WindResponseMag × (sin(fx·t + 0.1·X) + cos(fy·t + 0.15·Z) + 2) / 3.
vec3 FoliageWindOffset(const FoliageInstance::SimParams& params, f32 x, f32 z, f32 time);

// Forgets the context's cached draw state (the last material bound and a
// technique chosen for the next draw), so the next draw binds afresh.
void ClearCachedDrawState(RenderContext& context);

// The material pass bits a snapshot's own passes draw, within the pass
// mask the draw came with: cut-out or fading snapshots (flags 0x30) every
// material but the blended and light ones (their opaque and alpha
// materials, at the snapshot's alpha) after a depth pre-pass; blended ones
// (flag 0x2) what that pass left. A fading object must keep its opaque
// materials: it fades out, it does not vanish.
constexpr u32 kMeshPassBlendedBits = 0x1 | 0x4;
constexpr u32 kMeshPassCutOutMask = ~kMeshPassBlendedBits;

// The foliage wind constants of a mesh of on-screen size measure `size`
// (already scaled by the draw's size scale) and uniform scale `scale` with
// wind vector `wind`: "g_vFoliageMotionStrength" (f, h, h) with
// f = clamp((size - 0.05) / 0.05, 0, 1) and h = clamp((size - 0.125) / 0.035,
// 0, 1), "g_vWind" wind × scale, the two bend ranges (x·scale,
// (y − x)·scale) and the branch and leaf parameters (flutter at least 1).
void SetFoliageWindConstants(const FoliageInstance::SimParams& block, f32 size, f32 scale, const vec3& wind,
                             RenderContext& context);

class RenderSnapshot {
public:
  RenderSnapshot() = default;
  virtual ~RenderSnapshot() = default;
  RenderSnapshot(const RenderSnapshot&) = delete;
  RenderSnapshot& operator=(const RenderSnapshot&) = delete;

  virtual void Prepare(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher, FrameMemory* memory);
  virtual void Draw(RenderContext& context, SceneFrame& frame, DrawParams& params);
  // Whether it drew.
  virtual u32 DrawDepth(RenderContext& context, SceneFrame& frame, DrawParams& params);

  u32 flags = kSNAP_Constructed | kSNAP_Lit;
  SceneFrame* frame = nullptr;
  Box3 worldBox{vec3(0, 0, 0), vec3(0, 0, 0)};
  s64 sortKey = INT64_MAX;
  s64 distanceKey = INT64_MAX;
  f32 sortDistance = 1e9f;
  f32 alpha = 1.0f;
  f32 shaderLODFactor = 1.0f;
  u8 ownerByte = 0;
  // The local lights the frame's light jobs chose.
  SnapshotLights lights;
};

class MeshSnapshot : public RenderSnapshot {
public:
  MeshSnapshot() : materials(kMEMTAG_SceneGraph) {}

  bool visible = false;
  bool nearCamera = false;
  u8 lod = 0;
  u8 lodCount = 0;
  f32 scale = 100000.0f;
  f32 boxDistance = 1e9f;
  f32 projectedSize = 0.0f;
  mat4 worldMatrix = mat4::Identity();
  s64 projectedSizeKey = 0;
  InlineArray<Material*, 8> materials;
  void* shadowRecord = nullptr;
  RsRef<Mesh> mesh;
  s32 passValue = -1;
  u32 passMask = 0;
  bool binaryAlpha = false;

  // The sort key against the culling view: the sort distance (to the far
  // box corner for blended, cut-out or fading snapshots without 0x8000;
  // 2^-13 past or before the parent for a following instance, by its
  // alpha) × 16384. Left alone for a snapshot not drawn in colour or an
  // instance without a resolved set.
  void ComputeSortKey(const SceneView& view, const MeshInstance& instance);

  // The snapshot's own passes: with flags 0x30 a depth pre-pass under the
  // standard mesh technique ("g_bDepth" on) and a main pass of the cut-out
  // bits; with flag 0x2 a main pass of the bits still left; the context's
  // pass mask is restored afterwards and its cached state cleared around
  // each pass.
  void DrawMeshPasses(DrawParams& params, RenderContext& context, const Mesh& mesh);
  // The depth pre-pass (RenderContext::DrawMeshDepth); 0 when skipped.
  u32 DrawMeshPrePass(DrawParams& params, RenderContext& context, const Mesh& mesh);
  // The main draw (RenderContext::DrawMesh) with the snapshot's lights;
  // returns 1.
  u32 DrawMeshMainPass(DrawParams& params, RenderContext& context, const Mesh& mesh);
  // What Draw does in a frame pass: the snapshot's own passes when the draw
  // asks for every pass, else the main pass of the frame's bits.
  void DrawSnapshotPasses(DrawParams& params, RenderContext& context, const Mesh& mesh);

protected:
  // What the two mesh kinds draw differently: their foliage block (null
  // when none) and wind vector, the draw values of the main pass (null for
  // the materials' own), and their extra pre-pass values; false from
  // FillPrePass skips the pre-pass.
  virtual const FoliageInstance::SimParams* FoliageBlock() const { return nullptr; }
  virtual vec3 WindVector() const { return vec3(); }
  virtual const MaterialModifiers* MainPassValues(const RenderContext& context) {
    (void)context;
    return nullptr;
  }
  virtual bool FillPrePass(DrawParams& params, const Mesh& mesh) {
    (void)params;
    (void)mesh;
    return true;
  }
  // The kind's own values of every draw (skinning, second switch).
  virtual void FillKindValues(DrawParams& params) const { (void)params; }
  // The world matrix, switches, light group, materials and foliage of a
  // draw.
  void FillPassRecord(DrawParams& params, RenderContext& context, bool lightGroup);

  // The materials of the instance's current texture set, modified copies
  // in frame memory where modifiers apply; the snapshot bits they add.
  u32 CollectMaterials(MeshInstance& instance, FrameMemory* memory);
  // The drawable test and the fall-back to the nearest resident level of
  // an instance drawn before; false (fade restarted) when nothing can be
  // drawn this frame.
  bool PrepareDrawableLOD(MeshInstance& instance, s32 wanted);
  // Flags, visibility and list routing shared by both mesh kinds.
  void FinishPrepare(MeshInstance& instance, FrameMemory* memory, u32 kindSet, u32 kindClear);
  // The snapshot's world matrix and material list into the draw record.
  void FillMeshDrawRecord(DrawParams& params) const;
};

class StaticMeshSnapshot : public MeshSnapshot {
public:
  void Prepare(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher, FrameMemory* memory) override;
  void Draw(RenderContext& context, SceneFrame& frame, DrawParams& params) override;
  u32 DrawDepth(RenderContext& context, SceneFrame& frame, DrawParams& params) override;

  MeshInstance* instance = nullptr;
  const FoliageInstance::SimParams* foliage = nullptr;
  vec3 wind{0.0f, 0.0f, 0.0f};

protected:
  const FoliageInstance::SimParams* FoliageBlock() const override { return foliage; }
  vec3 WindVector() const override { return wind; }
  const MaterialModifiers* MainPassValues(const RenderContext& context) override;
  bool FillPrePass(DrawParams& params, const Mesh& mesh) override;

private:
  // The fade block of a fading snapshot's main pass.
  MaterialModifiers m_fade;
};

// The skinning palette request of a dynamic mesh: the frame's skinning
// matrices of a skeleton (three rows of a 3 × 4 matrix per joint) for
// `jointCount` joints, or null when frame memory cannot grow. The frame's
// build counter and wrap count key the request, so one skeleton's
// matrices are shared by its meshes within a frame and never reach into
// another frame's memory. RequestFrameSkinning asks the skeleton for
// matrices in the frame's memory, queued on the frame's dispatcher.
using SkinningPaletteRequest = const SkinningResult* (*)(Skeleton* skeleton, u32 serial, u32 wrapCount,
                                                         u32 jointCount, FrameMemory* memory,
                                                         TaskDispatcher* dispatcher);
const SkinningResult* RequestFrameSkinning(Skeleton* skeleton, u32 serial, u32 wrapCount, u32 jointCount,
                                           FrameMemory* memory, TaskDispatcher* dispatcher);
// Replaces the request (tests); null puts RequestFrameSkinning back.
void SetSkinningPaletteRequest(SkinningPaletteRequest request);

// What a render component lends the frame for one dynamic mesh; the
// component fills it (the scene layer sits below the components).
struct RenderMeshSource {
  MeshInstance* instance = nullptr;
  // The component's opacity and full-detail mark.
  f32 opacity = 1.0f;
  u8 fullDetail = 0;
  // The two drawing switches of the component, carried as they are to the
  // mesh drawing.
  u8 ownerBytes[2] = {0, 0};
  // The component's draw values (multipliers and addends of its
  // materials); the snapshot's alpha replaces the transparency.
  MaterialModifiers drawValues;
  // -1: the instance's own visual type.
  s32 visualTypeOverride = -1;
  // Foliage components: their wind response; null otherwise.
  const FoliageInstance::SimParams* foliage = nullptr;
  // The instance this one follows (flag 0x40000000), null when none.
  MeshInstance* parent = nullptr;
  // The render mesh of the highest ancestor entity that has one
  // (FindRootRenderMesh), null when none.
  MeshInstance* root = nullptr;
  // The skeleton that drives the mesh (null: unskinned), and the
  // skeleton's level-of-detail byte with its level count (null when the
  // skeleton is attached to a living parent).
  Skeleton* skeleton = nullptr;
  u8* skeletonLOD = nullptr;
  u8 skeletonLevels = 0;
};

class DynamicMeshSnapshot : public MeshSnapshot {
public:
  void Prepare(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher, FrameMemory* memory) override;
  void Draw(RenderContext& context, SceneFrame& frame, DrawParams& params) override;
  u32 DrawDepth(RenderContext& context, SceneFrame& frame, DrawParams& params) override;

  // The owner, copied when the snapshot is made (the component may go
  // away after the build; the frame keeps only this copy).
  RenderMeshSource owner;
  // The chosen level before the prepare step's resident fall-back.
  s32 chosenLOD = 0;
  // The owner's draw values with the snapshot's alpha (SetDrawAlpha), handed
  // to the draws.
  MaterialModifiers drawValues;
  bool hasWind = false;
  vec3 wind{0.0f, 0.0f, 0.0f};
  FoliageInstance::SimParams foliage;
  const f32 (*skinning)[12] = nullptr;
  u32 skinningCount = 0;
  u8 ownerSwitch = 0;

protected:
  const FoliageInstance::SimParams* FoliageBlock() const override { return hasWind ? &foliage : nullptr; }
  vec3 WindVector() const override { return wind; }
  const MaterialModifiers* MainPassValues(const RenderContext&) override { return &drawValues; }
  void FillKindValues(DrawParams& params) const override;
};

class DecalSnapshot : public RenderSnapshot {
public:
  void Prepare(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher, FrameMemory* memory) override;
  void Draw(RenderContext& context, SceneFrame& frame, DrawParams& params) override;

  mat4 worldMatrix = mat4::Identity();
  RsRef<Material> material;
};

// A decal the scene graph hands the frame: where the unit quad goes, its
// material, and its lifetime L, fade-in rate, fade-out rate, age and
// intensity.
struct SceneDecal {
  mat4 placement = mat4::Identity();
  RsRef<Material> material;
  f32 lifetime = 0.0f;
  f32 fadeIn = -1.0f;
  f32 fadeOut = -1.0f;
  f32 age = 0.0f;
  f32 intensity = 1.0f;
};

// The alpha of a decal entry: c = a × t (1 for a negative a), e = b × (L − t)
// (1 for a negative b), f = intensity × min(c, e); min(f, 1) when positive,
// else 0.
f32 DecalAlpha(f32 lifetime, f32 fadeIn, f32 fadeOut, f32 age, f32 intensity);
