// The cutscenes: once the worlds exist, two sample cutscenes are loaded and
// described, each on one line: how many commands and shots its timeline
// holds, how long it runs and whether it plays in cutscene mode.
#include <cstdio>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_timeline.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "resource/handles/rs_handle.h"

namespace {

constexpr const char* kSampleCutscenes[] = {"Cutscenes/LanternIntro", "Cutscenes/VillageGate"};

class CutsceneTourStep : public TourStep {
public:
  const char* GetName() const override { return "cutscene"; }
  void OnStarted(TourContext& context) override {
    for (const char* name : kSampleCutscenes) {
      const Cutscene* record = Cutscene::FindByName(name).Get();
      if (record == nullptr) {
        std::fprintf(context.out, "Cutscene %s: not loaded\n", name);
        continue;
      }
      // A cutscene without a timeline is one empty shot.
      const CutsceneTimeline* timeline = record->Timeline;
      std::fprintf(context.out, "Cutscene %s: %u commands, %u shots, duration %g s, cutscene mode %d\n", name,
                   timeline != nullptr ? timeline->GetCommands().Count() : 0u,
                   timeline != nullptr ? timeline->CountShots() : 1u,
                   double(timeline != nullptr ? timeline->GetDuration() : 0.0f), record->CutsceneMode ? 1 : 0);
    }
  }
};

}  // namespace

TourStep* MakeCutsceneTourStep() { return new CutsceneTourStep; }
