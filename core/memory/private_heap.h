// PrivateHeap: a general-purpose heap of its own, after the published
// binned design of Doug Lea's allocator (version 2.8, one "mspace"): exact
// small bins, bitwise-trie tree bins, a designated victim, a top chunk and
// a list of segments taken from virtual memory. The application can hand
// one, wrapped in a LockedHeap, to its main script state as that state's
// allocator.
//
// Segments are rounded to 64 KB. A request of 256 KB or more that the bins
// and the top cannot serve gets a mapping of its own, released the moment
// it is freed. A segment left wholly free goes back to the system at once;
// more than 2 MB free at the top goes back when whole system allocations
// at the end of the top's segment are free. Every system allocation counts
// one block and its size under the heap's memory tag while it is held.
//
// Ownership: Create hands out a heap that lives inside its first segment;
// CreateWithBase places the heap in memory the creator owns, and Destroy
// never releases that memory. Destroy releases everything else and answers
// the bytes released.
// Threads: none of these functions lock; one thread at a time per heap
// (LockedHeap adds a lock). Heaps are independent of each other.
// Failures: null for a request the heap cannot serve or whose size would
// overflow. Freeing a pointer that is not a live block of the heap stops
// the process (it would corrupt the heap otherwise).
#pragma once

#include "core/types.h"
#include "platform/sync.h"

struct PrivateHeapState;

namespace PrivateHeap {

constexpr size_t kMmapThreshold = 262144;
constexpr size_t kTrimThreshold = 2097152;
constexpr size_t kGranularity = 65536;
constexpr u32 kMagic = 0x58585858;

// A heap whose first segment holds `capacity` bytes (rounded up to 64 KB;
// 0 gives one unit). Null when the system refuses.
PrivateHeapState* Create(size_t capacity, u32 tag);
// A heap over [base, base + capacity) that the creator owns; null when the
// room cannot hold the heap's own state. Further segments come from the
// system.
PrivateHeapState* CreateWithBase(void* base, size_t capacity, u32 tag);
// Releases every segment and mapping the heap took from the system and
// answers their bytes. The heap is gone afterwards.
size_t Destroy(PrivateHeapState* heap);
// The process's own heap, counted under tag 45 "Malloc"; never destroyed.
PrivateHeapState* Static();

void* Malloc(PrivateHeapState* heap, size_t size);
// Null is ignored.
void Free(PrivateHeapState* heap, void* block);
// Null block: Malloc. Size 0: frees and answers null. On failure the old
// block stays valid and null is returned.
void* Realloc(PrivateHeapState* heap, void* block, size_t size);

// Bytes the caller may use in a live block.
size_t UsableSize(const void* block);
// Bytes held from the system now, and at most so far.
size_t Footprint(const PrivateHeapState* heap);
size_t MaxFootprint(const PrivateHeapState* heap);
u32 Tag(const PrivateHeapState* heap);
// Walks every segment and bin and checks the heap's invariants (tests).
bool Check(const PrivateHeapState* heap);

}  // namespace PrivateHeap

// The heap the script state allocates from: a private heap, optionally
// serialised by a critical section (flag bit 0).
struct LockedHeap {
  static constexpr u32 kLocked = 1;

  PrivateHeapState* heap = nullptr;
  u32 flags = 0;
  plat::CriticalSection lock;

  // Takes `heap` and prepares the lock (spin count 0).
  void Init(PrivateHeapState* heap, u32 flags);
  // Ends the lock's use; the heap itself is destroyed by its owner with
  // PrivateHeap::Destroy first.
  void Shutdown();

  // With an old block a resize of it, otherwise a new block.
  static void* Alloc(LockedHeap* heap, void* oldBlock, size_t size);
  static void Free(LockedHeap* heap, void* block);
};
