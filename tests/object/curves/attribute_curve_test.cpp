/*
 * Checks how AttributeCurve turns keyframes into a compact record and evaluates it. The record
 * holds three quartic pieces: lanes x, y and z of the five rows carry one piece each, and the w
 * lanes carry the two split times and the value range, while 16 half-width words hold the spread
 * coefficients. SetKeys sorts and thins the keys, then picks a constant, a line or a fit. The fit
 * is compared with a Hermite evaluation of the keys and, bit for bit, with a slower reference
 * conversion kept at the end. Other tests cover text, binary output and unusual input.
 */
#include "object/curves/attribute_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/curves/dense_matrix.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

namespace {

// Braced keys are listed as time, value, tangent, variance.
Array<CurveKeyframe> CurveTestKeys(std::initializer_list<CurveKeyframe> keys) {
  Array<CurveKeyframe> out;
  for (const CurveKeyframe& key : keys) out.PushBack(key);
  return out;
}

// The Hermite reference the fit approximates, with the first and last key
// times pinned to 0 and 1 as the conversion does.
f32 CurveTestHermite(const Array<CurveKeyframe>& keys, f32 t) {
  // At least two keys are needed, since n keys make n - 1 segments and a single key leaves nothing
  // to evaluate.
  Array<CurveSegment> values, spreads;
  Array<f32> times;
  for (u32 i = 0; i + 1 < keys.Count(); ++i) {
    values.PushBack({keys[i].Value, keys[i + 1].Value, keys[i].Tangent, keys[i + 1].Tangent});
    // The spread has no tangents of its own; with zeros it eases from one key's variance to the
    // next.
    spreads.PushBack({keys[i].Variance, keys[i + 1].Variance, 0, 0});
  }
  for (const CurveKeyframe& key : keys) times.PushBack(key.Time);
  times[0] = 0;
  times.Back() = 1;
  return EvaluateKeys(t, values, spreads, times).value;
}

// Covers the w lanes as well, so split times and the value range must be finite along with the
// coefficients.
bool CurveTestAllFinite(const AttributeCurve& curve) {
  for (const vec4& row : curve.rows)
    for (u32 lane = 0; lane < 4; ++lane)
      if (!std::isfinite(row.Data()[lane])) return false;
  for (u16 word : curve.variance)
    if (!std::isfinite(AttributeCurve::DecodeVariance(word))) return false;
  return true;
}

// Returns null when no attribute has that name.
Attribute* CurveTestAttribute(const char* name) {
  for (Attribute* a : *AttributeCurve::GetAttributes())
    if (std::string(a->Name.Text()) == name) return a;
  return nullptr;
}

}  // namespace

TEST(AttributeCurve, OneKeyGivesAConstantWithItsSpreadAsBounds) {
  AttributeCurve curve;
  curve.SetKeys(CurveTestKeys({{0.3f, 3, 0, 1}}));
  EXPECT_EQ(curve.rows[0].x, 3.0f);
  for (u32 k = 1; k < 5; ++k) EXPECT_EQ(curve.rows[k].x, 0.0f);
  // Both split times are 1, so the first piece serves the whole range from 0 to 1. The bounds are
  // value minus and plus spread: 3 - 1 = 2 and 3 + 1 = 4.
  EXPECT_EQ(curve.GetTimesMinMax(), vec4(1, 1, 2, 4));
  for (f32 t : {0.0f, 0.5f, 1.0f}) {
    EXPECT_FLOAT_EQ(curve.Evaluate(t, 0), 3.0f);
    // The second argument scales the spread added to the value: 3 + 1 * 1 = 4, and -1 gives 2.
    EXPECT_FLOAT_EQ(curve.Evaluate(t, 1), 4.0f);
    EXPECT_FLOAT_EQ(curve.Evaluate(t, -1), 2.0f);
  }
}

