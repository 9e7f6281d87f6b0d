/*
 * Turns a resource handle into its row in the instance table and queues a load for that row,
 * unless it is already loaded and referenced with no low-priority request pending.
 */
#include "effects/resource_load_request.h"

#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"

void RequestResourceLoad(s32 handle, u32 priorityIndex) {
  if ((u32(handle) & 1u) == 0) return;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  // The low bit marks a usable handle and the row sits above bit 3, so 0x31 gives row 3.
  const u32 row = u32(handle) >> 4;
  if (row >= table->GetRowCount()) return;
  const RsTypeDescriptor* descriptor = table->GetRowDescriptor(row);
  if (descriptor == nullptr) return;
  if (priorityIndex > 3) priorityIndex = 3;
  const u32 state = table->GetState(row);
  // A pending low-priority request is still raised to this level.
  if ((state & kRSROW_Referenced) != 0 && (state & kRSROW_LowPriority) == 0 && table->GetLoadedObject(row) != nullptr)
    return;
  GetResourceInstance(table, row, descriptor, Clump::kLevelPriority[priorityIndex], false, false, false);
}
