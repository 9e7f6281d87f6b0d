/*
 * Writes an object graph as one image of root, primary and secondary bytes, and builds it back
 * from two memory blocks. Three parameter words carry the alignment and sizes from Write to
 * LayoutSegments, which allocates one block for header, root and primary bytes and another for the
 * secondary bytes. Construct lets BuildInPlace create the objects inside a PointerContext load,
 * then frees the second block and, on success, keeps the first. The two memory variants run the
 * same steps on a byte array.
 */
#include "resource/bundles/rs_bundle.h"

#include <cstring>

#include "core/memory/memory.h"
#include "resource/bundles/pointer_context.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"

namespace {

u32 RoundUpToBundleAlignment(u32 value, u32 alignment) { return (value + alignment - 1) / alignment * alignment; }

u32 BundleParamWord(const u8* params, u32 index) {
  u32 word;
  std::memcpy(&word, params + 4 * index, 4);
  return word;
}

bool WriteBundleBytes(File* file, const void* bytes, u32 count) {
  if (count == 0) return true;
  return file->Write(bytes, count) == s32(count);
}

}  // namespace

void RsBundle::Free(RsBundleHeader* header) {
  if (header == nullptr) return;
  // Destructors run before the block is freed, because the objects they act on can lie inside it.
  // The list is an allocation of its own.
  if (RsBundleDestructor* list = header->destructors) {
    for (RsBundleDestructor* entry = list; entry->function != nullptr; ++entry) entry->function(entry->user);
    MemDelete(list);
    header->destructors = nullptr;
  }
  MemFree(header);
}

void BundleWriter::Align(u32 alignment, BundleStream& stream) {
  if (alignment == 0) return;
  // Recorded even when no padding is needed: offsets inside the stream are aligned only if the
  // loaded block starts at least this aligned.
  if (alignment > stream.largestAlignment) stream.largestAlignment = alignment;
  const u32 count = stream.bytes.Count();
  const u32 rounded = RoundUpToBundleAlignment(count, alignment);
  if (rounded == count) return;
  stream.bytes.SetCount(rounded);
  if (stream.bytes.Count() == rounded) std::memset(stream.bytes.Data() + count, 0, rounded - count);
}

// The low byte of the first word is the alignment and the upper 24 bits are the root size, so
// 0x7010 means alignment 16 and root size 112.
RsBundleParams RsBundleParams::Decode(const u8* params) {
  const u32 word0 = BundleParamWord(params, 0);
  return RsBundleParams{word0 & 0xFFu, word0 >> 8, BundleParamWord(params, 1), BundleParamWord(params, 2)};
}

void RsBundleManagerBase::LayoutSegments(const u8* params, u32, Array<RsLoadSegment>& segments) {
  const RsBundleParams p = RsBundleParams::Decode(params);
  const u32 alignment = p.alignment < 4 ? 4 : p.alignment;
  // Summed in 64 bits so that sizes past the 32-bit range are refused instead of wrapping to a
  // small allocation.
  const u64 firstSize = u64(RsBundleHeader::kSize) + p.rootSize + p.primarySize;
  // An empty secondary part still gets one byte, since Construct takes a null block as a missing
  // piece.
  const u32 secondSize = p.secondarySize == 0 ? 1 : p.secondarySize;
  void* first = firstSize <= 0xFFFFFFFFu ? MemAlloc(size_t(firstSize), alignment, m_memoryTag) : nullptr;
  void* second = first != nullptr ? MemAlloc(secondSize, alignment, m_memoryTag) : nullptr;
  if (first == nullptr || second == nullptr) {
    if (first != nullptr) MemFree(first);
    CallOutOfMemoryHandler();
    return;
  }
  std::memset(first, 0, RsBundleHeader::kSize);
  segments.PushBack(RsLoadSegment{static_cast<u8*>(first) + RsBundleHeader::kSize, 0, p.rootSize + p.primarySize});
  segments.PushBack(RsLoadSegment{static_cast<u8*>(second), 0, p.secondarySize});
}

// Does nothing because Construct has by then dealt with both blocks: the second is freed, and the
// first is kept or freed.
void RsBundleManagerBase::ReleaseSegments(Array<RsLoadSegment>&) {}

void RsBundleManagerBase::FreeSegments(Array<RsLoadSegment>& segments) {
  if (segments.IsEmpty()) return;
  if (segments[0].base != nullptr) MemFree(segments[0].base - RsBundleHeader::kSize);
  if (segments.Count() > 1 && segments[1].base != nullptr) MemFree(segments[1].base);
}

void* RsBundleManagerBase::Construct(RsCacheHelper&, const RsTypeDescriptor*, const u8* params, MemFile*,
                                     Array<MemFile*>& mainFiles, File*) {
  u8* first = mainFiles.Count() > 0 && mainFiles[0] != nullptr
                  ? mainFiles[0]->GetBuffer() + mainFiles[0]->Tell()
                  : nullptr;
  u8* second = mainFiles.Count() > 1 && mainFiles[1] != nullptr ? mainFiles[1]->GetBuffer() : nullptr;
  if (first == nullptr || second == nullptr) {
    // The pieces are not the ones LayoutSegments made: nothing is built,
    // and what came is freed here (ReleaseSegments keeps blocks).
    if (first != nullptr) MemFree(first - RsBundleHeader::kSize);
    if (second != nullptr) MemFree(second);
    return nullptr;
  }
  const RsBundleParams p = RsBundleParams::Decode(params);
  auto* header = reinterpret_cast<RsBundleHeader*>(first - RsBundleHeader::kSize);
  // Set before BeginLoad, since AddFixup compares object addresses with this size.
  header->size = p.primarySize + p.rootSize + RsBundleHeader::kSize;
  header->destructors = nullptr;

  PointerContext::BeginLoad(header);
  void* root = first;
  void* object = BuildInPlace(root, RsBundleImages{first + p.rootSize, second, p.primarySize, p.secondarySize, p.rootSize});
  // Read before EndLoad, which discards the context and its failed flag. EndLoad must still run on
  // failure, because it attaches the destructor list that RsBundle::Free uses.
  const bool failed = PointerContext::Failed();
  PointerContext::EndLoad();
  // The secondary image lives only for the build, so nothing BuildInPlace leaves behind may point
  // into it.
  MemFree(second);
  if (failed) {
    // A pointer named a block that cannot exist: what was built is
    // destroyed and the load fails.
    RsBundle::Free(header);
    return nullptr;
  }
  if (object == nullptr) RsBundle::Free(header);
  return object;
}