TEST(AttributeCurve, TwoKeysOnALineGiveTheLinearRecord) {
  AttributeCurve curve;
  // Both tangents equal the slope (1 - 0) / (1 - 0) = 1, which makes the keys a straight line.
  curve.SetKeys(CurveTestKeys({{0, 0, 1, 0}, {1, 1, 1, 0}}));
  AttributeCurve linear;
  linear.SetLinear(0, 1, 0, 0);
  // Comparing raw bytes also demands that the unused coefficients, split times and variance words
  // match those of SetLinear.
  EXPECT_EQ(std::memcmp(&curve, &linear, sizeof curve), 0);
  EXPECT_EQ(curve.rows[0].x, 0.0f);
  EXPECT_EQ(curve.rows[1].x, 1.0f);
  EXPECT_FLOAT_EQ(curve.Evaluate(0.25f, 1), 0.25f);
}

TEST(AttributeCurve, NearDuplicateKeyIsDroppedBeforeTheShapeIsChosen) {
  AttributeCurve curve;
  // Without the middle key this is the straight line 0 -> 1.
  curve.SetKeys(CurveTestKeys({{0, 0, 1, 0}, {0.0005f, 9, 0, 0}, {1, 1, 1, 0}}));
  EXPECT_EQ(curve.rows[1].x, 1.0f);
  EXPECT_EQ(curve.rows[0].w, 1.0f);
}

TEST(AttributeCurve, ThreeKeysBreakAroundTheMiddleKey) {
  struct Case {
    // A middle key after 0.5 halves the span before it: 0.8 gives splits 0.4 and 0.8. Otherwise
    // the span after it is halved: 0.2 gives 0.2 and (0.2 + 1) / 2 = 0.6.
    f32 middle, e, f;
  } cases[] = {{0.8f, 0.4f, 0.8f}, {0.2f, 0.2f, 0.6f}};
  for (const Case& c : cases) {
    Array<CurveKeyframe> keys = CurveTestKeys({{0, 0, 0, 0.5f}, {c.middle, 2, 0, 0.25f}, {1, 1, 0, 0}});
    AttributeCurve curve;
    curve.SetKeys(keys);
    EXPECT_FLOAT_EQ(curve.rows[0].w, c.e) << c.middle;
    EXPECT_FLOAT_EQ(curve.rows[1].w, c.f) << c.middle;
    // The range comes from the keys with their variances: the lowest is 0 - 0.5 at the first key,
    // the highest 2 + 0.25 at the middle one.
    EXPECT_EQ(curve.rows[2].w, -0.5f);
    EXPECT_EQ(curve.rows[3].w, 2.25f);
    for (f32 t = 0; t <= 1.0f; t += 0.05f)
      EXPECT_NEAR(curve.Evaluate(t, 0), CurveTestHermite(keys, t), 0.02) << c.middle << " t=" << t;
  }
}

TEST(AttributeCurve, FiveOrMoreKeysBreakAtTheBestPairOfInnerKeys) {
  Array<CurveKeyframe> keys =
      CurveTestKeys({{0, 0, 0, 0}, {0.2f, 1, 0, 0}, {0.4f, -1, 0, 0}, {0.7f, 2, 0, 0}, {1, 0, 0, 0}});
  AttributeCurve curve;
  curve.SetKeys(keys);
  const f32 inner[] = {0.2f, 0.4f, 0.7f};
  // Exact comparison works because a split is copied from a key time and never computed.
  EXPECT_NE(std::find(std::begin(inner), std::end(inner), curve.rows[0].w), std::end(inner));
  EXPECT_NE(std::find(std::begin(inner), std::end(inner), curve.rows[1].w), std::end(inner));
  EXPECT_LT(curve.rows[0].w, curve.rows[1].w);
  // Four key spans share three pieces, so one piece has to cover two spans with a single quartic.
  // That is why the tolerance is wider than for three keys.
  for (f32 t = 0; t <= 1.0f; t += 0.02f)
    EXPECT_NEAR(curve.Evaluate(t, 0), CurveTestHermite(keys, t), 0.1) << "t=" << t;
}

