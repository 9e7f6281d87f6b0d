/*
 * Checks costs, paths and pooling of the nav-mesh and terrain searches on small grids whose
 * expected values can be worked out by hand. A test edits mesh contents before Build, or terrain
 * cells in place, then acquires a search from the graph, queries it and releases it to the same
 * graph. FindPathCost reports a total and leaves its records readable in the search, while
 * FindPath returns a path that the caller deletes. Costs are integers in which one unit of
 * distance is 16384. The last test runs both pools from three threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nav/nav_mesh_search.h"
#include "nav/terrain_graph_search.h"
#include "tests/nav/nav_search_fixtures.h"

namespace {

// --- Nav-mesh costs ---------------------------------------------------------

TEST(NavMeshCostModifier, ClearancePenaltyRunsFromTheRadiusToThePreferredClearance) {
  struct Case {
    f32 radius, preferred, clearance;
    s32 penalty;
  };
  // With radius 0 and t = clearance / preferred, the penalty is (1 - t x t) x 131072. Clearance 1
  // of 9 gives 80/81 x 131072 = 129453.8, and the fraction is dropped.
  const Case cases[] = {
      {0, 8, 0, 131072},   // at the radius: the whole penalty
      {1, 8, 0.5f, 131072},  // below it: the same
      {0, 8, 4, 98304},    // halfway: (1 - 1/4) x 8 x 16384
      {0, 9, 1, 129453},   // 129453.8 truncated, not rounded
      {0, 8, 8, 0},        // at the preferred clearance: nothing
      {0, 8, 100, 0},
      // A preferred clearance not above the radius: all or nothing.
      {2, 2, 2, 131072},
      {2, 2, 2.5f, 0},
      {3, 1, 2, 131072},
      {3, 1, 4, 0},
  };
  for (const Case& c : cases) {
    const NavMeshCostModifier modifier(c.radius, c.preferred);
    EXPECT_EQ(modifier.GetClearancePenalty(c.clearance), c.penalty)
        << c.radius << " " << c.preferred << " " << c.clearance;
  }
  // The node cost adds the penalty to the stored cost; 0xffff is refused.
  NavMeshGraphContents contents = GridMeshContents(1, 1, 1.0f, 4.0f);
  contents.triangles[1].nodeCost = 1000;
  NavMeshGraph graph;
  graph.Build(contents);
  // The mesh was built with clearance 4, so radius 0 and preferred clearance 8 give the halfway
  // penalty of 98304 on top of the stored 1000.
  const NavMeshCostModifier modifier(0, 8);
  s32 cost = 0;
  ASSERT_TRUE(modifier.GetNodeCost(&graph, 1, &cost));
  EXPECT_EQ(cost, 1000 + 98304);
  EXPECT_FALSE(modifier.GetNodeCost(&graph, kNavNoNode, &cost));
}

TEST(NavMeshCostModifier, AnEdgeAsWideAsTheRadiusIsOpen) {
  NavMeshGraphContents contents = GridMeshContents(1, 1);
  contents.triangles[0].edges[2].width = 0.5f;
  contents.triangles[0].edges[2].cost = 777;
  NavMeshGraph graph;
  graph.Build(contents);
  s32 cost = 0;
  // An edge is closed only when its width is below the radius. An open one returns its stored cost
  // unchanged, with no clearance penalty added even though 0.5 is far below the preferred 8.
  EXPECT_TRUE(NavMeshCostModifier(0.5f, 8).GetEdgeCost(&graph, 0, 2, &cost));
  EXPECT_EQ(cost, 777);
  EXPECT_FALSE(NavMeshCostModifier(0.5001f, 8).GetEdgeCost(&graph, 0, 2, &cost));
}

// --- Nav-mesh search --------------------------------------------------------

TEST(NavMeshSearch, PathStartsAndEndsAtTheGivenPositionsWithSegmentCostsAtTheEnds) {
  // One square of side 3: from (2, 1) in triangle 0 into triangle 1, whose
  // centroid is (1, 2): the first step is that segment, sqrt(2) x 16384.
  auto graph = GridMesh(1, 1, 3.0f);
  NavGraphSearch* search = graph->AcquireSearch();
  ASSERT_NE(search, nullptr);
  // A null modifier selects the search's default one, which has a preferred clearance of 8.
  GraphPath* path = search->FindPath(0, 1, vec3(2, 0, 1), vec3(0.5f, 0, 2.5f), nullptr);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->Count(), 2);
  EXPECT_EQ(path->GetGraph(), graph.get());
  EXPECT_EQ(path->Points()[0].node, 0);
  EXPECT_EQ(path->Points()[0].cost, 0);
  EXPECT_EQ(path->Points()[0].position, vec3(2, 0, 1));
  EXPECT_EQ(path->Points()[1].node, 1);
  // The length 1.41421 x 16384 is 23170.5, truncated. The segment ends at the centroid (1, 2), not
  // at the goal position: measured to (0.5, 2.5) the cost would be about 34755. The goal position
  // still appears as the last point.
  EXPECT_EQ(path->Points()[1].cost, 23170);
  EXPECT_EQ(path->Points()[1].position, vec3(0.5f, 0, 2.5f));
  EXPECT_EQ(search->GetState(), kAStarIdle) << "a nav-mesh search resets itself after FindPath";
  delete path;

  // Across the middle of a strip the stored edge costs count, and the last
  // step runs from the centroid to the goal position.
  auto strip = GridMesh(3, 1, 3.0f);
  NavGraphSearch* across = strip->AcquireSearch();
  s32 cost = 0;
  ASSERT_TRUE(across->FindPathCost(1, 4, vec3(1, 0, 2), vec3(8, 0, 1), nullptr, &cost));
  // Between the first and the last step each step is the stored cost of
  // the edge crossed (clearance 8: no node penalty).
  const Array<AStarRecord*>& nodes = across->GetNodePath();
  ASSERT_GE(nodes.Count(), 3u);
  EXPECT_EQ(nodes[0]->node, 1u);
  EXPECT_EQ(nodes.Back()->node, 4u);
  EXPECT_EQ(nodes.Back()->g, cost);
  // Starting at 2 skips the step out of the start triangle, and stopping before the last node
  // skips the step to the goal position, as both are priced by segment. A path of six nodes is
  // checked at i = 2, 3 and 4.
  for (u32 i = 2; i + 1 < nodes.Count(); ++i) {
    const NavMeshTriangle& from = strip->GetTriangle(nodes[i - 1]->node);
    // This stays -1 if no edge of the earlier triangle leads to the next one, and the comparison
    // below then fails.
    s32 step = -1;
    for (const NavMeshEdge& e : from.edges)
      if (e.neighbour == nodes[i]->node) step = e.cost;
    EXPECT_EQ(nodes[i]->g - nodes[i - 1]->g, step) << i;
  }
  strip->ReleaseSearch(across);
  graph->ReleaseSearch(search);
}

TEST(NavMeshSearch, StartInTheGoalTriangleIsFoundWithTheStartsNodeCost) {
  NavMeshGraphContents contents = GridMeshContents(2, 1, 1.0f, 0.0f);
  contents.triangles[0].nodeCost = 50;
  NavMeshGraph graph;
  graph.Build(contents);
  NavGraphSearch* search = graph.AcquireSearch();
  // Both positions lie in triangle 0, so no edge is crossed. The distance between them adds
  // nothing, and the cost is the triangle's own node cost.
  GraphPath* path = search->FindPath(0, 0, vec3(0.9f, 0, 0.1f), vec3(0.8f, 0, 0.2f), nullptr);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->Count(), 1);
  EXPECT_EQ(path->Points()[0].position, vec3(0.8f, 0, 0.2f)) << "the one point is also the last";
  EXPECT_EQ(path->Points()[0].cost, 50 + 131072) << "clearance 0 at radius 0: the whole penalty";
  delete path;
  // Two squares make triangles 0 to 3, so 4 is the first index out of range. Either end being bad
  // gives a null path, which leaves nothing to delete.
  for (u32 none : {kNavNoNode, 4u}) {
    EXPECT_EQ(search->FindPath(none, 1, vec3(), vec3(), nullptr), nullptr);
    EXPECT_EQ(search->FindPath(1, none, vec3(), vec3(), nullptr), nullptr);
  }
  graph.ReleaseSearch(search);
}

TEST(NavMeshSearch, NarrowEdgeInTheMiddleClosesThePathForAWiderAgent) {
  // Strip of three squares: from triangle 1 to 5 the only way crosses the
  // edge between triangles 0 and 3.
  for (const f32 width : {0.5f, 0.49f}) {
    NavMeshGraphContents contents = GridMeshContents(3, 1);
    // Both triangles store their own copy of the shared edge, so the width is set on each side.
    contents.triangles[0].edges[1].width = width;
    contents.triangles[3].edges[2].width = width;
    NavMeshGraph graph;
    graph.Build(contents);
    NavGraphSearch* search = graph.AcquireSearch();
    NavMeshCostModifier modifier(0.5f, 8);
    s32 cost = 0;
    EXPECT_EQ(search->FindPathCost(1, 5, &modifier, &cost), width >= 0.5f) << width;
    graph.ReleaseSearch(search);
  }
}

TEST(NavMeshSearch, NeighbourOfTheStartIsEnteredOnlyWhereTheSegmentFromTheStartFits) {
  // A short wall in triangle 0 crosses the segment from the start (2, 0.5)
  // to triangle 1's centroid (1, 2) but keeps 0.84 from the one to
  // triangle 3's centroid (4, 2). Triangle 1 is reached only through 0.
  NavMeshGraphContents contents = GridMeshContents(2, 1, 3.0f);
  // The count is taken before the two vertices are added, so it is the index of the first of them.
  const u16 first = u16(contents.vertices.Count());
  contents.vertices.PushBack(vec3(1.5f, 0, 1.25f));
  contents.vertices.PushBack(vec3(1.6f, 0, 1.25f));
  // A wall packs two 16-bit vertex indices, the first in the low half: indices 6 and 7 give
  // 0x00070006.
  contents.walls.PushBack(u32(first) | u32(first + 1) << 16);
  contents.wallIndices.PushBack(0);
  contents.triangles[0].wallCount = 1;
  contents.triangles[0].guaranteedClearance = 0;
  NavMeshGraph graph;
  graph.Build(contents);
  NavMeshSearch* search = static_cast<NavMeshSearch*>(graph.AcquireSearch());
  NavMeshCostModifier modifier(0.5f, 8);
  s32 cost = 0;
  EXPECT_FALSE(search->FindPathCost(0, 1, vec3(2, 0, 0.5f), vec3(1, 0, 2), &modifier, &cost));
  // Records of a failed search stay readable, which shows how far it got: triangle 3 was entered
  // and triangle 1 was not.
  EXPECT_NE(search->GetAStar().FindRecord(3), nullptr) << "the open side was entered";
  EXPECT_EQ(search->GetAStar().FindRecord(1), nullptr);
  NavMeshCostModifier thin(0.0f, 8);
  // The wall's end (1.5, 1.25) is the midpoint of the segment from (2, 0.5) to (1, 2). That
  // distance of 0 stops an agent of radius 0.5 but not one of radius 0.
  EXPECT_TRUE(search->FindPathCost(0, 1, vec3(2, 0, 0.5f), vec3(1, 0, 2), &thin, &cost));
  graph.ReleaseSearch(search);
}

// --- Terrain search ---------------------------------------------------------

TEST(TerrainGraphSearch, StepsCostAUnitPlusSlopeAndClassAndNeverWrap) {
  OpenTerrain terrain;
  NavGraphSearch* search = terrain.graph.AcquireSearch();
  ASSERT_NE(search, nullptr);
  struct Case {
    u32 start, goal;
    s32 cost;
  };
  // Steps go along rows and columns, so on open ground the cost is the column difference plus the
  // row difference, times 16384. Cells (31, 5) and (0, 6) have the consecutive indices 191 and 192
  // but are 31 + 1 = 32 steps apart.
  const Case cases[] = {
      {OpenTerrain::Cell(0, 0), OpenTerrain::Cell(5, 0), 5 * 16384},
      // Column 31 to column 0 of the next row: the long way, not a wrap.
      {OpenTerrain::Cell(31, 5), OpenTerrain::Cell(0, 6), 32 * 16384},
      {OpenTerrain::Cell(0, 0), OpenTerrain::Cell(31, 31), 62 * 16384},
      {OpenTerrain::Cell(31, 31), OpenTerrain::Cell(31, 0), 31 * 16384},
      {OpenTerrain::Cell(7, 7), OpenTerrain::Cell(7, 7), 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that the cost is written even where the right answer is 0, as when
    // start and goal are the same cell.
    s32 cost = -1;
    EXPECT_TRUE(search->FindPathCost(c.start, c.goal, nullptr, &cost)) << c.start << " -> " << c.goal;
    EXPECT_EQ(cost, c.cost) << c.start << " -> " << c.goal;
  }
  // Slope 3 (131072) and class 2 (radius 0, preferred clearance 8:
  // trunc((1 - 2/8)^2 x 16384) x 8) on the goal cell.
  terrain.cells[OpenTerrain::Cell(6, 0)] = 0x60 | 2;
  s32 cost = 0;
  ASSERT_TRUE(search->FindPathCost(OpenTerrain::Cell(5, 0), OpenTerrain::Cell(6, 0), nullptr, &cost));
  // The sum is 16384 for the step, 131072 for the slope and 73728 for the clearance, 221184 in
  // all. This penalty squares (1 - t), unlike the nav-mesh one, which takes t squared from 1.
  EXPECT_EQ(cost, 16384 + 131072 + 9216 * 8);
  terrain.graph.ReleaseSearch(search);
}

TEST(TerrainGraphSearch, BlockedAndTooNarrowCellsAreNotEntered) {
  OpenTerrain terrain;
  // A wall along column 10 with one gap at row 20, of class `gap`.
  for (u32 row = 0; row < 32; ++row) terrain.cells[OpenTerrain::Cell(10, row)] = row % 2 == 0 ? 30 : 31;
  NavGraphSearch* search = terrain.graph.AcquireSearch();
  struct Case {
    u8 gap;
    f32 radius;
    bool found;
  };
  // The class must be at least the radius: class 0 admits radius 0 but not 1, and class 1 admits
  // radius 1. Classes 30 and 31 fail even at radius 0.
  for (const Case& c : {Case{30, 0, false}, Case{31, 0, false}, Case{0, 0, true}, Case{0, 1, false}, Case{1, 1, true}}) {
    terrain.cells[OpenTerrain::Cell(10, 20)] = c.gap;
    TerrainGraphCostModifier modifier(c.radius, 8);
    s32 cost = 0;
    EXPECT_EQ(search->FindPathCost(OpenTerrain::Cell(0, 0), OpenTerrain::Cell(20, 0), &modifier, &cost), c.found)
        << int(c.gap) << " radius " << c.radius;
  }
  // An impassable start or goal fails at once.
  terrain.cells[OpenTerrain::Cell(10, 20)] = 30;
  EXPECT_EQ(search->FindPath(OpenTerrain::Cell(10, 0), OpenTerrain::Cell(0, 0), nullptr), nullptr);
  EXPECT_EQ(search->FindPath(OpenTerrain::Cell(0, 0), OpenTerrain::Cell(10, 2), nullptr), nullptr);
  // The grid has 32 x 32 cells, so 1024 is one past the last index, 1023.
  EXPECT_EQ(search->FindPath(OpenTerrain::Cell(0, 0), 1024, nullptr), nullptr);
  terrain.graph.ReleaseSearch(search);
}

TEST(TerrainGraphSearch, OfEqualRoutesTheOneNearTheStraightLineIsFound) {
  OpenTerrain terrain;
  NavGraphSearch* search = terrain.graph.AcquireSearch();
  // Ten steps right and ten down can be ordered in 184756 ways of equal cost, so cost alone does
  // not decide which route comes back.
  GraphPath* path = search->FindPath(OpenTerrain::Cell(2, 2), OpenTerrain::Cell(12, 12), vec3(2.2f, 0, 2.3f),
                                     vec3(12.7f, 0, 12.6f), nullptr);
  ASSERT_NE(path, nullptr);
  ASSERT_EQ(path->Count(), 21);
  EXPECT_EQ(path->Points()[0].position, vec3(2.2f, 0, 2.3f));
  EXPECT_EQ(path->Points()[20].position, vec3(12.7f, 0, 12.6f));
  EXPECT_EQ(path->Points()[20].cost, 20 * 16384);
  // Points 0 and 20 are left out because they hold the given positions, while those between hold
  // the centres of their cells.
  for (s32 i = 1; i < 20; ++i) {
    const s32 node = path->Points()[i].node;
    EXPECT_LE(std::abs(node % 32 - node / 32), 1) << "step " << i << " strays from the diagonal";
    EXPECT_EQ(path->Points()[i].position, vec3(f32(node % 32) + 0.5f, 0, f32(node / 32) + 0.5f));
    EXPECT_EQ(path->Points()[i].cost, i * 16384);
  }
  delete path;
  EXPECT_EQ(search->GetState(), kAStarFinished) << "a terrain search is reset by its pool, not by FindPath";
  terrain.graph.ReleaseSearch(search);
}

TEST(TerrainGraphSearch, CostSearchStartsFromTheCheaperEnd) {
  OpenTerrain terrain;
  const u32 flat = OpenTerrain::Cell(3, 3), steep = OpenTerrain::Cell(9, 3);
  // Slope 2 costs 32768 and class 29 lies above the preferred clearance of 8, so this cell has a
  // slope cost and no clearance penalty. The flat cell costs 0.
  terrain.cells[steep] = 0x40 | 29;
  TerrainGraphSearch* search = static_cast<TerrainGraphSearch*>(terrain.graph.AcquireSearch());
  s32 forward = 0, backward = 0;
  ASSERT_TRUE(search->FindPathCost(flat, steep, nullptr, &forward));
  EXPECT_EQ(search->GetAStar().GetStart(), steep) << "the flat start is the cheaper end: swapped";
  ASSERT_TRUE(search->FindPathCost(steep, flat, nullptr, &backward));
  EXPECT_EQ(search->GetAStar().GetStart(), steep);
  // Swapping the ends must not change the total. The first cell's own cost is counted too, so both
  // directions give 32768 + 98304 = 131072.
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward, 32768 + 6 * 16384);
  terrain.graph.ReleaseSearch(search);
}

// --- Pools ------------------------------------------------------------------

TEST(GraphSearchPools, ReleasedSearchesAreHandedOutAgainLastFirst) {
  auto mesh = GridMesh(2, 2);
  NavGraphSearch* a = mesh->AcquireSearch();
  NavGraphSearch* b = mesh->AcquireSearch();
  EXPECT_NE(a, b);
  // A nav-mesh search may expand and hold as many records as the mesh has
  // triangles; a terrain search 2048 expansions over 1024 records.
  AStarSearch<NavMeshGraph>& meshSearch = static_cast<NavMeshSearch*>(a)->GetAStar();
  EXPECT_EQ(meshSearch.GetMaxExpansions(), 8);
  EXPECT_EQ(meshSearch.GetNodeBudget(), 8);
  EXPECT_EQ(static_cast<NavMeshSearch*>(a)->GetDefaultModifier()->GetPreferredClearance(), 8.0f);
  mesh->ReleaseSearch(a);
  mesh->ReleaseSearch(b);
  EXPECT_EQ(mesh->GetPooledSearchCount(), 2u);
  // b was released after a, so it comes out first.
  EXPECT_EQ(mesh->AcquireSearch(), b);
  mesh->ReleaseSearch(b);

  // Terrain searches are shared by every terrain graph.
  OpenTerrain one, two;
  const u32 pooled = GetPooledTerrainSearchCount();
  NavGraphSearch* search = one.graph.AcquireSearch();
  one.graph.ReleaseSearch(search);
  // Earlier tests may have left searches in this shared pool. If it was empty, the acquire made a
  // new search and the release adds it. Otherwise one was taken out and put back, and the count is
  // unchanged.
  EXPECT_EQ(GetPooledTerrainSearchCount(), pooled + (pooled == 0 ? 1 : 0));
  NavGraphSearch* again = two.graph.AcquireSearch();
  EXPECT_EQ(again, search);
  EXPECT_EQ(static_cast<TerrainGraphSearch*>(again)->GetAStar().GetMaxExpansions(), 2048);
  EXPECT_EQ(static_cast<TerrainGraphSearch*>(again)->GetAStar().GetNodeBudget(), 1024);
  // The same search last served the other graph, so acquiring it must bind it to this one and
  // leave it idle.
  EXPECT_EQ(again->GetGraph(), &two.graph);
  EXPECT_EQ(again->GetState(), kAStarIdle);
  two.graph.ReleaseSearch(again);
}

TEST(GraphSearchPools, SimulationThreadAndTwoWorkersShareThePools) {
  auto mesh = GridMesh(8, 8);
  OpenTerrain west, east;
  std::atomic<int> failures{0};
  // The three threads share the graphs and the counter by reference. Failures are counted in an
  // atomic and checked once, after the joins.
  auto work = [&](u32 seed) {
    for (u32 i = 0; i < 200; ++i) {
      // The mesh has 8 x 8 x 2 = 128 triangles, so both indices are valid nodes. Times 8 they
      // reach at most 1016, which is still inside the 1024 terrain cells.
      const u32 a = (seed * 7919u + i * 31u) % 128u, b = (seed * 104729u + i * 17u) % 128u;
      NavGraphSearch* search = mesh->AcquireSearch();
      s32 cost = 0;
      if (search == nullptr || !search->FindPathCost(a, b, nullptr, &cost)) ++failures;
      mesh->ReleaseSearch(search);
      TerrainGraph& graph = (i + seed) % 2 == 0 ? west.graph : east.graph;
      NavGraphSearch* terrain = graph.AcquireSearch();
      GraphPath* path = terrain != nullptr ? terrain->FindPath(a * 8, b * 8, nullptr) : nullptr;
      // Both terrains draw on one pool, so a search may come from the other graph. The path must
      // still name the graph that was asked.
      if (path == nullptr || path->GetGraph() != &graph) ++failures;
      delete path;
      graph.ReleaseSearch(terrain);
    }
  };
  std::thread first(work, 1), second(work, 2);
  work(3);
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  // A thread holds at most one mesh search at a time, so three threads need no more than three.
  EXPECT_LE(mesh->GetPooledSearchCount(), 3u);
}

}  // namespace
