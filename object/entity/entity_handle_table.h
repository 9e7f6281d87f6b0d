// EntityHandleTable: the one process-wide table of entity handle rows that
// every EntityRef points into.
//
// Every entity takes a row when it is constructed and gives it back when it
// is destroyed; the row itself lives on, holding the entity's last name,
// until the last EntityRef to it is released. A row holds the entity
// pointer (null once the entity is gone), that name and a reference count
// in which the entity's own reference is one of the counts. Freed rows are
// reused last-in first-out.
//
// Rows sit in chunks that never move once allocated: growing the table adds
// chunks, it never reallocates rows, so a thread that resolves a handle
// while another grows the table never reads freed memory. The chunk for row
// r is found from the position of r's highest bit (chunk 0 holds rows 0 to
// 1023, chunk c > 0 holds the 2^(9+c) rows from 2^(9+c) on).
//
// Handles come from scripts and text as well as from entities, so every
// entry point checks them: a row that is out of range or free is treated as
// no entity, its count is never touched.
//
// Threads: the free list and the high-water mark change under the table's
// lock; counts change with atomic operations from any thread; the entity
// pointer of a row is read without a lock. Entities are created and deleted
// only on the thread that steps the worlds.
//
// Failures: a failed chunk allocation calls the out-of-memory handler;
// Allocate then answers -1 and the entity has no row.
#pragma once

#include <atomic>

#include "core/text/name.h"
#include "core/types.h"
#include "platform/sync.h"

class Entity;

struct EntityHandleRow {
  std::atomic<Entity*> entity;  // null while free and once the entity is gone
  s32 next;                     // next free row while free, -1 ends the list
  std::atomic<s32> count;       // references, the entity's own included
  Name name;                    // the entity's name as last seen; empty while free
};

class EntityHandleTable {
public:
  // The rows the simulation gives the table before the first entity exists.
  static constexpr s32 kInitialCapacity = 16384;

  static EntityHandleTable& Get();

  // Adds rows up to `capacity` (nothing when the table is that large). The
  // new rows, in ascending order, go in front of the free list.
  void Grow(s32 capacity);
  // Takes a row for a new entity: count 1, entity and name set. Grows the
  // table to twice its size (to kInitialCapacity when it is empty) when no
  // row is free. -1 when the rows could not be allocated.
  s32 Allocate(Entity* entity);
  // The entity is being destroyed: its row keeps its last name, forgets the
  // entity and drops the entity's own count.
  void ReleaseEntity(s32 row, Entity* entity);
  // Adds a count to newRow, then drops one from oldRow (freeing it at 0).
  // -1 stands for no row on either side; so do rows out of range or free.
  // False when newRow is such a row and took no count.
  bool Reassign(s32 newRow, s32 oldRow);
  // Puts the row on the free list and lowers the high-water mark past the
  // rows below it that have no count.
  void FreeSlot(s32 row);
  // Queues every live entity for deletion in its world.
  void QueueDeleteAll();
  // Releases every row and chunk; the table is empty again.
  void Clear();

  // The row, or null when it is outside the table.
  EntityHandleRow* GetRow(s32 row) const;
  // The row's entity, or null when the row is out of range, free or its
  // entity is gone.
  Entity* GetEntity(s32 row) const;
  // The live entity at `pointer`, or null. Only compares the rows' entity
  // pointers with it, never reads through it, so an address handed back by
  // a script after its entity was deleted is safe to check.
  Entity* FindLive(const void* pointer) const;
  // The row's count; 0 for a row out of range.
  s32 GetCount(s32 row) const;

  s32 GetCapacity() const { return m_capacity.load(std::memory_order_acquire); }
  s32 GetLiveCount() const { return m_liveCount.load(std::memory_order_relaxed); }
  s32 GetOrphanCount() const { return m_orphanCount.load(std::memory_order_relaxed); }
  s32 GetFreeHead() const { return m_freeHead; }
  s32 GetHighWaterMark() const { return m_highWaterMark; }

  ~EntityHandleTable();

private:
  EntityHandleTable();
  EntityHandleTable(const EntityHandleTable&) = delete;
  EntityHandleTable& operator=(const EntityHandleTable&) = delete;

  static constexpr int kMaxChunks = 32;

  // Adds rows up to `capacity` with the lock held.
  bool GrowLocked(s32 capacity);

  std::atomic<EntityHandleRow*> m_chunks[kMaxChunks];
  std::atomic<s32> m_capacity;
  std::atomic<s32> m_liveCount;
  std::atomic<s32> m_orphanCount;
  s32 m_freeHead;
  s32 m_highWaterMark;
  plat::CriticalSection m_lock;
};
