// Sun shadows: three cascades rendered into one shadow atlas (cascade i
// in the 1024-row band starting at row (2 - i) x 1024), plus a fourth
// projection that covers the whole shadowed range, and the screen shadow
// mask the lit passes read.
//
// The game thread chooses the split distances and builds each cascade's
// light projection, frustum and culling planes while a frame is built
// (SetupShadowCascades); the render thread draws the casters of each
// cascade into its band (DrawShadowMaps) and composes the mask
// (DrawShadowMask). Casters are rejected per cascade by 64-bit fixed-point
// keys (value x 16384) before the frustum test.
//
// The tunables (bias values, fade fraction, sun-position factor, the
// stable, rounding and snapping switches) are process-wide, at the
// defaults of ShadowTuning: nothing in the program changes them, only the
// tests replace them through SetShadowTuning (any thread, under a lock).
// A frame takes a copy when its cascades are set up, and everything drawn
// for it reads that copy.
// Failures: none; a missing atlas or target skips its pass.
#pragma once

#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"

class RenderContext;
class SceneFrame;
class SceneTargets;
class Texture;
struct SceneView;
struct ShadowCasterRecord;

constexpr u32 kShadowCascades = 3;
constexpr u32 kShadowBandSize = 1024;
// A caster smaller than this share of a cascade (x 16384) is left out.
constexpr s64 kShadowMinSizeKey = 81;

struct ShadowTuning {
  f32 bias = 0.26f;        // with the frame's quality switch on
  f32 lowBias = 0.22f;     // with it off
  f32 wideBias = 0.1f;     // in wide mode
  f32 fadeFraction = 0.3f;
  f32 sunPositionFactor = -1000.0f;
  bool stable = true;
  bool rounding = false;
  bool snapping = false;
};
// A copy of the current tunables, and their replacement (under a lock).
ShadowTuning GetShadowTuning();
void SetShadowTuning(const ShadowTuning& tuning);

// Near and far distances of the three cascades and the fade value.
struct ShadowSplits {
  f32 nearDist[3] = {};
  f32 farDist[3] = {};
  f32 fade = 0.0f;
};

struct ShadowCascade {
  f32 start = 0.0f;
  f32 end = 0.0f;
  // Camera world to the cascade's clip space, and world to clip.
  mat4 viewProjection = mat4::Identity();
  mat4 worldViewProjection = mat4::Identity();
  mat4 viewToShadowTexture = mat4::Identity();
  mat4 camWorldToShadowTexture = mat4::Identity();
  Frustum frustum;
  f32 depth = 0.0f;
  f32 texelScale = 0.0f;
  vec3 origin{0, 0, 0};
  Plane planes[Frustum::kMaxShadowPlanes];
  u32 planeCount = 0;
};

// What a frame carries of its shadows: the splits, the three cascades
// and the full projection, whether they were set up, and the frame's
// shadow switches.
struct ShadowSetup {
  bool ready = false;
  ShadowSplits splits;
  ShadowCascade cascades[kShadowCascades + 1];
  vec3 sunDirection{0, 0, 1};
  vec3 sunPosition{0, 0, 0};
  f32 strength = 0.0f;
  vec3 colour{0, 0, 0};
  bool shadowsOn = true;
  bool wide = false;
  bool qualityBias = true;
  bool cloudShadow = false;
  bool ambientOcclusion = false;
  f32 ambientOcclusionStrength = 0.0f;
  // Scales every split distance (the scene graph's shadow range factor;
  // 1 leaves the splits as chosen, a value that is not a positive finite
  // number counts as 1).
  f32 rangeFactor = 1.0f;
  // The tunables as they were when the cascades were set up.
  ShadowTuning tuning;
};

// The split distances: world 0 drawn below 25 degrees 14/26/40 |
// 26/40/60 | 4; world 0 otherwise 0.1/8/25 | 8/25/70 | 0.2; without world
// 0 from the camera and the point 100 ahead held into the fixed box.
ShadowSplits ChooseShadowSplits(bool drawsWorld0, f32 fieldOfView, const vec3& cameraPosition,
                                const vec3& viewDirection);
// One cascade covering [start, end] of the view.
ShadowCascade BuildShadowCascade(const SceneView& view, const vec3& sunDirection, f32 start, f32 end,
                                 const ShadowTuning& tuning);
// The splits (scaled by the setup's range factor) and the four
// projections; nothing when the view's field of view is 0.
void SetupShadowCascades(ShadowSetup& setup, const SceneView& view, bool drawsWorld0);

// g_vShadowFade: (1 / f, (far2 - f) / f, near0, fade), f = (far2 - far1)
// x the fade fraction.
vec4 ComputeShadowFade(const ShadowSplits& splits, f32 fadeFraction);

// Gathers one caster for the cascaded shadow maps: unless `always`, only
// a caster whose snapshot is constructed (flag bit 0) and not fading
// (bit 5 clear); only one whose capsule meets the frame's shadow frustum
// (the full cascade projection's). Its keys: the depths of the two ends
// along the camera's view, near = max(min − radius, 0) and far =
// max(max + radius, 0), x 16384 (ends behind the camera give 0); the view
// depth (the shadow view's z of the first end) and its sort key
// trunc(x 1000000); per cascade clamp(scale x radius x 2, 0, 1) x 16384.
// Kept casters are appended to the frame's shadowCapsules; false for one
// left out (and always without set-up cascades).
bool GatherShadowCasterCapsule(ShadowCasterRecord& capsule, SceneFrame& frame);
// Every caster of the frame's shadow-casting snapshots, dynamic ones
// first, through GatherShadowCasterCapsule (the list is emptied first).
void GatherFrameShadowCasters(SceneFrame& frame);
// Whether a gathered caster is drawn into cascade i: its depth range
// meets the cascade's slice, its size there reaches the threshold and its
// capsule meets the cascade's frustum.
bool ShadowCasterInCascade(const ShadowCasterRecord& caster, const ShadowSetup& setup, u32 cascade);

// The depth offset of cascade i: 1.5^i x base / depth.
f32 ShadowDepthOffset(u32 cascade, f32 base, f32 depth);
f32 ShadowBiasBase(const ShadowSetup& setup);

void SetShadowConstants(RenderContext& context, const ShadowSetup& setup);
// Draws the casters of each cascade into the atlas; casters drawn per
// cascade are counted into `drawn` when given. `cleanBands`, when given,
// is the atlas's own record across frames (bit i: band i holds only the
// clear; 0 for an atlas of unknown contents): a band that gets no casters
// and is still clean is not cleared again.
void DrawShadowMaps(RenderContext& context, SceneFrame& frame, const ShadowSetup& setup, Texture* atlas,
                    Texture* atlasDepth, u32 drawn[kShadowCascades] = nullptr, u8* cleanBands = nullptr);
// The screen shadow mask into `mask`, ending with the frame's soft
// shadows when a frame is given.
void DrawShadowMask(RenderContext& context, const ShadowSetup& setup, Texture* mask,
                    const SceneFrame* frame = nullptr);
// A frame's sun shadows as the frame drawing runs them: the shadow maps
// (with a non-zero strength), the depth pre-pass into the screen depth,
// whose targets it binds, and the mask, which it binds for the lit passes
// and switches on (g_bShadowOverlay) when it was composed, as it answers.
bool DrawFrameShadows(RenderContext& context, SceneFrame& frame, SceneTargets& targets, Texture* atlas,
                      Texture* atlasDepth, u32 drawn[kShadowCascades] = nullptr, u8* cleanBands = nullptr);
