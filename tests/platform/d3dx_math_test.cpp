#include "platform/d3dx_math.h"

#include <gtest/gtest.h>

namespace {

TEST(D3DXMath, InverseOfASingularMatrixIsNullAndLeavesTheOutputAlone) {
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

}  // namespace
