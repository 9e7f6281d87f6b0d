// CoRenderMesh: the component that draws an entity's mesh set. Until the
// scene's own mesh component lands, this holds the MeshInstance gameplay
// sets up: the mesh set (the "MeshSet" attribute re-targets the instance),
// the instance's flag word, the cel-shaded switch, the material
// replacements (material -> replacement, "MaterialRemapSet") and the
// material modifiers ("MaterialModifiers": material -> modifier list, the
// lists owned by the component; entries without a known material are
// reported and skipped, empty list places are dropped).
//
// The mesh event kind sets eight custom shader scalars and a tint colour:
// the frame hands the scalars to the mesh's shader as its two custom
// vectors and multiplies the diffuse colour by the tint's colour and the
// opacity by its alpha.
//
// Flag bits gameplay uses: 16 and 17 the shadow-caster pair, 22 cleared on
// accessories, 30 skinned (set when a skeleton joins a mesh with a bound
// set, cleared when it leaves; the outfit sets it for its parts). The "ShadowCaster" attribute reads bit 17;
// written true it sets bit 17 and clears bit 16 (the instance's bounds
// valid mark), so the next frame build recomputes the bounds and hands
// the mesh to the sun's cascades; written false it clears bit 17.
//
// It is also the scene graph's render component: attached, it joins the
// scene graph's render meshes, and every frame build follows its entity's
// transform (RefreshTransform: the world matrix scaled by the instance's
// scale, the world bounds, the 3-unit grid cell, only when the transform's
// change stamp moved or the bounds are invalid) and hands the instance to
// the frame as a dynamic mesh; a shadow caster then works out its shadow
// length (UpdateShadow: its radius plus its height above the ground under
// it, times the lighting's shadow length factor and ShadowScale) and sweeps
// its bounding sphere along the sunlight by it, so that every cascade its
// shadow falls into draws it. The ground comes from a character standing
// under the mesh (its entity, parent or grandparent), else from a cache of
// ground heights by grid cell shared by every mesh (RenderMeshes), else
// from the physics world (then cached); it is looked up again only when
// the mesh enters another cell. Detached, it leaves the list and drops its
// requested and current level of detail; the mesh set is kept. The
// "Active" switch (cleared by HideMessage, set by UnhideMessage) keeps it
// listed but undrawn.
//
// Ownership: the entity owns the component. Threads: the game thread (the
// frame's worker jobs only read what SyncTransform wrote). Failures: an
// entity without a transform, or a mesh set that does not load, is never
// drawn.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/mesh_instance.h"

class AttributeModifier;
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

// Whether `peer` is a skeleton component; when it is and `blendShapeLevel`
// is given (the bound mesh set's deepest level with blend shapes), the
// skeleton keeps that byte (for itself and its animated skeleton) as the
// last level at which its morphs play. The animation installs it
// (SetRenderMeshSkeletonBinding); without one no peer is a skeleton.
using RenderMeshSkeletonBinding = bool (*)(Component* peer, const u8* blendShapeLevel);
void SetRenderMeshSkeletonBinding(RenderMeshSkeletonBinding binding);

// The height a character standing on the ground gives the meshes it
// carries: true with its world y when `entity` has a physics character in
// ground contact. Physics sits above the render components and installs it
// (SetRenderMeshStandingLookup); without one no entity stands.
using RenderMeshStandingLookup = bool (*)(Entity* entity, f32* groundHeight);
void SetRenderMeshStandingLookup(RenderMeshStandingLookup lookup);

// The ground-height cache of the render meshes, one for the program: grid
// cell -> ground height, at most kGroundCacheLimit entries. Used only by
// the frame build and level set-up, both on the game thread; no lock.
namespace RenderMeshes {
constexpr u32 kGroundCacheLimit = 8190;
// Once per frame before the meshes: at kGroundCacheLimit entries or more,
// removes a random run of entries so that the cache takes new cells again.
void TrimGroundCache();
// At level set-up: empties the cache and, when it has room for fewer than
// 4681 entries, gives it 8192 slots.
void ResetGroundCache();
u32 GetGroundCacheCount();
u32 GetGroundCacheCapacity();
// Stores a height (tests and tools); false once the cache is full.
bool SetGroundCacheEntry(s32 x, s32 z, f32 height);
// Frees the table (program exit); the next use starts with one slot.
void FreeGroundCache();
}  // namespace RenderMeshes

// Installs (and removes) the object model's effects hooks: a prototype's
// scale goes to CoRenderMesh::SetScale.
void InstallEffectsHooks();
void RemoveEffectsHooks();

// Counters for the exit report.
struct RenderMeshStats {
  u64 registered = 0;     // attaches to the scene graph
  u64 groundQueries = 0;  // physics ground look-ups
  u64 groundCacheHits = 0;
};
const RenderMeshStats& GetRenderMeshStats();

