// BlendClimates: mixes the weathers of the climate layers into one lighting
// environment and places the sun from the clock.
//
// Each layer contributes its current and next weather mixed by its
// transition; layers are taken from the top of the list (the last element)
// down until their weights add up to 1, and each layer's share is written
// back as its effectiveWeight. Fog densities are mixed in exponential space,
// FarZPlane takes the largest value, textures go to the four-entry blend
// groups (the top layer's weathers, then the layer's below), and the ocean
// is mixed from the weathers' oceans over the level's default ocean.
//
// The blend keeps no state. Threads: main thread, between frames.
// Failures: a layer whose weathers do not resolve contributes nothing and
// uses no weight; when no layer contributes the environment stays in its
// reset state (valid false, FarZPlane 1, FogDensity 0).
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

class ClimateLayer;
class OceanData;
class SceneGraph;
struct LightingEnvironment;

// Folds the clock's sun angle (06:00 is 0 degrees, 12:00 is 90) into the
// sun's visible arc [40, 140]; `clockAngle` receives the unfolded angle.
f32 SunAngleOfDay(f32 secondsOfDay, f32* clockAngle);

// `layers` from the bottom of the stack to the top, then the override.
// `defaultOcean` may be null; `savedSunDirection` is what the scene saved
// when it handed over its last frame.
void BlendClimates(ClimateLayer* const* layers, u32 count, f32 secondsOfDay, LightingEnvironment& environment,
                   const OceanData* defaultOcean, const vec3& savedSunDirection);
// The same into the scene graph's current environment.
void BlendClimates(ClimateLayer* const* layers, u32 count, f32 secondsOfDay, SceneGraph& scene);
