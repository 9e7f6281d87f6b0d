/*
 * Checks how a loaded tile's navigation data is placed in the world, joined to its neighbours and
 * searched. Tiles are built from bytes, placed at an origin and entered in a table shared by the
 * tests. Links between blocks come from attaching tiles or from region updates, and the queries go
 * from a world position over a grid cell to a tile, a patch and a node. Since the table and the
 * switch that disables path finding outlive a test, the helpers take their tiles out again and
 * switch path finding back on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "nav/high_level_graph.h"
#include "nav/path_queries.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/nav/path_tile_fixtures.h"
#include "tests/support/log_capture.h"

namespace {

// A loaded tile of `samples` x `samples` heights with every block stored
// open, registered in the tile table under its unique id while it lives.
struct PlacedTile {
  // `tile` refers into the data `loaded` owns, so `loaded` is declared first and built first.
  LoadedTile loaded;
  TileNavData& tile;

  static std::vector<u8> Bytes(u32 id, u32 samplesX, u32 samplesZ) {
    TileSource source;
    source.uniqueId = id;
    source.samplesX = samplesX;
    source.samplesZ = samplesZ;
    // One block per 32 samples on each axis, row by row: 64 x 64 gives (0, 0), (1, 0), (0, 1) and
    // (1, 1), which the tests address as blockGrid[0] to [3].
    for (u32 bz = 0; bz < samplesZ / 32; ++bz)
      for (u32 bx = 0; bx < samplesX / 32; ++bx) source.blocks.push_back({bx, bz, 29});
    return source.Build();
  }
  PlacedTile(u32 id, const vec3& origin, s32 cellX, s32 cellZ, u32 samplesX = 64, u32 samplesZ = 64)
      : loaded(Bytes(id, samplesX, samplesZ)), tile(*loaded.data->navData) {
    tile.Place(origin, cellX, cellZ);
    HighLevelGraph::SetTileNavData(id, &tile);
  }
  // The table was given a plain pointer, so the entry is cleared before `loaded` frees the tile.
  ~PlacedTile() { HighLevelGraph::SetTileNavData(tile.uniqueId, nullptr); }
  u8* Cells(u32 bx, u32 bz) { return tile.blockGrid[bz * tile.blocksX + bx]->GetTerrainGraph()->GetCells(); }
};

// An entrance of a patch at a cell whose link's portal runs from `start`
// to `end` in world units.
EntranceNode* Portal(Patch& patch, u32 cell, u32 side, u32 farPatch, const vec3& start, const vec3& end) {
  EntranceNode* node = patch.AddEntrance(cell);
  TileNavData* tile = patch.GetTile();
  // Links take their portal relative to the tile's origin: for a tile at x 64 a portal at world x
  // 64 is passed as 0.
  tile->FindLink(node->handle)
      ->Init(*node, &patch, side, farPatch, start - tile->worldOrigin, end - tile->worldOrigin);
  return tile->FindEntrance(node->handle);
}

TEST(TileNavPlacement, NeighbourSlotsRunClockwiseFromMinusZ) {
  struct Case {
    s32 dx, dz, slot;
  };
  for (const Case& c : {Case{0, -1, 0}, Case{1, -1, 1}, Case{1, 0, 2}, Case{1, 1, 3}, Case{0, 1, 4}, Case{-1, 1, 5},
                        Case{-1, 0, 6}, Case{-1, -1, 7}, Case{0, 0, -1}}) {
    EXPECT_EQ(TileNavData::NeighbourSlot(c.dx, c.dz), c.slot) << c.dx << ", " << c.dz;
    if (c.slot >= 0) {
      EXPECT_EQ(TileNavData::NeighbourSlot(-c.dx, -c.dz), TileNavData::OppositeSlot(c.slot));
    }
  }
}

TEST(TileNavPlacement, PlacingMovesEveryGraphByTheTileOrigin) {
  TileSource source;
  source.blocks = {{1, 0, 29}};
  source.meshes = 1;
  LoadedTile loaded(source.Build());
  ASSERT_NE(loaded.data, nullptr);
  TileNavData& tile = loaded.tile();
  tile.Place(vec3(100, 5, 200), 64, 32);
  EXPECT_EQ(tile.cellOffsetX, 64);
  // The only terrain graph belongs to block (1, 0), 32 units along x, so its origin is at 100 + 32
  // = 132.
  EXPECT_EQ(tile.terrainGraphs[0].GetOrigin(), vec3(132, 5, 200));
  EXPECT_EQ(tile.navMeshGraphs[0].GetOrigin(), tile.navMeshGraphs[0].GetLocalOrigin() + vec3(100, 5, 200));
}

TEST(TileNavPlacement, BlockLookupsWalkAcrossNeighbouringTiles) {
  PlacedTile a(1, vec3(), 0, 0);
  PlacedTile southWest(2, vec3(-64, 0, 64), -64, 64);
  // Only the diagonal slot is set, so block (-1, 2) has to be reached straight over the corner: -1
  // becomes column 1 and 2 becomes row 0 of the south-west tile.
  a.tile.neighbours[TileNavData::NeighbourSlot(-1, 1)] = &southWest.tile;
  EXPECT_EQ(a.tile.FindBlockPatch(1, 1), a.tile.blockGrid[3]);
  EXPECT_EQ(a.tile.FindBlockPatch(-1, 2), southWest.tile.blockGrid[1]) << "its block (blocks X - 1, 0)";
  EXPECT_EQ(a.tile.FindBlockPatch(-1, 0), nullptr) << "no west neighbour";
  EXPECT_EQ(a.tile.FindBlockPatch(0, -1), nullptr);
  // Across the border a terrain graph reaches the neighbour's cells.
  EXPECT_EQ(a.tile.blockGrid[2]->GetTerrainGraph()->GetNeighbourPatch(-1, 1),
            southWest.tile.blockGrid[1]->GetTerrainGraph());
}

TEST(TileNavPlacement, AttachConnectsBothSidesOfAPortalAndDetachUndoesBoth) {
  PlacedTile west(1, vec3(), 0, 0);
  PlacedTile east(2, vec3(64, 0, 0), 64, 0);
  west.tile.neighbours[2] = &east.tile;
  east.tile.neighbours[6] = &west.tile;
  TerrainPatch& near = *west.tile.blockGrid[1];
  TerrainPatch& far = *east.tile.blockGrid[0];
  // Both entrances sit in row 3 on the shared border at x 64: cell 127 is in the last column of
  // the west block, cell 96 in the first column of the east one. Each link names the other patch
  // and the same portal.
  EntranceNode* out = Portal(near, 3 * 32 + 31, 2, far.GetId(), vec3(64, 0, 3), vec3(64, 0, 4));
  EntranceNode* in = Portal(far, 3 * 32, 6, near.GetId(), vec3(64, 0, 3), vec3(64, 0, 4));

  west.tile.Attach();
  EXPECT_TRUE(west.tile.IsReady());
  EXPECT_EQ(out->twin, kNavNoHandle) << "the east tile is not ready yet";
  // The tile that attaches second sets the twin on both sides.
  east.tile.Attach();
  EXPECT_EQ(out->twin, in->handle);
  EXPECT_EQ(in->twin, out->handle);

  east.tile.Detach();
  EXPECT_FALSE(east.tile.IsReady());
  EXPECT_EQ(out->twin, kNavNoHandle);
  EXPECT_EQ(in->twin, kNavNoHandle);
  // Detaching clears the slots in both directions, so the remaining tile keeps no pointer to one
  // that may be unloaded.
  EXPECT_EQ(west.tile.neighbours[2], nullptr);
  for (TileNavData* slot : east.tile.neighbours) EXPECT_EQ(slot, nullptr);
  west.tile.Detach();
}

TEST(TileNavPlacement, RegionBoxesCollectTheBlocksTheyOverlapOnce) {
  PlacedTile t(1, vec3(10, 0, 10), 0, 0);
  struct Case {
    std::vector<vec4> boxes;
    std::vector<u32> slots;
  };
  // The tile covers 10 to 74 on both axes and its blocks meet at 42. A box is min x, min z, max x,
  // max z, so (50, 50, 51, 51) lies in block (1, 1), slot 3. In the third case the first box ends
  // at 1 and misses the tile, while the second reaches 20 and takes block 0.
  const std::vector<Case> cases = {
      {{vec4(50, 50, 51, 51)}, {3}},
      {{vec4(42, 20, 42, 20)}, {0, 1}},  // the shared edge belongs to both
      {{vec4(0, 0, 1, 1), vec4(-5, -5, 20, 20)}, {0}},
      {{vec4(200, 200, 300, 300)}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Array<u32> handles{kMEMTAG_HLG};
    t.tile.CollectRegionPatches(handles, c.boxes.data(), u32(c.boxes.size()));
    std::vector<u32> slots;
    for (u32 h : handles) slots.push_back(NavHandleSlot(h));
    EXPECT_EQ(slots, c.slots) << c.boxes.size();
  }
  t.tile.keepShape = true;
  Array<u32> handles{kMEMTAG_HLG};
  const vec4 all(-100, -100, 100, 100);
  t.tile.CollectRegionPatches(handles, &all, 1);
  EXPECT_TRUE(handles.IsEmpty());
}

TEST(TileNavPlacement, RegionUpdateLinksNeighbouringBlocksThroughTheBestRowOfEachRun) {
  struct Case {
    const char* what;
    std::vector<u32> open;  // rows open on the border; all when empty
    std::vector<u32> rows;  // the rows linked
  };
  // A run is a stretch of rows open on both sides of the border. With equal costs over rows 0 to
  // 31 the middle one, 15, is linked. Row 31 can end a run but neither start one nor be chosen, so
  // {31} links nothing and {30, 31} links row 30.
  const std::vector<Case> cases = {
      {"an open border keeps the middle of equal costs", {}, {15}},
      {"a crossing only at row 31 starts no run", {31}, {}},
      {"a run from row 30 reaches row 31; the last row is never chosen", {30, 31}, {30}},
      {"a run of one row links through it", {3}, {3}},
  };
  for (const Case& c : cases) {
    PlacedTile t(1, vec3(), 0, 0, 64, 32);
    t.tile.Attach();
    if (!c.open.empty()) {
      // Blocking the west side alone is enough to close a row, as a crossing needs both cells
      // open.
      for (u32 row = 0; row < 32; ++row) t.Cells(0, 0)[row * 32 + 31] = kTerrainStoredBlocked;
      for (u32 row : c.open) t.Cells(0, 0)[row * 32 + 31] = 29;
    }
    const vec4 box(-1, -1, 70, 40);
    t.tile.UpdatePathRegions(&box, 1);
    TerrainPatch& west = *t.tile.blockGrid[0];
    TerrainPatch& east = *t.tile.blockGrid[1];
    std::vector<u32> rows;
    for (u32 i = 0; i < west.GetEntrances().Count(); ++i) rows.push_back(west.GetEntrance(i)->graphNode / 32);
    EXPECT_EQ(rows, c.rows) << c.what;
    ASSERT_EQ(east.GetEntrances().Count(), c.rows.size()) << c.what;
    for (u32 i = 0; i < c.rows.size(); ++i) {
      const EntranceNode* w = west.GetEntrance(i);
      const EntranceNode* e = east.GetEntrance(i);
      EXPECT_EQ(w->graphNode, c.rows[i] * 32 + 31) << c.what;
      EXPECT_EQ(e->graphNode, c.rows[i] * 32) << c.what;
      EXPECT_EQ(w->twin, e->handle) << c.what;
      EXPECT_EQ(e->twin, w->handle) << c.what;
      EXPECT_EQ(t.tile.FindLink(w->handle)->side, 2u);
      EXPECT_EQ(t.tile.FindLink(e->handle)->side, 6u);
    }
    EXPECT_EQ(west.GetCostTableCount(), c.rows.size() * (c.rows.size() + 1) / 2) << c.what;
    t.tile.Detach();
  }
}

TEST(TileNavPlacement, PortalOfAnOpenBorderSpansItHalfACellPastEachEnd) {
  PlacedTile t(1, vec3(), 0, 0, 64, 32);
  t.tile.Attach();
  const vec4 box(0, 0, 64, 32);
  t.tile.UpdatePathRegions(&box, 1);
  TerrainPatch& west = *t.tile.blockGrid[0];
  ASSERT_EQ(west.GetEntrances().Count(), 1u);
  const EntranceLink* link = west.GetLink(0);
  // The linked row is a single cell, but the portal covers the whole run: cell centres from 0.5 to
  // 31.5, widened by 0.5 at each end, give 0 to 32.
  EXPECT_FLOAT_EQ(link->portalStart.x, 32.0f);
  EXPECT_FLOAT_EQ(link->portalStart.z, 0.0f);
  EXPECT_FLOAT_EQ(link->portalEnd.z, 32.0f);
  EXPECT_EQ(link->farPatch, t.tile.blockGrid[1]->GetId());

  // Again: the old entrances give way to the same new ones.
  t.tile.UpdatePathRegions(&box, 1);
  EXPECT_EQ(west.GetEntrances().Count(), 1u);
  EXPECT_EQ(west.GetEntrance(0)->index, 0);
  t.tile.Detach();
}

TEST(TileNavPlacement, AKeptShapeIgnoresRegionUpdates) {
  PlacedTile t(1, vec3(), 0, 0, 64, 32);
  t.tile.Attach();
  t.tile.keepShape = true;
  const vec4 box(0, 0, 64, 32);
  t.tile.UpdatePathRegions(&box, 1);
  EXPECT_EQ(t.tile.blockGrid[0]->GetEntrances().Count(), 0u);
  t.tile.Detach();
}

TEST(TileNavPlacement, ExitEdgesOfANeighboursMeshStampTheCellsBelowOnThreeLanes) {
  ASSERT_TRUE(SetWorldGrid(vec3(32, 0, 32), vec3(), 0, 0, 0, 0));
  struct Case {
    f32 size;  // the exit edge runs from (10.25, 10.25) along +x
    std::vector<u32> cells;
  };
  // The edge of 3 runs from x 10.25 to 13.25 and so touches columns 10 to 13; at z 10.25 the stamp
  // covers rows 9 and 10. The edge of 0.5 stays in column 10.
  const std::vector<Case> cases = {
      {3.0f, {9 * 32 + 10, 9 * 32 + 11, 9 * 32 + 12, 9 * 32 + 13, 10 * 32 + 10, 10 * 32 + 11, 10 * 32 + 12,
              10 * 32 + 13}},
      {0.5f, {9 * 32 + 10, 10 * 32 + 10}},  // shorter than a unit: its start only
  };
  for (const Case& c : cases) {
    PlacedTile t(1, vec3(), 0, 0, 32, 32);
    u8* cells = t.Cells(0, 0);
    // One cell starts with another value so that the last check can tell its parts apart: 0x40
    // must survive, while the 5 in the low bits is replaced by 29.
    cells[10 * 32 + 10] = 0x40 | 5;
    NavMeshGraphContents contents = GridMeshContents(1, 1, c.size);
    contents.triangles[0].edges[0].exit = 1;  // (0, 0) to (size, 0)
    contents.triangles[1].edges[1].exit = 2;  // not an exit onto the ground
    NavMeshGraph mesh;
    mesh.Build(contents);
    mesh.SetOrigin(vec3(10.25f, 0, 10.25f));
    NavMeshPatch patch(0, &t.tile, &mesh);
    t.tile.StampNavMeshBorders(patch);
    std::vector<u32> stamped;
    for (u32 i = 0; i < kTerrainGraphCells; ++i)
      if ((cells[i] & kTerrainHandOver) != 0) stamped.push_back(i);
    EXPECT_EQ(stamped, c.cells) << c.size;
    EXPECT_EQ(cells[10 * 32 + 10], 0x40 | kTerrainHandOver | 29) << "the slope bits stay";
  }
}

TEST(TileNavPlacement, ACoveringMeshAboveTheGroundAnswersForItsCells) {
  ASSERT_TRUE(SetWorldGrid(vec3(32, 0, 32), vec3(), 0, 0, 0, 0));
  TileSource source;
  source.uniqueId = 4;
  source.samplesX = source.samplesZ = 32;
  source.blocks = {{0, 0, 29}};
  source.meshes = 1;  // 2 x 2 units at the tile's corner
  LoadedTile loaded(source.Build());
  ASSERT_NE(loaded.data, nullptr);
  TileNavData& tile = loaded.tile();
  tile.Place(vec3(), 0, 0);
  // This tile has a mesh, which PlacedTile cannot give it, so it is entered by hand and must be
  // taken out at the end.
  HighLevelGraph::SetTileNavData(4, &tile);
  TerrainPatch& ground = tile.terrainPatches[0];
  NavMeshPatch& bridge = tile.navMeshPatches[0];
  // The mesh must be listed with the ground patch to answer inside the tile's own grid; the world
  // grid test below shows the ground answering where a mesh is not listed.
  ground.GetCoveringNavMeshes().PushBack(bridge.GetId());

  EXPECT_EQ(tile.FindPatchAtCell(1, 1, vec3(1.5f, 0, 1.5f)), &bridge);
  EXPECT_EQ(tile.FindPatchAtCell(5, 5, vec3(5.5f, 0, 5.5f)), &ground) << "beside the mesh";
  ::Patch* patch = nullptr;
  u32 node = 0;
  EXPECT_TRUE(tile.LocateCell(5, 6, vec3(6.5f, 0, 5.5f), &patch, &node));
  EXPECT_EQ(node, 5u * 32 + 6);
  EXPECT_TRUE(tile.LocateCell(1, 1, vec3(1.5f, 0, 1.5f), &patch, &node));
  EXPECT_EQ(patch, &bridge);

  tile.navMeshGraphs[0].SetOrigin(vec3(0, -5, 0));  // sunk below the ground
  EXPECT_EQ(tile.FindPatchAtCell(1, 1, vec3(1.5f, -5, 1.5f)), &ground);
  HighLevelGraph::SetTileNavData(4, nullptr);
}

// Three tiles x -1..1 of a one-row level, loaded into rows of their own;
// the middle one has no graph data, the west one a small nav mesh.
class WorldGridTiles : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPathTileDataType();
    table = new Rs_InstanceMgr();
    table->Reset();
    ASSERT_TRUE(SetWorldGrid(vec3(32, 0, 32), vec3(-48, 0, -16), -1, 1, 0, 0));
    for (s32 x = -1; x <= 1; ++x) {
      TileSource source;
      // The table has 32 columns and puts tile (0, 0) at 16 * 32 + 16 = 528, so the three tiles
      // get 527, 528 and 529.
      source.uniqueId = u32(16 * 32 + 16 + x);
      source.samplesX = source.samplesZ = 32;
      if (x != 0) source.blocks = {{0, 0, 29}};
      if (x == -1) source.meshes = 1;  // 2 x 2 units at the tile's corner
      const std::vector<u8> bytes = source.Build();
      MemReader reader(bytes.data(), s32(bytes.size()));
      EndianStream in(reader, false);
      RsCacheHelper loader(-16);
      PathTileData* data = PathTileManager::Load(in, loader);
      ASSERT_NE(data, nullptr);
      refs.push_back(RsRef<PathTileData>::FromRow(table->AddExternalInstance(PathTileDataDescriptor(), data)));
      data->navData->ownRef = refs.back();
    }
  }
  void TearDown() override {
    // Placed tiles hold references to rows of the table, so they are removed before it shuts down.
    ClearTilePathData();
    table->Shutdown();
    delete table;
  }
  Rs_InstanceMgr* table = nullptr;
  std::vector<RsRef<PathTileData>> refs;
};

TEST_F(WorldGridTiles, TilesTakeTheirSlotsAndOnlyThoseWithGraphDataBecomeActiveInLoadedOrder) {
  HighLevelGraph::BeginRebuild();
  TileNavData* east = AddTilePathData(1, 0, refs[2], vec3(16, 0, -16));
  TileNavData* middle = AddTilePathData(0, 0, refs[1], vec3(-16, 0, -16));
  TileNavData* west = AddTilePathData(-1, 0, refs[0], vec3(-48, 0, -16));
  ASSERT_NE(east, nullptr);
  ASSERT_NE(middle, nullptr);
  ASSERT_NE(west, nullptr);
  EXPECT_EQ(AddTilePathData(2, 0, refs[2], vec3()), nullptr) << "outside the level's tiles";
  HighLevelGraph::EndRebuild();
  EXPECT_FALSE(HighLevelGraph::IsRebuilding());

  // The first tile is x -1 and has offset 0. 3 / 2 is an integer division giving 1, so the east
  // tile starts at cell (1 + 1) * 32 = 64.
  EXPECT_EQ(east->cellOffsetX, 64) << "(1 + 3 / 2) x 32";
  EXPECT_EQ(west->cellOffsetX, 0);
  EXPECT_EQ(east->worldOrigin, vec3(16, 0, -16));
  EXPECT_EQ(TileAtCell(70, 3), east);
  EXPECT_EQ(TileAtCell(5, 3), west);
  EXPECT_EQ(HighLevelGraph::GetTileNavData(16 * 32 + 17), east) << "the unique id is the slot";
  const WorldGrid& grid = GetWorldGrid();
  // The middle tile has no graph data and is loaded without being active, so a tile's place among
  // the active ones can differ from its place in `loaded`: the west tile is 1 here and 2 there.
  ASSERT_EQ(grid.active.Count(), 2u);
  EXPECT_EQ(grid.active[0], east);
  EXPECT_EQ(grid.active[1], west);
  EXPECT_EQ(west->activeIndex, 1);
  // The fixture's refs point at the same row, yet the count is 1, so holding an RsRef does not
  // count by itself; placing the tile does.
  EXPECT_EQ(table->GetRefCount(refs[2].Row()), 1u) << "one reference per placed tile";

  // A point over the east tile, found through the grid.
  Patch* patch = nullptr;
  u32 node = 0;
  EXPECT_TRUE(FindPathNode(vec3(16.5f, 0, -15.5f), &patch, &node));
  EXPECT_EQ(patch, east->blockGrid[0]);

  RemoveTilePathData(east);
  EXPECT_EQ(TileAtCell(70, 3), nullptr);
  EXPECT_EQ(grid.loaded.Count(), 2u);
  EXPECT_EQ(grid.loaded[0], west) << "the last loaded tile takes the removed one's place";
  EXPECT_EQ(table->GetRefCount(refs[2].Row()), 0u);
}

TEST_F(WorldGridTiles, TheMeshOverAPointIsSoughtAmongAllActiveTilesAboveTheGroundLessOne) {
  HighLevelGraph::BeginRebuild();
  TileNavData* west = AddTilePathData(-1, 0, refs[0], vec3(-48, 0, -16));
  TileNavData* east = AddTilePathData(1, 0, refs[2], vec3(16, 0, -16));
  HighLevelGraph::EndRebuild();
  ASSERT_NE(west, nullptr);
  ASSERT_NE(east, nullptr);
  NavMeshPatch* mesh = &west->navMeshPatches[0];
  EXPECT_EQ(FindNavMeshPatchAt(vec3(-47.5f, 0, -15.5f)), mesh);
  EXPECT_EQ(FindNavMeshPatchAt(vec3(-40.5f, 0, -15.5f)), nullptr) << "beside it";
  // Not a covering mesh of the block: the cell's answer falls back to the
  // search over the active tiles.
  EXPECT_EQ(west->FindPatchAtCell(0, 0, vec3(-47.5f, 0, -15.5f)), west->blockGrid[0]);
  EXPECT_EQ(east->FindPatchAtCell(-1, 0, vec3(-47.5f, 0, -15.5f)), mesh) << "outside the east tile's grid";
  west->navMeshGraphs[0].SetOrigin(vec3(-48, -5, -16));
  EXPECT_EQ(FindNavMeshPatchAt(vec3(-47.5f, -5, -15.5f)), nullptr) << "lower than the ground less 1";
}

// --- Queries over the world grid ---------------------------------------------

// One tile of one block at the grid's only slot (16 x 32 + 16), its cells
// open but for a wall along column 5.
struct QueryWorld {
  static constexpr u32 kSlot = 16 * 32 + 16;
  PlacedTile t{kSlot, vec3(10, 0, 10), 0, 0, 32, 32};
  QueryWorld() {
    EXPECT_TRUE(SetWorldGrid(vec3(32, 0, 32), vec3(10, 0, 10), 0, 0, 0, 0));
    // `t` was entered when it was constructed, before the grid was set; it is entered again for
    // the grid now in force.
    HighLevelGraph::SetTileNavData(kSlot, &t.tile);
    for (u32 row = 0; row < 32; ++row) t.Cells(0, 0)[row * 32 + 5] = kTerrainStoredBlocked;
  }
  // The switch is global, so it is reset here for the tests that follow.
  ~QueryWorld() { SetPathFindingDisabled(false); }
};

TEST(PathQueries, CellsCountFromTheGridOriginAndNegativeCellsFindNothing) {
  QueryWorld w;
  EXPECT_EQ(WorldCellX(10.0f), 0);
  // 9.5 - 10 = -0.5 must round down to -1; cutting it off to 0 would put a point off the grid into
  // the first cell.
  EXPECT_EQ(WorldCellX(9.5f), -1);
  EXPECT_EQ(WorldCellZ(41.9f), 31);
  EXPECT_EQ(TileAtCell(0, 0), &w.t.tile);
  EXPECT_EQ(TileAtCell(-1, 0), nullptr);
  EXPECT_EQ(TileAtCell(32, 0), nullptr) << "beyond the level's tiles";
  Patch* patch = nullptr;
  u32 node = 0;
  ASSERT_TRUE(FindPathNode(vec3(12.5f, 0, 13.5f), &patch, &node));
  EXPECT_EQ(patch, w.t.tile.blockGrid[0]);
  EXPECT_EQ(node, 3u * 32 + 2);
  EXPECT_FALSE(FindPathNode(vec3(9.5f, 0, 13.5f), &patch, &node));
}

TEST(PathQueries, AGridWhoseTilesLeaveTheTableIsRefused) {
  LogCapture log;
  // Tiles may run from -16 to 15 on each axis, 32 in all. The refused grids start at -17, end at
  // 16, and have a first z of 3 after the last z of 2.
  EXPECT_FALSE(SetWorldGrid(vec3(32, 0, 32), vec3(), -17, 0, 0, 0));
  EXPECT_FALSE(SetWorldGrid(vec3(32, 0, 32), vec3(), 0, 16, 0, 0));
  EXPECT_FALSE(SetWorldGrid(vec3(32, 0, 32), vec3(), 0, 0, 3, 2));
  EXPECT_EQ(log.CountContaining("SetWorldGrid"), 3);
  EXPECT_TRUE(SetWorldGrid(vec3(32, 0, 32), vec3(), -16, 15, -16, 15));
}

TEST(PathQueries, PathabilityHeightAndSegmentsFollowTheCells) {
  QueryWorld w;
  EXPECT_TRUE(IsPositionPathable(12.5f, 0, 12.5f, 0.5f));
  EXPECT_FALSE(IsPositionPathable(15.5f, 0, 12.5f, 0.5f)) << "the wall";
  EXPECT_FALSE(IsPositionPathable(5.0f, 0, 12.5f, 0.5f)) << "off the grid";
  f32 height = -1;
  EXPECT_TRUE(GetPathHeightAt(vec3(12.5f, 3, 12.5f), &height));
  EXPECT_EQ(height, 0.0f);

  vec3 out;
  EXPECT_TRUE(FindPathableAlongSegment(vec3(12.5f, 0, 12.5f), vec3(20, 0, 12.5f), &out, 0.5f, 1.0f));
  EXPECT_EQ(out, vec3(12.5f, 0, 12.5f)) << "a pathable start is the answer";
  // The start is in the wall, which covers world x 15 to 16; one step of 1 leads to 16.5, in the
  // open column 6.
  EXPECT_TRUE(FindPathableAlongSegment(vec3(15.5f, 0, 12.5f), vec3(20.5f, 0, 12.5f), &out, 0.0f, 1.0f));
  EXPECT_EQ(out, vec3(16.5f, 0, 12.5f));
  EXPECT_FALSE(FindPathableAlongSegment(vec3(15.5f, 0, 12.5f), vec3(20.5f, 0, 12.5f), &out, 0.0f, 0.0f))
      << "no step: the start alone";
  EXPECT_FALSE(FindPathableAlongSegment(vec3(15.5f, 0, 12.5f), vec3(15.5f, 0, 30), &out, 0.0f, 1.0f))
      << "along the wall";

  SetPathFindingDisabled(true);
  // With path finding disabled even a point off the grid counts as pathable, so the search below
  // ends at its start in the wall.
  EXPECT_TRUE(IsPositionPathable(5.0f, 0, 5.0f, 1.0f));
  EXPECT_TRUE(FindPathableAlongSegment(vec3(15.5f, 0, 12.5f), vec3(20, 0, 12.5f), &out, 0.5f, 1.0f));
  EXPECT_EQ(out, vec3(15.5f, 0, 12.5f));
}

TEST(PathQueries, NearestPathablePointTurnsThroughTheAllowedAnglesRingByRing) {
  QueryWorld w;
  const vec3 center(15.5f, 0, 15.5f);  // in the wall
  vec3 out;
  // An angle range of 0 leaves only the given direction, so the first ring gives 15.5 + 1 = 16.5,
  // just past the wall.
  EXPECT_TRUE(FindNearestPathablePoint(center, vec3(1, 0, 0), 0, &out, 0, 8, 1, 0));
  EXPECT_EQ(out, vec3(16.5f, 0, 15.5f)) << "the first ring of 1";

  EXPECT_FALSE(FindNearestPathablePoint(center, vec3(0, 0, 1), 0, &out, 0, 8, 1, 0))
      << "only along the wall at angle 0";
  EXPECT_EQ(out, center);

  EXPECT_TRUE(FindNearestPathablePoint(center, vec3(0, 0, 1), 0, &out, 0, 8, 1, 90));
  // The turn of 30 degrees moves x by sin 30 = 0.5 to 16.0, where column 6 begins, and z by cos 30
  // = 0.866.
  EXPECT_NEAR(out.x, 16.0f, 1e-4f) << "30 degrees off the wall on the ring of 1";
  EXPECT_NEAR(out.z, 15.5f + 0.866f, 1e-3f);

  // An infinite reach and an infinite angle must both come to an end: the rings by their count,
  // the turning after a full turn.
  const f32 inf = std::numeric_limits<f32>::infinity();
  EXPECT_FALSE(FindNearestPathablePoint(center, vec3(0, 0, 1), 0, &out, 0, inf, 1, 0)) << "stops after 32 rings";
  EXPECT_TRUE(FindNearestPathablePoint(center, vec3(0, 0, 1), 0, &out, 0, 8, 1, inf)) << "a turn at most";
  EXPECT_NEAR(out.x, 16.0f, 1e-4f);
  const vec3 walled(15.5f, 0, -20.0f);  // off the grid: nothing anywhere
  // Eight units from z -20 get no nearer than -12, and the grid starts at 10.
  EXPECT_FALSE(FindNearestPathablePoint(walled, vec3(0, 0, -1), 0, &out, 0, 8, 1, inf));
}

}  // namespace
