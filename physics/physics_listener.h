// PhysicsListener: something that must run around the game world's physics
// step (trigger regions gather their contacts here). Registered listeners
// get their pre-step call before the step and their post-step call after
// the game world's tick, the last registered first.
//
// Registration does not pass ownership; a listener unregisters itself
// before it goes away, and may do so from inside its own call.
// Threads: the thread that steps the worlds. Failures: registering a
// listener twice or unregistering an unknown one changes nothing.
#pragma once

#include "core/types.h"

class PhysicsListener {
public:
  virtual ~PhysicsListener() = default;
  virtual void PreStep() {}
  virtual void PostStep() {}
};

void RegisterPhysicsListener(PhysicsListener* listener);
void UnregisterPhysicsListener(PhysicsListener* listener);
u32 GetPhysicsListenerCount();
// Every listener's call, from the last registered to the first.
void RunPhysicsListenersPreStep();
void RunPhysicsListenersPostStep();
