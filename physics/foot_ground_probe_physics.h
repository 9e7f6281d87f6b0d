// PhysicsFootGroundProbe: the physics answer to the foot IK node's ground
// ray (anim/ik/foot_ground_probe.h): the closest hit of the static query
// (kQUERY_Static, no filter) in a physics world, by default the game
// world's. InstallPhysicsHooks installs one that follows the game world.
//
// Threads: the simulation thread, while the world does not step. Failures:
// no world, no dynamics, or no hit answer false.
#pragma once

#include "anim/ik/foot_ground_probe.h"

class PhysicsWorld;

class PhysicsFootGroundProbe : public FootGroundProbe {
public:
  // Null: the game world's physics world at each cast.
  explicit PhysicsFootGroundProbe(PhysicsWorld* world = nullptr) : m_world(world) {}
  bool CastStatic(const vec3& from, const vec3& to, vec3* point, vec3* normal) override;

private:
  PhysicsWorld* m_world;
};
