/*
 * Turns a byte stream into a set of square tiles and back, and plugs that pair into the resource
 * system through a descriptor and its manager. Loading builds the set object, then decodes tile by
 * tile straight into it; a failure at any depth returns false and leaves partial data that the
 * set's destructor can release. That works because counts and pointers are set in an order that
 * keeps the set destructible throughout. Saving encodes into a byte array and hands it to the main
 * output file. A separate routine fills a noise table from a random generator and shares no state
 * with the tiles.
 */
#include "world/wang/wang_tileset.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/random/random.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"
#include "world/surface/binary_io.h"

namespace {

WangRsManager g_wangManager;

// The size of the original set object (dispatch word, tile pointer, three
// counts): a constant, as every descriptor states it.
constexpr u32 kWangObjectSize = 20;
// The original tile record: 8 words and 3 pointers of 4 bytes.
constexpr u32 kWangTileRecordSize = 44;

RsTypeDescriptor g_wangDescriptor{"WangTileset", "wang", "Wang Tileset Data", kWangObjectSize,
                                  kRSC_Render, 0x100, 2, kRSK_Native, &g_wangManager};

// Copes with a half-decoded tile: a null layer table, a null layer or a null point array is
// skipped. The final reset clears pointers and counts, so a second call frees nothing.
void FreeWangTile(WangTile& tile) {
  if (tile.layers != nullptr) {
    for (u32 i = tile.layerCount; i-- > 0;) {
      if (tile.layers[i] != nullptr) MemFree(tile.layers[i]);
    }
    MemFree(tile.layers);
  }
  if (tile.points != nullptr) MemFree(tile.points);
  if (tile.packedPoints != nullptr) MemFree(tile.packedPoints);
  tile = WangTile{};
}

template <class T>
T* AllocWangBlock(u64 count) {
  // Callers here rule out a zero count first, so a null result means to them that the allocation
  // failed.
  if (count == 0) return nullptr;
  return static_cast<T*>(MemAlloc(size_t(count * sizeof(T)), 16, kMEMTAG_AmbMesh));
}

WangTileset* NewWangTileset(u32 tag) {
  void* memory = MemNew(sizeof(WangTileset), tag);
  return memory != nullptr ? ::new (memory) WangTileset() : nullptr;
}

// Reads one tile; false on a short file or a failed allocation.
bool DecodeWangTile(WorldBinaryReader& reader, u32 gridSize, u32 layerCount, WangTile& tile) {
  // Stored before any allocation because FreeWangTile walks the layer table by this count.
  tile.gridSize = gridSize;
  tile.layerCount = layerCount;
  for (u32& key : tile.key) reader.ReadU32(key);
  const u64 cells = u64(gridSize) * gridSize;
  // Layers without cells hold nothing and get no blocks (layers stays
  // null), so a large count over an empty grid allocates nothing.
  if (layerCount != 0 && cells != 0) {
    // Every layer must fit before any is allocated.
    if (cells > 0x3FFFFFFFu || !reader.Fits(layerCount, u32(cells * 4))) return false;
    tile.layers = AllocWangBlock<u32*>(layerCount);
    if (tile.layers == nullptr) return false;
    // Cleared before the first layer is allocated, so if a later one fails, FreeWangTile finds
    // null rather than garbage in the remaining slots.
    std::memset(tile.layers, 0, sizeof(u32*) * layerCount);
    for (u32 layer = 0; layer < layerCount; ++layer) {
      tile.layers[layer] = AllocWangBlock<u32>(cells);
      if (tile.layers[layer] == nullptr) return false;
      for (u64 i = 0; i < cells; ++i) reader.ReadU32(tile.layers[layer][i]);
    }
  }
  u32 pointCount = 0;
  reader.ReadU32(pointCount);
  if (!reader.Fits(pointCount, 8)) return false;
  if (pointCount != 0) {
    tile.points = AllocWangBlock<f32>(u64(pointCount) * 2);
    tile.packedPoints = AllocWangBlock<u16>(u64(pointCount) * 2);
    if (tile.points == nullptr || tile.packedPoints == nullptr) return false;
    // Set only once both arrays exist, so a nonzero count always comes with arrays to index.
    tile.pointCount = pointCount;
    for (u32 i = 0; i < pointCount * 2; ++i) reader.ReadF32(tile.points[i]);
  }
  reader.ReadU32(tile.finalValue);
  // The packed copy is not in the file; it is derived here from the floats, and encoding leaves it
  // out.
  for (u32 i = 0; i < tile.pointCount * 2; ++i) tile.packedPoints[i] = PackWangCoordinate(tile.points[i]);
  // The single reads above go unchecked; a failure in any of them is picked up here.
  return !reader.Failed();
}

}  // namespace

