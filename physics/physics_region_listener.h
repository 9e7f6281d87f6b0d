// PhysicsRegionListener: a trigger region or linear cast of the world
// interaction code, as the physics layer sees it when its ghost body (user
// pointer: the listener's component; collision flag 0x800 or 0x1000)
// leaves the physics box and comes back. Flag 0x800 marks a listener that
// also gives its region box.
//
// The interaction components implement it next to Component; the body's
// user pointer finds it. Threads: the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/math/vector.h"

class btCollisionObject;

class PhysicsRegionListener {
public:
  virtual ~PhysicsRegionListener() = default;

  // The box the region covers, in world coordinates.
  virtual void GetRegionBox(vec3& boxMin, vec3& boxMax) = 0;
  // Drops its current world and contacts; takes them up again.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
};

// The listener a body belongs to: its user pointer's component when that
// is a listener and the body carries flag 0x800 or 0x1000; else null.
PhysicsRegionListener* GetRegionListener(const btCollisionObject* body);
