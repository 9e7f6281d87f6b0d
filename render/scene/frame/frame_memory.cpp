#include "render/scene/frame/frame_memory.h"

#include <atomic>

#include "core/memory/memory.h"
#include "platform/sync.h"
#include "platform/virtual_memory.h"

namespace {

std::atomic<u32> g_peak{0};
std::atomic<u32> g_lastDropped{0};

// The three regions and the lock over their slots; made on first use,
// kept for the process (address space only: nothing is committed while a
// region rests in its slot).
struct FramePool {
  plat::CriticalSection lock;
  FrameMemory regions[kFrameMemoryPoolSize];
  FrameMemory* slots[kFrameMemoryPoolSize];

  FramePool() {
    plat::InitializeCriticalSection(&lock, 0);
    for (u32 i = 0; i < kFrameMemoryPoolSize; ++i) slots[i] = &regions[i];
  }
  ~FramePool() { plat::DeleteCriticalSection(&lock); }
};

FramePool& Pool() {
  static FramePool pool;
  return pool;
}

void RaisePeak(u32 used) {
  u32 seen = g_peak.load(std::memory_order_relaxed);
  while (used > seen && !g_peak.compare_exchange_weak(seen, used, std::memory_order_relaxed)) {
  }
}

}  // namespace

FrameMemory::FrameMemory() { m_region.Reserve(kRegionSize, kMEMTAG_SceneGraph); }

FrameMemory::~FrameMemory() {
  if (m_region.Base() != nullptr) plat::VirtualRelease(m_region.Base());
}

void* FrameMemory::Allocate(size_t size) {
  const size_t offset = (size_t(m_used) + (kAlignment - 1)) & ~size_t(kAlignment - 1);
  const size_t end = offset + size;
  if (end > m_region.ReservedSize() || (m_region.CommittedSize() < end && !m_region.Commit(end))) {
    ++m_dropped;
    return nullptr;
  }
  m_used = u32(end);
  RaisePeak(m_used);
  return m_region.Base() + offset;
}

void FrameMemory::Reset() {
  if (m_used != 0 || m_dropped != 0) g_lastDropped.store(m_dropped, std::memory_order_relaxed);
  // Pages stay committed (no protection change, no unmapping). Those this
  // frame did not use go back to the system; those it used stay for the
  // next frame, which is about as large: touching given-back pages again
  // costs a fault each, more than the frame's own work on them.
  const size_t page = plat::PageSize();
  const size_t keep = (size_t(m_used) + page - 1) & ~(page - 1);
  if (m_region.CommittedSize() > keep)
    plat::VirtualDiscard(m_region.Base() + keep, m_region.CommittedSize() - keep);
  m_used = 0;
  m_dropped = 0;
}

FrameMemory* TakeFrameMemory() {
  FramePool& pool = Pool();
  plat::CriticalSectionLock hold(&pool.lock);
  for (FrameMemory*& slot : pool.slots) {
    if (slot == nullptr) continue;
    FrameMemory* memory = slot;
    slot = nullptr;
    return memory;
  }
  return nullptr;
}

void ReturnFrameMemory(FrameMemory* memory) {
  if (memory == nullptr) return;
  FramePool& pool = Pool();
  plat::CriticalSectionLock hold(&pool.lock);
  for (FrameMemory*& slot : pool.slots) {
    if (slot != nullptr) continue;
    slot = memory;
    return;
  }
}

FrameMemoryStats GetFrameMemoryStats() {
  return {g_peak.load(std::memory_order_relaxed), g_lastDropped.load(std::memory_order_relaxed)};
}
