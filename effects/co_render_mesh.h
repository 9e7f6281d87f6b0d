// CoRenderMesh: the component that draws an entity's mesh set. Until the
// scene's own mesh component lands, this holds what gameplay sets on the
// mesh instance: the mesh set, the instance's flag word, the cel-shaded
// switch and the material overrides (material -> replacement).
//
// Flag bits gameplay uses: 16 and 17 the shadow-caster pair, 22 cleared on
// accessories, 30 skinned.
//
// Ownership: the entity owns the component. Threads: the game thread.
// Failures: none.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"

class Material;
class MeshSet;

class CoRenderMesh : public Component {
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

  void SetMeshSet(RsRef<::MeshSet> meshSet) { MeshSet = meshSet; }
  void SetFlag(u32 bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
  bool HasFlag(u32 bit) const { return (flags & bit) != 0; }
  // Inserts or replaces the override of `material`.
  void SetMaterialOverride(RsRef<Material> material, RsRef<Material> replacement);
  void RemoveMaterialOverride(RsRef<Material> material);
  // The renderer binds the overrides again; nothing draws yet.
  void RebindMaterials() {}

  RsRef<::MeshSet> MeshSet;
  u32 flags = 0;
  bool CelShaded = false;
  SortedArray<RsRef<Material>, RsRef<Material>> overrides;
};
