/*
 * Turns keyframes over time 0 to 1 into three quartic polynomials for the value and three for its
 * variance, and exposes the result as attributes and as a binary record. SetKeys tidies the keys
 * and writes constant or straight curves directly; otherwise it builds cubic segments, which
 * FitCurvePieces samples through CurveFitter and EvaluateKeys. Lane x, y or z of rows[k] holds the
 * t^k coefficient of the first, second or third piece. The w lanes hold the two break times, then
 * the minimum and maximum.
 */
#include "object/curves/attribute_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "object/curves/dense_matrix.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/endian_stream.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

// Five rows of four floats (80 bytes) and sixteen 16-bit words (32 bytes). Write sends this same
// 112 as its length prefix, so a new field would have to change both.
static_assert(sizeof(AttributeCurve) == 112);

namespace {

void CurveKeyframeTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                         KW_ATTRIBUTE_OFFSET(CurveKeyframe, Time), "Time"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                         KW_ATTRIBUTE_OFFSET(CurveKeyframe, Value), "Value"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                         KW_ATTRIBUTE_OFFSET(CurveKeyframe, Tangent), "Tangent"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                         KW_ATTRIBUTE_OFFSET(CurveKeyframe, Variance), "Variance"));
}

void AttributeCurveTable(Array<Attribute*>& list) {
  using C = AttributeCurve;
  // The keys are converted on assignment and never stored: nothing to save.
  if (Attribute* a = AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<CurveKeyframe>, C>(
                                            "Timeline", &C::GetTimeline, &C::SetTimeline)))
    a->Flags = (a->Flags | kATTR_Accessor) & ~u32(kATTR_Saved);
  // "C", "V" and "TimesMinMax" go through accessors, while "_C" and "_V" address the same rows and
  // variance arrays in place.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<vec4>, C>("C", &C::GetC, &C::SetC));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<vec4>, C>("V", &C::GetV, &C::SetV));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec4, C>("TimesMinMax", &C::GetTimesMinMax,
                                                                        &C::SetTimesMinMax));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<vec4>(5, "_C", nullptr, KW_ATTRIBUTE_OFFSET(C, rows)));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ArrayAttribute<u16>(16, "_V", nullptr, KW_ATTRIBUTE_OFFSET(C, variance)));
}

// Tied to the step in CurveFitPlace, which is 1/29: changing the count alone would stop the
// samples from ending at 1.
constexpr u32 kCurveFitSamples = 30;

}  // namespace

Array<Attribute*>* CurveKeyframe::GetAttributes() {
  return ClassAttributeList<CurveKeyframe>(&CurveKeyframeTable);
}

Array<Attribute*>* AttributeCurve::GetAttributes() {
  return ClassAttributeList<AttributeCurve>(&AttributeCurveTable);
}

// Keeps the sign, the exponent and the top 7 mantissa bits and cuts off the rest without rounding:
// 1.0 becomes 0x3F80, and 0.1 becomes 0x3DCC, which stands for 0.099609375.
u16 AttributeCurve::EncodeVariance(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return u16(bits >> 16);
}

AttributeCurve AttributeCurve::Zero() {
  AttributeCurve curve;
  // With both breaks at 1, the first piece covers the whole curve.
  curve.rows[0].w = 1.0f;
  curve.rows[1].w = 1.0f;
  return curve;
}

// Writes value(t) = a + (b - a)t into the first piece, with the variance going from wa to wb in
// the same way. For a = 2 and b = 5 the coefficients are 2 and 3, giving 3.5 at t = 0.5.
void AttributeCurve::SetLinear(f32 a, f32 b, f32 wa, f32 wb) {
  *this = AttributeCurve();
  rows[0].x = a;
  rows[1].x = b - a;
  variance[0] = EncodeVariance(wa);
  variance[4] = EncodeVariance(wb - wa);
  rows[0].w = 1;
  rows[1].w = 1;
  // Both value and variance are straight lines, so the extremes lie at the ends. With a = 2, wa =
  // 0.5, b = 5 and wb = 1 the range is 1.5 to 6.
  rows[2].w = std::min(a - wa, b - wb);
  rows[3].w = std::max(a + wa, b + wb);
}