WangTileset::~WangTileset() {
  if (tiles == nullptr) return;
  for (u32 i = tileCount; i-- > 0;) FreeWangTile(tiles[i]);
  MemFree(tiles);
  tiles = nullptr;
}

RsTypeDescriptor* RsTypeOf<WangTileset>::Descriptor() { return &g_wangDescriptor; }

// For example, 0.5 scales to 32767.5 and gives 32767. The first test is written as a negation so
// that NaN also gives 0, and both bounds are settled before the cast, which is undefined for
// values outside the target type.
u16 PackWangCoordinate(f32 value) {
  // Truncation toward zero, kept inside the 16 bits for values off [0, 1].
  const f32 scaled = value * 65535.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 65535.0f) return 65535;
  return u16(scaled);
}

bool DecodeWangTileset(const u8* bytes, u64 size, WangTileset& set) {
  WorldBinaryReader reader(bytes, size);
  u32 tileCount = 0;
  reader.ReadU32(tileCount);
  reader.ReadU32(set.gridSize);
  reader.ReadU32(set.layerCount);
  if (reader.Failed()) return false;
  // The smallest tile record is 24 bytes (keys, point count, final value).
  if (!reader.Fits(tileCount, 24)) return false;
  // An empty set is valid: tiles stays null, while the grid size and layer count read above are
  // kept.
  if (tileCount == 0) return true;
  set.tiles = static_cast<WangTile*>(MemAlloc(size_t(tileCount) * sizeof(WangTile), 16, kMEMTAG_AmbMesh));
  if (set.tiles == nullptr) return false;
  // Every tile is constructed before tileCount is set, because the destructor visits tileCount
  // tiles, including those decoding never reached.
  for (u32 i = 0; i < tileCount; ++i) ::new (&set.tiles[i]) WangTile();
  set.tileCount = tileCount;
  for (u32 i = 0; i < tileCount; ++i) {
    if (!DecodeWangTile(reader, set.gridSize, set.layerCount, set.tiles[i])) return false;
  }
  return true;
}

void EncodeWangTileset(const WangTileset& set, Array<u8>& out, bool bigEndian) {
  WorldBinaryWriter writer(out, bigEndian);
  writer.WriteU32(set.tileCount);
  writer.WriteU32(set.gridSize);
  writer.WriteU32(set.layerCount);
  const u64 cells = u64(set.gridSize) * set.gridSize;
  for (u32 t = 0; t < set.tileCount; ++t) {
    const WangTile& tile = set.tiles[t];
    for (u32 key : tile.key) writer.WriteU32(key);
    for (u32 layer = 0; cells != 0 && layer < set.layerCount; ++layer) {
      // A layer the tile lacks is written as zeros, since the reader expects gridSize x gridSize
      // values for each of the set's layers and would otherwise misread all that follows.
      const u32* values = tile.layers != nullptr && layer < tile.layerCount ? tile.layers[layer] : nullptr;
      for (u64 i = 0; i < cells; ++i) writer.WriteU32(values != nullptr ? values[i] : 0);
    }
    writer.WriteU32(tile.pointCount);
    for (u32 i = 0; i < tile.pointCount * 2; ++i) writer.WriteF32(tile.points[i]);
    writer.WriteU32(tile.finalValue);
  }
}

