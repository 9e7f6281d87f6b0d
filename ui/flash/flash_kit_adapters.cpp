/*
 * Serves the UI kit's memory and file requests from the engine. Plain blocks come straight from
 * the engine allocator, and a failed request tells the out-of-memory handler before null is
 * answered. An aligned block is not the address the engine gave, so it must go back through
 * FreeAligned and a plain one through Free. The debug versions only forward, so either class can
 * release the other's blocks. Opening a file maps the kit's name first, then resolves the result.
 */
#include "ui/flash/flash_kit_adapters.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/memory/memory.h"
#include "resource/files/blob_file.h"
#include "resource/files/file.h"
#include "resource/types/blob.h"

namespace {

constexpr u32 kFlashAlignment = 16;
// The engine block's address, stored in front of an aligned block.
constexpr size_t kStoredPointer = sizeof(void*);

void* Refused() {
  CallOutOfMemoryHandler();
  return nullptr;
}

// Doubles from 1 until the request fits: 24 gives 32, 64 stays 64. Above the largest power size_t
// can hold, the bit is shifted out and the answer is 0, which AllocAligned refuses.
size_t PowerOfTwoAtLeast(size_t alignment) {
  if (alignment == 0) return kFlashAlignment;
  size_t power = 1;
  while (power < alignment && power != 0) power <<= 1;
  return power;
}

}  // namespace

void* FlashMemoryAllocator::Alloc(size_t size) {
  void* block = MemAlloc(size, kFlashAlignment, kMEMTAG_Flash);
  return block != nullptr ? block : Refused();
}

void FlashMemoryAllocator::Free(void* block) {
  if (block != nullptr) MemFree(block);
}

void* FlashMemoryAllocator::Realloc(void* block, size_t size) {
  if (block == nullptr) return Alloc(size);
  // Size 0 is a release, so its null does not call the out-of-memory handler.
  if (size == 0) {
    MemFree(block);
    return nullptr;
  }
  void* moved = MemRealloc(size, block);
  return moved != nullptr ? moved : Refused();
}

void* FlashMemoryAllocator::AllocAligned(size_t size, size_t alignment, size_t extra) {
  const size_t a = PowerOfTwoAtLeast(alignment);
  if (a == 0) return Refused();
  // Engine blocks start on 16 bytes, so up to 16 the padding that brings
  // block + extra onto the alignment is known in advance; a larger
  // alignment may need up to a - 1 bytes more wherever the block lands.
  const size_t padding = a <= kFlashAlignment ? (a - ((extra + kStoredPointer) % a)) % a : a - 1;
  if (size > SIZE_MAX - extra - kStoredPointer - padding) return Refused();
  void* raw = MemAlloc(extra + size + kStoredPointer + padding, kFlashAlignment, kMEMTAG_Flash);
  if (raw == nullptr) return Refused();
  const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  // With 8-byte pointers, raw 0x1000, alignment 16 and extra 4, the padding is 4, the rounded
  // address 0x1010 and the block 0x100C. The pointer then sits at 0x1004, still inside the engine
  // block.
  const uintptr_t x = ((r + extra + kStoredPointer + a - 1) & ~uintptr_t(a - 1)) - extra;
  // Copied bytewise because `extra` can leave this slot off pointer alignment.
  std::memcpy(reinterpret_cast<void*>(x - kStoredPointer), &raw, kStoredPointer);
  return reinterpret_cast<void*>(x);
}

void FlashMemoryAllocator::FreeAligned(void* block) {
  if (block == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<char*>(block) - kStoredPointer, kStoredPointer);
  MemFree(raw);
}

void FlashMemoryDebugAllocator::Free(void* block, u32, const char*, u32) { FlashMemoryAllocator::Free(block); }

void* FlashMemoryDebugAllocator::Alloc(size_t size, u32, const char*, u32) {
  return FlashMemoryAllocator::Alloc(size);
}

void* FlashMemoryDebugAllocator::Realloc(void* block, size_t size, u32, const char*, u32) {
  return FlashMemoryAllocator::Realloc(block, size);
}

void FlashMemoryDebugAllocator::FreeAligned(void* block, u32, const char*, u32) {
  FlashMemoryAllocator::FreeAligned(block);
}

void* FlashMemoryDebugAllocator::AllocAligned(size_t size, size_t alignment, size_t extra, u32, const char*, u32) {
  return FlashMemoryAllocator::AllocAligned(size, alignment, extra);
}

u32 MapFlashPath(const char* path, char (&out)[kFlashPathCapacity]) {
  if (path == nullptr) path = "";
  static constexpr char kShared[] = "/Shared/";
  const char* shared = std::strstr(path, kShared);
  int length = 0;
  if (shared == nullptr) {
    length = std::snprintf(out, sizeof out, "%s", path);
  } else {
    const char* rest = shared + sizeof kShared - 1;
    if (std::strcmp(rest, "ControllerIcons.gfx") == 0) {
      length = std::snprintf(out, sizeof out, "%s", "Data/UI/PC_Keys/Opt/PC_Keys.gfx");
    } else {
      char folder[kFlashPathCapacity];
      // The folder is the name up to its first dot, so "A.b.gfx" goes to folder "A" but keeps its
      // full file name.
      const char* dot = std::strchr(rest, '.');
      size_t n = dot != nullptr ? size_t(dot - rest) : std::strlen(rest);
      if (n > kFlashPathCapacity - 1) n = kFlashPathCapacity - 1;
      std::memcpy(folder, rest, n);
      folder[n] = '\0';
      length = std::snprintf(out, sizeof out, "Data/UI/%s/Opt/%s", folder, rest);
    }
  }
  if (length < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf answers the length the whole text would have had, so a cut path must report 259, what
  // `out` really holds.
  return u32(length) < kFlashPathCapacity ? u32(length) : kFlashPathCapacity - 1;
}

File* OpenFlashFile(const char* kitPath) {
  char mapped[kFlashPathCapacity];
  if (MapFlashPath(kitPath, mapped) == 0) return nullptr;
  const s32 handle = ResolveBlobId(mapped);
  if ((handle & 1) == 0) return nullptr;
  return new BlobFile(handle);
}
