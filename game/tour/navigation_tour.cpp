// Navigation: once the level is in, the path tiles the terrain tiles
// placed in the world grid: how many are attached, their terrain and
// nav-mesh patches, the entrance pairs linked across block and tile
// borders, the nearest pathable point to the player's start, and the
// walker villager's navigation: its state, tolerances and whether it
// stands on valid path data.
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "nav/co_navigation.h"
#include "nav/high_level_graph.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/tile_nav_data.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/state_machine.h"
#include "world/level/level.h"

namespace {

class NavigationTourStep : public TourStep {
public:
  const char* GetName() const override { return "navigation"; }
  // Runs after the level step, which has the level loaded by now.
  void OnGameStarted(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    const Level* level = simulation != nullptr ? static_cast<const Level*>(simulation->GetLevel()) : nullptr;
    if (level == nullptr) return;
    const WorldGrid& grid = GetWorldGrid();
    u32 attached = 0, terrain = 0, meshes = 0, linked = 0;
    for (const TileNavData* tile : grid.loaded) {
      if (tile->IsReady()) ++attached;
      terrain += tile->terrainPatchCount;
      meshes += tile->navMeshPatchCount;
      for (const EntranceNode& entrance : tile->entrances)
        if (entrance.patch != nullptr && entrance.twin != kNavNoHandle) ++linked;
    }
    std::fprintf(context.out,
                 "Navigation: %u path tiles attached of %u placed, %u terrain and %u nav-mesh patches, %u linked "
                 "entrance pairs\n",
                 attached, grid.loaded.Count(), terrain, meshes, linked / 2);
    const vec3& start = level->GetStart();
    vec3 nearest = start;
    if (FindNearestPathablePoint(start, vec3(1, 0, 0), 0.0f, &nearest, 0.5f, 32.0f, 2.0f, 180.0f)) {
      std::fprintf(context.out, "Navigation: nearest pathable point to the player start (%g, %g, %g): (%g, %g, %g)\n",
                   double(start.x), double(start.y), double(start.z), double(nearest.x), double(nearest.y),
                   double(nearest.z));
    } else {
      std::fprintf(context.out, "Navigation: no pathable point near the player start (%g, %g, %g)\n",
                   double(start.x), double(start.y), double(start.z));
    }
    PrintWalker(context.out, simulation);
    std::fflush(context.out);
  }

private:
  static void PrintWalker(std::FILE* out, SimulationManager* simulation) {
    Entity* walker = simulation->FindEntityByName(Name::Intern(kWalker));
    CoNavigation* navigation = walker != nullptr ? walker->GetComponent<CoNavigation>() : nullptr;
    if (navigation == nullptr) {
      std::fprintf(out, "Navigation: no walker %s with a navigation\n", kWalker);
      return;
    }
    StateMachine* machine = navigation->GetStateMachine();
    KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
    std::fprintf(out,
                 "Navigation: walker %s in %s, default tolerance %g, follow distance %g, arrival %g, success %g, "
                 "%s valid path data\n",
                 kWalker, state != nullptr ? state->GetType()->Name.Text() : "no state",
                 double(navigation->DefaultDistanceTolerance), double(navigation->FollowDistance),
                 double(navigation->ArrivalTolerance), double(navigation->SuccessTolerance),
                 navigation->IsOnValidPath() ? "on" : "off");
  }

  static constexpr const char* kWalker = "Villager_Walker";
};

}  // namespace

TourStep* MakeNavigationTourStep() { return new NavigationTourStep; }
