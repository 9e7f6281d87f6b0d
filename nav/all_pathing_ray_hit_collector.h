// KWAllPathingRayHitCollector: the ray callback of the terrain cells'
// physics rebuild. It keeps every hit the pathing rules count
// (physics/pathing_solid.h), up to 16 a ray, with the hit fraction, the
// normal, a counted reference to the owner entity and the height limit
// under which a hit blocks a cell; at the 16th it cuts the ray short.
//
// Ownership: the collector holds its references until it is destroyed.
// Threads: one ray at a time per collector; rays through one world may
// run on several threads while nothing steps it. Failures: a world
// without dynamics gives no hits.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "object/entity/entity_ref.h"

class PhysicsWorld;

class KWAllPathingRayHitCollector : public btCollisionWorld::RayResultCallback {
public:
  static constexpr u32 kMaxHits = 16;
  static constexpr f32 kHeightLimit = 5.0f;

  struct Hit {
    const btCollisionObject* object = nullptr;
    f32 fraction = 1.0f;
    vec3 normal;
    EntityRef entity;
    f32 heightLimit = kHeightLimit;
  };

  explicit KWAllPathingRayHitCollector(const PhysicsWorld* world);
  ~KWAllPathingRayHitCollector() override;
  KWAllPathingRayHitCollector(const KWAllPathingRayHitCollector&) = delete;
  KWAllPathingRayHitCollector& operator=(const KWAllPathingRayHitCollector&) = delete;

  // Casts from one world point to another through the world's collision
  // world (in its local frame), collecting the hits in the order the
  // library reports them.
  void CastRay(const vec3& from, const vec3& to);
  Array<Hit>& GetHits() { return m_hits; }

  // Every object is offered: the pathing rules decide, not the filter.
  bool needsCollision(btBroadphaseProxy* proxy) const override;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override;

private:
  const PhysicsWorld* m_world;
  Array<Hit> m_hits{kMEMTAG_PhysicsRuntime};
};

template <>
struct IsRelocatable<KWAllPathingRayHitCollector::Hit> : std::true_type {};
