// EntityRegionListener: an axis-aligned box of the physics world that keeps
// the list of entities overlapping it, refreshed by a region query at each
// pre-step of the physics listeners. Attached to an entity it follows that
// entity's world position (the box is relative to it). The player
// controller keeps one around the player so that nearby interactive
// entities are known without a world query of their own.
//
// Ownership: the creator owns it; it registers with the physics listeners
// on construction and unregisters on destruction. The attached entity is
// held by reference, so a gone entity leaves the box where it was.
// Threads: the thread that steps the worlds. Failures: a world without
// physics lists nothing; while suspended the list is empty and stays so.
#pragma once

#include <memory>

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "object/entity/entity_ref.h"
#include "physics/physics_listener.h"
#include "physics/physics_region_listener.h"
#include "physics/physics_world.h"

class Entity;
class SimWorld;
class btBoxShape;

class EntityRegionListener : public PhysicsListener, public PhysicsRegionListener {
public:
  EntityRegionListener(SimWorld* world, const vec3& boxMin, const vec3& boxMax);
  ~EntityRegionListener() override;
  EntityRegionListener(const EntityRegionListener&) = delete;
  EntityRegionListener& operator=(const EntityRegionListener&) = delete;

  // The box follows the entity's world position from now on (null: stays).
  void AttachTo(Entity* entity);
  Entity* GetAttachedEntity() { return m_attached.Get(); }

  void PreStep() override;
  // Queries the region now.
  void Refresh();

  void GetRegionBox(vec3& boxMin, vec3& boxMax) override;
  void Suspend() override;
  void Resume() override;

  const Array<EntityInfo>& GetOverlaps() const { return m_overlaps; }
  const vec3& GetBoxMin() const { return m_min; }
  const vec3& GetBoxMax() const { return m_max; }

private:
  vec3 Centre();

  SimWorld* m_world;
  vec3 m_min;
  vec3 m_max;
  vec3 m_position{0, 0, 0};
  EntityRef m_attached;
  std::unique_ptr<btBoxShape> m_shape;
  Array<EntityInfo> m_overlaps{kMEMTAG_Container};
  bool m_suspended = false;
};
