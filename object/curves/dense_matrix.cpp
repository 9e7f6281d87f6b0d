/*
 * Provides the dense matrix algebra behind least-squares quartic fits. FitPolynomial4Matrix builds
 * the powers of the sample places, forms the normal matrix and inverts it through FactorLU and
 * Solve; ApplyPolynomial4Fit then multiplies the outcome by the sampled values. The factors and
 * the pivot list from FactorLU belong together, and Solve needs both to undo the row exchanges.
 * Transpose, Multiply, FactorLU and Solve build their result in a local matrix and move it out
 * last, which is why an output may also be an input.
 */
#include "object/curves/dense_matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

DenseMatrix::DenseMatrix(u32 rows, u32 columns)
    : m_elements(size_t(rows) * columns, 0.0), m_rows(rows), m_columns(columns) {}

DenseMatrix::DenseMatrix(DenseMatrix&& other) noexcept
    : m_elements(std::move(other.m_elements)), m_rows(other.m_rows), m_columns(other.m_columns) {
  // Clearing the vector and zeroing both counts keeps the source's shape in step with its storage;
  // a defaulted move would leave the old counts over an emptied vector.
  other.m_elements.clear();
  other.m_rows = 0;
  other.m_columns = 0;
}

DenseMatrix& DenseMatrix::operator=(DenseMatrix&& other) noexcept {
  // Without this test a self-move would run into the clear below and lose the elements.
  if (this != &other) {
    m_elements = std::move(other.m_elements);
    m_rows = other.m_rows;
    m_columns = other.m_columns;
    other.m_elements.clear();
    other.m_rows = 0;
    other.m_columns = 0;
  }
  return *this;
}

// For n = 2, "hil" gives rows (1, 1/2) and (1/2, 1/3). For n = 5, "wil" has middle 2 and the
// diagonal 2, 1, 0, 1, 2.
DenseMatrix DenseMatrix::FromKind(const char* kind, u32 n) {
  DenseMatrix m(n, n);
  if (std::strcmp(kind, "I") == 0 || std::strncmp(kind, "ide", 3) == 0) {
    for (u32 i = 0; i < n; ++i) m(i, i) = 1.0;
  } else if (std::strncmp(kind, "hil", 3) == 0) {
    for (u32 j = 0; j < n; ++j)
      for (u32 i = 0; i < n; ++i) m(i, j) = 1.0 / double(i + j + 1);
  } else if (std::strncmp(kind, "wil", 3) == 0) {
    double middle = (double(n) - 1.0) * 0.5;
    for (u32 i = 0; i < n; ++i) {
      m(i, i) = std::fabs(double(i) - middle);
      if (i + 1 < n) {
        m(i, i + 1) = 1.0;
        m(i + 1, i) = 1.0;
      }
    }
  }
  return m;
}

void DenseMatrix::Transpose(const DenseMatrix& a, DenseMatrix& out) {
  DenseMatrix t(a.m_columns, a.m_rows);
  for (u32 j = 0; j < a.m_columns; ++j)
    for (u32 i = 0; i < a.m_rows; ++i) t(j, i) = a(i, j);
  out = std::move(t);
}

void DenseMatrix::Multiply(const DenseMatrix& a, const DenseMatrix& b, DenseMatrix& out, char,
                           char) {
  DenseMatrix product(a.m_rows, b.m_columns);
  for (u32 j = 0; j < b.m_columns; ++j) {
    for (u32 i = 0; i < a.m_rows; ++i) {
      double sum = 0.0;
      // Rounding depends on the order of these additions, and ApplyPolynomial4Fit repeats it to
      // get the same numbers.
      for (u32 k = 0; k < a.m_columns; ++k) sum += a(i, k) * b(k, j);
      product(i, j) = sum;
    }
  }
  out = std::move(product);
}

void DenseMatrix::SubtractInPlace(DenseMatrix& a, const DenseMatrix& b) {
  for (size_t k = 0; k < a.m_elements.size(); ++k) a.m_elements[k] -= b.m_elements[k];
}

// Solves A X = I. The identity is a separate object from `lu`, so Solve applies the pivot
// exchanges to it. The final 'U' has no effect for kind 0.
void DenseMatrix::Inverse(const DenseMatrix& a, DenseMatrix& out) {
  DenseMatrix lu;
  std::vector<u32> pivots;
  FactorLU(a, lu, pivots);
  DenseMatrix identity = FromKind("I", a.m_rows);
  Solve(lu, identity, out, pivots, 0, 'U');
}

