/*
 * Keeps two address-ordered treaps, one of used blocks and one of free ranges, that between them
 * tile a managed area of addresses. Allocating cuts a block out of a free range through
 * PlaceBlock, and freeing hands the block's range to AddFree, which merges it with its neighbours.
 * Defragment sets the current stamp and then runs MovingPass, which jumps one block into a higher
 * hole, and SlidingPass, which shifts a run of blocks up into the hole above it. The public
 * operations take the lock and the private helpers expect it to be held. A node must leave its
 * tree before its key or priority changes; only SlidingPass changes keys in place, because it
 * keeps their order.
 */
#include "core/memory/range_allocator.h"

#include <new>

#include "core/memory/memory.h"

// The tree key is `address`, and `size` takes no part in the ordering. A node without a callback
// is pinned: neither defragmentation pass will move it.
struct RangeAllocator::UsedNode {
  u64 address;
  u32 priority;
  UsedNode* left;
  UsedNode* right;
  u64 size;
  RelocationCallback callback;
  void* user;
  u16 alignment;
  u32 stamp;  // the block may move once the current stamp reaches this
};

// Because `size` is the heap priority, a size may only change while the node is out of the tree.
// Searches rely on this order to discard a whole subtree when its root is too small.
struct RangeAllocator::FreeNode {
  u64 address;
  u64 size;  // also the priority
  FreeNode* left;
  FreeNode* right;
  // The mark outlives a Defragment call, so later passes skip the hole cheaply. AddFree and
  // PlaceBlock clear it whenever they build or resize a range.
  u8 tried;  // the sliding pass found nothing to slide into it
};

namespace {

// Cuts a treap in two without recursion. `l` and `r` point at the empty slot where the next node
// of each side belongs. When a node goes left, its own left subtree goes with it and only its
// right subtree still needs sorting out, and the other way round. Parents stay above their
// descendants, so both halves remain heap-ordered.
template <class Node>
void TreapSplit(Node* tree, u64 key, Node** left, Node** right) {
  // Iterative: nodes below `key` go left, the others right.
  Node** l = left;
  Node** r = right;
  while (tree) {
    if (tree->address < key) {
      *l = tree;
      l = &tree->right;
      tree = tree->right;
    } else {
      *r = tree;
      r = &tree->left;
      tree = tree->left;
    }
  }
  *l = nullptr;
  *r = nullptr;
}

template <class Node, class Priority>
void TreapInsert(Node** root, Node* node, Priority priority) {
  // Descends past every node whose priority is at least the new one, so equal priorities stay
  // above it. The subtree found there is split by address into the new node's children. For
  // example, a free range of 64 entering below a 128 and above a 32 takes the link that held the
  // 32.
  Node** link = root;
  while (*link && priority(*link) >= priority(node))
    link = node->address < (*link)->address ? &(*link)->left : &(*link)->right;
  TreapSplit(*link, node->address, &node->left, &node->right);
  *link = node;
}

template <class Node, class Priority>
Node* TreapMerge(Node* a, Node* b, Priority priority) {
  // Every address in `a` is below every address in `b`.
  Node* result = nullptr;
  // `link` is the one open slot in the result. The root with the higher priority fills it, and the
  // slot moves to that root's inner side, the only place where the two trees can still interleave.
  Node** link = &result;
  for (;;) {
    if (!a) {
      *link = b;
      break;
    }
    if (!b) {
      *link = a;
      break;
    }
    if (priority(a) >= priority(b)) {
      *link = a;
      link = &a->right;
      a = a->right;
    } else {
      *link = b;
      link = &b->left;
      b = b->left;
    }
  }
  return result;
}

template <class Node, class Priority>
void TreapRemove(Node** root, Node* node, Priority priority) {
  // The walk follows the node's address, so the node must be in this tree with its key unchanged;
  // there is no stop for a missing node.
  Node** link = root;
  while (*link != node) link = node->address < (*link)->address ? &(*link)->left : &(*link)->right;
  *link = TreapMerge(node->left, node->right, priority);
  node->left = node->right = nullptr;
}

template <class Node>
Node* TreapFind(Node* tree, u64 address) {
  while (tree && tree->address != address)
    tree = address < tree->address ? tree->left : tree->right;
  return tree;
}

// Greatest address not above `value`.
template <class Node>
Node* TreapFloor(Node* tree, u64 value) {
  // `best` holds the closest match so far. Only the right subtree of a match can hold a closer
  // one, and null comes back when every address is above `value`.
  Node* best = nullptr;
  while (tree) {
    if (tree->address <= value) {
      best = tree;
      tree = tree->right;
    } else {
      tree = tree->left;
    }
  }
  return best;
}

// Least address above `value`.
template <class Node>
Node* TreapAbove(Node* tree, u64 value) {
  Node* best = nullptr;
  while (tree) {
    if (tree->address > value) {
      best = tree;
      tree = tree->left;
    } else {
      tree = tree->right;
    }
  }
  return best;
}

// Greatest address below `value`.
template <class Node>
Node* TreapBelow(Node* tree, u64 value) {
  Node* best = nullptr;
  while (tree) {
    if (tree->address < value) {
      best = tree;
      tree = tree->right;
    } else {
      tree = tree->left;
    }
  }
  return best;
}

template <class Node>
Node* TreapFirst(Node* tree) {
  while (tree && tree->left) tree = tree->left;
  return tree;
}

template <class Node>
Node* TreapLast(Node* tree) {
  while (tree && tree->right) tree = tree->right;
  return tree;
}

template <class Node>
void TreapDestroy(Node* tree) {
  // Post-order with an explicit stack of parents threaded through `left`.
  while (tree) {
    // Rotates the left child above its parent until the root has no left child; that root can then
    // be freed and the walk goes on to its right. This needs neither recursion nor extra memory,
    // however deep the tree is.
    if (tree->left) {
      Node* left = tree->left;
      tree->left = left->right;
      left->right = tree;
      tree = left;
    } else {
      Node* right = tree->right;
      tree->~Node();
      MemFree(tree);
      tree = right;
    }
  }
}

// Both helpers need a power of two: with 64, the value 100 goes up to 128 and down to 64. AlignUp
// can wrap near the top of the 64-bit range, which is why its callers compare the result with the
// input.
u64 AlignUp(u64 value, u64 alignment) { return (value + alignment - 1) & ~(alignment - 1); }
u64 AlignDown(u64 value, u64 alignment) { return value & ~(alignment - 1); }

}  // namespace

