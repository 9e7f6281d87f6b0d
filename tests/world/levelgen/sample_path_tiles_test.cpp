// The sample level's path tiles: kwnav writes the same bytes as the files
// kept in data/, and what it wrote loads through the path tile manager
// with the houses blocked, the ramp's mesh over the ground and the blocks
// linked across tile borders, and routes step onto the ramp's mesh through
// its exits; the same for the level's waypoint graph.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nav/high_level_graph.h"
#include "nav/navigation_system_graph.h"
#include "nav/patch.h"
#include "nav/path_tile_data.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/nav/route_fixtures.h"
#include "tools/kwnav/kwnav.h"

namespace {

class SamplePathTiles : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPathTileDataType();
    std::string error;
    ASSERT_TRUE(kwnav::WriteSamplePathTiles(KW_DATA_FOLDER, &files, &error)) << error;
  }
  const kwnav::NavFile* Find(int column, int row) const {
    const std::string path = kwnav::SamplePathTileName(column, row) + ".PthTd";
    for (const kwnav::NavFile& file : files)
      if (file.path == path) return &file;
    return nullptr;
  }
  std::vector<kwnav::NavFile> files;
};

struct LoadedSampleTile {
  PathTileData* data = nullptr;
  explicit LoadedSampleTile(const std::vector<unsigned char>& bytes) {
    MemReader reader(bytes.data(), s32(bytes.size()));
    EndianStream in(reader, false);
    RsCacheHelper loader(-16);
    data = PathTileManager::Load(in, loader);
  }
  ~LoadedSampleTile() { PathTileManager::Destroy(data); }
};

TEST_F(SamplePathTiles, RegeneratingGivesTheFilesKeptInData) {
  ASSERT_EQ(files.size(), 25u);
  for (const kwnav::NavFile& file : files) {
    std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + file.path, std::ios::binary);
    ASSERT_TRUE(in) << file.path;
    const std::vector<unsigned char> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == file.bytes) << file.path << " differs: run kwnav on data/";
  }
}

TEST(SampleWaypointGraph, RegeneratingGivesTheFileKeptInDataAndItLoadsWithItsJunctionByTheLamp) {
  const std::vector<unsigned char> bytes = kwnav::WaypointGraphBytes(kwnav::SampleWaypointGraph());
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + kwnav::SampleWaypointGraphPath(), std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<unsigned char> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(kept == bytes) << "run kwnav on data/";
  NavigationSystemGraph* graph = NavSystemGraphRsManager::Load(bytes.data(), u32(bytes.size()));
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->chains.Count(), 2u);
  ASSERT_EQ(graph->junctions.Count(), 1u);
  EXPECT_TRUE(graph->SamePlace(NavigationSystemGraph::MakeId(0, 2), NavigationSystemGraph::MakeId(1, 0)));
  EXPECT_STREQ(graph->chains[0][2].name.Text(), "Lamp");
  NavSystemGraphRsManager::Destroy(graph);
}

TEST_F(SamplePathTiles, TilesLoadWithTheirSlotsBlocksHousesRampAndBorderLinks) {
  for (int column = -2; column <= 2; ++column) {
    for (int row = -2; row <= 2; ++row) {
      const kwnav::NavFile* file = Find(column, row);
      ASSERT_NE(file, nullptr);
      LoadedSampleTile loaded(file->bytes);
      ASSERT_NE(loaded.data, nullptr) << file->path;
      const PathTileData& data = *loaded.data;
      EXPECT_EQ(data.UniqueID, u32((row + 16) * 32 + column + 16)) << "the tile's slot in the world grid";
      EXPECT_EQ(data.TileCoord.a, column);
      EXPECT_EQ(data.TileCoord.b, row);
      const TileNavData& tile = *data.navData;
      ASSERT_EQ(tile.terrainPatchCount, 4u) << file->path;
      EXPECT_EQ(tile.navMeshPatchCount, column == 0 && row == 0 ? 1u : 0u) << file->path;
      // Every block meets its neighbours: links on the sides that face
      // another block of the level, none on the level's rim.
      for (u32 k = 0; k < tile.terrainPatchCount; ++k) {
        const TerrainPatch& patch = tile.terrainPatches[k];
        const int bx = (column + 2) * 2 + int(patch.GetColumn()), bz = (row + 2) * 2 + int(patch.GetRow());
        const int sides = (bx > 0) + (bx < 9) + (bz > 0) + (bz < 9);
        EXPECT_GE(patch.GetEntrances().Count(), u32(sides)) << file->path << " block " << k;
      }
    }
  }
  // The first house stands at (0, 10) on the tile at the origin, whose
  // cell (0, 0) is world (-31.5, -31.5): its middle is cell (31, 41), in
  // block (0, 1) at (31, 9).
  LoadedSampleTile origin(Find(0, 0)->bytes);
  ASSERT_NE(origin.data, nullptr);
  const TileNavData& tile = *origin.data->navData;
  const u8 house = tile.blockGrid[1 * 2 + 0]->GetTerrainGraph()->GetCells()[9 * 32 + 31];
  EXPECT_EQ(house & kTerrainClassMask, kTerrainStoredBlocked);
  // The player's start, (2, 2), is cell (33, 33): block (1, 1) at (1, 1).
  const u8 street = tile.blockGrid[1 * 2 + 1]->GetTerrainGraph()->GetCells()[1 * 32 + 1];
  EXPECT_LT(street & kTerrainClassMask, kTerrainBlocked);
  // The ramp's mesh covers the blocks under it on both tiles it spans.
  const u32 mesh = tile.navMeshPatches[0].GetId();
  EXPECT_NE(tile.blockGrid[1 * 2 + 0]->GetCoveringNavMeshes().Find(mesh), -1);
  LoadedSampleTile north(Find(0, 1)->bytes);
  ASSERT_NE(north.data, nullptr);
  EXPECT_NE(north.data->navData->blockGrid[0]->GetCoveringNavMeshes().Find(mesh), -1);
}

