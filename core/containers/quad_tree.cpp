#include "core/containers/quad_tree.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory/memory.h"

namespace {

// Beyond this a fixed-point value (2^61) is out of range; differences of
// two such values still fit in 64 bits.
constexpr f64 kQuadTreeFixedLimit = 2305843009213693952.0;

// v·16,384 truncated, in 64 bits; false for not a number and for values
// whose fixed form is beyond ±2^61.
bool QuadTreeToFixed(f32 v, s64& out) {
  const f64 scaled = static_cast<f64>(v) * QuadTree::kFixedOne;
  if (!(scaled > -kQuadTreeFixedLimit && scaled < kQuadTreeFixedLimit)) return false;
  out = static_cast<s64>(scaled);
  return true;
}

// The same, saturating at ±2^61; not a number gives 0.
s64 QuadTreeToFixedSaturated(f32 v) {
  s64 out = 0;
  if (QuadTreeToFixed(v, out)) return out;
  if (std::isnan(v)) return 0;
  return v > 0 ? static_cast<s64>(kQuadTreeFixedLimit) : -static_cast<s64>(kQuadTreeFixedLimit);
}

bool QuadTreeFitsS32(s64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

s32 QuadTreeSizeToFixed(f32 size) {
  const s64 fixed = QuadTreeToFixedSaturated(size);
  if (fixed < 0) return 0;
  return fixed > INT32_MAX ? INT32_MAX : static_cast<s32>(fixed);
}

s64 QuadTreeMin(s64 a, s64 b) { return a < b ? a : b; }

}  // namespace

QuadTree::QuadTree(u32 tag, f32 originX, f32 originY, f32 size, s32 depth)
    : m_originFixedX(QuadTreeToFixedSaturated(originX)),
      m_originFixedY(QuadTreeToFixedSaturated(originY)),
      m_sizeFixed(QuadTreeSizeToFixed(size)),
      m_depth(depth),
      m_slots(tag),
      m_chunks(tag) {
  NewNode();
}

QuadTree::~QuadTree() {
  // The lists' blocks go with their chunks; longer lists free their own.
  m_slots.Free();
  for (void** chunk : m_chunks) MemFree(chunk);
}

void QuadTree::SetOrigin(f32 originX, f32 originY) {
  m_originFixedX = QuadTreeToFixedSaturated(originX);
  m_originFixedY = QuadTreeToFixedSaturated(originY);
  m_sizeFixed = 0x1000000;  // 1024 units
}

u16 QuadTree::NewNode() {
  u16 index;
  if (m_freeHead != kNoNode) {
    index = m_freeHead;
    m_freeHead = m_slots[index].node.children[0];
  } else {
    if (m_slots.Count() >= kMaxNodes) return kNoNode;
    QuadTreeSlot* slot = m_slots.PushBackSlot();
    if (!slot) return kNoNode;
    new (&slot->items) Array<void*>(m_slots.Tag());
    index = static_cast<u16>(m_slots.Count() - 1);
  }
  for (u16& child : m_slots[index].node.children) child = kNoNode;
  return index;
}

u16 QuadTree::FindNode(s32 x, s32 y, s32 radius, bool noCreate) {
  if (x < 0 || y < 0 || x >= m_sizeFixed || y >= m_sizeFixed) return 0;
  u16 node = 0;
  s64 px = x, py = y;
  const s64 r = radius;
  s64 e = m_sizeFixed / 2;  // the child's edge
  for (s32 level = 0; level < m_depth && e > 0; ++level) {
    // An odd edge leaves one unit past the two halves: it goes high.
    s64 cx = px / e, cy = py / e;
    if (cx > 1) cx = 1;
    if (cy > 1) cy = 1;
    px -= cx * e;
    py -= cy * e;
    const s64 g = e / 2;  // the child's loose margin
    if (r > g) {
      const s64 room = QuadTreeMin(QuadTreeMin(g + px, g + e - px), QuadTreeMin(g + py, g + e - py));
      if (room < r) return node;
    }
    const int slot = static_cast<int>(cx + 2 * cy);
    u16 child = m_slots[node].node.children[slot];
    if (child == kNoNode) {
      if (noCreate) return kNoNode;
      child = NewNode();
      // No more nodes: the item stays in the deepest one there is.
      if (child == kNoNode) return node;
      m_slots[node].node.children[slot] = child;
    }
    node = child;
    e = g;
  }
  return node;
}

// --- Item storage ----------------------------------------------------------

void** QuadTree::TakeBlock(u32 capacity) {
  void**& head = m_freeBlocks[capacity / 8 - 1];
  if (head != nullptr) {
    void** block = head;
    head = static_cast<void**>(block[0]);
    return block;
  }
  if (kChunkItems - m_chunkUsed < capacity) {
    void** chunk = static_cast<void**>(MemAlloc(kChunkItems * sizeof(void*), 16, m_slots.Tag()));
    if (chunk == nullptr) return nullptr;
    if (m_chunks.PushBack(chunk) >= m_chunks.Count()) {
      MemFree(chunk);
      return nullptr;
    }
    // What is left of the last chunk serves lists of 8.
    if (m_chunks.Count() > 1) {
      void** rest = m_chunks[m_chunks.Count() - 2];
      for (u32 used = m_chunkUsed; used + 8 <= kChunkItems; used += 8) GiveBlock(rest + used, 8);
    }
    m_chunkUsed = 0;
  }
  void** block = m_chunks.Back() + m_chunkUsed;
  m_chunkUsed += capacity;
  return block;
}

void QuadTree::GiveBlock(void** block, u32 capacity) {
  void**& head = m_freeBlocks[capacity / 8 - 1];
  block[0] = head;
  head = block;
}

void QuadTree::ReleaseItems(Array<void*>& items) {
  if (items.OwnsStorage()) {
    items.SetCapacity(0);
    return;
  }
  if (items.Capacity() > 0) GiveBlock(reinterpret_cast<void**>(items.Data()), items.Capacity());
  const u32 tag = items.Tag();
  items.~Array();
  new (&items) Array<void*>(tag);
}

void QuadTree::AddItem(u16 node, void* item) {
  Array<void*>& items = m_slots[node].items;
  const u32 count = items.Count();
  const u32 step = (count / 8 + 1) * 8;
  if (items.Capacity() < step) {
    if (step > kPooledItems) {
      // Past the pooled sizes the list takes storage of its own; a block
      // it leaves goes back to the tree.
      void** old = items.OwnsStorage() ? nullptr : reinterpret_cast<void**>(items.Data());
      const u32 oldCapacity = items.Capacity();
      items.SetCapacity(step);
      if (items.Capacity() < step) return;
      if (old != nullptr && oldCapacity > 0) GiveBlock(old, oldCapacity);
    } else {
      void** block = TakeBlock(step);
      if (block == nullptr) return;
      if (count > 0) std::memcpy(block, items.Data(), count * sizeof(void*));
      const u32 tag = items.Tag();
      ReleaseItems(items);
      // The array does not own the block: removals never trim or free it.
      new (&items) Array<void*>(tag, block, step, count, false);
    }
  }
  items.PushBack(item);
}

void QuadTree::RemoveItem(u16 node, void* item) {
  if (node == kNoNode) return;
  m_slots[node].items.RemoveValue(item);
}

void QuadTree::MoveItem(u16 from, void* item, u16 to) {
  RemoveItem(from, item);
  AddItem(to, item);
}

u16 QuadTree::UpdateItem(f32 x, f32 y, void* item, f32 radius, u16 current) {
  u16 node = 0;
  s64 fx, fy, fr;
  if (QuadTreeToFixed(x, fx) && QuadTreeToFixed(y, fy) && QuadTreeToFixed(radius, fr)) {
    fx -= m_originFixedX;
    fy -= m_originFixedY;
    if (QuadTreeFitsS32(fx) && QuadTreeFitsS32(fy) && QuadTreeFitsS32(fr))
      node = FindNode(static_cast<s32>(fx), static_cast<s32>(fy), static_cast<s32>(fr), false);
  }
  if (node == current) return node;
  RemoveItem(current, item);
  if (node != kNoNode) AddItem(node, item);
  return node;
}

// A query in fixed point relative to the origin. A shape given with a
// coordinate that is not a number reaches the root only.
struct QuadTree::QueryShape {
  bool valid = true;
  bool circle = false;
  s64 x = 0, y = 0;
  u64 radius = 0;  // the magnitude: a negative radius squares the same
  s64 minX = 0, minY = 0, maxX = 0, maxY = 0;

