// BlockPool: fixed-size blocks handed out and taken back without locks
// (the particle system's update tasks, the heightfield's blocks).
//
// The owner preallocates an array of blocks with MemAlloc and hands it to
// Setup, which puts every block on the free stack. When both stacks run dry
// the pool may take blocks from the engine heap (allow heap). Blocks that do
// not belong to the preallocated array are kept on a second, overflow stack
// when the owner asks for that, and freed to the heap otherwise. Reset, at
// the owner's shutdown, frees the overflow blocks and the array.
//
// A free block's first 16 bytes hold the stack link; the rest is the
// caller's while the block is out. Blocks are at least 16 bytes.
// Threads: Alloc and Free may run on any threads at once; Setup and Reset
// run while nobody else uses the pool.
// Failures: Alloc answers null when the pool is empty and the heap is not
// allowed or refuses (the out-of-memory handler is called then).
#pragma once

#include "core/types.h"
#include "platform/interlocked.h"

// A lock-free stack of blocks. The head is {top block, change count}; every
// push installs a fresh count, so a pop that read a stale successor fails
// its exchange even when the same block is back on top.
struct LockFreeStack {
  plat::Int128 head = {0, 0};       // low: top block, high: change count
  volatile s32 changeCounter = 0;  // source of the counts pushes install

  static void Push(LockFreeStack* stack, void* block);
  static void* Pop(LockFreeStack* stack);

  void* Top();
  u32 ChangeCount();
};

class BlockPool {
public:
  static constexpr u32 kMinBlockSize = 16;

  // Takes over `range` (count blocks of blockSize bytes, from MemAlloc; may
  // be null with count 0) and pushes every block on the free stack. The
  // block size is raised to at least 16 and to a multiple of 8.
  void Setup(void* range, u32 count, u32 blockSize, u32 alignment, u32 tag, bool allowHeap,
             bool useOverflow);

  void* Alloc();
  void Free(void* block);
  void Reset();

  s32 BlockCount() const { return plat::InterlockedRead(&m_blocks); }
  u32 BlockSize() const { return m_blockSize; }
  u32 Tag() const { return m_tag; }
  bool InRange(const void* block) const;

  LockFreeStack& FreeStack() { return m_free; }
  LockFreeStack& OverflowStack() { return m_overflow; }

private:
  LockFreeStack m_free;
  LockFreeStack m_overflow;
  volatile s32 m_blocks = 0;
  u8* m_rangeStart = nullptr;
  size_t m_rangeSize = 0;
  u32 m_blockSize = 0;
  u32 m_alignment = 0;
  bool m_allowHeap = false;
  bool m_useOverflow = false;
  u8 m_tag = 63;
};
