#include "physics/entity_partition.h"

#include <cmath>
#include <new>

#include "core/containers/quad_tree.h"
#include "core/math/bounds.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"

namespace {

// A non-negative length in fixed point, truncated; lengths past the 32-bit
// range (or not numbers) saturate.
s32 PartitionFixedLength(f32 length) {
  const double fixed = double(length) * QuadTree::kFixedOne;
  if (!(fixed > 0)) return 0;
  if (fixed >= 2147483647.0) return 0x7fffffff;
  return s32(fixed);
}

// A coordinate in fixed point, truncated, converted in 64 bits; false when
// it is not a number or leaves the 64-bit range.
bool PartitionFixed(f32 value, s64* out) {
  const double fixed = double(value) * QuadTree::kFixedOne;
  if (!(fixed > -9.2e18 && fixed < 9.2e18)) return false;
  *out = s64(fixed);
  return true;
}

u32 PartitionStamp(CoPhysics* component) { return u32(component->GetChangeStamp()); }

}  // namespace

EntityPartition::EntityPartition(f32 centreX, f32 centreZ, f32 side)
    : m_centreX(centreX),
      m_centreZ(centreZ),
      m_side(side),
      m_entries(kMEMTAG_PhysicsRuntime),
      m_index(kMEMTAG_PhysicsRuntime),
      m_blocks(kMEMTAG_PhysicsRuntime) {
  BuildTree();
  m_entries.Reserve(kEntriesPerBlock);
  m_blocks.PushBack(new (std::nothrow) Entry[kEntriesPerBlock]);
  for (u32 i = 0; i < kTaskCount; ++i)
    m_tasks[i] = new (std::nothrow) TaskInstance<EntityPartition>(this, &EntityPartition::RunBatch, nullptr);
}

EntityPartition::~EntityPartition() {
  for (TaskInstance<EntityPartition>* task : m_tasks) delete task;
  for (u32 i = 0; i < m_blocks.Count(); ++i) delete[] m_blocks[i];
  delete m_tree;
}

void EntityPartition::BuildTree() {
  delete m_tree;
  const f32 half = m_side * 0.5f;
  m_tree = new (std::nothrow) QuadTree(kMEMTAG_PhysicsRuntime, m_centreX - half, m_centreZ - half, m_side, kTreeDepth);
}

void EntityPartition::Recentre(f32 x, f32 z) {
  m_centreX = x;
  m_centreZ = z;
  BuildTree();
  for (u32 i = 0; i < m_entries.Count(); ++i) {
    m_entries[i]->node = kNoNode;
    m_entries[i]->pendingNode = kNoNode;
    m_entries[i]->changeStamp = 0;
  }
}

// --- Entries ----------------------------------------------------------------

EntityPartition::Entry* EntityPartition::NewEntry() {
  Entry* entry = nullptr;
  if (m_freeHead >= 0) {
    const u32 slot = u32(m_freeHead);
    entry = &m_blocks[slot / kEntriesPerBlock][slot % kEntriesPerBlock];
    m_freeHead = entry->nextFree;
  } else {
    // Past the reserved entries a new block joins; no block ever moves,
    // since the list and the index hold entries by address.
    if (m_slotCount / kEntriesPerBlock >= m_blocks.Count()) {
      Entry* block = new (std::nothrow) Entry[kEntriesPerBlock];
      if (block == nullptr) return nullptr;
      m_blocks.PushBack(block);
    }
    Entry* block = m_blocks[m_slotCount / kEntriesPerBlock];
    if (block == nullptr) return nullptr;
    entry = &block[m_slotCount % kEntriesPerBlock];
    entry->slot = m_slotCount++;
  }
  const u32 slot = entry->slot;
  *entry = Entry();
  entry->slot = slot;
  return entry;
}

void EntityPartition::FreeEntry(Entry* entry) {
  entry->nextFree = m_freeHead;
  m_freeHead = s32(entry->slot);
}

bool EntityPartition::Contains(const Entity* entity) const { return FindEntry(entity) != nullptr; }

const EntityPartition::Entry* EntityPartition::FindEntry(const Entity* entity) const {
  Entry* const* found = const_cast<HashTable<Entity*, Entry*>&>(m_index).Find(const_cast<Entity*>(entity));
  return found != nullptr ? *found : nullptr;
}

u16 EntityPartition::NodeFor(const Entry& entry, bool noCreate) {
  if (m_tree == nullptr) return kNoNode;
  const vec3 position = entry.component->GetWorldPosition();
  s64 x = 0, z = 0;
  const s64 originX = s64(double(m_centreX - m_side * 0.5f) * QuadTree::kFixedOne);
  const s64 originZ = s64(double(m_centreZ - m_side * 0.5f) * QuadTree::kFixedOne);
  if (!PartitionFixed(position.x, &x) || !PartitionFixed(position.z, &z)) return 0;
  x -= originX;
  z -= originZ;
  // Outside the square (or the tree's 32-bit range) the root holds it.
  if (x < 0 || z < 0 || x >= m_tree->SizeFixed() || z >= m_tree->SizeFixed()) return 0;
  return m_tree->FindNode(s32(x), s32(z), entry.horizontalRadius, noCreate);
}

