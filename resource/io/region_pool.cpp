/*
 * Serves blocks by index from a committed range: Alloc takes the most recently freed block, then
 * one not used before, committing more memory when needed, and last the heap if allowed. Free
 * tells the two sources apart by address. Init has to come first and discards any earlier range.
 */
#include "resource/io/region_pool.h"

#include <cstring>

#include "core/memory/memory.h"
#include "platform/virtual_memory.h"

RegionPool::~RegionPool() { Destroy(); }

void RegionPool::Init(u32 blockSize, bool heapFallback, u32 blockCount, const char* name, bool locked) {
  Destroy();
  // A free block stores the index of the next one in its first bytes, so it must hold at least an
  // s32.
  m_blockSize = blockSize < sizeof(s32) ? u32(sizeof(s32)) : blockSize;
  m_heapFallback = heapFallback;
  m_locked = locked;
  const u64 bytes = (u64(m_blockSize) * blockCount + kGrowth - 1) / kGrowth * kGrowth;
  m_region.Reserve(size_t(bytes), kMEMTAG_RsrcSystem);
  plat::InitializeCriticalSection(&m_lock, 0);
  m_lockReady = true;
  std::strncpy(m_name, name != nullptr ? name : "", kNameSize - 1);
  m_name[kNameSize - 1] = 0;
}

bool RegionPool::Owns(const void* block) const {
  const u8* p = static_cast<const u8*>(block);
  return m_region.Base() != nullptr && p >= m_region.Base() && p < m_region.Base() + m_region.CommittedSize();
}

void* RegionPool::Alloc(u32 size) {
  if (size > m_blockSize) return MemAlloc(size, 16, m_region.Tag());
  if (m_locked) plat::EnterCriticalSection(&m_lock);
  void* block = nullptr;
  if (m_freeHead >= 0) {
    u8* head = m_region.Base() + size_t(m_freeHead) * m_blockSize;
    std::memcpy(&m_freeHead, head, sizeof(s32));
    block = head;
  } else {
    if (m_handedOut >= m_fitting) {
      const size_t used = (size_t(m_handedOut) * m_blockSize + 15) & ~size_t(15);
      // With 16 KB blocks the first commit makes four fit. If it fails, m_fitting is unchanged and
      // the block stays null.
      if (m_region.Commit(used + kGrowth)) m_fitting = u32(m_region.CommittedSize() / m_blockSize);
    }
    if (m_handedOut < m_fitting) block = m_region.Base() + size_t(m_handedOut++) * m_blockSize;
  }
  if (block != nullptr) ++m_live;
  if (m_locked) plat::LeaveCriticalSection(&m_lock);
  // Heap blocks are not counted in m_live, and Free does not subtract them either.
  if (block == nullptr && m_heapFallback) block = MemAlloc(m_blockSize, 16, m_region.Tag());
  return block;
}

void RegionPool::Free(void* block) {
  if (block == nullptr) return;
  if (!Owns(block)) {
    MemFree(block);
    return;
  }
  if (m_locked) plat::EnterCriticalSection(&m_lock);
  const s32 index = s32((static_cast<u8*>(block) - m_region.Base()) / m_blockSize);
  // The old head, or -1 at the end of the list, overwrites the start of the block's contents.
  std::memcpy(block, &m_freeHead, sizeof(s32));
  m_freeHead = index;
  --m_live;
  if (m_locked) plat::LeaveCriticalSection(&m_lock);
}

void RegionPool::Destroy() {
  if (m_region.Base() != nullptr) plat::VirtualRelease(m_region.Base());
  m_region = VirtualRegion();
  if (m_lockReady) plat::DeleteCriticalSection(&m_lock);
  m_lockReady = false;
  m_live = 0;
  m_freeHead = -1;
  m_handedOut = 0;
  m_fitting = 0;
}
