// The C run-time heap with the size of every block kept in a 16-byte
// prefix, so that HeapSize answers with the size asked for (the C library
// only knows a rounded-up usable size).
#include "platform/heap.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

struct alignas(16) Prefix {
  std::size_t size;
  std::size_t unused;  // keeps the block behind the prefix 16-aligned
};
static_assert(sizeof(Prefix) == kHeapAlignment, "prefix keeps 16-byte alignment");

Prefix* PrefixOf(const void* block) {
  return static_cast<Prefix*>(const_cast<void*>(block)) - 1;
}

void* Finish(void* raw, std::size_t size) {
  auto* prefix = static_cast<Prefix*>(raw);
  prefix->size = size;
  prefix->unused = 0;
  return prefix + 1;
}

bool TooLarge(std::size_t size) { return size > SIZE_MAX - sizeof(Prefix); }

}  // namespace

void* HeapAlloc(std::size_t size) {
  if (TooLarge(size)) return nullptr;
  void* raw = std::malloc(sizeof(Prefix) + size);
  return raw ? Finish(raw, size) : nullptr;
}

void* HeapRealloc(void* block, std::size_t size) {
  if (!block) return HeapAlloc(size);
  if (size == 0) {
    HeapFree(block);
    return nullptr;
  }
  if (TooLarge(size)) return nullptr;
  void* raw = std::realloc(PrefixOf(block), sizeof(Prefix) + size);
  return raw ? Finish(raw, size) : nullptr;
}

void HeapFree(void* block) {
  if (block) std::free(PrefixOf(block));
}

std::size_t HeapSize(const void* block) {
  return block ? PrefixOf(block)->size : 0;
}

std::size_t HeapUsableSize(const void* block) {
  if (!block) return 0;
  return malloc_usable_size(PrefixOf(block)) - sizeof(Prefix);
}

}  // namespace plat
