// The C run-time heap as the engine allocator sees it: plain blocks from the
// general-purpose heap, and a query that finds again the exact size a block
// was asked for (the allocator derives its statistics from it when a block
// is freed).
//
// Ownership: a block belongs to the caller until HeapFree. Blocks from this
// heap must only be resized with HeapRealloc and freed with HeapFree (never
// with the C library's free).
// Threads: every call may be made from any thread at once.
// Failures: a failed request returns null and leaves nothing changed; there
// are no exceptions and no out-of-memory callbacks at this level.
#pragma once

#include <cstddef>

namespace plat {

// Every block is aligned to 16 bytes.
constexpr std::size_t kHeapAlignment = 16;

// A new block of `size` bytes (0 gives a valid, distinct block), or null.
void* HeapAlloc(std::size_t size);

// Resizes `block` keeping min(old, new) bytes. A null block behaves like
// HeapAlloc; a size of 0 frees the block and returns null. On failure the
// old block stays valid and untouched and null is returned.
void* HeapRealloc(void* block, std::size_t size);

// Returns a block to the heap; null is ignored.
void HeapFree(void* block);

// The size `block` was last requested with (HeapAlloc or HeapRealloc),
// exactly. 0 for null.
std::size_t HeapSize(const void* block);

// The bytes of `block` the caller may actually use, at least HeapSize.
// 0 for null.
std::size_t HeapUsableSize(const void* block);

}  // namespace plat
