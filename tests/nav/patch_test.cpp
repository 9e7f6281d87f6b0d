/*
 * Exercises terrain and nav-mesh patches, the two kinds of area in a path tile, on small tiles
 * built in memory. Tests add entrances to a patch, give them links to a neighbouring tile, and
 * check the resulting costs, twins or stored bytes. Entrances and links live in pools of the tile
 * and are found by handle; the tile is found through the HighLevelGraph table, so it must be
 * registered before a neighbour can reach it. Twins need entrances on both sides and then one
 * connect from each side. Records are read into a tile whose pools already have their size.
 */
#include "nav/patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nav/nav_mesh_search.h"
#include "nav/high_level_graph.h"
#include "nav/terrain_graph_search.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "tests/nav/nav_search_fixtures.h"

namespace {

// A path tile of one terrain block at `origin`, open everywhere, with an
// optional 4 x 4 nav mesh of unit squares, registered in the tile table
// and ready for use while it lives.
struct TestTile {
  // The tile keeps plain pointers to the graphs and patches held below. Members are destroyed in
  // reverse order, so patches go before the graphs they use and the tile goes last.
  TileNavData tile;
  u8 cells[kTerrainGraphCells];
  std::unique_ptr<TerrainGraph> graph;
  std::unique_ptr<TerrainPatch> patch;
  TerrainPatch* grid[1] = {};
  std::unique_ptr<NavMeshGraph> mesh;
  std::unique_ptr<NavMeshPatch> meshPatch;

  explicit TestTile(u32 id, const vec3& origin = vec3(), bool withMesh = false) {
    std::memset(cells, 29, sizeof(cells));
    TerrainGraph::SetWorldGridOrigin(vec3());
    tile.uniqueId = id;
    tile.worldOrigin = origin;
    tile.blocksX = tile.blocksZ = 1;
    graph = std::make_unique<TerrainGraph>(vec3(), cells, 0, 0);
    graph->SetOrigin(origin);
    graph->SetCellPosition(s16(origin.x), s16(origin.z));
    patch = std::make_unique<TerrainPatch>(NavHandle(id, 0), &tile, graph.get(), 0, 0);
    graph->SetPatch(patch.get());
    grid[0] = patch.get();
    tile.blockGrid = grid;
    tile.terrainPatchCount = 1;
    tile.terrainPatches = patch.get();
    tile.terrainGraphs = graph.get();
    if (withMesh) {
      mesh = GridMesh(4, 4);
      // Moves the mesh 2 units in from the tile's corner: on a tile at x 64 it spans x 66 to 70,
      // wholly over the terrain.
      mesh->SetOrigin(origin + vec3(2, 0, 2));
      meshPatch = std::make_unique<NavMeshPatch>(NavHandle(id, 1), &tile, mesh.get());
      mesh->SetPatch(meshPatch.get());
      tile.navMeshPatchCount = 1;
      tile.navMeshPatches = meshPatch.get();
      tile.navMeshGraphs = mesh.get();
    }
    // A non-null owner marks the tile as ready; links towards a tile without one are not
    // connected. Registration comes last, once the lists are filled, and the destructor undoes it
    // before the members go. Living fixtures need different ids, since the table is keyed by id.
    tile.owner = this;
    HighLevelGraph::SetTileNavData(id, &tile);
  }
  ~TestTile() { HighLevelGraph::SetTileNavData(tile.uniqueId, nullptr); }

