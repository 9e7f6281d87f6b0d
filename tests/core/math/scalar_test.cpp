/*
 * Pins down the results of the scalar helpers at their edges: rounding to integer, integer and
 * inverse square roots, angle wrapping, half-float conversion in both directions and quadratic
 * solving. Tables of inputs and expected outputs drive nearly all of it. Where the exact bit
 * pattern matters, both sides go through ScalarTestBits first.
 */
#include "core/math/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Comparing bits as integers tells 0.0 from -0.0, which == treats as equal. memcpy reads them
// without breaking the aliasing rules.
u32 ScalarTestBits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

TEST(MathScalar, RoundToIntRoundsHalvesAwayFromZero) {
  struct Case {
    f32 in;
    s32 out;
  } cases[] = {{2.5f, 3}, {-2.5f, -3}, {2.49f, 2}, {-2.49f, -2}, {0.0f, 0}, {-0.4f, 0}, {1e9f, 1000000000}};
  for (const Case& c : cases) EXPECT_EQ(Math::RoundToInt(c.in), c.out) << c.in;
}

TEST(MathScalar, RoundToIntGivesTheProcessorsIndefiniteValueOutsideTheRange) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  // 2147483648 is 2^31, one more than an s32 can hold. Floats just below it are 128 apart, so
  // 2147483520 is the largest that fits.
  for (f32 in : {std::nanf(""), inf, -inf, 3e9f, -3e9f, 2147483648.0f})
    EXPECT_EQ(Math::RoundToInt(in), INT32_MIN) << in;
  // The last floats whose rounded value still fits.
  EXPECT_EQ(Math::RoundToInt(2147483520.0f), 2147483520);
  // -2^31 fits exactly, so INT32_MIN is a true result here and cannot be told from the
  // out-of-range value.
  EXPECT_EQ(Math::RoundToInt(-2147483648.0f), INT32_MIN);
}

TEST(MathScalar, IntSqrtIsTheFloorOfTheRootOverTheWholeRange) {
  // 4294836225 is 65535², and one less must drop to 65534. The largest u32 still gives 65535,
  // because 65536² is 2^32.
  struct Case {
    u32 in, out;
  } cases[] = {{0, 0},           {1, 1},          {3, 1},          {4, 2},         {255, 15},
               {256, 16},        {65535, 255},    {1000000, 1000}, {999999, 999},  {4294836224u, 65534},
               {4294836225u, 65535}, {0xFFFFFFFFu, 65535}};
  for (const Case& c : cases) EXPECT_EQ(Math::IntSqrt(c.in), c.out) << c.in;
}

TEST(MathScalar, FastInvSqrtStartsFromTheMagicGuessAndTakesTwoNewtonSteps) {
  // Reference built step by step from the bit pattern.
  for (f32 x : {0.25f, 1.0f, 2.0f, 100.0f, 12345.0f}) {
    s32 bits;
    std::memcpy(&bits, &x, 4);
    // Shifting the bits halves the exponent and subtracting negates it, which approximates
    // x^(-1/2). For x = 1 the guess is 0x3F775A86, about 0.966; the first Newton step brings it to
    // about 0.998.
    const u32 guessBits = 0x5F375A86u - static_cast<u32>(bits >> 1);
    f32 y;
    std::memcpy(&y, &guessBits, 4);
    y = y * (1.5f - 0.5f * x * y * y);
    y = y * (1.5f - 0.5f * x * y * y);
    EXPECT_EQ(ScalarTestBits(Math::FastInvSqrt(x)), ScalarTestBits(y)) << x;
    EXPECT_NEAR(Math::FastInvSqrt(x), 1.0f / std::sqrt(x), 1e-5f / std::sqrt(x)) << x;
  }
}

TEST(MathScalar, IsNearlyEqualIncludesTheTolerance) {
  EXPECT_TRUE(Math::IsNearlyEqual(1.0f, 1.5f, 0.5f));
  EXPECT_FALSE(Math::IsNearlyEqual(1.0f, 1.5f, 0.49f));
  // A comparison with NaN is false, so even a huge tolerance does not make it equal.
  EXPECT_FALSE(Math::IsNearlyEqual(std::nanf(""), 1.0f, 1e9f));
}

