/*
 * Ties the ocean record to the resource system and supplies the helpers that clear, copy and walk
 * it. Two tables do most of the work: the attribute table pairs each field's name with its offset,
 * and the run table lists the plain numbers, which Clear zeroes and OceanNumberRuns hands to
 * outside code. RegisterOceanDataType gives the registry the descriptor, the attribute list and
 * the two text functions, and GetOceanData loads rows with that same descriptor.
 */
#include "render/environment/ocean_data.h"

#include <cstddef>

#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<OceanData> g_oceanDataManager;

// The record's size in the stored 32-bit layout; it seeds the type hash of
// every ocean name.
constexpr u32 kOceanDataObjectSize = 296;

// Registration and GetOceanData both pass the address of this one object, so it has to stay a
// single static instance. The size given here is the constant above, not sizeof(OceanData), which
// may differ with the build's pointer size and vector padding.
RsTypeDescriptor g_oceanDataDescriptor{"OceanData", "Ocean", "Describes the ocean settings.", kOceanDataObjectSize,
                                       kRSC_Render, 0, 0, kRSK_Text, &g_oceanDataManager};

template <class T>
Attribute* AddOceanAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// The attribute name is the member's own name turned into text, so renaming a member also renames
// its key. The macro expects a variable called list in the scope where it is used.
#define KW_OCEAN_FIELD(type, field) AddOceanAttribute<type>(list, KW_ATTRIBUTE_OFFSET(OceanData, field), #field)

// A new number field needs an entry here and another in kOceanNumberRuns. Without the second,
// Clear would skip it, and the constructor relies on Clear to give the numbers after Height their
// first value.
void OceanDataTable(Array<Attribute*>& list) {
  // The surface height is the holder's: never written.
  if (Attribute* height = KW_OCEAN_FIELD(f32, Height)) height->Flags &= ~u32(kATTR_Saved);
  KW_OCEAN_FIELD(f32, WaveHeight);
  KW_OCEAN_FIELD(f32, WaveNormalIntensity);
  KW_OCEAN_FIELD(vec4, WaveData0);
  KW_OCEAN_FIELD(vec4, WaveData1);
  KW_OCEAN_FIELD(vec4, WaveData2);
  KW_OCEAN_FIELD(vec4, WaveData3);
  KW_OCEAN_FIELD(vec3, WaveCenter);
  KW_OCEAN_FIELD(f32, EnvironmentMapIntensity);
  KW_OCEAN_FIELD(f32, RefractionIntensity);
  KW_OCEAN_FIELD(f32, SpecularIntensity);
  KW_OCEAN_FIELD(f32, Fresnel);
  KW_OCEAN_FIELD(f32, SoftScale);
  KW_OCEAN_FIELD(RsRef<Texture>, NormalMapTexture);
  KW_OCEAN_FIELD(vec2, NormalMapIntensity);
  KW_OCEAN_FIELD(vec2, NormalMapTile);
  KW_OCEAN_FIELD(vec2, NormalMapScroll);
  KW_OCEAN_FIELD(vec2, NormalMapTurbulenceRate);
  KW_OCEAN_FIELD(vec2, NormalMapTurbulenceIntensity);
  KW_OCEAN_FIELD(RsRef<Texture>, FoamTexture);
  KW_OCEAN_FIELD(vec3, FoamIntensity);
  KW_OCEAN_FIELD(vec3, FoamTile);
  KW_OCEAN_FIELD(vec3, FoamScroll);
  KW_OCEAN_FIELD(vec3, FoamTurbulenceRate);
  KW_OCEAN_FIELD(vec3, FoamTurbulenceIntensity);
  KW_OCEAN_FIELD(RsRef<Texture>, DepthTexture);
  KW_OCEAN_FIELD(f32, ParallaxIntensity);
  KW_OCEAN_FIELD(vec2, AttenuationDistance);
  KW_OCEAN_FIELD(vec2, AttenuationAngle);
  KW_OCEAN_FIELD(f32, ShoreFoamSoftMult);
  KW_OCEAN_FIELD(f32, LeadingEdgeFoamSoftMult);
  KW_OCEAN_FIELD(f32, TransparencySoftMult);
  KW_OCEAN_FIELD(f32, RefractionSoftMult);
  KW_OCEAN_FIELD(f32, WaveHeightModPower);
  KW_OCEAN_FIELD(f32, WaveHeightBoost);
  KW_OCEAN_FIELD(f32, ShoreFoamIntensity);
  KW_OCEAN_FIELD(f32, MacroFoamIntensity);
  KW_OCEAN_FIELD(vec3, DeepColor);
  KW_OCEAN_FIELD(vec3, ShallowColor);
}

#undef KW_OCEAN_FIELD

