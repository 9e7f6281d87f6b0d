// SceneHooks: what the simulation asks of the scene graph: clearing a draw
// channel and marking a simulation frame produced at each game step,
// advancing the full-screen fade once per tick, the
// particle update tasks of the step, the simulated time of the frame (and
// its particle clock), and whether the render thread is idle with no frame
// waiting (the throttle of the game world's catch-up steps).
//
// The object model holds one registration slot for this interface
// (SetSceneHooks, object/simulation/simulation_hooks.h) that starts with an instance
// of this class: nothing drawn, the render thread never idle. The scene
// graph installs its adapter when it is created and removes it before it
// is destroyed (null restores the default).
//
// Threads: called on the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/types.h"

class SceneHooks {
public:
  virtual ~SceneHooks() = default;

  // SceneGraph::ClearDrawLists(channel); the game step uses channel 1.
  virtual void ClearDrawLists(s32 channel) { (void)channel; }
  // The scene graph's simulation-frame-produced flag.
  virtual void SetSimulationFrameProduced() {}
  // SceneGraph::ScheduleParticleUpdates: the game world's step passes its
  // idle particle systems (not waited for), the game rules' step the
  // released ones (waited for).
  virtual void ScheduleParticleUpdates(f32 dt, bool releasedPass) {
    (void)dt;
    (void)releasedPass;
  }
  // After n game steps: n x step length, and for the particle clock that
  // times ParticleTimeFactor.
  virtual void AddSimulatedTime(f32 seconds, f32 particleSeconds) {
    (void)seconds;
    (void)particleSeconds;
  }
  // SceneTargets::Update: the screen fade, overlay image and letterbox
  // advanced by the tick's time.
  virtual void UpdateTargets(f32 dt) { (void)dt; }
  // No built frame waiting and the render thread not drawing.
  virtual bool IsRenderIdle() { return false; }
};
