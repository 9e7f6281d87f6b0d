// The 16-byte compare-exchange. On x86-64 it is the cmpxchg16b instruction
// (every 64-bit processor the game runs on has it); GCC emits it inline for
// the legacy __sync builtin when the function is compiled for cx16, where
// the __atomic form would call into libatomic.
#include "platform/interlocked.h"

#include <cstring>

namespace plat {

#if defined(__x86_64__)

__attribute__((target("cx16"))) bool InterlockedCompareExchange128(
    volatile Int128* target, Int128 exchange, Int128* comparand) {
  unsigned __int128 expected, desired;
  std::memcpy(&expected, comparand, sizeof(expected));
  std::memcpy(&desired, &exchange, sizeof(desired));
  auto* word = reinterpret_cast<volatile unsigned __int128*>(target);
  unsigned __int128 seen = __sync_val_compare_and_swap(word, expected, desired);
  if (seen == expected) return true;
  std::memcpy(comparand, &seen, sizeof(seen));
  return false;
}

__attribute__((target("cx16"))) Int128 InterlockedRead128(volatile Int128* target) {
  // A compare-exchange that stores back what it finds is the only atomic
  // 16-byte read; it needs the line writable, which our targets are.
  auto* word = reinterpret_cast<volatile unsigned __int128*>(target);
  unsigned __int128 seen = __sync_val_compare_and_swap(word, 0, 0);
  Int128 result;
  std::memcpy(&result, &seen, sizeof(result));
  return result;
}

#else

bool InterlockedCompareExchange128(volatile Int128* target, Int128 exchange,
                                   Int128* comparand) {
  auto* word = const_cast<Int128*>(target);
  return __atomic_compare_exchange(word, comparand, &exchange, false,
                                   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

Int128 InterlockedRead128(volatile Int128* target) {
  Int128 result;
  __atomic_load(const_cast<Int128*>(target), &result, __ATOMIC_SEQ_CST);
  return result;
}

#endif

}  // namespace plat