TEST(AttributeCurve, VarianceWordsKeepTheUpperHalfInTheirOrder) {
  // 0.1f is 0x3DCCCCCD. The lower half is cut off, not rounded, which would have given 0x3DCD.
  EXPECT_EQ(AttributeCurve::EncodeVariance(0.1f), 0x3DCC);
  EXPECT_EQ(AttributeCurve::DecodeVariance(0x3DCC), 0.099609375f);

  // V row k lane p is coefficient k of piece p; lane 3 is not stored.
  AttributeCurve curve;
  Array<vec4> v;
  // Each entry encodes its place as 10 * k + p + 1, so a swapped word shows up. The values are
  // small integers, which survive the loss of the lower half exactly; the 99 must vanish.
  for (u32 k = 0; k < 5; ++k) v.PushBack(vec4(f32(10 * k + 1), f32(10 * k + 2), f32(10 * k + 3), 99));
  curve.SetV(v);
  // Coefficients 0 to 3 of piece p sit in word 4 * k + p. The fourth word of each group holds
  // coefficient 4 of piece 0, 1 and 2 in turn (41, 42, 43), and the last word stays zero.
  const f32 expected[16] = {1, 2, 3, 41, 11, 12, 13, 42, 21, 22, 23, 43, 31, 32, 33, 0};
  for (u32 w = 0; w < 16; ++w) EXPECT_EQ(AttributeCurve::DecodeVariance(curve.variance[w]), expected[w]) << w;
  Array<vec4> back = curve.GetV();
  ASSERT_EQ(back.Count(), 5u);
  EXPECT_EQ(back[4], vec4(41, 42, 43, 0));
}

TEST(AttributeCurve, AttributesReadAndWriteThroughTheRecord) {
  AttributeCurve curve;
  {
    // Assigning Timeline runs the key conversion, so a single key gives the constant 3 and the
    // bounds 2 and 4 checked below.
    TextInputDataStream in("{Timeline=[CurveKeyframe{Time=0;Value=3;Tangent=0;Variance=1;}];}");
    ReadAttributeBlock(in, &curve, *AttributeCurve::GetAttributes());
    EXPECT_FALSE(in.HasErrors());
  }
  EXPECT_EQ(curve.rows[0].x, 3.0f);

  Attribute* timeline = CurveTestAttribute("Timeline");
  ASSERT_NE(timeline, nullptr);
  // The record does not keep its keys, so Timeline is not saved and reads back as an empty list.
  EXPECT_EQ(timeline->Flags & kATTR_Saved, 0u);
  Any value;
  timeline->ToAny(value, &curve);
  ASSERT_NE(value.GetExact<Array<CurveKeyframe>>(), nullptr);
  EXPECT_EQ(value.GetExact<Array<CurveKeyframe>>()->Count(), 0u);

  Any minMax;
  CurveTestAttribute("TimesMinMax")->ToAny(minMax, &curve);
  ASSERT_NE(minMax.GetExact<vec4>(), nullptr);
  EXPECT_EQ(*minMax.GetExact<vec4>(), vec4(1, 1, 2, 4));

  {
    // The 7 in each fourth lane must be ignored: those lanes hold split times and the range, which
    // belong to TimesMinMax.
    TextInputDataStream in("{C=[<1,2,3,7>,<0,0,0,7>,<0,0,0,7>,<0,0,0,7>,<0,0,0,7>];}");
    ReadAttributeBlock(in, &curve, *AttributeCurve::GetAttributes());
    EXPECT_FALSE(in.HasErrors());
  }
  EXPECT_EQ(curve.rows[0], vec4(1, 2, 3, 1));
  EXPECT_EQ(curve.GetTimesMinMax(), vec4(1, 1, 2, 4));
}

TEST(AttributeCurve, SavedTextReadsBackToTheSameRecord) {
  AttributeCurve curve;
  curve.SetKeys(CurveTestKeys({{0, 0, 0, 0.5f}, {0.3f, 2, 1, 0.25f}, {1, 1, 0, 0}}));
  TextOutputDataStream out;
  WriteRecordText(out, curve);
  std::string text = out.CopyText().CStr();
  AttributeCurve back;
  TextInputDataStream in(text.c_str());
  ReadAttributeBlock(in, &back, *AttributeCurve::GetAttributes());
  EXPECT_FALSE(in.HasErrors()) << text;
  // The float text reader is not bit exact for small numbers.
  for (u32 k = 0; k < 5; ++k)
    for (u32 lane = 0; lane < 4; ++lane) {
      const f32 want = curve.rows[k].Data()[lane];
      // The tolerance is relative, so a stored zero has to come back as exactly zero.
      EXPECT_NEAR(back.rows[k].Data()[lane], want, std::fabs(want) * 1e-5f) << k << " " << text;
    }
  // The variance words, unlike the rows, have to survive the trip through text unchanged.
  for (u32 w = 0; w < 16; ++w) EXPECT_EQ(curve.variance[w], back.variance[w]) << w;
}

