/*
 * Describes the fields of the climate record and its time periods to the reflection system, and
 * registers the record as a text resource type. Registration builds the attribute lists first,
 * then passes the descriptor, the list getter and the two text functions to the registry. The same
 * descriptor turns a name into a handle and a handle into a loaded record, so the three uses agree
 * on the type.
 */
#include "world/climate/climate.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "world/environment_types.h"

namespace {

RsObjectManager<Climate> g_climateObjectManager;

// The record's size in the stored layout (one array); it seeds the type
// hash of every climate name.
constexpr u32 kClimateObjectSize = 12;

// The size field is the stored one, not sizeof(Climate): it seeds the type hash, so a different
// number would change how climate names resolve.
RsTypeDescriptor g_climateDescriptor{"Climate",
                                     "Climt",
                                     "Describes the atmospherics and weather across different times of day",
                                     kClimateObjectSize,
                                     kRSC_Game,
                                     0,
                                     0,
                                     kRSK_Text,
                                     &g_climateObjectManager};

// T must be the element type of the member at the offset, as nothing here checks it. Passing the
// TypesOfWeather enum lets a block name its slots instead of listing them in order.
template <class T>
void AddWeatherTypeArray(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<T>(kNumWeatherTypes, name, TypesOfWeatherEnum(), offset));
}

void TimePeriodTable(Array<Attribute*>& list) {
  using P = TimePeriod;
  AddWeatherTypeArray<RsRef<Weather>>(list, KW_ATTRIBUTE_OFFSET(P, possibleWeather), "PossibleWeather");
  AddWeatherTypeArray<WeatherVariationList>(list, KW_ATTRIBUTE_OFFSET(P, possibleWeatherVariations),
                                            "PossibleWeatherVariations");
  AddWeatherTypeArray<f32>(list, KW_ATTRIBUTE_OFFSET(P, weatherChances), "WeatherChances");
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<TimeOfDay>(KW_ATTRIBUTE_OFFSET(P, startTime),
                                                                           "StartTime"));
  AddAttribute(list,
               new (kMEMTAG_Attribute) ReferenceAttribute<TimeOfDay>(KW_ATTRIBUTE_OFFSET(P, endTime), "EndTime"));
}

void ClimateTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Array<TimePeriod>>(
                         KW_ATTRIBUTE_OFFSET(Climate, timesOfDay), "TimesOfDay"));
}

}  // namespace

// The lists are elements of a fixed array and start default-constructed, so their memory tag is
// set here, before a reader adds entries.
TimePeriod::TimePeriod() {
  for (WeatherVariationList& variations : possibleWeatherVariations) variations.SetTag(kMEMTAG_Gameplay);
}

Array<Attribute*>* TimePeriod::GetAttributes() {
  // The weather names must be known before a keyed array is read.
  TypesOfWeatherEnum();
  return ClassAttributeList<TimePeriod>(&TimePeriodTable);
}

Climate::Climate() : timesOfDay(kMEMTAG_GameRsrc) {}

// TimesOfDay holds TimePeriod records, so their attribute list is built before the one that refers
// to them.
Array<Attribute*>* Climate::GetAttributes() {
  TimePeriod::GetAttributes();
  return ClassAttributeList<Climate>(&ClimateTable);
}

void WriteClimateText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<Climate>(object, stream);
}
void ReadClimateText(void** object, InputDataStream& stream) { ReadRecordResourceText<Climate>(object, stream); }

RsRef<Climate> GetClimateRef(const char* name) {
  if (name == nullptr || name[0] == 0) return RsRef<Climate>();
  return RsRef<Climate>(ResolveResourceIdLocked(name, &g_climateDescriptor));
}

Climate* GetClimate(RsRef<Climate> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // Rows count from 0, so a row equal to the row count is already out of range. The test comes
  // before the row is used for the lookup.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<Climate*>(
      GetResourceInstance(table, handle.Row(), &g_climateDescriptor, kRsPriority_Blocking, false, true, false));
}

void RegisterClimateType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work below, so a call that came back here during registration would return at
  // once.
  registered = true;
  // The weathers a climate names, with the rest of the environment's types.
  RegisterEnvironmentTypes();
  // Compiled blocks find the lists by type: build them now.
  Climate::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_climateDescriptor, &Climate::GetAttributes, &WriteClimateText,
                                  &ReadClimateText);
}
