/*
 * Checks the path request service from filing to answer: queue limits, ids, cancelling, and what
 * becomes of work that a graph change overtakes. A request takes the next id and waits in a queue;
 * dispatching runs the graph searches, inline with 0 workers or on a pool, and delivering hands
 * the results to the listeners. The tests either step these two stages by hand, to act between
 * them, or run whole ticks. The service is global, so each test starts it anew, after building the
 * world it searches.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/memory.h"
#include "nav/path_requests.h"
#include "nav/terrain_cell_graph.h"
#include "tests/nav/route_fixtures.h"

namespace {

TEST(PathRequests, BudgetsGrowWithTheBacklog) {
  struct Case {
    u32 highLevel;
    s32 steps;  // 0: unlimited
  };
  // The limited values follow 512 plus 16 for each request above 128: 150 queued gives 512 + 22 *
  // 16 = 864. From 193 on there is no limit.
  for (const Case& c : std::vector<Case>{{0, 512}, {128, 512}, {129, 528}, {150, 864}, {192, 1536}, {193, 0}})
    EXPECT_EQ(HighLevelStepBudget(c.highLevel), c.steps) << c.highLevel << " queued";
  struct Dispatch {
    u32 graph;
    u32 highLevel;
    s32 limit;  // 0: unlimited
  };
  // Half the graph queue, rounded down, but at least 16: 33 gives 16 and 34 gives 17. Either a
  // graph queue of 97 or a high-level queue of 193 lifts the limit.
  for (const Dispatch& d : std::vector<Dispatch>{{1, 0, 16},
                                                 {32, 0, 16},
                                                 {33, 0, 16},
                                                 {34, 0, 17},
                                                 {96, 192, 48},
                                                 {96, 193, 0},
                                                 {97, 0, 0},
                                                 {128, 0, 0}})
    EXPECT_EQ(GraphDispatchLimit(d.graph, d.highLevel), d.limit) << d.graph << " graph, " << d.highLevel << " high level";
}

// The terrain patch of block (bx, bz) of the tile at (x, z).
u32 BlockPatch(const RouteWorld& world, s32 x, s32 z, u32 bx, u32 bz) {
  // A tile holds two by two blocks stored row by row, so bx and bz are 0 or 1.
  return world.Tile(x, z)->blockGrid[bz * 2 + bx]->GetId();
}

TEST(PathRequests, IdsCountFromOneOverBothKindsAndFullQueuesLeaveTheProviderWithTheCaller) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  const u32 patch = BlockPatch(world, 0, 0, 0, 0);
  const vec3 a = world.Cell(1, 1), b = world.Cell(30, 30);
  // No tick runs in this test, so nothing leaves the queues and they fill up. An accepted request
  // takes over its modifier, which is why only refused ones are deleted here.
  for (s32 i = 1; i <= 256; ++i)
    ASSERT_EQ(RequestHighLevelPath(&listener, a, b, new HLGCostModifier(false, 0.5f, 8.0f)), i);
  HLGCostModifier* refused = new HLGCostModifier(false, 0.5f, 8.0f);
  EXPECT_EQ(RequestHighLevelPath(&listener, a, b, refused), -1);
  delete refused;  // still the caller's
  // The ids go on at 257, so the refused request above used none up.
  for (s32 i = 1; i <= 128; ++i)
    ASSERT_EQ(RequestGraphCost(&listener, patch, 0, 1, a, b, nullptr, i), 256 + i);
  NavGraphCostModifier* kept = new TerrainGraphCostModifier(0, 8);
  EXPECT_EQ(RequestGraphCost(&listener, patch, 0, 1, a, b, kept, 0), -1);
  delete kept;
  EXPECT_EQ(CancelPathRequests(&listener), 384);
  EXPECT_EQ(CancelPathRequests(&listener), 0) << "each request is marked once";
  StopPathSystem();

  StartPathSystem(0);
  EXPECT_EQ(RequestGraphCost(&listener, patch, 0, 1, a, b, nullptr, 0), 1) << "the counter starts again";
}

TEST(PathRequests, AGraphRequestWhoseNodesAreNotFoundIsAnsweredNotFound) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  const u32 patch = BlockPatch(world, 0, 0, 0, 0);
  // The block covers cells 0 to 31 each way, so the end at cell 40 has no node in this patch.
  const s32 id = RequestGraphPath(&listener, patch, world.Cell(1, 1), world.Cell(40, 40),
                                  new TerrainGraphCostModifier(0, 8));
  EXPECT_EQ(GetQueuedGraphRequestCount(), 1u);
  PathTick();
  PathTick();
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].id, id);
  EXPECT_FALSE(listener.heard[0].found);
  EXPECT_EQ(listener.heard[0].value, -1);
  EXPECT_EQ(listener.heard[0].points, 0);
}

TEST(PathRequests, WithPathFindingDisabledRequestsAreAcceptedButNeverAnswered) {
  RouteWorld world(1);
  // This switch is global too and has to be set back at the end, or later tests would get no
  // answers. The checks in between are EXPECTs, which do not return early.
  SetPathFindingDisabled(true);
  StartPathSystem(0);
  RecordingListener listener;
  EXPECT_EQ(RequestHighLevelPath(&listener, world.Cell(1, 1), world.Cell(60, 60), new HLGCostModifier(false, 0, 8)),
            1);
  EXPECT_EQ(RequestGraphPath(&listener, BlockPatch(world, 0, 0, 0, 0), world.Cell(1, 1), world.Cell(20, 20),
                             new TerrainGraphCostModifier(0, 8)),
            2);
  for (int tick = 0; tick < 5; ++tick) {
    DeliverGraphResults();
    UpdatePathService();  // what the world's tick does: nothing while disabled
  }
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(CancelPathRequests(&listener), 0);
  StopPathSystem();
  SetPathFindingDisabled(false);
}

// Graph path requests in several patches, a long one first.
std::vector<HeardResult> RunGraphBatch(s32 workers, bool cancelSecond) {
  RouteWorld world(3);
  StartPathSystem(workers);
  RecordingListener first, second;
  // Each round files three requests, so the second listener owns ids 2, 5 and 8 of the nine.
  for (s32 round = 0; round < 3; ++round) {
    RequestGraphPath(&first, BlockPatch(world, -1, -1, 0, 0), world.Cell(0, 0), world.Cell(31, 31),
                     new TerrainGraphCostModifier(0, 8));
    RequestGraphPath(&second, BlockPatch(world, 1, 1, 1, 1), world.Cell(160, 160), world.Cell(161, 160),
                     new TerrainGraphCostModifier(0, 8));
    RequestGraphCost(&first, BlockPatch(world, 0, 0, 1, 0), 0, 32 * 31 + 31, world.Cell(96, 64),
                     world.Cell(127, 95), new TerrainGraphCostModifier(0, 8), round);
  }
  // Nine requests stay below the smallest dispatch limit of 16, so one call is enough to start
  // them all.
  DispatchGraphRequests();
  if (cancelSecond) {
    EXPECT_EQ(CancelPathRequests(&second), 3);
  }
  // Nothing else waits for the workers, so this one call has to bring in the results of jobs still
  // running.
  DeliverGraphResults();
  std::vector<HeardResult> all = first.heard;
  all.insert(all.end(), second.heard.begin(), second.heard.end());
  std::sort(all.begin(), all.end(), [](const HeardResult& a, const HeardResult& b) { return a.id < b.id; });
  // Each listener hears its own in filing order.
  for (const RecordingListener* l : {&first, &second})
    for (size_t i = 1; i < l->heard.size(); ++i) EXPECT_LT(l->heard[i - 1].id, l->heard[i].id);
  StopPathSystem();
  return all;
}

TEST(PathRequests, OnThePoolAndInlineTheSameRequestsAreAnsweredAlikeInFilingOrder) {
  const std::vector<HeardResult> inlined = RunGraphBatch(0, false);
  const std::vector<HeardResult> pooled = RunGraphBatch(2, false);
  ASSERT_EQ(inlined.size(), 9u);
  ASSERT_EQ(pooled.size(), inlined.size());
  for (size_t i = 0; i < inlined.size(); ++i) {
    EXPECT_EQ(pooled[i].id, inlined[i].id);
    EXPECT_TRUE(inlined[i].found) << i;
    EXPECT_EQ(pooled[i].found, inlined[i].found);
    EXPECT_EQ(pooled[i].value, inlined[i].value);
    EXPECT_EQ(pooled[i].points, inlined[i].points);
    EXPECT_EQ(pooled[i].userData, inlined[i].userData);
  }
  // 31 steps along each axis make 62 steps, and 63 points with the start.
  EXPECT_EQ(inlined[0].points, 63) << "corner to corner of a block in unit steps";
  EXPECT_EQ(inlined[2].value, 62 * 16384) << "a cost request answers the cost";
}

TEST(PathRequests, ARequestCancelledWhileItsJobRunsIsNeverAnsweredAndItsPathIsFreed) {
  // Taken before the batch, which stops the service and drops its world before returning, so a
  // path still counted afterwards was never freed.
  const s32 paths = g_memTagStats[kMEMTAG_GraphSearch].count.load();
  const std::vector<HeardResult> heard = RunGraphBatch(2, true);
  ASSERT_EQ(heard.size(), 6u);
  // Ids 2, 5 and 8 leave remainder 0. Id 1 gives -1 % 3 = -1, which is not 0 either, so it passes.
  for (const HeardResult& h : heard) EXPECT_NE((h.id - 2) % 3, 0) << "the second listener's requests are gone";
  EXPECT_EQ(g_memTagStats[kMEMTAG_GraphSearch].count.load(), paths);
}

TEST(PathRequests, AListenerThatCancelsAndFilesAgainHearsOnlyTheNewAnswer) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  const u32 patch = BlockPatch(world, 0, 0, 0, 0);
  RequestGraphPath(&listener, patch, world.Cell(0, 0), world.Cell(31, 31), new TerrainGraphCostModifier(0, 8));
  EXPECT_EQ(CancelPathRequests(&listener), 1);
  const s32 again =
      RequestGraphPath(&listener, patch, world.Cell(0, 0), world.Cell(5, 5), new TerrainGraphCostModifier(0, 8));
  // More ticks than one answer needs, so that a late answer to the cancelled request would show up
  // in the count.
  for (int tick = 0; tick < 3; ++tick) PathTick();
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].id, again);
  EXPECT_TRUE(listener.heard[0].found);
}

TEST(PathRequests, AfterAGraphChangeADoneUndeliveredRequestRunsAgainAndIsAnsweredOnce) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  const u32 patch = BlockPatch(world, 0, 0, 0, 0);
  RequestGraphCost(&listener, patch, 0, 31, world.Cell(0, 0), world.Cell(31, 0), new TerrainGraphCostModifier(0, 8),
                   7);
  DispatchGraphRequests();  // done, not yet delivered
  // A wall across row 0 but for its last cell, then a region update.
  u8* cells = world.Tile(0, 0)->blockGrid[0]->GetTerrainGraph()->GetCells();
  // A row has 32 cells, so 32 + column lies in row 1. With columns 10 to 31 blocked there and cell
  // 20 blocked in row 0, cells 21 to 31 of row 0 are sealed off, and the goal, node 31, is among
  // them.
  for (u32 column = 10; column < 32; ++column) cells[32 + column] = kTerrainStoredBlocked;
  cells[20] = kTerrainStoredBlocked;
  Array<vec4> box{kMEMTAG_HLG};
  box.PushBack(vec4(-32, -32, -1, -1));
  // The cells must be changed before this call, which makes the finished result stale; the box
  // covers the first block.
  HighLevelGraph::UpdatePathRegions(box);
  // Delivering drops the stale result but keeps the request, with its user data 7, for the ticks
  // below to search again.
  DeliverGraphResults();
  EXPECT_TRUE(listener.heard.empty()) << "the answer of the old graph is dropped";
  for (int tick = 0; tick < 3; ++tick) PathTick();
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].userData, 7);
  EXPECT_FALSE(listener.heard[0].found) << "row 0 is cut at column 20 and row 1 walled";
}

}  // namespace
