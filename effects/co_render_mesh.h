// CoRenderMesh: the component that draws an entity's mesh set. Until the
// scene's own mesh component lands, this holds the MeshInstance gameplay
// sets up: the mesh set (the "MeshSet" attribute re-targets the instance),
// the instance's flag word, the cel-shaded switch and the material
// replacements (material -> replacement).
//
// Flag bits gameplay uses: 16 and 17 the shadow-caster pair, 22 cleared on
// accessories, 30 skinned. The "ShadowCaster" attribute reads bit 17;
// written true it sets bit 17 and clears bit 16 (the instance's bounds
// valid mark), so the next frame build recomputes the bounds and hands
// the mesh to the sun's cascades; written false it clears bit 17.
//
// It is also the scene graph's render component: attached, it joins the
// scene graph's render meshes, and every frame build follows its entity's
// transform (the world matrix scaled by the instance's scale, the world
// bounds) and hands the instance to the frame as a dynamic mesh; a shadow
// caster also sweeps its bounding sphere along the sunlight by its shadow
// length (its radius and its height above its box's bottom, times the
// lighting's shadow length factor), so that every cascade its shadow falls
// into draws it. Detached,
// it leaves the list and drops its requested and current level of detail;
// the mesh set is kept. The "Active" switch (cleared by hiding) keeps it
// listed but undrawn.
//
// Ownership: the entity owns the component. Threads: the game thread (the
// frame's worker jobs only read what SyncTransform wrote). Failures: an
// entity without a transform, or a mesh set that does not load, is never
// drawn.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/mesh_instance.h"

class CoTransform;
class Entity;
class Material;
class MeshSet;
class Skeleton;

// The animated skeleton an entity carries, with its animation level-of-
// detail word and level count (the game's look-up gives none: the pose the
// simulation reads must not follow what a frame saw). The animation sits
// above the render components, so it installs the look-up
// (SetRenderMeshSkeletonLookup); without one every render mesh counts as
// unskinned.
struct RenderMeshSkeleton {
  Skeleton* skeleton = nullptr;
  u8* animationLOD = nullptr;
  u32 levels = 0;
};
using RenderMeshSkeletonLookup = RenderMeshSkeleton (*)(Entity* owner);
void SetRenderMeshSkeletonLookup(RenderMeshSkeletonLookup lookup);

class CoRenderMesh : public Component, public RenderComponent {
public:
  static constexpr const char* kTypeName = "CoRenderMesh";
  static constexpr EntitySlot kEntitySlot = kSLOT_RenderMesh;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  static constexpr u32 kFlagShadowReceiver = 1u << 16;
  static constexpr u32 kFlagShadowCaster = 1u << 17;
  static constexpr u32 kFlagOwnerOnly = 1u << 22;
  static constexpr u32 kFlagSkinned = 1u << 30;

  CoRenderMesh();
  ~CoRenderMesh() override;

  void OnAttached() override;
  void OnDetached() override;
  void OnPeerAdded(Component* peer) override;
  void OnPeerRemoved(Component* peer) override;

  // RenderComponent.
  bool SyncTransform() override;
  bool IsVisible() const override { return Active; }
  s32 GetOwnerWorld() const override;
  bool HasLiveParent() const override;
  u8* GetSkeletonAnimationLOD(u32& levels) override;
  RenderMeshSource GetMeshSource() override;

  // The mesh set field of the embedded instance, by value.
  RsRef<::MeshSet> GetMeshSet() const { return instance.GetMeshSet(); }
  void SetMeshSet(RsRef<::MeshSet> meshSet) { instance.SetMeshSet(meshSet); }
  void SetFlag(u32 bit, bool on) { instance.flags = on ? (instance.flags | bit) : (instance.flags & ~bit); }
  bool HasFlag(u32 bit) const { return (instance.flags & bit) != 0; }
  // The "ShadowCaster" attribute.
  bool IsShadowCaster() const { return HasFlag(kFlagShadowCaster); }
  void SetShadowCaster(bool on);
  // Inserts or replaces the replacement of `material`.
  void SetMaterialOverride(RsRef<Material> material, RsRef<Material> replacement) {
    instance.SetMaterialOverride(material, replacement);
  }
  void RemoveMaterialOverride(RsRef<Material> material) { instance.SetMaterialOverride(material, RsRef<Material>()); }
  // Binds the replacements into the instance's texture sets.
  void RebindMaterials() { instance.RebindMaterials(); }
  const MaterialOverrides& GetOverrides() const { return instance.GetOverrides(); }

  // The render mesh of the highest ancestor entity that has one (null
  // when none).
  CoRenderMesh* FindRootRenderMesh() const;

  // The component's opacity: set by fading code (cutaways, cutscene
  // fades), handed to the frame with the mesh, and read by the entity's
  // effect as the mesh's alpha when it plays.
  f32 GetOpacity() const { return opacity; }
  void SetOpacity(f32 value) { opacity = value; }
  // The mesh instance's own alpha (what a fade-out lowers).
  f32 GetAlpha() const { return instance.opacity; }
  void SetAlpha(f32 value) { instance.opacity = value; }

  MeshInstance instance;
  bool Active = true;
  bool CelShaded = false;
  // Drawn with the transparent meshes (a cutaway fading it out).
  bool Transparent = false;
  f32 opacity = 1.0f;

private:
  void Register();
  void Unregister();
  // Follows `transform` (null: none) from the next frame build on.
  void TrackTransform(CoTransform* transform);
  // The instance's shadow length and the capsule swept along the sunlight
  // (a caster's only; others sweep nothing), from the scene graph's
  // lighting; every frame build.
  void RefreshShadowSweep();

  CoTransform* m_transform = nullptr;
  u64 m_seenStamp = 0;
  bool m_registered = false;
};