void AttributeCurve::SetKeys(const Array<CurveKeyframe>& keysIn) {
  if (keysIn.Count() == 0) return;  // nothing to build from: keep the curve

  // Sorted and clamped first, so that the pieces below always have a
  // positive width (a NaN time counts as 0).
  Array<CurveKeyframe> keys(kMEMTAG_Attribute);
  keys = keysIn;
  for (CurveKeyframe& key : keys) {
    // The negated test is what catches NaN, for which every comparison is false; a NaN left in
    // would also break the ordering that the sort needs.
    if (!(key.Time >= 0.0f)) key.Time = 0.0f;
    if (key.Time > 1.0f) key.Time = 1.0f;
  }
  // Stable, so among keys of equal time the one given first comes first and survives the removal
  // below.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const CurveKeyframe& a, const CurveKeyframe& b) { return a.Time < b.Time; });
  // Each key is compared with the last one kept, so i moves on only when its neighbour stays.
  // Times 0, 0.0006 and 0.0012 keep the first and third.
  for (u32 i = 0; i + 1 < keys.Count();) {
    if (std::fabs(keys[i + 1].Time - keys[i].Time) < 0.001f)
      keys.RemoveAt(i + 1);
    else
      ++i;
  }

  *this = AttributeCurve();
  const u32 n = keys.Count();

  // Tangents count too, because equal values with different tangents still bend between the keys.
  // A single key never enters the loop and is constant, so n is at least 2 further down.
  bool constant = true;
  for (u32 i = 1; i < n && constant; ++i)
    constant = keys[i].Value == keys[i - 1].Value && keys[i].Tangent == keys[i - 1].Tangent &&
               keys[i].Variance == keys[i - 1].Variance;
  if (constant) {
    rows[0].x = keys[0].Value;
    variance[0] = EncodeVariance(keys[0].Variance);
    rows[0].w = 1;
    rows[1].w = 1;
    rows[2].w = keys[0].Value - keys[0].Variance;
    rows[3].w = keys[0].Value + keys[0].Variance;
    return;
  }

  // A cubic segment is a straight line when both tangents equal the change in value: values 1 and
  // 3 with tangents 2 and 2 give 1 + 2u. The key times are not needed, as two keys are stretched
  // over 0 to 1 in any case.
  if (n == 2 && std::fabs(keys[0].Tangent - keys[1].Tangent) < 1e-5f &&
      std::fabs((keys[1].Value - keys[0].Value) - keys[0].Tangent) < 1e-5f) {
    SetLinear(keys[0].Value, keys[1].Value, keys[0].Variance, keys[1].Variance);
    return;
  }

  // The end keys are stretched to the full range, so that the segments leave no gap: times 0.2,
  // 0.5 and 0.9 become 0, 0.5 and 1. This can only widen the outer segments.
  keys[0].Time = 0.0f;
  keys[n - 1].Time = 1.0f;
  Array<CurveSegment> valueSegments(kMEMTAG_Attribute);
  Array<CurveSegment> varianceSegments(kMEMTAG_Attribute);
  Array<f32> keyTimes(kMEMTAG_Attribute);
  for (u32 i = 0; i + 1 < n; ++i) {
    // Tangents are per segment, not per unit of time, since EvaluateKeys does not scale them by
    // the segment's width. The zero tangents of the variance make it ease from key to key without
    // overshooting either.
    valueSegments.PushBack({keys[i].Value, keys[i + 1].Value, keys[i].Tangent, keys[i + 1].Tangent});
    varianceSegments.PushBack({keys[i].Variance, keys[i + 1].Variance, 0.0f, 0.0f});
  }
  for (u32 i = 0; i < n; ++i) keyTimes.PushBack(keys[i].Time);
  keyTimes[n - 1] = 1.0f;

  f32 minimum = keys[0].Value - keys[0].Variance;
  f32 maximum = keys[0].Value + keys[0].Variance;
  for (u32 i = 1; i < n; ++i) {
    minimum = std::min(minimum, keys[i].Value - keys[i].Variance);
    maximum = std::max(maximum, keys[i].Value + keys[i].Variance);
  }
  // The range comes from the keys alone. FitCurvePieces writes only lanes x, y and z here, so
  // these two values survive the call.
  rows[2].w = minimum;
  rows[3].w = maximum;
  FitCurvePieces(keys, valueSegments, varianceSegments, keyTimes, *this);
}

