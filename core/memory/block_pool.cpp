#include "core/memory/block_pool.h"

#include "core/memory/memory.h"

namespace {

// The link a free block carries: the head that was current when it was
// pushed. Written and read word by word with atomic accesses, because a pop
// may read it while another thread has just taken the block; the exchange
// on the head then fails and the value read is dropped.
void StoreLink(void* block, plat::Int128 link) {
  auto* words = static_cast<u64*>(block);
  __atomic_store_n(&words[0], link.low, __ATOMIC_RELAXED);
  __atomic_store_n(&words[1], link.high, __ATOMIC_RELAXED);
}

plat::Int128 LoadLink(void* block) {
  auto* words = static_cast<u64*>(block);
  plat::Int128 link;
  link.low = __atomic_load_n(&words[0], __ATOMIC_RELAXED);
  link.high = __atomic_load_n(&words[1], __ATOMIC_RELAXED);
  return link;
}

// The head read as two words. A torn pair is harmless: the exchange that
// follows compares all 16 bytes and hands back the real head when it fails.
// (A full 16-byte atomic read costs a locked exchange of its own.)
plat::Int128 ReadHead(const plat::Int128* head) {
  plat::Int128 seen;
  seen.high = __atomic_load_n(&head->high, __ATOMIC_ACQUIRE);
  seen.low = __atomic_load_n(&head->low, __ATOMIC_ACQUIRE);
  return seen;
}

}  // namespace

void LockFreeStack::Push(LockFreeStack* stack, void* block) {
  u32 n = u32(plat::InterlockedIncrement(&stack->changeCounter));
  plat::Int128 seen = ReadHead(&stack->head);
  for (;;) {
    StoreLink(block, seen);
    plat::StoreFence();
    plat::Int128 fresh = {reinterpret_cast<u64>(block), n};
    if (plat::InterlockedCompareExchange128(&stack->head, fresh, &seen)) return;
  }
}

void* LockFreeStack::Pop(LockFreeStack* stack) {
  plat::Int128 seen = ReadHead(&stack->head);
  for (;;) {
    void* top = reinterpret_cast<void*>(seen.low);
    if (!top) return nullptr;
    plat::LoadFence();
    plat::Int128 next = LoadLink(top);
    if (plat::InterlockedCompareExchange128(&stack->head, next, &seen)) return top;
  }
}

void* LockFreeStack::Top() { return reinterpret_cast<void*>(ReadHead(&head).low); }

u32 LockFreeStack::ChangeCount() { return u32(ReadHead(&head).high); }

void BlockPool::Setup(void* range, u32 count, u32 blockSize, u32 alignment, u32 tag,
                      bool allowHeap, bool useOverflow) {
  if (blockSize < kMinBlockSize) blockSize = kMinBlockSize;
  blockSize = (blockSize + 7) & ~7u;
  m_blockSize = blockSize;
  m_alignment = alignment;
  m_tag = u8(tag & 63);
  m_allowHeap = allowHeap;
  m_useOverflow = useOverflow;
  m_rangeStart = static_cast<u8*>(range);
  m_rangeSize = range ? size_t(count) * blockSize : 0;
  m_blocks = range ? s32(count) : 0;
  // Pushed from the back so the first block comes out first.
  for (u32 i = range ? count : 0; i > 0; --i)
    LockFreeStack::Push(&m_free, m_rangeStart + size_t(i - 1) * blockSize);
}

bool BlockPool::InRange(const void* block) const {
  const u8* p = static_cast<const u8*>(block);
  return m_rangeStart && p >= m_rangeStart && p < m_rangeStart + m_rangeSize;
}

void* BlockPool::Alloc() {
  if (void* block = LockFreeStack::Pop(&m_free)) return block;
  if (m_useOverflow) {
    if (void* block = LockFreeStack::Pop(&m_overflow)) return block;
  }
  if (!m_allowHeap) return nullptr;
  // Aligned to at least 8 so the link words of a returned block can be
  // accessed atomically.
  u32 alignment = m_alignment > 8 ? m_alignment : 8;
  void* block = MemAlloc(m_blockSize, alignment, m_tag);
  if (!block) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  plat::InterlockedIncrement(&m_blocks);
  return block;
}

void BlockPool::Free(void* block) {
  if (InRange(block)) {
    LockFreeStack::Push(&m_free, block);
  } else if (m_useOverflow) {
    LockFreeStack::Push(&m_overflow, block);
  } else {
    MemFree(block);
    if (m_allowHeap) plat::InterlockedDecrement(&m_blocks);
  }
}

void BlockPool::Reset() {
  while (void* block = LockFreeStack::Pop(&m_overflow)) {
    MemFree(block);
    plat::InterlockedDecrement(&m_blocks);
  }
  for (LockFreeStack* stack : {&m_free, &m_overflow}) {
    stack->head = {0, 0};
    stack->changeCounter = 0;
  }
  m_blocks = 0;
  if (m_rangeStart) MemFree(m_rangeStart);
  m_rangeStart = nullptr;
  m_rangeSize = 0;
  m_blockSize = 0;
  m_alignment = 0;
  m_allowHeap = false;
  m_useOverflow = false;
  m_tag = kMEMTAG_Unknown;
}
