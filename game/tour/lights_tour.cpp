// The sample component: its types registered with the game's, the sample
// entities built from every prototype once the worlds exist, and their
// lights printed before and after the run (their glow curves and modifiers
// are the only thing that moves them); at the end, the light components the
// scene graph holds: how many point and projected lights are registered,
// how many its visibility test let into the last frame and kept out of it,
// the flicker of the street lamp, and the lighting of the last frame drawn:
// the snapshots given local lights, the soft-shadow spheres drawn, the
// shadow casters gathered for the cascades and the occluders kept.
#include <cstdio>

#include "core/log/log.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_graph.h"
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
  void OnFinishing(TourContext& context) override {
    PrintShowcaseLights("after", context.out);
    PrintLightComponents(context.out);
  }

private:
  static void PrintLightComponents(std::FILE* out) {
    const SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr || out == nullptr) return;
    std::fprintf(out,
                 "light components: %u point, %u projected registered; the last frame kept %u visible and %u out "
                 "by their visibility test\n",
                 scene->GetPointLightCount(), scene->GetProjectedLightCount(), scene->GetLastVisibleLightCount(),
                 scene->GetLastLightsKeptOut());
    // The street lamp: the flickering point light.
    for (CoLight* light : const_cast<SceneGraph*>(scene)->GetLights()) {
      if (light->FlickerRate <= 0.0f) continue;
      std::fprintf(out, "the lamp's flicker: %.4f on its brightness %.2f (intensity %.4f)\n", light->flickerValue,
                   light->Brightness, light->Intensity());
      break;
    }
    // What the render thread wrote is read once it has let go of its frame.
    SceneGraph* graph = const_cast<SceneGraph*>(scene);
    graph->SyncWithRenderThread();
    const SceneGraph::LightingCounts& counts = graph->GetLastLightingCounts();
    std::fprintf(out,
                 "the last frame's lighting: %u snapshots with local lights, %u soft-shadow spheres drawn, %u shadow "
                 "casters gathered, %u occluders kept (%u from the sun)\n",
                 counts.litSnapshots, counts.softShadowSpheres, counts.shadowCasters, counts.occluders,
                 counts.shadowOccluders);
  }
};

}  // namespace

TourStep* MakeLightsTourStep() { return new LightsTourStep; }
