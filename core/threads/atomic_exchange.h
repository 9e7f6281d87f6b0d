// AtomicExchangePointer: swaps a pointer slot that several threads share
// and answers what it held, so that exactly one thread takes any value put
// there (a writer can take an object out of the slot while it uses it and
// put it back afterwards).
//
// Threads: any; the slot must only be written through this call (or other
// atomic operations) while threads share it. Nothing here can fail.
#pragma once

#include <atomic>

template <class T>
T* AtomicExchangePointer(T** slot, T* value) {
  std::atomic_ref<T*> shared(*slot);
  T* old = shared.load(std::memory_order_relaxed);
  // The loop retries until no other thread changed the slot between the
  // read and the store; `old` is refreshed by every failed attempt.
  while (!shared.compare_exchange_weak(old, value, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
  return old;
}
