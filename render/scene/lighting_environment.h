// LightingEnvironment: the blended sky, sun, ambient, fog, post-processing,
// quality and ocean values the scene graph draws the next frames with. The
// climate writes it once per step (from the weathers of its layers); later
// overrides and update hooks change single values of it.
//
// Members carry the names of the Weather attributes they are blended from.
// A texture blend group holds four textures with their weights: the two
// weathers of the top layer and of the layer below it.
//
// Two preparations: SetDefaults (no climate applies: the values of a plain
// weather, texture groups empty with weights (1, 0, 0, 0); the ramp,
// cloud-shadow and post textures and the ocean's height stay) and ClearForBlend
// (the defaults, then every blended value, weight and the weather flag
// zeroed so that the blend can add weighted values into it; the global
// light scale is zeroed too, which the climate keeps across blends).
//
// Plain value, no allocation; belongs to the thread that writes it (the
// main thread for the scene graph's current record).
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/device/texture_ref.h"
#include "render/environment/ocean_data.h"
#include "render/environment/weather.h"

struct TextureBlendGroup {
  static constexpr u32 kCount = 4;
  RsRef<Texture> textures[kCount];
  f32 weights[kCount] = {1, 0, 0, 0};

  void Clear();  // no textures, weights 0
};

// The blended values of a RSALight (its gradient goes to a blend group).
struct LightingLight {
  vec3 Color{1, 1, 1};
  f32 Intensity = 1;
  f32 SpecularIntensity = 1;
};

struct LightingEnvironment {
  LightingEnvironment();

  void SetDefaults();
  void ClearForBlend();

  bool valid = false;  // a weather applies

  TextureBlendGroup SunLightGradient;
  LightingLight SunLight;
  f32 SunSpecularShadowFactor = 1;
  TextureBlendGroup SkyLightGradient;
  LightingLight SkyLight;
  f32 SkySpecularShadowFactor = 1;
  TextureBlendGroup EnvironmentMap;
  vec3 EnvironmentMapColor{1, 1, 1};
  f32 EnvironmentMapIntensity = 1;
  f32 environmentMapFurther = 1;
  f32 EnvironmentMapShadowFactor = 1;
  vec3 AverageEnvironmentColor{1, 1, 1};
  f32 AverageEnvironmentIntensity = 1;
  vec3 AverageLightColor{1, 1, 1};
  f32 AverageLightIntensity = 1;
  vec3 RimLightColor{1, 1, 1};
  f32 RimLightIntensity = 0;
  f32 RimLightWidth = 1;
  f32 RimLightShadowFactor = 0.5f;
  RsRef<Texture> RampLightTexture;
  vec3 RampLightColor{1, 1, 1};  // colour x intensity
  vec3 RampLightDirection{0, 0, 0};
  vec3 LocalLightCelThreshold{0, 0.3f, 0.8f};
  vec3 LocalLightCelIntensity{0, 0.15f, 0.4f};
  vec3 SkyColorZenith{1, 1, 1};
  f32 SkyIntensityZenith = 1;
  vec3 SkyColorHorizon{1, 1, 1};
  f32 SkyIntensityHorizon = 1;
  f32 SkyBoxFogAmount = 1;
  f32 SkyDitherScale = 0;
  f32 SkyDitherStrength = 0;
  // Multiplies every light colour and the fog colour; not blended.
  f32 globalLightScale = 1;
  f32 sunAngle = 1;    // degrees, folded into [40, 140]
  f32 clockAngle = 1;  // degrees, from the clock, unfolded
  f32 SunDeclination = 30;
  f32 SunRotation = -90;
  TextureBlendGroup SunTexture;
  vec3 SunColor{1, 1, 1};
  f32 SunIntensity = 1;
  f32 sunFurther[2] = {1, 1};
  f32 SunScale = 1;  // the stored (reciprocal) form of the weathers
  f32 HorizonFogAngle = 0;
  f32 ShadowMapStrength = 0;
  f32 SoftShadowStrength = 0.5f;
  vec3 ShadowColor{0, 0, 0};
  vec3 shadowDirection{0, -1, 0};
  f32 TerrainAOStrength = 0.6f;
  f32 SSAOSampleWidth = 1;
  f32 SSAOSampleDepth = 0.28f;
  f32 SSAOSampleCutoff = 0.33f;
  f32 SSAOSampleCutoffDepthSlope = 0.025f;
  RsRef<Texture> CloudShadowTexture;
  vec2 CloudShadowStrength{0, 0};
  vec2 CloudShadowExtent{1, 1};
  vec4 CloudShadowVelocity{0, 0, 0, 0};

  // Fog: Fog.FogDensity holds the blended density constant.
  FogSettings Fog;
  // Post: PostDepthControl in its stored (reciprocal) form.
  PostSettings Post;
  // The four quality scales and FarZPlane.
  PerfSettings Perf;

  vec3 sunDirection{0, 0, 1};
  vec3 previousSunDirection{0, 0, 1};
  vec3 sunUp{0, 1, 0};

  OceanData ocean;
};

// The sun's rotation: rotation about X by the folded sunAngle, then about Z
// by SunDeclination, then about Y by SunRotation (row vectors, applied in
// that order). Row 2 is the sun direction, the way its light travels
// (downwards while the angle is above 0), row 1 its up vector.
mat4 ComputeSunMatrix(const LightingEnvironment& environment);
// The same with the unfolded clockAngle (the visible sun disc and moon).
mat4 ComputeSunVisualsMatrix(const LightingEnvironment& environment);

// How far a caster's shadow reaches per metre of its size (its radius and
// its height above the ground), from the lighting's shadow direction:
// (-1/y x sqrt(x^2 + z^2) - 1/y + 1) x 1.75, y kept below zero.
f32 ShadowLengthFactor(const vec3& shadowDirection);