// The numeric fields after Height, one run each (vectors may be padded, so
// runs do not join).
#define KW_OCEAN_RUN(field, floats) {u32(offsetof(OceanData, field) / sizeof(f32)), floats}
// Offsets count floats, not bytes: WaveHeight follows the single float Height at byte 4, so its
// run is {1, 1}. The three texture references have no run, because writing floats over a handle
// would corrupt it; code that mixes oceans through this table must handle textures itself.
const OceanNumberRun kOceanNumberRuns[] = {
    KW_OCEAN_RUN(WaveHeight, 1),
    KW_OCEAN_RUN(WaveNormalIntensity, 1),
    KW_OCEAN_RUN(WaveData0, 4),
    KW_OCEAN_RUN(WaveData1, 4),
    KW_OCEAN_RUN(WaveData2, 4),
    KW_OCEAN_RUN(WaveData3, 4),
    KW_OCEAN_RUN(WaveCenter, 3),
    KW_OCEAN_RUN(EnvironmentMapIntensity, 1),
    KW_OCEAN_RUN(RefractionIntensity, 1),
    KW_OCEAN_RUN(SpecularIntensity, 1),
    KW_OCEAN_RUN(Fresnel, 1),
    KW_OCEAN_RUN(SoftScale, 1),
    KW_OCEAN_RUN(NormalMapIntensity, 2),
    KW_OCEAN_RUN(NormalMapTile, 2),
    KW_OCEAN_RUN(NormalMapScroll, 2),
    KW_OCEAN_RUN(NormalMapTurbulenceRate, 2),
    KW_OCEAN_RUN(NormalMapTurbulenceIntensity, 2),
    KW_OCEAN_RUN(FoamIntensity, 3),
    KW_OCEAN_RUN(FoamTile, 3),
    KW_OCEAN_RUN(FoamScroll, 3),
    KW_OCEAN_RUN(FoamTurbulenceRate, 3),
    KW_OCEAN_RUN(FoamTurbulenceIntensity, 3),
    KW_OCEAN_RUN(ParallaxIntensity, 1),
    KW_OCEAN_RUN(AttenuationDistance, 2),
    KW_OCEAN_RUN(AttenuationAngle, 2),
    KW_OCEAN_RUN(ShoreFoamSoftMult, 1),
    KW_OCEAN_RUN(LeadingEdgeFoamSoftMult, 1),
    KW_OCEAN_RUN(TransparencySoftMult, 1),
    KW_OCEAN_RUN(RefractionSoftMult, 1),
    KW_OCEAN_RUN(WaveHeightModPower, 1),
    KW_OCEAN_RUN(WaveHeightBoost, 1),
    KW_OCEAN_RUN(ShoreFoamIntensity, 1),
    KW_OCEAN_RUN(MacroFoamIntensity, 1),
    KW_OCEAN_RUN(DeepColor, 3),
    KW_OCEAN_RUN(ShallowColor, 3),
};
#undef KW_OCEAN_RUN

}  // namespace

Array<Attribute*>* OceanData::GetAttributes() { return ClassAttributeList<OceanData>(&OceanDataTable); }

// Views the record as an array of floats and zeroes only the ranges in the run table, which is how
// Height and the texture handles survive.
void OceanData::Clear() {
  f32* numbers = reinterpret_cast<f32*>(this);
  for (const OceanNumberRun& run : kOceanNumberRuns)
    for (u32 i = 0; i < run.count; ++i) numbers[run.offset + i] = 0;
}

void OceanData::Assign(const OceanData& source, OceanData& target) {
  // A record assigned to itself already holds the right values, so nothing is copied.
  if (&source == &target) return;
  // The whole-record copy below overwrites Height too, so the target's value is saved first and
  // put back after. With a target at 12 and a source at 3, the target ends with the source's look
  // and still 12.
  const f32 height = target.Height;
  target = source;
  target.Height = height;
}

// Returns the static table itself, so the pointer stays valid for the whole run and the caller
// must not free it. The count follows the array's size and needs no upkeep when a run is added.
const OceanNumberRun* OceanNumberRuns(u32& runCount) {
  runCount = u32(sizeof kOceanNumberRuns / sizeof kOceanNumberRuns[0]);
  return kOceanNumberRuns;
}

void WriteOceanDataText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<OceanData>(object, stream);
}
void ReadOceanDataText(void** object, InputDataStream& stream) { ReadRecordResourceText<OceanData>(object, stream); }

OceanData* GetOceanData(RsRef<OceanData> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table's current size before it is used, so a handle from
  // outside that range gives null instead of a lookup.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<OceanData*>(
      GetResourceInstance(table, handle.Row(), &g_oceanDataDescriptor, kRsPriority_Blocking, false, true, false));
}

void RegisterOceanDataType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  OceanData::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_oceanDataDescriptor, &OceanData::GetAttributes, &WriteOceanDataText,
                                  &ReadOceanDataText);
}
