/*
 * Answers the foot ground ray with the closest static hit, in the given world or else the game's
 * current one.
 */
#include "physics/foot_ground_probe_physics.h"

#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

bool PhysicsFootGroundProbe::CastStatic(const vec3& from, const vec3& to, vec3* point, vec3* normal) {
  PhysicsWorld* world = m_world;
  if (world == nullptr) {
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* game = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    world = game != nullptr ? game->GetPhysicsWorld() : nullptr;
  }
  if (world == nullptr) return false;
  CastResult hit;
  if (!world->RayCastClosest(u32(kQUERY_Static), from, to, &hit, nullptr)) return false;
  // Only the point and the normal are passed on, so the hit's entity is let go here.
  hit.entity.Release();
  *point = hit.point;
  *normal = hit.normal;
  return true;
}
