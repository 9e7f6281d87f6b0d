// EntityPartition: the game world's spatial index of physical entities, a
// square of `side` units around a centre on x and z. This holds what the
// world's step and the tile manager need of it today: its area, its
// per-step deferred update and the suspended mark under which that update
// waits (while the tile manager moves the physics origin) until
// UpdateSerial runs it; and which entities it holds (one entry each,
// added on a physics component's attach in the game world, taken out on
// its detach).
//
// Ownership: created and destroyed through the physics hooks for the
// simulation world that owns it. Threads: the thread that steps the
// worlds. Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class Entity;

class EntityPartition {
public:
  EntityPartition(f32 centreX, f32 centreZ, f32 side) : m_centreX(centreX), m_centreZ(centreZ), m_side(side) {}

  void Recentre(f32 x, f32 z) {
    m_centreX = x;
    m_centreZ = z;
  }
  // The per-step update; while suspended it is only remembered.
  void Update();
  // Runs the update now, pending or not.
  void UpdateSerial();

  // One entry per entity: a second Add changes nothing.
  void Add(Entity* entity);
  void Remove(Entity* entity);
  // The entity's bounds or place changed; nothing for an unknown entity.
  void UpdateEntry(Entity* entity) { (void)entity; }
  u32 GetEntryCount() const { return m_entities.Count(); }
  bool Contains(const Entity* entity) const;

  void SetSuspended(bool suspended) { m_suspended = suspended; }
  bool IsSuspended() const { return m_suspended; }
  bool HasPendingUpdate() const { return m_updatePending; }
  u32 GetUpdateCount() const { return m_updateCount; }
  f32 GetCentreX() const { return m_centreX; }
  f32 GetCentreZ() const { return m_centreZ; }
  f32 GetSide() const { return m_side; }

private:
  f32 m_centreX;
  f32 m_centreZ;
  f32 m_side;
  bool m_suspended = false;
  bool m_updatePending = false;
  u32 m_updateCount = 0;
  Array<Entity*> m_entities{kMEMTAG_PhysicsRuntime};
};
