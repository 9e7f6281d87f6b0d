// RsObjectManager<T>: the manager of a text type, whose objects are
// reflected structures stored as attribute text.
//
// Compiled form: a u32 byte count of the text in the machine's order
// (little-endian here), then the text: the integer 1 as the first value of
// a text stream, then what the type's text writer writes. Loading reads the
// count, opens a text reader over that many bytes of the segment, skips the
// integer, creates the object (unless the type's reader creates it itself,
// flag 0x800) and lets the type's text reader fill it.
//
// Objects are T constructed in the engine allocator under the manager's
// memory tag and destroyed with ~T.
//
// Threads: as every manager. Failures: a count larger than the segment is
// cut at the segment's end; a failed allocation gives null.
#pragma once

#include <new>

#include "core/memory/memory.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class RsTextObjectManager : public RsManager {
public:
  explicit RsTextObjectManager(u32 memTag) : m_memTag(memTag) {}

  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;

  u32 GetMemTag() const { return m_memTag; }

protected:
  u32 m_memTag;
};

template <class T>
class RsObjectManager : public RsTextObjectManager {
public:
  explicit RsObjectManager(u32 memTag = kMEMTAG_GameRsrc) : RsTextObjectManager(memTag) {}

  void* CreateObject(const RsTypeDescriptor*) override {
    void* memory = MemNew(sizeof(T), m_memTag);
    return memory != nullptr ? ::new (memory) T() : nullptr;
  }
  void DestroyObject(const RsTypeDescriptor*, void* object) override {
    if (object == nullptr) return;
    static_cast<T*>(object)->~T();
    MemFree(object);
  }
};
