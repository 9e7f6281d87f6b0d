/*
 * Holds a loaded file's raw bytes without copying them. LayoutSegments allocates the one block,
 * the load fills it, and Load wraps it in a Blob that takes it over, so from then on DestroyObject
 * frees it. FreeSegments is for a block that still belongs to its segment; no block may go through
 * both.
 */
#include "resource/types/blob.h"

#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

BlobRsManager g_blobManager;

// The 32-bit record {size, bytes}: a constant, never sizeof (see the
// descriptor's comment).
constexpr u32 kBlobObjectSize = 8;

RsTypeDescriptor g_blobDescriptor{"Blob",       "*",   "Arbitrary blobs of data", kBlobObjectSize,
                                  kRSC_Interface, 0x557, 0,                         kRSK_Native,
                                  &g_blobManager};

}  // namespace

RsTypeDescriptor* RsTypeOf<Blob>::Descriptor() { return &g_blobDescriptor; }

void* BlobRsManager::CreateObject(const RsTypeDescriptor*) { return nullptr; }

void BlobRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  Blob* blob = static_cast<Blob*>(object);
  // Only the block is freed, because bytes may point into the middle of it.
  if (blob->block != nullptr) MemFree(blob->block);
  MemFree(blob);
}

void* BlobRsManager::Load(const RsTypeDescriptor*, const u8*, MemFile& segment) {
  Blob* blob = static_cast<Blob*>(MemNew(sizeof(Blob), kMEMTAG_RsrcSystem));
  if (blob == nullptr) return nullptr;
  // The position and the buffer address are read before ReleaseBuffer, which makes the segment
  // give the block up.
  const s64 position = segment.Tell();
  blob->size = u32(segment.GetSize());
  blob->bytes = segment.GetBuffer() + position;
  blob->block = segment.ReleaseBuffer();
  return blob;
}

bool BlobRsManager::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                          File*, File* mainFile) {
  const Blob* blob = static_cast<const Blob*>(object);
  if (blob == nullptr || mainFile == nullptr) return false;
  // An empty blob succeeds without a write; otherwise a short write counts as failure.
  return blob->size == 0 || mainFile->Write(blob->bytes, blob->size) == s32(blob->size);
}

void BlobRsManager::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  void* block = MemAlloc(mainSize, 16, kMEMTAG_RsrcSystem);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

void BlobRsManager::ReleaseSegments(Array<RsLoadSegment>&) {}

void BlobRsManager::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Cleared so that a second call does not free the block again.
    segment.base = nullptr;
  }
}

// Counts the payload only, not the Blob record itself.
u32 BlobRsManager::GetMemorySize(const void* object) {
  return object != nullptr ? static_cast<const Blob*>(object)->size : 0;
}

s32 ResolveBlobId(const char* name) { return ResolveResourceIdLocked(name, &g_blobDescriptor); }
