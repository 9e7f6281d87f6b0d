// HandlePool and PoolHandle: numbered slots holding pointers to live
// objects, and weak handles {pool, slot index, generation} to them.
//
// Removing an object bumps its slot's 31-bit generation, so every handle
// taken earlier resolves to null from then on, and the slot is reused by the
// next insertion. Code that may outlive an object keeps a handle, never the
// pointer. The pool does not own the objects. A free slot's value is the
// index of the next free slot (−1 ends the list); its generation word has
// bit 31 set.
//
// Threads: a pool belongs to one thread or to its owner's lock; nothing here
// locks. Failures: resolving a stale, foreign or null handle yields null;
// removing a slot that is already free is ignored. Slot indexes passed to
// Remove must be below SlotCount.
#pragma once

#include <cstdint>

#include "core/containers/array.h"
#include "core/types.h"

struct HandlePoolSlot {
  // An object pointer while live, the next free index while free.
  uintptr_t value;
  // The generation in bits 0-30, the free flag in bit 31.
  u32 generation;
};

class HandlePool {
public:
  static constexpr u32 kFreeFlag = 0x80000000u;
  static constexpr u32 kGenerationMask = 0x7FFFFFFFu;

  // The slot array takes the owner's memory tag.
  explicit HandlePool(u32 tag = kMEMTAG_Container) : m_slots(tag) {}
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // Stores the object in the first free slot, or a new one with generation
  // 0, and returns the slot's index.
  s32 Insert(void* object);
  // Frees the slot: its generation moves on and it heads the free list.
  void Remove(s32 index);
  // From `position` on, the first live slot: its index goes to `position`
  // and is returned, its generation to `generation`. At the end `position`
  // becomes the slot count and `generation` −1.
  s32 NextLive(s32& position, s32& generation) const;

  u32 SlotCount() const { return m_slots.Count(); }
  s32 LiveCount() const { return m_liveCount; }
  s32 FreeHead() const { return m_freeHead; }
  // The object of a live slot (any slot below SlotCount).
  void* Object(s32 index) const { return reinterpret_cast<void*>(m_slots[static_cast<u32>(index)].value); }
  // The generation word of a slot: a handle takes it with bit 31 cleared.
  u32 GenerationWord(s32 index) const { return m_slots[static_cast<u32>(index)].generation; }
  // The raw slots, for inspection and tests.
  Array<HandlePoolSlot>& Slots() { return m_slots; }

private:
  Array<HandlePoolSlot> m_slots;
  s32 m_liveCount = 0;
  s32 m_freeHead = -1;
};

struct PoolHandle {
  HandlePool* pool = nullptr;
  s32 index = -1;
  s32 generation = -1;

  // The object, or null when the handle is null, points past the slots or
  // its generation is not the slot's (removed, or never this slot's).
  static void* Resolve(const PoolHandle& handle);
  // The handle of a live slot of `pool`: its index and current generation.
  static PoolHandle Of(HandlePool& pool, s32 index) {
    return {&pool, index, static_cast<s32>(pool.GenerationWord(index) & HandlePool::kGenerationMask)};
  }
};
