// Terrain: once the level is in, the ground is probed on both sides of
// three tile borders where the sample relief crosses them (a hill, a ramp
// and a bank steeper than 40 degrees): the heights run on without a step
// because each tile's last column and row are its neighbours' first.
#include <cmath>
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"

namespace {

struct TerrainProbe {
  const char* what;
  f32 x;
  f32 z;
};

// The borders lie at x = +-32.5 and z = 32.5 (64-unit tiles whose bodies
// sit half a unit past their centres).
constexpr TerrainProbe kTerrainProbes[] = {
    {"hill", 31.5f, -16},  {"hill", 32.5f, -16},   {"hill", 33.5f, -16},   {"ramp", -18, 31.5f}, {"ramp", -18, 32.5f},
    {"ramp", -18, 33.5f},  {"bank", -31.5f, -16},  {"bank", -32.5f, -16},  {"bank", -33.5f, -16},
};

class TerrainTourStep : public TourStep {
public:
  const char* GetName() const override { return "terrain"; }
  void OnGameStarted(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* game = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    PhysicsWorld* physics = game != nullptr ? game->GetPhysicsWorld() : nullptr;
    if (physics == nullptr) return;
    for (const TerrainProbe& probe : kTerrainProbes) {
      vec3 normal(0, 1, 0);
      f32 height = 0;
      if (!physics->GetGroundHeightAndNormal(vec3(probe.x, 100, probe.z), &normal, &height, true)) {
        std::fprintf(context.out, "Terrain: %s at (%g, %g): no ground\n", probe.what, double(probe.x),
                     double(probe.z));
        continue;
      }
      const f64 slope = std::acos(f64(normal.y > 1 ? 1 : normal.y)) * 180.0 / 3.14159265358979323846;
      std::fprintf(context.out, "Terrain: %s at (%g, %g): ground %.3f, slope %.1f degrees\n", probe.what,
                   double(probe.x), double(probe.z), double(height), slope);
    }
    std::fflush(context.out);
  }
};

}  // namespace

TourStep* MakeTerrainTourStep() { return new TerrainTourStep; }
