// Four-lane float arithmetic for the math library.
//
// The one place in the engine that spells out lane operations: bounds,
// frustums, matrices and springs go through these helpers. The lanes are the
// compiler's own 16-byte vector type (the same registers as SSE2), so this
// header includes nothing and stays cheap to include. Each helper does
// exactly the arithmetic of the scalar formula it replaces, lane by lane (no
// fused multiply-add, no reciprocal estimates), so the four-lane paths give
// the same bits as the scalar formulas on every processor.
//
// Load and Store want 16-byte aligned addresses; LoadU and StoreU take any.
#pragma once

#include "core/types.h"

namespace simd {

// May alias floats, so rows of matrices and lanes of boxes load directly.
typedef f32 f32x4 __attribute__((vector_size(16), may_alias));
typedef s32 s32x4 __attribute__((vector_size(16), may_alias));

inline f32x4 Load(const f32* p) { return *reinterpret_cast<const f32x4*>(p); }
inline f32x4 LoadU(const f32* p) {
  f32x4 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}
inline void Store(f32* p, f32x4 v) { *reinterpret_cast<f32x4*>(p) = v; }
inline void StoreU(f32* p, f32x4 v) { __builtin_memcpy(p, &v, 16); }
// (x, y, z, w) in lane order.
inline f32x4 Set(f32 x, f32 y, f32 z, f32 w) { return f32x4{x, y, z, w}; }
inline f32x4 Splat(f32 v) { return f32x4{v, v, v, v}; }
inline f32x4 Zero() { return f32x4{0, 0, 0, 0}; }

inline f32x4 Add(f32x4 a, f32x4 b) { return a + b; }
inline f32x4 Sub(f32x4 a, f32x4 b) { return a - b; }
inline f32x4 Mul(f32x4 a, f32x4 b) { return a * b; }

// Comparisons give all-ones lanes where true.
inline f32x4 AsLanes(s32x4 bits) { return __builtin_bit_cast(f32x4, bits); }
inline s32x4 AsBits(f32x4 lanes) { return __builtin_bit_cast(s32x4, lanes); }
inline f32x4 Greater(f32x4 a, f32x4 b) { return AsLanes(a > b); }
inline f32x4 GreaterEqual(f32x4 a, f32x4 b) { return AsLanes(a >= b); }
inline f32x4 Less(f32x4 a, f32x4 b) { return AsLanes(a < b); }
inline f32x4 And(f32x4 a, f32x4 b) { return AsLanes(AsBits(a) & AsBits(b)); }
inline f32x4 Or(f32x4 a, f32x4 b) { return AsLanes(AsBits(a) | AsBits(b)); }
// mask ? a : b, lane by lane.
inline f32x4 Select(f32x4 mask, f32x4 a, f32x4 b) {
  const s32x4 m = AsBits(mask);
  return AsLanes((AsBits(a) & m) | (AsBits(b) & ~m));
}
inline f32x4 AllOnes() { return AsLanes(s32x4{-1, -1, -1, -1}); }
// Lane-wise a < b ? a : b and a > b ? a : b: b when either is not a number.
inline f32x4 Min(f32x4 a, f32x4 b) { return Select(Less(a, b), a, b); }
inline f32x4 Max(f32x4 a, f32x4 b) { return Select(Greater(a, b), a, b); }
inline f32x4 Abs(f32x4 a) { return AsLanes(AsBits(a) & s32x4{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}); }

// One bit per lane (its sign bit), lane 0 in bit 0.
inline int Mask(f32x4 v) {
#if defined(__SSE__)
  return __builtin_ia32_movmskps(v);
#else
  const s32x4 b = AsBits(v);
  return (b[0] < 0 ? 1 : 0) | (b[1] < 0 ? 2 : 0) | (b[2] < 0 ? 4 : 0) | (b[3] < 0 ? 8 : 0);
#endif
}

// Lanes of a and b picked by index (0-3 from a, 4-7 from b). GCC and clang
// spell the shuffle differently; the fuzz targets are built with clang.
#if defined(__clang__)
#define KW_SIMD_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define KW_SIMD_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, s32x4{i0, i1, i2, i3})
#endif

// Lane i of v in all four lanes.
template <int i>
inline f32x4 Broadcast(f32x4 v) {
  return KW_SIMD_SHUFFLE(v, v, i, i, i, i);
}

// Rows r0..r3 become columns.
inline void Transpose(f32x4& r0, f32x4& r1, f32x4& r2, f32x4& r3) {
  const f32x4 t0 = KW_SIMD_SHUFFLE(r0, r1, 0, 4, 1, 5);
  const f32x4 t1 = KW_SIMD_SHUFFLE(r0, r1, 2, 6, 3, 7);
  const f32x4 t2 = KW_SIMD_SHUFFLE(r2, r3, 0, 4, 1, 5);
  const f32x4 t3 = KW_SIMD_SHUFFLE(r2, r3, 2, 6, 3, 7);
  r0 = KW_SIMD_SHUFFLE(t0, t2, 0, 1, 4, 5);
  r1 = KW_SIMD_SHUFFLE(t0, t2, 2, 3, 6, 7);
  r2 = KW_SIMD_SHUFFLE(t1, t3, 0, 1, 4, 5);
  r3 = KW_SIMD_SHUFFLE(t1, t3, 2, 3, 6, 7);
}

inline f32 Lane0(f32x4 v) { return v[0]; }

}  // namespace simd
