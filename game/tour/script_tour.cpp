// The script libraries: the boot script's sample entity and the stats it
// recorded, and its debug line and sphere, once the worlds exist; at exit
// the debug shapes and the wrapped sample line.
#include "game/tour/script_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"

namespace {

class ScriptTourStep : public TourStep {
public:
  const char* GetName() const override { return "scripts"; }
  void OnStarted(TourContext& context) override {
    RunScriptLibrarySample(context.out);
    DrawSampleDebugShapes(context.app.GetLocalPlayerEntity());
  }
  void OnFinishing(TourContext& context) override {
    PrintDebugShapes(context.out);
    PrintWrappedSampleLine(context.out);
  }
};

}  // namespace

TourStep* MakeScriptTourStep() { return new ScriptTourStep; }
