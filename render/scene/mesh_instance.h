// MeshInstance: the render-side state of one drawn copy of a mesh set:
// which set it shows, the level of detail drawn now (current) and the one
// being made resident (requested), the shared texture sets bound to each
// level, per-instance material replacements and modifiers, the world
// transform and bounds, opacity, scale and fade-in timing.
//
// Two promises: the current level's mesh and textures are held resident
// through the residency manager, and a change of level first makes the new
// one resident (SetLOD), then switches (ApplyLOD). Registrations are
// swapped acquire-before-release, so a level shared by both sides is never
// dropped in between.
//
// Embedded by value in its owners (the mesh render component, static scene
// objects, effect meshes, actors). Threads: the owner's; the instance has
// no lock (the residency manager and the texture-set table have theirs).
// Failures: a set or material that does not load leaves the instance
// without a resolved set or without that material's flags (retried on the
// next RebindMaterials); an out-of-range level gives an invalid mesh, which
// FindResidentLOD stands in for; AllocModifierSlot answers -1 once all 32
// slots are taken.
//
// Modifier slots: the holders of material modifiers on one mesh (material
// events) stack up as a bit mask over a base number; only the holder of
// the topmost slot applies its modifiers.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/containers/tuple.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/curves/attribute_modifier.h"
#include "render/scene/mesh_set.h"
#include "render/scene/visual_type.h"

class Material;
class Mesh;
class Texture;
class TextureSet;

// A modifier that sets a texture slot of a material; the instance holds
// its texture resident while the modifier is in use.
class TextureAttributeModifier final : public AttributeModifier {
public:
  static constexpr const char* kTypeName = "TextureAttributeModifier";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  TextureAttributeModifier() { Type = GetStaticType(); }
  TextureAttributeModifier(const TextureAttributeModifier&) = default;

  void Apply(void* base) override;
  AttributeModifier* Bind(const Array<Attribute*>& list) const override;

  RsRef<Texture> Value;
  const Attribute* bound = nullptr;
};

// The modifier definitions an owner hands over for one material.
struct MaterialModifierEntry {
  RsRef<Material> material;
  Array<AttributeModifier*> definitions;
};
template <>
struct IsRelocatable<MaterialModifierEntry> : std::true_type {};

// Replacement table: material -> replacement, ordered by row.
using MaterialOverrides = SortedArray<RsRef<Material>, RsRef<Material>>;

class MeshInstance {
public:
  enum : u32 {
    kFlagMeshMask = 0x7FFu,
    kFlagBoundsValid = 0x10000u,
    kFlagPlacement = 0x20000u,
    kFlagExtraTextures = 0x40000u,
    kFlagRebind = 0x80000u,
    kFlagUnitScale = 0x100000u,
    kFlagFadePending = 0x200000u,
    kFlagFadeEnabled = 0x400000u,
    kFlagModifiersAll = 0x800000u,
    kFlagOverrideUnchanged = 0x1000000u,
    kFlagOverrideFlagsStale = 0x2000000u,
    // The instance holds residency pins on its level's textures.
    kFlagTexturesPinned = 0x4000000u,
    kFlagFollowsParent = 0x40000000u,
  };
  // A world radius below this loses kFlagPlacement.
  static constexpr f32 kSmallRadius = 0.031622775f;

  struct Registration {
    RsRef<MeshSet> set;
    s32 lod = -1;
  };

  struct ModifierRecord {
    f32 strength = 1.0f;
    SortedArray<RsRef<Material>, Array<AttributeModifier*>> table{kMEMTAG_SceneGraph};
    Array<s32> textures{kMEMTAG_SceneGraph};
    const Array<MaterialModifierEntry>* source = nullptr;
  };

  MeshInstance();
  ~MeshInstance();
  MeshInstance(const MeshInstance&) = delete;
  MeshInstance& operator=(const MeshInstance&) = delete;

  void SetMeshSet(RsRef<MeshSet> set);
  RsRef<MeshSet> GetMeshSet() const { return m_meshSet; }
  const MeshSet* GetResolvedSet() const { return m_resolved; }
  s32 SetLOD(s32 lod);
  // SetLOD only when lod differs from the requested one; the flag word
  // stays as it was. Whether it called.
  bool ChangeLOD(s32 lod);
  void ApplyLOD(s32 lod);
  s32 FindResidentLOD(s32 from) const;
  // The level the frame asks for (rule of the visual-type table).
  s32 ChooseLOD(const FrameLODSwitches& switches, const VisualTypeDefinitions& types, s64 sizeKey,
                s64 distanceKey, bool fullDetail) const;
  void UpdateWorldBounds();
  // Camera position then view direction.
  void GetViewDistances(const vec3& cameraPosition, const vec3& viewDirection, f32& boxDistance,
                        f32& sortDistance) const;
  // The same with the choice made by the caller: the sort distance to the
  // box corner farthest along the view when `farCorner`, else the box
  // centre's distance along the view.
  void GetViewDistances(const vec3& cameraPosition, const vec3& viewDirection, bool farCorner, f32& boxDistance,
                        f32& sortDistance) const;
  void SetExtraTexturesResident(bool on);
  // True: pins the textures of the loaded materials of the current level
  // (the requested one while none is current) in the residency manager, then releases the pins held
  // before; false: releases the pins. The destructor releases them too.
  void PinLODTextures(bool pin);
  // Whether the frame's level-of-detail choice must leave this instance's
  // level alone: its forced-top count and the scene's cutscene-mode count
  // both above zero.
  bool IsLODForced(s32 cutsceneModeCount) const { return forcedTopLODCount > 0 && cutsceneModeCount > 0; }
  void SetMaterialOverride(RsRef<Material> material, RsRef<Material> replacement);
  void SetMaterialOverrides(const Array<Tuple<RsRef<Material>, RsRef<Material>>>& pairs);
  void RebindMaterials();
  void SetMaterialModifiers(const Array<MaterialModifierEntry>& entries, bool allMaterials, bool consumeDefinitions);
  void ClearMaterialModifiers();
  s32 AllocModifierSlot();
  // Gives a slot back: clears its bit, then, while slots remain, shifts
  // the mask down to its lowest taken slot and raises the base by as much.
  // A slot outside the stack changes nothing.
  void ReleaseModifierSlot(s32 slot);
  // The slot on top of the stack (base + highest taken bit); -1 when empty.
  s32 GetTopModifierSlot() const;
  u32 GetModifierSlotMask() const { return m_modifierMask; }
  s32 GetModifierSlotBase() const { return m_modifierBase; }
  // The companion set bound beside the main one; its level follows the
  // main instance's requested level.
  void SetCompanionMeshSet(RsRef<MeshSet> set);

