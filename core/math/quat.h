// quat: a rotation as a quaternion (x, y, z vector part, w scalar part).
//
// The identity is (0, 0, 0, 1); q and −q are the same rotation. Rotations
// compose by the Hamilton product: rotating by a·b applies b first, then a,
// and the matrix of a·b is M(b)·M(a) (mat4.h). quat::Normalize divides by
// the four-component length and clamps w to [−1, 1]; a quaternion shorter
// than 1e-5 becomes the identity. Angles are in degrees. Plain values, no
// allocation, any thread.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

struct alignas(16) quat {
  f32 x = 0, y = 0, z = 0, w = 1;

  constexpr quat() = default;
  constexpr quat(f32 x_, f32 y_, f32 z_, f32 w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr quat(const vec3& v, f32 w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

  vec3 Vector() const { return {x, y, z}; }

  static constexpr quat Identity() { return {0, 0, 0, 1}; }
  static f32 Dot(const quat& a, const quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  static quat Conjugate(const quat& q) { return {-q.x, -q.y, -q.z, q.w}; }
  static quat Normalize(const quat& q);
  // The Hamilton product a·b (inline, with Rotate: per-frame updates of
  // many objects rotate offsets).
  static quat Multiply(const quat& a, const quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
  }
  // The vector part of q·(v, 0)·q*, which is v·M(q).
  static vec3 Rotate(const quat& q, const vec3& v) { return Multiply(Multiply(q, quat(v, 0)), Conjugate(q)).Vector(); }

  static quat FromEulerDegrees(const Euler& e);
  // Through the rotation matrix (mat4.cpp).
  static Euler ToEulerDegrees(const quat& q);
  // The axis is used as given; a negative angle is taken the other way round.
  static quat FromAxisAngle(const AxisAngle& aa);
  // Axis (1, 0, 0) and angle 0 when the vector part is zero.
  static AxisAngle ToAxisAngle(const quat& q);

  // Along the shorter arc; linear above a dot of 0.999, then normalised.
  static quat Slerp(const quat& a, const quat& b, f32 t);
  // The fraction t of the way from the identity to q.
  static quat ScaleRotation(const quat& q, f32 t);
  // The shortest rotation that carries the unit vector `from` onto `to`;
  // for opposite vectors a half turn about the axis that `reference` gives.
  static quat FromTo(const vec3& to, const vec3& from, const vec3& reference);
  // The shortest rotation that carries +Z onto the unit vector d.
  static quat FromForward(const vec3& d);
  // The same turn of +Z onto d under the name the effects use (z held to
  // [-1, 1]; a half turn about Y for d near -Z).
  static quat RotationFromZ(const vec3& d) { return FromForward(d); }
  // q followed by the shortest rotation that brings its up axis back to +Y.
  static quat Level(const quat& q);
  // Maps +Z onto forward and +Y onto the part of up perpendicular to it.
  static quat LookRotation(const vec3& forward, const vec3& up);
  // The 47-bit form: three 15-bit components and the index of the dropped
  // (largest, positive) one in bits 0-1.
  static quat Unpack(u64 packed);
  // The 48-bit form of compressed clips, given as its low 32 and high 16
  // bits: the same fields as Unpack (bit 47 ignored).
  static quat FromSmallestThree48(u32 low, u16 high) {
    return Unpack((static_cast<u64>(high & 0x7FFF) << 32) | low);
  }
};

inline quat operator+(const quat& a, const quat& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline quat operator-(const quat& a, const quat& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline quat operator-(const quat& a) { return {-a.x, -a.y, -a.z, -a.w}; }
inline quat operator*(const quat& a, f32 s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline bool operator==(const quat& a, const quat& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
