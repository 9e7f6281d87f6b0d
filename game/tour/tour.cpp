/*
 * Builds the steps from a table of factory functions and keeps them in a fixed array inside the
 * tour. Each public point passes a pointer to one TourStep method to Each, which calls it on the
 * steps one after another and then flushes the stream. Finishing is the exception: it runs two
 * points with a drawn frame between them.
 */
#include "game/tour/tour.h"

#include "game/tour/settled_frame.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"

namespace {

// The subjects of the sample round, in the order they run at every point.
// A new subject adds its factory here (declared in tour_steps.h).
using MakeStepFn = TourStep* (*)();
constexpr MakeStepFn kTourSteps[] = {
    &MakeLevelTourStep,
    &MakeLightsTourStep,
    &MakeScriptTourStep,
    &MakeSimulationTourStep,
    &MakePhysicsTourStep,
    &MakeCharacterTourStep,
    &MakePartyTourStep,
    &MakeInventoryTourStep,
    &MakeSkeletonTourStep,
    &MakeTerrainTourStep,
    &MakeNavigationTourStep,
    &MakeFollowTourStep,
    &MakeTilesTourStep,
    &MakeRoutesTourStep,
    &MakeWaypointsTourStep,
    &MakeWorldObjectsTourStep,
    &MakeClimateTourStep,
    &MakeLockstepTourStep,
    &MakeCampaignTourStep,
    &MakeMissionTourStep,
    &MakePlaythroughTourStep,
    &MakeAnimTourStep,
    &MakeAmbientTourStep,
    &MakeFramePictureTourStep,
    &MakeSceneTourStep,
    &MakeStaticSceneTourStep,
    &MakePostChainTourStep,
    &MakeShadersTourStep,
    &MakeCameraTourStep,
    &MakeLanternSwingTourStep,
    &MakeHairTourStep,
    &MakeBattleHUDTourStep,
    &MakeHUDTourStep,
    &MakeLocalisationTourStep,
    &MakeUiFontsTourStep,
    &MakeUiTourStep,
    &MakeScreensTourStep,
    &MakeLoadingScreensTourStep,
    &MakeTutorialCardsTourStep,
    &MakeVoiceTourStep,
    &MakeStreetViewTourStep,
    &MakeAudioTourStep,
    &MakeCutsceneTourStep,
    &MakeParticlesTourStep,
    &MakeEffectsTourStep,
    &MakePostEffectsTourStep,
};

}  // namespace

SampleTour::SampleTour(WispApp& app, std::FILE* out) : m_app(app), m_out(out) {
  // Checked while compiling: the 46 entries fit the 48 slots, so a third further subject stops the
  // build until kMaxSteps grows, instead of writing past m_steps.
  static_assert(sizeof(kTourSteps) / sizeof(kTourSteps[0]) <= kMaxSteps);
  // A factory may return null to sit out; no slot is spent on it, so the first m_count slots hold
  // no null and Each can call through them unchecked.
  for (MakeStepFn make : kTourSteps)
    if (TourStep* step = make()) m_steps[m_count++] = step;
}

SampleTour::~SampleTour() {
  // Deletes in reverse, so a step goes while those made before it still exist. The test reads i
  // before the decrement: with three steps the body sees 2, 1, 0 and the unsigned index never
  // wraps inside it.
  for (unsigned i = m_count; i-- > 0;) delete m_steps[i];
}

template <typename Point>
void SampleTour::Each(Point point) {
  // One context serves the whole pass; the call through the member pointer is still virtual, so a
  // step's override runs.
  TourContext context{m_app, m_out};
  for (TourStep* const* step = m_steps; step != m_steps + m_count; ++step) ((*step)->*point)(context);
  std::fflush(m_out);
}

void SampleTour::RegisterTypes() { Each(&TourStep::OnRegisterTypes); }
void SampleTour::ResourcesReady() { Each(&TourStep::OnResourcesReady); }
void SampleTour::BeforeGame() { Each(&TourStep::OnBeforeGame); }
void SampleTour::GameStarted() { Each(&TourStep::OnGameStarted); }
void SampleTour::Started() { Each(&TourStep::OnStarted); }
void SampleTour::Frame() { Each(&TourStep::OnFrame); }
void SampleTour::Finishing() {
  Each(&TourStep::OnLastFrames);
  // The subjects report what the last frame drew: a frame of the final
  // state with everything loaded, whatever the machine's speed.
  if (!DrawSettledFrame(m_app))
    std::fprintf(m_out, "tour: no settled frame drawn; the reports below read the last frame drawn\n");
  // Must follow the draw, since steps may take down here what the frame showed, as the interface
  // step does with its banner. It runs even when no frame was drawn.
  Each(&TourStep::OnFinishing);
}
void SampleTour::Ended() { Each(&TourStep::OnEnded); }
