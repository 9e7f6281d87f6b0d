// The rig resource type ("Rig", extension "Rig") and its manager, which
// reads and writes the compiled form: a small header in the entry's extra
// part, read field by field, and a data block in the main part that the
// loaded rig keeps and uses in place.
//
// Header (little-endian here; every word swapped when written for a
// big-endian target): version 0, the 64-bit source value, name pool size,
// joint, pair, morph and level counts, 8 level bytes, the box (min x, y, z,
// 0, max x, y, z, 0), the offsets of the name pool, joint table, parents,
// pair table, morph table, bind pose, inverse bind matrices and their end;
// then either the extra-table tag 0x76726167 with the data-block size, a
// float, a count n and n records of 32 raw bytes, or a word 0; then the
// end tag 0x20726967. The data block holds the sections in that order,
// names at 0, the tables at 16-byte, the bind pose and the matrices at
// 128-byte boundaries, zero-padded to a multiple of 128.
//
// A header is refused (null, one ERROR line on the Anim channel naming the
// resource) unless it is whole and consistent: version 0, matrix section of
// exactly joint count × 64 bytes, 1 to 255 joints, at most 8 levels whose
// joint counts do not exceed the joint count and never grow, parents[0] =
// −1 and every other parent in [−1, joint), every section inside the data
// block and aligned for its values, every name inside the pool and
// terminated there, and an extra table no longer than the header bytes
// left.
//
// Ownership: the manager frees what it made (DestroyRig). Threads: as every
// manager (resource/types/rs_manager.h).
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class MemFile;
struct Rig;
struct RsTypeDescriptor;
template <class T>
struct RsTypeOf;

constexpr u32 kRigVersion = 0;
constexpr u32 kRigExtraTag = 0x76726167u;
constexpr u32 kRigEndTag = 0x20726967u;
constexpr u32 kRigHeaderFixedSize = 108;  // up to and including the extra-table word

template <>
struct RsTypeOf<Rig> {
  static RsTypeDescriptor* Descriptor();
};

class RigRsManager : public RsManager {
public:
  // A cleared rig (tag 3) with source value 4.
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  // The header from the extra part, the data block from the first main
  // part (taken over on success, freed on failure).
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // One block of the main size (alignment 16, tag 23).
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  // Nothing: Construct took the block over or freed it.
  void ReleaseSegments(Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  // 122 × joints + 8 × morphs + 4 × pairs + name pool + 128.
  u32 GetMemorySize(const void* object) override;
};

// Reads a rig from its header bytes and its data block (`blockSize` bytes,
// 16-byte aligned). On success the rig points into the block and owns it
// (the caller must not free it); on failure null, the block untouched and
// one ERROR line naming `name`.
Rig* ReadRig(const u8* header, u32 headerSize, u8* block, u32 blockSize, const char* name);
// Frees the rig: its extra table, then its data block or each section.
void DestroyRig(Rig* rig);
// The compiled form, every word swapped when `bigEndian`; false only when
// the output cannot grow.
bool WriteRig(const Rig& rig, bool bigEndian, Array<u8>& header, Array<u8>& block);

// Registers the type (once; later calls do nothing).
void RegisterRigType();
