/*
 * Ties the terrain material to the resource system through a type descriptor, a table of named
 * attributes and a pair of text routines. Registration hands all of them to the descriptor
 * registry. Most attributes name a member by its offset, but roughness and environment map
 * intensity go through their setters, because other fields are derived from them and must change
 * with them.
 */
#include "render/device/materials/terrain_material.h"

#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/materials/roughness_highlight.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<TerrainMaterial> g_terrainMaterialManager;

// The record's size in the stored 32-bit layout.
constexpr u32 kTerrainMaterialObjectSize = 88;

// The size passed here is the stored layout's 88 bytes rather than sizeof(TerrainMaterial), so
// changing a C++ member does not change it.
RsTypeDescriptor g_terrainMaterialDescriptor{"TerrainMaterial", "TMtrl",   "TerrainMaterial",
                                             kTerrainMaterialObjectSize, kRSC_Render, 0x1, 0, kRSK_Text,
                                             &g_terrainMaterialManager};

using TM = TerrainMaterial;

// Hands back AddAttribute's result so that a caller can go on to set a default; it may be null, as
// the PhysicsMaterial entry checks.
template <class V>
Attribute* AddTerrainMember(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<V>(offset, name));
}

void TerrainMaterialTable(Array<Attribute*>& list) {
  AddTerrainMember<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(TM, diffuseTexture), "DiffuseTexture");
  AddTerrainMember<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(TM, normalTexture), "NormalTexture");
  AddTerrainMember<vec3>(list, KW_ATTRIBUTE_OFFSET(TM, diffuseColor), "DiffuseColor");
  AddTerrainMember<vec3>(list, KW_ATTRIBUTE_OFFSET(TM, specularColor), "SpecularColor");
  AddTerrainMember<vec3>(list, KW_ATTRIBUTE_OFFSET(TM, glossMask), "GlossMask");
  AddTerrainMember<f32>(list, KW_ATTRIBUTE_OFFSET(TM, specularIntensity), "SpecularIntensity");
  // Setting this by offset would leave specularPower, specularLevel and specularLevelIndex at the
  // constructor's values, so it uses the accessor pair.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, TM>("Roughness", &TM::GetRoughness, &TM::SetRoughness));
  // The setter also keeps hasEnvironmentMap in step with the intensity.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, TM>(
                         "EnvironmentMapIntensity", &TM::GetEnvironmentMapIntensity, &TM::SetEnvironmentMapIntensity));
  AddTerrainMember<f32>(list, KW_ATTRIBUTE_OFFSET(TM, aoStrength), "AOStrength");
  AddTerrainMember<f32>(list, KW_ATTRIBUTE_OFFSET(TM, normalScale), "NormalScale");
  AddTerrainMember<f32>(list, KW_ATTRIBUTE_OFFSET(TM, normalLODScale), "NormalLODScale");
  if (Attribute* physics =
          AddTerrainMember<PhysicalMaterialType>(list, KW_ATTRIBUTE_OFFSET(TM, physicsMaterial), "PhysicsMaterial"))
    physics->Default = Any::From<PhysicalMaterialType>(kPMT_Dirt);
}

}  // namespace

// 1 / 0.03 is about 33.3, cut to 33 and raised to 64, which gives index 6 and level 0.75, the same
// values as the member initialisers.
TerrainMaterial::TerrainMaterial() { SetRoughness(0.03f); }

// Keeps r as given, so GetRoughness returns it unfloored, while the derived fields use the floored
// value. For 0.5 the power is 2, the index 1 and the level 0.125; for 0 the power is about 100000,
// the index 7 and the level 0.875.
void TerrainMaterial::SetRoughness(f32 r) {
  const RoughnessHighlight power = HighlightFromRoughness(r);
  roughness = r;
  specularPower = power.power;
  specularLevel = power.level;
  specularLevelIndex = power.levelIndex;
}

// Any value other than zero turns the flag on, negative ones included.
void TerrainMaterial::SetEnvironmentMapIntensity(f32 v) {
  environmentMapIntensity = v;
  hasEnvironmentMap = v != 0 ? 1 : 0;
}

Array<Attribute*>* TerrainMaterial::GetAttributes() {
  return ClassAttributeList<TerrainMaterial>(&TerrainMaterialTable);
}

void WriteTerrainMaterialText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<TerrainMaterial>(object, stream);
}
void ReadTerrainMaterialText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<TerrainMaterial>(object, stream);
}

RsTypeDescriptor* TerrainMaterialTypeDescriptor() { return &g_terrainMaterialDescriptor; }

void RegisterTerrainMaterialType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // "PhysicsMaterial" is read by the physics enum's names.
  RegisterPhysicsEnums();
  // Comes after the physics enums because the table gives PhysicsMaterial a default of that enum
  // type.
  TerrainMaterial::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_terrainMaterialDescriptor, &TerrainMaterial::GetAttributes,
                                  &WriteTerrainMaterialText, &ReadTerrainMaterialText);
}
