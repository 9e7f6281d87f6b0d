// PhysicsWorld: the physics of one simulation world, as far as the game's
// queries reach it: the ground below a point, the surface material there,
// and the entities whose bodies overlap a sphere.
//
// No collision geometry exists yet, so this world finds no ground and no
// bodies; a world with bodies overrides the queries. The simulation world
// that asked for it through the physics hooks owns it.
//
// Threads: the thread that steps the worlds. Failures: a query that finds
// nothing answers false or an empty list.
#pragma once

#include <vector>

#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

// Query masks: what a query may hit.
enum : u32 {
  kPHYSQUERY_StaticGround = 21,
  kPHYSQUERY_Everything = 30,
};

// One entity found by a query; the reference is the caller's to release.
struct PhysicsQueryHit {
  EntityRef entity;
};

class PhysicsWorld {
public:
  virtual ~PhysicsWorld() = default;

  // True and the height of the ground below `point`.
  virtual bool GetGroundHeight(const vec3& point, f32* height, bool flag, u32 queryMask) {
    (void)point;
    (void)height;
    (void)flag;
    (void)queryMask;
    return false;
  }
  // The PhysicalMaterialType value of the ground at the point (0: none).
  virtual s32 GetSurfaceMaterial(const vec3& point) {
    (void)point;
    return 0;
  }
  // Appends a record for every entity overlapping the sphere.
  virtual void QuerySphere(u32 queryMask, const vec3& centre, f32 radius, std::vector<PhysicsQueryHit>& out) {
    (void)queryMask;
    (void)centre;
    (void)radius;
    (void)out;
  }
};
