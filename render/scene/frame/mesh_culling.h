// The per-frame culling, fading, level-of-detail and sort-key rules that
// turn a visible mesh instance into a render snapshot: distance and
// screen-size culling by the instance's visual type (with a fade between
// the ends of each range), the level of detail to draw, the shader detail
// factor, the texture demand and the keys the frame sorts by.
//
// Keys are signed 64-bit fixed point with 14 fractional bits (value ×
// 16384, truncated; ToFixedKey). Degenerate ranges (ends closer than
// 1.1920929e-7) give ±1e9 before saturation.
//
// Threads: each call handles its own instance (render-mesh jobs on the game
// thread for dynamic meshes, static lists on the render thread).
// Failures: an unresolved mesh set hides the instance this frame and asks
// for its load; no frame memory means no snapshot while the instance's
// level bookkeeping still runs. Instances with non-finite positions or
// radii take the largest keys and are culled.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

// The size key from which an instance casts a shadow (about 0.5 % of the
// screen diagonal).
extern s64 g_shadowCasterMinSizeKey;

// The share of the screen diagonal a sphere of radius r covers at distance
// d for the view's size factor k: r × k / √max(d² − r², FLT_MIN), with the
// fast reciprocal square root; 0 when not positive, at most 1.
f32 ScreenDiagonalFraction(f32 distance, f32 radius, f32 sizeFactor);

// (value − start) / (end − start), or ±1e9 (by the numerator's sign) when
// the ends are closer than 1.1920929e-7.
f32 RangeFraction(f32 value, f32 start, f32 end);
// NaN and values ≤ 0 → 0, values ≥ 1 → 1.
f32 SaturateFraction(f32 value);

// The culling fade t of an instance: min(1 − C, 1 − F) from its diagonal
// share o against the diagonal range (scaled by w) and its distance d / w
// against the distance range.
f32 CullingFade(f32 share, f32 distance, f32 cullingScale, const vec2& diagonalRange, const vec2& distanceRange);
// The shader-LOD factor: clamp(min(J, L), 0, 1).
f32 ShaderLODFactor(f32 share, f32 distance, f32 shaderScale, const vec2& diagonalRange, const vec2& distanceRange);
