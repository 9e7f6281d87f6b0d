// RegionPool: a pool of fixed-size blocks carved from one reserved address
// range that is committed 64 KB at a time as the pool grows.
//
// Requests larger than a block come from the heap (16-aligned, the pool's
// tag) and go back to it when freed; so do blocks taken from the heap when
// the range is used up and the pool allows it. Freed blocks form a list
// threaded through their first word, reused first.
//
// The "Asset Construction" pool (16 KB blocks, reserved for four, locked,
// heap fallback) holds the read buffers of asset types that bring none of
// their own.
//
// Ownership: the pool owns its range; blocks belong to their users until
// freed. Threads: with `locked` every Alloc and Free takes the pool's lock;
// otherwise one thread at a time. Failures: Alloc answers null when the
// range is used up and heap fallback is off (or the heap fails).
#pragma once

#include "core/memory/virtual_region.h"
#include "core/types.h"
#include "platform/sync.h"

class RegionPool {
public:
  static constexpr u32 kGrowth = 65536;
  static constexpr u32 kNameSize = 256;

  RegionPool() = default;
  ~RegionPool();
  RegionPool(const RegionPool&) = delete;
  RegionPool& operator=(const RegionPool&) = delete;

  // Reserves blockSize * blockCount rounded up to 64 KB (tag "Rsrc
  // System"), commits nothing, keeps the name (cut to 255 characters).
  void Init(u32 blockSize, bool heapFallback, u32 blockCount, const char* name, bool locked);
  void* Alloc(u32 size);
  void Free(void* block);
  // Releases the range. Blocks still out become invalid.
  void Destroy();

  u32 GetBlockSize() const { return m_blockSize; }
  u32 GetLiveCount() const { return m_live; }
  const char* GetName() const { return m_name; }
  // True when the block lies in the pool's committed range.
  bool Owns(const void* block) const;

private:
  u32 m_blockSize = 0;
  u32 m_live = 0;
  s32 m_freeHead = -1;
  u32 m_handedOut = 0;
  u32 m_fitting = 0;
  bool m_heapFallback = false;
  bool m_locked = false;
  bool m_lockReady = false;
  plat::CriticalSection m_lock;
  VirtualRegion m_region;
  char m_name[kNameSize] = {};
};