  // How far the circle's centre lies from [lo, hi] on one axis (0 inside).
  static u64 Gap(s64 v, s64 lo, s64 hi) { return static_cast<u64>(v < lo ? lo - v : (v > hi ? v - hi : 0)); }
  // Against a loose box [x0, x1] × [y0, y1], edges included, from the
  // box's two axes taken apart: a circle test is exact in integers.
  bool CircleTouches(u64 gapX, u64 gapY) const {
    if (gapX > radius || gapY > radius) return false;
    // Below 2^31 each square and their sum stay inside 64 bits.
    if (radius < (u64(1) << 31)) return gapX * gapX + gapY * gapY <= radius * radius;
    const unsigned __int128 ux = gapX, uy = gapY, r = radius;
    return ux * ux + uy * uy <= r * r;
  }
};

u32 QuadTree::Query(const QueryShape& shape, Array<void*>& out) const {
  // A cell edge halves with each level and nodes stop where it reaches 0,
  // so at most 32 levels exist, each leaving at most three siblings
  // waiting: the stack never holds more than 3·32 + 4 entries. Each
  // waiting node's cell is kept field by field, so that popping reads
  // back whole words as they were stored.
  constexpr int kStack = 3 * 32 + 4;
  u16 stackNode[kStack];
  s64 stackX[kStack], stackY[kStack], stackEdge[kStack];
  int top = 0;
  const u32 before = out.Count();
  stackNode[0] = 0;
  stackX[0] = stackY[0] = 0;
  stackEdge[0] = m_sizeFixed;
  top = 1;
  while (top > 0) {
    --top;
    struct {
      u16 node;
      s64 x, y, edge;
    } const p = {stackNode[top], stackX[top], stackY[top], stackEdge[top]};
    const QuadTreeSlot& slot = m_slots[p.node];
    const Array<void*>& items = slot.items;
    if (!items.IsEmpty()) out.Append(items.Data(), items.Count());
    if (!shape.valid) break;  // the root only
    // Children are tested before they are pushed; the root needs no test.
    // A child's loose box is its cell grown by half its edge; the low and
    // high halves on each axis are tested once for all four children.
    const s64 childEdge = p.edge / 2;
    const s64 margin = childEdge / 2;
    const s64 lowX0 = p.x - margin, lowX1 = p.x + childEdge + margin;
    const s64 highX0 = lowX0 + childEdge, highX1 = lowX1 + childEdge;
    const s64 lowY0 = p.y - margin, lowY1 = p.y + childEdge + margin;
    const s64 highY0 = lowY0 + childEdge, highY1 = lowY1 + childEdge;
    bool touches[4];
    if (shape.circle) {
      const u64 gapX[2] = {QueryShape::Gap(shape.x, lowX0, lowX1), QueryShape::Gap(shape.x, highX0, highX1)};
      const u64 gapY[2] = {QueryShape::Gap(shape.y, lowY0, lowY1), QueryShape::Gap(shape.y, highY0, highY1)};
      for (int i = 0; i < 4; ++i) touches[i] = shape.CircleTouches(gapX[i & 1], gapY[i >> 1]);
    } else {
      const bool inX[2] = {lowX1 >= shape.minX && shape.maxX >= lowX0, highX1 >= shape.minX && shape.maxX >= highX0};
      const bool inY[2] = {lowY1 >= shape.minY && shape.maxY >= lowY0, highY1 >= shape.minY && shape.maxY >= highY0};
      for (int i = 0; i < 4; ++i) touches[i] = inX[i & 1] && inY[i >> 1];
    }
    const QuadTreeNode& node = slot.node;
    for (int i = 0; i < 4; ++i) {
      const u16 child = node.children[i];
      if (child == kNoNode || !touches[i]) continue;
      // Its record is fetched while its elder siblings are visited.
      __builtin_prefetch(&m_slots[child]);
      stackNode[top] = child;
      stackX[top] = p.x + (i & 1) * childEdge;
      stackY[top] = p.y + (i >> 1) * childEdge;
      stackEdge[top] = childEdge;
      ++top;
    }
  }
  return out.Count() - before;
}

u32 QuadTree::QueryCircle(f32 x, f32 y, f32 radius, Array<void*>& out) const {
  QueryShape shape;
  shape.circle = true;
  shape.valid = !std::isnan(x) && !std::isnan(y) && !std::isnan(radius);
  shape.x = QuadTreeToFixedSaturated(x) - m_originFixedX;
  shape.y = QuadTreeToFixedSaturated(y) - m_originFixedY;
  const s64 r = QuadTreeToFixedSaturated(radius);
  shape.radius = static_cast<u64>(r < 0 ? -r : r);
  return Query(shape, out);
}

u32 QuadTree::QueryRect(f32 minX, f32 minY, f32 maxX, f32 maxY, Array<void*>& out) const {
  QueryShape shape;
  shape.valid = !std::isnan(minX) && !std::isnan(minY) && !std::isnan(maxX) && !std::isnan(maxY);
  shape.minX = QuadTreeToFixedSaturated(minX) - m_originFixedX;
  shape.minY = QuadTreeToFixedSaturated(minY) - m_originFixedY;
  shape.maxX = QuadTreeToFixedSaturated(maxX) - m_originFixedX;
  shape.maxY = QuadTreeToFixedSaturated(maxY) - m_originFixedY;
  return Query(shape, out);
}

u32 QuadTree::Prune(u16 node) {
  Array<void*>& items = m_slots[node].items;
  if (items.Count() == 0) ReleaseItems(items);
  u32 total = items.Count();
  for (int i = 0; i < 4; ++i) {
    const u16 child = m_slots[node].node.children[i];
    if (child == kNoNode) continue;
    const u32 below = Prune(child);
    if (below == 0) {
      ReleaseItems(m_slots[child].items);
      m_slots[child].node.children[0] = m_freeHead;
      m_freeHead = child;
      m_slots[node].node.children[i] = kNoNode;
    }
    total += below;
  }
  return total;
}
