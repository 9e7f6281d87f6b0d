#include "nav/a_star_search.h"

#include <gtest/gtest.h>

#include <queue>
#include <random>
#include <vector>

#include "tests/support/out_of_memory_fixture.h"

// A directed graph of integer edge costs with an optional estimate per
// node, and a log of the nodes expanded, to drive the template alone.
struct ListGraph {
  struct Edge {
    u32 to;
    s32 cost;
  };
  std::vector<std::vector<Edge>> edges;
  std::vector<s32> estimates;
  std::vector<u32> expanded;

  explicit ListGraph(u32 nodes) : edges(nodes) { expanded.reserve(4096); }
  void Add(u32 from, u32 to, s32 cost) { edges[from].push_back({to, cost}); }
  u32 Count() const { return u32(edges.size()); }
};

template <>
struct AStarTraits<ListGraph> {
  using Context = ListGraph;
  struct InstanceData {};
};

template <>
bool AStarSearch<ListGraph>::PushStart() {
  if (m_start >= m_graph->Count() || m_goal >= m_graph->Count()) return false;
  return CreateRecord(m_start, nullptr, 0) != nullptr;
}

template <>
void AStarSearch<ListGraph>::Expand(AStarRecord* record) {
  m_graph->expanded.push_back(record->node);
  for (const ListGraph::Edge& edge : m_graph->edges[record->node]) Relax(record, edge.to, edge.cost);
}

template <>
s32 AStarSearch<ListGraph>::Estimate(u32 node) const {
  return node < m_graph->estimates.size() ? m_graph->estimates[node] : 0;
}

