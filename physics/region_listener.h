// RegionListener: a volume of the physics world whose overlaps the physics
// library tracks as they happen: a pair-caching ghost (NotifyGhost,
// notify_ghost.h) tells its region when an overlapping pair begins or ends;
// the region keeps pending entered and exited lists for its subscribers,
// rebuilds the list of entities its shape really touches on request, and
// keeps the ghost where the region should be (following an entity, or at a
// transform set by its user).
//
// Three kinds:
// - box region (simulation world, box): collision word 25, a box shape of
//   the box's size owned by the region; only the size counts, the box sits
//   centred on the region's translation and never turns;
// - shape region (team mode, query number, transform, convex shape, world,
//   team, outside permission): the given shape (not owned) at the full
//   transform;
// - ghost region: takes over a ghost (and its shape) made by its user.
// The ghost carries the no-contact-response flag and the game flags 0x80,
// 0x800 (region), and 0x8000 with the outside permission; its user pointer
// is the region (as a PhysicsRegionListener). A region without the
// outside permission whose bounds leave the world is handed to the tile
// manager's out-of-bounds tracking and sees nothing until the manager
// returns it (OnLeftWorld, OnReturnedToWorld).
//
// Stepping: PreStep and PostStep work on one step in (update interval + 1).
// PreStep follows the entity when its transform-chain change stamp moved
// and moves the ghost; PostStep hands the pending lists, each sorted by
// entity name in descending byte order, to the subscribers (last first),
// unless the region is quiet. An entity that comes and goes within one
// step is reported neither way. RefreshOverlaps lists each touching entity
// once, sorted by name hash descending (equal hashes by text, descending);
// a box region rebuilds only after an overlap changed.
//
// Ownership: the region registers with the physics listeners; it owns its
// ghost, and its shape in box and ghost mode. Threads: the overlap
// callbacks may run while the world steps and take the listener's mutex;
// everything else runs between steps. Failures: a world without dynamics
// takes no ghost; the region then overlaps nothing.
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "physics/physics_listener.h"
#include "physics/physics_region_listener.h"
#include "physics/physics_world.h"

class Entity;
class NotifyGhost;
class SimWorld;
class btBroadphaseProxy;
class btCollisionShape;

class RegionListener : public PhysicsListener, public PhysicsRegionListener {
public:
  // The ghost-listener side, called by the ghost while the world steps.
  class GhostListener {
  public:
    virtual void OnOverlapBegin(btBroadphaseProxy* other) = 0;
    virtual void OnOverlapEnd(btBroadphaseProxy* other) = 0;
    virtual ~GhostListener() = default;
  };

  // Box region.
  RegionListener(SimWorld* world, const Box3& box);
  RegionListener(PhysicsWorld* world, const Box3& box);
  // Shape region.
  RegionListener(u32 teamMode, u32 query, const mat4& transform, btCollisionShape* shape, SimWorld* world, u32 team,
                 bool allowOutsideBroadphase);
  RegionListener(u32 teamMode, u32 query, const mat4& transform, btCollisionShape* shape, PhysicsWorld* world,
                 u32 team, bool allowOutsideBroadphase);
  // Ghost region over a ghost made by the user.
  RegionListener(u32 query, const vec3& position, NotifyGhost* ghost, SimWorld* world);
  // The same in a bare physics world.
  RegionListener(u32 query, const vec3& position, NotifyGhost* ghost, PhysicsWorld* world);
  ~RegionListener() override;

  btCollisionObject* GetCollisionObject() override;
  void PreStep() override;
  void PostStep() override;
  void SetEnabled(bool enabled) override;
  void OnFilterChanged(u32 oldWord, u32 newWord) override;

  // Follows the entity's transform from now on (identity offset).
  void AttachToEntity(Entity* entity);
  Entity* GetFollowedEntity() { return m_followed.Get(); }
  // Identity rotation at the position; marked changed when it differs.
  void SetRegionPosition(const vec3& position);
  // The translation only, without marking the region changed.
  void SetTranslation(const vec3& position);
  // Moves the ghost to the region transform (and its broadphase box).
  void UpdateGhostTransform();
  // The entities the region's shape touches (see the file comment).
  const Array<EntityInfo>& RefreshOverlaps();
  const Array<EntityInfo>& GetCurrentOverlaps() const { return m_overlaps; }
  // Moves the current overlap list into `out` (which is emptied first).
  void TakeCurrentOverlaps(Array<EntityInfo>& out);
  // World box of the ghost.
  Box3 GetGhostBounds() const;

  void SetDirty() { m_dirty = true; }
  bool IsDirty() const { return m_dirty; }
  bool IsResetRequested() const { return m_resetRequested; }
  void SetUpdateInterval(u32 interval) { m_updateInterval = s32(interval); }
  NotifyGhost* GetGhost() const { return m_ghost; }
  bool IsRegistered() const { return m_registeredWorld != nullptr; }
  const mat4& GetTransform() const { return m_transform; }
  bool IsTransformChanged() const { return m_transformChanged; }
  bool IsBoxMode() const { return m_boxMode; }
  const Array<const btCollisionObject*>& GetOverlappingRegions() const { return m_regions; }
  // Overlap reports received since the region was made.
  u32 GetOverlapEventCount() const { return m_overlapEvents; }

  // The tile manager's out-of-bounds tracking.
  void GetRegionBox(vec3& boxMin, vec3& boxMax) override;
  void OnLeftWorld() override;
  void OnReturnedToWorld() override;

private:
  class Notifications;
  friend class Notifications;

  void MakeBoxGhost();
  void MakeShapeGhost(u32 teamMode, u32 query, btCollisionShape* shape, u32 team);
  // Takes a ghost made elsewhere as this region's, at `position`, with its own collision word.
  void AdoptGhost(u32 query, const vec3& position);
  void InitGhost();
  void AddToPhysicsWorld();
  void SyncToEntity(bool force);
  void HandleMoved();
  void OverlapChanged(btBroadphaseProxy* other, bool begin);

  bool m_dirty = true;
  bool m_resetRequested = false;
  bool m_transformChanged = false;
  bool m_allowOutside = false;
  Array<EntityInfo> m_overlaps{kMEMTAG_Container};
  Array<const btCollisionObject*> m_regions{kMEMTAG_Container};
  Array<EntityInfo> m_entered{kMEMTAG_Container};
  Array<EntityInfo> m_exited{kMEMTAG_Container};
  mat4 m_transform = mat4::Identity();
  PhysicsWorld* m_registeredWorld = nullptr;
  NotifyGhost* m_ghost = nullptr;
  bool m_boxMode = false;
  Box3 m_box;
  bool m_ownsGhost = true;
  bool m_ownsShape = false;
  EntityRef m_followed;
  mat4 m_localOffset = mat4::Identity();
  u64 m_lastStamp = 0;
  s32 m_updateInterval = 0;
  s32 m_countdown = 0;
  u32 m_overlapEvents = 0;
  Notifications* m_notifications = nullptr;
};
