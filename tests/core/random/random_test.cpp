/*
 * Pins the exact output of a Mersenne Twister generator and of the one-dimensional noise built on
 * it. Expected values come from recomputing the state in the test, so a change in the seeding, the
 * draw order or the rounding shows up as a mismatch. The noise tables are filled from the same
 * generator, which makes the number and order of its draws part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/random/random.h"

namespace {

// The MT19937 output step, applied to a state word before it is returned. Traced for the word 1:
// the shift by 7 gives 0x81, the shift by 15 gives 0x00400081 and the last line gives 0x00400091,
// the first draw after Init(1).
u32 Temper(u32 y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace

TEST(Random, FirstDrawsAfterInitOneAreTheEnginesSequence) {
  Random r;
  r.Init(1);
  EXPECT_EQ(r.Next(), 0x00400091u);
  EXPECT_EQ(r.Next(), 0xADC3709Cu);
  EXPECT_EQ(r.Next(), 0xF6B5D20Au);
}

// Each start word is the previous one times 69069, so a start value of 0 would leave the whole
// state zero. The 1500 draws reach past two regenerations, at draws 624 and 1248.
TEST(Random, InitZeroBehavesAsInitOne) {
  Random a, b;
  a.Init(0);
  b.Init(1);
  EXPECT_EQ(a.GetStartValue(), 1u);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(a.Next(), b.Next()) << "draw " << i;
}

TEST(Random, DefaultConstructedAndGlobalGeneratorsStartFromOne) {
  Random fresh;
  Random one;
  one.Init(1);
  EXPECT_EQ(fresh.Next(), one.Next());
  Random& g = GlobalRandom(2);
  // Only the start value is compared, because other code may already have drawn from the global
  // generator.
  EXPECT_EQ(g.GetStartValue(), 1u);
}

TEST(Random, First624DrawsAreTheTemperedStartWords) {
  Random r;
  r.Init(12345);
  u32 word = 12345;
  for (int i = 0; i < 624; ++i) {
    ASSERT_EQ(r.Next(), Temper(word)) << "draw " << i;
    // Wraps modulo 2^32 by unsigned arithmetic, as the seeding does; the second word is 12345 *
    // 69069 = 852656805.
    word *= 69069u;
  }
  EXPECT_EQ(r.GetIndex(), 0u);
}

TEST(Random, The625thDrawComesFromTheRegeneratedState) {
  // Regenerate a copy of the start words by the textbook recurrence.
  u32 mt[624];
  mt[0] = 7;
  for (int i = 1; i < 624; ++i) mt[i] = mt[i - 1] * 69069u;
  // Works in place and must run upwards: from k = 227 on, the word 397 places ahead is one already
  // regenerated, and the last step reads the new mt[0].
  for (int k = 0; k < 624; ++k) {
    u32 v = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7FFFFFFFu);
    mt[k] = mt[(k + 397) % 624] ^ (v >> 1) ^ ((v & 1u) ? 0x9908B0DFu : 0u);
  }
  Random r;
  r.Init(7);
  for (int i = 0; i < 624; ++i) r.Next();
  for (int i = 0; i < 624; ++i) ASSERT_EQ(r.Next(), Temper(mt[i])) << "draw " << 624 + i;
}

TEST(Random, UnitFloatsUseTheScaleTwoToMinus32AndRoundOnce) {
  EXPECT_EQ(Random::ToUnit(0), 0.0f);
  EXPECT_EQ(Random::ToUnit(0x80000000u), 0.5f);
  // Floats just below 2^32 are 256 apart. 2^32 - 128 lies halfway and rounds to 2^32, giving
  // exactly 1.0, while one less rounds down to 2^32 - 256. The unit range therefore includes 1.
  EXPECT_EQ(Random::ToUnit(4294967168u), 1.0f);
  EXPECT_LT(Random::ToUnit(4294967167u), 1.0f);
  EXPECT_EQ(Random::ToSignedUnit(0), -1.0f);
  EXPECT_EQ(Random::ToSignedUnit(0x80000000u), 0.0f);
}

TEST(Random, ScriptIntegersRangeFromOneToN) {
  Random r;
  for (int i = 0; i < 200; ++i) {
    u32 v = r.NextInt1ToN(6);
    ASSERT_GE(v, 1u);
    ASSERT_LE(v, 6u);
  }
  Random a, b;
  // An n of 0 selects the modulus 0x7FFFFFFE. Both generators start from 1, so the draw 0x00400091
  // becomes 0x00400092.
  EXPECT_EQ(a.NextInt1ToN(0), b.Next() % 0x7FFFFFFEu + 1);
}

// --- PerlinNoise -------------------------------------------------------------

#include <algorithm>
#include <cstring>

#include "core/memory/memory.h"
#include "core/random/perlin_noise.h"

TEST(PerlinNoise, EqualStartValuesGiveEqualTablesAndNoise) {
  PerlinNoise a(kMEMTAG_Attribute), b(kMEMTAG_Graphics);
  EXPECT_TRUE(a.IsInitialised());
  EXPECT_EQ(a.GetStartValue(), 12345);
  EXPECT_EQ(std::memcmp(a.GetPermutation(), b.GetPermutation(), sizeof(s32) * PerlinNoise::kTableSize), 0);
  EXPECT_EQ(std::memcmp(a.GetGradients(), b.GetGradients(), sizeof(f32) * PerlinNoise::kTableSize), 0);
  a.Init(777);
  EXPECT_NE(std::memcmp(a.GetPermutation(), b.GetPermutation(), sizeof(s32) * 256), 0);
  b.Init(777);
  for (f32 x = -10.0f; x < 10.0f; x += 0.37f) ASSERT_EQ(a.Noise1(x), b.Noise1(x)) << x;
}

// The 256 gradients are drawn before the shuffle, which takes 255 more draws. The swap partner
// comes from the whole table, not just from the entries up to k, so a standard shuffle would give
// another permutation.
TEST(PerlinNoise, TablesAreBuiltFromTheGeneratorInTheirOrder) {
  PerlinNoise n(kMEMTAG_Attribute);
  n.Init(42);
  Random r;
  r.Init(42);
  const f32* g = n.GetGradients();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g[i], Random::ToSignedUnit(r.Next())) << i;
  int p[256];
  for (int i = 0; i < 256; ++i) p[i] = i;
  for (int k = 255; k >= 1; --k) std::swap(p[k], p[r.Next() & 0xFF]);
  const s32* perm = n.GetPermutation();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(perm[i], p[i]) << i;
  // The tables repeat from entry 256 on, and the repeat runs two entries into a second round:
  // entry 513 equals entry 257, which equals entry 1.
  for (int i = 0; i < 258; ++i) {
    ASSERT_EQ(perm[256 + i], perm[i]) << i;
    ASSERT_EQ(g[256 + i], g[i]) << i;
  }
}

TEST(PerlinNoise, IsZeroAtIntegersContinuousAndBounded) {
  PerlinNoise n(kMEMTAG_Attribute);
  for (int x = -50; x <= 50; ++x) EXPECT_EQ(n.Noise1((f32)x), 0.0f) << x;
  for (int x = -5; x <= 5; ++x) {
    EXPECT_NEAR(n.Noise1((f32)x - 0.001f), 0.0f, 0.01f) << x;
    EXPECT_NEAR(n.Noise1((f32)x + 0.001f), 0.0f, 0.01f) << x;
  }
  for (f32 x = -20.0f; x < 20.0f; x += 0.013f) {
    f32 v = n.Noise1(x);
    // With gradients between -1 and 1, one-dimensional gradient noise peaks midway between
    // integers, where both ends contribute at most 0.5 * 0.5 each.
    ASSERT_GE(v, -0.5f);
    ASSERT_LE(v, 0.5f);
  }
}

TEST(PerlinNoise, WithoutItsGradientBlockCallsTheHandlerAndGivesZero) {
  // Static so the handler lambda can count without a capture, and therefore reset on the next line
  // in case the test runs again.
  static int calls;
  calls = 0;
  OutOfMemoryHandler old = GetOutOfMemoryHandler();
  SetOutOfMemoryHandler([] { ++calls; });
  MemInjectFailures(0, 1);
  PerlinNoise n(kMEMTAG_Attribute);
  // Failures are switched off and the old handler put back before the checks, so that the second
  // noise object below gets its memory.
  MemInjectFailures(0, 0);
  SetOutOfMemoryHandler(old);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(n.GetGradients(), nullptr);
  EXPECT_TRUE(n.IsInitialised());
  EXPECT_EQ(n.Noise1(0.5f), 0.0f);
  PerlinNoise full(kMEMTAG_Attribute);
  // The permutation is shuffled with the draws that follow the gradients. Its equality shows that
  // those 256 draws are still made when there is no block to store them in.
  EXPECT_EQ(std::memcmp(n.GetPermutation(), full.GetPermutation(), sizeof(s32) * 256), 0);
}

TEST(PerlinNoise, GlobalGeneratorsStartFrom12345) {
  EXPECT_EQ(GlobalPerlinNoise(0).GetStartValue(), 12345);
  EXPECT_EQ(GlobalPerlinNoise(1).Noise1(1.5f), GlobalPerlinNoise(0).Noise1(1.5f));
}
