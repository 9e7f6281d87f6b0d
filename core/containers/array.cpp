/*
 * Sizes, trims and hands over untyped array storage; trimming goes through the same capacity
 * change as growth, while stealing only moves the three words.
 */
#include "core/containers/array.h"

u32 ArrayGrowthCapacity(u32 n) {
  if (n < 4) return 4;
  if (n < 32) {
    u32 p = 8;
    while (p <= n) p <<= 1;
    return p;
  }
  return n + (3 * n) / 8 + 16;
}

void ArrayBase::SetCapacityRaw(u32 n, u32 elementSize) {
  u32 capacity = Capacity();
  if (n == capacity) return;
  u32 count = Count();
  if (!OwnsStorage() && n <= capacity) {
    if (count > n) SetCountRaw(n);
    return;
  }
  // The old storage is freed only once the new block exists, so a failed
  // allocation leaves the array as it was.
  void* fresh = MemReallocElements(n, Tag(), false, m_data, elementSize, count);
  if (n > 0 && !fresh) return;
  if (OwnsStorage() && m_data) MemFree(m_data);
  m_data = fresh;
  // Keeping only the keep-capacity bit drops the not-owned bit, so a block that replaced borrowed
  // room is later freed.
  m_capacity = (m_capacity & kKeepCapacity) | n;
  if (count > n) SetCountRaw(n);
}

void ArrayBase::ShrinkRaw(u32 elementSize) {
  if (KeepsCapacity()) return;
  u32 count = Count();
  if (count == 0) {
    SetCapacityRaw(0, elementSize);
    return;
  }
  u32 spare = Capacity() - count;
  // For 10 elements G is 16, so trimming starts at capacity 43.
  if (spare > 2 * ArrayGrowthCapacity(count)) SetCapacityRaw(count, elementSize);
}

bool ArrayBase::StealRaw(ArrayBase& other) {
  if (!other.OwnsStorage()) return false;
  // Overwrites this array's tag and pointer, so owned storage must already have been released by
  // the caller.
  m_count = other.m_count;
  m_capacity = other.m_capacity & ~kKeepCapacity;
  m_data = other.m_data;
  other.m_count &= kTagMask;
  other.m_capacity &= kKeepCapacity;
  other.m_data = nullptr;
  return true;
}