TEST(AttributeCurve, WriteGivesTheSizeRowsAndWordsInTheStreamOrder) {
  AttributeCurve curve;
  curve.rows[0].x = 1.0f;
  curve.variance[0] = 0x3DCC;
  for (bool big : {false, true}) {
    Array<u8> bytes;
    ArrayWriter writer(bytes);
    EndianStream stream(writer, big);
    AttributeCurve::Write(curve, stream);
    // Four bytes of size, five rows of 16 bytes and 16 words of 2 bytes. The size field says 112
    // because it does not count itself.
    ASSERT_EQ(bytes.Count(), 4u + 80u + 32u);
    const u8 size[4] = {112, 0, 0, 0};
    const u8 sizeBig[4] = {0, 0, 0, 112};
    EXPECT_EQ(std::memcmp(bytes.Data(), big ? sizeBig : size, 4), 0);
    // 1.0f is 0x3F800000. Each value is swapped by its own width, so a big-endian stream reverses
    // four bytes here but two in the variance words.
    const u8 one[4] = {0, 0, 0x80, 0x3F};
    const u8 oneBig[4] = {0x3F, 0x80, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.Data() + 4, big ? oneBig : one, 4), 0);
    // The words start at 4 + 80 = 84, right after the rows.
    EXPECT_EQ(bytes[84], big ? 0x3D : 0xCC);
    EXPECT_EQ(bytes[85], big ? 0xCC : 0x3D);
  }
}

TEST(AttributeCurve, AnEmptyKeyListLeavesTheCurveUnchanged) {
  AttributeCurve curve;
  curve.SetLinear(2, 5, 1, 1);
  AttributeCurve before = curve;
  curve.SetKeys(Array<CurveKeyframe>());
  EXPECT_EQ(std::memcmp(&curve, &before, sizeof curve), 0);
}

TEST(AttributeCurve, UnorderedOrOutOfRangeKeysGiveFiniteCoefficients) {
  Array<CurveKeyframe> sorted = CurveTestKeys({{0, 0, 1, 0}, {0.5f, 2, 0, 1}, {0.75f, -1, 0, 0}, {1, 1, 0, 0}});
  Array<CurveKeyframe> shuffled = CurveTestKeys({{0.75f, -1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 2, 0, 1}});
  AttributeCurve a, b;
  a.SetKeys(sorted);
  b.SetKeys(shuffled);
  EXPECT_TRUE(CurveTestAllFinite(b));
  // Sorting comes before everything else in the conversion, so the order in which the keys are
  // given must not change a single bit.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  // Times beyond the ends land on them, where the near-duplicate rule
  // removes the extra keys instead of fitting a piece of no width.
  AttributeCurve c;
  c.SetKeys(CurveTestKeys({{-3, 0, 0, 0}, {0, 5, 0, 0}, {0.5f, 2, 0, 0}, {1, 1, 0, 0}, {7, 4, 0, 0}}));
  EXPECT_TRUE(CurveTestAllFinite(c));
  // -3 moves to 0 and 7 to 1, and the duplicates at the ends go. The middle key is not above 0.5,
  // so the first split is 0.5 itself.
  EXPECT_FLOAT_EQ(c.rows[0].w, 0.5f);  // three keys remain: 0, 0.5, 1
}

TEST(AttributeCurve, NotANumberKeysDoNotCrashTheFit) {
  // Comparisons with a NaN are false, so sorting and thinning cannot rely on a consistent order of
  // the keys. The test asks only that SetKeys returns; the resulting coefficients are left open.
  const f32 nan = std::nanf("");
  AttributeCurve curve;
  curve.SetKeys(CurveTestKeys({{nan, 1, 0, 0}, {0.5f, nan, nan, nan}, {0.25f, 2, 0, 0}, {1, 0, 0, 0},
                               {0.75f, 1, 3, 0}}));
  SUCCEED();
}

