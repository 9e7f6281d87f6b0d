/*
 * Turns resource handles into names in a stream and names back into handles, so that stored data
 * do not depend on row numbers.
 */
#include "resource/names/rs_cache_helper.h"

#include "object/stream/endian_stream.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"

bool RsCacheHelper::WriteReference(EndianStream& stream, s32 handle) {
  const char* name = nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if ((handle & 1) != 0 && table != nullptr) {
    const u32 row = u32(handle) >> 4;
    // A row past the end of the table leaves the name null, so a string is still written and the
    // reader stays in step.
    if (row < table->GetRowCount()) name = table->GetResourceName(row);
  }
  return stream.WriteString(name);
}

s32 RsCacheHelper::ReadReference(EndianStream& stream, const RsTypeDescriptor* descriptor) {
  char name[kMaxResourceName];
  if (stream.ReadString(kMaxResourceName, name) <= 0) return kRsNullHandle;
  return ResolveResourceIdLocked(name, descriptor);
}
