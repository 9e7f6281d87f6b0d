/*
 * Pins down the shape of the treap and the order in which it serves nodes. Keys are ordered from
 * left to right and no child outranks its parent, so the root is the next node to serve. The tree
 * links nodes that the caller owns, and tests read the order by removing the root until nothing is
 * left. Ties matter most here: insertion keeps the earlier node above, removal promotes the right
 * child, and a lowered node lets the left child rise.
 */
#include "resource/io/treap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Storage for the nodes of one test, at most 16. It is declared before the treap so that the nodes
// outlive the links to them.
struct TreapFixtureNodes {
  TreapNode nodes[16];
  u32 used = 0;
  TreapNode* Make(u64 key, u32 priority) {
    TreapNode* node = &nodes[used++];
    node->key = key;
    node->priority = priority;
    return node;
  }
};

// Empties the treap and returns the keys in serving order. The nodes themselves stay valid, as
// removal just unlinks them.
std::vector<u64> DrainRootsOf(Treap& treap) {
  std::vector<u64> keys;
  while (!treap.IsEmpty()) keys.push_back(treap.Remove(treap.RootLink())->key);
  return keys;
}

TEST(Treap, ANewNodeGoesBelowEqualOrHigherPrioritiesAndRightOfEqualKeys) {
  TreapFixtureNodes n;
  Treap treap;
  TreapNode* first = n.Make(5, 100);
  TreapNode* twin = n.Make(5, 100);
  TreapNode* higher = n.Make(9, 200);
  treap.Insert(first);
  treap.Insert(twin);
  EXPECT_EQ(treap.Root(), first);
  EXPECT_EQ(first->right, twin);
  // A higher priority takes the root; the old tree splits by its key.
  treap.Insert(higher);
  EXPECT_EQ(treap.Root(), higher);
  // Both old keys are 5, below 9, so the split puts the whole old tree on the left and nothing on
  // the right.
  EXPECT_EQ(higher->left, first);
  EXPECT_EQ(higher->right, nullptr);
  EXPECT_EQ(treap.Count(), 3u);
}

TEST(Treap, EqualPrioritiesAreServedInArrivalOrderThenByKey) {
  // Keys 5, 3, 7 queued in that order at one priority: 5 first (it
  // arrived first), then the right child 7 wins the tie over 3.
  TreapFixtureNodes n;
  Treap treap;
  for (u64 key : {5u, 3u, 7u}) treap.Insert(n.Make(key, 100));
  EXPECT_EQ(DrainRootsOf(treap), (std::vector<u64>{5, 7, 3}));
}

TEST(Treap, RemovalPromotesTheHigherChild) {
  struct Case {
    u32 leftPriority;
    u32 rightPriority;
    u64 expectedRoot;
  };
  const Case cases[] = {
      {90, 50, 1},  // left outranks
      {50, 90, 9},  // right outranks
      {70, 70, 9},  // tie: the right child
  };
  for (const Case& c : cases) {
    TreapFixtureNodes n;
    Treap treap;
    // Key 5 outranks the other two and stays the root, with 1 on its left and 9 on its right.
    // Removing it leaves the choice between them to their priorities.
    treap.Insert(n.Make(5, 100));
    treap.Insert(n.Make(1, c.leftPriority));
    treap.Insert(n.Make(9, c.rightPriority));
    treap.Remove(treap.RootLink());
    ASSERT_NE(treap.Root(), nullptr);
    EXPECT_EQ(treap.Root()->key, c.expectedRoot) << c.leftPriority << " " << c.rightPriority;
    EXPECT_EQ(treap.Count(), 2u);
  }
}