TEST(AttributeCurve, CAndVSettersIgnoreAListOfOtherThanFive) {
  AttributeCurve curve;
  curve.SetLinear(2, 5, 1, 1);
  AttributeCurve before = curve;
  Array<vec4> four;
  for (int i = 0; i < 4; ++i) four.PushBack(vec4(9, 9, 9, 9));
  // Both setters need exactly five rows, one per coefficient, and otherwise leave the record as it
  // was.
  curve.SetC(four);
  curve.SetV(four);
  EXPECT_EQ(std::memcmp(&curve, &before, sizeof curve), 0);
}

TEST(AttributeCurve, AnyFiniteKeysWithinAMillionGiveFiniteCoefficients) {
  // Times crowd together and repeat so that near duplicates and narrow
  // pieces are common; values and tangents span the whole range.
  std::mt19937 random(20261214);
  std::uniform_real_distribution<f32> big(-1e6f, 1e6f);
  std::uniform_int_distribution<int> count(1, 8);
  // Scaled by 0.001 the times run from -0.02 to 1.02, so some fall outside the range and have to
  // be moved to its ends.
  std::uniform_int_distribution<int> slot(-20, 1020);
  for (int round = 0; round < 300; ++round) {
    Array<CurveKeyframe> keys;
    const int n = count(random);
    for (int i = 0; i < n; ++i)
      keys.PushBack({f32(slot(random)) * 0.001f, big(random), big(random), big(random)});
    AttributeCurve curve;
    curve.SetKeys(keys);
    ASSERT_TRUE(CurveTestAllFinite(curve)) << "round " << round;
  }
}

TEST(AttributeCurve, TheSegmentIsChosenByTheDifferenceToEachSplitTime) {
  // Each segment a constant of its own: 1, 2 and 3, split at 0.5 and 0.8.
  AttributeCurve curve = AttributeCurve::Zero();
  // Row 0 holds the constant term of each piece, so 1, 2 and 3 are the values of the pieces; its
  // fourth lane is the first split time.
  curve.rows[0] = vec4(1, 2, 3, 0.5f);
  curve.rows[1].w = 0.8f;
  const struct {
    f32 t;
    f32 expected;
  } cases[] = {{0.0f, 1}, {0.5f, 1}, {0.50001f, 2}, {0.8f, 2}, {0.9f, 3}};
  for (const auto& c : cases) EXPECT_EQ(curve.Evaluate(c.t, 0.0f), c.expected) << "t = " << c.t;
}

TEST(AttributeCurve, TheZeroCurveAndTheLinearRampEvaluateAsStored) {
  const AttributeCurve zero = AttributeCurve::Zero();
  EXPECT_EQ(zero.GetTimesMinMax(), vec4(1, 1, 0, 0));
  AttributeCurve ramp;
  ramp.SetLinear(0.0f, 1.0f, 0.0f, 0.0f);
  const struct {
    f32 t, k, zero, ramp;
  } cases[] = {{-0.5f, 0, 0, -0.5f}, {0.0f, 1, 0, 0.0f}, {0.25f, -1, 0, 0.25f}, {1.0f, 0, 0, 1.0f},
               // Above 1 both split times are passed: the all-zero third segment.
               {1.5f, 0, 0, 0.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(zero.Evaluate(c.t, c.k), c.zero) << "t = " << c.t;
    EXPECT_EQ(ramp.Evaluate(c.t, c.k), c.ramp) << "t = " << c.t;
  }
}

TEST(AttributeCurve, AVarianceWordIsTheUpperHalfOfAFloatScaledByK) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.rows[0].x = 5.0f;
  // 0x3F80 is the upper half of 0x3F800000, which is 1.0f. As the constant spread term it moves
  // the value 5 by k: 4, 5 and 6.
  curve.variance[AttributeCurve::VarianceWord(0, 0)] = 0x3F80;
  EXPECT_EQ(AttributeCurve::DecodeVariance(0x3F80), 1.0f);
  EXPECT_EQ(curve.Evaluate(0.3f, -1.0f), 4.0f);
  EXPECT_EQ(curve.Evaluate(0.3f, 0.0f), 5.0f);
  EXPECT_EQ(curve.Evaluate(0.3f, 1.0f), 6.0f);
}

