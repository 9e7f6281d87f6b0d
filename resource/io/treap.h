// Treap: the I/O scheduler's queue, a search tree on an unsigned 64-bit key
// that is at the same time a heap on an unsigned 32-bit priority (the
// largest priority at the root).
//
// Priorities are not random: requests of one priority keep the order in
// which they arrived, so a node is placed below every node of equal or
// higher priority, and to the right of equal keys it meets on the way down.
// Operations hand out links (the pointer that points at a node) so that a
// caller can remove or re-prioritise the node it found without a second
// search.
//
// Ownership: the tree never owns its nodes; it only links them. Threads:
// none of its own; the owner guards it (each queue with its lock).
// Failures: none.
#pragma once

#include "core/types.h"

struct TreapNode {
  u64 key = 0;
  u32 priority = 0;
  TreapNode* left = nullptr;
  TreapNode* right = nullptr;
};

class Treap {
public:
  // Walks down while the node's priority is at least the new one (right on
  // a key less than or equal), links the node there and splits the old
  // subtree by its key (equal or greater keys to its right).
  void Insert(TreapNode* node);
  // Unlinks the node `*link` points at: its children merge, the one of
  // higher priority taking its place (the right one on equal priorities).
  // Returns the node, its child links cleared.
  TreapNode* Remove(TreapNode** link);
  // Walking only through nodes of at least `minPriority`: the link of the
  // node with exactly `key`, else of the node with the smallest key above
  // it, else null.
  TreapNode** LowerBound(u64 key, u32 minPriority);
  // The link of a node with exactly `key`, or null.
  TreapNode** Find(u64 key);
  // Rotates the node below its higher-priority child while a child
  // outranks it (the left child rises on equal child priorities).
  void SiftDown(TreapNode** link);
  // A lower priority sifts the node down in place; a higher one removes
  // and inserts it again. `link` is stale afterwards.
  void ChangePriority(TreapNode** link, u32 priority);

  TreapNode* Root() const { return m_root; }
  TreapNode** RootLink() { return &m_root; }
  u32 Count() const { return m_count; }
  bool IsEmpty() const { return m_root == nullptr; }

  // Calls visit(context, node) for every node in key order (an explicit
  // stack: equal priorities make deep trees).
  void VisitInOrder(void (*visit)(void* context, TreapNode* node), void* context) const;

private:
  TreapNode* m_root = nullptr;
  u32 m_count = 0;
};
