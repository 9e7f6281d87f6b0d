// The climate: the game world's clock, its layers and the lighting they
// blend, printed at exit.
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "world/climate/climate_manager.h"
#include "world/climate/climate_report.h"

namespace {

class ClimateTourStep : public TourStep {
public:
  const char* GetName() const override { return "climate"; }
  void OnFinishing(TourContext& context) override {
    if (const ClimateManager* climate = ClimateManager::Get()) PrintClimateReport(*climate, context.out);
  }
};

}  // namespace

TourStep* MakeClimateTourStep() { return new ClimateTourStep; }
