// The global reverb: one preset of the sound projects, named by a Name, or
// none.
//
// A preset takes effect only while the audio system runs with environmental
// reverb on in its configuration; otherwise the request changes nothing.
// Every request is logged as one line (channel 2, informational), so that
// a run shows which reverb its levels asked for and whether it took.
//
// Threads: main thread. Failures: none; an empty preset name is taken as
// it stands.
#pragma once

#include "core/text/name.h"
#include "core/types.h"

void ApplyReverbPreset(const Name& preset);
void SetReverbOff();

struct ReverbState {
  Name preset;       // the preset in force while on
  bool on = false;
  u32 changes = 0;   // requests that took effect
};
const ReverbState& GetReverbState();

// Reverb off, no changes counted (for tests and audio shutdown).
void ResetReverb();