// Eliminates column by column in a copy of `a`. For rows (2, 1) and (4, 3), row 1 has the larger
// first element: pivots[0] = 2, the rows are swapped, the multiplier is 2 / 4 = 0.5 and the last
// diagonal element becomes 1 - 3 * 0.5 = -0.5.
bool DenseMatrix::FactorLU(const DenseMatrix& a, DenseMatrix& lu, std::vector<u32>& pivots) {
  DenseMatrix m = a;
  u32 n = m.m_rows;
  pivots.assign(n, 0);
  bool singular = false;
  // The last-diagonal test further down uses n - 1, which would wrap around for an unsigned 0.
  if (n == 0) {
    lu = std::move(m);
    return false;
  }
  for (u32 i = 0; i + 1 < n; ++i) {
    u32 p = i;
    double largest = std::fabs(m(i, i));
    for (u32 r = i + 1; r < n; ++r) {
      double magnitude = std::fabs(m(r, i));
      if (magnitude > largest) {
        largest = magnitude;
        p = r;
      }
    }
    // Nothing at or below the diagonal can serve as a divisor, so this column is skipped and
    // factoring goes on with the next.
    if (largest == 0.0) {
      pivots[i] = 1;
      singular = true;
      continue;
    }
    pivots[i] = p + 1;
    // Whole rows are swapped, including the multipliers already stored left of the diagonal, so
    // these stay with the row they were computed for.
    if (p != i)
      for (u32 k = 0; k < n; ++k) std::swap(m(i, k), m(p, k));
    for (u32 j = i + 1; j < n; ++j) {
      // The multiplier takes the place of the element it eliminates and must be stored first,
      // since the next loop uses it.
      m(j, i) = m(j, i) / m(i, i);
      for (u32 k = i + 1; k < n; ++k) m(j, k) -= m(i, k) * m(j, i);
    }
  }
  // The last row has no rows below to exchange with, so only its diagonal is tested.
  if (m(n - 1, n - 1) != 0.0) {
    pivots[n - 1] = n;
  } else {
    pivots[n - 1] = 1;
    singular = true;
  }
  lu = std::move(m);
  return singular;
}

namespace {

// Lower-triangular substitution for rows ascending; `at(r, i)` reads the
// triangle's element. Each row is divided by its diagonal first; a zero
// diagonal ends the solve and leaves the later rows untouched.
template <class At>
void DenseMatrixForwardSubstitute(DenseMatrix& x, u32 column, u32 n, At at) {
  for (u32 r = 0; r < n; ++r) {
    double d = at(r, r);
    if (d == 0.0) return;
    double v = x(r, column) / d;
    for (u32 i = 0; i < r; ++i) v -= (at(r, i) / d) * x(i, column);
    x(r, column) = v;
  }
}

// Runs from the last row up, using the unknowns already solved below. A zero diagonal ends it and
// leaves that row and those above unchanged.
template <class At>
void DenseMatrixBackSubstitute(DenseMatrix& x, u32 column, u32 n, At at) {
  // Testing before the decrement lets the unsigned r reach 0 and end there.
  for (u32 r = n; r-- > 0;) {
    double d = at(r, r);
    if (d == 0.0) return;
    double v = x(r, column) / d;
    for (u32 i = r + 1; i < n; ++i) v -= (at(r, i) / d) * x(i, column);
    x(r, column) = v;
  }
}

}  // namespace

