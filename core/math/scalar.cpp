/*
 * Implements the scalar helpers: rounding, roots, angle wrapping, half-float conversion and the
 * quadratic solver. The bit-level routines go through FloatBits and BitsToFloat, while the
 * trigonometric calls widen to double and narrow the result. Every function depends only on its
 * arguments.
 */
#include "core/math/scalar.h"

#include <cmath>
#include <cstring>

namespace {

u32 FloatBits(f32 f) {
  // Copying the bytes avoids the undefined behaviour of reading a float through an integer
  // pointer.
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

f32 BitsToFloat(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

namespace Math {

f32 Abs(f32 x) { return std::fabs(x); }
f32 Sqrt(f32 x) { return std::sqrt(x); }
f32 Pow(f32 base, f32 power) { return std::pow(base, power); }

f32 Sin(f32 radians) { return static_cast<f32>(std::sin(static_cast<f64>(radians))); }
f32 Cos(f32 radians) { return static_cast<f32>(std::cos(static_cast<f64>(radians))); }
f32 Tan(f32 radians) { return static_cast<f32>(std::tan(static_cast<f64>(radians))); }
f32 Acos(f32 x) { return static_cast<f32>(std::acos(static_cast<f64>(x))); }
f32 Asin(f32 x) { return static_cast<f32>(std::asin(static_cast<f64>(x))); }
f32 Atan2(f32 y, f32 x) { return static_cast<f32>(std::atan2(static_cast<f64>(y), static_cast<f64>(x))); }

s32 RoundToInt(f32 x) {
  const f32 shifted = x >= 0 ? x + 0.5f : x - 0.5f;
  // The truncating conversion is defined for (−2^31 − 1, 2^31); outside it,
  // and for not a number, answer as the processor does.
  if (!(shifted > -2147483904.0f && shifted < 2147483648.0f)) return INT32_MIN;
  return static_cast<s32>(shifted);
}

f32 FastInvSqrt(f32 x) {
  const s32 bits = static_cast<s32>(FloatBits(x));
  // Halving the bits roughly halves the exponent, and the subtraction negates it. For x = 1 the
  // guess is about 0.966, and the two steps bring it to 0.9983 and then 0.999996.
  f32 y = BitsToFloat(0x5F375A86u - static_cast<u32>(bits >> 1));
  y = y * (1.5f - 0.5f * x * y * y);
  y = y * (1.5f - 0.5f * x * y * y);
  return y;
}

u32 IntSqrt(u32 a) {
  u32 lo = 1;
  // a/32 + 8 is never below √a (they meet at a = 256), so the root lies inside the search range.
  u32 hi = a / 32 + 8;
  if (hi > 65536) hi = 65536;
  while (hi >= lo) {
    const u32 mid = (lo + hi) / 2;
    // Squared in 64 bits: 65536² must not wrap to 0.
    if (static_cast<u64>(mid) * mid > a)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // lo is now the smallest value whose square exceeds a; for a = 0 it is still 1.
  return lo - 1;
}

bool IsNearlyEqual(f32 a, f32 b, f32 tolerance) { return tolerance >= std::fabs(a - b); }

f32 ClampUnit(f32 x) {
  if (std::isnan(x)) return -1.0f;
  return Clamp(x, -1.0f, 1.0f);
}

}  // namespace Math

f32 WrapAngleDegrees(f32 x) {
  // After this |x| is at most 360, so one shift is enough: 270 becomes -90, and -180 becomes 180.
  if (std::fabs(x) > 360.0f) x = std::fmod(x, 360.0f);
  if (x > 180.0f) x -= 360.0f;
  if (x <= -180.0f) x += 360.0f;
  return x;
}

f32 HalfToFloat(u16 h) {
  const u32 e = (h >> 10) & 0x1F;
  const u32 m = h & 0x3FF;
  const u32 s = (h >> 15) & 1;
  if (e == 0 && m == 0) return 0.0f;
  if (e == 0) {
    const f32 v = static_cast<f32>(m) * (1.0f / 1024.0f) * (1.0f / 16384.0f);
    return s ? -v : v;
  }
  if (e == 31 && m == 0) return BitsToFloat((s << 31) | 0x7F800000u);
  // 112 is the difference between the exponent biases, 127 - 15; 0x3C00 has e = 15 and gives 1.0.
  return BitsToFloat((s << 31) | ((e + 112) << 23) | (m << 13));
}

u16 FloatToHalf(f32 f) {
  const u32 bits = FloatBits(f);
  const s32 exponent = static_cast<s32>((bits >> 23) & 0xFF) - 127;
  const u32 m = bits & 0x7FFFFF;
  const u32 sign = (bits >> 16) & 0x8000;
  if (exponent < -25) return 0;
  if (exponent <= -15) {
    // The implicit leading bit is made explicit and shifted into subnormal position. Bit 12 is the
    // highest dropped bit, and adding it twice carries into the kept bits, so 2^-25 rounds up to
    // the smallest subnormal.
    const u32 n = (m | 0x800000) >> (-14 - exponent);
    const u32 sum = n + 2 * (n & 0x1000);
    if (sum >= 0x800000) return static_cast<u16>(sign | 0x0400);
    return static_cast<u16>(sign | (sum >> 13));
  }
  if (exponent == 128) return static_cast<u16>(sign | 0x7C00 | (m != 0 ? 1 : 0));
  u32 r = m + 2 * (m & 0x1000);
  s32 e = exponent;
  // Rounding overflowed the mantissa, so the exponent goes up: 65520 reaches e = 16 and becomes
  // infinity.
  if (r >= 0x800000) {
    r = 0;
    ++e;
  }
  if (e > 15) return static_cast<u16>(sign | 0x7C00);
  return static_cast<u16>(sign | (static_cast<u32>(e + 15) << 10) | (r >> 13));
}

s32 SolveQuadratic(f32 a, f32 b, f32 c, f32& r1, f32& r2) {
  const f32 d = b * b - 4.0f * a * c;
  if (d < 0) return 0;
  // Giving the root the sign of b avoids cancellation in q; the other root follows from the
  // product c/a. For 1, -3, 2, q = 2 and the roots are 2 and 1, so they come in no fixed order.
  const f32 s = b >= 0 ? 1.0f : -1.0f;
  const f32 q = -0.5f * (b + s * std::sqrt(d));
  r1 = std::fabs(a) >= Math::kDivisionGuard ? q / a : -c / b;
  r2 = std::fabs(q) >= Math::kDivisionGuard ? c / q : r1;
  return 2;
}
