// The sample component: its types registered with the game's, the sample
// entities built from every prototype once the worlds exist, and their
// lights printed before and after the run (their glow curves and modifiers
// are the only thing that moves them).
#include "core/log/log.h"
#include "game/tour/sample_entities.h"
#include "game/tour/showcase_component.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"

namespace {

class LightsTourStep : public TourStep {
public:
  const char* GetName() const override { return "lights"; }
  void OnRegisterTypes(TourContext&) override { RegisterShowcaseTypes(); }
  void OnStarted(TourContext& context) override {
    const SampleBuildCounts built = BuildSampleEntities("Pumpkin");
    Log::Print(kLOGCHAN_2, kLOG_Info, "entities: %u built from compiled prototypes, %u by reading their bodies",
               built.compiled, built.interpreted);
    PrintShowcaseLights("before", context.out);
  }
  void OnFinishing(TourContext& context) override { PrintShowcaseLights("after", context.out); }
};

}  // namespace

TourStep* MakeLightsTourStep() { return new LightsTourStep; }
