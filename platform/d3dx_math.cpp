/*
 * Converts rotations between unit quaternions and 4×4 matrices, and inverts general matrices. The
 * functions share no state, and each finishes reading its input before it writes the output array,
 * which is what lets the two overlap.
 */
#include "platform/d3dx_math.h"

#include <cmath>

// For q = (0, 0, √½, √½), z * z and z * w are both 0.5, so the first row becomes (0, 1, 0): a
// quarter turn taking x to y for row vectors.
float* D3DXMatrixRotationQuaternion(float* out, const float* q) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out[0] = 1.0f - 2.0f * (y * y + z * z);
  out[1] = 2.0f * (x * y + z * w);
  out[2] = 2.0f * (x * z - y * w);
  out[3] = 0.0f;
  out[4] = 2.0f * (x * y - z * w);
  out[5] = 1.0f - 2.0f * (x * x + z * z);
  out[6] = 2.0f * (y * z + x * w);
  out[7] = 0.0f;
  out[8] = 2.0f * (x * z + y * w);
  out[9] = 2.0f * (y * z - x * w);
  out[10] = 1.0f - 2.0f * (x * x + y * y);
  out[11] = 0.0f;
  out[12] = 0.0f;
  out[13] = 0.0f;
  out[14] = 0.0f;
  out[15] = 1.0f;
  return out;
}

float* D3DXMatrixInverse(float* out, float* determinant, const float* m) {
  // Cofactors by 2×2 sub-determinants of the upper and lower row pairs.
  const float s0 = m[0] * m[5] - m[4] * m[1];
  const float s1 = m[0] * m[6] - m[4] * m[2];
  const float s2 = m[0] * m[7] - m[4] * m[3];
  const float s3 = m[1] * m[6] - m[5] * m[2];
  const float s4 = m[1] * m[7] - m[5] * m[3];
  const float s5 = m[2] * m[7] - m[6] * m[3];
  // The s terms come from rows 0 and 1, the c terms from rows 2 and 3. The determinant pairs each
  // s with the c of the other two columns, so s0 (columns 0, 1) goes with c5 (columns 2, 3).
  const float c5 = m[10] * m[15] - m[14] * m[11];
  const float c4 = m[9] * m[15] - m[13] * m[11];
  const float c3 = m[9] * m[14] - m[13] * m[10];
  const float c2 = m[8] * m[15] - m[12] * m[11];
  const float c1 = m[8] * m[14] - m[12] * m[10];
  const float c0 = m[8] * m[13] - m[12] * m[9];
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (determinant) *determinant = det;
  // Only an exact 0 is refused; the caller's determinant is already written by then.
  if (det == 0.0f) return nullptr;
  const float inv = 1.0f / det;
  // Built aside because out may be m, whose elements are still needed by later terms.
  float r[16];
  r[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * inv;
  r[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * inv;
  r[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * inv;
  r[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * inv;
  r[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * inv;
  r[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * inv;
  r[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * inv;
  r[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * inv;
  r[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * inv;
  r[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * inv;
  r[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * inv;
  r[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * inv;
  r[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * inv;
  r[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * inv;
  r[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * inv;
  r[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * inv;
  for (int i = 0; i < 16; ++i) out[i] = r[i];
  return out;
}

// For a unit quaternion trace + 1 is 4w², so the identity (trace 3) gives s = 4 and w = 1.
float* D3DXQuaternionRotationMatrix(float* out, const float* m) {
  const float trace = m[0] + m[5] + m[10];
  float x, y, z, w;
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;  // 4w
    w = 0.25f * s;
    x = (m[6] - m[9]) / s;
    y = (m[8] - m[2]) / s;
    z = (m[1] - m[4]) / s;
  } else if (m[0] > m[5] && m[0] > m[10]) {
    // A half turn about x has diagonal (1, -1, -1): s = 4, x = 1. Choosing the largest diagonal
    // element keeps the divisor s away from 0.
    const float s = std::sqrt(1.0f + m[0] - m[5] - m[10]) * 2.0f;  // 4x
    x = 0.25f * s;
    y = (m[1] + m[4]) / s;
    z = (m[2] + m[8]) / s;
    w = (m[6] - m[9]) / s;
  } else if (m[5] > m[10]) {
    const float s = std::sqrt(1.0f + m[5] - m[0] - m[10]) * 2.0f;  // 4y
    x = (m[1] + m[4]) / s;
    y = 0.25f * s;
    z = (m[6] + m[9]) / s;
    w = (m[8] - m[2]) / s;
  } else {
    const float s = std::sqrt(1.0f + m[10] - m[0] - m[5]) * 2.0f;  // 4z
    x = (m[2] + m[8]) / s;
    y = (m[6] + m[9]) / s;
    z = 0.25f * s;
    w = (m[1] - m[4]) / s;
  }
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
  return out;
}
