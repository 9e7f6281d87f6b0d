/*
 * Checks a quartic least-squares fit and the dense matrix operations with small inputs whose
 * answers are known or can be multiplied back. The fit writes its coefficients to an array, while
 * the matrix operations are mostly static functions that write to an output argument. Several
 * tests pin behaviour callers can depend on: one-based pivots, outputs that may also be inputs,
 * and output left alone when there are too few samples.
 */
#include "object/curves/dense_matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fills the matrix one row at a time. The list must hold at least rows * columns values, since the
// iterator is not compared with its end.
DenseMatrix DenseMatrixTestFrom(u32 rows, u32 columns, std::initializer_list<double> rowMajor) {
  DenseMatrix m(rows, columns);
  auto it = rowMajor.begin();
  for (u32 i = 0; i < rows; ++i)
    for (u32 j = 0; j < columns; ++j) m(i, j) = *it++;
  return m;
}

}  // namespace

TEST(FitPolynomial4, RecoversAQuarticFromThirtySamples) {
  Array<FitSample> samples;
  for (int i = 0; i < 30; ++i) {
    double x = i / 29.0;
    samples.PushBack({x, 1 + 2 * x - x * x * x * x});
  }
  Array<double> c;
  FitPolynomial4(samples, c);
  ASSERT_EQ(c.Count(), 5u);
  // Coefficients run from the constant term up, so the missing square and cubic terms must come
  // out as zero.
  const double expected[5] = {1, 2, 0, 0, -1};
  for (u32 k = 0; k < 5; ++k) EXPECT_NEAR(c[k], expected[k], 1e-6) << k;
}

TEST(FitPolynomial4, FewerThanFiveSamplesLeaveTheOutputUntouched) {
  Array<FitSample> samples;
  for (int i = 0; i < 4; ++i) samples.PushBack({double(i), double(i)});
  Array<double> c;
  // The marker value shows that the early exit neither clears nor resizes the output.
  c.PushBack(42.0);
  FitPolynomial4(samples, c);
  ASSERT_EQ(c.Count(), 1u);
  EXPECT_EQ(c[0], 42.0);
}

TEST(DenseMatrix, InverseOfHilbertIsTheIntegerMatrix) {
  DenseMatrix inverse;
  DenseMatrix::Inverse(DenseMatrix::FromKind("hilbert", 3), inverse);
  const double expected[3][3] = {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}};
  ASSERT_EQ(inverse.Rows(), 3u);
  ASSERT_EQ(inverse.Columns(), 3u);
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(inverse(i, j), expected[i][j], 1e-6) << i << "," << j;
}

TEST(DenseMatrix, InverseOfAMatrixNeedingRowExchangesTimesItselfIsIdentity) {
  // The zero in the top left corner cannot be a pivot, so elimination has to exchange rows first.
  DenseMatrix a = DenseMatrixTestFrom(3, 3, {0, 2, 1, 1, 1, 0, 3, 0, 2});
  DenseMatrix inverse, product;
  DenseMatrix::Inverse(a, inverse);
  DenseMatrix::Multiply(a, inverse, product, 'N', 'N');
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-12);
}

TEST(DenseMatrix, FactorLUMarksAZeroFirstColumnSingularWithPivotOne) {
  DenseMatrix a = DenseMatrixTestFrom(3, 3, {0, 1, 2, 0, 3, 4, 0, 5, 7});
  DenseMatrix lu;
  std::vector<u32> pivots;
  EXPECT_TRUE(DenseMatrix::FactorLU(a, lu, pivots));
  ASSERT_EQ(pivots.size(), 3u);
  // Pivots count from one, so 1 means row 0 stayed in place. The true result reports the singular
  // matrix.
  EXPECT_EQ(pivots[0], 1u);
}

TEST(DenseMatrix, FactorLUPivotsOnTheFirstLargestMagnitude) {
  DenseMatrix a = DenseMatrixTestFrom(3, 3, {1, 2, 3, -4, 1, 0, 4, 0, 1});
  DenseMatrix lu;
  std::vector<u32> pivots;
  EXPECT_FALSE(DenseMatrix::FactorLU(a, lu, pivots));
  EXPECT_EQ(pivots[0], 2u);  // row 1 (-4) wins over the equal row 2 (4)
  // The last step has one row left to choose from, so its pivot is that row, numbered 3.
  EXPECT_EQ(pivots[2], 3u);
}

