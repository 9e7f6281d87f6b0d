// RegionListener: a volume of the physics world whose overlaps the physics
// library tracks as they happen: a pair-caching ghost (NotifyGhost,
// notify_ghost.h) tells its region when an overlapping pair begins or ends,
// and the region keeps the ghost where it should be and lists what the
// ghost's shape really touches.
//
// This is the ghost region: it takes over a ghost made by its user (with
// its shape) at a position, under a query number as its collision word
// (group = high half, mask = low half when the ghost enters the collision
// world). The camera's sweep object is one (camera/linear_cast_shape.h).
//
// The ghost's user pointer stays null: the tile manager reaches region
// listeners through a component user pointer, and a free-standing region
// has none; its ghost moves with the origin like any collision object.
//
// Ownership: the region owns its ghost and the ghost's shape; both are
// deleted with it. It registers itself with the physics listeners and
// unregisters on destruction. Threads: the thread that steps the worlds.
// Failures: a world without dynamics takes no ghost; the region then
// overlaps nothing.
#pragma once

#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "physics/physics_listener.h"
#include "physics/physics_world.h"

class NotifyGhost;
class btBroadphaseProxy;

class RegionListener : public PhysicsListener {
public:
  // The ghost-listener side, called by the ghost while the world steps.
  class GhostListener {
  public:
    virtual void OnOverlapBegin(btBroadphaseProxy* other) = 0;
    virtual void OnOverlapEnd(btBroadphaseProxy* other) = 0;
    virtual ~GhostListener() = default;
  };

  RegionListener(u32 queryWord, const vec3& position, NotifyGhost* ghost, PhysicsWorld* world);
  ~RegionListener() override;
  RegionListener(const RegionListener&) = delete;
  RegionListener& operator=(const RegionListener&) = delete;

  void PreStep() override;

  // Identity rotation at the position; marked changed when it differs.
  void SetRegionPosition(const vec3& position);
  // Moves the ghost to the region transform (and its broadphase box).
  void UpdateGhostTransform();
  // The entities whose objects the ghost's shape touches, rebuilt from the
  // ghost's overlapping objects.
  const Array<EntityInfo>& RefreshOverlaps();

  NotifyGhost* GetGhost() const { return m_ghost; }
  PhysicsWorld* GetPhysicsWorld() const { return m_world; }
  bool IsRegistered() const { return m_registered; }
  u32 GetCollisionWord() const { return m_word; }
  const mat4& GetTransform() const { return m_transform; }
  // The translation only, without marking the region changed.
  void SetTranslation(const vec3& position);
  bool IsTransformChanged() const { return m_transformChanged; }
  // Overlap reports received since the region was made.
  u32 GetOverlapEventCount() const { return m_overlapEvents; }

private:
  class Notifications;
  friend class Notifications;

  PhysicsWorld* m_world;
  u32 m_word;
  NotifyGhost* m_ghost;
  Notifications* m_notifications;
  mat4 m_transform;
  Array<EntityInfo> m_overlaps{kMEMTAG_Container};
  u32 m_overlapEvents = 0;
  bool m_registered = false;
  bool m_transformChanged = false;
  bool m_dirty = true;
};