// The priorities are macros because the node types are private to the class, so the lambdas have
// to be written inside its member functions. Insertion and removal on one tree must use the same
// priority.
#define KW_USED_PRIORITY [](const UsedNode* n) { return u64(n->priority); }
#define KW_FREE_PRIORITY [](const FreeNode* n) { return n->size; }

RangeAllocator::RangeAllocator(u64 base, u64 size, u16 defaultAlignment, u32 tag, u32 stampDelay)
    : m_base(base),
      m_size(size),
      m_defaultAlignment(defaultAlignment ? defaultAlignment : 1),
      m_freeBytes(0),
      m_tag(tag),
      m_stampDelay(stampDelay) {
  plat::InitializeCriticalSection(&m_lock, 0);
  if (size) AddFree(base, size, nullptr);
  // If AddFree could not get a node the root is still null, and the allocator then reports no free
  // bytes.
  m_freeBytes = m_freeRoot ? size : 0;
}

RangeAllocator::~RangeAllocator() {
  TreapDestroy(m_usedRoot);
  TreapDestroy(m_freeRoot);
  plat::DeleteCriticalSection(&m_lock);
}

u32 RangeAllocator::NextRandom() {
  m_random = AdvanceRandom(m_random);
  u32 x = u32(m_random);
  // Folds the upper half into the lower, since MovingPass looks only at the low four bits.
  return x ^ (x >> 16);
}

u64 RangeAllocator::LargestFree() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_freeRoot ? m_freeRoot->size : 0;
}

u64 RangeAllocator::FreeBytes() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_freeBytes;
}

u32 RangeAllocator::UsedCount() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_usedCount;
}

u32 RangeAllocator::FreeCount() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_freeCount;
}

