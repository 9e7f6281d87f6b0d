// What the engine lends the UI kit: memory, file names and files.
//
// FlashMemoryAllocator: every kit block comes from the engine allocator
// under the Flash tag (52), 16-byte aligned. Aligned blocks over-allocate
// and keep the engine block's address in the 8 bytes before the block
// handed out, which FreeAligned reads back. A refused request calls the
// out-of-memory handler and answers null. FlashMemoryDebugAllocator is the
// same behind the kit's debug signature (block kind, file and line are
// ignored). Both are stateless and callable from any thread (the engine
// allocator is thread-safe).
//
// MapFlashPath turns the kit's file names into resource names: a name
// holding "/Shared/" points at a per-movie folder ("/Shared/Fonts.gfx" ->
// "Data/UI/Fonts/Opt/Fonts.gfx"; the key-icon movie
// "/Shared/ControllerIcons.gfx" -> "Data/UI/PC_Keys/Opt/PC_Keys.gfx"); any
// other name is kept. Results are cut to 259 characters.
//
// OpenFlashFile maps a kit name, resolves it as a Blob under the name lock
// and opens a BlobFile over it (null when it does not resolve); the kit
// reads it through GDelegatedFile_KW (flash_kit.h).
#pragma once

#include <cstddef>

#include "core/types.h"

class File;

class FlashMemoryAllocator {
public:
  static void* Alloc(size_t size);
  static void Free(void* block);
  // Null block: a new one; size 0: frees and answers null.
  static void* Realloc(void* block, size_t size);
  // `size` bytes whose address + `extra` is a multiple of `alignment` (a
  // power of two; others round up to one, 0 counts as 16).
  static void* AllocAligned(size_t size, size_t alignment, size_t extra);
  // Null does nothing.
  static void FreeAligned(void* block);
};

class FlashMemoryDebugAllocator {
public:
  static void Free(void* block, u32 blockKind, const char* file, u32 line);
  static void* Alloc(size_t size, u32 blockKind, const char* file, u32 line);
  static void* Realloc(void* block, size_t size, u32 blockKind, const char* file, u32 line);
  static void FreeAligned(void* block, u32 blockKind, const char* file, u32 line);
  static void* AllocAligned(size_t size, size_t alignment, size_t extra, u32 blockKind, const char* file,
                            u32 line);
};

// Room for a mapped path and its terminator.
constexpr u32 kFlashPathCapacity = 260;
// Writes the mapped form of `path` (null reads as "") into `out`, which
// holds kFlashPathCapacity bytes; answers its length.
u32 MapFlashPath(const char* path, char (&out)[kFlashPathCapacity]);

// A BlobFile over the Blob the mapped name resolves to, or null.
File* OpenFlashFile(const char* kitPath);
