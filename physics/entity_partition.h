// EntityPartition: the game world's spatial index of physical entities.
// Every entity with a physics component has one entry that remembers the
// component, its radii in fixed point (world units x 16384) and the node
// of a loose quad tree of depth 6 over a square of `side` units around a
// centre on x and z. Once per tick Update moves the entries whose transform
// chain changed to their new nodes, on three worker tasks when there are 17
// entries or more; Query returns the entities within a sphere that a
// collision word sees.
//
// Entries live in blocks of 3,072 that never move (the first reserved at
// creation), so the tree's nodes hold the entries themselves; a removed
// entry leaves its node at once and is recycled at the next update. While
// suspended (the tile manager moving the origin) the tree is not touched:
// entries added or changed meanwhile wait without node until UpdateSerial
// places them.
//
// Ownership: created and destroyed through the physics hooks for the
// simulation world that owns it; the entries point at entities and
// components they do not own (a physics component takes its entity out on
// detach). Threads: the thread that steps the worlds; the update's tasks
// only read the tree and write their own entries' pending nodes. Failures:
// an entry that cannot be allocated is not added; coordinates that are not
// numbers or lie outside the square belong to the tree's root.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/threads/task_dispatcher.h"
#include "core/types.h"

class CoPhysics;
class Entity;
class QuadTree;
struct Sphere;

class EntityPartition {
public:
  static constexpr u32 kEntriesPerBlock = 3072;
  static constexpr s32 kTreeDepth = 6;
  static constexpr u32 kTaskCount = 3;
  // Fewer entries than this stay on the calling thread.
  static constexpr u32 kParallelEntries = 17;
  static constexpr s32 kPruneInterval = 30;
  static constexpr u16 kNoNode = 0xFFFF;

  struct Entry {
    Entity* entity = nullptr;
    CoPhysics* component = nullptr;
    s32 horizontalRadius = 0;
    s32 boundingRadius = 0;
    s32 halfHeight = 0;
    u16 node = kNoNode;
    u16 pendingNode = kNoNode;
    u32 changeStamp = 0;
    s32 nextFree = -1;
    u32 slot = 0;
  };
  struct EntryUpdateBatch {
    EntityPartition* partition = nullptr;
    u32 first = 0;
    u32 count = 0;
  };

  EntityPartition(f32 centreX, f32 centreZ, f32 side);
  ~EntityPartition();
  EntityPartition(const EntityPartition&) = delete;
  EntityPartition& operator=(const EntityPartition&) = delete;

  // A new tree of the same side at the new centre; every entry is placed
  // again at the next update.
  void Recentre(f32 x, f32 z);

  // One entry per entity: a second Add changes nothing.
  void Add(Entity* entity);
  void Remove(Entity* entity);
  // The entity's bounds changed; nothing for an unknown entity.
  void UpdateEntry(Entity* entity);

  // The per-tick update, on `jobs` when given and there are enough entries;
  // while suspended it is only remembered.
  void Update(TaskDispatcher* jobs = nullptr);
  // The update on the calling thread, pending or not.
  void UpdateSerial();

  // The entities within the sphere whose words `word` sees, in the tree's
  // candidate order, into `out` (emptied first); returns their count.
  u32 Query(const Sphere& sphere, Array<Entity*>& out, u32 word);

  void SetSuspended(bool suspended) { m_suspended = suspended; }
  bool IsSuspended() const { return m_suspended; }
  bool HasPendingUpdate() const { return m_updatePending; }
  bool IsUpdating() const { return m_updating; }
  u32 GetUpdateCount() const { return m_updateCount; }
  f32 GetCentreX() const { return m_centreX; }
  f32 GetCentreZ() const { return m_centreZ; }
  f32 GetSide() const { return m_side; }

  // Inspection: the live entities, the entry list (live and removed ones
  // waiting for the next update), an entity's entry and the last update's
  // batches.
  u32 GetEntryCount() const { return m_index.Count(); }
  u32 GetListedEntryCount() const { return m_entries.Count(); }
  bool Contains(const Entity* entity) const;
  const Entry* FindEntry(const Entity* entity) const;
  u32 GetLastBatchCount() const { return m_lastBatchCount; }
  const EntryUpdateBatch& GetBatch(u32 i) const { return m_batches[i]; }
  // Its nodes' items are the entries (Entry*).
  const QuadTree* GetTree() const { return m_tree; }

private:
  Entry* NewEntry();
  void FreeEntry(Entry* entry);
  bool DropIfRemoved(u32 index);
  void BuildTree();
  // The node for the component's current place (creating nodes unless
  // `noCreate`); the root for places outside the square.
  u16 NodeFor(const Entry& entry, bool noCreate);
  void Place(Entry& entry);
  void ApplyResults();
  void RunBatch(TaskDispatcher::ThreadTask* task);

  QuadTree* m_tree = nullptr;
  f32 m_centreX;
  f32 m_centreZ;
  f32 m_side;
  bool m_suspended = false;
  bool m_updating = false;
  bool m_updatePending = false;
  s32 m_pruneCountdown = kPruneInterval;
  u32 m_updateCount = 0;
  Array<Entry*> m_entries;
  HashTable<Entity*, Entry*> m_index;
  Array<Entry*> m_blocks;
  u32 m_slotCount = 0;
  s32 m_freeHead = -1;
  EntryUpdateBatch m_batches[kTaskCount];
  TaskInstance<EntityPartition>* m_tasks[kTaskCount] = {};
  u32 m_lastBatchCount = 0;
};