// Inserts the free range [address, address + size), merging it with the
// free ranges that touch it. `reuse` is a detached node to use, or null.
void RangeAllocator::AddFree(u64 address, u64 size, FreeNode* reuse) {
  FreeNode* node = reuse;
  // With [0, 64) and [96, 128) free, adding [64, 96) first absorbs the lower range, giving address
  // 0 and size 96. The search above address 0 then finds the range at 96, and a single node for
  // [0, 128) goes back in.
  FreeNode* before = TreapFloor(m_freeRoot, address);
  if (before && before->address + before->size == address) {
    TreapRemove(&m_freeRoot, before, KW_FREE_PRIORITY);
    --m_freeCount;
    address = before->address;
    size += before->size;
    if (node) {
      MemFree(node);
    }
    node = before;
  }
  FreeNode* after = TreapAbove(m_freeRoot, address);
  if (after && after->address == address + size) {
    TreapRemove(&m_freeRoot, after, KW_FREE_PRIORITY);
    --m_freeCount;
    size += after->size;
    if (node) {
      MemFree(after);
    } else {
      node = after;
    }
  }
  // A node is allocated only when the range touches no free neighbour; otherwise a neighbour's
  // node is reused.
  if (!node) {
    node = static_cast<FreeNode*>(MemAlloc(sizeof(FreeNode), 16, m_tag));
    if (!node) {
      // Without a node the range is lost to the allocator; the free bytes
      // stay counted so that a later check shows the leak.
      CallOutOfMemoryHandler();
      return;
    }
  }
  node->address = address;
  node->size = size;
  node->left = node->right = nullptr;
  node->tried = 0;
  TreapInsert(&m_freeRoot, node, KW_FREE_PRIORITY);
  ++m_freeCount;
}

// Takes [address, address + size) out of the free range `range` (already
// removed from the tree), gives the parts around it back, and records a new
// used block there.
RangeAllocator::UsedNode* RangeAllocator::PlaceBlock(FreeNode* range, u64 address, u64 size,
                                                     u32 stamp) {
  // The used node is allocated before the range is altered, so a failure here can still put the
  // range back whole.
  UsedNode* node = static_cast<UsedNode*>(MemAlloc(sizeof(UsedNode), 16, m_tag));
  if (!node) {
    CallOutOfMemoryHandler();
    // Put the range back as it was.
    range->left = range->right = nullptr;
    TreapInsert(&m_freeRoot, range, KW_FREE_PRIORITY);
    ++m_freeCount;
    return nullptr;
  }
  u64 rangeEnd = range->address + range->size;
  u64 blockEnd = address + size;
  FreeNode* reuse = range;
  // Placing 128 bytes at 64 in the range [0, 256) leaves [0, 64) in the old node and [192, 256) in
  // a new one. When nothing is left in front, the old node serves the tail instead, and with an
  // exact fit it is freed. The leftovers need no merging, because free ranges never touch each
  // other.
  if (address > range->address) {
    range->size = address - range->address;
    range->left = range->right = nullptr;
    range->tried = 0;
    TreapInsert(&m_freeRoot, range, KW_FREE_PRIORITY);
    ++m_freeCount;
    reuse = nullptr;
  }
  if (blockEnd < rangeEnd) {
    FreeNode* rest = reuse;
    if (!rest) rest = static_cast<FreeNode*>(MemAlloc(sizeof(FreeNode), 16, m_tag));
    if (rest) {
      rest->address = blockEnd;
      rest->size = rangeEnd - blockEnd;
      rest->left = rest->right = nullptr;
      rest->tried = 0;
      TreapInsert(&m_freeRoot, rest, KW_FREE_PRIORITY);
      ++m_freeCount;
      reuse = nullptr;
    } else {
      CallOutOfMemoryHandler();
    }
  }
  if (reuse) MemFree(reuse);

  node->address = address;
  node->priority = NextRandom();
  node->left = node->right = nullptr;
  node->size = size;
  node->callback = nullptr;
  node->user = nullptr;
  node->alignment = m_defaultAlignment;
  node->stamp = stamp;
  TreapInsert(&m_usedRoot, node, KW_USED_PRIORITY);
  ++m_usedCount;
  // Only the block's own bytes are deducted; the pieces cut off around it are still free.
  m_freeBytes -= size;
  return node;
}