void AttributeCurve::Write(const AttributeCurve& curve, EndianStream& stream) {
  stream.WriteU32(112);
  for (const vec4& row : curve.rows)
    for (u32 lane = 0; lane < 4; ++lane) stream.WriteF32(row.Data()[lane]);
  for (u16 word : curve.variance) {
    // The word is swapped here because it goes to Transfer as two raw bytes.
    u16 ordered = stream.IsBigEndian() ? u16((word >> 8) | (word << 8)) : word;
    stream.Transfer(&ordered, 2);
  }
}

// Giving this empty array to SetKeys leaves the curve as it is.
Array<CurveKeyframe> AttributeCurve::GetTimeline() const { return Array<CurveKeyframe>(kMEMTAG_Attribute); }

Array<vec4> AttributeCurve::GetC() const {
  Array<vec4> out(kMEMTAG_Attribute);
  // The w lane is reported as 0 because it holds a break or a limit, not a coefficient;
  // GetTimesMinMax returns those.
  for (const vec4& row : rows) out.PushBack(vec4(row.x, row.y, row.z, 0.0f));
  return out;
}

void AttributeCurve::SetC(const Array<vec4>& rowsIn) {
  // An array of any other size is ignored as a whole. The w lanes are left alone, so "C" and
  // "TimesMinMax" can be set in either order.
  if (rowsIn.Count() != 5) return;
  for (u32 k = 0; k < 5; ++k) {
    rows[k].x = rowsIn[k].x;
    rows[k].y = rowsIn[k].y;
    rows[k].z = rowsIn[k].z;
  }
}

Array<vec4> AttributeCurve::GetV() const {
  Array<vec4> out(kMEMTAG_Attribute);
  for (u32 k = 0; k < 5; ++k)
    out.PushBack(vec4(DecodeVariance(variance[VarianceWord(0, k)]), DecodeVariance(variance[VarianceWord(1, k)]),
                      DecodeVariance(variance[VarianceWord(2, k)]), 0.0f));
  return out;
}

void AttributeCurve::SetV(const Array<vec4>& rowsIn) {
  if (rowsIn.Count() != 5) return;
  for (u32 k = 0; k < 5; ++k)
    for (u32 piece = 0; piece < 3; ++piece)
      variance[VarianceWord(piece, k)] = EncodeVariance(rowsIn[k].Data()[piece]);
}

vec4 AttributeCurve::GetTimesMinMax() const { return vec4(rows[0].w, rows[1].w, rows[2].w, rows[3].w); }

void AttributeCurve::SetTimesMinMax(const vec4& value) {
  rows[0].w = value.x;
  rows[1].w = value.y;
  rows[2].w = value.z;
  rows[3].w = value.w;
}

// Evaluates the cubic Hermite segment that contains t. It needs at least one segment, one more key
// time than segments, and no segment of zero width.
CurveKeysSample EvaluateKeys(f32 t, const Array<CurveSegment>& valueSegments,
                             const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes) {
  const u32 segments = valueSegments.Count();
  // The first segment whose end is not before t (the last one past the
  // end); the key times are sorted.
  u32 i = 0;
  if (segments > 1) {
    // Searches the segment ends except the last, so a late t falls into the last segment. With
    // times 0, 0.5 and 1, t = 0.5 gives segment 0 at u = 1, and t = 0.7 gives segment 1 at u =
    // 0.4.
    const f32* first = keyTimes.Data() + 1;
    i = u32(std::lower_bound(first, first + (segments - 1), t) - first);
  }
  const f32 u = (t - keyTimes[i]) / (keyTimes[i + 1] - keyTimes[i]);
  const f32 u2 = u * u;
  const f32 u3 = u2 * u;
  // At u = 0 only h00 is 1 and at u = 1 only h01 is, the others being 0, so neighbouring segments
  // meet at the value of their shared key.
  const f32 h00 = 2 * u3 - 3 * u2 + 1;
  const f32 h10 = u3 - 2 * u2 + u;
  const f32 h01 = -2 * u3 + 3 * u2;
  const f32 h11 = u3 - u2;
  const CurveSegment& v = valueSegments[i];
  const CurveSegment& w = varianceSegments[i];
  return CurveKeysSample{t, v.p0 * h00 + v.t0 * h10 + v.p1 * h01 + v.t1 * h11,
                         w.p0 * h00 + w.t0 * h10 + w.p1 * h01 + w.t1 * h11};
}

