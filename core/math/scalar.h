// Scalar helpers of the math library: the shared constants, the Math
// functions, angle wrapping, half-precision floats and the quadratic solver.
//
// Angles cross every math interface in degrees. The trigonometric calls take
// their float argument through double and back, so a build of ours gives the
// same bits wherever it runs (the build also keeps the compiler from fusing
// multiplies and adds). Nothing here allocates or fails; functions are pure
// and safe to call from any thread.
#pragma once

#include "core/types.h"

namespace Math {

inline constexpr f32 kDegToRad = 0.017453292f;
inline constexpr f32 kRadToDeg = 57.29578f;
inline constexpr f32 kHalfDegToRad = 0.008726646f;
// Normalisation, parallel and zero tests.
inline constexpr f32 kLengthTolerance = 1e-5f;
// A divisor of smaller magnitude is replaced (2^-23).
inline constexpr f32 kDivisionGuard = 1.1920929e-7f;
// Replaces a guarded quotient or an unbounded distance.
inline constexpr f32 kLarge = 1e9f;
inline constexpr f32 kSlerpLinear = 0.999f;
inline constexpr f32 kOppositeDot = 0.99925f;
inline constexpr f32 kAngleMethodCut = 0.707f;
inline constexpr f32 kAxisDegenerate = 1.7e-4f;
inline constexpr f32 kFloatMax = 3.4028235e38f;

f32 Abs(f32 x);
f32 Sqrt(f32 x);
f32 Pow(f32 base, f32 power);

// The C run-time functions, through double.
f32 Sin(f32 radians);
f32 Cos(f32 radians);
f32 Tan(f32 radians);
f32 Acos(f32 x);
f32 Asin(f32 x);
f32 Atan2(f32 y, f32 x);

// Halves round away from zero. Not a number, and values whose rounded form
// lies outside the 32-bit range, give INT32_MIN (what the processor's own
// conversion yields), never undefined behaviour.
s32 RoundToInt(f32 x);
// ≈ 1/√x from the bit-pattern guess 0x5F375A86 and two Newton steps.
f32 FastInvSqrt(f32 x);
// floor(√a) by binary search; exact over the whole unsigned range.
u32 IntSqrt(u32 a);
// tolerance ≥ |a − b|.
bool IsNearlyEqual(f32 a, f32 b, f32 tolerance);
// x clamped to [lo, hi]; not a number stays.
inline f32 Clamp(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
// x clamped to [−1, 1]; not a number becomes −1 (for acos and asin).
f32 ClampUnit(f32 x);

}  // namespace Math

// Into (−180, 180].
f32 WrapAngleDegrees(f32 x);

// IEEE half precision. HalfToFloat drops the sign of zero; FloatToHalf
// rounds half up, gives +0 below the smallest half subnormal and infinity
// above the largest half.
f32 HalfToFloat(u16 h);
u16 FloatToHalf(f32 f);

// Roots of A·t² + B·t + C = 0: 0 when the discriminant is negative,
// otherwise 2 (equal for a double root; A near 0 falls back to the linear
// root in both).
s32 SolveQuadratic(f32 a, f32 b, f32 c, f32& r1, f32& r2);