bool RangeAllocator::Allocate(u64 size, u32 alignment, u64* address) {
  plat::CriticalSectionLock lock(&m_lock);
  // The root is the largest free range, so this one comparison rejects a request that is too big
  // for all of them.
  if (size == 0 || !m_freeRoot || m_freeRoot->size < size) return false;
  u64 a = alignment ? alignment : m_defaultAlignment;
  if (a & (a - 1)) return false;
  // First fit in address order; a subtree whose root is smaller than the
  // block holds nothing big enough (the free tree is heap-ordered by size).
  InlineArray<FreeNode*, 64> stack(m_tag);
  FreeNode* node = m_freeRoot;
  FreeNode* found = nullptr;
  u64 start = 0;
  for (;;) {
    // An in-order walk with pruning: going left first yields ranges by rising address, and a range
    // enters the stack only if it is at least `size` long.
    while (node && node->size >= size) {
      stack.PushBack(node);
      node = node->left;
    }
    if (!stack.Count()) break;
    FreeNode* n = stack.Back();
    stack.PopBack();
    u64 candidate = AlignUp(n->address, a);
    // The subtraction cannot underflow, since ranges on the stack are at least `size` long. For
    // 128 bytes at alignment 64 in a range at 100 of length 200, the candidate is 128 and the 28
    // bytes skipped are within the 72 to spare, so it fits.
    if (candidate >= n->address && candidate - n->address <= n->size - size) {
      found = n;
      start = candidate;
      break;
    }
    node = n->right;
  }
  if (!found) return false;
  TreapRemove(&m_freeRoot, found, KW_FREE_PRIORITY);
  --m_freeCount;
  UsedNode* block = PlaceBlock(found, start, size, m_stamp + m_stampDelay);
  if (!block) return false;
  // PlaceBlock records the default alignment; the one asked for must replace it so that later
  // moves respect it.
  block->alignment = u16(a);
  *address = start;
  return true;
}

// Expects the lock to be held, so that Retire can call it in the middle of a defragmentation.
u64 RangeAllocator::FreeLocked(u64 address) {
  UsedNode* node = TreapFind(m_usedRoot, address);
  if (!node) return 0;
  TreapRemove(&m_usedRoot, node, KW_USED_PRIORITY);
  --m_usedCount;
  u64 size = node->size;
  MemFree(node);
  m_freeBytes += size;
  AddFree(address, size, nullptr);
  return size;
}

u64 RangeAllocator::Free(u64 address) {
  plat::CriticalSectionLock lock(&m_lock);
  return FreeLocked(address);
}

u64 RangeAllocator::SizeOf(u64 address) {
  plat::CriticalSectionLock lock(&m_lock);
  UsedNode* node = TreapFind(m_usedRoot, address);
  return node ? node->size : 0;
}

void RangeAllocator::SetRelocation(u64 address, RelocationCallback callback, void* user) {
  plat::CriticalSectionLock lock(&m_lock);
  UsedNode* node = TreapFind(m_usedRoot, address);
  if (!node) return;
  if (user && !node->user) {
    // The hole after the block may now be closable; let the sliding pass
    // look at it again.
    FreeNode* after = TreapFind(m_freeRoot, node->address + node->size);
    if (after) after->tried = 0;
  }
  node->callback = callback;
  node->user = user;
}

bool RangeAllocator::CanMove(const UsedNode* node) const {
  // A block placed at stamp 10 with a delay of 3 carries stamp 13 and stays put until Defragment
  // is called with 13 or more.
  return node && node->callback && node->stamp <= m_stamp;
}

// With a list, the old block stays in the used tree, pinned, and its bytes stay out of the free
// count until the client calls Free on the address.
void RangeAllocator::Retire(u64 oldAddress, Array<u64>* moved) {
  if (moved)
    moved->PushBack(oldAddress);
  else
    FreeLocked(oldAddress);
}