void EntityPartition::Place(Entry& entry) {
  const u16 node = NodeFor(entry, false);
  if (node != entry.node && m_tree != nullptr) {
    if (entry.node != kNoNode) m_tree->RemoveItem(entry.node, &entry);
    if (node != kNoNode) m_tree->AddItem(node, &entry);
  }
  entry.node = entry.pendingNode = node;
  entry.changeStamp = PartitionStamp(entry.component);
}

void EntityPartition::Add(Entity* entity) {
  if (entity == nullptr || Contains(entity)) return;
  CoPhysics* component = entity->GetComponent<CoPhysics>();
  if (component == nullptr) return;
  Entry* entry = NewEntry();
  if (entry == nullptr) return;
  entry->entity = entity;
  entry->component = component;
  entry->horizontalRadius = PartitionFixedLength(component->GetCachedHorizontalRadius());
  entry->boundingRadius = PartitionFixedLength(component->GetCachedBoundingRadius());
  entry->halfHeight = PartitionFixedLength(component->GetCachedHalfHeight());
  if (!m_suspended) {
    component->UpdateWorldTransform();
    Place(*entry);
  }
  m_entries.PushBack(entry);
  m_index.FindOrInsert(entity, entry);
}

void EntityPartition::Remove(Entity* entity) {
  Entry* const* found = m_index.Find(entity);
  if (found == nullptr) return;
  Entry* entry = *found;
  m_index.Remove(entity);
  if (entry->node != kNoNode && m_tree != nullptr) m_tree->RemoveItem(entry->node, entry);
  entry->entity = nullptr;
  entry->component = nullptr;
  entry->node = entry->pendingNode = kNoNode;
}

void EntityPartition::UpdateEntry(Entity* entity) {
  Entry* const* found = m_index.Find(entity);
  if (found == nullptr) return;
  Entry* entry = *found;
  CoPhysics* component = entity->GetComponent<CoPhysics>();
  if (component == nullptr) return;
  entry->component = component;
  entry->horizontalRadius = PartitionFixedLength(component->GetCachedHorizontalRadius());
  entry->boundingRadius = PartitionFixedLength(component->GetCachedBoundingRadius());
  if (m_suspended) {
    entry->changeStamp = 0;
    return;
  }
  Place(*entry);
}

// --- The per-tick update ----------------------------------------------------

void EntityPartition::Update(TaskDispatcher* jobs) {
  if (m_suspended) {
    // Entries move while the origin shifts; placing them half way would
    // file them under the old frame.
    m_updatePending = true;
    return;
  }
  m_updating = true;
  const u32 count = m_entries.Count();
  if (jobs != nullptr && count >= kParallelEntries && m_tasks[kTaskCount - 1] != nullptr) {
    m_updatePending = false;
    ++m_updateCount;
    // Stale world caches are refreshed here, so that no two tasks refresh
    // a shared parent at once.
    for (u32 i = 0; i < count; ++i)
      if (m_entries[i]->entity != nullptr && m_entries[i]->component->IsDirty())
        m_entries[i]->component->UpdateWorldTransform();
    const u32 per = count / kTaskCount + 1;
    for (u32 i = 0; i < kTaskCount; ++i) {
      m_batches[i].partition = this;
      m_batches[i].first = i * per;
      m_batches[i].count = per;
      jobs->AddTask(m_tasks[i]);
    }
    m_lastBatchCount = kTaskCount;
    jobs->Finish(true);
    ApplyResults();
  } else {
    m_lastBatchCount = 0;
    UpdateSerial();
  }
  if (--m_pruneCountdown <= 0) {
    if (m_tree != nullptr) m_tree->Prune(0);
    m_pruneCountdown = kPruneInterval;
  }
  m_updating = false;
}

void EntityPartition::RunBatch(TaskDispatcher::ThreadTask* task) {
  u32 which = 0;
  while (which < kTaskCount && m_tasks[which] != task) ++which;
  if (which == kTaskCount) return;
  const EntryUpdateBatch& batch = m_batches[which];
  const u32 count = m_entries.Count();
  for (u32 i = batch.first; i < batch.first + batch.count && i < count; ++i) {
    Entry* entry = m_entries[i];
    if (entry->entity == nullptr) continue;
    if (PartitionStamp(entry->component) == entry->changeStamp) continue;
    entry->pendingNode = NodeFor(*entry, true);
  }
}

// An entry whose entity is gone is freed and the last entry takes its
// place, so the caller looks at index `i` again.
bool EntityPartition::DropIfRemoved(u32 i) {
  Entry* entry = m_entries[i];
  if (entry->entity != nullptr) return false;
  FreeEntry(entry);
  m_entries[i] = m_entries[m_entries.Count() - 1];
  m_entries.SetCount(m_entries.Count() - 1);
  return true;
}