TEST(DenseMatrix, MultiplyIntoAnInputMatchesASeparateOutput) {
  DenseMatrix a = DenseMatrixTestFrom(2, 2, {1, 2, 3, 4});
  DenseMatrix separate;
  // The separate product must be taken first, because the next call overwrites a. By hand, 1 * 1 +
  // 2 * 3 = 7 and 3 * 2 + 4 * 4 = 22.
  DenseMatrix::Multiply(a, a, separate, 'N', 'N');
  DenseMatrix::Multiply(a, a, a, 'N', 'N');
  for (u32 i = 0; i < 2; ++i)
    for (u32 j = 0; j < 2; ++j) EXPECT_EQ(a(i, j), separate(i, j));
  EXPECT_EQ(a(0, 0), 7.0);
  EXPECT_EQ(a(1, 1), 22.0);
}

TEST(DenseMatrix, TransposeInPlaceSwapsTheShape) {
  DenseMatrix a = DenseMatrixTestFrom(2, 3, {1, 2, 3, 4, 5, 6});
  DenseMatrix::Transpose(a, a);
  ASSERT_EQ(a.Rows(), 3u);
  ASSERT_EQ(a.Columns(), 2u);
  // The 3 was at (0, 2) and the 4 at (1, 0) before the swap.
  EXPECT_EQ(a(2, 0), 3.0);
  EXPECT_EQ(a(0, 1), 4.0);
}

TEST(DenseMatrix, KindNamesChooseTheMatrixByTheirFirstThreeLetters) {
  struct Case {
    const char* kind;
    double d00, d01, d11, d22;
  } cases[] = {
      {"I", 1, 0, 1, 1},
      {"identity", 1, 0, 1, 1},
      {"hilbert", 1, 0.5, 1.0 / 3, 0.2},
      {"wilkinson", 1, 1, 0, 1},
      {"zero", 0, 0, 0, 0},
      {"i", 0, 0, 0, 0},
  };
  // Hilbert entries are 1 / (i + j + 1), so the last diagonal entry is 1/5. Matching is case
  // sensitive: "I" gives the identity, but "i" gives zeros in the checked cells.
  for (const Case& c : cases) {
    DenseMatrix m = DenseMatrix::FromKind(c.kind, 3);
    EXPECT_DOUBLE_EQ(m(0, 0), c.d00) << c.kind;
    EXPECT_DOUBLE_EQ(m(0, 1), c.d01) << c.kind;
    EXPECT_DOUBLE_EQ(m(1, 1), c.d11) << c.kind;
    EXPECT_DOUBLE_EQ(m(2, 2), c.d22) << c.kind;
  }
}

TEST(DenseMatrix, MoveLeavesTheSourceEmpty) {
  DenseMatrix a(2, 2);
  DenseMatrix b = std::move(a);
  EXPECT_EQ(a.Rows(), 0u);
  EXPECT_EQ(a.Columns(), 0u);
  EXPECT_EQ(b.Rows(), 2u);
}

TEST(DenseMatrix, TriangularSolvesUndoTheirProducts) {
  // Upper T; kind 1 'U' solves T^T T x = b, kind 3 'U' solves T^T x = b.
  DenseMatrix t = DenseMatrixTestFrom(2, 2, {2, 1, 0, 3});
  // With this x the right-hand sides are b1 = (8, 22) and b3 = (2, 7). Forward substitution for b3
  // gives 2 / 2 = 1, then (7 - 1) / 3 = 2.
  DenseMatrix x = DenseMatrixTestFrom(2, 1, {1, 2});
  DenseMatrix tt, ttt, b1, b3, out;
  DenseMatrix::Transpose(t, tt);
  DenseMatrix::Multiply(tt, t, ttt, 'N', 'N');
  DenseMatrix::Multiply(ttt, x, b1, 'N', 'N');
  DenseMatrix::Multiply(tt, x, b3, 'N', 'N');
  // These solves take the triangular matrix directly, with no row exchanges to replay, so the
  // pivot list is empty.
  std::vector<u32> none;
  DenseMatrix::Solve(t, b1, out, none, 1, 'U');
  EXPECT_NEAR(out(0, 0), 1.0, 1e-12);
  EXPECT_NEAR(out(1, 0), 2.0, 1e-12);
  DenseMatrix::Solve(t, b3, out, none, 3, 'U');
  EXPECT_NEAR(out(0, 0), 1.0, 1e-12);
  EXPECT_NEAR(out(1, 0), 2.0, 1e-12);
}
