// DenseMatrix: a small column-major matrix of doubles, and FitPolynomial4,
// the least-squares quartic that turns sampled curve shapes into polynomial
// pieces.
//
// Element (i, j) is elements[j * rows + i]; a column vector is a matrix with
// one column. Copies are deep; a move leaves the source 0 x 0. Everything is
// double precision and runs while curve data is loaded or edited, never per
// frame.
//
// Ownership: a matrix owns its elements (counted under the "Title Misc"
// memory tag). Threads: plain values, one thread at a time.
// Failures: a size beyond the vector's limit throws std::length_error and a
// refused allocation std::bad_alloc; callers inside the engine keep their
// sizes small enough (the curve fit never asks for more than 30 x 5).
// Shapes are not validated. A singular matrix is reported by FactorLU only;
// Inverse and FitPolynomial4 then produce non-finite numbers.
#pragma once

#include <vector>

#include "core/containers/array.h"
#include "core/types.h"

// Allocates vector storage through the engine allocator under one tag.
template <class T>
struct TitleMiscAllocator {
  using value_type = T;
  TitleMiscAllocator() = default;
  template <class U>
  TitleMiscAllocator(const TitleMiscAllocator<U>&) {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t) { MemFree(p); }
  template <class U>
  bool operator==(const TitleMiscAllocator<U>&) const { return true; }
};

template <class T>
T* TitleMiscAllocator<T>::allocate(size_t n) {
  void* block = MemAlloc(n * sizeof(T), alignof(T) < 16 ? 16 : alignof(T), kMEMTAG_TitleMisc);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<T*>(block);
}

class DenseMatrix {
public:
  DenseMatrix() = default;
  DenseMatrix(u32 rows, u32 columns);
  DenseMatrix(const DenseMatrix&) = default;
  DenseMatrix& operator=(const DenseMatrix&) = default;
  DenseMatrix(DenseMatrix&& other) noexcept;
  DenseMatrix& operator=(DenseMatrix&& other) noexcept;

  // "I" or a name starting "ide": identity; "hil": Hilbert, 1/(i+j+1);
  // "wil": Wilkinson, ones beside the diagonal and |i - (n-1)/2| on it;
  // any other name: zeros.
  static DenseMatrix FromKind(const char* kind, u32 n);

  u32 Rows() const { return m_rows; }
  u32 Columns() const { return m_columns; }
  double& operator()(u32 i, u32 j) { return m_elements[size_t(j) * m_rows + i]; }
  double operator()(u32 i, u32 j) const { return m_elements[size_t(j) * m_rows + i]; }
  double* Data() { return m_elements.data(); }
  const double* Data() const { return m_elements.data(); }

  // out = a^T. `out` may be `a`.
  static void Transpose(const DenseMatrix& a, DenseMatrix& out);
  // out = a * b, summed from k = 0 upward. The mode characters are accepted
  // for callers that pass them and change nothing. `out` may be an input.
  static void Multiply(const DenseMatrix& a, const DenseMatrix& b, DenseMatrix& out,
                       char modeA = 'N', char modeB = 'N');
  // a -= b element by element; shapes must agree.
  static void SubtractInPlace(DenseMatrix& a, const DenseMatrix& b);
  // out = a^-1 through FactorLU and Solve; the singular mark is ignored.
  static void Inverse(const DenseMatrix& a, DenseMatrix& out);
  // Doolittle LU with partial pivoting of a square `a` into `lu` (unit lower
  // factor below the diagonal, upper on and above it). `pivots` gets one
  // 1-based row number per row. Returns true when the matrix is singular.
  static bool FactorLU(const DenseMatrix& a, DenseMatrix& lu, std::vector<u32>& pivots);
  // kind 0: solves A X = B with the factors of FactorLU (B being the factor
  // matrix itself stands for the identity). kind 1: `lu` is a triangular
  // factor T; 'U' solves T^T T X = B, 'L' solves T T^T X = B. kind 3: one
  // triangular system T^T X = B ('U': forward, else back substitution).
  // `x` may be an input.
  static void Solve(const DenseMatrix& lu, const DenseMatrix& b, DenseMatrix& x,
                    const std::vector<u32>& pivots, int kind, char triangle);

private:
  std::vector<double, TitleMiscAllocator<double>> m_elements;
  u32 m_rows = 0;
  u32 m_columns = 0;
};

// One sample point of a fit.
struct FitSample {
  double x;
  double y;
};

// The least-squares c0 + c1 x + c2 x^2 + c3 x^3 + c4 x^4 through `samples`,
// written as five elements of `coefficients`. Fewer than five samples leave
// `coefficients` as it was.
void FitPolynomial4(const Array<FitSample>& samples, Array<double>& coefficients);

// FitPolynomial4 in two steps, for many fits over the same sample places:
// the matrix (X^T X)^-1 X^T of the places (left 0 x 0 for fewer than five),
// then its product with the sampled values. Together they give exactly
// FitPolynomial4's numbers.
void FitPolynomial4Matrix(const Array<FitSample>& samples, DenseMatrix& fit);
void ApplyPolynomial4Fit(const DenseMatrix& fit, const Array<FitSample>& samples, Array<double>& coefficients);