void DenseMatrix::Solve(const DenseMatrix& lu, const DenseMatrix& b, DenseMatrix& x,
                        const std::vector<u32>& pivots, int kind, char triangle) {
  u32 n = lu.m_rows;
  DenseMatrix result;
  if (kind == 0 && &b == &lu) {
    result = FromKind("I", n);
  } else {
    result = b;
  }
  const DenseMatrix& t = lu;
  // `upper` reads the element as stored, also when 'L' passes a lower factor; `transposed` swaps
  // the indices, so an upper factor reads as a lower one.
  auto upper = [&t](u32 r, u32 i) { return t(r, i); };
  auto transposed = [&t](u32 r, u32 i) { return t(i, r); };
  if (kind == 0) {
    if (&b != &lu) {
      // Repeats the exchanges of FactorLU in the same ascending order. Pivots (2, 2) swap rows 0
      // and 1 once, as the second entry names its own row.
      for (u32 i = 0; i < n && i < pivots.size(); ++i) {
        u32 p = pivots[i];
        if (p != i + 1 && p >= 1 && p <= n)
          for (u32 j = 0; j < result.m_columns; ++j) std::swap(result(i, j), result(p - 1, j));
      }
    }
    std::vector<double> y(n);
    for (u32 j = 0; j < result.m_columns; ++j) {
      for (u32 r = 0; r < n; ++r) {
        double v = result(r, j);
        // The lower factor's diagonal is an implied 1, so there is no division. With the factors
        // of (2, 1), (4, 3) and B = (3, 7), the swap gives (7, 3) and y = (7, -0.5).
        for (u32 i = 0; i < r; ++i) v -= lu(r, i) * y[i];
        y[r] = v;
      }
      for (u32 r = n; r-- > 0;) {
        double d = lu(r, r);
        double v = y[r] / d;
        // result(i, j) already holds solved unknowns for i > r. In the same example x1 = -0.5 /
        // -0.5 = 1 and x0 = 7 / 4 - 3 / 4 = 1.
        for (u32 i = r + 1; i < n; ++i) v -= (result(i, j) / d) * lu(r, i);
        result(r, j) = v;
      }
    }
  } else {
    for (u32 j = 0; j < result.m_columns; ++j) {
      if (kind == 1 && triangle == 'U') {
        // T^T T X = B is solved in two stages: first T^T Z = B in place, then T X = Z.
        DenseMatrixForwardSubstitute(result, j, n, transposed);
        DenseMatrixBackSubstitute(result, j, n, upper);
      } else if (kind == 1) {
        DenseMatrixForwardSubstitute(result, j, n, upper);
        DenseMatrixBackSubstitute(result, j, n, transposed);
      } else if (triangle == 'U') {
        DenseMatrixForwardSubstitute(result, j, n, transposed);
      } else {
        DenseMatrixBackSubstitute(result, j, n, transposed);
      }
    }
  }
  x = std::move(result);
}

// Only the x of each sample is read. At least five different x values are needed, or X^T X is
// singular. The result is 5 x n, one row per coefficient and one column per sample.
void FitPolynomial4Matrix(const Array<FitSample>& samples, DenseMatrix& fit) {
  u32 n = samples.Count();
  if (n < 5) {
    fit = DenseMatrix();
    return;
  }
  DenseMatrix x(n, 5);
  for (u32 i = 0; i < n; ++i) {
    x(i, 0) = 1.0;
    // Each power comes from the one before: x = 2 gives the row 1, 2, 4, 8, 16.
    for (u32 j = 1; j < 5; ++j) x(i, j) = x(i, j - 1) * samples[i].x;
  }
  DenseMatrix xt, normal, normalInverse;
  DenseMatrix::Transpose(x, xt);
  DenseMatrix::Multiply(xt, x, normal, 'N', 'N');
  DenseMatrix::Inverse(normal, normalInverse);
  DenseMatrix::Multiply(normalInverse, xt, fit, 'N', 'N');
}

// Column i of `fit` belongs to sample i, so the samples must have the same places in the same
// order as when the matrix was built; only their number is checked. A mismatch in shape leaves
// `coefficients` unchanged.
void ApplyPolynomial4Fit(const DenseMatrix& fit, const Array<FitSample>& samples, Array<double>& coefficients) {
  u32 n = samples.Count();
  if (n < 5 || fit.Rows() != 5 || fit.Columns() != n) return;
  if (coefficients.Capacity() < 5) coefficients.SetCapacity(8);
  coefficients.SetCount(5);
  if (coefficients.Count() < 5) return;  // allocation refused
  // Multiply's sums, in its order, without the matrices around them.
  for (u32 k = 0; k < 5; ++k) {
    double sum = 0.0;
    for (u32 i = 0; i < n; ++i) sum += fit(k, i) * samples[i].y;
    coefficients[k] = sum;
  }
}

void FitPolynomial4(const Array<FitSample>& samples, Array<double>& coefficients) {
  if (samples.Count() < 5) return;
  DenseMatrix fit;
  FitPolynomial4Matrix(samples, fit);
  ApplyPolynomial4Fit(fit, samples, coefficients);
}
