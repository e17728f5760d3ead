// The pairwise loops and copies: p-norm distances between rows, and submatrix selection by sets.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "matrixvector/matrix_symmetrization_transformations.h"
#include "sets/SetOperations.h"
#include "sets/SetSpecification.h"
#include "utils/error_messages.h"
#include "utils/vector_dispatch.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// The p-norm of a - b (d coordinates each) for the general p: each power in T, the sum in T from the
// first term on, the outer power in double.
template <typename T>
double GeneralPNorm(const T* a, const T* b, Eigen::Index d, double p) {
  const T pt = static_cast<T>(p);
  T s = 0;
  for (Eigen::Index k = 0; k < d; ++k) s += std::pow(std::fabs(a[k] - b[k]), pt);
  return std::pow(static_cast<double>(s), 1.0 / p);
}

template <typename T>
double PNormOfDifference(const T* a, const T* b, Eigen::Index d, double p) {
  if (p == 0) {
    double count = 0;
    for (Eigen::Index k = 0; k < d; ++k) {
      if (a[k] - b[k] != T(0)) count += 1;  // NaN counts as a difference
    }
    return count;
  }
  if (p == 1) {
    T s = 0;
    for (Eigen::Index k = 0; k < d; ++k) s += std::fabs(a[k] - b[k]);
    return s;
  }
  if (p == 2) {
    T s = 0;
    for (Eigen::Index k = 0; k < d; ++k) {
      const T delta = a[k] - b[k];
      s += delta * delta;
    }
    return std::sqrt(s);
  }
  if (std::isinf(p)) {
    if (d == 0) return 0;  // no coordinates: no difference, for either sign of p
    // std::max and std::min keep the running value against a NaN, so a NaN difference past the first
    // would vanish; like the finite p, a NaN coordinate anywhere makes the distance NaN (the first one
    // met, as a NaN in the first coordinate always gave).
    if (p > 0) {
      T v = std::fabs(a[0] - b[0]);
      for (Eigen::Index k = 1; k < d; ++k) {
        const T x = std::fabs(a[k] - b[k]);
        if (std::isnan(x)) return std::isnan(v) ? v : x;
        v = std::max(v, x);
      }
      return v;
    }
    // The smallest signed difference, row i minus row j: the minimum is kept signed.
    T v = a[0] - b[0];
    for (Eigen::Index k = 1; k < d; ++k) {
      const T x = a[k] - b[k];
      if (std::isnan(x)) return std::isnan(v) ? v : x;
      v = std::min(v, x);
    }
    return v;
  }
  return GeneralPNorm(a, b, d, p);
}

// ---- p = 1 and p = 2 over lanes of pairs ----
//
// The pair loop's sum is a chain of dependent additions, one coordinate after another, which no vector
// unit can shorten. Many pairs can run side by side, though: the distances of row i to rows j, j + 1,
// ... each take one lane, and each lane sums its coordinates k = 0, 1, ... in T with exactly the pair
// loop's operations (row i minus row j, the absolute value or the square, the addition), so every
// lane gives the pair loop's bits. The rows' coordinates come side by side from the columns of X^T.

// The sums of row i (xi) against the kLanes rows whose coordinate k is at xt[k * n] .. xt[k * n +
// kLanes - 1], into sums. Inlined into each version below, where the compiler vectorises it over the
// lanes with that version's registers.
template <typename T, bool kSquares, int kLanes>
__attribute__((always_inline)) inline void SumLanesOfPairs(const T* xi, const T* xt, Eigen::Index n,
                                                           Eigen::Index d, T* sums) {
  T s[kLanes];
  for (int l = 0; l < kLanes; ++l) s[l] = T(0);
  for (Eigen::Index k = 0; k < d; ++k) {
    const T a = xi[k];
    const T* b = xt + k * n;
    // Unrolled whole, so that the lanes' sums stay in registers from one coordinate to the next.
#if defined(__clang__)
#pragma clang loop unroll(full)
#elif defined(__GNUC__)
#pragma GCC unroll 64
#endif
    for (int l = 0; l < kLanes; ++l) {
      const T delta = a - b[l];
      s[l] += kSquares ? delta * delta : std::fabs(delta);
    }
  }
  for (int l = 0; l < kLanes; ++l) sums[l] = s[l];
}