TEST(Treap, LowerBoundWalksOnlyThroughNodesOfTheMinimumPriority) {
  TreapFixtureNodes n;
  Treap treap;
  treap.Insert(n.Make(10, 100));
  treap.Insert(n.Make(20, 100));
  treap.Insert(n.Make(30, 100));
  treap.Insert(n.Make(15, 50));
  struct Case {
    u64 key;
    u32 minimum;
    s64 expected;  // -1: none
  };
  // Key 15 has priority 50 and hangs to the left of 20. From 11 it is the answer with minimum 0,
  // while minimum 100 skips it and gives 20. With minimum 101 even the root is too low, so there
  // is no result.
  const Case cases[] = {
      {10, 0, 10}, {11, 0, 15}, {11, 100, 20}, {16, 0, 20}, {31, 0, -1}, {0, 100, 10}, {30, 101, -1},
  };
  for (const Case& c : cases) {
    // The result is the link that points to the node, not the node itself, and is null when
    // nothing fits.
    TreapNode** link = treap.LowerBound(c.key, c.minimum);
    if (c.expected < 0) {
      EXPECT_EQ(link, nullptr) << c.key;
    } else {
      ASSERT_NE(link, nullptr) << c.key;
      EXPECT_EQ((*link)->key, u64(c.expected)) << c.key << " min " << c.minimum;
    }
  }
}

TEST(Treap, ALoweredPrioritySiftsDownAndARaisedOneIsReinserted) {
  TreapFixtureNodes n;
  Treap treap;
  TreapNode* a = n.Make(5, 300);
  TreapNode* b = n.Make(2, 200);
  TreapNode* c = n.Make(8, 200);
  treap.Insert(a);
  treap.Insert(b);
  treap.Insert(c);
  // Lowered below both children: on their tie the left child rises.
  treap.ChangePriority(treap.RootLink(), 100);
  // Node 2 rises first and takes 5 as its right child, with 8 below that. Then 8 outranks 5, 200
  // against 100, and rises as well, which leaves 5 as its left child.
  EXPECT_EQ(treap.Root(), b);
  EXPECT_EQ(b->right, c);
  EXPECT_EQ(c->left, a);
  EXPECT_EQ(DrainRootsOf(treap), (std::vector<u64>{2, 8, 5}));

  TreapFixtureNodes m;
  Treap raised;
  raised.Insert(m.Make(1, 100));
  raised.Insert(m.Make(2, 100));
  TreapNode* late = m.Make(3, 50);
  raised.Insert(late);
  raised.ChangePriority(raised.Find(3), 500);
  EXPECT_EQ(raised.Root(), late);
  // Taking the node out and inserting it again must leave the count unchanged.
  EXPECT_EQ(raised.Count(), 3u);
  EXPECT_EQ(DrainRootsOf(raised), (std::vector<u64>{3, 1, 2}));
}

TEST(Treap, InOrderVisitAndRemovalCopeWithLongChainsOfEqualPriority) {
  // Equal priorities in rising key order make a chain as deep as the
  // queue; nothing may recurse that deep.
  std::vector<TreapNode> nodes(5000);
  // The treap keeps pointers into the vector, so the vector must not grow from here on.
  Treap treap;
  for (u32 i = 0; i < nodes.size(); ++i) {
    nodes[i].key = i;
    nodes[i].priority = 100;
    treap.Insert(&nodes[i]);
  }
  u64 visited = 0;
  bool ordered = true;
  struct Walk {
    u64* visited;
    bool* ordered;
  } walk{&visited, &ordered};
  treap.VisitInOrder(
      [](void* context, TreapNode* node) {
        auto* w = static_cast<Walk*>(context);
        // The number of nodes visited so far is also the next key expected, since the keys run
        // from 0 without gaps.
        if (node->key != *w->visited) *w->ordered = false;
        ++*w->visited;
      },
      &walk);
  EXPECT_EQ(visited, nodes.size());
  EXPECT_TRUE(ordered);
  // Takes out both ends of the chain, the root and the deepest node, so key 1 becomes the root.
  treap.Remove(treap.Find(0));
  treap.Remove(treap.Find(4999));
  EXPECT_EQ(treap.Count(), 4998u);
  EXPECT_EQ(treap.Root()->key, 1u);
}

}  // namespace
