/*
 * Checks that path tiles survive loading and writing, and that bytes which do not fit are refused.
 * TileSource builds the bytes, LoadedTile turns them into a PathTileData with its TileNavData, and
 * WriteTile turns that back into bytes for a second load. Round trips are judged by comparing two
 * writes or by inspecting the second tile; refusals by null data and a logged warning. A
 * LoadedTile owns its data, so references to its tile or patches hold only while it is in scope.
 */
#include "nav/path_tile_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "nav/nav_mesh_graph.h"
#include "nav/patch.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/nav/nav_search_fixtures.h"
#include "tests/nav/path_tile_fixtures.h"
#include "resource/instances/rs_load_report.h"
#include "tests/support/log_capture.h"

namespace {

TEST(PathTileData, LoadsHeaderBlocksAndMeshesIntoATileNavData) {
  TileSource source;
  source.samplesX = 70;  // two blocks and six samples that belong to none
  source.samplesZ = 64;
  source.interior = 7;
  source.blocks = {{1, 0, 29}, {0, 1, 12}};
  source.meshes = 1;
  LoadedTile loaded(source.Build());
  ASSERT_NE(loaded.data, nullptr);
  const PathTileData& data = *loaded.data;
  EXPECT_EQ(data.UniqueID, 3u);
  EXPECT_EQ(data.TileCoord, (Pair<s32>{5, -2}));
  EXPECT_TRUE(data.InteriorTile) << "any non-zero word";
  const TileNavData& tile = loaded.tile();
  EXPECT_EQ(tile.tileVector, vec3(1.5f, -1, 2));
  EXPECT_EQ(tile.ownRef, RsRef<PathTileData>::FromRow(7));
  EXPECT_FALSE(tile.terrainShape.IsValid());
  EXPECT_EQ(tile.blocksX, 2u);
  EXPECT_EQ(tile.blocksZ, 2u);
  EXPECT_EQ(tile.cellOffsetX, -1);
  EXPECT_EQ(tile.activeIndex, -1);
  ASSERT_EQ(tile.terrainPatchCount, 2u);
  EXPECT_EQ(tile.blockCellsSize, 2 * kTerrainGraphCells);
  // A block's place in the grid is bz * blocksX + bx, so (1, 0) lands at 1 and (0, 1) at 2, while
  // the patches themselves follow storage order, 0 and 1.
  EXPECT_EQ(tile.blockGrid[0], nullptr);
  EXPECT_EQ(tile.blockGrid[1], &tile.terrainPatches[0]);
  EXPECT_EQ(tile.blockGrid[2], &tile.terrainPatches[1]);
  EXPECT_EQ(tile.blockGrid[3], nullptr);
  const TerrainGraph* second = tile.terrainPatches[1].GetTerrainGraph();
  EXPECT_EQ(second->GetLocalOrigin(), vec3(0, 0, 32));
  EXPECT_EQ(second->GetCells(), tile.blockCells + kTerrainGraphCells) << "one buffer, block after block";
  EXPECT_EQ(second->GetCells()[1023], 12);
  EXPECT_EQ(second->GetPatch(), &tile.terrainPatches[1]);
  // Ids carry the grid place and not the patch index: 1 * 2 + 0 = 2 here. Meshes count on after
  // the grid's four places, which makes the first one 4.
  EXPECT_EQ(tile.terrainPatches[1].GetId(), NavHandle(3, 2));
  ASSERT_EQ(tile.navMeshPatchCount, 1u);
  EXPECT_EQ(tile.navMeshPatches[0].GetId(), NavHandle(3, 4)) << "the record's id replaces the provisional one";
  EXPECT_EQ(tile.navMeshGraphs[0].GetNodeCount(), 8u);
}

TEST(PathTileData, WriteThenReadGivesBackTheSameBytes) {
  TileSource source;
  source.interior = 9;
  source.blocks = {{0, 0, 29}, {1, 0, 20}, {1, 1, 29}};
  source.meshes = 2;
  LoadedTile first(source.Build());
  ASSERT_NE(first.data, nullptr);
  TileNavData& tile = first.tile();
  AddLinkedEntrance(tile, tile.terrainPatches[1], 40, 2);
  AddLinkedEntrance(tile, tile.terrainPatches[1], 70, 4);
  AddLinkedEntrance(tile, tile.navMeshPatches[1], 3, 0);
  const std::vector<u8> written = WriteTile(*first.data);
  // Offset 20 lies behind tag, marker and id (4 bytes each) and the two coordinates. The source's
  // 9 comes back as 1, so the final comparison is between two writes and not with the source's
  // bytes.
  EXPECT_EQ(std::memcmp(written.data() + 20, "\x01\0\0\0", 4), 0) << "InteriorTile written as 1";
  LoadedTile second(written);
  ASSERT_NE(second.data, nullptr);
  EXPECT_EQ(second.tile().entrances.Count(), 3u);
  EXPECT_EQ(second.tile().terrainPatches[1].GetEntrances().Count(), 2u);
  EXPECT_EQ(second.tile().terrainPatches[1].GetCostTableCount(), 3u);
  EXPECT_EQ(WriteTile(*second.data), written);
}

TEST(PathTileData, BlocksStoredOutOfGridOrderKeepTheirRecordsWhenWrittenAgain) {
  TileSource source;
  source.samplesX = 32;
  source.blocks = {{0, 1, 29}, {0, 0, 29}};  // the second row first
  LoadedTile first(source.Build());
  ASSERT_NE(first.data, nullptr);
  TileNavData& tile = first.tile();
  // With one column and two rows, blockGrid[1] is row 1, which was stored first and so is
  // terrainPatches[0]. If blocks and records were written in different orders, the entrance would
  // turn up on the other block.
  TerrainPatch& south = *tile.blockGrid[1];
  AddLinkedEntrance(tile, south, 5, 4);
  LoadedTile second(WriteTile(*first.data));
  ASSERT_NE(second.data, nullptr);
  const TileNavData& again = second.tile();
  ASSERT_EQ(again.blockGrid[1]->GetEntrances().Count(), 1u);
  EXPECT_EQ(again.blockGrid[1]->GetEntrance(0)->graphNode, 5);
  EXPECT_EQ(again.blockGrid[1]->GetId(), NavHandle(3, 1));
  EXPECT_EQ(again.blockGrid[0]->GetEntrances().Count(), 0u);
}

TEST(PathTileData, EmptyBlocksAreNeitherWrittenNorAllocated) {
  TileSource source;
  source.blocks = {{0, 0, 30}, {1, 1, 31}};  // no passable cell anywhere
  LoadedTile first(source.Build());
  ASSERT_NE(first.data, nullptr);
  // The checks look at the second load, since it sees just what the writer kept of the two blocks.
  LoadedTile second(WriteTile(*first.data));
  ASSERT_NE(second.data, nullptr);
  const TileNavData& tile = second.tile();
  EXPECT_EQ(tile.terrainPatchCount, 0u);
  EXPECT_EQ(tile.blockCells, nullptr);
  EXPECT_EQ(tile.blockCellsSize, 0u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(tile.blockGrid[i], nullptr);
}

TEST(PathTileData, OlderHeaderWithoutAShapeHasNoBlocks) {
  TileSource source;
  // Build then leaves out the marker and both sample counts, a header 12 bytes shorter, and the
  // loader must still find the id and coordinates in it.
  source.older = true;
  LoadedTile loaded(source.Build());
  ASSERT_NE(loaded.data, nullptr);
  EXPECT_EQ(loaded.data->UniqueID, 3u);
  EXPECT_EQ(loaded.data->TileCoord, (Pair<s32>{5, -2}));
  EXPECT_EQ(loaded.tile().blocksX, 0u) << "sample counts come from the (missing) shape";
  EXPECT_EQ(loaded.tile().ownRef, RsRef<PathTileData>::FromRow(7));
}

TEST(PathTileData, DataThatDoesNotFitTheTileFailsTheLoad) {
  struct Case {
    const char* what;
    std::function<void(TileSource&, std::vector<u8>&)> spoil;
    bool logged;
  };
  // Offsets in a tile of one block (0, 0) and no meshes: the header is 52
  // bytes (44 + two empty names), "pLLG" then B at 56, the block at 60.
  constexpr size_t kBlockCount = 56, kBlockX = 60, kEntranceCount = 60 + 1032 + 8;
  // Copies the word in the machine's own byte order, which matches the tile's little-endian words
  // on a little-endian host.
  auto put = [](std::vector<u8>& bytes, size_t at, u32 value) { std::memcpy(bytes.data() + at, &value, 4); };
  // The wrong tag is one above "pHdr" (0x70486472). In the default 2 x 2 grid bx may be 0 or 1, so
  // 2 is the first value outside. 32 x 32 samples give a grid of one place for two blocks, whereas
  // two blocks at (1, 0) stay within the count of four and collide on place 1. Those two cases
  // build the bytes anew because the layout changes; the others overwrite one word.
  const std::vector<Case> cases = {
      {"wrong header tag", [&](TileSource&, std::vector<u8>& b) { put(b, 0, 0x70486473); }, false},
      {"missing end tag", [&](TileSource&, std::vector<u8>& b) { put(b, b.size() - 4, 0); }, false},
      {"block outside the grid", [&](TileSource&, std::vector<u8>& b) { put(b, kBlockX, 2); }, true},
      {"more blocks than the grid",
       [&](TileSource& s, std::vector<u8>& b) {
         s.samplesX = s.samplesZ = 32;
         s.blocks = {{0, 0, 29}, {0, 0, 29}};
         b = s.Build();
       },
       true},
      {"a block stored twice",
       [&](TileSource& s, std::vector<u8>& b) {
         s.blocks = {{1, 0, 29}, {1, 0, 29}};
         b = s.Build();
       },
       true},
      {"block count beyond the bytes", [&](TileSource&, std::vector<u8>& b) { put(b, kBlockCount, 3); }, true},
      {"entrance count beyond the bytes",
       [&](TileSource&, std::vector<u8>& b) { put(b, kEntranceCount, 0x00100000); }, true},
  };
  for (const Case& c : cases) {
    TileSource source;
    source.blocks = {{0, 0, 29}};
    std::vector<u8> bytes = source.Build();
    c.spoil(source, bytes);
    // Capturing starts before the report exists, and the report's scope ends before the counting
    // below, so its warning falls inside.
    LogCapture log;
    {
      // As the resource system builds it: the reason goes into its warning.
      RsLoadReport report("PathTileData", "Tiles/Spoilt", "Base.~p");
      LoadedTile loaded(bytes);
      EXPECT_EQ(loaded.data, nullptr) << c.what;
      if (loaded.data == nullptr) report.Failed();
    }
    // Every refusal, a missing tag included, says what was wrong.
    EXPECT_EQ(log.CountContaining("WARN Rsrc: PathTileData \"Tiles/Spoilt\" from \"Base.~p\" did not load: "), 1)
        << c.what;
    EXPECT_EQ(log.CountContaining("its data could not be read"), 0) << c.what;
    (void)c.logged;
  }
}

TEST(PathTileData, RecordsNamingSlotsBeyondThePoolFailTheLoad) {
  TileSource source;
  source.blocks = {{0, 0, 29}};
  LoadedTile first(source.Build());
  ASSERT_NE(first.data, nullptr);
  AddLinkedEntrance(first.tile(), first.tile().terrainPatches[0], 40, 2);
  AddLinkedEntrance(first.tile(), first.tile().terrainPatches[0], 41, 2);
  std::vector<u8> bytes = WriteTile(*first.data);
  const u32 one = 1;
  // The pool count sits behind the block (8 bytes of coordinates, 1024 cells), the mesh count and
  // the section tag: 60 + 1032 + 8 = 1100. Lowering it from 2 to 1 leaves the second entrance's
  // slot past the end.
  std::memcpy(bytes.data() + 60 + 1032 + 8, &one, 4);  // a pool of one slot; the record names slot 1
  LogCapture log;
  {
    RsLoadReport report("PathTileData", "Tiles/Spoilt", "Base.~p");
    LoadedTile second(bytes);
    EXPECT_EQ(second.data, nullptr);
    if (second.data == nullptr) report.Failed();
  }
  EXPECT_EQ(log.CountContaining("PathTileData"), 1);
}

// Slots of the entrance pool that no written patch holds (freed at run
// time, or counted by a file whose patches claim fewer) carry nothing:
// the writer leaves them out and closes up the rest, so that what it
// writes loads again and writes the same bytes.
TEST(PathTileData, PoolSlotsNoPatchHoldsAreLeftOutSoThatTheWrittenTileLoadsAgain) {
  TileSource source;
  source.blocks = {{0, 0, 29}};
  LoadedTile freed(source.Build());
  ASSERT_NE(freed.data, nullptr);
  TerrainPatch& patch = freed.tile().terrainPatches[0];
  for (u32 node = 0; node < 40; ++node) AddLinkedEntrance(freed.tile(), patch, node, 2);
  AddLinkedEntrance(freed.tile(), patch, 41, 4);
  patch.RemoveEntrancesOnSide(2);  // slots 0..39 freed, 40 kept
  // The last AddLinkedEntrance left a table for 41 entrances, so it is computed again for the one
  // that stays.
  patch.ComputeCostTable();
  // Freeing does not shrink the pool: the count still covers the 40 empty slots.
  ASSERT_EQ(freed.tile().entrances.Count(), 41u);

  // No blocks, a pool of two slots and five bytes after the end tag, as
  // the fuzz target found it.
  const char* counted = "cmRIcAMAAAABAP//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEdMTHAAAAAAAAAAAEdMSHACAAAAZG5FcBMQSJwS";
  std::vector<u8> countedBytes;
  u32 bits = 0, held = 0;
  // Base64 decoding: each character adds 6 bits, and a byte is taken from the top once 8 are held.
  // The bits held go 6, 12 (byte, 4 left), 10 (byte, 2 left), 8 (byte, 0 left), so four characters
  // give three bytes. Older bits stay in `bits` but the cast to u8 drops them. The text must hold
  // characters of this alphabet only, without padding.
  for (const char* c = counted; *c != 0; ++c) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", *c);
    bits = (bits << 6) | u32(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    held += 6;
    if (held >= 8) countedBytes.push_back(u8(bits >> (held -= 8)));
  }
  ASSERT_EQ(countedBytes.size(), 69u);
  LoadedTile countedTile(countedBytes);
  ASSERT_NE(countedTile.data, nullptr);

  struct Case {
    const char* what;
    const PathTileData* data;
    u32 entrances;
  } cases[] = {{"slots freed at run time", freed.data, 1}, {"a pool larger than its patches claim", countedTile.data, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<u8> written = WriteTile(*c.data);
    LoadedTile again(written);
    ASSERT_NE(again.data, nullptr);
    EXPECT_EQ(again.tile().entrances.Count(), c.entrances);
    EXPECT_EQ(WriteTile(*again.data), written);
  }
  // The loop above just counts entrances; this follows the survivor from slot 40 to slot 0 and
  // checks that its node and side came along.
  LoadedTile again(WriteTile(*freed.data));
  ASSERT_NE(again.data, nullptr);
  const Patch& kept = again.tile().terrainPatches[0];
  ASSERT_EQ(kept.GetEntrances().Count(), 1u);
  EXPECT_EQ(kept.GetEntrances()[0], NavHandle(3, 0)) << "the kept entrance takes the first slot";
  EXPECT_EQ(kept.GetEntrance(0)->graphNode, 41);
  EXPECT_EQ(kept.GetLink(0)->side, 4u);
}

TEST(PathTileData, ManagerBuildsFromTheRowsBytesAndADefaultObjectHasItsDefaults) {
  TileSource source;
  source.blocks = {{0, 0, 29}};
  std::vector<u8> bytes = source.Build();
  MemFile file("tile", bytes.data(), u32(bytes.size()), u32(bytes.size()), false, false);
  Array<MemFile*> files{kMEMTAG_HLG};
  files.PushBack(&file);
  // LoadedTile passes row 7 by default; with -16 the tile has no row, hence the invalid ownRef
  // below.
  RsCacheHelper helper(-16);
  auto* data = static_cast<PathTileData*>(
      PathTileManager::Get().Construct(helper, PathTileDataDescriptor(), nullptr, nullptr, files, nullptr));
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->navData->ownRef.IsValid()) << "no row";
  PathTileManager::Get().DestroyObject(PathTileDataDescriptor(), data);

  auto* fresh = static_cast<PathTileData*>(PathTileManager::Get().CreateObject(PathTileDataDescriptor()));
  // 0x80000000 is the lowest s32. navData is null because no bytes have been loaded into this
  // object.
  EXPECT_EQ(fresh->TileCoord, (Pair<s32>{s32(0x80000000u), s32(0x80000000u)}));
  EXPECT_EQ(fresh->tileVector, vec3(-1, -1, -1));
  EXPECT_EQ(fresh->navData, nullptr);
  PathTileManager::Get().DestroyObject(PathTileDataDescriptor(), fresh);

  const RsTypeDescriptor* descriptor = PathTileDataDescriptor();
  EXPECT_STREQ(descriptor->TypeName, "PathTileData");
  EXPECT_EQ(descriptor->Flags, 0x120u);
}

TEST(PathTileData, ABigEndianWriteDoesNotReadBack) {
  TileSource source;
  source.blocks = {{0, 0, 29}};
  LoadedTile first(source.Build());
  ASSERT_NE(first.data, nullptr);
  const std::vector<u8> big = WriteTile(*first.data, true);
  // Written big-endian, the tag's letters stand in reading order. LoadedTile reads little-endian
  // and gets 0x72644870 instead of 0x70486472, so the header tag does not match.
  EXPECT_EQ(std::memcmp(big.data(), "pHdr", 4), 0);
  LoadedTile second(big);
  EXPECT_EQ(second.data, nullptr);
}

}  // namespace
