// WangTileset: the resource ("WangTileset", extension "wang") holding a set
// of square tiles. Each tile carries four keys, L layers of m x m grid
// values, a list of 2D points with a 16-bit packed copy of them (each
// coordinate x 65535, truncated) and one final value. The set only stores
// them; choosing tiles is the caller's business.
//
// File (little-endian, no tag, no version): tile count, grid size m, layer
// count L (u32 each), then per tile: four u32 keys, L layers of m x m u32,
// the point count u32, that many pairs of f32, the final value u32.
//
// BuildNoiseTable fills the scene's 1024-word gradient-noise table from a
// random generator.
//
// Ownership: the resource system owns loaded sets through WangRsManager;
// a set owns its tiles and their arrays. Threads: a loaded set is only
// read. Failures: a file shorter than its counts say fails the load.
#pragma once

#include "core/types.h"
#include "resource/types/rs_manager.h"

class Random;
struct RsTypeDescriptor;
template <class T>
class Array;
template <class T>
struct RsTypeOf;

struct WangTile {
  u32 key[4] = {0, 0, 0, 0};
  u32 gridSize = 0;
  u32 layerCount = 0;
  u32 pointCount = 0;
  u32 finalValue = 0;
  // layerCount blocks of gridSize x gridSize values; null when the grid
  // has no cells.
  u32** layers = nullptr;
  // pointCount (x, y) pairs.
  f32* points = nullptr;
  u16* packedPoints = nullptr;
};

class WangTileset {
public:
  static constexpr const char* kTypeName = "WangTileset";

  WangTileset() = default;
  virtual ~WangTileset();
  WangTileset(const WangTileset&) = delete;
  WangTileset& operator=(const WangTileset&) = delete;

  WangTile* tiles = nullptr;
  u32 tileCount = 0;
  u32 gridSize = 0;
  u32 layerCount = 0;
};

template <>
struct RsTypeOf<WangTileset> {
  static RsTypeDescriptor* Descriptor();
};

// A coordinate in [0, 1] packed to 16 bits (x 65535, truncated).
u16 PackWangCoordinate(f32 value);

// Reads the file form into an empty `set`; false when the bytes end before
// the counts say (what was read stays in the set for its destructor).
bool DecodeWangTileset(const u8* bytes, u64 size, WangTileset& set);
// Appends the file form; every value swapped when `bigEndian`.
void EncodeWangTileset(const WangTileset& set, Array<u8>& out, bool bigEndian);
// Appends the stored form as the manager writes it: the resource system's
// big-endian output switch decides the byte order.
void WriteWangTilesetToBytes(const WangTileset& set, Array<u8>& out);

class WangRsManager : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // The tiles' memory (records, layer pointers, grids, points, packed
  // points); the set object itself is not counted.
  u32 GetMemorySize(const void* object) override;
};

// Fills `table` (1024 words): entries 0-255 a permutation of 0-255
// (integers), 256-511 floats in [-1, 1), 512-1023 256 normalised 2D
// gradients (floats), in the generator's draw order.
void BuildNoiseTable(u32* table, Random& random);

// Registers the type once (later calls do nothing).
void RegisterWangTilesetType();
