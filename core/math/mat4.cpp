/*
 * Builds rotation, view and projection matrices, inverts and decomposes them, and composes rigid
 * and joint transforms. Axis-angle and quaternion input becomes a matrix through one D3DX helper,
 * and their conversion to Euler angles decomposes the matrix that helper returns. The Transform
 * and JointTransform functions stay with quaternions and use the conjugate as the inverse, which
 * holds only for unit rotations. No state is kept between calls.
 */
#include "core/math/mat4.h"

#include <cmath>

#include "core/math/scalar.h"
#include "core/math/simd.h"
#include "platform/d3dx_math.h"

namespace {

mat4 QuaternionRotationMatrix(const quat& q) {
  mat4 r;
  // D3DX reads the quaternion as four consecutive floats in x, y, z, w order, and its formula
  // assumes unit length.
  const f32 lanes[4] = {q.x, q.y, q.z, q.w};
  D3DXMatrixRotationQuaternion(r.Data(), lanes);
  return r;
}

}  // namespace

mat4 mat4::Identity() {
  mat4 r = Zero();
  r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
  return r;
}

mat4 mat4::Zero() {
  // The elements have no default values, so each one must be written before r is returned.
  mat4 r;
  for (auto& row : r.m)
    for (f32& v : row) v = 0.0f;
  return r;
}

mat4 mat4::RotationX(f32 degrees) {
  mat4 r = Identity();
  if (degrees == 0) return r;
  const f32 radians = degrees * Math::kDegToRad;
  const f32 s = Math::Sin(radians), c = Math::Cos(radians);
  // With row vectors, row 1 is the image of Y: at 90 degrees it becomes (0, 0, 1), so Y turns to
  // Z.
  r.m[1][1] = c;
  r.m[1][2] = s;
  r.m[2][1] = -s;
  r.m[2][2] = c;
  return r;
}

mat4 mat4::RotationY(f32 degrees) {
  mat4 r = Identity();
  if (degrees == 0) return r;
  const f32 radians = degrees * Math::kDegToRad;
  const f32 s = Math::Sin(radians), c = Math::Cos(radians);
  r.m[0][0] = c;
  // The minus sign sits in row 0 here, unlike in the X and Z rotations, because the positive turn
  // takes Z to X: at 90 degrees row 2 is (1, 0, 0).
  r.m[0][2] = -s;
  r.m[2][0] = s;
  r.m[2][2] = c;
  return r;
}

mat4 mat4::RotationZ(f32 degrees) {
  mat4 r = Identity();
  if (degrees == 0) return r;
  const f32 radians = degrees * Math::kDegToRad;
  const f32 s = Math::Sin(radians), c = Math::Cos(radians);
  r.m[0][0] = c;
  r.m[0][1] = s;
  r.m[1][0] = -s;
  r.m[1][1] = c;
  return r;
}

mat4 mat4::FromEulerDegrees(const Euler& e) {
  const f32 rx = e.x * Math::kDegToRad, ry = e.y * Math::kDegToRad, rz = e.z * Math::kDegToRad;
  const f32 sx = Math::Sin(rx), cx = Math::Cos(rx);
  const f32 sy = Math::Sin(ry), cy = Math::Cos(ry);
  const f32 sz = Math::Sin(rz), cz = Math::Cos(rz);
  mat4 r = Identity();
  // The product Rx·Ry·Rz written out, so X is applied first. ToEulerDegrees peels the factors off
  // in the reverse order and depends on this one.
  r.m[0][0] = cz * cy;
  r.m[0][1] = sz * cy;
  r.m[0][2] = -sy;
  r.m[1][0] = sy * sx * cz - sz * cx;
  r.m[1][1] = sy * sx * sz + cz * cx;
  r.m[1][2] = cy * sx;
  r.m[2][0] = sy * cx * cz + sz * sx;
  r.m[2][1] = sy * cx * sz - cz * sx;
  r.m[2][2] = cy * cx;
  return r;
}

mat4 mat4::FromQuatPosition(const quat& q, const vec3& p) {
  mat4 r = QuaternionRotationMatrix(q);
  r.m[3][0] = p.x;
  r.m[3][1] = p.y;
  r.m[3][2] = p.z;
  r.m[3][3] = 1.0f;
  return r;
}

mat4 mat4::FromAxisAngle(const AxisAngle& aa) { return QuaternionRotationMatrix(quat::FromAxisAngle(aa)); }

