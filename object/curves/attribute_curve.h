// AttributeCurve: a value over a normalised time 0..1 with a random spread,
// kept as three fourth-degree polynomial pieces for the value and three for
// the spread, and CurveKeyframe, the authored key it is built from.
//
// Assigning a keyframe list ("Timeline") converts it at once; the keys are
// not kept, and reading "Timeline" back yields an empty list. Evaluation is
// one polynomial per piece, cheap enough for every particle every frame.
//
// Stored form (112 bytes): rows[k] lanes 0..2 hold the t^k coefficient of
// value pieces 1..3; lane 3 of rows 0..3 holds break time 1, break time 2,
// the minimum and the maximum. The sixteen variance words hold the upper
// 16 bits of each spread coefficient's float bits (the low bits dropped):
// c0 of pieces 1..3, c4 of piece 1, c1 of pieces 1..3, c4 of piece 2, c2 of
// pieces 1..3, c4 of piece 3, c3 of pieces 1..3, and 0.
//
// Plain value; one thread at a time. Failures: none reported. An empty key
// list leaves the curve as it was; key times are sorted and clamped into
// [0, 1] first, so every fitted piece has a positive width.
#pragma once

#include <bit>

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class Attribute;
class EndianStream;

struct CurveKeyframe {
  static constexpr const char* kTypeName = "CurveKeyframe";
  static Array<Attribute*>* GetAttributes();

  f32 Time = 0;
  f32 Value = 0;
  f32 Tangent = 0;   // slope per unit of the segment parameter, not of time
  f32 Variance = 0;  // half-width of the random spread
};

struct AttributeCurve {
  static constexpr const char* kTypeName = "AttributeCurve";
  static Array<Attribute*>* GetAttributes();

  // The zero curve: every coefficient 0, both break times 1. It evaluates
  // to 0 everywhere and is where a curve read into an empty slot starts.
  static AttributeCurve Zero();

  // value(t) + r * variance(t) with the piece chosen by the break times:
  // the first when t1 - t >= 0, else the second when t2 - t >= 0, else the
  // third (a NaN t takes the third). The caller passes the powers of t; t
  // is not clamped.
  // Inline: it runs for several curves of every particle every step.
  static inline f32 Evaluate(const AttributeCurve& curve, f32 t, f32 t2, f32 t3, f32 t4, f32 r);
  f32 Evaluate(f32 t, f32 r) const { return Evaluate(*this, t, t * t, t * t * t, t * t * t * t, r); }

  // Builds the record from keys (see the header comment for the fix-ups).
  void SetKeys(const Array<CurveKeyframe>& keys);
  // A straight line from a to b with spread from wa to wb.
  void SetLinear(f32 a, f32 b, f32 wa, f32 wb);
  // u32 112, the twenty row floats, then the sixteen words, each swapped
  // when the stream is big-endian.
  static void Write(const AttributeCurve& curve, EndianStream& stream);

  // Attribute accessors.
  Array<CurveKeyframe> GetTimeline() const;
  void SetTimeline(const Array<CurveKeyframe>& keys) { SetKeys(keys); }
  Array<vec4> GetC() const;
  void SetC(const Array<vec4>& rowsIn);  // anything but five vec4 is ignored
  Array<vec4> GetV() const;
  void SetV(const Array<vec4>& rowsIn);  // anything but five vec4 is ignored
  vec4 GetTimesMinMax() const;
  void SetTimesMinMax(const vec4& value);

  // Variance word index of coefficient k of piece p (0-based).
  static u32 VarianceWord(u32 piece, u32 k) { return k < 4 ? 4 * k + piece : 4 * piece + 3; }
  static u16 EncodeVariance(f32 value);
  static f32 DecodeVariance(u16 word) { return std::bit_cast<f32>(u32(word) << 16); }

  vec4 rows[5];
  u16 variance[16] = {};
};

static_assert(sizeof(CurveKeyframe) == 16);

inline f32 AttributeCurve::Evaluate(const AttributeCurve& curve, f32 t, f32 t2, f32 t3, f32 t4, f32 r) {
  // The differences, not t <= t1: an infinite split time and t differ
  // there, and stored curves were fitted against this test.
  u32 piece = 2;
  if (curve.rows[0].w - t >= 0.0f)
    piece = 0;
  else if (curve.rows[1].w - t >= 0.0f)
    piece = 1;
  const f32 value = curve.rows[0].Data()[piece] + curve.rows[1].Data()[piece] * t +
                    curve.rows[2].Data()[piece] * t2 + curve.rows[3].Data()[piece] * t3 +
                    curve.rows[4].Data()[piece] * t4;
  const u16* v = curve.variance;
  const f32 spread = DecodeVariance(v[piece]) + DecodeVariance(v[4 + piece]) * t + DecodeVariance(v[8 + piece]) * t2 +
                     DecodeVariance(v[12 + piece]) * t3 + DecodeVariance(v[4 * piece + 3]) * t4;
  return value + r * spread;
}

// --- Conversion steps, exposed for tests -----------------------------------

struct CurveSegment {
  f32 p0, p1, t0, t1;
};

struct CurveKeysSample {
  f32 t;
  f32 value;
  f32 variance;
};

// The Hermite form of the key list at t (tangents not scaled by duration).
CurveKeysSample EvaluateKeys(f32 t, const Array<CurveSegment>& valueSegments,
                             const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes);
// Fits one piece over [t0, t1] (in t) and returns the value fit's mean
// squared error. t1 must exceed t0.
double FitCurvePolynomial(const Array<CurveSegment>& valueSegments,
                          const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes,
                          Array<double>& valueOut, Array<double>& varianceOut, f32 t0, f32 t1);
// Chooses the break times and fits the three pieces into `out`.
void FitCurvePieces(const Array<CurveKeyframe>& keys, const Array<CurveSegment>& valueSegments,
                    const Array<CurveSegment>& varianceSegments, const Array<f32>& keyTimes,
                    AttributeCurve& out);