// Row i's sums against rows 0 .. i - 1, kLanes at a time; the rows left over are summed one by one.
template <typename T, bool kSquares, int kLanes>
__attribute__((always_inline)) inline void SumRowAgainstEarlierRows(const RowMajorMatrix<T>& X,
                                                                    const RowMajorMatrix<T>& XT,
                                                                    Eigen::Index i, T* sums) {
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  const T* xi = X.data() + i * d;
  Eigen::Index j = 0;
  for (; j + kLanes <= i; j += kLanes)
    SumLanesOfPairs<T, kSquares, kLanes>(xi, XT.data() + j, n, d, sums + j);
  for (; j < i; ++j) SumLanesOfPairs<T, kSquares, 1>(xi, XT.data() + j, n, d, sums + j);
}

// Four registers of lanes in each version (independent chains that hide the additions' latency).
template <typename T, bool kSquares>
void SumRowAgainstEarlierRowsBaseline(const RowMajorMatrix<T>& X, const RowMajorMatrix<T>& XT, Eigen::Index i,
                                      T* sums) {
  SumRowAgainstEarlierRows<T, kSquares, 64 / sizeof(T)>(X, XT, i, sums);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNELLA_HAVE_WIDE_VERSIONS 1
template <typename T, bool kSquares>
__attribute__((target("avx2"))) void SumRowAgainstEarlierRowsAvx2(const RowMajorMatrix<T>& X,
                                                                  const RowMajorMatrix<T>& XT, Eigen::Index i,
                                                                  T* sums) {
  SumRowAgainstEarlierRows<T, kSquares, 128 / sizeof(T)>(X, XT, i, sums);
}

template <typename T, bool kSquares>
__attribute__((target("avx512f"))) void SumRowAgainstEarlierRowsAvx512(const RowMajorMatrix<T>& X,
                                                                       const RowMajorMatrix<T>& XT,
                                                                       Eigen::Index i, T* sums) {
  SumRowAgainstEarlierRows<T, kSquares, 256 / sizeof(T)>(X, XT, i, sums);
}
#endif

// The lower triangle of D for p = 1 (kSquares false) or p = 2 (true), each entry v * r with v the sum
// or its square root in T, as the pair loop gives it.
template <typename T, bool kSquares>
void FillLowerTriangleOfLanes(const RowMajorMatrix<T>& X, double r, RowMajorMatrix<T>& D) {
  using RowSums = void (*)(const RowMajorMatrix<T>&, const RowMajorMatrix<T>&, Eigen::Index, T*);
  RowSums row_sums = SumRowAgainstEarlierRowsBaseline<T, kSquares>;
#ifdef TARNELLA_HAVE_WIDE_VERSIONS
  switch (vector_dispatch::ActiveLevel()) {
    case vector_dispatch::Level::kAvx512:
      row_sums = SumRowAgainstEarlierRowsAvx512<T, kSquares>;
      break;
    case vector_dispatch::Level::kAvx2:
      row_sums = SumRowAgainstEarlierRowsAvx2<T, kSquares>;
      break;
    case vector_dispatch::Level::kBaseline:
      break;
  }
#endif
  const RowMajorMatrix<T> XT = X.transpose();
  const Eigen::Index n = X.rows();
  std::vector<T> sums(static_cast<std::size_t>(n));
  for (Eigen::Index i = 1; i < n; ++i) {
    row_sums(X, XT, i, sums.data());
    for (Eigen::Index j = 0; j < i; ++j) {
      const T v = kSquares ? std::sqrt(sums[j]) : sums[j];
      D(i, j) = static_cast<T>(static_cast<double>(v) * r);
    }
  }
}

// The ground-set size of a matrix dimension for the set parser.
int GroundSetSize(Eigen::Index n) {
  return static_cast<int>(std::min<Eigen::Index>(n, std::numeric_limits<int>::max()));
}

// The set's elements in ascending order.
std::vector<int> SortedMembers(const Set& set) {
  std::vector<int> elements = SetToVector(set);
  std::sort(elements.begin(), elements.end());
  return elements;
}

template <typename T>
RowMajorMatrix<T> CopyRowsAndCols(const RowMajorMatrix<T>& M, const std::vector<int>& rows,
                                  const std::vector<int>& cols) {
  RowMajorMatrix<T> result(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols.size()));
  for (std::size_t a = 0; a < rows.size(); ++a) {
    for (std::size_t b = 0; b < cols.size(); ++b) result(a, b) = M(rows[a], cols[b]);
  }
  return result;
}

}  // namespace

