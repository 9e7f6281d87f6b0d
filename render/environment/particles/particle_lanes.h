// Four particles at a time: a curve's pieces as SSE lanes and the lane
// helpers the particle integration and the vertex generators share. Each
// lane gives what the scalar AttributeCurve::Evaluate and ParticleClamp01
// give for that particle.
#pragma once

#include <immintrin.h>

#include "object/curves/attribute_curve.h"

namespace ParticleLanes {

// A curve's three pieces as lanes: value and spread coefficients per
// piece, the two break times.
struct CurveLanes {
  __m128 split1, split2;
  __m128 value[3][5];
  __m128 spread[3][5];

  explicit CurveLanes(const AttributeCurve& c) {
    split1 = _mm_set1_ps(c.rows[0].w);
    split2 = _mm_set1_ps(c.rows[1].w);
    for (u32 p = 0; p < 3; ++p) {
      for (u32 k = 0; k < 5; ++k) {
        value[p][k] = _mm_set1_ps(c.rows[k].Data()[p]);
        spread[p][k] = _mm_set1_ps(AttributeCurve::DecodeVariance(c.variance[AttributeCurve::VarianceWord(p, k)]));
      }
    }
  }

  // value(t) + r spread(t), the piece picked per lane as the scalar
  // Evaluate picks it (a NaN t takes the third).
  __m128 Evaluate(__m128 t, __m128 r) const {
    const __m128 zero = _mm_setzero_ps();
    const __m128 m0 = _mm_cmpge_ps(_mm_sub_ps(split1, t), zero);
    const __m128 m1 = _mm_andnot_ps(m0, _mm_cmpge_ps(_mm_sub_ps(split2, t), zero));
    const __m128 m2 = _mm_andnot_ps(_mm_or_ps(m0, m1), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    auto pick = [&](const __m128 (&c)[3][5], u32 k) {
      return _mm_or_ps(_mm_or_ps(_mm_and_ps(m0, c[0][k]), _mm_and_ps(m1, c[1][k])), _mm_and_ps(m2, c[2][k]));
    };
    const __m128 t2 = _mm_mul_ps(t, t);
    const __m128 t3 = _mm_mul_ps(t2, t);
    const __m128 t4 = _mm_mul_ps(t3, t);
    auto poly = [&](const __m128 (&c)[3][5]) {
      __m128 v = _mm_add_ps(pick(c, 0), _mm_mul_ps(pick(c, 1), t));
      v = _mm_add_ps(v, _mm_mul_ps(pick(c, 2), t2));
      v = _mm_add_ps(v, _mm_mul_ps(pick(c, 3), t3));
      return _mm_add_ps(v, _mm_mul_ps(pick(c, 4), t4));
    };
    return _mm_add_ps(poly(value), _mm_mul_ps(r, poly(spread)));
  }
};

inline __m128 AbsLanes(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
inline __m128 Clamp01Lanes(__m128 v) {
  // max first: a NaN lane becomes 0, as the scalar clamp makes it.
  return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

}  // namespace ParticleLanes