TEST(AttributeCurve, ACurveReadIntoAnEmptySlotStartsFromTheZeroCurve) {
  // Attribute descriptors live as long as the program: one for the test.
  static ReferenceAttribute<AttributeCurve>* const attribute =
      new (kMEMTAG_Attribute) ReferenceAttribute<AttributeCurve>(0, "Curve");
  Any value;
  // The empty braces set no attribute, so every byte compared below comes from the curve the slot
  // was started with.
  TextInputDataStream in("AttributeCurve{}");
  attribute->ReadValue(value, in);
  const AttributeCurve* read = value.GetExact<AttributeCurve>();
  ASSERT_NE(read, nullptr);
  const AttributeCurve zero = AttributeCurve::Zero();
  EXPECT_EQ(std::memcmp(read, &zero, sizeof(AttributeCurve)), 0);
}

namespace {

// The conversion as it was first written (every pair of breaks tried with
// three full fits, segments found by walking the keys), kept to check that
// the faster search chooses the same breaks and the same coefficients.
void ReferenceFitPolynomial4(const Array<FitSample>& samples, Array<double>& coefficients) {
  const u32 n = samples.Count();
  DenseMatrix x(n, 5);
  DenseMatrix y(n, 1);
  for (u32 i = 0; i < n; ++i) {
    x(i, 0) = 1.0;
    // Powers are built by repeated multiplication. The results are compared bit for bit, so
    // another way of forming them could round differently and break the comparison.
    for (u32 j = 1; j < 5; ++j) x(i, j) = x(i, j - 1) * samples[i].x;
    y(i, 0) = samples[i].y;
  }
  DenseMatrix xt, normal, normalInverse, m, c;
  // Least squares by the normal equations: c = inverse(Xt * X) * Xt * y. The inverse is multiplied
  // by Xt before y comes in; grouping the products differently would change the rounding.
  DenseMatrix::Transpose(x, xt);
  DenseMatrix::Multiply(xt, x, normal, 'N', 'N');
  DenseMatrix::Inverse(normal, normalInverse);
  DenseMatrix::Multiply(normalInverse, xt, m, 'N', 'N');
  DenseMatrix::Multiply(m, y, c, 'N', 'N');
  coefficients.SetCount(5);
  for (u32 k = 0; k < 5; ++k) coefficients[k] = c(k, 0);
}

// Evaluates the Hermite segment containing t, for value and spread together. Key times must be
// distinct, since the position is divided by the width of the segment. Tangents act on that
// position from 0 to 1, not on t itself.
CurveKeysSample ReferenceEvaluateKeys(f32 t, const Array<CurveSegment>& valueSegments,
                                      const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes) {
  const u32 segments = valueSegments.Count();
  // Walks on only while the next key lies strictly before t, so a key time belongs to the segment
  // ending there. The last segment also takes any t beyond it.
  u32 i = 0;
  while (i + 1 < segments && keyTimes[i + 1] < t) ++i;
  const f32 u = (t - keyTimes[i]) / (keyTimes[i + 1] - keyTimes[i]);
  const f32 u2 = u * u;
  const f32 u3 = u2 * u;
  const f32 h00 = 2 * u3 - 3 * u2 + 1;
  const f32 h10 = u3 - 2 * u2 + u;
  const f32 h01 = -2 * u3 + 3 * u2;
  const f32 h11 = u3 - u2;
  const CurveSegment& v = valueSegments[i];
  const CurveSegment& w = varianceSegments[i];
  return CurveKeysSample{t, v.p0 * h00 + v.t0 * h10 + v.p1 * h01 + v.t1 * h11,
                         w.p0 * h00 + w.t0 * h10 + w.p1 * h01 + w.t1 * h11};
}

// Turns a polynomial in s into one in t, where s = x * t + f, by expanding the powers. For a piece
// from 0.4 to 0.8, x is 2.5 and f is -1: 1 + 2s becomes -1 + 5t, which is 1 at t = 0.4, where s is
// 0.
void ReferenceRewriteInT(Array<double>& c, double x, double f) {
  // The old coefficients are copied first because each new one needs several of them while c is
  // being overwritten.
  const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4];
  c[0] = c0 + c1 * f + c2 * f * f + c3 * f * f * f + c4 * f * f * f * f;
  c[1] = (c1 + 2 * c2 * f + 3 * c3 * f * f + 4 * c4 * f * f * f) * x;
  c[2] = (c2 + 3 * c3 * f + 6 * c4 * f * f) * x * x;
  c[3] = (c3 + 4 * c4 * f) * x * x * x;
  c[4] = c4 * x * x * x * x;
}

