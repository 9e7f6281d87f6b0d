// PhysicsRegionListener: a region of the physics world (a trigger region or
// a linear cast) as the tile manager sees it when its ghost (collision flag
// 0x800 or 0x1000; user pointer: the listener) leaves the physics box and
// comes back. Flag 0x800 marks a listener that also gives its region box.
//
// RegionListener implements it. Threads: the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/math/vector.h"

class btCollisionObject;

class PhysicsRegionListener {
public:
  virtual ~PhysicsRegionListener() = default;

  // The box the region covers, in world coordinates.
  virtual void GetRegionBox(vec3& boxMin, vec3& boxMax) = 0;
  // The ghost was taken out of the collision world: the region drops its
  // world and contacts; and was put back: it takes them up again.
  virtual void OnLeftWorld() = 0;
  virtual void OnReturnedToWorld() = 0;
};

// The listener a body belongs to: its user pointer when the body carries
// flag 0x800 or 0x1000; else null.
PhysicsRegionListener* GetRegionListener(const btCollisionObject* body);
