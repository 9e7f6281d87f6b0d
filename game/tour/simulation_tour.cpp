// The simulation: the frames the program ran and the steps each world took
// in them, printed before the worlds go.
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

class SimulationTourStep : public TourStep {
public:
  const char* GetName() const override { return "simulation"; }
  void OnFinishing(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    u32 steps[4] = {};
    for (s32 i = 0; i < 4; ++i) {
      SimWorld* world = simulation != nullptr ? simulation->GetWorld(i) : nullptr;
      steps[i] = world != nullptr ? world->GetStepCount() : 0;
    }
    std::fprintf(context.out,
                 "Simulated %u frames: WORLD_Game %u, WORLD_FX %u, WORLD_Debug %u, WORLD_Anvilworks %u steps\n",
                 context.app.GetFramesRun(), steps[0], steps[1], steps[2], steps[3]);
  }
};

}  // namespace

TourStep* MakeSimulationTourStep() { return new SimulationTourStep; }