// Fits one quartic to the value and one to the spread over t0 to t1, and returns the mean squared
// error of the value alone, so the spread has no say in where the breaks go. t1 must be greater
// than t0, because the width is divided by.
double ReferenceFitPiece(const Array<CurveSegment>& valueSegments, const Array<CurveSegment>& varianceSegments,
                         const Array<f32>& keyTimes, Array<double>& valueOut, Array<double>& varianceOut, f32 t0,
                         f32 t1) {
  Array<FitSample> valueSamples, varianceSamples;
  const double width = double(t1) - double(t0);
  for (u32 i = 0; i < 30; ++i) {
    // The factor is 1/29, so the 30 samples run from s = 0 to s = 1 with both ends included.
    double s = std::clamp(i * 0.034482758620689655, -0.02, 1.02);
    f32 t = std::clamp(f32(width * s + t0), 0.0f, 1.0f);
    CurveKeysSample sample = ReferenceEvaluateKeys(t, valueSegments, varianceSegments, keyTimes);
    valueSamples.PushBack({s, double(sample.value)});
    varianceSamples.PushBack({s, double(sample.variance)});
  }
  ReferenceFitPolynomial4(valueSamples, valueOut);
  ReferenceFitPolynomial4(varianceSamples, varianceOut);
  // The fit was made in s, which spans 0 to 1 on each piece, while the record is evaluated with t
  // directly; these map t0 to 0 and t1 to 1.
  const double x = 1.0 / width;
  const double f = -double(t0) * x;
  ReferenceRewriteInT(valueOut, x, f);
  ReferenceRewriteInT(varianceOut, x, f);
  double error = 0.0;
  for (u32 i = 0; i < 30; ++i) {
    // The error is measured after the rewrite in t, at a t recomputed in double, so it includes
    // the rounding of that rewrite. The search compares these sums, and a different last bit could
    // pick another pair.
    const double t = valueSamples[i].x * width + t0;
    const double fitted =
        valueOut[0] + t * (valueOut[1] + t * (valueOut[2] + t * (valueOut[3] + t * valueOut[4])));
    const double d = fitted - valueSamples[i].y;
    error += d * d;
  }
  return error / 30;
}

void ReferenceFitPieces(const Array<CurveKeyframe>& keys, const Array<CurveSegment>& valueSegments,
                        const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes,
                        AttributeCurve& out) {
  const u32 n = keys.Count();
  // The thirds also remain when there are five or more keys and no pair gets below the starting
  // limit of 10000.
  f32 e = 1.0f / 3.0f;
  f32 f = 2.0f / 3.0f;
  Array<double> value[3], spread[3];
  // Every call overwrites the coefficients in value and spread; the result is the sum of the three
  // mean errors, whatever the widths of the pieces.
  auto fitAll = [&](f32 a, f32 b) {
    return ReferenceFitPiece(valueSegments, varianceSegments, keyTimes, value[0], spread[0], 0.0f, a) +
           ReferenceFitPiece(valueSegments, varianceSegments, keyTimes, value[1], spread[1], a, b) +
           ReferenceFitPiece(valueSegments, varianceSegments, keyTimes, value[2], spread[2], b, 1.0f);
  };
  if (n == 3) {
    const f32 h = keys[1].Time;
    e = h > 0.5f ? h * 0.5f : h;
    f = h > 0.5f ? h : (h + 1.0f) * 0.5f;
  } else if (n == 4) {
    e = keys[1].Time;
    f = keys[2].Time;
  } else if (n >= 5) {
    double best = 10000.0;
    // Only inner keys qualify, with a before b: five keys give the pairs (1,2), (1,3) and (2,3).
    for (u32 a = 1; a + 3 <= n; ++a)
      for (u32 b = a + 1; b + 2 <= n; ++b) {
        const double error = fitAll(keys[a].Time, keys[b].Time);
        // With a strict comparison the first of equally good pairs wins, so the order of the loops
        // is part of the result.
        if (error < best) {
          best = error;
          e = keys[a].Time;
          f = keys[b].Time;
        }
      }
  }
  // The arrays still hold the last pair tried, not the best one, so the chosen breaks are fitted
  // again.
  fitAll(e, f);
  for (u32 piece = 0; piece < 3; ++piece)
    for (u32 k = 0; k < 5; ++k) {
      out.rows[k].Data()[piece] = f32(value[piece][k]);
      out.variance[AttributeCurve::VarianceWord(piece, k)] = AttributeCurve::EncodeVariance(f32(spread[piece][k]));
    }
  // The other two w lanes, which hold the value range, are not written here; the caller has to
  // take them from elsewhere.
  out.rows[0].w = e;
  out.rows[1].w = f;
}