void WriteWangTilesetToBytes(const WangTileset& set, Array<u8>& out) {
  EncodeWangTileset(set, out, Rs_IsBigEndianOutput());
}

void* WangRsManager::CreateObject(const RsTypeDescriptor*) { return NewWangTileset(kMEMTAG_TitleMisc); }

void WangRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  WangTileset* set = static_cast<WangTileset*>(object);
  // The object was built by placement new in MemNew memory, so the destructor is called by hand to
  // free the tiles before the block itself goes.
  set->~WangTileset();
  MemFree(set);
}

void* WangRsManager::Load(const RsTypeDescriptor* descriptor, const u8*, MemFile& segment) {
  WangTileset* set = NewWangTileset(kMEMTAG_AmbMesh);
  if (set == nullptr) return nullptr;
  const s64 position = segment.Tell();
  const s64 size = segment.GetSize();
  // A position at or past the end gives 0 bytes; subtracting without the test could go negative
  // and wrap to a huge unsigned size.
  const u64 left = size > position ? u64(size - position) : 0;
  if (!DecodeWangTileset(segment.GetBuffer() + position, left, *set)) {
    // Also frees whatever tiles were read before the failure.
    DestroyObject(descriptor, set);
    return nullptr;
  }
  return set;
}

bool WangRsManager::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                          File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes(kMEMTAG_AmbMesh);
  WriteWangTilesetToBytes(*static_cast<const WangTileset*>(object), bytes);
  // A short write counts as failure.
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

u32 WangRsManager::GetMemorySize(const void* object) {
  if (object == nullptr) return 0;
  const WangTileset* set = static_cast<const WangTileset*>(object);
  u32 total = 0;
  for (u32 t = 0; t < set->tileCount; ++t) {
    const WangTile& tile = set->tiles[t];
    // Uses the 44-byte record and 4-byte pointers, not this build's sizeof. A tile with grid 4, 2
    // layers and 3 points counts 44 + 8 + 128 + 24 + 12 = 216.
    total += kWangTileRecordSize + tile.layerCount * 4 + tile.layerCount * tile.gridSize * tile.gridSize * 4 +
             tile.pointCount * 8 + tile.pointCount * 4;
  }
  return total;
}

// Makes 1024 draws: three per entry in the first loop, then one per swap. Adding or reordering a
// draw changes the table made from a given generator state.
void BuildNoiseTable(u32* table, Random& random) {
  auto signedUnit = [&random]() { return Random::ToSignedUnit(random.Next()); };
  // Copies the float's bits into the integer word, with no numeric conversion.
  auto store = [table](u32 index, f32 value) { std::memcpy(&table[index], &value, 4); };
  for (u32 i = 0; i < 256; ++i) {
    table[i] = i;
    store(256 + i, signedUnit());
    f32 gx = signedUnit();
    f32 gy = signedUnit();
    const f32 length = std::sqrt(gx * gx + gy * gy);
    // Vectors shorter than about 1e-5 stay as drawn, which avoids dividing by zero. Otherwise
    // (0.3, 0.4), of length 0.5, becomes (0.6, 0.8).
    if (length - 1e-5f >= 0.0f) {
      gx /= length;
      gy /= length;
    }
    store(512 + 2 * i, gx);
    store(513 + 2 * i, gy);
  }
  for (u32 i = 0; i < 256; ++i) {
    // The mask keeps j within the first 256 words, so only the integers are shuffled, and swapping
    // keeps them a permutation.
    const u32 j = random.Next() & 0xFF;
    const u32 swap = table[j];
    table[j] = table[i];
    table[i] = swap;
  }
}

void RegisterWangTilesetType() {
  if (g_wangDescriptor.TypeIndex != kRsNoType) return;
  Rs_DescriptorRegistry::Register(&g_wangDescriptor, nullptr, nullptr, nullptr);
}
