// Load-in-place bundles: a resource stored as one byte image that is read
// straight into one memory block and turned into live objects without
// parsing.
//
// A loaded bundle is one block: a 128-byte RsBundleHeader, the root block
// (the object the type builds in place), then the primary image. The
// secondary image lives in a separate block only while the object is
// built. The load parameters (three words of the manager's 16 bytes):
//   word 0: bits 0-7 the bundle alignment, bits 8-31 the root block size;
//   word 1: the primary image size; word 2: the secondary image size.
// The stored data are the root block, the primary and the secondary image.
//
// RsBundleManager<T> is the manager of such a type; the type supplies
// BuildInPlace, WriteInPlace, DestroyObject and GetMemorySize. Its
// DestroyObject ends with RsBundle::Free of the bundle the object lives in.
//
// Threads: as every manager (rs_manager.h). Failures: a block that cannot
// be allocated calls the out-of-memory handler and gives no pieces; an
// image whose pointers name impossible blocks is refused (Construct frees
// the bundle, running the destructors of what was built, and answers
// null).
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class PointerContext;

// One destructor: the function is called with the user word.
struct RsBundleDestructor {
  void (*function)(void* user);
  void* user;
};

struct RsBundleHeader {
  static constexpr u32 kSize = 128;
  u32 size;  // primary image + root block + 128
  u32 reserved;
  // Ended by an entry whose function is null; null for none.
  RsBundleDestructor* destructors;
  u8 free[kSize - 16];
};
static_assert(sizeof(RsBundleHeader) == RsBundleHeader::kSize, "the bundle header is 128 bytes");

namespace RsBundle {
// Runs the destructor list in order, frees it, then frees the block.
void Free(RsBundleHeader* header);
// The header of a bundle whose root block is at `root`.
inline RsBundleHeader* HeaderOfRoot(void* root) {
  return reinterpret_cast<RsBundleHeader*>(static_cast<u8*>(root) - RsBundleHeader::kSize);
}
}  // namespace RsBundle

// One output stream of a bundle writer.
struct BundleStream {
  Array<u8> bytes{kMEMTAG_Container};
  u32 largestAlignment = 1;
  // Stored data of this platform are little-endian: never swapped.
  bool byteSwap = false;
};

struct BundleWriter {
  BundleStream primary;
  BundleStream secondary;

  // Pads the stream with zeros to a multiple of `alignment` (a power of
  // two) and remembers the largest alignment asked for.
  static void Align(u32 alignment, BundleStream& stream);
};

// What BuildInPlace gets beside its root block: both images with the sizes
// the load parameters gave them, and the root block's size.
struct RsBundleImages {
  u8* primary;
  u8* secondary;
  u32 primarySize = 0;
  u32 secondarySize = 0;
  u32 rootSize = 0;
};

// The three load-parameter words of a bundle.
struct RsBundleParams {
  u32 alignment;
  u32 rootSize;
  u32 primarySize;
  u32 secondarySize;
  static RsBundleParams Decode(const u8* params);
};

class RsBundleManagerBase : public RsManager {
public:
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  // Nothing: the first block became the loaded bundle.
  void ReleaseSegments(Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;

  // The whole round of the resource system on bytes in memory, for tools,
  // tests and fuzzing: Write into `bytes` (the root block and both images)
  // and the three load-parameter words; and LayoutSegments, the read and
  // Construct over such bytes (null when their size is not the one the
  // parameters give, or when Construct refuses them).
  bool WriteToMemory(void* object, u32 params[3], Array<u8>& bytes);
  void* ConstructFromMemory(const u32 params[3], const u8* bytes, u32 size);

  // The object built from its root block (inside a load context).
  virtual void* BuildInPlace(void* root, const RsBundleImages& images) = 0;
  // Fills the writer's streams and hands back a root block allocated with
  // MemAlloc, zero-filled and large enough to be rounded up to 16 and to
  // any stream alignment (inside a write context).
  virtual bool WriteInPlace(void* object, BundleWriter& writer, void** root, u32* rootSize, u32* rootAlignment) = 0;

protected:
  explicit RsBundleManagerBase(u32 memoryTag) : m_memoryTag(memoryTag) {}
  u32 m_memoryTag;
};

// The manager of bundled type T (the type-specific operations are T's).
template <class T>
class RsBundleManager : public RsBundleManagerBase {
public:
  explicit RsBundleManager(u32 memoryTag) : RsBundleManagerBase(memoryTag) {}
};