// Keys that reach the fit: sorted, apart, from 0 to 1, not constant.
Array<CurveKeyframe> CurveFitTestKeys(std::mt19937& random, int n, f32 scale) {
  std::uniform_real_distribution<f32> any(-scale, scale);
  std::uniform_real_distribution<f32> gap(0.05f, 1.0f);  // never closer than 0.002 once scaled
  Array<CurveKeyframe> keys;
  f32 time = 0;
  Array<f32> times;
  for (int i = 0; i < n; ++i) {
    times.PushBack(time);
    // The sum ends up including a gap after the last key, so the scaled times would stop short of
    // 1; the last key is therefore set to 1 outright.
    time += gap(random);
  }
  for (int i = 0; i < n; ++i)
    keys.PushBack({i + 1 == n ? 1.0f : times[i] / time, any(random), any(random), std::fabs(any(random)) * 0.25f});
  keys[0].Time = 0;
  return keys;
}

}  // namespace

TEST(AttributeCurve, TheBreakSearchGivesTheSameBitsAsTryingEveryPairWithFullFits) {
  std::mt19937 random(20261218);
  // Three and four keys take their fixed breaks; from five on the search runs, with more pairs for
  // every key added.
  for (int n = 3; n <= 24; ++n) {
    // At the largest scale errors can exceed the starting limit of the search, so the fallback to
    // thirds can come up as well.
    for (f32 scale : {1.0f, 50.0f, 1e5f}) {
      for (int round = 0; round < 3; ++round) {
        const Array<CurveKeyframe> keys = CurveFitTestKeys(random, n, scale);
        Array<CurveSegment> values, spreads;
        Array<f32> times;
        for (u32 i = 0; i + 1 < keys.Count(); ++i) {
          values.PushBack({keys[i].Value, keys[i + 1].Value, keys[i].Tangent, keys[i + 1].Tangent});
          spreads.PushBack({keys[i].Variance, keys[i + 1].Variance, 0, 0});
        }
        for (const CurveKeyframe& key : keys) times.PushBack(key.Time);

        AttributeCurve expected, fitted, converted;
        ReferenceFitPieces(keys, values, spreads, times, expected);
        FitCurvePieces(keys, values, spreads, times, fitted);
        ASSERT_EQ(std::memcmp(&fitted, &expected, sizeof expected), 0) << n << " keys, scale " << scale;

        // The whole conversion adds only the value range.
        converted.SetKeys(keys);
        // The range is copied over so that the comparison covers everything else in the record.
        expected.rows[2].w = converted.rows[2].w;
        expected.rows[3].w = converted.rows[3].w;
        ASSERT_EQ(std::memcmp(&converted, &expected, sizeof expected), 0) << n << " keys, scale " << scale;

        // Segment lookups agree at every key time and between.
        for (u32 i = 0; i < times.Count(); ++i)
          for (f32 t : {times[i], std::nextafter(times[i], 2.0f), std::nextafter(times[i], -1.0f)}) {
            // Each key time is tried along with the next float above and below it, where a lookup
            // that treats equality differently would pick another segment. This also reaches just
            // below 0 and just above 1.
            const CurveKeysSample a = EvaluateKeys(t, values, spreads, times);
            const CurveKeysSample b = ReferenceEvaluateKeys(t, values, spreads, times);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0);
          }
      }
    }
  }
}
