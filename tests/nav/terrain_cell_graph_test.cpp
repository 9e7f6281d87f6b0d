/*
 * Checks the 32 x 32 cell terrain patch on cell bytes written by hand: what a cell costs, how
 * cells are built from a heightfield, how clearance is measured, and how points and straight paths
 * are resolved. The graph works directly on the byte array it is given, so a test changes a cell
 * and the next call sees it. Costs are integers in which one plain step is 16384. The world grid
 * origin is static and shared by all graphs, so CellBlock sets it to zero and the one test that
 * moves it puts it back.
 */
#include "nav/terrain_cell_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/memory.h"
#include "physics/sampled_height_field_shape.h"

namespace {

// Packs a cell byte: class in bits 0 to 4, slope in bits 5 and 6, the hand-over flag in bit 7.
// Cell(4, 2, true) is 4 + 64 + 128 = 196. A class above 31 or a slope above 3 would spill into the
// next field.
constexpr u8 Cell(u32 cls, u32 slope = 0, bool handOver = false) {
  return u8(cls | slope << 5 | (handOver ? 0x80 : 0));
}

// A block of cells at world corner (0, 0, 0), cell (0, 0) of the grid.
struct CellBlock {
  u8 cells[1024];
  TerrainGraph graph{vec3(), cells, 0, 0};

