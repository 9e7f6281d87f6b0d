// The factories of the sample round's steps, one per subject file of
// game/tour/ (the file named after the subject makes its step).
#pragma once

// Lets the list in tour.cpp make steps without seeing their classes; the forward declaration is
// enough because only pointers pass through. The caller owns what a factory returns: SampleTour
// stores it, skips a null and deletes the step through TourStep's virtual destructor.
class TourStep;

TourStep* MakeLevelTourStep();
TourStep* MakeLightsTourStep();
TourStep* MakeScriptTourStep();
TourStep* MakeSimulationTourStep();
TourStep* MakePhysicsTourStep();
TourStep* MakeCharacterTourStep();
TourStep* MakePartyTourStep();
TourStep* MakeInventoryTourStep();
TourStep* MakeTerrainTourStep();
TourStep* MakeNavigationTourStep();
TourStep* MakeFollowTourStep();
TourStep* MakeTilesTourStep();
TourStep* MakeClimateTourStep();
TourStep* MakeLockstepTourStep();
TourStep* MakeCampaignTourStep();
TourStep* MakeMissionTourStep();
TourStep* MakeAnimTourStep();
TourStep* MakeAmbientTourStep();
TourStep* MakeFramePictureTourStep();
TourStep* MakeSceneTourStep();
TourStep* MakeStaticSceneTourStep();
TourStep* MakeShadersTourStep();
TourStep* MakeCameraTourStep();
TourStep* MakeLanternSwingTourStep();
TourStep* MakeHairTourStep();
// The order of these declarations has no effect. This one follows the hair step's, yet the
// skeleton step runs right after the inventory step, because kTourSteps decides.
TourStep* MakeSkeletonTourStep();
TourStep* MakeRoutesTourStep();
TourStep* MakeWaypointsTourStep();
TourStep* MakePostChainTourStep();
TourStep* MakePlaythroughTourStep();
TourStep* MakeWorldObjectsTourStep();
TourStep* MakeBattleHUDTourStep();
TourStep* MakeLocalisationTourStep();
TourStep* MakeUiFontsTourStep();
TourStep* MakeUiTourStep();
TourStep* MakeVoiceTourStep();
TourStep* MakeStreetViewTourStep();
TourStep* MakeAudioTourStep();
TourStep* MakeCutsceneTourStep();
TourStep* MakeParticlesTourStep();
TourStep* MakeEffectsTourStep();
TourStep* MakePostEffectsTourStep();
