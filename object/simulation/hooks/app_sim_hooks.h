// AppSimHooks: what the simulation manager's shutdown asks of the
// application's developer tools: deleting every per-entity debug overlay
// record (DebugRenderList::DeleteAll) before the known domains go.
//
// The object model holds one registration slot for this interface
// (SetAppSimHooks, object/simulation/simulation_hooks.h) that starts with an instance
// of this class, which has no records to delete. The application installs
// its adapter at start-up and keeps it alive until after the simulation
// manager's shutdown (null restores the default).
//
// Threads: the main thread.
// Failures: none reported.
#pragma once

class AppSimHooks {
public:
  virtual ~AppSimHooks() = default;

  virtual void DeleteDebugRenderRecords() {}
};
