// The lantern swing: the companion carries a lantern on a pole whose cage
// ("Cage", "Cage_Prop" on the sample rig) hangs as a pendulum
// (CoSimulation_D23_Tall on his prototype). It swings as he walks after
// the player; at exit the cage's angle from its rest direction after the
// last frame is printed, with the widest swing of the run (the walk's last
// jump moves him too far at once, and the pendulum comes to rest after it).
#include <cstdio>

#include "game/tour/skeleton_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_simulation_d23_tall.h"

namespace {

CoSimulation_D23_Tall* FindLantern() {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  Entity* companion = world != nullptr ? tour::FindCompanion(world) : nullptr;
  return companion != nullptr ? companion->GetComponent<CoSimulation_D23_Tall>() : nullptr;
}

class LanternSwingTourStep : public TourStep {
public:
  const char* GetName() const override { return "lantern swing"; }
  void OnFrame(TourContext&) override {
    CoSimulation_D23_Tall* lantern = FindLantern();
    if (lantern == nullptr || lantern->sim == nullptr) return;
    const f32 angle = lantern->GetSwingAngle();
    if (angle > m_widest) m_widest = angle;
    m_last = angle;
    m_seen = true;
  }
  void OnFinishing(TourContext& context) override {
    if (!m_seen) {
      std::fprintf(context.out, "Lantern swing: the companion carries no swinging lantern\n");
      return;
    }
    std::fprintf(context.out,
                 "Lantern swing: CorrumCompanion's cage %.2f degrees from its rest direction after the last frame, "
                 "widest %.2f\n",
                 double(m_last), double(m_widest));
  }

private:
  f32 m_widest = 0;
  f32 m_last = 0;
  bool m_seen = false;
};

}  // namespace

TourStep* MakeLanternSwingTourStep() { return new LanternSwingTourStep; }