u64 RangeAllocator::MovingPass(bool full, Array<u64>* moved) {
  // In a full pass a moved block may move again at once; in a frame step it must first wait out
  // the delay.
  u32 stamp = full ? m_stamp : m_stamp + m_stampDelay;
  // Starts at the lowest hole and tries the block that ends at it, then the block that starts
  // where it ends. Moving either one away makes this hole larger.
  for (FreeNode* range = TreapFirst(m_freeRoot); range; range = TreapAbove(m_freeRoot, range->address)) {
    UsedNode* block = TreapBelow(m_usedRoot, range->address);
    if (!block || block->address + block->size != range->address || !CanMove(block)) {
      block = TreapFind(m_usedRoot, range->address + range->size);
      if (!CanMove(block)) block = nullptr;
    }
    if (!block) continue;

    // The highest free range above the block that holds it at its
    // alignment. Subtrees whose root is smaller than the block are skipped
    // whole: the free tree is heap-ordered by size.
    u64 need = block->size;
    u64 alignment = block->alignment ? block->alignment : 1;
    FreeNode* target = nullptr;
    InlineArray<FreeNode*, 64> stack(m_tag);
    FreeNode* node = m_freeRoot;
    for (;;) {
      // The mirror image of the walk in Allocate: right first, so ranges come out by falling
      // address and the first fit is the highest.
      while (node && node->size >= need) {
        stack.PushBack(node);
        node = node->right;
      }
      if (!stack.Count()) break;
      FreeNode* n = stack.Back();
      stack.PopBack();
      // What is left on the stack lies lower still.
      if (n->address <= block->address) break;
      u64 start = AlignUp(n->address, alignment);
      if (start >= n->address && n->address + n->size >= start + need) {
        target = n;
        break;
      }
      node = n->left;
    }

    if (!target) {
      if (full) continue;
      // In a frame step, two of the sixteen random values end the search after a failed candidate.
      // This limits the work per frame, and the zero result lets Defragment try SlidingPass
      // instead.
      if ((NextRandom() & 15) > 1) continue;
      return 0;
    }

    TreapRemove(&m_freeRoot, target, KW_FREE_PRIORITY);
    --m_freeCount;
    // The block goes as high in the range as its alignment allows. For 200 bytes at alignment 64
    // in [1024, 1324), 1124 rounds down to 1088. The result cannot fall below the range, because
    // the aligned start checked above already fits.
    u64 newAddress = AlignDown(target->address + target->size - need, alignment);
    UsedNode* fresh = PlaceBlock(target, newAddress, need, stamp);
    if (!fresh) return 0;
    u64 oldAddress = block->address;
    RelocationCallback callback = block->callback;
    void* user = block->user;
    fresh->callback = callback;
    fresh->user = user;
    fresh->alignment = block->alignment;
    // Without a callback the old block is pinned, so it cannot be picked again while it waits to
    // be freed.
    block->callback = nullptr;
    block->user = nullptr;
    block->stamp = stamp;
    // Both places are recorded as used during the callback, so the old and new contents never
    // overlap here.
    callback(oldAddress, newAddress, user);
    Retire(oldAddress, moved);
    // Returns after one move because the trees have changed; a full pass simply calls again.
    return need;
  }
  return 0;
}

u64 RangeAllocator::SlidingPass(bool full, Array<u64>* moved) {
  (void)moved;  // sliding moves blocks in place; no old block remains
  u32 stamp = full ? m_stamp : m_stamp + m_stampDelay;
  // Works from the highest hole downwards.
  for (FreeNode* range = TreapLast(m_freeRoot); range; range = TreapBelow(m_freeRoot, range->address)) {
    if (range->tried) continue;
    u64 f = range->address;
    u64 n = range->size;
    UsedNode* last = TreapBelow(m_usedRoot, f);
    if (!last || last->address + last->size != f || !last->callback) {
      range->tried = 1;
      continue;
    }
    u64 alignment = last->alignment ? last->alignment : 1;
    // A shift must be a multiple of the alignment, so a hole smaller than that can never be closed
    // by this block.
    if (n < alignment) {
      range->tried = 1;
      continue;
    }
    // A block that may not move yet may later: not marked.
    if (last->stamp > m_stamp) continue;
    // A hole of 100 bytes under alignment 16 gives a shift of 96 and, in a frame step, a run limit
    // of 32 * 96 = 3072 bytes. The limit only stops further blocks from joining: the first is
    // taken whatever its size.
    u64 c = AlignDown(n, alignment);
    u64 limit = 32 * c < kMaxFrameRun ? 32 * c : kMaxFrameRun;

    // The run of movable blocks ending at f, collected downwards.
    UsedNode* first = last;
    u64 runBytes = last->size;
    for (;;) {
      UsedNode* prev = TreapBelow(m_usedRoot, first->address);
      if (!prev || prev->address + prev->size != first->address || !CanMove(prev)) break;
      if (!full && runBytes + prev->size > limit) break;
      u64 a = prev->alignment ? prev->alignment : 1;
      // The whole run shifts by `c`, so a block whose alignment does not divide `c` would end up
      // misaligned.
      if (c % a != 0) break;
      first = prev;
      runBytes += prev->size;
    }

    TreapRemove(&m_freeRoot, range, KW_FREE_PRIORITY);
    --m_freeCount;
    u64 runStart = first->address;
    // For a run at [256, 512) and a hole of 100 bytes at 512, the run moves to [352, 608), [608,
    // 612) stays free, and [256, 352) becomes the new hole.
    if (n > c) {
      range->address = f + c;
      range->size = n - c;
      range->tried = 0;
      TreapInsert(&m_freeRoot, range, KW_FREE_PRIORITY);
      ++m_freeCount;
    } else {
      MemFree(range);
    }
    // Shift from the top down; the addresses keep their order, so the keys
    // can change in place.
    for (UsedNode* block = last;;) {
      UsedNode* below = block == first ? nullptr : TreapBelow(m_usedRoot, block->address);
      u64 oldAddress = block->address;
      block->address = oldAddress + c;
      block->stamp = stamp;
      // Going top down, each block enters room that the hole or the block above has already given
      // up. A block longer than `c` overlaps its old place, so a callback that copies must cope
      // with overlapping ranges.
      block->callback(oldAddress, block->address, block->user);
      if (!below) break;
      block = below;
    }
    // The hole now lies below the run and merges with any free range that ends there.
    AddFree(runStart, c, nullptr);
    return runBytes;
  }
  return 0;
}

