// Counts heap blocks by standing in for malloc, calloc and realloc in the
// benchmark program and passing each call on to the C library's own.
#include <atomic>
#include <cstddef>

#include "bench/support/allocation_count.h"

#if defined(KW_SANITIZE) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void StartCountingAllocations() {}
std::int64_t StopCountingAllocations() { return -1; }

#else

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_allocations{0};

void CountAllocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
  CountAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  CountAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  CountAllocation();
  return __libc_realloc(block, size);
}
}

void StartCountingAllocations() {
  g_allocations.store(0);
  g_counting.store(true);
}

std::int64_t StopCountingAllocations() {
  g_counting.store(false);
  return g_allocations.load();
}

#endif