// The level's tiles as the tile manager leaves them: placed on the world
// grid, registered, attached to their neighbours (which connects their
// links) and searched by the path service.
class SampleLevelRoutes : public SamplePathTiles {
protected:
  void SetUp() override {
    SamplePathTiles::SetUp();
    table.Reset();
    const auto corner = kwnav::SampleTileOrigin(-2, -2);
    ASSERT_TRUE(SetWorldGrid(vec3(64, 0, 64), vec3(corner.first, 0, corner.second), -2, 2, -2, 2));
    HighLevelGraph::BeginRebuild();
    for (int row = -2; row <= 2; ++row) {
      for (int column = -2; column <= 2; ++column) {
        const std::vector<unsigned char>& bytes = Find(column, row)->bytes;
        MemReader reader(bytes.data(), s32(bytes.size()));
        EndianStream in(reader, false);
        RsCacheHelper loader(-16);
        PathTileData* data = PathTileManager::Load(in, loader);
        ASSERT_NE(data, nullptr);
        const RsRef<PathTileData> ref =
            RsRef<PathTileData>::FromRow(table.AddExternalInstance(PathTileDataDescriptor(), data));
        data->navData->ownRef = ref;
        const auto origin = kwnav::SampleTileOrigin(column, row);
        TileNavData* tile = AddTilePathData(f32(column), f32(row), ref, vec3(origin.first, 0, origin.second));
        ASSERT_NE(tile, nullptr);
        tiles[(row + 2) * 5 + column + 2] = tile;
      }
    }
    for (int row = -2; row <= 2; ++row)
      for (int column = -2; column <= 2; ++column)
        for (int dz = -1; dz <= 1; ++dz)
          for (int dx = -1; dx <= 1; ++dx) {
            const s32 slot = TileNavData::NeighbourSlot(dx, dz);
            if (slot < 0 || std::abs(column + dx) > 2 || std::abs(row + dz) > 2) continue;
            Tile(column, row)->neighbours[slot] = Tile(column + dx, row + dz);
          }
    for (TileNavData* tile : tiles) tile->Attach();
    HighLevelGraph::EndRebuild();
    StartPathSystem(0);
  }
  void TearDown() override {
    StopPathSystem();
    ClearTilePathData();
    table.Shutdown();
  }
  TileNavData* Tile(int column, int row) const { return tiles[(row + 2) * 5 + column + 2]; }

  Rs_InstanceMgr table;
  TileNavData* tiles[25] = {};
};

TEST_F(SampleLevelRoutes, ARouteFromTheStartToTheTopOfTheRampStepsOntoItsMeshThroughItsLowerExit) {
  const u32 mesh = Tile(0, 0)->navMeshPatches[0].GetId();
  // Both exits are portals: an entrance on the mesh and one on the ground
  // beyond it, on this tile at the foot and on the next row's at the top.
  const Array<u32>& exits = Tile(0, 0)->navMeshPatches[0].GetEntrances();
  ASSERT_EQ(exits.Count(), 2u);
  for (u32 handle : exits) {
    const EntranceNode* entrance = FindEntranceByHandle(handle);
    ASSERT_NE(entrance, nullptr);
    const EntranceNode* twin = FindEntranceByHandle(entrance->twin);
    ASSERT_NE(twin, nullptr) << "an exit without its ground entrance";
    EXPECT_FALSE(twin->patch->GetGraph()->IsNavMesh());
  }

  RecordingListener listener;
  const s32 id = RequestHighLevelPath(&listener, vec3(2, 0, 2), vec3(-18, 7, 50), new HLGCostModifier(false, 0.5f, 8.0f));
  ASSERT_GT(id, 0);
  for (int tick = 0; tick < 20 && listener.heard.empty(); ++tick) PathTick();
  ASSERT_EQ(listener.heard.size(), 1u);
  ASSERT_TRUE(listener.heard[0].found);
  const std::vector<PathLeg>& legs = listener.legs[0];
  ASSERT_GE(legs.size(), 2u);
  EXPECT_EQ(legs.back().patch, mesh) << "the goal lies on the mesh";
  const PathLeg& ground = legs[legs.size() - 2];
  EXPECT_EQ(ground.toEntrance->twin, legs.back().fromEntrance->handle) << "the last two legs meet at a portal";
  // The lower exit, z 18 from x -23 to -13.
  const vec3 at = ground.toPosition;
  EXPECT_NEAR(at.z, 18.0f, 1.0f);
  EXPECT_GE(at.x, -23.0f);
  EXPECT_LE(at.x, -13.0f);
}

}  // namespace
