/*
 * Describes the material-to-effect table to the resource system as a text resource and fetches
 * loaded tables by handle. RegisterEffectTableType hands the registry the descriptor, the
 * attribute list and the text reader and writer; GetEffectTable passes the same descriptor when it
 * asks for a row's instance.
 */
#include "effects/effect_table.h"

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

// The header writes the count as a plain 26; a material added to the enum stops the build here
// until the array grows with it.
static_assert(EffectTable::kMaterialCount == u32(kPMT_Num), "one entry per material");

namespace {

RsObjectManager<EffectTable> g_effectTableManager;

RsTypeDescriptor g_effectTableDescriptor{"EffectTable",
                                         "FxTbl",
                                         "Maps effects to material types",
                                         static_cast<u32>(sizeof(EffectTable)),
                                         kRSC_Render,
                                         0,
                                         0,
                                         kRSK_Text,
                                         &g_effectTableManager};

}  // namespace

Array<Attribute*>* EffectTable::GetAttributes() {
  return ClassAttributeList<EffectTable>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<RsRef<Effect>>(
                           kMaterialCount, "MaterialMap", EnumKeyOf<PhysicalMaterialType>(),
                           KW_ATTRIBUTE_OFFSET(EffectTable, MaterialMap)));
  });
}

EffectTable* GetEffectTable(RsRef<EffectTable> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is checked against the table's size before it is used to look up an instance.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<EffectTable*>(GetResourceInstance(table, handle.Row(), &g_effectTableDescriptor,
                                                       kRsPriority_Blocking, false, true, false));
}

void RegisterEffectTableType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The result is dropped: the call has the list built now, after the material enum is registered,
  // instead of at the first load.
  EffectTable::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_effectTableDescriptor, &EffectTable::GetAttributes, &WriteRecordResourceText<EffectTable>,
                                  &ReadRecordResourceText<EffectTable>);
}
