/*
 * Connects the simulation's hook interfaces to the physics classes. InstallPhysicsHooks registers
 * the hook object that forwards calls to worlds, components and partitions, the foot ground probe
 * and the standing-height lookup; RemovePhysicsHooks takes the same three out. The hook object
 * keeps no list of the worlds and partitions it creates, so the caller has to hand each back to
 * the matching destroy call. The collision table is the one piece of state it holds.
 */
#include "physics/physics_hooks_adapter.h"

#include "effects/co_render_mesh.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_physics.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter.h"
#include "physics/entity_partition.h"
#include "physics/foot_ground_probe_physics.h"
#include "physics/physics_listener.h"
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
  void EndStepUpdate(PhysicsWorld* world) override {
    if (world != nullptr) world->UpdateTiles();
  }
  void ApplyPendingChanges(Component* physics) override {
    // The caller passes a plain Component, so the type is checked before the cast; another kind of
    // component is left alone.
    if (physics != nullptr && IsA(physics->GetType(), CoPhysics::GetStaticType()))
      static_cast<CoPhysics*>(physics)->ApplyPendingChanges();
  }
  // The world picks the characters by exact class name.
  void CharacterStep(Component* character, f32 dt) override {
    // No type check is made here: the cast relies on the caller having picked a
    // CoPhysicsCharacter.
    if (character != nullptr) static_cast<CoPhysicsCharacter*>(character)->Tick(dt);
  }
  EntityPartition* CreatePartition(f32 centreX, f32 centreZ, f32 side) override {
    return new EntityPartition(centreX, centreZ, side);
  }
  void RecentrePartition(EntityPartition* partition, f32 x, f32 y, f32 z) override {
    (void)y;
    if (partition != nullptr) partition->Recentre(x, z);
  }
  void QueuePartitionUpdate(EntityPartition* partition, TaskDispatcher* jobs) override {
    if (partition != nullptr) partition->Update(jobs);
  }
  void DestroyPartition(EntityPartition* partition) override { delete partition; }
  void SetRigidBodyScale(Component* transform, f32 scale) override {
    // Only a rigid body takes the scale; null or a component of another type passes without
    // effect.
    if (transform != nullptr && IsA(transform->GetType(), CoPhysicsRigidBody::GetStaticType()))
      static_cast<CoPhysicsRigidBody*>(transform)->SetUniformScale(scale);
  }
  void RunListenersPreStep() override { RunPhysicsListenersPreStep(); }
  void RunListenersPostStep() override { RunPhysicsListenersPostStep(); }

  // The simulation start-up's holder of the collision table. A table that
  // exists already (built by whoever started first) is used, not replaced.
  void InitGlobals() override {
    if (GetCollisionMatrix() == nullptr) m_collisionMatrix = BuildCollisionMatrix();
  }
  void ResetTeamCount() override { ResetCollisionMatrixTeamCount(m_collisionMatrix); }
  void ShutdownGlobals() override { FreeCollisionMatrix(&m_collisionMatrix); }

private:
  // Set only when InitGlobals built the table itself; it stays null when a table existed already.
  u32* m_collisionMatrix = nullptr;
};

// Both objects have static storage, so the pointers handed out at installation stay valid after
// InstallPhysicsHooks returns. The probe is given no world and so looks up the game's at each
// cast.
PhysicsWorldHooks g_physicsWorldHooks;
PhysicsFootGroundProbe g_footGroundProbe;

// A character in ground contact stands at its own height: what it carries
// casts its shadow down to its feet.
bool StandingGroundHeight(Entity* entity, f32* groundHeight) {
  auto* character = entity != nullptr ? entity->GetComponent<CoPhysicsCharacter>() : nullptr;
  auto* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  // A null entity ends here too, since both lookups then give null. The height is written only
  // when the answer is true.
  if (character == nullptr || transform == nullptr || !character->IsGroundState()) return false;
  *groundHeight = transform->GetWorldPosition().y;
  return true;
}

}  // namespace

void InstallPhysicsHooks() {
  SetPhysicsHooks(&g_physicsWorldHooks);
  SetFootGroundProbe(&g_footGroundProbe);
  SetRenderMeshStandingLookup(&StandingGroundHeight);
}

void RemovePhysicsHooks() {
  SetPhysicsHooks(nullptr);
  SetFootGroundProbe(nullptr);
  SetRenderMeshStandingLookup(nullptr);
}
