/*
 * Connects the simulation's navigation hooks to the path service and the movement code by plain
 * forwarding. Graph answers go out at the end of a tick, and the path update has its own hook.
 */
#include "nav/path_system_hooks.h"

#include "nav/avoidance/co_obstacle_avoidance.h"
#include "nav/co_navigation.h"
#include "nav/path_requests.h"
#include "object/simulation/hooks/navigation_hooks.h"
#include "object/simulation/simulation_hooks.h"

namespace {

class PathSystemHooks : public NavigationHooks {
public:
  // The leading :: is needed, as the member's own name hides the global function.
  void PrepareObstacleAvoidance(s32, TaskDispatcher* jobs) override { ::PrepareObstacleAvoidance(jobs); }
  void CompleteObstacleAvoidance(s32, TaskDispatcher* jobs) override { ::CompleteObstacleAvoidance(jobs); }
  void RunMovementTasks(s32, f32 dt, const Array<Component*>& navigation, TaskDispatcher* jobs) override {
    RunNavigationMovementTasks(dt, navigation, jobs);
  }
  void EndOfTick() override { DeliverGraphResults(); }
  void UpdatePathing() override { UpdatePathService(); }
};

PathSystemHooks g_hooks;

}  // namespace

void InstallNavigationHooks() { SetNavigationHooks(&g_hooks); }

void RemoveNavigationHooks() {
  // Hooks installed by someone else are left in place.
  if (&GetNavigationHooks() == &g_hooks) SetNavigationHooks(nullptr);
}
