// Display options: the picture settings of the player's options record
// (resolution, windowed mode, quality levels) handed to the renderer and
// the graphics device.
//
// ApplyDisplayOptions, when the profile's options are applied:
//   1. the renderer's shadows, SSAO, drop-shadow, bloom and FXAA flags take
//      the options (each also on while Custom is not 0);
//   2. the device's vertical sync takes VSync;
//   3. a windowed/full-screen mismatch asks for a display reset (unless the
//      device was made without mode switching); the reset then carries any
//      vertical-sync change;
//   4. the first display mode of Xres x Yres at Hz becomes the selected one
//      when it is not the mode in use, and nothing more is done;
//   5. otherwise a vertical-sync change sets the flag again and, in full
//      screen, selects the mode in use again (so the device re-applies it).
// Without a scene graph or graphics manager those parts are skipped.
//
// RegisterRenderEnums, at start-up: the particle enums the renderer's data
// names (kEMITTER_, kDURATION_, BILLBOARDORIENTATION_, RIBBONORIENTATION_,
// LIGHTINGNORMAL_, LIGHTINGMODEL_, ANIMATION_, UVDISPLACEMENT_) and the
// visual types (kVT_).
//
// Threads: main thread. Failures: none.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "render/environment/particles/particle_enums.h"

struct GameOptions;

void ApplyDisplayOptions(const GameOptions& options);
// How many times ApplyDisplayOptions ran, and the last record it took
// (null before the first call; valid until the next call).
u32 GetDisplayOptionsApplyCount();
const GameOptions* GetLastDisplayOptions();

// The particle enums under the names the display code used first.
using ParticleDuration = EmitterDuration;
using RibbonOrientation = ShaderVars::ParticleRibbonOrientation;
using UVDisplacement = ShaderVars::ParticleUVDisplacementType;

void RegisterRenderEnums();
