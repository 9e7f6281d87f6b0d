// The screen fade and the full-screen overlay texture of the scene targets.
//
// SetAlphaFadeout(on) starts a fade towards black at 2.0 per second and
// answers true; off starts the fade back at -0.8 per second and, when the
// screen is fully faded (level 0.999 or more), holds it for at least 0.05
// seconds first, and answers false. SetOverlayTexture references the new
// texture, releases the previous one and shows it for seconds x 1.6666666
// + 1 (0 for an invalid handle).
//
// Threads: main thread. Failures: none reported.
#pragma once

#include "core/types.h"

class SceneTargets;

bool SetAlphaFadeout(SceneTargets& targets, bool on);
void SetOverlayTexture(SceneTargets& targets, s32 texture, f32 seconds);
