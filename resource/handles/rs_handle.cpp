/*
 * Carries out handle operations by turning the raw handle word into a table row and passing the
 * work to Rs_InstanceMgr. Apart from Read, which makes a handle from a name, the operations depend
 * on TableOf to turn away handles without a row. Counts go through AdjustRefCount, while Get and
 * the load requests end in GetResourceInstance, which they skip when the row already has what was
 * asked for.
 */
#include "resource/handles/rs_handle.h"

#include "core/text/data_stream.h"
#include "core/text/string.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// The table and row of a valid handle inside the table; null otherwise.
Rs_InstanceMgr* TableOf(s32 handle, u32* row) {
  // Bit 0 marks a real handle and the row sits above the low four bits: 0x51 gives row 5, while
  // -16 has bit 0 clear and is refused.
  if ((handle & 1) == 0) return nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  *row = u32(handle) >> 4;
  if (table == nullptr || *row >= table->GetRowCount()) return nullptr;
  return table;
}

}  // namespace

bool RsHandle::IsLoaded(s32 handle) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  return table != nullptr && table->GetLoadedObject(row) != nullptr &&
         (table->GetState(row) & kRSROW_Referenced) != 0;
}

bool RsHandle::IsReleasePending(s32 handle) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  return table != nullptr && (table->GetState(row) & kRSROW_ReleasePending) != 0;
}

void RsHandle::AddRef(s32 handle) {
  u32 row;
  if (Rs_InstanceMgr* table = TableOf(handle, &row)) table->AdjustRefCount(handle, 1);
}

void RsHandle::Release(s32 handle) {
  u32 row;
  if (Rs_InstanceMgr* table = TableOf(handle, &row)) table->AdjustRefCount(handle, -1);
}

void RsHandle::Touch(s32 handle) {
  if ((handle & 1) == 0) return;
  // Count 0 goes to 1 and back to 0, and that second step unloads an unloadable type; count 2 goes
  // to 3 and back with no other effect.
  AddRef(handle);
  Release(handle);
}

const RsTypeDescriptor* RsHandle::GetDescriptor(s32 handle) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  return table != nullptr ? table->GetRowDescriptor(row) : nullptr;
}

void RsHandle::Unload(s32 handle) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  if (table == nullptr || table->GetPinCount(row) != 0) return;
  // References do not stop this unload, only pins do; the final true limits it to types with
  // kRSF_Unloadable.
  table->UnloadRow(row, table->GetRowDescriptor(row), false, false, true);
}

void RsHandle::Write(OutputDataStream& stream, s32 handle) {
  u32 row;
  const char* name = nullptr;
  if (Rs_InstanceMgr* table = TableOf(handle, &row)) name = table->GetResourceName(row);
  stream.WriteReference(name != nullptr ? name : "");
}

s32 RsHandle::Read(InputDataStream& stream, const RsTypeDescriptor* descriptor) {
  if (stream.ReadNull()) return kRsNullHandle;
  String name;
  if (!stream.ReadStringReference(name)) return kRsNullHandle;
  return ResolveResourceIdLocked(name.CStr(), descriptor);
}

void* RsHandle::Get(s32 handle, const RsTypeDescriptor* descriptor) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  if (table == nullptr) return nullptr;
  // A loaded object whose row has lost its referenced bit is not returned directly: it goes
  // through the blocking request below.
  if (void* loaded = table->GetLoadedObject(row); loaded != nullptr && IsLoaded(handle)) return loaded;
  return GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false);
}

void* RsHandle::GetIfLoaded(s32 handle) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  return table != nullptr ? table->GetLoadedObject(row) : nullptr;
}

void RsHandle::RequestLoadWithPriority(s32 handle, const RsTypeDescriptor* descriptor, u32 index) {
  static constexpr u32 kPriorities[4] = {kRsPriority_Background, kRsPriority_Default, kRsPriority_Level,
                                         kRsPriority_Blocking};
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  if (table == nullptr || index > 3) return;
  const bool lowPending = (table->GetState(row) & kRSROW_LowPriority) != 0;
  // A loaded row is asked for again only with index 2 or 3, or with index 1 while a low-priority
  // load is pending; index 0 does nothing then.
  if (IsLoaded(handle) && !(index > 1 || (index > 0 && lowPending))) return;
  GetResourceInstance(table, row, descriptor, kPriorities[index], false, false, false);
}

void RsHandle::RequestLoad(s32 handle, const RsTypeDescriptor* descriptor) {
  u32 row;
  Rs_InstanceMgr* table = TableOf(handle, &row);
  if (table == nullptr) return;
  const bool lowPending = (table->GetState(row) & kRSROW_LowPriority) != 0;
  if (IsLoaded(handle) && !lowPending) return;
  GetResourceInstance(table, row, descriptor, kRsPriority_Default, false, false, false);
}
