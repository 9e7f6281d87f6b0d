// The climate: the game world's clock, its layers (whose weights the
// environment triggers write) and the lighting they blend, the global
// reverb and the scopes the scope triggers hold loaded, printed at exit.
#include <cstdio>

#include "audio/reverb.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "world/climate/climate_manager.h"
#include "world/climate/climate_report.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"

namespace {

void PrintReverbAndScopes(FILE* out) {
  const ReverbState& reverb = GetReverbState();
  std::fprintf(out, "Reverb: %s\n", reverb.on && !reverb.preset.IsEmpty() ? reverb.preset.Text() : "off");
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* game = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  Array<ObjectScope*> scopes;
  if (ScopeTriggerHooks* hooks = GetScopeTriggerHooks())
    if (game != nullptr) hooks->CollectScopes(game, scopes);
  std::fprintf(out, "Scopes loaded: %u", scopes.Count());
  for (ObjectScope* scope : scopes) std::fprintf(out, " %s", scope->GetName().Text());
  std::fprintf(out, "\n");
  std::fflush(out);
}

class ClimateTourStep : public TourStep {
public:
  const char* GetName() const override { return "climate"; }
  void OnFinishing(TourContext& context) override {
    if (const ClimateManager* climate = ClimateManager::Get()) PrintClimateReport(*climate, context.out);
    PrintReverbAndScopes(context.out);
  }
};

}  // namespace

TourStep* MakeClimateTourStep() { return new ClimateTourStep; }