TEST(MathScalar, WrapAngleDegreesLandsInTheHalfOpenCircle) {
  // The range is (-180, 180]: 190 - 360 = -170, while -180 itself becomes 180.
  struct Case {
    f32 in, out;
  } cases[] = {{540, 180}, {-180, 180}, {725, 5}, {180, 180}, {-179, -179}, {360, 0}, {-540, 180}, {190, -170}};
  for (const Case& c : cases) EXPECT_EQ(WrapAngleDegrees(c.in), c.out) << c.in;
}

TEST(MathScalar, HalfToFloatDecodesEveryClass) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  // 0x8000 decodes to +0.0, losing its sign. 0x3555 has exponent field 13 and mantissa 341, so it
  // is (1 + 341/1024) / 4 = 0.33325195.
  struct Case {
    u16 in;
    f32 out;
  } cases[] = {
      {0x0000, 0.0f},  {0x8000, 0.0f},       {0x3C00, 1.0f},        {0xC000, -2.0f},      {0x7BFF, 65504.0f},
      {0x0001, 5.9604645e-8f}, {0x8200, -3.0517578e-5f}, {0x7C00, inf}, {0xFC00, -inf}, {0x3555, 0.33325195f},
  };
  for (const Case& c : cases) EXPECT_EQ(ScalarTestBits(HalfToFloat(c.in)), ScalarTestBits(c.out)) << std::hex << c.in;
}

TEST(MathScalar, FloatToHalfRoundsAndSaturates) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  // ldexp(4095, -26) is 1023.75 units of the smallest half, 2^-24; it rounds to 1024 units, which
  // is 0x0400.
  struct Case {
    f32 in;
    u16 out;
  } cases[] = {
      {65504.0f, 0x7BFF}, {1e6f, 0x7C00},      {-1e-9f, 0x0000},      {0.0f, 0x0000},     {-0.0f, 0x0000},
      {1.0f, 0x3C00},     {-2.0f, 0xC000},     {inf, 0x7C00},         {-inf, 0xFC00},     {std::nanf(""), 0x7C01},
      // Half subnormals, and the rounding carry into the smallest normal.
      {5.9604645e-8f, 0x0001}, {-3.0517578e-5f, 0x8200}, {6.1035156e-5f, 0x0400}, {std::ldexp(4095.0f, -26), 0x0400},
      // Round half up at bit 13: 1 + 2^-11 goes up, 1 + 2^-12 stays.
      {1.00048828125f, 0x3C01}, {1.000244140625f, 0x3C00},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToHalf(c.in), c.out) << c.in;
}

TEST(MathScalar, HalfFloatRoundTripsEveryFiniteHalf) {
  for (u32 h = 0; h < 0x10000; ++h) {
    const u32 e = (h >> 10) & 0x1F;
    // 0x8000 cannot round-trip because HalfToFloat drops the sign of zero.
    if (e == 31 || h == 0x8000) continue;  // infinities, not a number, −0
    EXPECT_EQ(FloatToHalf(HalfToFloat(static_cast<u16>(h))), h) << std::hex << h;
  }
}

TEST(MathScalar, SolveQuadraticUsesTheStableFormAndTheLinearFallback) {
  // For 1, -3, 2 the discriminant is 1 and q = (3 + 1) / 2 = 2, giving roots 2 and 2/2 = 1. Adding
  // terms of the same sign avoids cancellation. The linear case 2x - 4 reports a count of 2 with
  // both roots equal.
  struct Case {
    f32 a, b, c;
    s32 count;
    f32 r1, r2;
  } cases[] = {
      {0, 2, -4, 2, 2, 2},       // linear fallback
      {1, -3, 2, 2, 2, 1},       // q = 2: r1 = q/a, r2 = c/q
      {1, 3, 2, 2, -2, -1},
      {1, 0, 1, 0, 0, 0},        // negative discriminant
      {1, -2, 1, 2, 1, 1},       // double root
      {1, 0, 0, 2, 0, 0},        // q = 0: r2 falls back to r1
  };
  for (const Case& c : cases) {
    f32 r1 = -99, r2 = -99;
    ASSERT_EQ(SolveQuadratic(c.a, c.b, c.c, r1, r2), c.count) << c.a << " " << c.b << " " << c.c;
    if (c.count == 0) continue;
    EXPECT_FLOAT_EQ(r1, c.r1);
    EXPECT_FLOAT_EQ(r2, c.r2);
  }
}

}  // namespace
