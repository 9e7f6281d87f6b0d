// QuadTree: the loose quad tree, the engine's 2D spatial index on the ground
// plane.
//
// Items (object pointers, not owned) with a centre and a radius live in the
// deepest node whose loose bounds hold their whole circle; a node whose cell
// has edge s covers the cell grown by s/2 on every side. Queries for a circle
// or a rectangle append the items of every node whose loose bounds they
// touch, so they may return items that do not touch the shape, never miss
// one that does; the order of the results is not defined.
//
// Inside the tree coordinates are fixed-point integers in units of 1/16,384
// relative to the origin. FindNode takes them so; UpdateItem and the queries
// take world floats and convert them in 64 bits. A position that is not a
// number or lies outside [0, size) on either axis, or whose fixed-point value
// leaves the 32-bit range, belongs to the root (node 0), which is never
// freed. Nodes are numbered by 16 bits: 0xFFFF (kNoNode) means "no node",
// so at most 65,535 exist; past that no node is created and an item stays in
// the deepest node that exists.
//
// Storage: one array of node records, each with its item array beside it,
// all with the tree's memory tag. Item lists of up to 64 items live in
// blocks of a multiple of 8 slots that the tree carves from chunks it owns
// and takes back when a list moves to a bigger block or a node is pruned,
// so a tree whose lists keep their sizes stops asking the heap for memory;
// longer lists have storage of their own. An allocation failure leaves the
// tree as it was. Threads: one at a time (or the owner's lock).
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

struct QuadTreeNode {
  // (low x, low y), (high x, low y), (low x, high y), (high x, high y);
  // kNoNode where there is no child. A free node keeps the next free index
  // in children[0].
  u16 children[4];
};

// A node record and its item array side by side, so that a query visiting
// a node reads one place.
struct QuadTreeSlot {
  QuadTreeNode node;
  Array<void*> items;
};
template <>
struct IsRelocatable<QuadTreeSlot> : std::true_type {};

class QuadTree {
public:
  static constexpr u16 kNoNode = 0xFFFF;
  static constexpr u32 kMaxNodes = 0xFFFF;
  // Fixed-point units per world unit.
  static constexpr s32 kFixedOne = 16384;

  QuadTree(u32 tag, f32 originX, f32 originY, f32 size, s32 depth);
  ~QuadTree();
  QuadTree(const QuadTree&) = delete;
  QuadTree& operator=(const QuadTree&) = delete;

  // Moves an empty tree to a new origin; the size becomes 1,024.
  void SetOrigin(f32 originX, f32 originY);

  // The node for a circle at (x, y) relative to the origin, all fixed point;
  // creates the missing nodes on the way, or with noCreate answers kNoNode
  // where one is missing.
  u16 FindNode(s32 x, s32 y, s32 radius, bool noCreate);
  // Appends the item; the array grows in steps of 8 (a list keeps its
  // block when items leave it, until the node is pruned).
  void AddItem(u16 node, void* item);
  // Removes the item from the node (nothing for kNoNode or an absent item).
  void RemoveItem(u16 node, void* item);
  void MoveItem(u16 from, void* item, u16 to);
  // Finds the node for the new world position (creating nodes) and moves the
  // item there from `current` (kNoNode for an item not in the tree yet);
  // returns the new node.
  u16 UpdateItem(f32 x, f32 y, void* item, f32 radius, u16 current);
  // Append the candidates to `out`; return how many were appended.
  u32 QueryCircle(f32 x, f32 y, f32 radius, Array<void*>& out) const;
  u32 QueryRect(f32 minX, f32 minY, f32 maxX, f32 maxY, Array<void*>& out) const;
  // Frees the empty subtrees below the node; returns the items at and below
  // it.
  u32 Prune(u16 node);
  // A node with no children, from the free list or appended; kNoNode when
  // 65,535 nodes exist already or memory runs out.
  u16 NewNode();

  // Inspection.
  u32 NodeCount() const { return m_slots.Count(); }
  u16 FreeHead() const { return m_freeHead; }
  const QuadTreeNode& Node(u16 node) const { return m_slots[node].node; }
  const Array<void*>& Items(u16 node) const { return m_slots[node].items; }
  s32 Depth() const { return m_depth; }
  s32 SizeFixed() const { return m_sizeFixed; }

private:
  // Lists up to this many items take their blocks from the tree.
  static constexpr u32 kPooledItems = 64;
  // Item slots per chunk.
  static constexpr u32 kChunkItems = 4096;

  struct QueryShape;
  u32 Query(const QueryShape& shape, Array<void*>& out) const;
  // A block of `capacity` item slots (a multiple of 8 up to kPooledItems)
  // from its free list or the current chunk; null when memory runs out.
  void** TakeBlock(u32 capacity);
  void GiveBlock(void** block, u32 capacity);
  // The list's block goes back to the tree (or its own storage to the
  // heap); the list is left empty without storage.
  void ReleaseItems(Array<void*>& items);

  s64 m_originFixedX, m_originFixedY;
  s32 m_sizeFixed;
  s32 m_depth;
  u16 m_freeHead = kNoNode;
  Array<QuadTreeSlot> m_slots;
  // Per block size (8, 16, … 64 slots) the first free block; a free block
  // holds the next one in its first slot.
  void** m_freeBlocks[kPooledItems / 8] = {};
  Array<void**> m_chunks;
  u32 m_chunkUsed = kChunkItems;  // slots handed out from the last chunk
};
