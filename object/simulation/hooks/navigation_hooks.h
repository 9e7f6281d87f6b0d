// NavigationHooks: the phases of a simulation step that belong to the
// navigation subsystem: the per-step data handed to the navigation
// components, the obstacle-avoidance list's batch preparation and
// completion, the movement tasks of the step, the end-of-tick work and, in
// the game world, the path obstruction, path-region and high-level search
// updates.
//
// The object model holds one registration slot for this interface
// (SetNavigationHooks, object/simulation/simulation_hooks.h) that starts with an
// instance of this class, whose phases do nothing. The navigation
// subsystem installs its adapter at start-up and keeps it alive until it
// removes it (null restores the default).
//
// Threads: called on the thread that steps the worlds; phases given the
// job dispatcher may add tasks to it, which the world finishes before the
// step goes on.
// Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class Component;
class TaskDispatcher;

class NavigationHooks {
public:
  virtual ~NavigationHooks() = default;

  // Before the CoNavigation list is ticked: the step length for every
  // navigation component.
  virtual void BeginStep(s32 worldType, f32 dt) {
    (void)worldType;
    (void)dt;
  }
  // Around the CoObstacleAvoidance list: collect the worker batches, then
  // hand them to the job dispatcher.
  virtual void PrepareObstacleAvoidance(s32 worldType, TaskDispatcher* jobs) {
    (void)worldType;
    (void)jobs;
  }
  virtual void CompleteObstacleAvoidance(s32 worldType, TaskDispatcher* jobs) {
    (void)worldType;
    (void)jobs;
  }
  // After obstacle avoidance: the movement tasks of the navigation
  // components in `navigation` (the world's CoNavigation list) that moved
  // this step hand their chosen direction and speed to locomotion, inline
  // or as tasks on `jobs`, which the world finishes right after.
  virtual void RunMovementTasks(s32 worldType, f32 dt, const Array<Component*>& navigation, TaskDispatcher* jobs) {
    (void)worldType;
    (void)dt;
    (void)navigation;
    (void)jobs;
  }
  // Game world, after the rules tick.
  virtual void EndOfTick() {}
  // Game world, at the very end of the tick: when path searching is
  // enabled and not suspended, the path obstructions, the high-level
  // graph's path regions and the high-level searches; then the per-tick
  // bookkeeping.
  virtual void UpdatePathing() {}
};
