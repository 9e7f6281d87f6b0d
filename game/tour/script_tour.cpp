// The script libraries: the boot script's sample entity and the stats it
// recorded, once the worlds exist.
#include "game/tour/script_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"

namespace {

class ScriptTourStep : public TourStep {
public:
  const char* GetName() const override { return "scripts"; }
  void OnStarted(TourContext& context) override { RunScriptLibrarySample(context.out); }
};

}  // namespace

TourStep* MakeScriptTourStep() { return new ScriptTourStep; }