mat4 mat4::FromRows(const vec3& x, const vec3& y, const vec3& z) {
  mat4 r = Identity();
  const vec3* rows[3] = {&x, &y, &z};
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = rows[i]->x;
    r.m[i][1] = rows[i]->y;
    r.m[i][2] = rows[i]->z;
  }
  return r;
}

mat4 mat4::FromAxisAndUp(const vec3& axis, const vec3& up) {
  const vec3 c = vec3::Cross(up, axis);
  const f32 lengthSquared = c.LengthSquared();
  vec3 row0;
  // up is (nearly) parallel to axis or zero, so the cross product has no usable direction. For a
  // unit axis the substitute is never close to parallel: X is used only while |axis.x| < 0.5, and
  // otherwise |axis.y| is at most about 0.87.
  if (lengthSquared < 1.99999e-5f) {
    const vec3 h = std::fabs(axis.x) < 0.5f ? vec3(1, 0, 0) : vec3(0, 1, 0);
    row0 = vec3::Cross(h, axis).Normalized();
  } else {
    row0 = c / std::sqrt(lengthSquared);
  }
  // axis is stored as given, so it must be unit length for the rows to be orthonormal.
  return FromRows(row0, vec3::Cross(axis, row0), axis);
}

mat4 mat4::LookAt(const vec3& eye, const vec3& target, const vec3& up) {
  const vec3 d = eye - target;
  const f32 length = d.Length();
  // z points from the target back to the eye, because the view looks down −Z. If the two points
  // coincide, a fixed direction avoids dividing by zero.
  const vec3 z = length - Math::kLengthTolerance >= 0 ? d / length : vec3(0, 0, -1);
  const vec3 y = vec3::PerpendicularTo(vec3::SafeNormalize(up), z);
  const vec3 x = vec3::Cross(y, z);
  mat4 r = Identity();
  // The camera axes go into the columns, the transpose of a placement matrix, since a view maps
  // world to camera. With the eye at (0, 0, 5), the target at the origin and up along Y, row 3 is
  // (0, 0, −5), and the target lands at z = −5, in front of the camera.
  r.m[0][0] = x.x;
  r.m[0][1] = y.x;
  r.m[0][2] = z.x;
  r.m[1][0] = x.y;
  r.m[1][1] = y.y;
  r.m[1][2] = z.y;
  r.m[2][0] = x.z;
  r.m[2][1] = y.z;
  r.m[2][2] = z.z;
  r.m[3][0] = -vec3::Dot(eye, x);
  r.m[3][1] = -vec3::Dot(eye, y);
  r.m[3][2] = -vec3::Dot(eye, z);
  return r;
}

namespace {

// Perspective and PerspectiveInverse share these three helpers, so the inverse matches the forward
// matrix even when a guard replaces a value.
f32 PerspectiveYScale(f32 fovDegrees) { return 1.0f / Math::Tan(fovDegrees * Math::kHalfDegToRad); }
f32 PerspectiveGuardedAspect(f32 aspect) { return aspect > 1e-5f ? aspect : 1e-5f; }
f32 PerspectiveDepthScale(f32 zNear, f32 zFar) {
  const f32 range = zNear - zFar;
  // The range is normally negative; equal or reversed planes also end up at −1e-5, so the divisor
  // is never zero or positive.
  return zFar / (range < -1e-5f ? range : -1e-5f);
}

}  // namespace

mat4 mat4::Perspective(f32 fovDegrees, f32 aspect, f32 zNear, f32 zFar) {
  const f32 ys = PerspectiveYScale(fovDegrees);
  mat4 r = Zero();
  r.m[0][0] = ys / PerspectiveGuardedAspect(aspect);
  r.m[1][1] = ys;
  r.m[2][2] = PerspectiveDepthScale(zNear, zFar);
  // w becomes −z, the distance in front of the camera. With near 1 and far 101, m[2][2] and
  // m[3][2] are both −1.01: z = −1 gives 0 / 1 = 0, and z = −101 gives 101 / 101 = 1.
  r.m[2][3] = -1.0f;
  r.m[3][2] = r.m[2][2] * zNear;
  return r;
}

mat4 mat4::PerspectiveInverse(f32 fovDegrees, f32 aspect, f32 zNear, f32 zFar) {
  const f32 ys = PerspectiveYScale(fovDegrees);
  const f32 m32 = PerspectiveDepthScale(zNear, zFar) * zNear;
  mat4 r = Zero();
  r.m[0][0] = 1.0f / (ys / PerspectiveGuardedAspect(aspect));
  r.m[1][1] = 1.0f / ys;
  // Closed-form inverse of the z and w block of Perspective. zNear must not be zero, as both this
  // entry and m[3][3] divide by it.
  r.m[2][3] = 1.0f / m32;
  r.m[3][2] = -1.0f;
  r.m[3][3] = 1.0f / zNear;
  return r;
}