  s32 GetCurrentLOD() const { return m_currentLOD; }
  s32 GetRequestedLOD() const { return m_requestedLOD; }
  RsRef<Mesh> GetCurrentMesh() const { return m_currentMesh; }
  RsRef<Mesh> GetRequestedMesh() const { return m_requestedMesh; }
  TextureSet* GetCurrentTextureSet() const { return m_currentSet; }
  TextureSet* GetRequestedTextureSet() const { return m_requestedSet; }
  TextureSet* const* GetRequestedTextureSetSlot() const { return &m_requestedSet; }
  TextureSet* GetLODTextureSet(s32 lod) const { return lod >= 0 && lod < kMaxLODs ? m_lodSets[lod] : nullptr; }
  const MaterialOverrides& GetOverrides() const { return m_overrides; }
  const ModifierRecord* GetModifiers() const { return m_modifiers; }
  const Array<s32>& GetExtraTextures() const { return m_extraTextures; }
  const Registration& GetCurrentRegistration() const { return m_currentReg; }
  const Registration& GetRequestedRegistration() const { return m_requestedReg; }

  u32 flags = 0x500000u;
  u8 visualType = kVT_Default;
  bool drawn = false;
  // Beside the flags: the frame's shadow step reads the one and writes the
  // other for every caster.
  f32 shadowLength = 0.0f;
  f32 opacity = 1.0f;
  f32 scale = 1.0f;
  f32 inverseScale = 1.0f;
  f32 fadeStart = 0.0f;
  f32 fadeRate = 4.0f;
  mat4 worldMatrix = mat4::Identity();
  Box3 worldBox;
  Sphere worldSphere;
  u32 overrideMeshFlags = 0;
  // Holders (cutscenes) that keep the instance at its top level.
  u8 forcedTopLODCount = 0;

  // Whether the point is within the near range of the instance: both
  // kFlagBoundsValid and kFlagPlacement set and the point closer to the
  // bounding sphere's centre than its radius plus kNearPointMargin.
  bool IsNearPoint(const vec3& point) const;
  // The margin the scene graph's range tests share.
  static constexpr f32 kNearPointMargin = 200.0f;

private:
  void SwapRegistration(Registration& reg, RsRef<MeshSet> set, s32 lod);
  static void ShareSet(TextureSet*& target, TextureSet* set);
  static void ShareEmpty(TextureSet*& target);
  s32 RebuildLODSets(const MeshSet* set, TextureSet* (&slots)[kMaxLODs]);
  void DropRequest();

  RsRef<MeshSet> m_meshSet;
  MeshSet* m_resolved = nullptr;
  RsRef<Mesh> m_currentMesh;
  RsRef<Mesh> m_requestedMesh;
  s8 m_currentLOD = -1;
  s8 m_requestedLOD = -1;
  Registration m_currentReg;
  Registration m_requestedReg;
  TextureSet* m_currentSet = nullptr;
  TextureSet* m_requestedSet = nullptr;
  ModifierRecord* m_modifiers = nullptr;
  u32 m_modifierMask = 0;
  s32 m_modifierBase = 0;
  MaterialOverrides m_overrides{kMEMTAG_SceneGraph};
  TextureSet* m_lodSets[kMaxLODs] = {};
  TextureSet* m_companionLodSets[kMaxLODs] = {};
  Registration m_companionReg;
  TextureSet* m_companionSet = nullptr;
  Array<s32> m_extraTextures{kMEMTAG_SceneGraph};
  Array<s32> m_pinnedTextures{kMEMTAG_SceneGraph};
};

// A placed plant: a mesh instance and the wind response the foliage
// renderer reads, which starts at the defaults of the foliage render
// component.
class FoliageInstance : public MeshInstance {
public:
// The wind response of foliage instances (reflected record).
struct SimParams {
  static constexpr const char* kTypeName = "FoliageInstance::SimParams";
  static Array<Attribute*>* GetAttributes();

  vec3 windDirection{1.0f, 0.0f, 0.0f};
  f32 WindResponseMag = 1.0f;
  f32 BranchWindResponseMag = 0.3f;
  vec2 WindResponseFreq{0.4f, 0.9f};
  f32 BranchFlutter = 1.0f;
  f32 LeafFlutter = 1.5f;
  f32 BranchFreq = 0.5f;
  f32 LeafFreq = 1.0f;
  vec2 BranchBendRange{-1.0f, 1.0f};
  vec2 LeafBendRange{-0.2f, 0.0f};
  f32 BranchWavelength = 0.1f;
  f32 LeafWavelength = 1.0f;
};

  FoliageInstance() = default;

  SimParams params;
};

// The type records and attribute lists of this file (idempotent).
void RegisterMeshInstanceTypes();
