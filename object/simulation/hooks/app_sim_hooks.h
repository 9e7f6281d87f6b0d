// AppSimHooks: what the object model asks of the application's developer
// tools: deleting every per-entity debug overlay record
// (DebugRenderList::DeleteAll) before the known domains go at the
// simulation manager's shutdown, and adding one for an entity built from a
// prototype flagged "RegisterForDebug" (DebugRenderList::AddEntity).
//
// The object model holds one registration slot for this interface
// (SetAppSimHooks, object/simulation/simulation_hooks.h) that starts with an instance
// of this class, which keeps no records. The application installs
// its adapter at start-up and keeps it alive until after the simulation
// manager's shutdown (null restores the default).
//
// Threads: the main thread.
// Failures: none reported.
#pragma once

class Entity;

class AppSimHooks {
public:
  virtual ~AppSimHooks() = default;

  virtual void DeleteDebugRenderRecords() {}
  // Adds an overlay record for the entity unless it has one; not forced,
  // only when the entity belongs to an enabled overlay category.
  virtual void AddDebugEntity(Entity* entity, bool force) {
    (void)entity;
    (void)force;
  }
};