mat4 mat4::Orthographic(f32 width, f32 height, f32 zFar) {
  mat4 r = Identity();
  r.m[0][0] = 2.0f / width;
  r.m[1][1] = 2.0f / height;
  const f32 depth = -zFar;
  // Depth starts at the camera plane: with zFar 100, z = 0 maps to 0, z = −50 to 0.5 and z = −100
  // to 1.
  r.m[2][2] = 1.0f / (depth < -1e-5f ? depth : -1e-5f);
  r.m[3][2] = 0.0f;
  return r;
}

void mat4::Multiply(mat4& out, const mat4& a, const mat4& b) {
  using namespace simd;
  // Every row of b is read before anything is written, and each row of a
  // before the same row of out, so out may be either input.
  const f32x4 b0 = Load(b.m[0]), b1 = Load(b.m[1]), b2 = Load(b.m[2]), b3 = Load(b.m[3]);
  for (int i = 0; i < 4; ++i) {
    const f32x4 row = Load(a.m[i]);
    f32x4 r = Mul(Broadcast<0>(row), b0);
    r = Add(r, Mul(Broadcast<1>(row), b1));
    r = Add(r, Mul(Broadcast<2>(row), b2));
    r = Add(r, Mul(Broadcast<3>(row), b3));
    Store(out.m[i], r);
  }
}

mat4 mat4::Inverse(const mat4& m) {
  mat4 r;
  // D3DX returns null for a matrix it cannot invert, and r must not be used then.
  if (!D3DXMatrixInverse(r.Data(), nullptr, m.Data())) return Identity();
  return r;
}

mat4 mat4::RigidInverse(const mat4& m) {
  mat4 r;
  for (int i = 0; i < 3; ++i) {
    // The transpose equals the inverse only without scale: a uniform scale of 2 would stay 2
    // instead of becoming 0.5.
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[j][i];
    r.m[i][3] = 0.0f;
  }
  // −t·Rᵀ: lane i is −t times column i of the transposed rotation, which is
  // row i of m.
  const vec3 t = m.Row3(3);
  for (int i = 0; i < 3; ++i) r.m[3][i] = -vec3::Dot(t, m.Row3(i));
  r.m[3][3] = m.m[3][3];
  return r;
}

Euler mat4::ToEulerDegrees(const mat4& m) {
  f32 z = 0;
  // Row 0 is (cz·cy, sz·cy, −sy). When the first two vanish, pitch is ±90 degrees and roll cannot
  // be told from the X angle, so roll stays 0 and X takes the whole turn.
  if (!(std::fabs(m.m[0][0]) < Math::kLengthTolerance && std::fabs(m.m[0][1]) < Math::kLengthTolerance))
    z = Math::Atan2(m.m[0][1], m.m[0][0]) * Math::kRadToDeg;
  // Of the two triples that describe the rotation, the one whose roll lies
  // in [−90, 90].
  if (z < -90.0f) z += 180.0f;
  // For RotationY(100), row 0 gives a roll of 180, which folds to 0 here; the next step then finds
  // y = 100 instead of an equivalent triple with a half-turn of roll.
  if (z > 90.0f) z -= 180.0f;
  mat4 m1;
  // Removing Rz from the right leaves Rx·Ry, whose row 0 is (cy, 0, −sy); removing Ry next leaves
  // Rx, whose row 1 holds the X angle.
  Multiply(m1, m, RotationZ(-z));
  const f32 y = Math::Atan2(-m1.m[0][2], m1.m[0][0]) * Math::kRadToDeg;
  mat4 m2;
  Multiply(m2, m1, RotationY(-y));
  const f32 x = Math::Atan2(m2.m[1][2], m2.m[1][1]) * Math::kRadToDeg;
  return {x, y, z};
}

Euler quat::ToEulerDegrees(const quat& q) { return mat4::ToEulerDegrees(QuaternionRotationMatrix(q)); }

Euler AxisAngleToEulerDegrees(const AxisAngle& aa) { return quat::ToEulerDegrees(quat::FromAxisAngle(aa)); }

vec3 Euler::Forward(const Euler& e) { return mat4::FromEulerDegrees(e).Row3(2); }