bool RsBundleManagerBase::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object,
                                u8* outParams, File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  BundleWriter writer;
  PointerContext::BeginWrite();
  void* root = nullptr;
  u32 rootSize = 0;
  u32 rootAlignment = 0;
  const bool written = WriteInPlace(object, writer, &root, &rootSize, &rootAlignment);
  // Closed before the result is tested, so a failed write leaves no context open on this thread.
  PointerContext::EndWrite();
  if (!written) {
    if (root != nullptr) MemFree(root);
    return false;
  }
  u32 alignment = rootAlignment < 16 ? 16 : rootAlignment;
  if (writer.primary.largestAlignment > alignment) alignment = writer.primary.largestAlignment;
  if (writer.secondary.largestAlignment > alignment) alignment = writer.secondary.largestAlignment;
  // The alignment travels in 8 bits of the load parameters.
  if (alignment > 0x80u || (alignment & (alignment - 1)) != 0) {
    if (root != nullptr) MemFree(root);
    return false;
  }
  // With a root of 100 bytes and alignment 16 this gives 112, so 12 zero bytes follow the root and
  // the first word becomes 0x7010. The padding puts the primary bytes at an aligned offset from
  // the root.
  const u32 roundedRoot = RoundUpToBundleAlignment(rootSize, alignment);
  BundleWriter::Align(alignment, writer.primary);

  const u32 words[4] = {alignment | (roundedRoot << 8), writer.primary.bytes.Count(), writer.secondary.bytes.Count(), 0};
  std::memcpy(outParams, words, 12);

  // The root is written at its own size and padded with zeros, so a root
  // block allocated at its exact size is never read past its end.
  static const u8 kZeros[256] = {};
  bool ok = WriteBundleBytes(mainFile, root, rootSize);
  for (u32 left = roundedRoot - rootSize; ok && left > 0;) {
    const u32 n = left < sizeof(kZeros) ? left : u32(sizeof(kZeros));
    ok = WriteBundleBytes(mainFile, kZeros, n);
    left -= n;
  }
  ok = ok && WriteBundleBytes(mainFile, writer.primary.bytes.Data(), writer.primary.bytes.Count());
  ok = ok && WriteBundleBytes(mainFile, writer.secondary.bytes.Data(), writer.secondary.bytes.Count());
  if (root != nullptr) MemFree(root);
  return ok;
}

bool RsBundleManagerBase::WriteToMemory(void* object, u32 params[3], Array<u8>& bytes) {
  MemFile* file = MemFile::CreateGrowable("bundle");
  if (file == nullptr) return false;
  RsCacheHelper helper(kRsNullHandle);
  u8 words[16] = {};
  const bool written = Write(helper, nullptr, nullptr, object, words, nullptr, file);
  if (written) {
    std::memcpy(params, words, 12);
    const u32 size = file->GetSize();
    bytes.SetCount(size);
    if (bytes.Count() == size && size != 0) std::memcpy(bytes.Data(), file->GetBuffer(), size);
  }
  // Compares the counts again in case SetCount fell short, and does so before the file is deleted.
  const bool complete = written && bytes.Count() == file->GetSize();
  delete file;
  return complete;
}

void* RsBundleManagerBase::ConstructFromMemory(const u32 params[3], const u8* bytes, u32 size) {
  u8 words[16] = {};
  std::memcpy(words, params, 12);
  const RsBundleParams p = RsBundleParams::Decode(words);
  // For sizes 112, 48 and 20 the input must be exactly 180 bytes: 160 go to the first block and 20
  // to the second.
  if (u64(p.rootSize) + p.primarySize + p.secondarySize != size) return nullptr;
  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  LayoutSegments(words, size, segments);
  // LayoutSegments reports a failed allocation by adding no segments.
  if (segments.Count() != 2) return nullptr;
  const u32 first = p.rootSize + p.primarySize;
  if (first != 0) std::memcpy(segments[0].base, bytes, first);
  if (p.secondarySize != 0) std::memcpy(segments[1].base, bytes + first, p.secondarySize);
  MemFile firstFile("bundle", segments[0].base, first, first, false, false);
  MemFile secondFile("bundle", segments[1].base, p.secondarySize, p.secondarySize, false, false);
  Array<MemFile*> files(kMEMTAG_RsrcSystem);
  files.PushBack(&firstFile);
  files.PushBack(&secondFile);
  RsCacheHelper helper(kRsNullHandle);
  void* object = Construct(helper, nullptr, words, nullptr, files, nullptr);
  ReleaseSegments(segments);
  return object;
}