void EntityPartition::ApplyResults() {
  u32 i = 0;
  while (i < m_entries.Count()) {
    if (DropIfRemoved(i)) continue;
    Entry* entry = m_entries[i];
    if (entry->pendingNode == kNoNode) entry->pendingNode = NodeFor(*entry, false);
    if (entry->pendingNode != entry->node && m_tree != nullptr)
      m_tree->MoveItem(entry->node, entry, entry->pendingNode);
    entry->node = entry->pendingNode;
    entry->changeStamp = PartitionStamp(entry->component);
    ++i;
  }
}

void EntityPartition::UpdateSerial() {
  m_updatePending = false;
  ++m_updateCount;
  u32 i = 0;
  while (i < m_entries.Count()) {
    if (DropIfRemoved(i)) continue;
    Entry* entry = m_entries[i];
    const u32 stamp = PartitionStamp(entry->component);
    if (stamp != entry->changeStamp || entry->pendingNode == kNoNode) {
      entry->pendingNode = NodeFor(*entry, true);
      if (entry->pendingNode == kNoNode) entry->pendingNode = NodeFor(*entry, false);
      if (entry->pendingNode != entry->node && m_tree != nullptr)
        m_tree->MoveItem(entry->node, entry, entry->pendingNode);
      entry->node = entry->pendingNode;
      entry->changeStamp = stamp;
    }
    ++i;
  }
}

// --- Query ------------------------------------------------------------------

namespace {

// Whether the entry's bounding sphere, raised by its half height, at `p`
// reaches the query sphere (c, radius), all in fixed point.
bool PartitionReaches(const EntityPartition::Entry& entry, const vec3& p, s64 cx, s64 cy, s64 cz, s64 radius) {
  s64 px = 0, py = 0, pz = 0;
  if (!PartitionFixed(p.x, &px) || !PartitionFixed(p.y, &py) || !PartitionFixed(p.z, &pz)) return false;
  // Kept inside 64 bits: past 2^30 on an axis the distance is longer than
  // any reach below 2^31, and a reach of 2^31 or more covers every
  // distance that is left.
  const s64 dx = px - cx;
  const s64 dy = py + entry.halfHeight - cy;
  const s64 dz = pz - cz;
  const s64 reach = radius + entry.boundingRadius;
  const s64 limit = s64(1) << 30;
  const bool far = dx > limit || dx < -limit || dy > limit || dy < -limit || dz > limit || dz < -limit;
  if (far) {
    if (reach < (s64(1) << 31)) return false;
    // Both sides past 2^30: compare in floating point, which keeps the
    // order of such large values.
    const double fx = double(dx), fy = double(dy), fz = double(dz), fr = double(reach);
    return fr * fr >= fx * fx + fy * fy + fz * fz;
  }
  return reach >= (s64(1) << 31) || reach * reach >= dx * dx + dy * dy + dz * dz;
}

}  // namespace

u32 EntityPartition::Query(const Sphere& sphere, Array<Entity*>& out, u32 word) {
  out.SetCount(0);
  if (m_tree == nullptr) return 0;
  InlineArray<void*, 128> candidates;
  m_tree->QueryCircle(sphere.centre.x, sphere.centre.z, sphere.radius, candidates);
  out.Reserve(candidates.Count());
  const u32* table = GetCollisionMatrix();
  s64 cx = 0, cy = 0, cz = 0;
  if (!PartitionFixed(sphere.centre.x, &cx) || !PartitionFixed(sphere.centre.y, &cy) ||
      !PartitionFixed(sphere.centre.z, &cz))
    return 0;
  const s64 radius = PartitionFixedLength(sphere.radius);
  // The candidates' entries and components lie all over memory: their
  // loads are issued in flat passes that do not wait on each other before
  // any test branches on them. The tree holds the entries themselves,
  // which never move: no look-up by entity. An entry leaves its node when
  // it is removed.
  constexpr u32 kRun = 128;
  const u32 count = candidates.Count();
  CoPhysics* components[kRun];
  u32 words[kRun];
  for (u32 first = 0; first < count; first += kRun) {
    const u32 n = count - first < kRun ? count - first : kRun;
    for (u32 i = 0; i < n; ++i) components[i] = static_cast<const Entry*>(candidates[first + i])->component;
    for (u32 i = 0; i < n; ++i) words[i] = components[i]->GetCollisionWord();
    for (u32 i = 0; i < n; ++i) {
      if (!CollisionTest(word, words[i], table)) continue;
      const Entry& entry = *static_cast<const Entry*>(candidates[first + i]);
      if (PartitionReaches(entry, components[i]->GetWorldPosition(), cx, cy, cz, radius)) out.PushBack(entry.entity);
    }
  }
  return out.Count();
}