u64 RangeAllocator::Defragment(bool full, Array<u64>* moved, u32 stamp) {
  plat::CriticalSectionLock lock(&m_lock);
  m_stamp = stamp;
  // Nothing is in use, so there is nothing to move.
  if (m_freeBytes == m_size) return 0;
  u64 total = 0;
  if (full) {
    // Sliding rearranges the holes and can open new targets for the moving pass, hence the
    // repeated rounds. Each inner loop ends because every move raises a block's address.
    for (int round = 0; round < 3; ++round) {
      while (u64 bytes = MovingPass(true, moved)) total += bytes;
      while (u64 bytes = SlidingPass(true, moved)) total += bytes;
    }
  } else {
    total = MovingPass(false, moved);
    if (!total) total = SlidingPass(false, moved);
  }
  return total;
}

void RangeAllocator::ListFree(Array<Range>* out) {
  plat::CriticalSectionLock lock(&m_lock);
  for (FreeNode* n = TreapFirst(m_freeRoot); n; n = TreapAbove(m_freeRoot, n->address))
    out->PushBack({n->address, n->size});
}

void RangeAllocator::ListUsed(Array<Range>* out) {
  plat::CriticalSectionLock lock(&m_lock);
  for (UsedNode* n = TreapFirst(m_usedRoot); n; n = TreapAbove(m_usedRoot, n->address))
    out->PushBack({n->address, n->size});
}

namespace {

// Checks order and heap property of a subtree inside (low, high]; counts
// its nodes. Recursion depth is the tree's depth.
template <class Node, class Priority>
bool CheckTreap(const Node* node, u64 low, u64 high, bool hasLow, Priority priority, u32* count) {
  if (!node) return true;
  ++*count;
  // Both bounds are exclusive. `hasLow` is false along the left edge of the tree, so that a node
  // at address 0 is accepted.
  if (hasLow && node->address <= low) return false;
  if (node->address >= high) return false;
  if (node->left && priority(node->left) > priority(node)) return false;
  if (node->right && priority(node->right) > priority(node)) return false;
  return CheckTreap(node->left, low, node->address, hasLow, priority, count) &&
         CheckTreap(node->right, node->address, high, true, priority, count);
}

}  // namespace

bool RangeAllocator::Validate() {
  plat::CriticalSectionLock lock(&m_lock);
  u32 used = 0, free = 0;
  if (!CheckTreap(m_usedRoot, 0, ~u64(0), false, KW_USED_PRIORITY, &used)) return false;
  if (!CheckTreap(m_freeRoot, 0, ~u64(0), false, KW_FREE_PRIORITY, &free)) return false;
  if (used != m_usedCount || free != m_freeCount) return false;
  // Walk both in address order: they must tile the area, and no two free
  // ranges may touch.
  u64 at = m_base;
  u64 freeBytes = 0;
  UsedNode* u = TreapFirst(m_usedRoot);
  FreeNode* f = TreapFirst(m_freeRoot);
  bool lastWasFree = false;
  while (u || f) {
    if (f && f->address == at) {
      // Two free ranges in a row mean that a merge was missed.
      if (lastWasFree || f->size == 0) return false;
      at += f->size;
      freeBytes += f->size;
      lastWasFree = true;
      f = TreapAbove(m_freeRoot, f->address);
    } else if (u && u->address == at) {
      if (u->size == 0) return false;
      at += u->size;
      lastWasFree = false;
      u = TreapAbove(m_usedRoot, u->address);
    } else {
      return false;
    }
  }
  // Reaching the exact end shows there is no gap at the top; an area of size 0 passes with both
  // trees empty.
  return at == m_base + m_size && freeBytes == m_freeBytes;
}

#undef KW_USED_PRIORITY
#undef KW_FREE_PRIORITY
