/*
 * Builds, blends and converts rotations held as quaternions. The builders work from half angles or
 * from half-angle identities on dot and cross products, and most results pass through Normalize,
 * which removes leftover scale and rounding. Level and LookRotation are composed from the simpler
 * builders with Multiply, where the left factor acts last. Nothing is shared between calls except
 * constants.
 */
#include "core/math/quat.h"

#include <algorithm>
#include <cmath>

#include "core/math/quat_from_rows.h"

#include "core/math/scalar.h"

namespace {

// 23169.767578125 · 0.70710677 in single precision (16383.4990234375, not
// 16383.5): the centre of the packed range, as the packer formed it.
const f32 kUnpackCentre = 23169.767578125f * 0.70710677f;
// 1 / (16383.5·√2): one step of the 15-bit range.
const f32 kUnpackStep = 1.0f / (16383.5f * 1.4142135f);

// The mask drops the fields above, so callers only shift. Field 0 maps to about -0.7071 and 32767
// to about +0.7071, the widest range a component other than the largest can have.
f32 UnpackComponent(u64 bits) { return (static_cast<f32>(bits & 0x7FFF) - kUnpackCentre) * kUnpackStep; }

}  // namespace

quat quat::Normalize(const quat& q) {
  const f32 length = std::sqrt(Dot(q, q));
  // A NaN length fails this comparison too and ends in the identity.
  if (length - Math::kLengthTolerance >= 0) {
    quat r(q.x / length, q.y / length, q.z / length, q.w / length);
    r.w = Math::Clamp(r.w, -1.0f, 1.0f);
    return r;
  }
  return Identity();
}

// The product qz·qy·qx written out, so the turn about x is applied first, then y, then z.
quat quat::FromEulerDegrees(const Euler& e) {
  const f32 hx = e.x * 0.5f * Math::kDegToRad;
  const f32 hy = e.y * 0.5f * Math::kDegToRad;
  const f32 hz = e.z * 0.5f * Math::kDegToRad;
  const f32 sx = Math::Sin(hx), cx = Math::Cos(hx);
  const f32 sy = Math::Sin(hy), cy = Math::Cos(hy);
  const f32 sz = Math::Sin(hz), cz = Math::Cos(hz);
  return {cz * cy * sx - sz * sy * cx, cz * sy * cx + sz * cy * sx, sz * cy * cx - cz * sy * sx,
          cz * cy * cx + sz * sy * sx};
}

quat quat::FromAxisAngle(const AxisAngle& aa) {
  f32 h = aa.angle * 0.5f;
  // Adding 180 to the half angle adds a full turn: -90 degrees gives h = -45, then 135, which is
  // the negated quaternion and the same rotation.
  if (h < 0) h += 180.0f;
  const f32 radians = h * Math::kDegToRad;
  return quat(aa.axis * Math::Sin(radians), Math::Cos(radians));
}

AxisAngle quat::ToAxisAngle(const quat& q) {
  AxisAngle aa;
  const f32 length = q.Vector().Length();
  if (!(length > 0)) {
    aa.axis = {1, 0, 0};
    aa.angle = 0;
    return aa;
  }
  // Rounding can leave w just above 1, where acos would give NaN. The resulting angle lies in 0 to
  // 360; w = 0 gives 180.
  const f32 w = Math::ClampUnit(q.w);
  aa.axis = q.Vector() / length;
  aa.angle = Math::Acos(w) * Math::kRadToDeg * 2.0f;
  return aa;
}

quat quat::Slerp(const quat& a, const quat& b0, f32 t) {
  quat b = b0;
  f32 d = Dot(a, b);
  // q and -q are the same rotation, so flipping b picks the shorter arc.
  if (d < 0) {
    b = -b;
    d = -d;
  }
  quat r;
  // Below the cut sin θ is at least about 0.045, so the unscaled sum stays far above the length at
  // which Normalize falls back to the identity.
  if (d < Math::kSlerpLinear) {
    const f32 theta = Math::Acos(Math::Clamp(d, -1.0f, 1.0f)) * Math::kRadToDeg;
    const f32 wa = Math::Sin((1.0f - t) * theta * Math::kDegToRad);
    const f32 wb = Math::Sin(t * theta * Math::kDegToRad);
    // No division by sin θ: the normalisation takes its place.
    r = a * wa + b * wb;
  } else {
    r = a + (b - a) * t;
  }
  return Normalize(r);
}

quat quat::ScaleRotation(const quat& q, f32 t) {
  const f32 w = q.w;
  f32 wq = t;
  f32 wi = 1.0f - t;
  // Here |w| < 0.999, so acos needs no clamp. Otherwise the weights stay linear, and t = 0 gives
  // the identity or its negative.
  if (std::fabs(w) < Math::kSlerpLinear && t > Math::kLengthTolerance) {
    const f32 theta = Math::Acos(w);
    wq = Math::Sin(theta * t);
    wi = Math::Sin((1.0f - t) * theta);
  }
  // The identity partner takes the sign of w, so that t = 1 ends at q.
  return Normalize({q.x * wq, q.y * wq, q.z * wq, w * wq + (w >= 0 ? wi : -wi)});
}