namespace {

// c(s) with s = x t + f rewritten as a polynomial in t.
void CurveRewriteInT(Array<double>& c, double x, double f) {
  // Expands the powers of (x t + f) and collects them by power of t. For s squared with x = 2 and
  // f = -1, the result is 1 - 4t + 4t².
  const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4];
  c[0] = c0 + c1 * f + c2 * f * f + c3 * f * f * f + c4 * f * f * f * f;
  c[1] = (c1 + 2 * c2 * f + 3 * c3 * f * f + 4 * c4 * f * f * f) * x;
  c[2] = (c2 + 3 * c3 * f + 6 * c4 * f * f) * x * x;
  c[3] = (c3 + 4 * c4 * f) * x * x * x;
  c[4] = c4 * x * x * x * x;
}

}  // namespace

namespace {

// Every piece is sampled at the same 30 places of its own parameter s
// (0 at its start, 1 at its end), so every fit shares one least-squares
// matrix: made once per conversion, each fit is a product with the sampled
// values.
struct CurveFitter {
  // References to the caller's arrays, which must outlive the fitter.
  const Array<CurveSegment>& valueSegments;
  const Array<CurveSegment>& varianceSegments;
  const Array<f32>& keyTimes;
  DenseMatrix fit;
  Array<FitSample> valueSamples{kMEMTAG_Attribute};
  Array<FitSample> varianceSamples{kMEMTAG_Attribute};

  CurveFitter(const Array<CurveSegment>& value, const Array<CurveSegment>& variance, const Array<f32>& times)
      : valueSegments(value), varianceSegments(variance), keyTimes(times) {
    valueSamples.Reserve(kCurveFitSamples);
    varianceSamples.Reserve(kCurveFitSamples);
    // The matrix depends only on where the samples lie, so zeros serve as values here.
    for (u32 i = 0; i < kCurveFitSamples; ++i) valueSamples.PushBack({CurveFitPlace(i), 0.0});
    FitPolynomial4Matrix(valueSamples, fit);
  }

  static double CurveFitPlace(u32 i) { return std::clamp(i * 0.034482758620689655, -0.02, 1.02); }

  // One piece over [t0, t1]; the spread is fitted only when asked for. The
  // value fit's mean squared error.
  double Fit(Array<double>& valueOut, Array<double>* varianceOut, f32 t0, f32 t1) {
    valueSamples.SetCount(0);
    varianceSamples.SetCount(0);
    const double width = double(t1) - double(t0);
    for (u32 i = 0; i < kCurveFitSamples; ++i) {
      const double s = CurveFitPlace(i);
      // Rounding to f32 may carry t just outside 0 to 1; the clamp keeps it on the keyed range.
      f32 t = std::clamp(f32(width * s + t0), 0.0f, 1.0f);
      CurveKeysSample sample = EvaluateKeys(t, valueSegments, varianceSegments, keyTimes);
      valueSamples.PushBack({s, double(sample.value)});
      varianceSamples.PushBack({s, double(sample.variance)});
    }
    ApplyPolynomial4Fit(fit, valueSamples, valueOut);
    if (varianceOut != nullptr) ApplyPolynomial4Fit(fit, varianceSamples, *varianceOut);
    if (valueOut.Count() < 5 || (varianceOut != nullptr && varianceOut->Count() < 5))
      return 0.0;  // allocation refused

    // Solves s = (t - t0) / width for the form x t + f, so t1 must be above t0. For 0.25 to 0.75,
    // x is 2 and f is -0.5, and t = 0.5 gives s = 0.5.
    const double x = 1.0 / width;
    const double f = -double(t0) * x;
    CurveRewriteInT(valueOut, x, f);
    if (varianceOut != nullptr) CurveRewriteInT(*varianceOut, x, f);

    // Measured on the rewritten polynomial. It is a mean over the samples, so a short piece weighs
    // as much as a long one when errors are added.
    double error = 0.0;
    for (u32 i = 0; i < kCurveFitSamples; ++i) {
      const double t = valueSamples[i].x * width + t0;
      const double fitted =
          valueOut[0] + t * (valueOut[1] + t * (valueOut[2] + t * (valueOut[3] + t * valueOut[4])));
      const double d = fitted - valueSamples[i].y;
      error += d * d;
    }
    return error / kCurveFitSamples;
  }
};

}  // namespace

