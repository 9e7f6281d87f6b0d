/*
 * Tests a loose quad tree that files item pointers by position and radius. Coordinates become
 * fixed-point numbers, and an item descends while its circle suits the smaller cells; anything
 * outside the tree or not representable stays in root node 0. UpdateItem returns a 16-bit node
 * number that the caller keeps and passes back on the next move or removal. Prune puts emptied
 * nodes on a free list for reuse. Queries select whole nodes by their loose boxes, so they may
 * return items that do not touch the query shape, but must not miss one that does.
 */
#include "core/containers/quad_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/memory/memory.h"

namespace {

// Levels below the root of every reachable node.
std::vector<int> QuadTreeNodeLevels(const QuadTree& tree) {
  // Nodes that cannot be reached from the root, such as freed ones, keep the level -1.
  std::vector<int> level(tree.NodeCount(), -1);
  std::vector<u16> pending{0};
  level[0] = 0;
  while (!pending.empty()) {
    const u16 node = pending.back();
    pending.pop_back();
    for (u16 child : tree.Node(node).children) {
      if (child == QuadTree::kNoNode) continue;
      level[child] = level[node] + 1;
      pending.push_back(child);
    }
  }
  return level;
}

int QuadTreeFreeListLength(const QuadTree& tree) {
  int n = 0;
  // Free nodes are linked through their first child entry, so no separate list is needed.
  for (u16 node = tree.FreeHead(); node != QuadTree::kNoNode; node = tree.Node(node).children[0]) ++n;
  return n;
}

// The expected levels match a circle that fits its cell widened by half a cell on each side. At
// (100, 100) the level 1 box runs from -256 to 768: radius 300 reaches -200 and fits, 400 reaches
// -300 and does not. Radius 100 fits the level 2 box up to 384, but its edge at 200 is beyond the
// 192 of level 3. Radius 0 stops at the depth limit of 4.
TEST(QuadTree, RadiusDecidesHowDeepAnItemGoes) {
  struct Case {
    f32 radius;
    int level;
  } cases[] = {{0, 4}, {300, 1}, {400, 0}, {256, 1}, {100, 2}};
  for (const Case& c : cases) {
    QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 4);
    // 0x1000000 is 1024 × 16384, so one unit of length is 16384 fixed-point steps.
    EXPECT_EQ(tree.SizeFixed(), 0x1000000);
    int item = 0;
    const u16 node = tree.UpdateItem(100, 100, &item, c.radius, QuadTree::kNoNode);
    EXPECT_EQ(QuadTreeNodeLevels(tree)[node], c.level) << c.radius;
    EXPECT_EQ(tree.Items(node).Count(), 1u);
  }
}

TEST(QuadTree, PositionsOutsideTheTreeOrUnrepresentableStayInTheRoot) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
  struct Case {
    f32 x, y, r;
  } cases[] = {
      {-1, 5, 0},   {1024, 5, 0}, {5, 2000, 0}, {5, -0.001f, 0}, {nan, 5, 0}, {5, nan, 0}, {5, 5, nan},
      {inf, 5, 0},  {1e12f, 5, 0}, {5, 5, 1e9f},  // fixed radius beyond 32 bits
  };
  for (const Case& c : cases) {
    QuadTree tree(kMEMTAG_SceneGraph, -10, -10, 1024, 4);
    int item = 0;
    // The origin is (-10, -10), so subtracting 10 turns each case into a position relative to the
    // corner of the tree.
    EXPECT_EQ(tree.UpdateItem(c.x - 10, c.y - 10, &item, c.r, QuadTree::kNoNode), 0) << c.x << "," << c.y;
    EXPECT_EQ(tree.NodeCount(), 1u);
  }
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 4);
  EXPECT_EQ(tree.FindNode(-1, 0, 0, false), 0);
  // The size itself is the first coordinate outside, as the range is half open.
  EXPECT_EQ(tree.FindNode(0x1000000, 0, 0, false), 0);
}

TEST(QuadTree, SearchingWithoutCreatingCreatesNothing) {
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 4);
  // The last argument forbids creating nodes; a missing branch then gives kNoNode instead of a
  // shallower node.
  EXPECT_EQ(tree.FindNode(100 * QuadTree::kFixedOne, 100 * QuadTree::kFixedOne, 0, true), QuadTree::kNoNode);
  EXPECT_EQ(tree.NodeCount(), 1u);
  const u16 made = tree.FindNode(100 * QuadTree::kFixedOne, 100 * QuadTree::kFixedOne, 0, false);
  // Radius 0 goes down all four levels, and only the nodes on that path are made: the root plus
  // four.
  EXPECT_EQ(tree.NodeCount(), 5u);
  EXPECT_EQ(tree.FindNode(100 * QuadTree::kFixedOne, 100 * QuadTree::kFixedOne, 0, true), made);
  // A circle too large for the first level never needs a child.
  EXPECT_EQ(tree.FindNode(900 * QuadTree::kFixedOne, 900 * QuadTree::kFixedOne, 400 * QuadTree::kFixedOne, true), 0);
}

