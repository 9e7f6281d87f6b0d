/*
 * Keeps a list of the entities inside a box by asking the physics world afresh at each pre-step.
 * PreStep calls Refresh, which takes the box's place from Centre and its size from the shape built
 * in the constructor. Suspend empties the list, and Resume leaves it empty until the next Refresh.
 */
#include "game/interaction/entity_region_listener.h"

#include <btBulletCollisionCommon.h>

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_filter.h"

EntityRegionListener::EntityRegionListener(SimWorld* world, const vec3& boxMin, const vec3& boxMax)
    : m_world(world), m_min(boxMin), m_max(boxMax) {
  const vec3 half = (boxMax - boxMin) * 0.5f;
  m_shape = std::make_unique<btBoxShape>(btVector3(half.x, half.y, half.z));
  // Registered last, so the shape exists before PreStep can need it.
  RegisterPhysicsListener(this);
}

EntityRegionListener::~EntityRegionListener() { UnregisterPhysicsListener(this); }

void EntityRegionListener::AttachTo(Entity* entity) { m_attached.Assign(entity); }

vec3 EntityRegionListener::Centre() {
  if (Entity* entity = m_attached.Get())
    if (CoTransform* transform = entity->GetComponent<CoTransform>()) m_position = transform->GetWorldPosition();
  // An entity at x = 10 with a box from 0 to 4 gives 12. m_position keeps the last reading for
  // when the entity is gone.
  return m_position + (m_min + m_max) * 0.5f;
}

void EntityRegionListener::PreStep() { Refresh(); }

void EntityRegionListener::Refresh() {
  m_overlaps.SetCount(0);
  PhysicsWorld* physics = m_world != nullptr ? m_world->GetPhysicsWorld() : nullptr;
  if (physics == nullptr || m_suspended) return;
  physics->QueryRegion(m_shape.get(), Centre(), quat(), &m_overlaps, kQUERY_All);
}

void EntityRegionListener::GetRegionBox(vec3& boxMin, vec3& boxMax) {
  const vec3 centre = Centre();
  const vec3 half = (m_max - m_min) * 0.5f;
  boxMin = centre - half;
  boxMax = centre + half;
}

void EntityRegionListener::Suspend() {
  m_suspended = true;
  m_overlaps.SetCount(0);
}

void EntityRegionListener::Resume() { m_suspended = false; }