template <typename T>
RowMajorMatrix<T> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<T>& X, double kernel_width, double pvalue) {
  // Written so that NaN fails too: it would turn every distance into NaN.
  if (!(kernel_width > 0)) {
    throw std::invalid_argument(SOURCE_MESSAGE("must have positive kernel width but got %g.", kernel_width));
  }
  const double r = 1.0 / kernel_width;
  const Eigen::Index n = X.rows();
  const Eigen::Index d = X.cols();
  RowMajorMatrix<T> D = RowMajorMatrix<T>::Zero(n, n);
  // Rows without coordinates keep the pair loop, which never reads their storage.
  if (pvalue == 1 && n >= 2 && d > 0) {
    FillLowerTriangleOfLanes<T, false>(X, r, D);
    return D;
  }
  if (pvalue == 2 && n >= 2 && d > 0) {
    FillLowerTriangleOfLanes<T, true>(X, r, D);
    return D;
  }
  for (Eigen::Index i = 1; i < n; ++i) {
    const T* xi = X.data() + i * d;
    for (Eigen::Index j = 0; j < i; ++j) {
      D(i, j) = static_cast<T>(PNormOfDifference(xi, X.data() + j * d, d, pvalue) * r);
    }
  }
  return D;
}

template <typename T>
RowMajorMatrix<T> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<T>& M, const std::string& set_spec,
                                                   std::mt19937* rng) {
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Matrix must be square but instead it is (rows,cols) = (%ld,%ld).",
                       static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  std::unique_ptr<Set> set;
  try {
    set = CreateSetFromStringOrLoadFromJSONFile(set_spec, GroundSetSize(M.rows()), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create set '%s' with ground set equal to square matrix dimension of %ld.",
        set_spec.c_str(), static_cast<long>(M.rows()))));
  }
  const std::vector<int> idx = SortedMembers(*set);
  return CopyRowsAndCols(M, idx, idx);
}

template <typename T>
RowMajorMatrix<T> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<T>& M, const std::string& rset_spec,
                                                   const std::string& cset_spec, std::mt19937* rng) {
  std::unique_ptr<Set> row_set;
  try {
    row_set = CreateSetFromStringOrLoadFromJSONFile(rset_spec, GroundSetSize(M.rows()), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create row set '%s' with ground set equal to rows of matrix of dimension %ldx%ld.",
        rset_spec.c_str(), static_cast<long>(M.rows()), static_cast<long>(M.cols()))));
  }
  std::unique_ptr<Set> col_set;
  try {
    col_set = CreateSetFromStringOrLoadFromJSONFile(cset_spec, GroundSetSize(M.cols()), rng, 0);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE(
        "Unable to to create col set '%s' with ground set equal to cols of matrix of dimension %ldx%ld.",
        cset_spec.c_str(), static_cast<long>(M.rows()), static_cast<long>(M.cols()))));
  }
  return CopyRowsAndCols(M, SortedMembers(*row_set), SortedMembers(*col_set));
}

template RowMajorMatrix<float> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<float>&, double, double);
template RowMajorMatrix<double> DenseMatrixPNormDistanceMatrixRowVarVImplementationLowerTriangular(
    const RowMajorMatrix<double>&, double, double);
template RowMajorMatrix<float> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<float>&,
                                                                const std::string&, std::mt19937*);
template RowMajorMatrix<double> DenseSquareMatrixSelectSubMatrix(const RowMajorMatrix<double>&,
                                                                 const std::string&, std::mt19937*);
template RowMajorMatrix<float> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<float>&,
                                                                const std::string&, const std::string&,
                                                                std::mt19937*);
template RowMajorMatrix<double> DenseMatrixSelectRowColSubMatrix(const RowMajorMatrix<double>&,
                                                                 const std::string&, const std::string&,
                                                                 std::mt19937*);

}  // namespace tarnella::matrixinplacetransformations