TEST(QuadTree, ChildrenAreOrderedLowXLowYFirst) {
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 1);
  int items[4];
  const f32 at[4][2] = {{100, 100}, {900, 100}, {100, 900}, {900, 900}};
  for (int i = 0; i < 4; ++i) {
    const u16 node = tree.UpdateItem(at[i][0], at[i][1], &items[i], 1, QuadTree::kNoNode);
    // The index is 1 for the high x half plus 2 for the high y half, so (100, 900) lands in child
    // 2.
    EXPECT_EQ(tree.Node(0).children[i], node) << i;
    EXPECT_EQ(tree.Items(node)[0], &items[i]);
  }
}

TEST(QuadTree, ItemArraysGrowInStepsOfEight) {
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 0);
  int items[17];
  const u32 expected[17] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 24};
  for (int i = 0; i < 17; ++i) {
    tree.AddItem(0, &items[i]);
    EXPECT_EQ(tree.Items(0).Capacity(), expected[i]) << i;
  }
  EXPECT_EQ(tree.Items(0).Tag(), u32(kMEMTAG_SceneGraph));
  tree.RemoveItem(0, &items[3]);
  tree.RemoveItem(0, &items[3]);  // absent: nothing
  tree.RemoveItem(QuadTree::kNoNode, &items[4]);
  EXPECT_EQ(tree.Items(0).Count(), 16u);
  EXPECT_EQ(tree.Items(0).Find(&items[3]), -1);
  // Moving an item to the node it is already in still takes it out and appends it, so it ends up
  // last without being duplicated.
  tree.MoveItem(0, &items[4], 0);
  EXPECT_EQ(tree.Items(0).Back(), &items[4]);
}

TEST(QuadTree, PruningAnEmptyTreeFreesEveryNodeButTheRootForReuse) {
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 5);
  std::vector<int> items(50);
  std::vector<u16> nodes;
  std::vector<f32> xs, ys;
  std::mt19937 random(4);
  std::uniform_real_distribution<f32> position(0, 1023);
  for (int& item : items) {
    xs.push_back(position(random));
    ys.push_back(position(random));
    nodes.push_back(tree.UpdateItem(xs.back(), ys.back(), &item, 1, QuadTree::kNoNode));
  }
  const u32 count = tree.NodeCount();
  ASSERT_GT(count, 20u);
  // The result is the number of items found under the node; with items still present, no node on
  // their paths may be freed.
  EXPECT_EQ(tree.Prune(0), 50u);
  EXPECT_EQ(QuadTreeFreeListLength(tree), 0);
  for (size_t i = 0; i < items.size(); ++i) tree.RemoveItem(nodes[i], &items[i]);
  EXPECT_EQ(tree.Prune(0), 0u);
  // Everything but the root is empty now, and the root has to stay because node 0 is where each
  // search begins.
  EXPECT_EQ(QuadTreeFreeListLength(tree), static_cast<int>(count) - 1);
  for (u16 child : tree.Node(0).children) EXPECT_EQ(child, QuadTree::kNoNode);
  for (size_t i = 0; i < items.size(); ++i) tree.UpdateItem(xs[i], ys[i], &items[i], 1, QuadTree::kNoNode);
  EXPECT_EQ(QuadTreeFreeListLength(tree), 0);
  EXPECT_EQ(tree.NodeCount(), count);  // reused, not appended
}

// Items walking back and forth between the same places, with prunes in
// between, need no new memory once their lists have grown: with every heap
// request refused, each item still lands in its node.
TEST(QuadTree, ItemsWanderingBetweenTheSamePlacesNeedNoNewMemory) {
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 5);
  std::vector<int> items(400);
  std::vector<u16> nodes(items.size(), QuadTree::kNoNode);
  // Each item has two places of two coordinates: entries 4i and 4i + 1 for the first, 4i + 2 and
  // 4i + 3 for the second.
  std::vector<f32> places(items.size() * 4);
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> position(0, 1023);
  for (f32& place : places) place = position(random);
  // A tenth of them crowd into one cell, so that one list grows through
  // five block sizes.
  for (size_t i = 0; i < items.size(); i += 10) places[4 * i] = places[4 * i + 1] = 300;
  auto walk = [&](int to) {
    for (size_t i = 0; i < items.size(); ++i)
      nodes[i] = tree.UpdateItem(places[4 * i + 2 * to], places[4 * i + 2 * to + 1], &items[i], 1, nodes[i]);
    tree.Prune(0);
  };
  // These rounds let nodes and lists reach the sizes the walk needs before allocation is blocked.
  for (int round = 0; round < 2; ++round) {
    walk(0);
    walk(1);
  }
  MemInjectFailures(0, 1u << 30);
  for (int round = 0; round < 3; ++round) {
    walk(0);
    walk(1);
  }
  // Allocation is restored before the first ASSERT, so a failed check cannot leave it blocked for
  // later tests.
  MemInjectFailures(0, 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const Array<void*>& list = tree.Items(nodes[i]);
    ASSERT_EQ(std::count(list.begin(), list.end(), static_cast<void*>(&items[i])), 1) << i;
  }
}

