// PhysicsHooks: what the simulation worlds and the simulation manager ask
// of the physics subsystem: one physics world per simulation world (the
// game and arena worlds have one), its step and stepping flag, its
// shutdown and end-of-step update, the physics components' pending changes
// and character step, the physics listeners' pre- and post-step calls, the
// entity partition, the physics library's global state, and the scale of
// a rigid body placed by entity construction.
//
// The object model holds one registration slot for this interface
// (SetPhysicsHooks, object/simulation/simulation_hooks.h) that starts with an instance
// of this class: no physics worlds, no partitions, nothing to apply, no
// listeners. The physics subsystem installs its
// adapter at start-up, before the simulation manager creates its worlds,
// and keeps it alive until the worlds are gone (null restores the default).
//
// Ownership: a PhysicsWorld or EntityPartition handed out by Create* is
// owned by the simulation world that asked for it and given back through
// the matching Destroy*.
// Threads: called on the thread that steps the worlds; QueuePartitionUpdate
// may add tasks that run on the world's workers.
// Failures: Create* may answer null; the world then has none.
#pragma once

#include "core/types.h"

class Component;
class Entity;
class EntityPartition;
class PhysicsWorld;
class TaskDispatcher;

class PhysicsHooks {
public:
  virtual ~PhysicsHooks() = default;

  // PhysicsWorld(bounds, index): the game world's (index 0) has a dynamics
  // world with gravity (0, -10, 0) over the bounds' extent.
  virtual PhysicsWorld* CreateWorld(const f32 boundsMin[3], const f32 boundsMax[3], s32 worldIndex) {
    (void)boundsMin;
    (void)boundsMax;
    (void)worldIndex;
    return nullptr;
  }
  virtual void DestroyWorld(PhysicsWorld* world) { (void)world; }
  // Sets the world's stepping flag, advances its dynamics world (when it
  // has one) by dt, clears the flag.
  virtual void StepWorld(PhysicsWorld* world, f32 dt) {
    (void)world;
    (void)dt;
  }
  // Whether the world is inside StepWorld.
  virtual bool IsStepping(PhysicsWorld* world) {
    (void)world;
    return false;
  }
  // Run by SimWorld::Shutdown.
  virtual void ShutdownWorld(PhysicsWorld* world) { (void)world; }
  // Run at the end of every step of the world that owns it.
  virtual void EndStepUpdate(PhysicsWorld* world) { (void)world; }
  // The tile manager the world holds, or null.
  virtual void* GetTileManager(PhysicsWorld* world) {
    (void)world;
    return nullptr;
  }

  // CoPhysics::ApplyPendingChanges for a CoPhysics or CoPhysicsRigidBody.
  virtual void ApplyPendingChanges(Component* physics) { (void)physics; }
  // The per-step update of a component whose class is exactly
  // CoPhysicsCharacter.
  virtual void CharacterStep(Component* character, f32 dt) {
    (void)character;
    (void)dt;
  }
  // A transform component placed with a scale other than 1: when it is a
  // rigid body (CoPhysicsRigidBody) its body scale becomes `scale` and,
  // when it already has a physics body, the body is rebuilt with it; any
  // other transform is left alone.
  virtual void SetRigidBodyScale(Component* transform, f32 scale) {
    (void)transform;
    (void)scale;
  }
  // The process-wide physics listeners, each run from the last listener to
  // the first (a listener may remove itself); game world only.
  virtual void RunListenersPreStep() {}
  virtual void RunListenersPostStep() {}

  // EntityPartition(centre x, centre z, side).
  virtual EntityPartition* CreatePartition(f32 centreX, f32 centreZ, f32 side) {
    (void)centreX;
    (void)centreZ;
    (void)side;
    return nullptr;
  }
  virtual void RecentrePartition(EntityPartition* partition, f32 x, f32 y, f32 z) {
    (void)partition;
    (void)x;
    (void)y;
    (void)z;
  }
  // Queues the partition's update on the world's job dispatcher.
  virtual void QueuePartitionUpdate(EntityPartition* partition, TaskDispatcher* jobs) {
    (void)partition;
    (void)jobs;
  }
  virtual void DestroyPartition(EntityPartition* partition) { (void)partition; }

  // SimulationManager::Init: the physics library's aligned-allocation hooks
  // and the team-relation (collision filter) table.
  virtual void InitGlobals() {}
  // SimulationManager::UnloadLevel: the table's team count back to 13.
  virtual void ResetTeamCount() {}
  // SimulationManager::Shutdown: the table freed, the hooks removed.
  virtual void ShutdownGlobals() {}
};
