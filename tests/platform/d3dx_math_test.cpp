/*
 * Checks matrix inversion and the conversions between quaternions and matrices on small inputs
 * whose answers can be worked out by hand. Matrices are flat arrays of sixteen floats, row by row,
 * with the translation in the last row; quaternions are x, y, z, w.
 */
#include "platform/d3dx_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(D3DXMath, InverseOfASingularMatrixIsNullAndLeavesTheOutputAlone) {
  // The second row is twice the first, so the determinant is exactly 0. It is still reported,
  // while the sevens in the output must survive.
  float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  float out[16];
  for (float& v : out) v = 7;
  float determinant = -1;
  EXPECT_EQ(D3DXMatrixInverse(out, &determinant, singular), nullptr);
  EXPECT_EQ(determinant, 0.0f);
  for (float v : out) EXPECT_EQ(v, 7.0f);
}

TEST(D3DXMath, InverseTimesTheMatrixIsTheIdentityAndMayOverwriteItsInput) {
  float m[16] = {2, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0.5f, 0, 3, -1, 2, 1};
  const float original[16] = {2, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0.5f, 0, 3, -1, 2, 1};
  float determinant = 0;
  // Output and input are the same array, so no element may be written while the old ones are still
  // needed. The determinant is 2 * 4 * 0.5 * 1 = 4.
  ASSERT_EQ(D3DXMatrixInverse(m, &determinant, m), m);
  EXPECT_FLOAT_EQ(determinant, 4.0f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += original[i * 4 + k] * m[k * 4 + j];
      EXPECT_NEAR(sum, i == j ? 1.0f : 0.0f, 1e-6f) << i << "," << j;
    }
}

TEST(D3DXMath, RotationQuaternionHasAZeroTranslationRow) {
  const float halfTurnAboutY[4] = {0, 1, 0, 0};
  float m[16];
  D3DXMatrixRotationQuaternion(m, halfTurnAboutY);
  const float expected[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], expected[i]) << i;
}

TEST(D3DXMath, QuaternionOfARotationMatrixUndoesTheMatrixOfTheQuaternionInEveryBranch) {
  // A positive trace, then each axis's half turn (the trace is -1 and the
  // largest diagonal element picks the branch), then a near half turn
  // about a tilted axis.
  const float s = 0.70710678f;
  const float cases[][4] = {{0, 0, 0, 1}, {0, s, 0, s},        {1, 0, 0, 0},      {0, 1, 0, 0},
                            {0, 0, 1, 0}, {0.6f, 0, 0.8f, 0}, {0.1f, -0.7f, 0.7f, 0.1f}};
  for (const auto& q : cases) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const float unit[4] = {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
    float m[16];
    D3DXMatrixRotationQuaternion(m, unit);
    float back[4];
    ASSERT_EQ(D3DXQuaternionRotationMatrix(back, m), back);
    // q and -q are the same rotation.
    const float sign = back[0] * unit[0] + back[1] * unit[1] + back[2] * unit[2] + back[3] * unit[3] < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * back[i], unit[i], 1e-5f) << q[0] << "," << q[1] << "," << q[2] << "," << q[3];
  }
}

}  // namespace
