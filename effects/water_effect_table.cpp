/*
 * Describes the water effect records to the reflection system, registers their table as a text
 * resource and fetches loaded tables. The attribute lists map text names to member offsets, and
 * the table's list holds an array of records keyed by material. Registration ties the descriptor
 * to the table's list and to the generic record reader and writer. GetWaterEffectTable passes the
 * same descriptor when it loads a row on demand.
 */
#include "effects/water_effect_table.h"

#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_filter.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_object_manager.h"

// A material added to the enum stops the build here until kMaterialCount follows; otherwise
// MaterialMap would have no entry for it and Find would return null.
static_assert(WaterEffectTable::kMaterialCount == u32(kPMT_Num), "one entry per material");

namespace {

RsObjectManager<WaterEffectTable> g_waterEffectTableManager;

RsTypeDescriptor g_waterEffectTableDescriptor{"WaterEffectTable",
                                              "WtrFx",
                                              "Describes effects used when interacting with water",
                                              static_cast<u32>(sizeof(WaterEffectTable)),
                                              kRSC_Render,
                                              0,
                                              0,
                                              kRSK_Text,
                                              &g_waterEffectTableManager};

}  // namespace

// Entries reach their members by offset, so this order can differ from the struct's, where
// MotionEffectMinSpeed comes before the other two speeds.
Array<Attribute*>* WaterEffectData::GetAttributes() {
  return ClassAttributeList<WaterEffectData>([](Array<Attribute*>& list) {
    using D = WaterEffectData;
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(D, EntranceEffect), "EntranceEffect")
        ->SetDescription("Effects played when entering the water.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, EntranceEffectMinSpeed), "EntranceEffectMinSpeed")
        ->SetDescription("The entity must move this fast to play the entrance effect.");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(D, ExitEffect), "ExitEffect")
        ->SetDescription("Effects played when leaving the water.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, ExitEffectMinSpeed), "ExitEffectMinSpeed")
        ->SetDescription("The entity must move this fast to play the exit effect.");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(D, IdleEffect), "IdleEffect")
        ->SetDescription("Effects played when immobile in the water.");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(D, MotionEffect), "MotionEffect")
        ->SetDescription("Effects played when moving in the water.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, MotionEffectMinSpeed), "MotionEffectMinSpeed")
        ->SetDescription("The entity must move this fast to be considered moving instead of idle.");
  });
}

Array<Attribute*>* WaterEffectTable::GetAttributes() {
  return ClassAttributeList<WaterEffectTable>([](Array<Attribute*>& list) {
    // The enum key ties entry i to the material of value i, the same index that Find uses.
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<WaterEffectData>(
                           kMaterialCount, "MaterialMap", EnumKeyOf<PhysicalMaterialType>(),
                           KW_ATTRIBUTE_OFFSET(WaterEffectTable, MaterialMap)))
        ->SetDescription("What WaterEffectData to use for different material types.");
  });
}

WaterEffectTable* GetWaterEffectTable(RsRef<WaterEffectTable> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The null test must come before GetRowCount, which is called through the table. Rows run from 0
  // to the count minus one, so a row equal to the count is refused.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // Blocking priority can stall the caller while the row loads; RequestResourceLoad, called
  // earlier, queues the load without waiting. A null result stays null through the cast.
  return static_cast<WaterEffectTable*>(GetResourceInstance(table, handle.Row(), &g_waterEffectTableDescriptor,
                                                            kRsPriority_Blocking, false, true, false));
}

void RegisterWaterEffectTableType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Called for their effect, with the results unused: the record's list is requested before that
  // of the table containing it, and both before the type is registered.
  WaterEffectData::GetAttributes();
  WaterEffectTable::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_waterEffectTableDescriptor, &WaterEffectTable::GetAttributes,
                                  &WriteRecordResourceText<WaterEffectTable>, &ReadRecordResourceText<WaterEffectTable>);
}