quat quat::FromTo(const vec3& to, const vec3& from, const vec3& reference) {
  const f32 d = Math::ClampUnit(vec3::Dot(to, from));
  // Near opposite vectors the cross product and s both approach zero and no longer fix an axis, so
  // one is taken from the reference.
  if (d < -Math::kOppositeDot) {
    const vec3 axis = vec3::PerpendicularTo(reference, from);
    // A half turn built from the single-precision π/2, so w is cos(π/2 in
    // float), a tiny non-zero number; deliberately left unnormalised.
    const f32 h = static_cast<f32>(3.14159265358979323846 / 2);
    return quat(axis * Math::Sin(h), Math::Cos(h));
  }
  // For an angle θ between the vectors s is 2·cos(θ/2), and the cross product, of length sin θ,
  // divided by s has length sin(θ/2). At 90 degrees s = 1.414 and both parts come to 0.707.
  const f32 s = std::sqrt(2.0f * (d + 1.0f));
  return Normalize(quat(vec3::Cross(from, to) / s, s / 2.0f));
}

quat quat::FromForward(const vec3& d) {
  const f32 z = Math::Clamp(d.z, -1.0f, 1.0f);
  quat candidate;
  // Within about 2.2 degrees of -Z the divisor s is close to zero, so a fixed half turn about Y is
  // used.
  if (z + Math::kOppositeDot < 0) {
    candidate = {0, 1, 0, 0};
  } else {
    const f32 s = std::sqrt(2.0f * z + 2.0f);
    // FromTo's formula with +Z as the start, whose cross product with d is (-d.y, d.x, 0). For d =
    // (1, 0, 0) this is 90 degrees about Y.
    candidate = {-d.y / s, d.x / s, 0, s / 2.0f};
  }
  return Normalize(candidate);
}

quat quat::Level(const quat& q) {
  const vec3 up = Rotate(q, {0, 1, 0});
  const quat correction = FromTo({0, 1, 0}, up, {0, 1, 0});
  return Multiply(correction, q);
}

quat quat::LookRotation(const vec3& forward, const vec3& up) {
  const quat qf = FromForward(forward);
  const vec3 u = Rotate(qf, {0, 1, 0});
  const f32 theta = vec3::SignedAngleAroundAxis(forward, up, u);
  AxisAngle aa;
  aa.axis = forward;
  aa.angle = theta;
  // The twist about forward is applied after qf and leaves forward in place, so it settles only
  // the up direction. FromAxisAngle does not normalise, so forward must be a unit vector.
  return Multiply(FromAxisAngle(aa), qf);
}

quat quat::Unpack(u64 packed) {
  const u32 index = static_cast<u32>(packed & 3);
  const f32 a = UnpackComponent(packed >> 32);
  const f32 b = UnpackComponent(packed >> 17);
  const f32 c = UnpackComponent(packed >> 2);
  // The dropped component follows from unit length, with the positive root. With index 3 and all
  // fields 16383, a, b and c are about -0.00002 and d is about 1, close to the identity.
  const f32 d = std::sqrt(1.0f - a * a - b * b - c * c);
  switch (index) {
    case 0: return {d, a, b, c};
    case 1: return {a, d, b, c};
    case 2: return {a, b, d, c};
    default: return {a, b, c, d};
  }
}

quat QuatFromRows(const vec3& x, const vec3& y, const vec3& z) {
  const f32 trace = x.x + y.y + z.z;
  quat q;
  if (trace > 0.0f) {
    // For a rotation the trace is 4w² - 1, so s is 4w; the identity has trace 3, s = 4 and w = 1.
    // The branches below do the same with x, y or z, which keeps the divisor large when w is near
    // zero.
    const f32 s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
  } else if (x.x > y.y && x.x > z.z) {
    // The floor keeps the root real and the divisor non-zero when the rows are not orthonormal.
    const f32 s = std::sqrt(std::max(1.0f + x.x - y.y - z.z, 1e-12f)) * 2.0f;
    q = {0.25f * s, (x.y + y.x) / s, (z.x + x.z) / s, (y.z - z.y) / s};
  } else if (y.y > z.z) {
    const f32 s = std::sqrt(std::max(1.0f + y.y - x.x - z.z, 1e-12f)) * 2.0f;
    q = {(x.y + y.x) / s, 0.25f * s, (y.z + z.y) / s, (z.x - x.z) / s};
  } else {
    const f32 s = std::sqrt(std::max(1.0f + z.z - x.x - y.y, 1e-12f)) * 2.0f;
    q = {(z.x + x.z) / s, (y.z + z.y) / s, 0.25f * s, (x.y - y.x) / s};
  }
  return quat::Normalize(q);
}
