// RangeAllocator: the bookkeeping of one large memory area (texture memory)
// whose blocks may be moved. It records which address ranges are in use and
// which are free, frees blocks with coalescing, and defragments the area by
// moving blocks whose owners registered a relocation callback towards its
// high end, so that free space gathers at the low end.
//
// Used blocks and free ranges are held in two treaps ordered by address:
// used blocks with random priorities, free ranges with their size as the
// priority, so the root of the free tree is always the largest free range.
// The allocator never touches the area's memory; the relocation callback
// (old address, new address, user word) copies the contents.
//
// Ownership: the allocator owns its tree nodes (engine heap, its tag). The
// client decides what lives in the area.
// Threads: every operation takes the allocator's lock for its duration;
// callbacks run with the lock held and must not call back in.
// Failures: Allocate answers false when no free range holds the block;
// Free and SizeOf answer 0 for an address that starts no block; a node that
// cannot be allocated makes the operation answer as if nothing fitted.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/sync.h"

class RangeAllocator {
public:
  using RelocationCallback = void (*)(u64 oldAddress, u64 newAddress, void* user);

  // One frame step moves at most this many bytes in a run (or 32 times the
  // hole it closes, when that is less).
  static constexpr u64 kMaxFrameRun = 131072;
  // The random state's starting value; fixed so that runs repeat.
  static constexpr u64 kRandomSeed = 0x2545F491;

  // One step of the random state: state * 16708 mod 0x7FFFFFFF.
  static u64 AdvanceRandom(u64 state) { return (state * 16708) % 0x7FFFFFFF; }

  // Manages [base, base + size), all free. Blocks that name no alignment
  // get `defaultAlignment` (a power of two; 0 counts as 1).
  RangeAllocator(u64 base, u64 size, u16 defaultAlignment, u32 tag, u32 stampDelay = 0);
  ~RangeAllocator();
  RangeAllocator(const RangeAllocator&) = delete;
  RangeAllocator& operator=(const RangeAllocator&) = delete;

  // Size of the largest free range, 0 when none.
  u64 LargestFree();
  u64 FreeBytes();

  // First fit in address order, at the lowest address of the range that is
  // a multiple of `alignment` (0: the default). The block starts with no
  // callback and a stamp of the current stamp plus the delay.
  bool Allocate(u64 size, u32 alignment, u64* address);
  // Frees the block starting at `address`; returns its size, 0 when none.
  u64 Free(u64 address);
  // Size of the block starting at `address`, 0 when none.
  u64 SizeOf(u64 address);
  // Lets the block starting at `address` move (a null callback pins it).
  void SetRelocation(u64 address, RelocationCallback callback, void* user);

  // Sets the current stamp and moves blocks: a frame step (full false) moves
  // at most one block or one run; a full pass moves until nothing more
  // moves. Moved blocks are freed at their old address, or, with a list,
  // their old addresses are appended to it for the client to free later.
  // Returns the bytes moved.
  u64 Defragment(bool full, Array<u64>* moved, u32 stamp);

  // Inspection (tests, memory reports).
  u32 UsedCount();
  u32 FreeCount();
  struct Range {
    u64 address;
    u64 size;
  };
  // Free ranges or used blocks in address order.
  void ListFree(Array<Range>* out);
  void ListUsed(Array<Range>* out);
  // Both trees ordered and heap-ordered, ranges inside the area, free and
  // used ranges disjoint and covering it, counts and free bytes right.
  bool Validate();

private:
  struct UsedNode;
  struct FreeNode;

  u32 NextRandom();
  UsedNode* PlaceBlock(FreeNode* range, u64 address, u64 size, u32 stamp);
  void AddFree(u64 address, u64 size, FreeNode* reuse);
  u64 FreeLocked(u64 address);
  u64 MovingPass(bool full, Array<u64>* moved);
  u64 SlidingPass(bool full, Array<u64>* moved);
  bool CanMove(const UsedNode* node) const;
  void Retire(u64 oldAddress, Array<u64>* moved);

  u64 m_random = kRandomSeed;
  UsedNode* m_usedRoot = nullptr;
  u32 m_usedCount = 0;
  FreeNode* m_freeRoot = nullptr;
  u32 m_freeCount = 0;
  plat::CriticalSection m_lock;
  u64 m_base;
  u64 m_size;
  u16 m_defaultAlignment;
  u64 m_freeBytes;
  u32 m_tag;
  u32 m_stamp = 0;
  u32 m_stampDelay;
};
