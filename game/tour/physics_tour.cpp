// Physics: the steps the game world's physics world took and the bodies it
// found leaving its box, printed before the worlds go.
#include <cstdio>

#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"

namespace {

class PhysicsTourStep : public TourStep {
public:
  const char* GetName() const override { return "physics"; }
  void OnFinishing(TourContext& context) override {
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* game = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    const PhysicsWorld* physics = game != nullptr ? game->GetPhysicsWorld() : nullptr;
    if (physics == nullptr) return;
    std::fprintf(context.out, "Physics: the game world stepped %u times, %u bodies left its box\n",
                 physics->GetStepCount(), physics->GetOutOfBoundsCount());
  }
};

}  // namespace

TourStep* MakePhysicsTourStep() { return new PhysicsTourStep; }
