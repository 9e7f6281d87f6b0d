// ScopeTriggerHooks: what the tile manager asks of the scope triggers of a
// world when the game state changes or tiles are reloaded. The triggers
// live with the world-interaction components, above this library, so that
// library implements this interface and installs it at start-up.
//
// Ownership: the installer owns the object and removes it before it goes.
// Threads: the main thread. Failures: with nothing installed there are no
// scope triggers to reach; the callers go on without them.
#pragma once

#include "core/containers/array.h"

class ObjectScope;
class SimWorld;

class ScopeTriggerHooks {
public:
  virtual ~ScopeTriggerHooks() = default;
  // Every scope trigger of the world re-evaluates its scope for the
  // level's current game state, reloading it when its data changed.
  virtual void ReevaluateScopes(SimWorld* world) = 0;
  // The scopes the world's scope triggers hold now, in component order.
  virtual void CollectScopes(SimWorld* world, Array<ObjectScope*>& scopes) = 0;
};

// The installed hooks, or null.
ScopeTriggerHooks* GetScopeTriggerHooks();
void SetScopeTriggerHooks(ScopeTriggerHooks* hooks);
