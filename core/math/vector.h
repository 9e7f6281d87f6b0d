// Vectors, Euler angles, axis-angle pairs, colours, pairs and ranges.
//
// Plain single-precision values, free of allocation, passed by value or
// const reference. Points and directions are row vectors (a matrix M maps v
// to v·M); +Y is up; +Z is the forward of yaw 0 and a positive pitch turns +Z
// towards −Y. Angles are in degrees.
//
// Three normalisation rules are used here, each function names its own:
// keep-if-short (vec2/vec3 Normalize: a vector shorter than 1e-5 is left as
// it is), safe (SafeNormalize: (0, 0, −1) for a short vector) and plain (no
// guard, only where the input cannot vanish). Quaternions have their own
// (quat.h).
#pragma once

#include "core/types.h"

struct vec2 {
  f32 x = 0, y = 0;

  constexpr vec2() = default;
  constexpr vec2(f32 x_, f32 y_) : x(x_), y(y_) {}

  f32 LengthSquared() const { return x * x + y * y; }
  f32 Length() const;
  // Keep-if-short, in place; returns the length before.
  f32 Normalize();
  static f32 Dot(const vec2& a, const vec2& b) { return a.x * b.x + a.y * b.y; }
};

inline vec2 operator+(const vec2& a, const vec2& b) { return {a.x + b.x, a.y + b.y}; }
inline vec2 operator-(const vec2& a, const vec2& b) { return {a.x - b.x, a.y - b.y}; }
inline vec2 operator*(const vec2& a, f32 s) { return {a.x * s, a.y * s}; }
inline bool operator==(const vec2& a, const vec2& b) { return a.x == b.x && a.y == b.y; }

struct vec3 {
  f32 x = 0, y = 0, z = 0;

  constexpr vec3() = default;
  constexpr vec3(f32 x_, f32 y_, f32 z_) : x(x_), y(y_), z(z_) {}

  f32 LengthSquared() const { return x * x + y * y + z * z; }
  f32 Length() const;
  // Keep-if-short, in place; returns the length before.
  f32 Normalize();
  // Keep-if-short copy.
  vec3 Normalized() const;
  // No component is infinite or not a number (inline: lights and bodies
  // test their positions every frame; the builtin is what <cmath>'s
  // std::isfinite is, without the include).
  bool IsFinite() const { return __builtin_isfinite(x) && __builtin_isfinite(y) && __builtin_isfinite(z); }

  static f32 Dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static vec3 Cross(const vec3& a, const vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static vec3 Lerp(const vec3& a, const vec3& b, f32 t);

  // The unit vector, or (0, 0, −1) when shorter than 1e-5.
  static vec3 SafeNormalize(const vec3& v);
  // The unit part of r perpendicular to the unit direction v; when r is
  // parallel to v an auxiliary axis ((1, 0, 0) when |r.x| < 0.5, else
  // (0, 1, 0)) stands in for r.
  static vec3 PerpendicularTo(const vec3& r, const vec3& v);
  // Writes v without its part along the unit axis, normalised, and returns
  // true; returns false and writes nothing when v is parallel to the axis.
  static bool OrthonormalizeAgainst(const vec3& v, const vec3& axis, vec3& out);
  // a × b normalised (keep-if-short); when a × b is shorter than 1e-5, a × h
  // with h = (1, 0, 0) when |b.x| < 0.5, else (0, 1, 0).
  static vec3 CrossNormalized(const vec3& a, const vec3& b);
  // In [0, 180].
  static f32 AngleBetweenDegrees(const vec3& a, const vec3& b);
  // The angle about the unit axis n that turns b onto a (right-hand rule);
  // 0 when either has no part perpendicular to n.
  static f32 SignedAngleAroundAxis(const vec3& n, const vec3& a, const vec3& b);
};

// max(|x|, |y|, |z|) < 1e-5.
bool IsNearZeroVector(const vec3& v);

inline vec3 operator+(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 operator-(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 operator-(const vec3& a) { return {-a.x, -a.y, -a.z}; }
inline vec3 operator*(const vec3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline vec3 operator*(f32 s, const vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline vec3 operator/(const vec3& a, f32 s) { return {a.x / s, a.y / s, a.z / s}; }
inline bool operator==(const vec3& a, const vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Four floats, 16-byte aligned so that the four-lane code can load it.
struct alignas(16) vec4 {
  f32 x = 0, y = 0, z = 0, w = 0;

  constexpr vec4() = default;
  constexpr vec4(f32 x_, f32 y_, f32 z_, f32 w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr vec4(const vec3& v, f32 w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

  vec3 Xyz() const { return {x, y, z}; }
  const f32* Data() const { return &x; }
  f32* Data() { return &x; }
};

inline bool operator==(const vec4& a, const vec4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Three angles in degrees: x pitch (about X), y yaw (about Y), z roll (about
// Z), applied X first, then Y, then Z about the fixed axes.
struct Euler {
  f32 x = 0, y = 0, z = 0;

  constexpr Euler() = default;
  constexpr Euler(f32 x_, f32 y_, f32 z_) : x(x_), y(y_), z(z_) {}

  // The image of +Z (row 2 of mat4::FromEulerDegrees).
  static vec3 Forward(const Euler& e);
  // v times the rotation of e.
  static vec3 Rotate(const Euler& e, const vec3& v);
};

// An axis (not necessarily unit) and an angle in degrees.
struct AxisAngle {
  vec3 axis;
  f32 angle = 0;
};

// Pair<int> (two integers a, b) is the container record of tuple.h; its text
// form is math_text.h's.
template <class T>
struct Range {
  T min{}, max{};
};

// Four floats, nominally in [0, 1].
struct Color {
  f32 r = 0, g = 0, b = 0, a = 0;

  // Each component times 255 and rounded (Math::RoundToInt), packed as
  // a << 24 | r << 16 | g << 8 | b. Components are not clamped: the excess
  // of one outside [0, 1] spills into the neighbouring bytes.
  static u32 ToARGB(const Color& c);
};

// The rotation that carries b onto a.
AxisAngle AxisAngleBetween(const vec3& a, const vec3& b);
// Yaw and pitch of a direction (roll 0).
Euler DirectionToEulerDegrees(const vec3& d);
