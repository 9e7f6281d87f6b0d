#include "core/containers/handle_pool.h"

s32 HandlePool::Insert(void* object) {
  if (m_freeHead < 0) {
    HandlePoolSlot* slot = m_slots.PushBackSlot();
    if (!slot) return -1;  // no memory: nothing inserted
    slot->value = reinterpret_cast<uintptr_t>(object);
    slot->generation = 0;
    ++m_liveCount;
    return static_cast<s32>(m_slots.Count() - 1);
  }
  const s32 index = m_freeHead;
  HandlePoolSlot& slot = m_slots[static_cast<u32>(index)];
  m_freeHead = static_cast<s32>(static_cast<intptr_t>(slot.value));
  slot.generation &= kGenerationMask;
  slot.value = reinterpret_cast<uintptr_t>(object);
  ++m_liveCount;
  return index;
}

void HandlePool::Remove(s32 index) {
  HandlePoolSlot& slot = m_slots[static_cast<u32>(index)];
  // A second removal would link the slot into the free list twice and count
  // it out twice.
  if (slot.generation & kFreeFlag) return;
  slot.generation = (slot.generation + 1) | kFreeFlag;
  slot.value = static_cast<uintptr_t>(static_cast<intptr_t>(m_freeHead));
  m_freeHead = index;
  --m_liveCount;
}

s32 HandlePool::NextLive(s32& position, s32& generation) const {
  const s32 count = static_cast<s32>(m_slots.Count());
  for (s32 i = position < 0 ? 0 : position; i < count; ++i) {
    const u32 word = m_slots[static_cast<u32>(i)].generation;
    if ((word & kFreeFlag) == 0) {
      position = i;
      generation = static_cast<s32>(word);
      return i;
    }
  }
  position = count;
  generation = -1;
  return count;
}

void* PoolHandle::Resolve(const PoolHandle& handle) {
  if (!handle.pool || static_cast<u32>(handle.index) >= handle.pool->SlotCount()) return nullptr;
  // Compared with the whole word: a free slot's word has bit 31 set, so it
  // never matches a handle's 31-bit generation.
  if (static_cast<u32>(handle.generation) != handle.pool->GenerationWord(handle.index)) return nullptr;
  return handle.pool->Object(handle.index);
}
