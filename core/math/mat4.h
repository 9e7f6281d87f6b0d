// mat4: the 4×4 matrix in the graphics layout, and the rigid transforms
// Transform and JointTransform.
//
// A mat4 is 16 floats stored row by row, 16-byte aligned; points are row
// vectors mapped as v·M, so rows 0 to 2 are the images of the X, Y and Z axes
// and row 3 is the translation. Euler angles are in degrees and build Rx·Ry·Rz.
// Views are right-handed (the camera looks down −Z) and projections map depth
// to [0, 1]. Singular inputs never fail: Inverse yields the identity, the
// projections replace a zero aspect or depth range by 1e-5. Plain values, no
// allocation, any thread.
#pragma once

#include "core/math/quat.h"
#include "core/math/simd.h"
#include "core/math/vector.h"
#include "core/types.h"

struct alignas(16) mat4 {
  f32 m[4][4];

  static mat4 Identity();
  static mat4 Zero();

  vec3 Row3(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
  const f32* Data() const { return m[0]; }
  f32* Data() { return m[0]; }

  // An angle that compares equal to 0 gives the identity exactly.
  static mat4 RotationX(f32 degrees);
  static mat4 RotationY(f32 degrees);
  static mat4 RotationZ(f32 degrees);
  static mat4 FromEulerDegrees(const Euler& e);
  static mat4 FromQuatPosition(const quat& q, const vec3& p);
  static mat4 FromAxisAngle(const AxisAngle& aa);
  static mat4 FromRows(const vec3& x, const vec3& y, const vec3& z);
  // Row 2 is the axis, row 0 the unit part of up × axis (an auxiliary axis
  // when up is parallel), row 1 axis × row 0.
  static mat4 FromAxisAndUp(const vec3& axis, const vec3& up);
  static mat4 LookAt(const vec3& eye, const vec3& target, const vec3& up);
  static mat4 Perspective(f32 fovDegrees, f32 aspect, f32 zNear, f32 zFar);
  static mat4 PerspectiveInverse(f32 fovDegrees, f32 aspect, f32 zNear, f32 zFar);
  static mat4 Orthographic(f32 width, f32 height, f32 zFar);

  // out = a·b; out may be a or b.
  static void Multiply(mat4& out, const mat4& a, const mat4& b);
  // p.x·row0 + p.y·row1 + p.z·row2 + row3, all four lanes; inline, since
  // scene traversal and animation call it per object and per joint.
  static vec4 TransformPoint(const mat4& m, const vec3& p) {
    using namespace simd;
    const f32x4 r = Add(Add(Add(Mul(Splat(p.x), Load(m.m[0])), Mul(Splat(p.y), Load(m.m[1]))),
                            Mul(Splat(p.z), Load(m.m[2]))),
                        Load(m.m[3]));
    vec4 out;
    Store(out.Data(), r);
    return out;
  }
  static vec3 TransformPoint3(const mat4& m, const vec3& p) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
  }
  // The general inverse; the identity for a singular matrix.
  static mat4 Inverse(const mat4& m);
  // For a rotation with translation: transposed rotation, counter-translation.
  static mat4 RigidInverse(const mat4& m);
  // The triple with roll in [−90, 90] that rebuilds m.
  static Euler ToEulerDegrees(const mat4& m);
  // out[i][j] = in[j][i]; out may be in.
  static void Transpose(mat4& out, const mat4& in);
};

inline mat4 operator*(const mat4& a, const mat4& b) {
  mat4 r;
  mat4::Multiply(r, a, b);
  return r;
}

// The projective point transform: p·m divided by its w, or times 1e9 when
// |w| < 2^-23.
vec3 ProjectPoint(const mat4& m, const vec3& p);

Euler AxisAngleToEulerDegrees(const AxisAngle& aa);

// m becomes m·R, R the rotation by `degrees` about Z (about X); an angle of
// 0 leaves m as it is.
void RotateMatrixZ(mat4& m, f32 degrees);
void RotateMatrixX(mat4& m, f32 degrees);

// A rigid transform without scale; composition keeps the rotation unit.
struct alignas(16) Transform {
  vec3 position;
  quat rotation;

  // The child taken out of the parent's space.
  static Transform Combine(const Transform& parent, const Transform& child);
  // The inverse of Combine: world expressed in the parent's space.
  static Transform Relative(const Transform& parent, const Transform& world);
};

// Three 16-byte lanes; the fourth lanes of translation and scale carry no
// meaning.
struct alignas(16) JointTransform {
  vec4 translation;
  quat rotation;
  vec4 scale{1, 1, 1, 1};

  // b in a's space. a's scale scales b's scale, not b's translation.
  static JointTransform Concatenate(const JointTransform& a, const JointTransform& b);
  // x expressed in y's frame: the translation difference and x's rotation
  // taken back through y's rotation, x's scale divided by y's lane by lane
  // (a zero lane of y's scale gives 0).
  static JointTransform RelativeTo(const JointTransform& x, const JointTransform& y);
  // The conjugate rotation, the translation taken back through it and
  // negated (scale not applied), the reciprocal of each scale lane (0 for
  // a zero lane, so a collapsed joint never yields infinity).
  static void Inverse(const JointTransform& t, JointTransform& out);
};
