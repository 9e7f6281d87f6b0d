/*
 * Serves memory from one source fixed at construction: the caller's block as an arena, or hooks or
 * malloc when no usable block is given. An ordered map holds the arena's free ranges by offset.
 * Alloc cuts from the front of the first range that fits and stores the cut's size ahead of the
 * returned pointer, where Free reads it back.
 */
#include "platform/audiokit/kit_memory.h"

#include <cstdlib>

namespace audiokit {

namespace {

constexpr size_t kAlign = 16;
// Each arena block starts with its size, padded to the alignment.
constexpr size_t kHeader = 16;

size_t RoundUp(size_t value) { return (value + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

KitMemory::KitMemory(void* block, size_t length, const MemoryHooks* hooks) {
  if (hooks != nullptr) m_hooks = *hooks;
  // Aligning can skip up to 15 bytes, so 32 still leave a whole 16-byte unit.
  if (block != nullptr && length >= 2 * kAlign) {
    // Align the arena's start; the bytes before it are never used.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kAlign - 1) & ~uintptr_t(kAlign - 1);
    const size_t skipped = size_t(start - reinterpret_cast<uintptr_t>(block));
    m_arena = reinterpret_cast<uint8_t*>(start);
    m_arenaLength = (length - skipped) & ~(kAlign - 1);
    m_free[0] = m_arenaLength;
  }
}

KitMemory::~KitMemory() = default;

void* KitMemory::Alloc(size_t size) {
  if (size == 0) size = 1;
  if (m_arena == nullptr) {
    void* block = m_hooks.alloc != nullptr ? m_hooks.alloc(size, m_hooks.user) : std::malloc(size);
    if (block != nullptr) m_inUse += size;
    return block;
  }
  // Tested before rounding, so that a huge size cannot wrap to a small one.
  if (size > m_arenaLength) return nullptr;
  // 20 bytes round to 32 and take 48 with the header; every cut and remainder stays a multiple of
  // 16.
  const size_t need = RoundUp(size) + kHeader;
  for (auto it = m_free.begin(); it != m_free.end(); ++it) {
    if (it->second < need) continue;
    const size_t offset = it->first;
    const size_t rest = it->second - need;
    m_free.erase(it);
    if (rest != 0) m_free[offset + need] = rest;
    uint8_t* base = m_arena + offset;
    *reinterpret_cast<size_t*>(base) = need;
    m_inUse += need;
    return base + kHeader;
  }
  return nullptr;
}

void KitMemory::Free(void* block) {
  if (block == nullptr) return;
  uint8_t* bytes = static_cast<uint8_t*>(block);
  if (m_arena == nullptr || bytes < m_arena || bytes >= m_arena + m_arenaLength) {
    if (m_hooks.free != nullptr) {
      m_hooks.free(block, m_hooks.user);
    } else {
      std::free(block);
    }
    return;
  }
  uint8_t* base = bytes - kHeader;
  size_t offset = size_t(base - m_arena);
  size_t size = *reinterpret_cast<size_t*>(base);
  m_inUse -= size;
  auto next = m_free.lower_bound(offset);
  if (next != m_free.end() && offset + size == next->first) {
    size += next->second;
    // erase gives the following range, so std::prev below still finds the one before this block.
    next = m_free.erase(next);
  }
  if (next != m_free.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += size;
      return;
    }
  }
  m_free[offset] = size;
}

}  // namespace audiokit
