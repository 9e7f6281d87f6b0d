/*
 * Drives whole route requests through the path service and checks what the listener hears,
 * alongside direct checks of the distance estimate and the step costs. A test that files requests
 * builds its world, starts the path system and then declares its listener, so on the way out the
 * listener cancels its requests before the world stops the system and drops the tiles. Route files
 * one request and ticks until the answer arrives; its cost and legs are then compared with each
 * other, with a sub-search made by hand or with another run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nav/path_obstruction.h"
#include "nav/route_planning.h"
#include "nav/terrain_cell_graph.h"
#include "nav/terrain_graph_search.h"
#include "tests/nav/route_fixtures.h"

namespace {

// Files one route and ticks until it is answered.
HeardResult Route(RecordingListener& listener, const vec3& from, const vec3& to, HLGCostModifier* costs,
                  int maxTicks = 20) {
  // A listener may already hold earlier answers, so the wait looks for growth past this count and
  // not for a first answer.
  const size_t before = listener.heard.size();
  const s32 id = RequestHighLevelPath(&listener, from, to, costs);
  EXPECT_GT(id, 0);
  for (int tick = 0; tick < maxTicks && listener.heard.size() == before; ++tick) PathTick();
  EXPECT_EQ(listener.heard.size(), before + 1);
  return listener.heard.empty() ? HeardResult() : listener.heard.back();
}

TEST(RoutePlanning, TheEstimateIsTheTruncatedReciprocalOfTheDistanceAndOneUnitBelowIt) {
  struct Case {
    f32 d2;
    s32 low, high;
  };
  // Each pair brackets 16384 divided by the distance, which is the square root of d2: 10000 gives
  // 163.84, so 163 and 164 both pass.
  for (const Case& c : std::vector<Case>{{0.0f, 16383, 16384},
                                         {0.25f, 16383, 16384},
                                         {1.0f, 16383, 16384},
                                         {4.0f, 8191, 8192},
                                         {10000.0f, 163, 164},
                                         {1e6f, 16, 17}}) {
    const s32 e = HighLevelEstimate(c.d2);
    EXPECT_GE(e, c.low) << c.d2;
    EXPECT_LE(e, c.high) << c.d2;
  }
  EXPECT_EQ(HighLevelEstimate(0.0f), HighLevelEstimate(1.0f)) << "distances below 1 count as 1";
  EXPECT_NEAR(FastInvSqrt(2.0f), 1.0f / std::sqrt(2.0f), 1e-6f);
}

TEST(RoutePlanning, StartAndGoalInOnePatchGiveOneLegCostingTheDirectSubSearch) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  // Both cells have coordinates below 32, so they share block 0 of the tile and the route needs no
  // entrance.
  const vec3 from = world.Cell(2, 3), to = world.Cell(25, 20);
  const HeardResult r = Route(listener, from, to, new HLGCostModifier(false, 0.5f, 8.0f));
  ASSERT_TRUE(r.found);
  ASSERT_EQ(listener.legs.back().size(), 1u);
  const PathLeg& leg = listener.legs.back()[0];
  EXPECT_EQ(leg.fromPosition, from);
  EXPECT_EQ(leg.toPosition, to);
  EXPECT_EQ(leg.cost, r.value);
  EXPECT_EQ(leg.patch, world.Tile(0, 0)->blockGrid[0]->GetId());

  // The same sub-search, made by hand.
  TerrainGraph* graph = world.Tile(0, 0)->blockGrid[0]->GetTerrainGraph();
  NavGraphSearch* search = graph->AcquireSearch();
  // Radius and preferred clearance must match the route's modifier, or the two costs could not be
  // compared. Nodes are numbered row * 32 + column, which makes the ends 98 and 665.
  TerrainGraphCostModifier modifier(0.5f, 8.0f);
  s32 cost = -1;
  ASSERT_TRUE(search->FindPathCost(3 * 32 + 2, 20 * 32 + 25, from, to, &modifier, &cost));
  graph->ReleaseSearch(search);
  EXPECT_EQ(r.value, cost);
}

TEST(RoutePlanning, ARouteAcrossTilesHasOneLegPerPatchVisitAndCountsItsCrossingsInNoLeg) {
  RouteWorld world(3);
  StartPathSystem(0);
  RecordingListener listener;
  // The world is 6 x 6 blocks of 32 cells: the start lies in block (0, 0), the goal in block (5,
  // 5).
  const vec3 from = world.Cell(3, 5), to = world.Cell(185, 170);
  const HeardResult r = Route(listener, from, to, new HLGCostModifier(false, 0.5f, 8.0f));
  ASSERT_TRUE(r.found);
  const std::vector<PathLeg>& legs = listener.legs.back();
  ASSERT_GE(legs.size(), 5u) << "at least one patch per block diagonal";
  EXPECT_EQ(legs.front().fromPosition, from);
  EXPECT_EQ(legs.back().toPosition, to);
  EXPECT_EQ(legs.front().fromEntrance, HighLevelStartNode());
  EXPECT_EQ(legs.back().toEntrance, HighLevelGoalNode());
  s64 sum = 0;
  for (size_t i = 0; i < legs.size(); ++i) {
    sum += legs[i].cost;
    EXPECT_GE(legs[i].cost, 0) << i;
    if (i > 0) {
      EXPECT_NE(legs[i].patch, legs[i - 1].patch) << "each leg is one patch visit";
      EXPECT_EQ(legs[i - 1].toEntrance->twin, legs[i].fromEntrance->handle) << "legs meet at a portal";
    }
  }
  // n legs are joined by n - 1 steps between patches, each costing kPortalCost: a route of six
  // legs costs their sum plus five portal steps.
  EXPECT_EQ(s64(r.value) - sum, s64(legs.size() - 1) * kPortalCost) << "the crossings' cost is in no leg";
}

TEST(RoutePlanning, EntranceCostsFollowTheNarrowerEndOfTheStep) {
  RouteWorld world(1);
  TerrainPatch& patch = *world.Tile(0, 0)->blockGrid[0];
  ASSERT_GE(patch.GetEntrances().Count(), 2u);
  const EntranceNode* a = patch.GetEntrance(0);
  const EntranceNode* b = patch.GetEntrance(1);
  const s32 base = patch.GetCost(a->index, b->index);
  ASSERT_GT(base, 0);
  // Clearances are fixed-point, 16384 to one unit of radius, and the narrower entrance decides how
  // tight the step is.
  const f32 clearance = f32(std::min(a->clearance, b->clearance)) / 16384.0f;
  struct Case {
    const char* what;
    f32 radius, preferred;
    bool usable;
    s64 expected;
  };
  // Below the preferred clearance a step costs up to four times its base more, in proportion to
  // how far the clearance falls short on the way down to the radius. In the last row the shortfall
  // is 1 and the span equals the clearance: a clearance of 8 gives 64 / 8 = 8, and base * 8 >> 4
  // adds half the base.
  const std::vector<Case> cases = {
      {"wide enough", 0.5f, clearance, true, base},
      {"exactly as wide as the agent: five times", clearance, clearance + 1.0f, true, s64(base) * 5},
      {"narrower than the agent", clearance + 0.5f, clearance + 2.0f, false, 0},
      {"between radius and preferred", 1.0f, clearance + 1.0f, true,
       base + ((s64(base) * ((16384 * 64) / (s64(clearance) * 16384))) >> 4)},
  };
  for (const Case& c : cases) {
    HLGCostModifier costs(false, c.radius, c.preferred);
    s32 cost = 0;
    ASSERT_EQ(costs.GetHighLevelEdgeCost(a, b, &cost), c.usable) << c.what;
    if (c.usable) {
      EXPECT_EQ(cost, c.expected) << c.what;
    }
  }
  // The node with itself: the step through its portal, to its twin.
  HLGCostModifier costs(false, 0.5f, 1.0f);
  s32 cost = 0;
  // An entrance without a twin has no portal to step through and must be refused, so the expected
  // answer depends on the node at hand.
  EXPECT_EQ(costs.GetHighLevelEdgeCost(a, a, &cost), a->twin != kNavNoHandle);
  if (a->twin != kNavNoHandle) {
    EXPECT_EQ(cost, kPortalCost);
  }
}

TEST(RoutePlanning, APointOutsideTheLevelsTilesFindsNoRoute) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  // One tile is 64 cells wide, so column 70 lies outside it. The request must still be answered
  // once, with cost -1 and no legs.
  const HeardResult r = Route(listener, world.Cell(1, 1), world.Cell(70, 1), new HLGCostModifier(false, 0.5f, 8.0f));
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.value, -1);
  EXPECT_TRUE(listener.legs.back().empty());
}

TEST(RoutePlanning, RequestsBetweenAClearAndTheNextRebuildAreAnsweredNotFound) {
  RouteWorld world(1);
  StartPathSystem(0);
  RecordingListener listener;
  RequestHighLevelPath(&listener, world.Cell(1, 1), world.Cell(60, 60), new HLGCostModifier(false, 0.5f, 8.0f));
  PathTick();  // sub-searches filed
  // The clear catches the request half done, after its first tick. The listener must still hear
  // exactly one answer, or its owner would wait for good.
  DeleteHighLevelSearch();
  for (int tick = 0; tick < 4; ++tick) PathTick();
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_FALSE(listener.heard[0].found);
}

// Results of a set of routes filed in one tick, on the pool or inline.
std::vector<std::vector<PathLeg>> RouteBatch(s32 workers, std::vector<HeardResult>* heard) {
  // World and listener end with this function. The legs are returned as copies, but their entrance
  // pointers lead into the destroyed world, so callers may compare only ids, nodes, positions and
  // costs.
  RouteWorld world(3);
  StartPathSystem(workers);
  RecordingListener listener;
  // The second route stays inside one block, since 100 and 101 both fall in block 3 on each axis,
  // while the first and third cross most of the world. Answers delivered in order of effort would
  // therefore come out of filing order.
  const s32 cells[][4] = {{3, 5, 185, 170}, {100, 100, 101, 101}, {10, 180, 180, 10}, {64, 64, 127, 127},
                          {150, 20, 20, 150}};
  for (const auto& c : cells)
    RequestHighLevelPath(&listener, world.Cell(c[0], c[1]), world.Cell(c[2], c[3]),
                         new HLGCostModifier(false, 0.5f, 8.0f));
  for (int tick = 0; tick < 40 && listener.heard.size() < 5; ++tick) PathTick();
  *heard = listener.heard;
  StopPathSystem();
  return listener.legs;
}

TEST(RoutePlanning, RoutesOnThePoolAndInlineAreTheSameAndArriveInFilingOrder) {
  std::vector<HeardResult> inlined, pooled;
  const auto inlineLegs = RouteBatch(0, &inlined);
  const auto pooledLegs = RouteBatch(2, &pooled);
  ASSERT_EQ(inlined.size(), 5u);
  ASSERT_EQ(pooled.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Both batches must number their requests from 1, so the count has to start over between one
    // run of the path system and the next.
    EXPECT_EQ(inlined[i].id, s32(i + 1)) << "filing order";
    EXPECT_TRUE(inlined[i].found) << i;
    EXPECT_EQ(pooled[i].id, inlined[i].id);
    EXPECT_EQ(pooled[i].value, inlined[i].value);
    // Equal leg counts are asserted first because the loop below indexes both lists with the same
    // k.
    ASSERT_EQ(pooledLegs[i].size(), inlineLegs[i].size());
    for (size_t k = 0; k < inlineLegs[i].size(); ++k) {
      EXPECT_EQ(pooledLegs[i][k].patch, inlineLegs[i][k].patch);
      EXPECT_EQ(pooledLegs[i][k].fromNode, inlineLegs[i][k].fromNode);
      EXPECT_EQ(pooledLegs[i][k].toPosition, inlineLegs[i][k].toPosition);
      EXPECT_EQ(pooledLegs[i][k].cost, inlineLegs[i][k].cost);
    }
  }
}

TEST(RoutePlanning, AHardObstructionAcrossTheWayTurnsTheRouteAroundAndASoftOneMakesItDearer) {
  RouteWorld world(3);
  StartPathSystem(0);
  RecordingListener listener;
  const vec3 from = world.Cell(96, 20), to = world.Cell(96, 170);
  const HeardResult open = Route(listener, from, to, new HLGCostModifier(false, 0.5f, 8.0f));
  ASSERT_TRUE(open.found);

  // A wall across the middle tile from its west edge to past its centre.
  PathObstructionSet& set = GetPathObstructionSet();
  // The straight way runs down column 96, inside the wall's span of columns 60 to 110, so the
  // route must either go round an end or pay to pass.
  const vec3 wall[] = {world.Cell(60, 94), world.Cell(110, 94), world.Cell(110, 97), world.Cell(60, 97)};
  for (bool hard : {false, true}) {
    const PoolHandle handle = set.Register(wall, 4, hard);
    // Update runs between each change to the set and the next request, so that the route is
    // searched with the change applied. The same pair after the checks gives the second pass an
    // open world again.
    set.Update();
    const HeardResult around = Route(listener, from, to, new HLGCostModifier(false, 0.5f, 8.0f));
    ASSERT_TRUE(around.found) << hard;
    EXPECT_GT(around.value, open.value) << hard;
    // An agent that ignores obstructions keeps the open route.
    const HeardResult ignoring = Route(listener, from, to, new HLGCostModifier(true, 0.5f, 8.0f));
    EXPECT_EQ(ignoring.value, open.value) << hard;
    set.Unregister(handle);
    set.Update();
  }
  const HeardResult again = Route(listener, from, to, new HLGCostModifier(false, 0.5f, 8.0f));
  EXPECT_EQ(again.value, open.value) << "removal restores the tables";
}

}  // namespace
