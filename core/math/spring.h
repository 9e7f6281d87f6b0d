// Small stateful pieces for smooth motion, stepped once per update by the
// cameras and other code: damped springs (a scalar and a vec3, integrated
// with a fourth-order Runge–Kutta step), an eased progress ramp, the clamp of
// a heading into an arc, and the unit vector perpendicular to a direction.
//
// Plain values owned by their caller; no allocation, no failure. A spring
// pulls towards its target with acceleration −k·(value − target) − c·velocity,
// c = 2·ζ·√k (ζ = 1 is critical damping). Angles are in degrees.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

struct Spring {
  f32 value = 0;
  f32 target = 0;
  f32 velocity = 0;
  f32 stiffness = 0;  // k
  f32 damping = 0;    // ζ

  // Advances by dt; the value moves with the new velocity.
  static void Step(Spring& spring, f32 dt);
};

// The same per component, with one stiffness and damping ratio.
struct Spring3 {
  vec3 position;
  vec3 target;
  vec3 velocity;
  f32 stiffness = 0;
  f32 damping = 0;

  static void Step(Spring3& spring, f32 dt);
};

// Progress from 0 to 1 over the duration: linear (mode 0), smooth (1:
// (3 − 2x)·x²) or smoother (2: 6x² − 8x³ + 3x⁴); any other mode leaves the
// value as it is.
struct EaseRamp {
  s32 mode = 0;
  f32 duration = 0;
  f32 elapsed = 0;
  f32 value = 0;

  // A duration of (nearly) 0 jumps to 1 on the first step with dt ≥ 0.
  static void Advance(EaseRamp& ramp, f32 dt);
};

// The angle when it lies on the arc from lo to hi in the positive direction,
// otherwise the nearer bound (hi on a tie). The bounds come back as given,
// not wrapped.
f32 ClampAngleDegrees(f32 angle, f32 lo, f32 hi);

// The unit vector of the part of b perpendicular to the unit vector a; when
// b is (nearly) parallel to a, an auxiliary axis ((1, 0, 0) when |b.x| < 0.5,
// else (0, 1, 0)) stands in for b. A zero result stays zero. The fourth lane
// carries no meaning.
vec4 PerpendicularUnit(const vec3& a, const vec3& b);
// The up vector that belongs to the view direction a: PerpendicularUnit(a,
// (0, 1, 0)) with the fourth lane 0.
vec4 UpPerpendicularTo(const vec3& a);
