// Searches on random cell grids and random meshes with random agents:
// every path found is connected, its costs add up step by step, and no
// search allocates.
#include <gtest/gtest.h>

#include <random>

#include "nav/nav_mesh_search.h"
#include "nav/terrain_graph_search.h"
#include "tests/nav/nav_search_fixtures.h"
#include "tests/support/out_of_memory_fixture.h"

namespace {

// The seed is fixed and gtest builds a new fixture for each test, so both tests start from the
// same random sequence and a failing round can be repeated.
class GraphSearchRandom : public OutOfMemoryFixture {
protected:
  std::mt19937 random{8181};
  f32 Uniform(f32 low, f32 high) { return std::uniform_real_distribution<f32>(low, high)(random); }
  // Radius 0 to 10, the preferred clearance below or above it.
  void RandomAgent(f32* radius, f32* preferred) {
    *radius = Uniform(0, 10);
    *preferred = random() % 2 == 0 ? Uniform(0, *radius) : Uniform(*radius, 20);
  }
};

TEST_F(GraphSearchRandom, TerrainPathsAreConnectedAndAddUp) {
  OpenTerrain terrain;
  TerrainGraphSearch* search = static_cast<TerrainGraphSearch*>(terrain.graph.AcquireSearch());
  ASSERT_NE(search, nullptr);
  u32 found = 0;
  for (u32 round = 0; round < 200; ++round) {
    // Mostly walkable cells of every class, slope and flag, some blocked.
    for (u8& cell : terrain.cells) {
      cell = u8(random());
      // Three cells in four keep their top three bits and get a low part of 0 to 29: 0xff with a
      // draw of 7 becomes 0xe7. The rest stay raw, and 30 or 31 in the low five bits blocks a
      // cell, about one in 64 overall.
      if (random() % 4 != 0) cell = u8((cell & 0xe0) | (random() % 30));
    }
    f32 radius = 0, preferred = 0;
    RandomAgent(&radius, &preferred);
    // Only the radius is scaled, so a pair drawn as 10 and 5 becomes 3 and 5.
    const TerrainGraphCostModifier modifier(radius * 0.3f, preferred);
    for (u32 query = 0; query < 10; ++query) {
      const u32 start = random() % kTerrainGraphCells, goal = random() % kTerrainGraphCells;
      s32 cost = 0;
      // Failure injection covers the query alone and is off again before the assertions, which may
      // allocate themselves.
      MemInjectFailures(0, 0x7fffffff);
      const bool ok = search->FindPathCost(start, goal, &modifier, &cost);
      MemInjectFailures(0, 0);
      if (!ok) continue;
      ++found;
      const Array<AStarRecord*>& path = search->GetNodePath();
      ASSERT_FALSE(path.IsEmpty());
      ASSERT_EQ(path.Back()->g, cost);
      s32 first = 0;
      ASSERT_TRUE(modifier.GetCellCost(terrain.cells[path[0]->node], &first));
      // The first record already carries its own cell's cost. It is not compared with start, since
      // a cost search may swap the two ends.
      ASSERT_EQ(path[0]->g, first);
      for (u32 i = 1; i < path.Count(); ++i) {
        const u32 a = path[i - 1]->node, b = path[i]->node;
        // The casts come before the subtraction so that differences can be negative. Cells 31 and
        // 32 give -31 and 1, a distance of 32, so a step that wraps into the next row fails.
        const s32 dc = s32(b % 32) - s32(a % 32), dr = s32(b / 32) - s32(a / 32);
        ASSERT_EQ(std::abs(dc) + std::abs(dr), 1) << a << " -> " << b;
        s32 enter = 0;
        ASSERT_TRUE(modifier.GetCellCost(terrain.cells[b], &enter));
        ASSERT_EQ(path[i]->g - path[i - 1]->g, 16384 + enter);
      }
    }
  }
  // Queries without a path are skipped above, so this floor keeps the test from passing with
  // nothing checked.
  EXPECT_GT(found, 100u);
  EXPECT_EQ(s_handlerCalls, 0);
  terrain.graph.ReleaseSearch(search);
}

TEST_F(GraphSearchRandom, NavMeshPathsAreConnectedAndAddUp) {
  u32 found = 0;
  for (u32 round = 0; round < 150; ++round) {
    const u32 columns = 1 + random() % 12, rows = 1 + random() % 12;
    NavMeshGraphContents contents = GridMeshContents(columns, rows, Uniform(0.5f, 4));
    for (NavMeshTriangle& t : contents.triangles) {
      t.clearance = Uniform(0, 12);
      t.nodeCost = s32(random() % 100000);
      // A shared edge is stored in both triangles and drawn separately for each, so crossing it
      // may cost more one way than the other.
      for (NavMeshEdge& e : t.edges) {
        e.width = Uniform(0, 12);
        e.cost = s32(random() % 200000);
      }
    }
    NavMeshGraph graph;
    graph.Build(contents);
    NavMeshSearch* search = static_cast<NavMeshSearch*>(graph.AcquireSearch());
    ASSERT_NE(search, nullptr);
    f32 radius = 0, preferred = 0;
    RandomAgent(&radius, &preferred);
    const NavMeshCostModifier modifier(radius, preferred);
    for (u32 query = 0; query < 10; ++query) {
      const u32 start = random() % graph.GetNodeCount(), goal = random() % graph.GetNodeCount();
      vec3 from, to;
      graph.GetNodePosition(&from, start);
      graph.GetNodePosition(&to, goal);
      s32 cost = 0;
      MemInjectFailures(0, 0x7fffffff);
      const bool ok = search->FindPathCost(start, goal, from, to, &modifier, &cost);
      MemInjectFailures(0, 0);
      if (!ok) continue;
      ++found;
      const Array<AStarRecord*>& path = search->GetNodePath();
      ASSERT_EQ(path.Back()->g, cost);
      s32 g = 0;
      ASSERT_TRUE(modifier.GetNodeCost(&graph, start, &g));
      ASSERT_EQ(path[0]->g, g);
      for (u32 i = 1; i < path.Count(); ++i) {
        const u32 a = path[i - 1]->node, b = path[i]->node;
        const NavMeshEdge* crossed = nullptr;
        for (const NavMeshEdge& e : graph.GetTriangle(a).edges)
          if (e.neighbour == b) crossed = &e;
        ASSERT_NE(crossed, nullptr) << a << " -> " << b;
        s32 step = 0;
        // A two-node path takes this branch, so its one step runs to b's centroid and the goal
        // position does not affect the cost.
        if (a == start) {
          ASSERT_TRUE(graph.GetSegmentCost(a, b, vec2(from.x, from.z), graph.GetCentroidXZ(b), radius, &step));
        } else if (b == goal) {
          ASSERT_TRUE(graph.GetSegmentCost(b, a, graph.GetCentroidXZ(a), vec2(to.x, to.z), radius, &step));
        } else {
          ASSERT_GE(crossed->width, radius);
          step = crossed->cost;
        }
        s32 enter = 0;
        ASSERT_TRUE(modifier.GetNodeCost(&graph, b, &enter));
        ASSERT_EQ(s64(path[i]->g), s64(path[i - 1]->g) + enter + step);
      }
      // The count is copied first because path refers to the search's own array, and FindPath
      // searches again and then resets the search.
      const u32 length = path.Count();
      GraphPath* points = search->FindPath(start, goal, from, to, &modifier);
      ASSERT_NE(points, nullptr);
      EXPECT_EQ(u32(points->Count()), length);
      EXPECT_EQ(points->Points()[points->Count() - 1].cost, cost);
      delete points;
    }
    graph.ReleaseSearch(search);
  }
  EXPECT_GT(found, 100u);
  EXPECT_EQ(s_handlerCalls, 0);
}

}  // namespace
