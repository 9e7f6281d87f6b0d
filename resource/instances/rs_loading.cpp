#include "resource/instances/rs_loading.h"

#include "resource/instances/rs_instance_mgr.h"

void* GetResourceInstance(Rs_InstanceMgr* table, u32 row, const RsTypeDescriptor*, u32, bool, bool, bool) {
  if (table == nullptr || row >= table->GetRowCount()) return nullptr;
  table->MarkReferenced(row);
  return table->GetLoadedObject(row);
}
