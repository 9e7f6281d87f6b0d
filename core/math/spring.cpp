/*
 * Moves values over time with damped springs and easing ramps, and supplies angle clamping and
 * perpendicular unit vectors. Both spring steps get their velocity change from SpringStage, a
 * fourth-order estimate, and then move the position with the updated velocity. State lives in the
 * caller's structs and is updated in place.
 */
#include "core/math/spring.h"

#include <cmath>

#include "core/math/scalar.h"

namespace {

// The velocity change of one fourth-order step for the offset d from the
// target and the velocity v.
struct SpringStage {
  f32 k, c;
  f32 Acceleration(f32 p, f32 w) const { return -k * p - c * w; }

  // Each k is an acceleration times dt, hence a velocity change, and the next stage starts from
  // it. The caller adds both outputs, which together weigh the stages 1/6, 1/3, 1/3, 1/6.
  void Changes(f32 d, f32 v, f32 dt, f32& sixths, f32& thirds) const {
    const f32 k1 = Acceleration(d, v) * dt;
    const f32 k2 = Acceleration(d + (v + k1 / 2) * dt / 2, v + k1 / 2) * dt;
    const f32 k3 = Acceleration(d + (v + k2 / 2) * dt / 2, v + k2 / 2) * dt;
    const f32 k4 = Acceleration(d + (v + k3) * dt, v + k3) * dt;
    sixths = (k1 + k4) * 0.16666667f;
    thirds = (k2 + k3) * 0.33333334f;
  }
};

SpringStage MakeSpringStage(f32 stiffness, f32 damping) {
  // For unit mass a damping of 1 is critical; stiffness 100 then gives c = 20.
  return {stiffness, 2.0f * damping * std::sqrt(stiffness)};
}

}  // namespace

void Spring::Step(Spring& s, f32 dt) {
  f32 sixths, thirds;
  MakeSpringStage(s.stiffness, s.damping).Changes(s.value - s.target, s.velocity, dt, sixths, thirds);
  s.velocity = s.velocity + sixths + thirds;
  s.value = s.value + s.velocity * dt;
}

void Spring3::Step(Spring3& s, f32 dt) {
  const SpringStage stage = MakeSpringStage(s.stiffness, s.damping);
  // Indexing from x relies on the three floats of a vec3 being adjacent.
  f32* position = &s.position.x;
  const f32* target = &s.target.x;
  f32* velocity = &s.velocity.x;
  for (int i = 0; i < 3; ++i) {
    f32 sixths, thirds;
    stage.Changes(position[i] - target[i], velocity[i], dt, sixths, thirds);
    velocity[i] += sixths + thirds;
  }
  s.position = s.position + s.velocity * dt;
}

void EaseRamp::Advance(EaseRamp& r, f32 dt) {
  r.elapsed += dt;
  f32 x;
  if (std::fabs(r.duration) >= Math::kDivisionGuard)
    x = r.elapsed / r.duration;
  else
    x = r.elapsed >= 0 ? Math::kLarge : -Math::kLarge;
  // Clamp lets NaN through, so it is replaced first. A zero duration has become ±1e9 and clamps to
  // 1 once elapsed is non-negative.
  if (std::isnan(x)) x = 0;
  x = Math::Clamp(x, 0.0f, 1.0f);
  // Each curve runs from 0 to 1. At x = 0.5 they give 0.5, 0.5 and 0.6875; another mode leaves
  // value alone while elapsed still advances.
  switch (r.mode) {
    case 0: r.value = x; break;
    case 1: r.value = (3.0f - 2.0f * x) * x * x; break;
    case 2: r.value = 6.0f * x * x - 8.0f * x * x * x + 3.0f * x * x * x * x; break;
    default: break;
  }
}

f32 ClampAngleDegrees(f32 angle, f32 lo, f32 hi) {
  const f32 d = WrapAngleDegrees(angle - lo);
  const f32 e = WrapAngleDegrees(angle - hi);
  // Offsets are wrapped but the angle is returned as given: 350 within -30 to 30 has d = 20 and e
  // = -40 and stays 350. Outside, the nearer limit wins, and a tie gives hi.
  if (d >= 0 && e <= 0) return angle;
  return std::fabs(e) > std::fabs(d) ? lo : hi;
}

vec4 PerpendicularUnit(const vec3& a, const vec3& b) {
  const f32 m = vec3::Dot(a, b);
  vec3 p;
  // 0.0031622776 = √1e-5.
  if (std::fabs(m) >= 1.0f - 0.0031622776f) {
    // b is nearly parallel to a here, so an axis well away from b is also well away from a.
    const vec3 h = std::fabs(b.x) < 0.5f ? vec3(1, 0, 0) : vec3(0, 1, 0);
    p = h - a * vec3::Dot(h, a);
  } else {
    // Removing the part of b along a leaves a perpendicular only if a has unit length.
    p = b - a * m;
  }
  const f32 lengthSquared = p.LengthSquared();
  if (lengthSquared == 0) return {0, 0, 0, 0};
  // The correctly rounded reciprocal root stands for the processor's
  // estimate, whose bits differ between makers; one Newton step as before.
  f32 r = 1.0f / std::sqrt(lengthSquared);
  r = r + 0.5f * r * (1.0f - lengthSquared * r * r);
  return {p.x * r, p.y * r, p.z * r, 0};
}

vec4 UpPerpendicularTo(const vec3& a) {
  // For a vertical a the fallback axis applies, and the result is (1, 0, 0).
  vec4 up = PerpendicularUnit(a, {0, 1, 0});
  up.w = 0;
  return up;
}
