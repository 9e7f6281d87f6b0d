// The navigation-system search and the path tracker over a graph from the
// kwnav tool: chain A runs along x through (0, 10, 20, 30), chain B runs
// from A's third waypoint at (20, 0, 0) down to z = -20, the two meeting
// at junction 0.
#include "nav/path_tracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "nav/navigation_system_graph.h"
#include "nav/navigation_system_search.h"
#include "tools/kwnav/kwnav.h"

namespace {

constexpr u32 kA0 = 0x0, kA1 = 0x1, kA2 = 0x2, kB0 = 0x10000, kB1 = 0x10001;

struct TeeGraph {
  TeeGraph() {
    kwnav::WaypointGraphSource source;
    source.chains.push_back({{"A0", 0, 0, 0}, {"A1", 10, 0, 0}, {"A2", 20, 0, 0}, {"A3", 30, 0, 0}});
    source.chains.push_back({{"B0", 20, 0, 0}, {"B1", 20, 0, -10}, {"B2", 20, 0, -20}});
    source.junctions.push_back({{0, 2}, {1, 0}});
    const std::vector<unsigned char> bytes = kwnav::WaypointGraphBytes(source);
    graph = NavSystemGraphRsManager::Load(bytes.data(), u32(bytes.size()));
  }
  ~TeeGraph() { NavSystemGraphRsManager::Destroy(graph); }
  NavigationSystemGraph* graph;
};

std::vector<u32> Ids(const Array<NavWaypoint*>& points) {
  std::vector<u32> ids;
  for (const NavWaypoint* point : points) ids.push_back(point->id);
  return ids;
}

TEST(NavSystemSearch, BudgetsAreTheWaypointCountAndTheVisitedMapIsTheNodeTable) {
  TeeGraph tee;
  ASSERT_NE(tee.graph, nullptr);
  NavSystemSearch search(tee.graph);
  EXPECT_EQ(search.GetMaxExpansions(), 7);
  EXPECT_EQ(search.GetNodeBudget(), 7);
  EXPECT_EQ(search.GetNodeTable().entryCount, 2 * 4) << "two chains, stride four";
  // Start equal to goal: one record, cost 0.
  ASSERT_TRUE(search.Search(kA1, kA1, nullptr));
  EXPECT_EQ(search.GetPathCost(), 0);
  EXPECT_EQ(search.GetPath().Count(), 1u);
  // Across the junction at no cost: A0 -> A1 -> A2 -> B0 -> B1.
  ASSERT_TRUE(search.Search(kA0, kB1, nullptr));
  EXPECT_EQ(search.GetPathCost(), 30);
  std::vector<u32> nodes;
  for (const AStarRecord* record : search.GetPath()) nodes.push_back(record->node);
  EXPECT_EQ(nodes, (std::vector<u32>{kA0, kA1, kA2, kB0, kB1}));
  EXPECT_FALSE(search.Search(kA0, 0x00050000u, nullptr)) << "a goal naming no waypoint";
}

TEST(PathTracker, TheNearestSegmentFavoursTheRouteAndTheFirstWinsTies) {
  TeeGraph tee;
  PathTracker tracker(tee.graph);
  EXPECT_EQ(tracker.FindNearestSegment(vec3(20, 0, 5)), kA1) << "A1, A2 and B0 all 5 away: the first";
  EXPECT_EQ(tracker.FindNearestSegment(vec3(25, 0, -1)), kA2);
  tracker.SetGoal(vec3(20, 0, -15));
  tracker.Update(vec3(25, 0, 1));
  ASSERT_EQ(Ids(tracker.GetRoute()), (std::vector<u32>{kB0, kB1}));
  // B0 on the route 5 away beats A2 off it 1 away (E = 5/4 - 10 < 0).
  EXPECT_EQ(tracker.FindNearestSegment(vec3(25, 0, -1)), kB0);
}

TEST(PathTracker, RoutesDropJunctionCrossingsAtTheirEndsAndKeepLaterJunctionMembersApart) {
  const struct {
    const char* what;
    vec3 player, goal;
    std::vector<u32> route, members;
    s32 index;
  } cases[] = {
      // Starting on A2, the first step crosses into B0: the route starts
      // at B0. The player is behind B0 along the route: head for B0.
      {"leading crossing", {25, 0, 1}, {20, 0, -15}, {kB0, kB1}, {}, 0},
      // Through the junction mid-route: B0 joins A2, so it is a member.
      {"members", {5, 0, 1}, {20, 0, -15}, {kA0, kA1, kA2, kB1}, {kB0}, 1},
      // Ending by crossing into the goal's B0: the crossing is dropped.
      {"trailing crossing", {5, 0, 1}, {20, 0, -4}, {kA0, kA1, kA2}, {}, 1},
      // On the last element there is nothing further to head for.
      {"on the last", {20, 0, -14}, {20, 0, -15}, {kB1}, {}, -1},
  };
  for (const auto& c : cases) {
    TeeGraph tee;
    PathTracker tracker(tee.graph);
    tracker.SetGoal(c.goal);
    tracker.Update(c.player);
    EXPECT_EQ(Ids(tracker.GetRoute()), c.route) << c.what;
    EXPECT_EQ(Ids(tracker.GetJunctionMembers()), c.members) << c.what;
    EXPECT_EQ(tracker.GetRouteIndex(), c.index) << c.what;
    u32 marked = 0;
    for (const Array<NavWaypoint>& chain : tee.graph->chains)
      for (const NavWaypoint& point : chain) marked += point.inUse;
    EXPECT_EQ(marked, c.route.size() + c.members.size()) << c.what;
    tracker.ClearGoal();
    for (const Array<NavWaypoint>& chain : tee.graph->chains)
      for (const NavWaypoint& point : chain) EXPECT_EQ(point.inUse, 0) << c.what;
    EXPECT_TRUE(tracker.GetRoute().IsEmpty());
    EXPECT_EQ(tracker.GetGoalSegment(), kNoWaypoint);
  }
}

TEST(PathTracker, TheSegmentIsLookedUpAgainOnlyAfterMovingMoreThanFourUnits) {
  TeeGraph tee;
  PathTracker tracker(tee.graph);
  tracker.Update(vec3(5, 0, 1));
  EXPECT_EQ(tracker.GetCurrentSegment(), kA0);
  tracker.Update(vec3(5 + 3.9f, 0, 1));
  EXPECT_EQ(tracker.GetTrackedPosition(), vec3(5, 0, 1));
  EXPECT_EQ(tracker.GetCurrentSegment(), kA0);
  tracker.Update(vec3(5 + 4.1f + 1, 0, 1));
  EXPECT_EQ(tracker.GetTrackedPosition(), vec3(10.1f, 0, 1));
  EXPECT_EQ(tracker.GetCurrentSegment(), kA1);
}

TEST(PathTracker, TheRouteIsKeptWhileItFitsAndPlannedAgainWhenNot) {
  TeeGraph tee;
  PathTracker tracker(tee.graph);
  tracker.SetGoal(vec3(20, 0, -15));
  tracker.Update(vec3(5, 0, 1));
  const std::vector<u32> planned = Ids(tracker.GetRoute());
  ASSERT_EQ(planned.size(), 4u);
  // The same goal again (within 0.00001) keeps the route.
  tracker.SetGoal(vec3(20, 0, -15.000001f));
  EXPECT_EQ(Ids(tracker.GetRoute()), planned);
  // Walking along the route keeps it and moves the index on.
  tracker.Update(vec3(15, 0, 1));
  EXPECT_EQ(Ids(tracker.GetRoute()), planned);
  EXPECT_EQ(tracker.GetRouteIndex(), 2);
  // Far off to the side, A2 is still the nearest segment: it is on the
  // route, which is kept.
  tracker.Update(vec3(29, 0, 30));
  EXPECT_EQ(tracker.GetCurrentSegment(), kA2);
  EXPECT_EQ(Ids(tracker.GetRoute()), planned);
  // A new goal plans a new route.
  tracker.SetGoal(vec3(1, 0, 0));
  EXPECT_TRUE(tracker.GetRoute().IsEmpty()) << "cleared until the next update";
  tracker.Update(vec3(29, 0, 30));
  EXPECT_EQ(Ids(tracker.GetRoute()), (std::vector<u32>{kA2, kA1, kA0}));
}

TEST(PathTracker, ATrackerWithoutALoadedGraphDoesNothing) {
  for (PathTracker* tracker : {new PathTracker(RsRef<NavigationSystemGraph>()),
                               new PathTracker(static_cast<NavigationSystemGraph*>(nullptr))}) {
    tracker->SetGoal(vec3(1, 2, 3));
    tracker->Update(vec3(4, 5, 6));
    EXPECT_FALSE(tracker->IsGoalSet());
    EXPECT_EQ(tracker->GetCurrentSegment(), kNoWaypoint);
    EXPECT_EQ(tracker->GetTrackedPosition(), vec3(0, 0, 0));
    EXPECT_EQ(tracker->GetUpdateCount(), 1u);
    delete tracker;
  }
}

}  // namespace
