/*
 * Checks how a Wang tileset is packed, encoded, decoded and loaded, and how its noise table is
 * drawn. FillWangSet derives its numbers from tile, layer and cell, so a misplaced field shows up
 * as a wrong value. The stream tests encode such a set or build a file word by word, then compare
 * bytes or decode them. The noise test replays the random draws by hand, and the last test loads a
 * file through the resource system.
 */
#include "world/wang/wang_tileset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/random/random.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/world/world_load_support.h"

namespace {

// A set of `tiles` tiles, grid 2, two layers, tile t holding t + 1 points.
void FillWangSet(WangTileset& set, u32 tiles) {
  // The counts are set before the early return, so a set of no tiles still encodes grid 2 and
  // layer count 2.
  set.gridSize = 2;
  set.layerCount = 2;
  set.tileCount = tiles;
  if (tiles == 0) return;
  set.tiles = static_cast<WangTile*>(MemAlloc(sizeof(WangTile) * tiles, 16, kMEMTAG_AmbMesh));
  for (u32 t = 0; t < tiles; ++t) {
    WangTile& tile = set.tiles[t];
    tile = WangTile{};
    for (u32 k = 0; k < 4; ++k) tile.key[k] = t * 10 + k;
    tile.gridSize = 2;
    tile.layerCount = 2;
    tile.layers = static_cast<u32**>(MemAlloc(sizeof(u32*) * 2, 16, kMEMTAG_AmbMesh));
    for (u32 l = 0; l < 2; ++l) {
      // 16 bytes hold one layer of the 2 by 2 grid, four 32-bit values; tile 1, layer 1, cell 3
      // gets 113.
      tile.layers[l] = static_cast<u32*>(MemAlloc(16, 16, kMEMTAG_AmbMesh));
      for (u32 i = 0; i < 4; ++i) tile.layers[l][i] = 100 * t + 10 * l + i;
    }
    tile.pointCount = t + 1;
    tile.points = static_cast<f32*>(MemAlloc(8 * (t + 1), 16, kMEMTAG_AmbMesh));
    tile.packedPoints = static_cast<u16*>(MemAlloc(4 * (t + 1), 16, kMEMTAG_AmbMesh));
    for (u32 i = 0; i < 2 * (t + 1); ++i) {
      tile.points[i] = i % 2 == 0 ? 1.0f : 0.5f;
      tile.packedPoints[i] = PackWangCoordinate(tile.points[i]);
    }
    tile.finalValue = 0xABCD0000u + t;
  }
}

TEST(WangTileset, CoordinatesPackToSixteenBitsTruncated) {
  // Scaled by 65535, 0.5 gives 32767.5 and 0.25 gives 16383.75. Rounding to nearest would yield
  // 32768 and 16384, so these two cases tell truncation from rounding.
  const struct {
    f32 value;
    u16 packed;
  } cases[] = {{1.0f, 65535}, {0.5f, 32767}, {0.0f, 0}, {0.25f, 16383}};
  for (const auto& c : cases) EXPECT_EQ(PackWangCoordinate(c.value), c.packed) << c.value;
}

TEST(WangTileset, AnEmptySetStoresOnlyTheThreeCounts) {
  WangTileset set;
  FillWangSet(set, 0);
  Array<u8> bytes;
  EncodeWangTileset(set, bytes, false);
  // The length is passed because the string constructor would otherwise stop at the first zero
  // byte. The words are tile count 0, grid 2 and layer count 2, low byte first.
  EXPECT_EQ(WorldBytes(bytes), std::string("\0\0\0\0\x02\0\0\0\x02\0\0\0", 12));
  WangTileset read;
  ASSERT_TRUE(DecodeWangTileset(bytes.Data(), bytes.Count(), read));
  EXPECT_EQ(read.tileCount, 0u);
  EXPECT_EQ(read.tiles, nullptr);
}

TEST(WangTileset, TheBigEndianSwitchSwapsEveryValue) {
  WangTileset set;
  FillWangSet(set, 2);
  Array<u8> little, big;
  WriteWangTilesetToBytes(set, little);
  {
    BigEndianOutputScope swapped;
    WriteWangTilesetToBytes(set, big);
  }
  // Three counts, then per tile four keys, two layers of four values, the
  // point count, its points (two floats each) and the final value: every
  // field a 32-bit word.
  ASSERT_EQ(little.Count(), 4u * (3 + (4 + 8 + 1 + 2 + 1) + (4 + 8 + 1 + 4 + 1)));
  ASSERT_EQ(big.Count(), little.Count());
  // Walks the 3 + 16 + 18 = 37 words (148 bytes): byte b of a little-endian word must be byte 3 -
  // b of the swapped one.
  for (u32 i = 0; i < little.Count(); i += 4) {
    for (u32 b = 0; b < 4; ++b) EXPECT_EQ(little[i + b], big[i + 3 - b]) << i;
  }
  Array<u8> explicitlySwapped;
  EncodeWangTileset(set, explicitlySwapped, true);
  EXPECT_EQ(WorldBytes(big), WorldBytes(explicitlySwapped));
}

TEST(WangTileset, EveryTruncationFailsAndAHugeCountAllocatesNothing) {
  WangTileset set;
  FillWangSet(set, 2);
  Array<u8> bytes;
  EncodeWangTileset(set, bytes, false);
  for (u32 cut = 0; cut < bytes.Count(); ++cut) {
    WangTileset read;
    EXPECT_FALSE(DecodeWangTileset(bytes.Data(), cut, read)) << cut;
  }
  // Each row claims far more data than follows. A grid of 0x10000 squares to 2^32, zero in 32
  // bits; 0x80000000 squares to 2^62, and at four bytes a value that is 2^64, zero in 64 bits;
  // 0x20000000 points of 8 bytes make 2^32. A size check in too narrow a type would let these
  // through.
  const struct {
    const char* what;
    u32 tiles, grid, layers, points;
  } huge[] = {
      {"tiles", 0xFFFFFFFFu, 0, 0, 0},
      {"layers", 1, 2, 0xFFFFFFFFu, 0},
      {"grid", 1, 0xFFFFu, 1, 0},
      {"grid whose square overflows", 1, 0x10000u, 1, 0},
      {"grid whose byte size wraps 64 bits", 1, 0x80000000u, 0x3F, 0},
      {"points", 1, 0, 0, 0x20000000u},
  };
  for (const auto& c : huge) {
    Array<u8> file;
    const u32 words[] = {c.tiles, c.grid, c.layers, 1, 2, 3, 4};
    for (u32 w : words) file.Append(reinterpret_cast<const u8*>(&w), 4);
    // Without layers the point count follows the four keys directly, so only those rows carry one.
    if (c.layers == 0) file.Append(reinterpret_cast<const u8*>(&c.points), 4);
    for (u32 i = 0; i < 8; ++i) file.PushBack(0);
    WangTileset read;
    EXPECT_FALSE(DecodeWangTileset(file.Data(), file.Count(), read)) << c.what;
  }
}

TEST(WangTileset, ManyLayersOverAnEmptyGridAllocateNothingAndWriteBackTheSame) {
  Array<u8> file;
  // One tile, grid 0, 0x7F000000 layers, keys 1 to 4, no points, final value 9. A layer of an
  // empty grid stores no values, so these 36 bytes are a complete file despite the layer count.
  const u32 words[] = {1, 0, 0x7F000000u, 1, 2, 3, 4, 0, 9};
  for (u32 w : words) file.Append(reinterpret_cast<const u8*>(&w), 4);
  WangTileset read;
  ASSERT_TRUE(DecodeWangTileset(file.Data(), file.Count(), read));
  ASSERT_EQ(read.tileCount, 1u);
  EXPECT_EQ(read.tiles[0].layerCount, 0x7F000000u);
  EXPECT_EQ(read.tiles[0].layers, nullptr);
  EXPECT_EQ(read.tiles[0].finalValue, 9u);
  Array<u8> again;
  EncodeWangTileset(read, again, false);
  EXPECT_EQ(WorldBytes(again), WorldBytes(file));
}

TEST(WangTileset, BuildNoiseTableIsTheSameForTheSameSeedAndFollowsTheDrawOrder) {
  std::vector<u32> first(1024), second(1024);
  Random a, b;
  a.Init(1234);
  b.Init(1234);
  BuildNoiseTable(first.data(), a);
  BuildNoiseTable(second.data(), b);
  EXPECT_EQ(first, second);

  // The same table by hand: value, gradient x, gradient y per entry, then
  // the 256 swap draws.
  Random r;
  r.Init(1234);
  std::vector<u32> expected(1024);
  for (u32 i = 0; i < 256; ++i) {
    expected[i] = i;
    f32 v = Random::ToSignedUnit(r.Next());
    f32 gx = Random::ToSignedUnit(r.Next());
    f32 gy = Random::ToSignedUnit(r.Next());
    const f32 length = std::sqrt(gx * gx + gy * gy);
    // A gradient of almost no length stays as drawn, since dividing by zero would give NaN.
    if (length - 1e-5f >= 0.0f) {
      gx /= length;
      gy /= length;
    }
    std::memcpy(&expected[256 + i], &v, 4);
    std::memcpy(&expected[512 + 2 * i], &gx, 4);
    std::memcpy(&expected[513 + 2 * i], &gy, 4);
  }
  // Runs after all 768 entry draws. The mask keeps the swap partner within 0 to 255, so only the
  // index part of the table is shuffled.
  for (u32 i = 0; i < 256; ++i) std::swap(expected[r.Next() & 0xFF], expected[i]);
  EXPECT_EQ(first, expected);

  std::vector<bool> seen(256, false);
  for (u32 i = 0; i < 256; ++i) {
    ASSERT_LT(first[i], 256u);
    seen[first[i]] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  for (u32 i = 0; i < 256; ++i) {
    f32 gx, gy;
    std::memcpy(&gx, &first[512 + 2 * i], 4);
    std::memcpy(&gy, &first[513 + 2 * i], 4);
    EXPECT_NEAR(gx * gx + gy * gy, 1.0f, 1e-4f) << i;
  }
}

class WangTilesetLoad : public WorldFileLoadTest {
protected:
  void SetUp() override {
    WorldFileLoadTest::SetUp();
    RegisterWangTilesetType();
  }
};

TEST_F(WangTilesetLoad, ARealFileLoadsPacksItsPointsAndWritesBackTheSameBytes) {
  const RsTypeDescriptor* type = RsTypeOf<WangTileset>::Descriptor();
  EXPECT_STREQ(type->TypeName, "WangTileset");
  EXPECT_STREQ(type->Extensions, "wang");
  EXPECT_STREQ(type->Description, "Wang Tileset Data");

  WangTileset set;
  FillWangSet(set, 3);
  Array<u8> bytes;
  EncodeWangTileset(set, bytes, false);
  auto* loaded = static_cast<WangTileset*>(LoadFile("ground.wang", WorldBytes(bytes), type));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->tileCount, 3u);
  for (u32 t = 0; t < 3; ++t) {
    const WangTile& tile = loaded->tiles[t];
    EXPECT_EQ(tile.key[3], t * 10 + 3);
    EXPECT_EQ(tile.gridSize, 2u);
    EXPECT_EQ(tile.layerCount, 2u);
    EXPECT_EQ(tile.layers[1][3], 100 * t + 13);
    ASSERT_EQ(tile.pointCount, t + 1);
    // The file holds only the float points, so these packed values were made during the load.
    EXPECT_EQ(tile.packedPoints[0], 65535);
    EXPECT_EQ(tile.packedPoints[1], 32767);
    EXPECT_EQ(tile.finalValue, 0xABCD0000u + t);
  }
  // Records of 44 bytes, two layer pointers, 8 grid values, 8 + 4 bytes
  // per point.
  EXPECT_EQ(type->Manager->GetMemorySize(loaded), 3 * (44 + 8 + 32) + 12 * (1 + 2 + 3));
  Array<u8> again;
  EncodeWangTileset(*loaded, again, false);
  EXPECT_EQ(WorldBytes(again), WorldBytes(bytes));

  // One byte less leaves the third tile's final value incomplete, and the load must then give
  // null, not a partial set.
  bytes.SetCount(bytes.Count() - 1);
  EXPECT_EQ(LoadFile("short.wang", WorldBytes(bytes), type), nullptr);
}

}  // namespace
