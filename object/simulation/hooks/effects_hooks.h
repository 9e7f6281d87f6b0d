// EffectsHooks: what entity construction asks of the effects and render
// subsystems when it places an entity with a scale other than 1: the
// render mesh's uniform scale.
//
// The object model holds one registration slot for this interface
// (SetEffectsHooks, object/simulation/simulation_hooks.h) that starts with an
// instance of this class, which scales nothing. The effects subsystem
// installs its adapter at start-up and keeps it alive until it removes it
// (null restores the default).
//
// Threads: the thread that builds entities (the one that steps the worlds).
// Failures: none reported.
#pragma once

#include "core/types.h"

class Component;

class EffectsHooks {
public:
  virtual ~EffectsHooks() = default;

  // CoRenderMesh's uniform scale: stores the scale and its inverse, sets
  // the unit-scale flag when it is 1 and clears it otherwise, and, when the
  // scale differs from the last one applied, restarts the entity's effect
  // component (CoEffect::Restart) and records the new scale.
  virtual void SetRenderMeshScale(Component* mesh, f32 scale) {
    (void)mesh;
    (void)scale;
  }
};