  // An entrance of the terrain patch at a cell with its link.
  EntranceNode* Entrance(u32 cell, u32 side, u32 farPatch, const vec3& start, const vec3& end) {
    // Adding an entrance also makes a link slot of the same number, so the entrance's handle finds
    // the link. Portal ends are local to the tile, not world positions.
    EntranceNode* node = patch->AddEntrance(cell);
    EntranceLink* link = tile.FindLink(node->handle);
    link->Init(*node, patch.get(), side, farPatch, start, end);
    return tile.FindEntrance(node->handle);
  }
};

TEST(Patch, EntrancesTakePoolSlotsAndTheNextIndexByte) {
  TestTile t(5, vec3(), true);
  EXPECT_EQ(t.tile.FindPatch(0), t.patch.get()) << "terrain blocks first";
  EXPECT_EQ(t.tile.FindPatch(1), t.meshPatch.get()) << "then the nav meshes";
  EXPECT_EQ(t.tile.FindPatch(2), nullptr);
  EXPECT_EQ(FindPatchByHandle(NavHandle(5, 1)), t.meshPatch.get());
  EXPECT_EQ(FindPatchByHandle(NavHandle(6, 1)), nullptr);

  EntranceNode* a = t.patch->AddEntrance(33);
  EXPECT_EQ(a->handle, (5u << 20) | 0);
  EntranceNode* b = t.meshPatch->AddEntrance(7);
  EXPECT_EQ(b->handle, (5u << 20) | 1);
  // The handle's low bits number slots across the whole tile, while index counts within one patch.
  // The mesh's first entrance is therefore slot 1 but index 0, and the terrain's second is slot 2
  // but index 1.
  EXPECT_EQ(b->index, 0);
  EXPECT_EQ(b->twin, kNavNoHandle);
  EntranceNode* c = t.patch->AddEntrance(34);
  EXPECT_EQ(c->index, 1);
  EXPECT_EQ(c->graphNode, 34);
  EXPECT_EQ(c->patch, t.patch.get());
  EXPECT_EQ(t.patch->GetEntrances().Count(), 2u);
  EXPECT_EQ(t.tile.links.Count(), 3u) << "a link slot for every entrance slot";

  // A removed slot is handed out again first.
  t.tile.freeEntranceSlots.PushBack(1);
  u32 handle = 0;
  EXPECT_EQ(t.tile.AllocateEntranceSlot(&handle), &t.tile.entrances[1]);
  EXPECT_EQ(handle, (5u << 20) | 1);
}

TEST(Patch, EntranceClearanceIsShiftedLeftBy14AndClampedFromData) {
  TestTile t(1, vec3(), true);
  t.cells[40] = 0x20 | 12;
  t.cells[41] = 30;
  EXPECT_EQ(t.patch->AddEntrance(40)->clearance, 12 << 14);
  EXPECT_EQ(t.patch->AddEntrance(41)->clearance, 0) << "a blocked cell";
  struct Case {
    f32 stored;
    s32 clearance;
  };
  // The float is cut to a whole number and held to 0..131071 before the shift: 3.7 gives 3 << 14 =
  // 49152. 131071 is the largest that fits, because 131072 << 14 is 2^31, one past the top of s32.
  for (const Case& c : {Case{3.7f, 3 << 14}, Case{1e9f, 131071 << 14}, Case{-5.0f, 0}, Case{131071.5f, 131071 << 14}}) {
    // The nav-mesh fixture's triangles are read only through the graph:
    // give triangle 0 the clearance by rebuilding the mesh.
    NavMeshGraphContents contents = GridMeshContents(4, 4);
    contents.triangles[0].clearance = c.stored;
    t.mesh->Build(contents);
    EXPECT_EQ(t.meshPatch->AddEntrance(0)->clearance, c.clearance) << c.stored;
  }
}

TEST(Patch, CostTableHoldsSearchCostsBetweenEntrancesAndPortalCostsOnTheDiagonal) {
  TestTile t(2);
  // A wall at column 20 cuts off the third entrance.
  for (u32 row = 0; row < 32; ++row) t.cells[OpenTerrain::Cell(20, row)] = 31;
  t.patch->AddEntrance(OpenTerrain::Cell(0, 0));
  t.patch->AddEntrance(OpenTerrain::Cell(5, 0));
  t.patch->AddEntrance(OpenTerrain::Cell(25, 3));
  t.patch->AddEntrance(OpenTerrain::Cell(0, 7));
  t.patch->ComputeCostTable();
  // Each pair and each diagonal is stored once, so four entrances take 4 x 5 / 2 = 10 entries.
  ASSERT_EQ(t.patch->GetCostTableCount(), 10u);
  EXPECT_EQ(t.patch->GetActiveCostTable(), t.patch->GetBaseCostTable());
  // One straight step over open ground costs 16384. From (5, 0) to (0, 7) takes 5 + 7 = 12 steps,
  // so cutting the corner saves nothing. A cost of -1 stands for no route.
  const s32 u = 16384;
  EXPECT_EQ(t.patch->GetCost(0, 1), 5 * u);
  EXPECT_EQ(t.patch->GetCost(1, 0), 5 * u);
  EXPECT_EQ(t.patch->GetCost(0, 3), 7 * u);
  EXPECT_EQ(t.patch->GetCost(1, 3), 12 * u);
  for (u32 other : {0u, 1u, 3u}) EXPECT_EQ(t.patch->GetCost(2, other), -1);
  for (u32 a = 0; a < 4; ++a) EXPECT_EQ(t.patch->GetCost(a, a), kPortalCost);
  EXPECT_EQ(t.patch->GetBaseCostTable()[3 * 4 / 2 + 1], 12 * u) << "entry max(max+1)/2 + min";

  // The table modifier has radius 1: class-0 cells are closed to it.
  t.cells[OpenTerrain::Cell(1, 0)] = 0;
  t.cells[OpenTerrain::Cell(1, 1)] = 0;
  t.cells[OpenTerrain::Cell(0, 1)] = 0;
  t.patch->ComputeCostTable();
  EXPECT_EQ(t.patch->GetCost(0, 1), -1);

  TestTile single(3);
  single.patch->AddEntrance(0);
  single.patch->ComputeCostTable();
  ASSERT_EQ(single.patch->GetCostTableCount(), 1u);
  EXPECT_EQ(single.patch->GetBaseCostTable()[0], kPortalCost);
  EXPECT_EQ(GetPooledTerrainSearchCount() > 0, true) << "the table's search went back to the pool";
}

TEST(Patch, NavMeshCostTableUsesEachSearchsDefaultModifier) {
  TestTile t(4, vec3(), true);
  t.meshPatch->AddEntrance(0);
  t.meshPatch->AddEntrance(31);
  t.meshPatch->ComputeCostTable();
  // Passing no modifier makes the search use its default, so equal costs show that the table did
  // the same. The search must be given back before the pool is counted.
  NavGraphSearch* search = t.mesh->AcquireSearch();
  s32 cost = 0;
  ASSERT_TRUE(search->FindPathCost(0, 31, nullptr, &cost));
  t.mesh->ReleaseSearch(search);
  EXPECT_EQ(t.meshPatch->GetCost(0, 1), cost);
  EXPECT_EQ(t.mesh->GetPooledSearchCount(), 1u);
}

// West tile at x 0, east tile at x 32; a portal on their shared border.
struct TwoTiles : ::testing::Test {
  TestTile west{1, vec3(0, 0, 0)};
  TestTile east{2, vec3(32, 0, 0)};
  EntranceNode* Westward(const vec3& start, const vec3& end) {
    // Side 6 of the east tile faces side 2 of the west tile. Their shared border is x = 0 in the
    // east tile's coordinates and x = 32 in the west's, so matching portals has to allow for the
    // 32 units between the origins.
    return east.Entrance(OpenTerrain::Cell(0, 6), 6, west.patch->GetId(), start, end);
  }
  EntranceNode* Eastward() {
    return west.Entrance(OpenTerrain::Cell(31, 6), 2, east.patch->GetId(), vec3(32, 0, 4), vec3(32, 0, 8));
  }
};

TEST_F(TwoTiles, TwinsMatchWhenBothPortalEndsAgreeWithin0001StartWithStart) {
  struct Case {
    vec3 start, end;
    bool match;
  };
  // The tolerance applies to the sum of the differences in x, y and z. Offsets of 0.0006 and
  // 0.0005 sum to 0.0011 and fail, though the straight distance is about 0.0008; 0.0005 twice
  // makes 0.001 and passes.
  const Case cases[] = {
      {vec3(0, 0, 4), vec3(0, 0, 8), true},
      {vec3(0.001f, 0, 4), vec3(0, 0, 8), true},
      {vec3(0.0005f, 0, 4.0005f), vec3(0, 0, 8), true},
      {vec3(0.0011f, 0, 4), vec3(0, 0, 8), false},
      {vec3(0.0006f, 0.0005f, 4), vec3(0, 0, 8), false},
      {vec3(0, 0, 4), vec3(0, 0, 8.0011f), false},
      {vec3(0, 0, 8), vec3(0, 0, 4), false},  // ends swapped
  };
  const EntranceNode* out = Eastward();
  const EntranceLink& link = *west.tile.FindLink(out->handle);
  EXPECT_FLOAT_EQ(link.along, 0.625f) << "the cell centre (31.5, 6.5) on the portal z 4..8";
  for (const Case& c : cases) {
    east.patch->RemoveEntrancesOnSide(6);
    const EntranceNode* back = Westward(c.start, c.end);
    const EntranceLink* twin = EntranceLink::FindTwin(west.patch.get(), link);
    EXPECT_EQ(twin != nullptr, c.match) << c.start.x << " " << c.start.y << " " << c.start.z << " / " << c.end.z;
    if (twin != nullptr) {
      EXPECT_EQ(twin->entrance, back->handle);
    }
  }
}

TEST_F(TwoTiles, ConnectWritesOnlyItsOwnSideAndOnlyWhenTheFarTileIsReady) {
  const u32 out = Eastward()->handle;
  const u32 back = Westward(vec3(0, 0, 4), vec3(0, 0, 8))->handle;
  east.tile.owner = nullptr;
  // Null stands for links to any tile; a tile argument limits the call to links leading there.
  west.patch->ConnectLinks(nullptr);
  EXPECT_EQ(west.tile.FindEntrance(out)->twin, kNavNoHandle) << "the far tile is not ready";
  east.tile.owner = &east;
  west.patch->ConnectLinks(&west.tile);
  EXPECT_EQ(west.tile.FindEntrance(out)->twin, kNavNoHandle) << "only links towards the given tile";
  west.patch->ConnectLinks(&east.tile);
  EXPECT_EQ(west.tile.FindEntrance(out)->twin, back);
  EXPECT_EQ(east.tile.FindEntrance(back)->twin, kNavNoHandle) << "the far side links itself";
  east.patch->ConnectLinks(nullptr);
  EXPECT_EQ(east.tile.FindEntrance(back)->twin, out);

  // Disconnecting clears the twins' links back.
  west.patch->DisconnectLinks(&east.tile);
  EXPECT_EQ(east.tile.FindEntrance(back)->twin, kNavNoHandle);
  EXPECT_EQ(west.tile.FindEntrance(out)->twin, back);
}

TEST_F(TwoTiles, RemovingOneSidesEntrancesKeepsTheOthersIndexBytes) {
  const u32 first = west.Entrance(OpenTerrain::Cell(5, 0), 0, kNavNoHandle, vec3(4, 0, 0), vec3(6, 0, 0))->handle;
  const u32 out = Eastward()->handle;
  const u32 last = west.Entrance(OpenTerrain::Cell(9, 0), 0, kNavNoHandle, vec3(8, 0, 0), vec3(10, 0, 0))->handle;
  const u32 back = Westward(vec3(0, 0, 4), vec3(0, 0, 8))->handle;
  east.patch->ConnectLinks(nullptr);
  ASSERT_EQ(east.tile.FindEntrance(back)->twin, out);
  // This removes first and last, freeing slots 0 and 2 and clearing their patch fields. The
  // entrance between them keeps its slot, its index and the link from the east.
  west.patch->RemoveEntrancesOnSide(0);
  ASSERT_EQ(west.patch->GetEntrances().Count(), 1u);
  EXPECT_EQ(west.patch->GetEntrances()[0], out);
  EXPECT_EQ(west.tile.FindEntrance(out)->index, 1) << "not renumbered";
  EXPECT_EQ(west.tile.freeEntranceSlots.Count(), 2u);
  EXPECT_EQ(west.tile.FindEntrance(first)->patch, nullptr);
  EXPECT_EQ(west.tile.FindEntrance(last)->patch, nullptr);
  // The west side was not connected, so out holds no twin of its own. Its removal still finds and
  // clears the link pointing at it, which would otherwise name a freed slot.
  west.patch->RemoveEntrancesOnSide(2);
  EXPECT_EQ(east.tile.FindEntrance(back)->twin, kNavNoHandle) << "the twin's link back is cleared";
}

// --- Binary forms -----------------------------------------------------------

Array<u8> WriteRecords(const Patch& patch, bool bigEndian) {
  Array<u8> bytes(kMEMTAG_TitleMisc);
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  // Every slot keeps its number, as in a tile without freed slots.
  Array<u32> slots(kMEMTAG_TitleMisc);
  for (u32 slot = 0; slot < patch.GetTile()->entrances.Count(); ++slot) slots.PushBack(slot);
  EXPECT_TRUE(patch.Write(out, slots));
  EXPECT_TRUE(patch.WriteLinks(out));
  return bytes;
}

// Read sets up the entrances and ReadLinks then fills in their links, so the order is fixed and a
// failed first part ends the load. The tile's two pools must be sized beforehand, because the
// records name slots in them.
bool ReadRecords(Patch& patch, const Array<u8>& bytes, bool bigEndian) {
  MemReader reader(bytes.Data(), s32(bytes.Count()));
  EndianStream in(reader, bigEndian);
  return patch.Read(in) && patch.ReadLinks(in);
}

TEST_F(TwoTiles, PatchRecordsAndLinkBlocksReadBackEqualInEitherByteOrder) {
  Eastward();
  west.Entrance(OpenTerrain::Cell(3, 31), 4, NavHandle(9, 0), vec3(2, 0, 32), vec3(5.5f, 0.25f, 32));
  west.patch->GetCoveringNavMeshes().PushBack(NavHandle(1, 1));
  west.patch->ComputeCostTable();
  for (const bool big : {false, true}) {
    const Array<u8> bytes = WriteRecords(*west.patch, big);
    // The patch id NavHandle(1, 0) is 0x00100000: bytes 00 00 10 00 when little-endian, 00 10 00
    // 00 when big-endian.
    EXPECT_EQ(bytes[big ? 3 : 0], 0) << "the id's low byte";
    EXPECT_EQ(bytes[big ? 2 : 1], 0);
    EXPECT_EQ(bytes[big ? 1 : 2], 0x10) << "tile 1 in bits 20 and up";
    TestTile copy(7);
    copy.tile.entrances.SetCount(west.tile.entrances.Count());
    copy.tile.links.SetCount(west.tile.links.Count());
    ASSERT_TRUE(ReadRecords(*copy.patch, bytes, big));
    EXPECT_EQ(copy.patch->GetId(), west.patch->GetId());
    ASSERT_EQ(copy.patch->GetEntrances().Count(), 2u);
    const EntranceNode& node = *copy.patch->GetEntrance(1);
    // The patch id is taken from the data and still names tile 1, but entrance handles are built
    // from the reading tile, hence tile 7. Clearance is not in the record either: it comes from
    // the reading tile's own cells.
    EXPECT_EQ(node.handle, NavHandle(7, 1));
    EXPECT_EQ(node.graphNode, OpenTerrain::Cell(3, 31));
    EXPECT_EQ(node.index, 1);
    EXPECT_EQ(node.clearance, 29 << 14);
    const EntranceLink& link = *copy.patch->GetLink(1);
    EXPECT_EQ(link.side, 4u);
    EXPECT_EQ(link.farPatch, NavHandle(9, 0));
    EXPECT_EQ(link.portalEnd, vec3(5.5f, 0.25f, 32));
    EXPECT_EQ(link.patch, copy.patch.get());
    EXPECT_EQ(copy.patch->GetCoveringNavMeshes().Count(), 1u);
    ASSERT_EQ(copy.patch->GetCostTableCount(), 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(copy.patch->GetBaseCostTable()[i], west.patch->GetBaseCostTable()[i]);
    EXPECT_EQ(WriteRecords(*copy.patch, big).Count(), bytes.Count());
    const Array<u8> again = WriteRecords(*copy.patch, big);
    EXPECT_EQ(std::memcmp(again.Data(), bytes.Data(), bytes.Count()), 0);
  }
}

TEST_F(TwoTiles, RecordsThatDoNotFitTheTileAreRefused) {
  Eastward();
  west.patch->ComputeCostTable();
  // One entrance makes 16 words, the table's single entry being word 15. The reading tile has one
  // slot, 32 x 32 = 1024 nodes numbered to 1023, and room for a table of one entry, so slot 9,
  // node 1024 and table count 3 must all be refused.
  const Array<u8> good = WriteRecords(*west.patch, false);
  struct Case {
    const char* what;
    u32 word;  // the 32-bit word to spoil
    u32 value;
  };
  // Words: id, count, slot, node, covering count, then side, far, six
  // floats, owner id, table count, table.
  const Case cases[] = {
      {"a slot beyond the pool", 2, 9},
      {"a node beyond the graph", 3, 1024},
      {"more entrances than slots", 1, 2},
      {"an owner patch the tile lacks", 13, NavHandle(1, 3)},
      {"a covering list longer than the data", 4, 1000},
      {"a table of the wrong size", 14, 3},
  };
  for (const Case& c : cases) {
    Array<u8> bytes = good;
    std::memcpy(bytes.Data() + 4 * c.word, &c.value, 4);
    TestTile copy(8);
    copy.tile.entrances.SetCount(1);
    copy.tile.links.SetCount(1);
    EXPECT_FALSE(ReadRecords(*copy.patch, bytes, false)) << c.what;
  }
  for (u32 cut = 0; cut < good.Count(); cut += 4) {
    Array<u8> bytes = good;
    bytes.SetCount(cut);
    TestTile copy(8);
    copy.tile.entrances.SetCount(1);
    copy.tile.links.SetCount(1);
    EXPECT_FALSE(ReadRecords(*copy.patch, bytes, false)) << "cut at " << cut;
  }
  // Two entrances naming one slot.
  west.patch->AddEntrance(3);
  Array<u8> twice = WriteRecords(*west.patch, false);
  // Word 4 is the second entrance's slot and word 2 the first's, so both now claim one slot. Each
  // number is in range by itself; the reader has to notice the repeat.
  std::memcpy(twice.Data() + 16, twice.Data() + 8, 4);
  TestTile copy(8);
  copy.tile.entrances.SetCount(2);
  copy.tile.links.SetCount(2);
  MemReader reader(twice.Data(), s32(twice.Count()));
  EndianStream in(reader, false);
  EXPECT_FALSE(copy.patch->Read(in));
}

TEST(Patch, BoundsBorderNodesAndTheHighestCoveringNavMesh) {
  TestTile t(3, vec3(64, 0, 32), true);
  const vec4 terrain = t.patch->GetBounds();
  EXPECT_EQ(vec3(terrain.x, terrain.y, terrain.z), vec3(64, 32, 96));
  EXPECT_EQ(terrain.w, 64.0f);
  const vec4 mesh = t.meshPatch->GetBounds();
  EXPECT_EQ(vec3(mesh.x, mesh.y, mesh.z), vec3(66, 34, 70));
  EXPECT_EQ(mesh.w, 38.0f);

  struct Case {
    u32 side;
    u32 node;
  };
  // The point (70.2, 40.2) is cell (6, 8); half a cell outward of each side.
  for (const Case& c : {Case{0, OpenTerrain::Cell(6, 8)}, Case{2, OpenTerrain::Cell(5, 8)}, Case{4, OpenTerrain::Cell(6, 7)},
                        Case{6, OpenTerrain::Cell(6, 8)}, Case{1, kNavNoHandle}}) {
    EntranceLink link;
    // Inside the patch the point is (6.2, 8.2). Side 2 takes half a cell off x, giving 5.7 and
    // column 5; side 4 takes it off z, giving 7.7 and row 7. Sides 0 and 6 stay in cell (6, 8),
    // and side 1 yields no node.
    link.side = c.side;
    EXPECT_EQ(t.patch->FindBorderNode(link, vec3(70.2f, 0, 40.2f)), c.node) << c.side;
  }
  EntranceLink link;
  EXPECT_EQ(t.meshPatch->FindBorderNode(link, vec3()), 0u);
  link.side = 2;
  // Half a cell off x = 64.1 is 63.6, short of the patch's edge at 64.
  EXPECT_EQ(t.patch->FindBorderNode(link, vec3(64.1f, 0, 32.1f)), kNavNoHandle) << "the moved point leaves the patch";

  EXPECT_EQ(t.patch->FindNavMeshPatchAt(vec3(67, 0, 35)), nullptr) << "not covering yet";
  // The covering list decides which meshes are looked at; lying over the terrain is not enough, as
  // the null result just before shows.
  t.patch->GetCoveringNavMeshes().PushBack(t.meshPatch->GetId());
  EXPECT_EQ(t.patch->FindNavMeshPatchAt(vec3(67, 0, 35)), t.meshPatch.get());
  EXPECT_EQ(t.patch->FindNavMeshPatchAt(vec3(80, 0, 35)), nullptr) << "off the mesh";
  t.mesh->SetOrigin(vec3(66, -2, 34));
  EXPECT_EQ(t.patch->FindNavMeshPatchAt(vec3(67, 0, 35)), nullptr) << "more than 1 below the terrain";
}

}  // namespace