double FitCurvePolynomial(const Array<CurveSegment>& valueSegments,
                          const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes,
                          Array<double>& valueOut, Array<double>& varianceOut, f32 t0, f32 t1) {
  // Builds the matrix for a single fit; code that needs several fits should share one CurveFitter,
  // as FitCurvePieces does.
  CurveFitter fitter(valueSegments, varianceSegments, keyTimes);
  return fitter.Fit(valueOut, &varianceOut, t0, t1);
}

void FitCurvePieces(const Array<CurveKeyframe>& keys, const Array<CurveSegment>& valueSegments,
                    const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes,
                    AttributeCurve& out) {
  const u32 n = keys.Count();
  // Breaks at the thirds serve two keys, and remain the fallback when the search below finds no
  // pair.
  f32 e = 1.0f / 3.0f;
  f32 f = 2.0f / 3.0f;
  Array<double> value[3] = {Array<double>(kMEMTAG_Attribute), Array<double>(kMEMTAG_Attribute),
                            Array<double>(kMEMTAG_Attribute)};
  Array<double> spread[3] = {Array<double>(kMEMTAG_Attribute), Array<double>(kMEMTAG_Attribute),
                             Array<double>(kMEMTAG_Attribute)};
  CurveFitter fitter(valueSegments, varianceSegments, keyTimes);
  auto fitAll = [&](f32 a, f32 b) {
    return fitter.Fit(value[0], &spread[0], 0.0f, a) + fitter.Fit(value[1], &spread[1], a, b) +
           fitter.Fit(value[2], &spread[2], b, 1.0f);
  };
  if (n == 3) {
    // One break goes on the only inner key and the other halves the wider side: a key at 0.6 gives
    // 0.3 and 0.6, one at 0.2 gives 0.2 and 0.6.
    const f32 h = keys[1].Time;
    if (h > 0.5f) {
      e = h * 0.5f;
      f = h;
    } else {
      e = h;
      f = (h + 1.0f) * 0.5f;
    }
  } else if (n == 4) {
    // Each piece then covers exactly one cubic segment, which a quartic can represent.
    e = keys[1].Time;
    f = keys[2].Time;
  } else if (n >= 5) {
    // Every pair of inner keys is tried as the two breaks. The first
    // piece's error depends only on the first break and the last piece's
    // only on the second, so each is fitted once per key; the choice needs
    // the value fits only, the spread is fitted for the winner below.
    Array<double> head(kMEMTAG_Attribute);
    Array<double> tail(kMEMTAG_Attribute);
    head.SetCount(n);
    tail.SetCount(n);
    if (head.Count() == n && tail.Count() == n) {
      // The bounds leave room for a second break and the end key. With n = 5, a is 1 or 2 and b is
      // 2 or 3, which makes three pairs.
      for (u32 a = 1; a + 3 <= n; ++a) head[a] = fitter.Fit(value[0], nullptr, 0.0f, keys[a].Time);
      for (u32 b = 2; b + 2 <= n; ++b) tail[b] = fitter.Fit(value[2], nullptr, keys[b].Time, 1.0f);
      double best = 10000.0;
      for (u32 a = 1; a + 3 <= n; ++a) {
        for (u32 b = a + 1; b + 2 <= n; ++b) {
          const double error = head[a] + fitter.Fit(value[1], nullptr, keys[a].Time, keys[b].Time) + tail[b];
          // On a tie the earlier pair stays. A NaN error never passes this test.
          if (error < best) {
            best = error;
            e = keys[a].Time;
            f = keys[b].Time;
          }
        }
      }
    }
  }
  // The search reused value[0] to value[2] for its trials, so the chosen breaks have to be fitted
  // again before anything is stored.
  fitAll(e, f);
  for (u32 piece = 0; piece < 3; ++piece) {
    // A fit that ran out of memory leaves fewer than five coefficients; that piece keeps what the
    // curve already held.
    if (value[piece].Count() < 5 || spread[piece].Count() < 5) continue;
    for (u32 k = 0; k < 5; ++k) {
      out.rows[k].Data()[piece] = f32(value[piece][k]);
      out.variance[AttributeCurve::VarianceWord(piece, k)] = AttributeCurve::EncodeVariance(f32(spread[piece][k]));
    }
  }
  out.rows[0].w = e;
  out.rows[1].w = f;
}
