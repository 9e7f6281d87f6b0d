/*
 * Keeps nodes sorted by key from left to right and by priority from top to bottom, purely by
 * rewriting child pointers. Insert splits the subtree it displaces, Remove merges the two children
 * left behind, and ChangePriority builds on both or on SiftDown. They work on the address of the
 * pointer to a node, so the root needs no special case. Loops replace recursion because equal
 * priorities can make the tree very deep.
 */
#include "resource/io/treap.h"

#include "core/containers/array.h"

namespace {

// Every key of `a` is below (or equal to) every key of `b`.
TreapNode* MergeTreaps(TreapNode* a, TreapNode* b) {
  TreapNode* result = nullptr;
  TreapNode** link = &result;
  // Each round settles the higher root and leaves only its inner side open, where the rest of the
  // other tree still fits by key.
  while (a != nullptr && b != nullptr) {
    if (a->priority > b->priority) {
      *link = a;
      link = &a->right;
      a = a->right;
    } else {
      *link = b;
      link = &b->left;
      b = b->left;
    }
  }
  *link = a != nullptr ? a : b;
  return result;
}

// Keys below `key` go to `*below`, equal or greater ones to `*above`.
void SplitTreap(TreapNode* tree, u64 key, TreapNode** below, TreapNode** above) {
  // Splitting 10 with right child 30 at key 20 hangs 10 on below and 30 on above; the closing null
  // then cuts the old link from 10 to 30.
  while (tree != nullptr) {
    if (tree->key < key) {
      *below = tree;
      below = &tree->right;
      tree = tree->right;
    } else {
      *above = tree;
      above = &tree->left;
      tree = tree->left;
    }
  }
  *below = nullptr;
  *above = nullptr;
}

}  // namespace

void Treap::Insert(TreapNode* node) {
  TreapNode** link = &m_root;
  while (*link != nullptr && (*link)->priority >= node->priority)
    link = (*link)->key <= node->key ? &(*link)->right : &(*link)->left;
  // The walk stopped at a subtree whose root has a lower priority, so both halves may hang under
  // the new node.
  SplitTreap(*link, node->key, &node->left, &node->right);
  *link = node;
  ++m_count;
}

TreapNode* Treap::Remove(TreapNode** link) {
  TreapNode* node = *link;
  *link = MergeTreaps(node->left, node->right);
  node->left = nullptr;
  node->right = nullptr;
  --m_count;
  return node;
}

TreapNode** Treap::LowerBound(u64 key, u32 minPriority) {
  TreapNode** link = &m_root;
  TreapNode** best = nullptr;
  // Stopping early is sound: nothing under a node has a higher priority than it. With 20 over 10
  // and 30, a search for 15 notes 20, goes left to 10, then right to null, and returns the link to
  // 20.
  while (*link != nullptr && (*link)->priority >= minPriority) {
    TreapNode* node = *link;
    if (node->key == key) return link;
    if (node->key > key) {
      best = link;
      link = &node->left;
    } else {
      link = &node->right;
    }
  }
  return best;
}

TreapNode** Treap::Find(u64 key) {
  TreapNode** link = LowerBound(key, 0);
  return link != nullptr && (*link)->key == key ? link : nullptr;
}

void Treap::SiftDown(TreapNode** link) {
  TreapNode* node = *link;
  for (;;) {
    TreapNode* left = node->left;
    TreapNode* right = node->right;
    TreapNode* child = left != nullptr && (right == nullptr || left->priority >= right->priority) ? left : right;
    if (child == nullptr || child->priority <= node->priority) return;
    if (child == left) {
      node->left = left->right;
      left->right = node;
      *link = left;
      link = &left->right;
    } else {
      node->right = right->left;
      right->left = node;
      *link = right;
      link = &right->left;
    }
  }
}

void Treap::ChangePriority(TreapNode** link, u32 priority) {
  TreapNode* node = *link;
  if (priority < node->priority) {
    node->priority = priority;
    SiftDown(link);
  } else if (priority > node->priority) {
    // A raised node may have to climb, and nodes hold no parent pointer, so it is taken out and
    // inserted afresh, below the nodes of its new priority on its path.
    Remove(link);
    node->priority = priority;
    Insert(node);
  }
}

void Treap::VisitInOrder(void (*visit)(void* context, TreapNode* node), void* context) const {
  Array<TreapNode*> stack(kMEMTAG_RsrcSystem);
  TreapNode* node = m_root;
  while (node != nullptr || !stack.IsEmpty()) {
    while (node != nullptr) {
      stack.PushBack(node);
      node = node->left;
    }
    node = stack.Back();
    stack.PopBack();
    // The right child is read after the call, so visit must neither free the node nor change its
    // links.
    visit(context, node);
    node = node->right;
  }
}