namespace {

using ListSearch = AStarSearch<ListGraph>;

ListSearch MakeSearch(ListGraph& graph, s32 maxExpansions = 1 << 20) {
  return ListSearch(&graph, nullptr, maxExpansions, s32(graph.Count()), graph.Count());
}

std::vector<u32> PathNodes(ListSearch& search) {
  std::vector<u32> nodes;
  for (const AStarRecord* r : search.GetPath()) nodes.push_back(r->node);
  return nodes;
}

TEST(AStarSearch, EqualCostsPopByTheHeapsTieRules) {
  // Five leaves pushed in order 1..5 with equal f: each new one rises to the
  // top; after that the bottom-up sift-down (left child on ties) and the
  // sift-up of the moved record decide the order.
  ListGraph graph(7);
  for (u32 leaf = 1; leaf <= 5; ++leaf) graph.Add(0, leaf, 1);
  ListSearch search = MakeSearch(graph);
  EXPECT_FALSE(search.Search(0, 6, nullptr));
  EXPECT_EQ(graph.expanded, (std::vector<u32>{0, 5, 3, 1, 2, 4}));
}

TEST(AStarSearch, ImprovedRecordWithEqualFIsTakenBeforeOlderOnes) {
  // 1 and 2 are pushed at f 2 and 5; reaching 2 from 1 at g 2 improves it
  // to f 2, equal to 3's (pushed just before): the improved record is
  // popped first.
  ListGraph graph(5);
  graph.Add(0, 1, 1);
  graph.Add(0, 2, 5);
  graph.Add(1, 3, 1);
  graph.Add(1, 2, 1);
  ListSearch search = MakeSearch(graph);
  search.Search(0, 4, nullptr);
  EXPECT_EQ(graph.expanded, (std::vector<u32>{0, 1, 2, 3}));
}

TEST(AStarSearch, ExpandedRecordReachedMoreCheaplyIsReopened) {
  // The estimate of 2 (100) keeps it back until 1 and 3 are expanded; from
  // 2, node 1 and then 3 are reached more cheaply and expanded again.
  ListGraph graph(5);
  graph.Add(0, 1, 10);
  graph.Add(0, 2, 1);
  graph.Add(2, 1, 1);
  graph.Add(1, 3, 1);
  graph.Add(3, 4, 1);
  graph.estimates = {0, 0, 100, 0, 200};
  ListSearch search = MakeSearch(graph);
  ASSERT_TRUE(search.Search(0, 4, nullptr));
  EXPECT_EQ(graph.expanded, (std::vector<u32>{0, 1, 3, 2, 1, 3}));
  EXPECT_EQ(search.GetPathCost(), 4);
  EXPECT_EQ(PathNodes(search), (std::vector<u32>{0, 2, 1, 3, 4}));
}

TEST(AStarSearch, GoalCountsOnlyWhenPoppedAndTheExpansionLimitEndsTheSearch) {
  // 0 -> 1 -> 2 (goal) costs 2, the direct edge 3: the goal is reached
  // first at 3 but popped at 2. Three expansions pop 0, 1 and the goal.
  ListGraph graph(3);
  graph.Add(0, 2, 3);
  graph.Add(0, 1, 1);
  graph.Add(1, 2, 1);
  struct Case {
    s32 maxExpansions;
    bool found;
  };
  for (const Case& c : {Case{3, true}, Case{2, false}, Case{1, false}}) {
    ListSearch search = MakeSearch(graph, c.maxExpansions);
    EXPECT_EQ(search.Search(0, 2, nullptr), c.found) << c.maxExpansions;
    EXPECT_EQ(search.GetState(), kAStarFinished);
    if (c.found) {
      EXPECT_EQ(search.GetPathCost(), 2);
    } else {
      EXPECT_TRUE(search.GetPath().IsEmpty());
    }
  }
}

TEST(AStarSearch, RunSpendsItsBudgetAndWritesTheRestBack) {
  ListGraph graph(6);
  for (u32 i = 0; i + 1 < 6; ++i) graph.Add(i, i + 1, 1);
  ListSearch search = MakeSearch(graph);
  ASSERT_TRUE(search.Begin(0, 5, nullptr));
  s32 budget = 2;
  EXPECT_FALSE(search.Run(budget));
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(search.GetState(), kAStarRunning);
  budget = 10;
  EXPECT_TRUE(search.Run(budget));
  EXPECT_EQ(budget, 6) << "four more expansions: 2, 3, 4 and the goal";
  EXPECT_TRUE(search.WasFound());
  EXPECT_EQ(search.GetPathCost(), 5);
  budget = 3;
  EXPECT_TRUE(search.Run(budget)) << "a finished search stays as it is";
  EXPECT_EQ(budget, 3);

  ASSERT_TRUE(search.Begin(0, 5, nullptr));
  budget = 0;
  EXPECT_TRUE(search.Run(budget)) << "a budget of 0 runs to the end";
  EXPECT_TRUE(search.WasFound());
}

TEST(AStarSearch, PathIsBuiltOnceAndDroppedByReset) {
  ListGraph graph(3);
  graph.Add(0, 1, 4);
  graph.Add(1, 2, 4);
  ListSearch search = MakeSearch(graph);
  ASSERT_TRUE(search.Search(0, 2, nullptr));
  const Array<AStarRecord*>& first = search.GetPath();
  const AStarRecord* const* data = first.Data();
  EXPECT_EQ(PathNodes(search), (std::vector<u32>{0, 1, 2}));
  EXPECT_EQ(search.GetPath().Data(), data);
  EXPECT_EQ(search.GetPath().Count(), 3u);
  EXPECT_EQ(search.GetPath()[1]->g, 4);
  search.Reset();
  EXPECT_EQ(search.GetState(), kAStarIdle);
  EXPECT_TRUE(search.GetPath().IsEmpty());
  EXPECT_EQ(search.GetRecordCount(), 0u);
}

TEST(AStarSearch, StartAtTheGoalAndUnusableEndsFinishAtOnce) {
  ListGraph graph(2);
  graph.Add(0, 1, 1);
  ListSearch search = MakeSearch(graph);
  EXPECT_TRUE(search.Search(1, 1, nullptr));
  EXPECT_EQ(search.GetPathCost(), 0);
  EXPECT_EQ(PathNodes(search), (std::vector<u32>{1}));
  EXPECT_FALSE(search.Begin(0, 7, nullptr));
  EXPECT_EQ(search.GetState(), kAStarFinished);
  EXPECT_FALSE(search.WasFound());
  EXPECT_EQ(search.GetReservedWord(), 0);
}

TEST(AStarSearch, CostSumsSaturateInsteadOfWrapping) {
  ListGraph graph(3);
  graph.Add(0, 1, 0x7fffff00);
  graph.Add(1, 2, 0x7fffff00);
  ListSearch search = MakeSearch(graph);
  ASSERT_TRUE(search.Search(0, 2, nullptr));
  EXPECT_EQ(search.GetPathCost(), 0x7fffffff);
}

// Dijkstra over the same lists with std::priority_queue: the reference.
s64 Dijkstra(const ListGraph& graph, u32 start, u32 goal) {
  std::vector<s64> best(graph.Count(), -1);
  using Item = std::pair<s64, u32>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
  open.push({0, start});
  while (!open.empty()) {
    const auto [g, node] = open.top();
    open.pop();
    if (best[node] >= 0) continue;
    best[node] = g;
    for (const ListGraph::Edge& e : graph.edges[node])
      if (best[e.to] < 0) open.push({g + e.cost, e.to});
  }
  return best[goal];
}

class AStarSearchRandom : public OutOfMemoryFixture {};

TEST_F(AStarSearchRandom, MatchesDijkstraOnRandomGraphsWithoutAllocating) {
  std::mt19937 random(81);
  for (u32 round = 0; round < 300; ++round) {
    const u32 nodes = 2 + random() % 60;
    ListGraph graph(nodes);
    const u32 edges = random() % (nodes * 4);
    for (u32 i = 0; i < edges; ++i) graph.Add(random() % nodes, random() % nodes, s32(random() % 50));
    ListSearch search = MakeSearch(graph);
    for (u32 query = 0; query < 8; ++query) {
      const u32 start = random() % nodes, goal = random() % nodes;
      MemInjectFailures(0, 0x7fffffff);
      const bool found = search.Search(start, goal, nullptr);
      MemInjectFailures(0, 0);
      const s64 expected = Dijkstra(graph, start, goal);
      ASSERT_EQ(found, expected >= 0) << "round " << round << " " << start << " -> " << goal;
      if (!found) continue;
      ASSERT_EQ(search.GetPathCost(), expected);
      // The path is connected from start to goal and its steps add up.
      const Array<AStarRecord*>& path = search.GetPath();
      ASSERT_EQ(path[0]->node, start);
      ASSERT_EQ(path.Back()->node, goal);
      for (u32 i = 1; i < path.Count(); ++i) {
        s64 step = -1;
        for (const ListGraph::Edge& e : graph.edges[path[i - 1]->node])
          if (e.to == path[i]->node && (step < 0 || e.cost < step)) step = e.cost;
        ASSERT_GE(step, 0);
        ASSERT_EQ(path[i]->g, path[i - 1]->g + step);
      }
    }
  }
  EXPECT_EQ(s_handlerCalls, 0);
}

}  // namespace
