// Blob: the raw-data resource type ("Blob", any extension): a block of
// bytes loaded as it is stored, for code that wants plain file contents
// (clump databases, script sources, movies).
//
// BlobRsManager builds a Blob by taking over the block its load filled: it
// lays out one block of the main size (tag 35 "Rsrc System") and, once the
// bytes are in, the Blob owns that block; destroying the Blob frees it.
//
// Registration: RegisterResourceTypes (resource_types.h) registers the
// type before any thread starts. Threads: as every manager (rs_manager.h).
// Failures: a block that cannot be allocated gives no segment, and the
// load fails.
#pragma once

#include "core/types.h"
#include "resource/types/rs_manager.h"

struct RsTypeDescriptor;
template <class T>
struct RsTypeOf;

struct Blob {
  static constexpr const char* kTypeName = "Blob";

  u32 size;
  u8* bytes;
  // The engine block the bytes live in (bytes may start inside it).
  void* block;
};

template <>
struct RsTypeOf<Blob> {
  static RsTypeDescriptor* Descriptor();
};

class BlobRsManager : public RsManager {
public:
  // Blobs are only ever loaded: null.
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  // Frees the bytes' block and the Blob.
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  // A Blob of the segment's size over its bytes at the file's position;
  // the Blob takes the segment's block over.
  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override;
  // Writes the bytes to the main file.
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // One block of the main size, the only segment.
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  // Nothing: the block now belongs to the Blob.
  void ReleaseSegments(Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  u32 GetMemorySize(const void* object) override;
};

// The handle of the Blob of that name under the resolver lock; -16 for an
// empty or unknown name.
s32 ResolveBlobId(const char* name);