TEST(QuadTree, NoNodeIsMadePastTheSixteenBitLimit) {
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 4);
  while (tree.NodeCount() < QuadTree::kMaxNodes) ASSERT_NE(tree.NewNode(), QuadTree::kNoNode);
  EXPECT_EQ(tree.NewNode(), QuadTree::kNoNode);
  // The numbers 0 to 65534 are in use, which leaves one 16-bit value to stand for no node.
  EXPECT_EQ(tree.NodeCount(), 65535u);
  int item = 0;
  // The branch cannot be created: the item stays in the deepest node there is.
  EXPECT_EQ(tree.UpdateItem(100, 100, &item, 0, QuadTree::kNoNode), 0);
  EXPECT_EQ(tree.Items(0).Count(), 1u);
}

TEST(QuadTree, CircleTestIsExactAndRectangleEdgesCount) {
  // One level: child 1 (high x, low y) has the cell [512, 1024) × [0, 512)
  // and the loose box [256, 1280] × [−256, 768].
  QuadTree tree(kMEMTAG_SceneGraph, 0, 0, 1024, 1);
  int item = 0;
  ASSERT_EQ(tree.UpdateItem(700, 100, &item, 1, QuadTree::kNoNode), tree.Node(0).children[1]);
  Array<void*> out;
  // 3-4-5 from the loose corner (1280, 768).
  EXPECT_EQ(tree.QueryCircle(1283, 772, 5, out), 1u);
  // The array is emptied after each query that found something, so the next result stands alone.
  out.SetCount(0);
  EXPECT_EQ(tree.QueryCircle(1283, 772, 4.9999f, out), 0u);
  EXPECT_EQ(tree.QueryRect(1280, 768, 1300, 800, out), 1u);
  out.SetCount(0);
  EXPECT_EQ(tree.QueryRect(1280.0001f, 0, 1300, 800, out), 0u);
  EXPECT_EQ(tree.QueryRect(0, -300, 255.9999f, -256, out), 0u);
  // This rectangle meets the loose box in the single point (256, -256), which is enough.
  EXPECT_EQ(tree.QueryRect(0, -300, 256, -256, out), 1u);
  // Not a number reaches the root only; the root is always visited.
  int rootItem = 0;
  // The position lies outside the tree, so the item goes to the root and turns up in queries far
  // from any cell.
  tree.UpdateItem(-5, -5, &rootItem, 0, QuadTree::kNoNode);
  out.SetCount(0);
  EXPECT_EQ(tree.QueryCircle(std::nanf(""), 0, 1e6f, out), 1u);
  EXPECT_EQ(out[0], &rootItem);
  out.SetCount(0);
  EXPECT_EQ(tree.QueryRect(1e30f, 1e30f, 2e30f, 2e30f, out), 1u);
}

