// The manager of the cutscene text resources (Cutscene, CutsceneClump):
// RsObjectManager<T>, except that a file shorter than the text length it
// states is refused (logged on the resource channel, no object) instead of
// being read cut short. Threads and ownership: as RsObjectManager.
#pragma once

#include <cstring>

#include "core/log/log.h"
#include "resource/files/mem_file.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

template <class T>
class CutsceneTextManager : public RsObjectManager<T> {
public:
  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override {
    const s64 left = segment.GetSize() - segment.Tell();
    u32 count = 0;
    if (left >= 4) std::memcpy(&count, segment.GetBuffer() + segment.Tell(), 4);
    if (left < 4 || left - 4 < s64(count)) {
      Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "%s resource refused: %lld bytes of text where it states %u",
                 descriptor->TypeName, left >= 4 ? static_cast<long long>(left - 4) : 0LL, count);
      return nullptr;
    }
    return RsObjectManager<T>::Load(descriptor, params, segment);
  }
};
