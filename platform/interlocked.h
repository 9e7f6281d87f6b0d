// Interlocked operations: atomic read-modify-write on plain integers and
// pointers that other threads read and write with these same operations.
//
// Every operation is a full barrier (sequentially consistent), as the
// engine's lock-free code expects. Targets must be naturally aligned.
// Return values follow the engine's long-standing conventions:
// Increment/Decrement return the new value; Exchange, ExchangeAdd and
// CompareExchange return the value before the operation.
//
// The 128-bit compare-exchange is there for lock-free stacks whose head is
// a pointer plus a change count: on a 64-bit system that pair no longer fits
// in 64 bits.
#pragma once

#include <cstdint>

namespace plat {

// --- 32-bit ---------------------------------------------------------------

inline std::int32_t InterlockedIncrement(volatile std::int32_t* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline std::int32_t InterlockedDecrement(volatile std::int32_t* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline std::int32_t InterlockedExchange(volatile std::int32_t* target,
                                        std::int32_t value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline std::int32_t InterlockedExchangeAdd(volatile std::int32_t* target,
                                           std::int32_t value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline std::int32_t InterlockedCompareExchange(volatile std::int32_t* target,
                                               std::int32_t exchange,
                                               std::int32_t comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false,
                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // holds the value seen, equal to the old comparand on success
}
inline std::int32_t InterlockedRead(const volatile std::int32_t* target) {
  return __atomic_load_n(target, __ATOMIC_SEQ_CST);
}

// --- 64-bit ---------------------------------------------------------------

inline std::int64_t InterlockedIncrement64(volatile std::int64_t* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline std::int64_t InterlockedDecrement64(volatile std::int64_t* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline std::int64_t InterlockedExchange64(volatile std::int64_t* target,
                                          std::int64_t value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline std::int64_t InterlockedExchangeAdd64(volatile std::int64_t* target,
                                             std::int64_t value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline std::int64_t InterlockedCompareExchange64(volatile std::int64_t* target,
                                                 std::int64_t exchange,
                                                 std::int64_t comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false,
                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline std::int64_t InterlockedRead64(const volatile std::int64_t* target) {
  return __atomic_load_n(target, __ATOMIC_SEQ_CST);
}

// --- Pointers -------------------------------------------------------------

inline void* InterlockedExchangePointer(void* volatile* target, void* value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* target,
                                               void* exchange,
                                               void* comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false,
                              __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline void* InterlockedReadPointer(void* const volatile* target) {
  return __atomic_load_n(target, __ATOMIC_SEQ_CST);
}

// --- 128-bit --------------------------------------------------------------

struct alignas(16) Int128 {
  std::uint64_t low;   // e.g. the pointer
  std::uint64_t high;  // e.g. the change count
};

// Atomically: if *target equals *comparand, store `exchange` and return
// true; otherwise copy the current *target into *comparand and return
// false. `target` must be 16-byte aligned. Lock-free on x86-64.
bool InterlockedCompareExchange128(volatile Int128* target, Int128 exchange,
                                   Int128* comparand);

// An atomic read of all 16 bytes.
Int128 InterlockedRead128(volatile Int128* target);

// --- Fences ---------------------------------------------------------------

// Earlier stores become visible before later stores.
inline void StoreFence() { __atomic_thread_fence(__ATOMIC_RELEASE); }
// Earlier loads complete before later loads.
inline void LoadFence() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
// Full barrier.
inline void MemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

}  // namespace plat
