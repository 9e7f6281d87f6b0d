#include "physics/physics_hooks_adapter.h"

#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/physics_world.h"

namespace {

class PhysicsWorldHooks : public PhysicsHooks {
public:
  PhysicsWorld* CreateWorld(const f32 boundsMin[3], const f32 boundsMax[3], s32 worldIndex) override {
    return new PhysicsWorld(vec3(boundsMin[0], boundsMin[1], boundsMin[2]),
                            vec3(boundsMax[0], boundsMax[1], boundsMax[2]), worldIndex);
  }
  void DestroyWorld(PhysicsWorld* world) override { delete world; }
  void StepWorld(PhysicsWorld* world, f32 dt) override {
    if (world != nullptr) world->Step(dt);
  }
  bool IsStepping(PhysicsWorld* world) override { return world != nullptr && world->IsStepping(); }
  void* GetTileManager(PhysicsWorld* world) override {
    return world != nullptr ? static_cast<void*>(world->GetTileManager()) : nullptr;
  }
};

PhysicsWorldHooks g_physicsWorldHooks;

}  // namespace

void InstallPhysicsHooks() { SetPhysicsHooks(&g_physicsWorldHooks); }

void RemovePhysicsHooks() { SetPhysicsHooks(nullptr); }
