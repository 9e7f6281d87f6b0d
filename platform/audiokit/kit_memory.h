// The kit's memory: a first-fit arena over a caller's block (16-byte
// aligned, neighbours merged on free), or the caller's hooks, or malloc.
// Alloc gives null when nothing fits; the kit then refuses what it was
// loading with kErrMemory.
//
// Threads: the kit's owner thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/audiokit/audio_kit.h"

namespace audiokit {

class KitMemory {
public:
  KitMemory(void* block, size_t length, const MemoryHooks* hooks);
  ~KitMemory();
  KitMemory(const KitMemory&) = delete;
  KitMemory& operator=(const KitMemory&) = delete;

  void* Alloc(size_t size);
  void Free(void* block);
  size_t BytesInUse() const { return m_inUse; }

private:
  uint8_t* m_arena = nullptr;
  size_t m_arenaLength = 0;
  MemoryHooks m_hooks;
  std::map<size_t, size_t> m_free;  // offset -> size, in the arena
  size_t m_inUse = 0;
};

}  // namespace audiokit
