/*
 * Ties the outfit resource to its attribute text and to the loader, and makes the random choices
 * from its material tables. RegisterOutfitType builds the attribute lists and hands them, with the
 * text reader and writer, to the descriptor registry. After that a name becomes a handle in
 * ResolveOutfitName and the handle becomes an object in GetOutfit, both through the same
 * registered descriptor. DrawWeightedMaterials works on a table that is already loaded and takes
 * its randomness from the caller.
 */
#include "game/player/outfit/outfit.h"

#include <cmath>

#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/physics_rigid_body.h"
#include "render/device/materials/material.h"
#include "render/scene/mesh_set.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RsObjectManager<Outfit> g_outfitManager;

// The record's size in the layout the data was built for (two tables, an
// array and a sound cue); it seeds the type hash of every outfit name.
constexpr u32 kOutfitObjectSize = 44;

// The fixed size is passed instead of sizeof(Outfit), so a field added to the struct leaves the
// type hash unchanged.
RsTypeDescriptor g_outfitDescriptor{"Outfit",
                                    "Outft",
                                    "Describes the material overrides and accessories for an outfit.",
                                    kOutfitObjectSize,
                                    kRSC_Game,
                                    0,
                                    0,
                                    kRSK_Text,
                                    &g_outfitManager};

constexpr const char* kMaterialTableText = "A table of weighted material overrides.";

// The strings are the keys of the attribute text. Unknown names are skipped on reading, so
// renaming one here leaves the field at its default for data that still uses the old key.
void AccessoryTable(Array<Attribute*>& list) {
  using R = AccessoryInfo;
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, AccessoryName), "AccessoryName");
  AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(R, Prototype), "Prototype");
  AddReferenceAttribute<RsRef<PhysicsRigidBody>>(list, KW_ATTRIBUTE_OFFSET(R, RigidBody), "RigidBody");
  AddReferenceAttribute<RsRef<MeshSet>>(list, KW_ATTRIBUTE_OFFSET(R, MeshSet), "MeshSet");
  AddReferenceAttribute<WeightedMaterialTable>(list, KW_ATTRIBUTE_OFFSET(R, Materials), "Materials");
  AddReferenceAttribute<ImpactEffectsData>(list, KW_ATTRIBUTE_OFFSET(R, ImpactEffects), "ImpactEffects");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, Joint), "Joint");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, AttachmentPoint), "AttachmentPoint");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(R, Probability), "Probability");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, CharacterSpecific), "CharacterSpecific");
  // Goes through the setter, unlike the plain fields around it, so a direction read from data is
  // normalised before it is stored.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, R>("DetachDirection", &R::GetDetachDirection,
                                                                        &R::SetDetachDirection));
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(R, PosOffset), "PosOffset")->SetDescription("Positional offset");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(R, RotOffset), "RotOffset")
      ->SetDescription("Rotational offset in euler angles");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, CanBeDetached), "CanBeDetached");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, Skinned), "Skinned");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, ShadowCaster), "ShadowCaster");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, DestroyOnGib), "DestroyOnGib");
}

void OutfitTable(Array<Attribute*>& list) {
  using R = Outfit;
  AddReferenceAttribute<WeightedMaterialTable>(list, KW_ATTRIBUTE_OFFSET(R, Materials), "Materials")
      ->SetDescription(kMaterialTableText);
  AddReferenceAttribute<SortedArray<Name, MaterialOverrides>>(list, KW_ATTRIBUTE_OFFSET(R, CharacterMaterials),
                                                              "CharacterMaterials")
      ->SetDescription(kMaterialTableText);
  AddReferenceAttribute<Array<AccessoryInfo>>(list, KW_ATTRIBUTE_OFFSET(R, Accessories), "Accessories")
      ->SetDescription("A list of accessories to create when this component is added.");
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(R, FootstepLayerSound), "FootstepLayerSound")
      ->SetDescription("An additional footstep sound layer played by characters wearing this outfit.");
}

}  // namespace

void AccessoryInfo::SetDetachDirection(const vec3& value) {
  const f32 length = std::sqrt(value.x * value.x + value.y * value.y + value.z * value.z);
  // A direction of (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8). Below 1e-5 the value is
  // kept as given, so a zero vector never reaches the division.
  DetachDirection = length >= 1e-5f ? vec3{value.x / length, value.y / length, value.z / length} : value;
}

Array<Attribute*>* AccessoryInfo::GetAttributes() {
  ImpactEffectsData::GetAttributes();
  return ClassAttributeList<AccessoryInfo>(&AccessoryTable);
}

Array<Attribute*>* Outfit::GetAttributes() {
  // The result is dropped: the call requests the nested record's list before the table whose
  // Accessories attribute uses that record.
  AccessoryInfo::GetAttributes();
  return ClassAttributeList<Outfit>(&OutfitTable);
}

RsTypeDescriptor* RsTypeOf<Outfit>::Descriptor() { return &g_outfitDescriptor; }

void RegisterOutfitType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Outfit::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_outfitDescriptor, &Outfit::GetAttributes, &WriteRecordResourceText<Outfit>,
                                  &ReadRecordResourceText<Outfit>);
}

Outfit* GetOutfit(RsRef<Outfit> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<Outfit*>(
      GetResourceInstance(table, handle.Row(), &g_outfitDescriptor, kRsPriority_Blocking, false, true, false));
}

RsRef<Outfit> ResolveOutfitName(const char* text) {
  // A descriptor that has no type index yet also yields the null handle instead of being used for
  // a lookup.
  if (text == nullptr || text[0] == '\0' || g_outfitDescriptor.TypeIndex == kRsNoType) return RsRef<Outfit>();
  return RsRef<Outfit>(ResolveResourceIdLocked(text, &g_outfitDescriptor));
}

f32 RandomFloatInRange(Random& generator, f32 lo, f32 hi) {
  constexpr f32 kInv2Pow32 = 2.3283064365386963e-10f;
  // With lo 2 and hi 6, an output of 2^31 gives the factor 0.5 and the result 4. Outputs close to
  // 2^32 round up to it as floats, so hi itself can be returned.
  return lo + (hi - lo) * (f32(generator.Next()) * kInv2Pow32);
}

void DrawWeightedMaterials(const WeightedMaterialTable& table, Random& generator, MaterialOverrides& out) {
  for (u32 i = 0; i < table.Capacity(); ++i) {
    if (!table.IsUsed(i)) continue;
    // Drawn before the choices are looked at, so a key with an empty list still uses up one
    // output.
    const f32 u = f32(generator.Next()) * 2.3283064365386963e-10f;
    f32 sum = 0;
    for (const Tuple<RsRef<Material>, f32>& choice : table.ValueAt(i)) {
      sum += choice.b;
      // With weights 0.25 and 0.5, a draw of 0.6 passes the sum 0.25 and takes the second choice
      // at 0.75, while a draw of 0.9 picks nothing. An invalid handle is passed over but its
      // weight stays in the sum, so with non-negative weights the next valid one is taken.
      if (sum >= u && choice.a.IsValid()) {
        out.Insert(table.KeyAt(i), choice.a);
        break;
      }
    }
  }
}
