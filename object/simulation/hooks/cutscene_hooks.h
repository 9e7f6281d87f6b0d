// CutsceneHooks: the cutscene manager's tick, run first in every step of
// the game world while the manager exists.
//
// The object model holds one registration slot for this interface
// (SetCutsceneHooks, object/simulation/simulation_hooks.h) that starts with an
// instance of this class: no manager. The cutscene subsystem installs its
// adapter when it creates its manager and removes it when it destroys it
// (null restores the default).
//
// Threads: called on the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/types.h"

class CutsceneHooks {
public:
  virtual ~CutsceneHooks() = default;

  virtual bool HasManager() { return false; }
  // CutsceneManager tick: advances the playing cutscenes.
  virtual void Tick(f32 dt) { (void)dt; }
};
