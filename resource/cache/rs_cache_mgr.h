// Rs_CacheMgr: the hard-disk asset cache, as the instance table reaches it.
//
// The table creates the cache before its I/O scheduler and destroys it at
// shutdown. The cache stays disabled in this system: it holds no entries,
// so every look-up misses and reads go to the resource files.
//
// Ownership: the instance table owns it. Threads: any; it has no state.
#pragma once

#include "core/types.h"

class Rs_CacheMgr {
public:
  Rs_CacheMgr() = default;
  virtual ~Rs_CacheMgr();
  Rs_CacheMgr(const Rs_CacheMgr&) = delete;
  Rs_CacheMgr& operator=(const Rs_CacheMgr&) = delete;

  // Whether reads may be served from or copied into the cache.
  virtual bool IsEnabled() const { return false; }
  // True with the cached copy's location when the handle's data is cached.
  virtual bool Lookup(s32 handle, u64* offset, u32* size);
};
