/*
 * Computes lengths, unit vectors, perpendiculars, angles between directions and packed colours,
 * keeping no state. The angle functions work on normalised or projected inputs and read the cosine
 * from Dot and the sine from Cross. An arcsine reaches only from −90 to 90 degrees, so the sign of
 * the dot product decides whether the supplement is taken. Nearly parallel directions leave almost
 * nothing to normalise, so an auxiliary axis or an early return handles them.
 */
#include "core/math/vector.h"

#include <cmath>

#include "core/math/scalar.h"

f32 vec2::Length() const { return std::sqrt(LengthSquared()); }

f32 vec2::Normalize() {
  const f32 length = Length();
  if (length - Math::kLengthTolerance >= 0) {
    const f32 inv = 1.0f / length;
    x *= inv;
    y *= inv;
  }
  return length;
}

f32 vec3::Length() const { return std::sqrt(LengthSquared()); }

f32 vec3::Normalize() {
  const f32 length = Length();
  if (length - Math::kLengthTolerance >= 0) {
    const f32 inv = 1.0f / length;
    x *= inv;
    y *= inv;
    z *= inv;
  }
  return length;
}

vec3 vec3::Normalized() const {
  vec3 v = *this;
  v.Normalize();
  return v;
}

vec3 vec3::Lerp(const vec3& a, const vec3& b, f32 t) { return a + (b - a) * t; }

vec3 vec3::SafeNormalize(const vec3& v) {
  const f32 length = v.Length();
  if (length < Math::kLengthTolerance) return {0, 0, -1};
  return v * (1.0f / length);
}

namespace {

// Unit, without a guard: only for inputs that cannot vanish.
vec3 UnguardedNormalize(const vec3& v) { return v * (1.0f / v.Length()); }

}  // namespace

vec3 vec3::PerpendicularTo(const vec3& r, const vec3& v) {
  const f32 m = Dot(r, v);
  vec3 p;
  // The test reads |m| as a cosine, so r must be unit length as well as v. At the limit, |m| =
  // 0.99999, the remainder still has length sqrt(1 − m²) ≈ 0.0045, enough for the unguarded
  // division.
  if (1.0f - (std::fabs(m) + Math::kLengthTolerance) >= 0) {
    p = r - v * m;
  } else {
    // r is almost ±v here, so r.x tells how v lies: below 0.5 the X axis is at least 60 degrees
    // away from v, otherwise the Y axis is at least 30, and p cannot vanish.
    const vec3 a = std::fabs(r.x) < 0.5f ? vec3(1, 0, 0) : vec3(0, 1, 0);
    p = a - v * Dot(a, v);
  }
  return UnguardedNormalize(p);
}

bool vec3::OrthonormalizeAgainst(const vec3& v, const vec3& axis, vec3& out) {
  const f32 m = Dot(v, axis);
  if (std::fabs(std::fabs(m) - 1.0f) <= Math::kLengthTolerance) return false;
  out = UnguardedNormalize(v - axis * m);
  return true;
}

vec3 vec3::CrossNormalized(const vec3& a, const vec3& b) {
  vec3 c = Cross(a, b);
  if (c.Length() < Math::kLengthTolerance) {
    const vec3 h = std::fabs(b.x) < 0.5f ? vec3(1, 0, 0) : vec3(0, 1, 0);
    c = Cross(a, h);
  }
  c.Normalize();
  return c;
}

f32 vec3::AngleBetweenDegrees(const vec3& a, const vec3& b) {
  const vec3 ua = SafeNormalize(a);
  const vec3 ub = SafeNormalize(b);
  const f32 d = Dot(ua, ub);
  if (std::fabs(d) > Math::kAngleMethodCut) return Math::Acos(Math::Clamp(d, -1.0f, 1.0f)) * Math::kRadToDeg;
  const f32 s = Math::Clamp(Cross(ua, ub).Length(), -1.0f, 1.0f);
  const f32 alpha = Math::Asin(s) * Math::kRadToDeg;
  return d >= 0 ? alpha : 180.0f - alpha;
}

f32 vec3::SignedAngleAroundAxis(const vec3& n, const vec3& a, const vec3& b) {
  const vec3 ap = a - n * Dot(a, n);
  const vec3 bp = b - n * Dot(b, n);
  const f32 r = std::sqrt(ap.LengthSquared() * bp.LengthSquared());
  if (r < Math::kLengthTolerance) return 0;
  const f32 s = Math::Clamp(Dot(n, Cross(bp, ap)) / r, -1.0f, 1.0f);
  const f32 alpha = Math::Asin(s) * Math::kRadToDeg;
  // With b at 0 and a at 120 degrees about n, the arcsine gives 60 and the negative dot product
  // turns it into 120. At −120 it gives −60, then 240, hence the wrap.
  if (Dot(ap, bp) >= 0) return alpha;
  return WrapAngleDegrees(180.0f - alpha);
}

u32 Color::ToARGB(const Color& c) {
  const u32 r = static_cast<u32>(Math::RoundToInt(c.r * 255.0f));
  const u32 g = static_cast<u32>(Math::RoundToInt(c.g * 255.0f));
  const u32 b = static_cast<u32>(Math::RoundToInt(c.b * 255.0f));
  const u32 a = static_cast<u32>(Math::RoundToInt(c.a * 255.0f));
  return (a << 24) | (r << 16) | (g << 8) | b;
}

AxisAngle AxisAngleBetween(const vec3& a, const vec3& b) {
  const vec3 ua = a.Normalized();
  const vec3 ub = b.Normalized();
  const vec3 c = vec3::Cross(ub, ua);
  const f32 x = c.Length();
  const f32 dot = vec3::Dot(ua, ub);
  AxisAngle result;
  if (x > Math::kAxisDegenerate) {
    result.axis = c.Normalized();
    result.angle = Math::Asin(Math::Clamp(x, -1.0f, 1.0f)) * Math::kRadToDeg;
    if (dot < 0) result.angle = 180.0f - result.angle;
  } else {
    // Parallel inputs define no axis of their own; one perpendicular to ub serves both the 0 and
    // the 180 degree case.
    const vec3 h = std::fabs(ub.x) > 0.5f ? vec3(0, 1, 0) : vec3(1, 0, 0);
    result.axis = vec3::Cross(ub, h).Normalized();
    result.angle = dot < 0 ? 180.0f : 0.0f;
  }
  return result;
}

Euler DirectionToEulerDegrees(const vec3& d) {
  Euler e;
  e.y = Math::Atan2(d.x, d.z) * Math::kRadToDeg;
  const f32 h2 = d.x * d.x + d.z * d.z;
  // x² · 1/√x² is the horizontal length. The tolerance is compared with the square, so a
  // horizontal part shorter than about 0.003 counts as 0 and the direction is taken as vertical.
  const f32 h = h2 - Math::kLengthTolerance >= 0 ? Math::FastInvSqrt(h2) * h2 : 0.0f;
  e.x = Math::Atan2(-d.y, h) * Math::kRadToDeg;
  e.z = 0;
  return e;
}

bool IsNearZeroVector(const vec3& v) {
  return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))) < 1e-5f;
}