  // The graph is constructed over the array before the bytes are filled, which works because it
  // keeps using the same storage. The grid origin is reset here since it outlives any one test.
  explicit CellBlock(u8 fill = Cell(29)) {
    std::memset(cells, fill, sizeof(cells));
    TerrainGraph::SetWorldGridOrigin(vec3());
    graph.SetCellPosition(0, 0);
  }
  // The index is also the graph's node number, so column 5 of row 7 is node 7 * 32 + 5 = 229.
  u8& At(s32 column, s32 row) { return cells[row * 32 + column]; }
  u32 Class(s32 column, s32 row) { return At(column, row) & 31u; }
};

// side x side unsigned samples of height f(column, row) x 0.1.
template <class F>
std::unique_ptr<KWSampledHeightFieldShape> Heightfield(u32 side, F f) {
  auto* samples = static_cast<u16*>(MemAlloc(u64(side) * side * sizeof(u16), 16, kMEMTAG_TitleMisc));
  for (u32 row = 0; row < side; ++row)
    for (u32 column = 0; column < side; ++column) samples[row * side + column] = u16(f(column, row));
  // A range of 6553.5 over the 65535 steps of a u16 makes one sample unit 0.1, so a sample of 35
  // stands 3.5 high.
  return std::unique_ptr<KWSampledHeightFieldShape>(
      KWSampledHeightFieldShape::Create(samples, side + 1, side + 1, 6553.5f, 0, 6553.5f));
}

TEST(TerrainGraphCostModifier, ClassCostsFallFromTheMinimumToThePreferredClass) {
  struct Case {
    f32 radius, clearance;
    u32 minimum, preferred;
    std::vector<std::pair<u32, s32>> costs;
  };
  // The radius and the clearance are rounded up to whole classes, the latter capped at 31. Classes
  // below the minimum answer -1; from there the cost falls with the square of the remaining way to
  // the preferred class. For 0 and 8, class 4 has half the way left and costs 131072 / 4 = 32768.
  // Where the preferred class is not above the minimum there is no ramp, and every listed usable
  // class costs 0.
  const Case cases[] = {
      {0, 8, 0, 8, {{0, 131072}, {1, 100352}, {4, 32768}, {7, 2048}, {8, 0}, {29, 0}}},
      {1, 8, 1, 8, {{0, -1}, {1, 131072}, {2, 96296}, {8, 0}}},
      {0.5f, 40, 1, 31, {{0, -1}, {1, 131072}, {30, 144}, {31, 0}}},
      {3, 2, 3, 2, {{2, -1}, {3, 0}, {4, 0}}},
      {2.2f, 7.5f, 3, 8, {{2, -1}, {3, 131072}, {5, 47184}}},
  };
  for (const Case& c : cases) {
    const TerrainGraphCostModifier modifier(c.radius, c.clearance);
    EXPECT_EQ(modifier.GetMinimumClass(), c.minimum) << c.radius;
    EXPECT_EQ(modifier.GetPreferredClass(), c.preferred) << c.clearance;
    for (const auto& [cls, cost] : c.costs) EXPECT_EQ(modifier.GetClassCost(cls), cost) << c.radius << " class " << cls;
  }
}

TEST(TerrainGraphCostModifier, NodeCostsAddTheSlopeAndAnswerTrueOnlyBelowClassThirty) {
  CellBlock patch;
  patch.At(0, 0) = Cell(0);
  patch.At(1, 0) = Cell(8, 2);
  patch.At(2, 0) = Cell(30);
  patch.At(3, 0) = Cell(31, 3);
  const TerrainGraphCostModifier radiusOne(1, 8);
  // The odd start value shows whether a refused call wrote its output: a class below the minimum
  // leaves it alone, a blocked class does not.
  s32 cost = -7;
  EXPECT_FALSE(radiusOne.GetNodeCost(&patch.graph, 0, &cost)) << "class 0 is too narrow for radius 1";
  EXPECT_EQ(cost, -7);
  EXPECT_TRUE(radiusOne.GetNodeCost(&patch.graph, 1, &cost));
  // Class 8 is the preferred class and adds nothing, so all of this is slope 2. Slope 3 alone
  // accounts for the 131072 of the last cell.
  EXPECT_EQ(cost, 32768);
  EXPECT_FALSE(radiusOne.GetNodeCost(&patch.graph, 2, &cost));
  EXPECT_EQ(cost, 0) << "a blocked class still has its cost written";
  EXPECT_FALSE(radiusOne.GetNodeCost(&patch.graph, 3, &cost));
  EXPECT_EQ(cost, 131072);
  const TerrainGraphCostModifier radiusZero(0, 8);
  EXPECT_TRUE(radiusZero.GetNodeCost(&patch.graph, 0, &cost));
  EXPECT_EQ(cost, 131072);
  EXPECT_TRUE(radiusZero.GetEdgeCost(&patch.graph, 33, 0, &cost));
  EXPECT_EQ(cost, 16384);
  EXPECT_FALSE(radiusZero.GetEdgeCost(&patch.graph, 31, 1, &cost)) << "column 31 has no edge toward +x";
  // The caller owns the clone, and it must carry the radius along: class 0 is still refused.
  std::unique_ptr<NavGraphCostModifier> copy(radiusOne.Clone());
  EXPECT_FALSE(copy->GetNodeCost(&patch.graph, 0, &cost));
  EXPECT_EQ(patch.graph.GetNodeCost(1), 32768) << "the graph's own cost is the radius-0 search modifier's";
}

TEST(TerrainGraph, SlopeClassesChangeAtTheirBoundAngles) {
  struct Case {
    f32 degrees;
    u32 slope;
  };
  // The bounds lie at 45 degrees times the square root of 1/4, 2/4, 3/4 and 1, about 22.5, 31.82,
  // 38.97 and 45. The function takes the cosine of the angle, not the angle.
  const Case cases[] = {{0, 0},     {22.49f, 0}, {22.51f, 1}, {31.81f, 1}, {31.83f, 2},
                        {38.96f, 2}, {38.98f, 3}, {44.99f, 3}, {45.01f, 4}, {80, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(TerrainGraph::SlopeClassOf(std::cos(c.degrees * 3.14159265f / 180.0f)), c.slope) << c.degrees;
  // A slope that is not a number must land in the steepest class, so that a bad normal cannot pass
  // for flat ground.
  EXPECT_EQ(TerrainGraph::SlopeClassOf(NAN), 4u);
}

TEST(TerrainGraph, BuildCellsTakesSlopesAndWaterFromTheHeightfieldAndKeepsStoredBlocks) {
  // Columns 5 to 9 rise by 0.3, 0.5, 0.7, 0.9 and 1.1 a cell (16.7, 26.6,
  // 35, 42 and 47.7 degrees); everything from column 10 on stands 3.5 high.
  const s32 heights[] = {0, 0, 0, 0, 0, 0, 3, 8, 15, 24, 35};
  auto heightfield = Heightfield(32, [&](u32 column, u32) { return column < 11 ? heights[column] : 35; });
  ASSERT_NE(heightfield, nullptr);
  // Stale class, slope and hand-over bits fill the block first, so any bit the build fails to
  // reset shows up below.
  CellBlock patch(Cell(3, 1, true));
  patch.At(20, 20) = Cell(31);
  patch.At(21, 20) = Cell(30);
  patch.graph.SetHeightfield(heightfield.get());
  // The water level lies far below the ground here, leaving slope as the only reason to block a
  // cell.
  patch.graph.BuildCells(-100.0f);
  EXPECT_EQ(patch.At(2, 4), Cell(29, 0)) << "every byte starts again from class 29";
  const u32 expected[] = {0, 1, 2, 3};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(patch.At(5 + s32(i), 7), Cell(29, expected[i])) << 5 + i;
  EXPECT_EQ(patch.Class(9, 7), 30u) << "steeper than 45 degrees";
  EXPECT_EQ(patch.At(20, 20), Cell(31));
  EXPECT_EQ(patch.Class(21, 20), 29u) << "only stored blocks survive";
  vec3 position;
  EXPECT_NEAR(patch.graph.GetNodePosition(&position, 12 + 32 * 3).y, 3.5f, 1e-4f);
  // The corner samples are 3 and 8; their mean of 5.5 is cut to 5 before scaling, which gives 0.5
  // and not 0.55.
  EXPECT_NEAR(patch.graph.GetHeightAt(6, vec3()), 0.5f, 1e-4f) << "the whole mean of its corners 0.3 and 0.8";

  patch.graph.BuildCells(1.0f);
  EXPECT_EQ(patch.Class(2, 2), 30u) << "under water";
  EXPECT_EQ(patch.Class(12, 2), 29u) << "above the water";

  // Sixteen samples a side reach only cells 0 to 15 of the 32; cells without ground under them
  // must come out blocked.
  auto small = Heightfield(16, [](u32, u32) { return 0; });
  CellBlock outside;
  outside.graph.SetHeightfield(small.get());
  outside.graph.BuildCells(-100.0f);
  EXPECT_EQ(outside.Class(15, 15), 29u);
  EXPECT_EQ(outside.Class(16, 3), 30u) << "past the heightfield's samples";
  EXPECT_EQ(outside.Class(3, 16), 30u);
}

TEST(TerrainGraph, ClearanceCountsWholeCellsToTheNearestBlockedCell) {
  CellBlock patch;
  patch.At(10, 10) = Cell(30);
  patch.At(12, 20) = Cell(4, 0, true);
  patch.graph.ComputeClearance();
  struct Case {
    s32 dx, dz;
    u32 cls;
  };
  // One cell is taken off the offset on each axis, never going below zero, and the class is the
  // whole part of the length left. Offset (3, 3) becomes (2, 2) with length 2.83, so class 2; (-4,
  // 2) becomes (3, 1) with length 3.16, so class 3.
  const Case cases[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 1, 0},  {-1, -1, 0},
                        {2, 0, 1}, {0, -3, 2}, {2, 2, 1}, {3, 3, 2},  {-4, 2, 3}, {10, 0, 9}};
  for (const Case& c : cases) EXPECT_EQ(patch.Class(10 + c.dx, 10 + c.dz), c.cls) << c.dx << ", " << c.dz;
  EXPECT_EQ(patch.Class(10, 10), 30u);
  EXPECT_EQ(patch.At(12, 20), Cell(4, 0, true)) << "hand-over cells keep their byte";
  EXPECT_EQ(patch.Class(31, 31), 28u) << "20 cells apart on both axes: floor(sqrt(800))";

  // The reset returns measured cells to class 29 but keeps blocked and hand-over cells, so
  // clearance can be measured afresh afterwards.
  patch.graph.ResetClearance();
  EXPECT_EQ(patch.Class(11, 10), 29u);
  EXPECT_EQ(patch.Class(10, 10), 30u);
  EXPECT_EQ(patch.At(12, 20), Cell(4, 0, true));
}

TEST(TerrainGraph, IsolatedInnerCellsAreBlockedButBorderCellsAreSpared) {
  CellBlock patch(Cell(30));
  patch.At(5, 5) = Cell(3);
  patch.At(6, 5) = Cell(3);
  patch.At(0, 7) = Cell(3);
  patch.At(8, 8) = Cell(3);
  patch.At(8, 9) = Cell(3);
  patch.At(9, 8) = Cell(3);
  EXPECT_EQ(patch.graph.CountWalkableNeighbours(8 * 32 + 8), 2u);
  // An inner cell with fewer than two walkable neighbours is blocked, and diagonal cells do not
  // count as neighbours. The removal is not repeated until nothing changes: (8, 8) stays although
  // both of its neighbours go.
  patch.graph.RemoveIsolatedCells();
  EXPECT_EQ(patch.Class(5, 5), 30u);
  EXPECT_EQ(patch.Class(0, 7), 3u) << "a border cell";
  EXPECT_EQ(patch.Class(8, 8), 3u) << "two walkable neighbours";
  EXPECT_EQ(patch.graph.CountWalkableCells(), 2) << "(9, 8) and (8, 9) lose their one neighbour";
}

TEST(TerrainGraph, WallDistancePointsTowardLowerClearance) {
  CellBlock patch;
  for (s32 row = 0; row < 32; ++row)
    for (s32 column = 0; column < 32; ++column) patch.At(column, row) = Cell(u32(std::min(column, 29)));
  s32 distance = 0;
  vec2 toward;
  EXPECT_TRUE(patch.graph.GetWallDistance(0, 0, 0, 5 * 32 + 5, &distance, &toward));
  EXPECT_EQ(distance, 5);
  // The west column holds class 4 and the east column 6, so x is (8 + 4 + 4) - (12 + 6 + 6) = -8.
  // The rows above and below are equal and cancel.
  EXPECT_EQ(toward, vec2(-8, 0)) << "2W + NW + SW - 2E - NE - SE";
  // At the border the missing neighbours count 0.
  EXPECT_TRUE(patch.graph.GetWallDistance(0, 0, 0, 0 * 32 + 5, &distance, &toward));
  // With the row above counted as 0, x is (8 + 4) - (12 + 6) = -6 and z is 0 - (10 + 4 + 6) = -20:
  // the patch edge pulls like a wall.
  EXPECT_EQ(toward, vec2(-6, -20));
  patch.At(5, 20) = Cell(30);
  EXPECT_FALSE(patch.graph.GetWallDistance(0, 0, 0, 20 * 32 + 5, &distance, &toward));
  EXPECT_EQ(distance, 30);
  CellBlock flat;
  // Node 40 is column 8 of row 1, so all eight neighbours exist and their equal classes cancel
  // out. A border cell would still get a direction from its missing neighbours.
  EXPECT_FALSE(flat.graph.GetWallDistance(0, 0, 0, 40, &distance, &toward)) << "nothing to point at";
}

TEST(TerrainGraph, ClearanceQueriesReadTheClassAndTheHandOverFlag) {
  CellBlock patch;
  patch.At(0, 0) = Cell(0);
  patch.At(1, 0) = Cell(30);
  patch.At(2, 0) = Cell(31, 0, true);
  patch.At(3, 0) = Cell(1);
  struct Case {
    u32 node;
    f32 radius;
    bool fits;
    s32 clearance;
  };
  // A cell fits while the radius does not exceed its class, with no rounding: class 1 takes 1 and
  // refuses 1.01. The hand-over flag overrides the class, so node 2 fits even radius 5 although
  // its clearance reads 0.
  const Case cases[] = {{0, 0, true, 0},   {0, 1, false, 0}, {1, 0, false, 0},
                        {2, 5, true, 0},   {3, 1, true, 1},  {3, 1.01f, false, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(patch.graph.HasClearance(0, 0, 0, c.radius, c.node), c.fits) << c.node << " radius " << c.radius;
    EXPECT_EQ(patch.graph.GetClearanceAt(c.node, vec3()), c.clearance) << c.node;
  }
  EXPECT_FALSE(patch.graph.IsValidNode(1));
  EXPECT_TRUE(patch.graph.IsPointValid(3.5f, 0, 0.5f, 1));
  EXPECT_FALSE(patch.graph.IsPointValid(40, 0, 0.5f, 0));
}

TEST(TerrainGraph, CellsAreFoundThroughTheWorldGridAndTheirCentres) {
  u8 cells[1024] = {};
  TerrainGraph graph(vec3(32, 0, 0), cells, 32, 0);
  // Grid origin, patch origin and cell position have to agree: -100 + 64 = -36 and -50 + 32 = -18.
  TerrainGraph::SetWorldGridOrigin(vec3(-100, 0, -50));
  graph.SetOrigin(vec3(-36, 2, -18));
  graph.SetCellPosition(64, 32);
  u32 node = 0;
  EXPECT_TRUE(graph.FindNodeAtXZ(-36 + 3.2f, -18 + 7.9f, &node));
  EXPECT_EQ(node, 7u * 32 + 3);
  // Half a cell west must round down to the column before the patch; cutting the offset of -0.5
  // toward zero would wrongly give column 0.
  EXPECT_FALSE(graph.FindNodeAtXZ(-36.5f, -10, &node)) << "just west of the corner";
  EXPECT_FALSE(graph.FindNode(vec3(-4, 0, -10), &node)) << "one patch east";
  EXPECT_EQ(graph.GetNodeAt(vec3(-36 + 31.9f, 0, -18 + 31.9f)), 1023u);
  EXPECT_FALSE(graph.FindNodeAtXZ(-3e38f, 3e38f, &node)) << "far points do not wrap into the patch";
  EXPECT_FALSE(graph.FindNodeAtXZ(NAN, 0, &node));
  vec3 centre;
  EXPECT_EQ(graph.GetNodePosition(&centre, 7 * 32 + 3), vec3(-32.5f, 2, -10.5f)) << "no heightfield: its origin height";
  // A cell reaches half a unit from its centre plus a small tolerance: 0.509 is still inside, 0.52
  // is not.
  EXPECT_TRUE(graph.NodeContains(7 * 32 + 3, vec3(-32.5f + 0.509f, 0, -10.5f - 0.509f)));
  EXPECT_FALSE(graph.NodeContains(7 * 32 + 3, vec3(-32.5f, 0, -10.5f + 0.52f)));
  vec3 projected;
  EXPECT_EQ(graph.ProjectToNode(&projected, 7 * 32 + 3, vec3(9, 9, 9)), centre);
  TerrainGraph::SetWorldGridOrigin(vec3());
}

TEST(TerrainGraph, ChecksumAndCostImageReadEveryCell) {
  CellBlock patch(Cell(29));
  u32 h = 0;
  for (u32 i = 0; i < 1024; ++i) h = h * 31u + 29u;
  EXPECT_EQ(patch.graph.GetChecksum(), h);
  patch.At(31, 31) = Cell(28);
  // The last cell's byte is added after the final multiplication, so lowering it by one lowers the
  // checksum by exactly one.
  EXPECT_EQ(patch.graph.GetChecksum(), h - 1);

  patch.At(0, 0) = Cell(2, 0, true);
  patch.graph.BlockCell(0);
  EXPECT_EQ(patch.At(0, 0), Cell(2, 0, true)) << "hand-over cells are never blocked";
  patch.At(1, 0) = Cell(5, 3);
  patch.graph.BlockCell(1);
  EXPECT_EQ(patch.At(1, 0), Cell(30, 3));
  patch.At(2, 0) = Cell(0, 1);
  patch.At(3, 0) = Cell(8);

  // An image of 3 rows of 40 pixels with a pitch of 48 pixels.
  std::vector<u32> image(48 * 3, 0xdeadbeef);
  // The pitch is given in bytes, 48 pixels of 4 bytes each, while width and height are in pixels.
  // The image is wider than the patch and far shorter, so both limits are exercised.
  patch.graph.WriteCostImage(image.data(), 48 * 4, 40, 3);
  EXPECT_EQ(image[0], Color::ToARGB(Color{0, 0, 1, 1}));
  EXPECT_EQ(image[1], Color::ToARGB(Color{1, 0, 0, 1}));
  // Slope 1 adds 16384 to the 131072 of class 0, and the grey level is 1 - 147456 / 262144 =
  // 0.4375; a cell without cost is white.
  const f32 g = 1.0f - f32(16384 + 131072) / 262144.0f;
  EXPECT_EQ(image[2], Color::ToARGB(Color{g, g, g, 1}));
  EXPECT_EQ(image[3], Color::ToARGB(Color{1, 1, 1, 1}));
  EXPECT_EQ(image[32], 0xdeadbeefu) << "past the patch";
  EXPECT_EQ(image[48 + 2], Color::ToARGB(Color{1, 1, 1, 1})) << "row 1";
  EXPECT_EQ(image[2 * 48 + 31], Color::ToARGB(Color{1, 1, 1, 1}));
}

TEST(TerrainGraph, DirectPathsSumTheCellsTheyCrossAndStopAtTheFirstImpassableOne) {
  CellBlock patch;
  // Class 29 costs nothing extra for the default agent: each step is 16384.
  patch.At(1, 0) = Cell(30);
  patch.At(5, 10) = Cell(4, 2);
  patch.At(8, 14) = Cell(31);
  patch.At(20, 20) = Cell(29, 0, true);
  const s32 slopeAndClass = 32768 + 32768;  // slope class 2, and class 4 of the radius-0 modifier
  struct Case {
    const char* what;
    vec3 from, to;
    bool reached;
    s32 cost;
    vec3 stop;
  };
  // A trace that stays in one cell costs that cell alone, without a step. Five steps along x cost
  // 5 * 16384 plus the extra of cell (5, 10). Reaching a hand-over cell ends the trace
  // successfully, so the goal at row 2 is never approached and only the five steps from row 25 to
  // row 20 are paid.
  const Case cases[] = {
      {"start cell is the end cell", vec3(5.2f, 0, 10.1f), vec3(5.9f, 0, 10.9f), true, slopeAndClass, vec3()},
      {"along x", vec3(2.5f, 0, 10.5f), vec3(7.5f, 0, 10.5f), true, 5 * 16384 + slopeAndClass, vec3()},
      {"a tie goes to z, which goes round the block", vec3(0.5f, 0, 0.5f), vec3(2.5f, 0, 2.5f), true, 4 * 16384,
       vec3()},
      {"into a stored block", vec3(8.5f, 0, 10.5f), vec3(8.5f, 0, 16.5f), false, 0, vec3(8.5f, 0, 14.5f)},
      {"ends at a hand-over cell", vec3(20.5f, 0, 25.5f), vec3(20.5f, 0, 2.5f), true, 5 * 16384, vec3()},
      {"end off the patch", vec3(2.5f, 0, 2.5f), vec3(40, 0, 2.5f), false, 0, vec3(2.5f, 0, 2.5f)},
      {"start off the patch", vec3(-2.5f, 0, 2.5f), vec3(4, 0, 2.5f), false, 0, vec3(-2.5f, 0, 2.5f)},
      {"start in a blocked cell", vec3(1.5f, 0, 0.5f), vec3(1.5f, 0, 5.5f), false, 0, vec3(1.5f, 0, 0.5f)},
  };
  for (const Case& c : cases) {
    s32 cost = -1;
    vec3 stop(99, 99, 99);
    EXPECT_EQ(patch.graph.TraceDirectPath(c.from, c.to, nullptr, &cost, &stop), c.reached) << c.what;
    // A reached end is judged by its cost and a failed trace by its stop point, which is the
    // blocking cell's centre or, when the trace cannot begin, the start itself.
    if (c.reached) {
      EXPECT_EQ(cost, c.cost) << c.what;
    } else {
      EXPECT_EQ(stop, c.stop) << c.what;
    }
  }
}

}  // namespace
