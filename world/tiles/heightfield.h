// Heightfield: the height samples of one terrain tile ("Heightfield",
// extension "Htfld"): side x side unsigned 16-bit samples, a sample s
// standing for the height s / 65535 of the tile's height scale.
//
// A "Htfld" file holds the side (u16, little-endian) and then side x side
// u16 samples, row after row. HeightfieldRsMgr reads them into samples the
// heightfield owns. An empty file, and one whose size is not exactly that
// of its side (a WARN names the sizes), gives the flat default: while the
// manager holds a shared default buffer every such heightfield shares it
// (shared = 1) and never frees it; without one each gets its own zeroed
// 512 x 512 samples.
//
// The shared buffer is made by SetDefaultSize (at start-up with 512, by the
// level load with the level's tile size) and freed by FreeDefaultBuffer;
// heightfields made over a buffer keep pointing at it, so the buffer is only
// replaced while no tile is loaded.
//
// Ownership: the resource system owns heightfields; samples and objects use
// memory tag Terrain. Threads: SetDefaultSize and FreeDefaultBuffer run on
// the main thread between levels; loads run on the resource threads.
// Failures: a failed allocation yields no heightfield (SetDefaultSize:
// false and no buffer).
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

struct RsTypeDescriptor;

struct Heightfield {
  static constexpr const char* kTypeName = "Heightfield";

  u16* samples = nullptr;
  u16 side = 0;
  u8 shared = 0;  // the samples are the manager's default buffer
};

template <>
struct RsTypeOf<Heightfield> {
  static RsTypeDescriptor* Descriptor();
};

class HeightfieldRsMgr : public RsManager {
public:
  // The side of a heightfield without a shared buffer.
  static constexpr u32 kUnsharedSide = 512;
  // The sides SetDefaultSizeFromTile accepts.
  static constexpr u32 kMaxDefaultSide = 4096;

  static HeightfieldRsMgr& Get();

  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  u32 GetMemorySize(const void* object) override;

  // Records the side and makes the shared buffer of side x side zero
  // samples (an earlier buffer is freed first); false, with no buffer, when
  // it cannot be allocated or side is 0.
  bool SetDefaultSize(u32 side);
  // Lets go of the shared buffer; heightfields made afterwards own their
  // samples. Heightfields made on it keep it until they are destroyed.
  void FreeDefaultBuffer();
  // A default side taken from a level's tile size: 1-4096 is used as it is;
  // anything else keeps 512, with a log line, because the buffer holds
  // side² samples.
  bool SetDefaultSizeFromTile(f32 tileSizeX);

  u16* DefaultBuffer() const { return m_defaultBuffer; }
  u32 DefaultSide() const { return m_defaultSide; }

private:
  u16* m_defaultBuffer = nullptr;
  u32 m_defaultSide = 0;
};

// Bytes before the samples in a "Htfld" file: the side.
inline constexpr u32 kHeightfieldSideBytes = 2;

// A new flat heightfield as the manager's load makes it from an empty file
// (tests use it).
Heightfield* CreateHeightfield();
// The heightfield the manager's load makes from a file's `size` bytes:
// its samples, or the flat default (with one WARN unless the file is
// empty); null only when memory runs out.
Heightfield* CreateHeightfieldFromBytes(const u8* bytes, u64 size);
void DestroyHeightfield(Heightfield* heightfield);

// Registers the type "Heightfield" ("Htfld", "Heightfield Data"); a second
// call does nothing.
void RegisterHeightfieldType();