// The tree against a plain list under random inserts, moves, removals,
// prunes and queries, with coordinates that are not numbers, huge or
// negative among them.
TEST(QuadTree, RandomOperationsAgreeWithABruteForceList) {
  struct Item {
    f32 x = 0, y = 0, r = 0;
    u16 node = QuadTree::kNoNode;
    bool live = false;
  };
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  QuadTree tree(kMEMTAG_SceneGraph, -100, -50, 1024, 6);
  // The tree stores the addresses of these elements, so the vector must not be resized while the
  // test runs.
  std::vector<Item> items(1500);
  std::mt19937 random(2217);
  std::uniform_real_distribution<f32> unit(0, 1);
  // About 2% of the values are not numbers, 2% are huge, 4% lie below the tree, and the rest fall
  // in the requested range.
  auto coordinate = [&](f32 lo, f32 hi) -> f32 {
    const f32 roll = unit(random);
    if (roll < 0.02f) return nan;
    if (roll < 0.04f) return unit(random) < 0.5f ? -1e12f : 1e12f;
    if (roll < 0.08f) return -200 - 100 * unit(random);
    return lo + (hi - lo) * unit(random);
  };
  auto radius = [&]() -> f32 {
    const f32 roll = unit(random);
    if (roll < 0.01f) return nan;
    // At 16384 steps per unit this radius exceeds 32 bits, so such items belong in the root.
    if (roll < 0.02f) return 5e5f;
    if (roll < 0.5f) return 2 * unit(random);
    return 60 * unit(random);
  };
  auto finite = [](const Item& it) { return std::isfinite(it.x) && std::isfinite(it.y) && std::isfinite(it.r) && it.r >= 0; };

  Array<void*> out;
  int queries = 0, checkedHits = 0;
  for (int step = 0; step < 20000; ++step) {
    Item& it = items[random() % items.size()];
    const f32 op = unit(random);
    if (op < 0.45f) {  // insert or move
      it.x = coordinate(-100, 924);
      it.y = coordinate(-50, 974);
      it.r = radius();
      // A live item passes its old node so that it is taken out there first; a stale number would
      // leave a second entry behind.
      it.node = tree.UpdateItem(it.x, it.y, &it, it.r, it.live ? it.node : QuadTree::kNoNode);
      it.live = true;
    } else if (op < 0.6f) {  // remove
      if (it.live) tree.RemoveItem(it.node, &it);
      it.live = false;
      it.node = QuadTree::kNoNode;
    } else if (op < 0.61f) {
      tree.Prune(0);
    } else {  // query, and check it against the list
      const bool circle = unit(random) < 0.5f;
      const f32 qx = coordinate(-150, 980), qy = coordinate(-100, 1000);
      const f32 qr = radius();
      const f32 qx2 = qx + 200 * unit(random), qy2 = qy + 200 * unit(random);
      out.SetCount(0);
      const u32 n = circle ? tree.QueryCircle(qx, qy, qr, out) : tree.QueryRect(qx, qy, qx2, qy2, out);
      ASSERT_EQ(n, out.Count());
      ++queries;
      std::vector<const Item*> found;
      for (void* p : out) found.push_back(static_cast<const Item*>(p));
      // Sorting by address puts duplicates next to each other and allows the binary search below.
      std::sort(found.begin(), found.end());
      ASSERT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end()) << "an item came back twice";
      for (const Item* f : found) ASSERT_TRUE(f->live) << "a removed item came back";
      for (const Item& candidate : items) {
        if (!candidate.live) continue;
        const bool returned = std::binary_search(found.begin(), found.end(), &candidate);
        // Root items must come back even when the query itself has coordinates that are not
        // numbers, so this check comes before the skips.
        if (candidate.node == 0) {
          ASSERT_TRUE(returned) << "the root's items always come back";
          continue;
        }
        if (!finite(candidate)) continue;
        bool touches;
        // 0.01 units are about 164 fixed-point steps, so only circles that overlap by clearly more
        // than the rounding are required to be found.
        const f64 margin = 0.01;  // fixed-point truncation
        if (circle) {
          // Written as a negation so that a radius that is not a number is skipped too.
          if (!(qr >= 0) || !std::isfinite(qx) || !std::isfinite(qy)) continue;
          const f64 dx = f64(candidate.x) - qx, dy = f64(candidate.y) - qy;
          touches = std::sqrt(dx * dx + dy * dy) + margin < f64(candidate.r) + qr;
        } else {
          if (!std::isfinite(qx) || !std::isfinite(qy) || !std::isfinite(qx2) || !std::isfinite(qy2)) continue;
          // The distance to the rectangle along one axis, 0 when inside: for a span of 10 to 20, x
          // = 25 gives 5 and x = 15 gives 0.
          const f64 dx = std::max({f64(qx) - candidate.x, 0.0, f64(candidate.x) - qx2});
          const f64 dy = std::max({f64(qy) - candidate.y, 0.0, f64(candidate.y) - qy2});
          touches = std::sqrt(dx * dx + dy * dy) + margin < candidate.r;
        }
        // Checked in one direction only: a returned item that does not touch the shape is allowed.
        if (touches) {
          ++checkedHits;
          ASSERT_TRUE(returned) << "missed an item at " << candidate.x << "," << candidate.y << " r " << candidate.r;
        }
      }
    }
  }
  // Every live item sits once in the node it was given.
  for (const Item& it : items) {
    if (!it.live) continue;
    const Array<void*>& list = tree.Items(it.node);
    EXPECT_EQ(std::count(list.begin(), list.end(), static_cast<const void*>(&it)), 1);
  }
  // These minimums keep the test from passing with hardly any queries or hits to check.
  EXPECT_GT(queries, 1000);
  EXPECT_GT(checkedHits, 1000);
}

}  // namespace