// The "MaterialModifiers" value: material -> modifier definitions, in
// material row order.
using MaterialModifierMap = SortedArray<RsRef<Material>, Array<AttributeModifier*>>;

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
  // The world index before the first refresh.
  static constexpr u8 kUnknownWorld = 4;

  CoRenderMesh();
  ~CoRenderMesh() override;

  void OnAttached() override;
  void OnDetached() override;
  void OnPeerAdded(Component* peer) override;
  void OnPeerRemoved(Component* peer) override;
  // HideMessage clears Active, UnhideMessage sets it.
  void HandleMessage(Message* message) override;

  // Stores s and 1/s, the unit-scale flag exactly at 1, and invalidates the
  // bounds; a scale other than the one the entity's effect last played at
  // restarts that effect.
  void SetScale(f32 s);
  // The per-frame transform step: false while hidden or without a
  // transform; otherwise recomputes on a moved transform or invalid bounds
  // and answers whether the bounds are valid.
  bool RefreshTransform();
  // The per-frame shadow step of a refreshed mesh (shadowFactor: the
  // lighting's shadow length factor): false for a hidden mesh or one that
  // casts no shadow; otherwise finds the ground under the mesh when it
  // entered another cell (or has none yet) and sets the shadow length.
  bool UpdateShadow(f32 shadowFactor);

  // RenderComponent.
  // The first mesh of each frame build trims the ground cache.
  void BeginFrame() override;
  bool SyncTransform() override;
  bool IsVisible() const override { return Active; }
  s32 GetOwnerWorld() const override;
  bool HasLiveParent() const override;
  u8* GetSkeletonAnimationLOD(u32& levels) override;
  RenderMeshSource GetMeshSource() override;

  // The mesh set field of the embedded instance, by value; a new set takes
  // the visual type override again.
  RsRef<::MeshSet> GetMeshSet() const { return instance.GetMeshSet(); }
  void SetMeshSet(RsRef<::MeshSet> meshSet);
  void SetFlag(u32 bit, bool on) { instance.flags = on ? (instance.flags | bit) : (instance.flags & ~bit); }
  bool HasFlag(u32 bit) const { return (instance.flags & bit) != 0; }
  // The "ShadowCaster" attribute.
  bool IsShadowCaster() const { return HasFlag(kFlagShadowCaster); }
  void SetShadowCaster(bool on);
  // The "Active" attribute.
  bool IsActive() const { return Active; }
  void SetActive(bool on) { Active = on; }
  // The "VisualType" attribute: -1 keeps the mesh set's own type.
  VisualType GetVisualTypeOverride() const { return visualTypeOverride; }
  void SetVisualTypeOverride(VisualType type);
  // The "MaterialModifierAlpha" attribute: 1 without modifiers; ignored
  // when the instance has none.
  f32 GetMaterialModifierAlpha() const;
  void SetMaterialModifierAlpha(f32 value);
  // The "MaterialModifiers" attribute. Reading gives the map the
  // instance's modifiers were built from (empty without one); the lists'
  // objects stay where they are owned. Writing takes over the objects of
  // `map` (the component deletes them, and those it held that `map` no
  // longer lists), skips entries without a valid material (reported) and
  // null list places, and rebuilds the instance's modifiers.
  MaterialModifierMap GetMaterialModifiers() const;
  void SetMaterialModifiers(const MaterialModifierMap& map);
  // The "MaterialRemapSet" attribute: the instance's replacements. Writing
  // enters each pair (a null replacement removes the material's one;
  // a pair without a valid material is reported and skipped) and rebinds.
  MaterialOverrides GetMaterialRemapSet() const { return instance.GetOverrides(); }
  void SetMaterialRemapSet(const MaterialOverrides& set);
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

  // The mesh event's shader values and tint (see above).
  void SetCustomShaderScalar(u32 index, f32 value) {
    if (index < 8) customShaderScalars[index] = value;
  }
  void SetTint(const Color& value) { tint = value; }

  // What every frame's sync reads of a mesh that stands still comes first,
  // after the render component's fields and before the instance's flags,
  // so that such a mesh costs few cache lines.
  bool Active = true;
  u8 worldIndex = kUnknownWorld;
  bool inShadowView = false;
  bool groundValid = false;
  f32 ShadowScale = 1.0f;
  f32 groundHeight = 0.0f;
  s32 groundCell[2] = {0x7FFFFFFF, 0x7FFFFFFF};
  s32 gridCell[2] = {0, 0};

private:
  CoTransform* m_transform = nullptr;
  u64 m_seenStamp = 0;

public:
  MeshInstance instance;
  bool CelShaded = false;
  // Drawn with the transparent meshes (a cutaway fading it out).
  bool Transparent = false;
  u8 MaxLOD = 0;
  bool CameraAlpha = false;
  bool LitByStaticOnlyLights = false;
  bool TerrainOccluder = false;
  VisualType visualTypeOverride = kVT_Invalid;

private:
  void Register();
  void Unregister();
  // Follows `transform` (null: none) from the next frame build on.
  void TrackTransform(CoTransform* transform);
  // The ground under the mesh into groundHeight (see UpdateShadow).
  void FindGround();
  // RefreshTransform, telling whether it recomputed the matrix and bounds.
  bool RefreshTransform(bool& recomputed);
  // The shadow length from the scene graph's lighting and the capsule
  // swept along the sunlight (a caster's only; others sweep nothing).
  void RefreshShadowSweep();

  // Deletes the held modifier definitions that `kept` does not list.
  void DropModifierDefinitions(const Array<MaterialModifierEntry>& kept);

  // The skeleton component of the owner, when it has one.
  Component* m_skeleton = nullptr;

public:
  f32 customShaderScalars[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Color tint{1.0f, 1.0f, 1.0f, 1.0f};
  f32 opacity = 1.0f;
  // The scale the owner's effect last played at.
  f32 effectScale = 1.0f;

private:
  // The modifier map the instance was built from by "MaterialModifiers";
  // its definitions belong to the component.
  Array<MaterialModifierEntry> m_modifierSource{kMEMTAG_SceneGraph};
  bool m_registered = false;
};
