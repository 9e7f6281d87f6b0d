// ResourceSimHooks: what the simulation manager's shutdown asks of the
// resource system: Rs_InstanceMgr::UnloadTypes(category mask, only
// unloadable), called with the mask 12 and 1.
//
// The object model holds one registration slot for this interface
// (SetResourceSimHooks, object/simulation/simulation_hooks.h) that starts with an
// instance of this class, which unloads nothing. The resource system
// installs its adapter at start-up and keeps it alive until after the
// simulation manager's shutdown (null restores the default).
//
// Threads: the main thread.
// Failures: none reported.
#pragma once

#include "core/types.h"

class ResourceSimHooks {
public:
  virtual ~ResourceSimHooks() = default;

  virtual void UnloadTypes(u32 categoryMask, bool onlyUnloadable) {
    (void)categoryMask;
    (void)onlyUnloadable;
  }
};