vec3 Euler::Rotate(const Euler& e, const vec3& v) {
  const mat4 r = mat4::FromEulerDegrees(e);
  return {v.x * r.m[0][0] + v.y * r.m[1][0] + v.z * r.m[2][0], v.x * r.m[0][1] + v.y * r.m[1][1] + v.z * r.m[2][1],
          v.x * r.m[0][2] + v.y * r.m[1][2] + v.z * r.m[2][2]};
}

void mat4::Transpose(mat4& out, const mat4& in) {
  // The copy keeps an in-place transpose from reading elements it has already overwritten.
  const mat4 copy = in;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = copy.m[j][i];
}

void RotateMatrixZ(mat4& m, f32 degrees) {
  // R stands on the right, so it acts after m and also turns m's translation row.
  if (degrees != 0.0f) m = m * mat4::RotationZ(degrees);
}

void RotateMatrixX(mat4& m, f32 degrees) {
  if (degrees != 0.0f) m = m * mat4::RotationX(degrees);
}

vec3 ProjectPoint(const mat4& m, const vec3& p) {
  const vec4 q = mat4::TransformPoint(m, p);
  const f32 k = std::fabs(q.w) >= Math::kDivisionGuard ? 1.0f / q.w : Math::kLarge;
  return {q.x * k, q.y * k, q.z * k};
}

Transform Transform::Combine(const Transform& parent, const Transform& child) {
  Transform r;
  r.position = parent.position + quat::Rotate(parent.rotation, child.position);
  quat q = quat::Multiply(parent.rotation, child.rotation);
  // Two Newton steps of 1/√n from 1: enough for the drift of one product.
  const f32 n = quat::Dot(q, q);
  // Both inputs must be close to unit length. For n = 1.02 the steps give 0.99, then 0.9901475,
  // matching 1/√1.02 to about seven digits; n = 3 would give k = 0 and wipe out the rotation.
  f32 k = 1.5f - 0.5f * n;
  k = k * 1.5f - k * k * k * 0.5f * n;
  q.x *= k;
  q.y *= k;
  q.z *= k;
  q.w = Math::ClampUnit(q.w * k);
  r.rotation = q;
  return r;
}

Transform Transform::Relative(const Transform& parent, const Transform& world) {
  const quat c = quat::Conjugate(parent.rotation);
  Transform r;
  r.position = quat::Rotate(c, world.position - parent.position);
  r.rotation = quat::Multiply(c, world.rotation);
  return r;
}

JointTransform JointTransform::Concatenate(const JointTransform& a, const JointTransform& b) {
  JointTransform r;
  const vec3 moved = quat::Rotate(a.rotation, b.translation.Xyz());
  r.translation = {a.translation.x + moved.x, a.translation.y + moved.y, a.translation.z + moved.z,
                   a.translation.w + b.translation.w};
  // Unlike Transform::Combine, nothing is renormalised here, so any length error in the inputs
  // carries into the result.
  r.rotation = quat::Multiply(a.rotation, b.rotation);
  using namespace simd;
  Store(r.scale.Data(), Mul(Load(a.scale.Data()), Load(b.scale.Data())));
  return r;
}

void JointTransform::Inverse(const JointTransform& t, JointTransform& out) {
  const quat back = quat::Conjugate(t.rotation);
  const vec3 moved = quat::Rotate(back, t.translation.Xyz());
  const vec4 scale = t.scale;
  out.rotation = back;
  // The w lane is passed through without negation. Each field of t is read before the same field
  // of out is written, so out may be t.
  out.translation = {-moved.x, -moved.y, -moved.z, t.translation.w};
  // An exact division: the processor's reciprocal estimate differs between
  // makers, and these values feed the lockstep simulation.
  for (u32 i = 0; i < 4; ++i) out.scale.Data()[i] = scale.Data()[i] != 0 ? 1.0f / scale.Data()[i] : 0.0f;
}

JointTransform JointTransform::RelativeTo(const JointTransform& x, const JointTransform& y) {
  JointTransform r;
  const quat back = quat::Conjugate(y.rotation);
  const vec3 offset{x.translation.x - y.translation.x, x.translation.y - y.translation.y,
                    x.translation.z - y.translation.z};
  const vec3 moved = quat::Rotate(back, offset);
  r.translation = {moved.x, moved.y, moved.z, x.translation.w - y.translation.w};
  r.rotation = quat::Multiply(back, x.rotation);
  // Concatenate(y, result) gives x back up to rounding, except in lanes where y's scale is 0.
  for (u32 i = 0; i < 4; ++i) r.scale.Data()[i] = y.scale.Data()[i] != 0 ? x.scale.Data()[i] / y.scale.Data()[i] : 0.0f;
  return r;
}
