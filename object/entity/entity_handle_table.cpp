/*
 * Hands out and takes back numbered rows that stand for entities, so that a plain integer can be
 * checked and resolved at any later time. Allocate pops a row from the free list and gives it the
 * entity's own count; Reassign moves counts between rows; the drop to zero calls FreeSlot, which
 * pushes the row back. ReleaseEntity comes between them: it clears the pointer first, then drops
 * the entity's count through Reassign. Lookups go through GetRow without the lock and rely on the
 * order in which GrowLocked publishes chunks and capacity.
 */
#include "object/entity/entity_handle_table.h"

#include <new>

#include "core/memory/memory.h"
#include "object/entity/entity.h"

namespace {

constexpr s32 kChunk0Rows = 1024;  // 2^10

// Row 5000 has its highest bit at position 12, so it falls in chunk 12 - 9 = 3, which starts at
// 4096; its place there is 5000 - 4096 = 904.
int ChunkOf(s32 row) {
  if (row < kChunk0Rows) return 0;
  return (31 - __builtin_clz(u32(row))) - 9;
}

s32 ChunkStart(int chunk) { return chunk == 0 ? 0 : s32(1u << (9 + chunk)); }

// Beyond chunk 0 a chunk holds as many rows as its start index, so each ends where the next
// begins: chunk 3 covers 4096 to 8191.
s32 ChunkRows(int chunk) { return chunk == 0 ? kChunk0Rows : s32(1u << (9 + chunk)); }

}  // namespace

EntityHandleTable& EntityHandleTable::Get() {
  static EntityHandleTable table;
  return table;
}

EntityHandleTable::EntityHandleTable()
    : m_capacity(0), m_liveCount(0), m_orphanCount(0), m_freeHead(-1), m_highWaterMark(0) {
  for (auto& chunk : m_chunks) chunk.store(nullptr, std::memory_order_relaxed);
  plat::InitializeCriticalSection(&m_lock, 0);
}

EntityHandleTable::~EntityHandleTable() {
  // Clear takes the lock, so it has to run before the lock is deleted.
  Clear();
  plat::DeleteCriticalSection(&m_lock);
}

EntityHandleRow* EntityHandleTable::GetRow(s32 row) const {
  // The acquire pairs with the release store in GrowLocked: a thread that sees the larger capacity
  // also sees the chunks behind it.
  if (row < 0 || row >= m_capacity.load(std::memory_order_acquire)) return nullptr;
  int chunk = ChunkOf(row);
  EntityHandleRow* rows = m_chunks[chunk].load(std::memory_order_acquire);
  if (rows == nullptr) return nullptr;
  return rows + (row - ChunkStart(chunk));
}

Entity* EntityHandleTable::GetEntity(s32 row) const {
  EntityHandleRow* r = GetRow(row);
  if (r == nullptr || r->count.load(std::memory_order_acquire) <= 0) return nullptr;
  return r->entity.load(std::memory_order_acquire);
}

s32 EntityHandleTable::GetCount(s32 row) const {
  EntityHandleRow* r = GetRow(row);
  return r == nullptr ? 0 : r->count.load(std::memory_order_acquire);
}

bool EntityHandleTable::GrowLocked(s32 capacity) {
  s32 oldCapacity = m_capacity.load(std::memory_order_relaxed);
  if (capacity <= oldCapacity) return true;
  // Every chunk the new rows need is allocated before any of them is
  // published, so a failure leaves the table as it was.
  for (int c = 0; c < kMaxChunks && ChunkStart(c) < capacity; ++c) {
    // A chunk may already exist because an earlier capacity ended inside it, or because an earlier
    // growth failed after allocating it.
    if (m_chunks[c].load(std::memory_order_relaxed) != nullptr) continue;
    s32 n = ChunkRows(c);
    auto* rows = static_cast<EntityHandleRow*>(MemNew(size_t(n) * sizeof(EntityHandleRow), kMEMTAG_Entity));
    if (rows == nullptr) return false;
    for (s32 i = 0; i < n; ++i) {
      EntityHandleRow* r = new (rows + i) EntityHandleRow;
      r->entity.store(nullptr, std::memory_order_relaxed);
      r->next = -1;
      r->count.store(0, std::memory_order_relaxed);
    }
    m_chunks[c].store(rows, std::memory_order_release);
  }
  // The new rows, ascending, in front of whatever was still free.
  s32 tail = m_freeHead;
  // Capacity is raised before the linking below, since GetRow answers null for rows beyond it.
  m_capacity.store(capacity, std::memory_order_release);
  // Walking down from the top leaves the lowest new row at the head. Growing an empty table to
  // 16384 gives head 0, 0 linked to 1, and 16383 ending the list.
  for (s32 row = capacity - 1; row >= oldCapacity; --row) {
    GetRow(row)->next = tail;
    tail = row;
  }
  m_freeHead = tail;
  return true;
}

void EntityHandleTable::Grow(s32 capacity) {
  plat::CriticalSectionLock lock(&m_lock);
  GrowLocked(capacity);
}

