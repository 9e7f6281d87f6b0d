// NetProfile: how the network layer sees the local player's profile. The
// game profile makes it with its controller index and itself as the
// callbacks, and deletes it; the network session and the leaderboard view
// hold it without owning it.
//
// So far it carries only what the profile gives it; the session reads
// nothing from it yet. Allocated under the Network tag.
// Threads: main thread only. Nothing here can fail but the allocation.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"

class NetProfileCallbacks;

class NetProfile {
public:
  NetProfile(s32 controllerIndex, NetProfileCallbacks* callbacks)
      : controllerIndex(controllerIndex), callbacks(callbacks) {}
  // Frees the profile's entries.
  virtual ~NetProfile();
  NetProfile(const NetProfile&) = delete;
  NetProfile& operator=(const NetProfile&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  s32 controllerIndex;
  NetProfileCallbacks* callbacks;
  Array<u32> entries{kMEMTAG_Network};
};
