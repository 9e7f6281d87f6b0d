#include "nav/path_system_hooks.h"

#include "nav/path_requests.h"
#include "object/simulation/hooks/navigation_hooks.h"
#include "object/simulation/simulation_hooks.h"

namespace {

class PathSystemHooks : public NavigationHooks {
public:
  void EndOfTick() override { DeliverGraphResults(); }
  void UpdatePathing() override { UpdatePathService(); }
};

PathSystemHooks g_hooks;

}  // namespace

void InstallNavigationHooks() { SetNavigationHooks(&g_hooks); }

void RemoveNavigationHooks() {
  if (&GetNavigationHooks() == &g_hooks) SetNavigationHooks(nullptr);
}