s32 EntityHandleTable::Allocate(Entity* entity) {
  s32 row;
  EntityHandleRow* r;
  {
    plat::CriticalSectionLock lock(&m_lock);
    if (m_freeHead == -1) {
      s32 capacity = m_capacity.load(std::memory_order_relaxed);
      GrowLocked(capacity == 0 ? kInitialCapacity : capacity * 2);
      if (m_freeHead == -1) return -1;
    }
    row = m_freeHead;
    r = GetRow(row);
    m_freeHead = r->next;
    r->next = -1;
    if (row > m_highWaterMark) m_highWaterMark = row;
    // Counted before the lock is left, so that a concurrent FreeSlot never
    // sees a taken row with no count below the high-water mark.
    r->count.store(1, std::memory_order_release);
  }
  r->entity.store(entity, std::memory_order_release);
  r->name = entity != nullptr ? entity->GetName() : Name();
  m_liveCount.fetch_add(1, std::memory_order_relaxed);
  return row;
}

void EntityHandleTable::ReleaseEntity(s32 row, Entity* entity) {
  EntityHandleRow* r = GetRow(row);
  // The pointer must still match, so a second release of the same entity finds null and drops no
  // further count.
  if (r == nullptr || r->entity.load(std::memory_order_acquire) != entity || entity == nullptr) return;
  m_liveCount.fetch_sub(1, std::memory_order_relaxed);
  // Counted as an orphan before the count is dropped: if the entity held the last one, Reassign
  // takes the orphan off again at once.
  m_orphanCount.fetch_add(1, std::memory_order_relaxed);
  r->name = entity->GetName();
  r->entity.store(nullptr, std::memory_order_release);
  Reassign(-1, row);
}

bool EntityHandleTable::Reassign(s32 newRow, s32 oldRow) {
  // Increment first, so that reassigning a row to itself is harmless. A
  // row with no count is free: a stale or made-up handle must not revive it.
  bool counted = newRow == -1;
  if (newRow != -1) {
    if (EntityHandleRow* r = GetRow(newRow)) {
      s32 c = r->count.load(std::memory_order_relaxed);
      // A failed exchange reloads c, so the loop ends either with the count raised or with c at 0
      // for a free row.
      while (c > 0 && !r->count.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) {
      }
      counted = c > 0;
    }
  }
  if (oldRow != -1) {
    EntityHandleRow* r = GetRow(oldRow);
    if (r == nullptr) return counted;
    s32 c = r->count.load(std::memory_order_relaxed);
    while (c > 0 && !r->count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) {
    }
    // After a successful exchange c still holds the value before the drop, so just one thread sees
    // 1 and frees the row. The entity's own count lasts until ReleaseEntity, so a row that gets
    // here was counted as an orphan.
    if (c == 1) {
      m_orphanCount.fetch_sub(1, std::memory_order_relaxed);
      r->name = Name();
      FreeSlot(oldRow);
    }
  }
  return counted;
}

void EntityHandleTable::FreeSlot(s32 row) {
  plat::CriticalSectionLock lock(&m_lock);
  EntityHandleRow* r = GetRow(row);
  if (r == nullptr) return;
  r->entity.store(nullptr, std::memory_order_release);
  r->next = m_freeHead;
  m_freeHead = row;
  if (row == m_highWaterMark && m_highWaterMark > 0) {
    // With the mark at 7, rows 5 and 6 uncounted and row 4 in use, freeing row 7 lowers the mark
    // to 5. It can thus rest on a free row just above the last one in use, and scans must still
    // check counts.
    while (m_highWaterMark > 0 && GetRow(m_highWaterMark - 1)->count.load(std::memory_order_acquire) == 0)
      --m_highWaterMark;
  }
}

void EntityHandleTable::QueueDeleteAll() {
  s32 capacity = m_capacity.load(std::memory_order_acquire);
  // The capacity bound matters for an empty table, where the mark is 0 but row 0 does not exist;
  // it also keeps GetRow from answering null here.
  for (s32 row = 0; row <= m_highWaterMark && row < capacity; ++row) {
    EntityHandleRow* r = GetRow(row);
    if (r->count.load(std::memory_order_acquire) == 0) continue;
    Entity* entity = r->entity.load(std::memory_order_acquire);
    if (entity != nullptr && !entity->IsDeleteQueued()) entity->QueueDelete();
  }
}

Entity* EntityHandleTable::FindLive(const void* pointer) const {
  if (pointer == nullptr) return nullptr;
  s32 capacity = m_capacity.load(std::memory_order_acquire);
  for (s32 row = 0; row <= m_highWaterMark && row < capacity; ++row) {
    Entity* entity = GetEntity(row);
    if (entity != nullptr && entity == pointer) return entity;
  }
  return nullptr;
}

void EntityHandleTable::Clear() {
  plat::CriticalSectionLock lock(&m_lock);
  // With the capacity at 0 first, GetRow turns down every handle, so an EntityRef released after
  // this changes nothing.
  m_capacity.store(0, std::memory_order_release);
  for (int c = 0; c < kMaxChunks; ++c) {
    EntityHandleRow* rows = m_chunks[c].exchange(nullptr, std::memory_order_acq_rel);
    if (rows == nullptr) continue;
    // The rows were built by placement new in raw memory, so their destructors are run by hand
    // before the block is freed.
    for (s32 i = 0, n = ChunkRows(c); i < n; ++i) rows[i].~EntityHandleRow();
    MemFree(rows);
  }
  m_liveCount.store(0, std::memory_order_relaxed);
  m_orphanCount.store(0, std::memory_order_relaxed);
  m_freeHead = -1;
  m_highWaterMark = 0;
}
