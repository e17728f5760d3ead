/*
 * Transforms a matrix's entries in place, each from its own value alone, so entries can be worked
 * on in any grouping. A dense operation that takes the two switches first validates them, then
 * hands RunSwitched two forms of the same formula: a pass over a contiguous range and a scalar
 * function for one entry. RunSwitched picks the scalar form for the diagonal alone and otherwise
 * sends the range form through the element tiles. The sparse gamma correction walks its stored
 * entries itself, and the shifted inverse goes straight to the tiles. The checks must come before
 * the first write, because a transformed entry can't be restored.
 */
#include "matrixvector/matrix_elementwise_transformations.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "matrixvector/chained_range_tasks.h"
#include "matrixvector/elementwise_vector_kernels.h"
#include "utils/error_messages.h"

namespace tarnella::matrixinplacetransformations {
namespace {

// Both switch checks, in their order, raised under the public operation's name.
template <typename T>
void CheckSwitches(const RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only,
                   const char* function) {
  // This test comes first, so two set switches are reported as such even when the matrix is not
  // square.
  if (diagonal_only && off_diagonal_only) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                                                  "Can't have diagonal_only == off_diagonal_only == True"));
  }
  // With neither switch set, a matrix of whatever shape passes. RunSwitched relies on this check,
  // since it takes the row count as the side of the square.
  if ((diagonal_only || off_diagonal_only) && M.rows() != M.cols()) {
    throw std::invalid_argument(MakeSourceMessage(
        __FILE_NAME__, function, __LINE__,
        "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape %ld x %ld.",
        static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
}

// A view over raw storage: assigning to it writes through to the matrix entries, without a copy.
template <typename T>
using ArrayMap = Eigen::Map<Eigen::Array<T, Eigen::Dynamic, 1>>;

// Runs `pass(data, size)` over the matrix's entries in the library's element tiles, on its threads,
// with the bits of one pass over the whole storage (see RunPassInElementTiles).
template <typename T, typename RangePass>
void MapInElementTiles(RowMajorMatrix<T>& M, const RangePass& pass) {
  // The tiles cut the storage as one flat run of rows times columns entries, with no regard to
  // where rows end. A pass may therefore not depend on an entry's row or column.
  RunPassInElementTiles(M.data(), static_cast<std::size_t>(M.size()), pass);
}

// Runs the range pass `whole` over every entry in tiles (vectorised where the operation has a
// vectorised form) or, for the diagonal alone, the scalar `entry` once per diagonal entry. The
// off-diagonal form runs the whole pass and puts the saved diagonal back.
template <typename T, typename WholePass, typename EntryOp>
void RunSwitched(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only, WholePass whole,
                 EntryOp entry) {
  const Eigen::Index n = M.rows();
  if (diagonal_only) {
    T* data = M.data();
    // Entry (i, i) lies at i * n + i in row-major storage, hence the step of n + 1. For n = 3 the
    // loop touches positions 0, 4 and 8.
    for (Eigen::Index i = 0; i < n; ++i) data[i * (n + 1)] = entry(data[i * (n + 1)]);
    return;
  }
  if (off_diagonal_only) {
    // Costs n extra entries of memory, and lets the range pass run without a test for the diagonal
    // in its inner loop.
    std::vector<T> diagonal(static_cast<size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) diagonal[i] = M(i, i);
    // The pass transforms the diagonal too, but those results are overwritten below. A NaN from
    // the logarithm of a negative diagonal entry, for example, does not survive.
    MapInElementTiles(M, whole);
    for (Eigen::Index i = 0; i < n; ++i) M(i, i) = diagonal[i];
    return;
  }
  MapInElementTiles(M, whole);
}

// The C library's float forms for float, its double forms for double.
template <typename T>
T CLog1p(T x) {
  // Chosen at compile time, so a float is not widened to double and rounded back, which could give
  // other last bits than the float function.
  if constexpr (std::is_same_v<T, float>) {
    return ::log1pf(x);
  } else {
    return ::log1p(x);
  }
}

template <typename T>
T CPow(T x, T y) {
  if constexpr (std::is_same_v<T, float>) {
    return ::powf(x, y);
  } else {
    return ::pow(x, y);
  }
}

template <typename T>
T CExp(T x) {
  if constexpr (std::is_same_v<T, float>) {
    return ::expf(x);
  } else {
    return ::exp(x);
  }
}

template <typename T>
T CLog(T x) {
  if constexpr (std::is_same_v<T, float>) {
    return ::logf(x);
  } else {
    return ::log(x);
  }
}

}  // namespace

template <typename T>
void ApplyAbsInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [](T* p, Eigen::Index n) { ArrayMap<T>(p, n) = ArrayMap<T>(p, n).abs(); },
      [](T x) { return std::fabs(x); });
}

template <typename T>
void ApplySqInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [](T* p, Eigen::Index n) { ArrayMap<T>(p, n) = ArrayMap<T>(p, n).square(); },
      [](T x) { return x * x; });
}

template <typename T>
void ApplyExpInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [](T* p, Eigen::Index n) {
        // The scalar form below calls the C library directly, so a diagonal-only run need not
        // agree with a whole pass in the last bit.
        if constexpr (std::is_same_v<T, float>) {
          // The library's packet bits at every position, the C library's where they would be wrong.
          elementwise_vector_kernels::ExpOfFloats(p, n);
        } else {
          ArrayMap<T>(p, n) = ArrayMap<T>(p, n).exp();
        }
      },
      [](T x) { return CExp(x); });
}

template <typename T>
void ApplyLogInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [](T* p, Eigen::Index n) {
        if constexpr (std::is_same_v<T, float>) {
          // The library's packet bits at every position, the C library's where they would be wrong.
          elementwise_vector_kernels::LogOfFloats(p, n);
        } else {
          ArrayMap<T>(p, n) = ArrayMap<T>(p, n).log();
        }
      },
      [](T x) { return CLog(x); });
}

template <typename T>
void ApplyLog1pInPlace(RowMajorMatrix<T>& M, bool diagonal_only, bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [](T* p, Eigen::Index n) {
        if constexpr (std::is_same_v<T, float>) {
          ArrayMap<T>(p, n) = ArrayMap<T>(p, n).log1p();
        } else {
          // The numerical library has no vectorised double form; the C library serves every entry.
          for (Eigen::Index i = 0; i < n; ++i) p[i] = CLog1p(p[i]);
        }
      },
      [](T x) { return CLog1p(x); });
}

template <typename T>
void ApplyLinearTransformElementwiseInPlace(RowMajorMatrix<T>& M, double slope, double offset,
                                            bool diagonal_only, bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  // Both constants are rounded to T once, ahead of the passes, which keeps float arithmetic in
  // float. With slope 2, offset 1 and diagonal_only, the rows (1, 2) and (3, 4) become (3, 2) and
  // (3, 9).
  const T s = static_cast<T>(slope);
  const T o = static_cast<T>(offset);
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [s, o](T* p, Eigen::Index n) { ArrayMap<T>(p, n) = ArrayMap<T>(p, n) * s + o; },
      [s, o](T x) { return x * s + o; });
}

template <typename T>
void ApplyGammaCorrectionInPlace(RowMajorMatrix<T>& M, double gamma, bool diagonal_only,
                                 bool off_diagonal_only) {
  CheckSwitches(M, diagonal_only, off_diagonal_only, __func__);
  // Placed after the checks, so contradictory switches still throw when gamma is 1. The comparison
  // uses the double, before gamma is rounded to T.
  if (gamma == 1.0) return;
  const T g = static_cast<T>(gamma);
  // pow runs per entry through the C library in every pass, so the result is the same bit for bit
  // whichever pass computes it.
  RunSwitched(
      M, diagonal_only, off_diagonal_only,
      [g](T* p, Eigen::Index n) {
        // A negative entry with a non-integer exponent gives NaN, as pow defines it.
        for (Eigen::Index i = 0; i < n; ++i) p[i] = CPow(p[i], g);
      },
      [g](T x) { return CPow(x, g); });
}

template <typename T>
void ApplyGammaCorrectionInPlace(RowMajorSparseMatrix<T>& M, double gamma, bool diagonal_only,
                                 bool off_diagonal_only) {
  // CheckSwitches accepts only the dense type, so its two conditions are repeated here in the same
  // order; a change to one place needs the same change in the other.
  if (diagonal_only && off_diagonal_only) {
    throw std::invalid_argument(SOURCE_MESSAGE("Can't have diagonal_only == off_diagonal_only == True"));
  }
  if ((diagonal_only || off_diagonal_only) && M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE(
        "Setting diagonal/off-diagonal only applicable to square matrix but given matrix of shape %ld x %ld.",
        static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  if (gamma == 1.0) return;
  // The outer dimension of a row-major matrix is its rows. Only values change, not the pattern: a
  // stored zero is visited like other entries, so gamma = 0 turns it into 1, while a position that
  // is not stored stays absent.
  for (Eigen::Index r = 0; r < M.outerSize(); ++r) {
    for (typename RowMajorSparseMatrix<T>::InnerIterator it(M, r); it; ++it) {
      const bool on_diagonal = it.col() == r;
      if ((diagonal_only && !on_diagonal) || (off_diagonal_only && on_diagonal)) continue;
      // Here gamma stays a double, unlike in the dense form, which rounds it to T. For float the
      // two forms can therefore differ in the last bit.
      it.valueRef() = static_cast<T>(std::pow(static_cast<double>(it.value()), gamma));
    }
  }
}

template <typename T>
void ApplyShiftedInverseInPlace(RowMajorMatrix<T>& M, T c) {
  // The shift is added before the division, all in T: x = 3 with c = 1 gives 0.25. An entry equal
  // to -c divides by zero and becomes infinite.
  MapInElementTiles(M, [c](T* p, Eigen::Index n) { ArrayMap<T>(p, n) = T(1) / (ArrayMap<T>(p, n) + c); });
}

// The template bodies live in this source file, so other files can link only against the
// instantiations listed here. A new operation needs its own line in this list, and overloads need
// one each, as the dense and sparse gamma corrections show.
#define TARNELLA_INSTANTIATE_ELEMENTWISE(T)                                                                \
  template void ApplyAbsInPlace<T>(RowMajorMatrix<T>&, bool, bool);                                        \
  template void ApplySqInPlace<T>(RowMajorMatrix<T>&, bool, bool);                                         \
  template void ApplyExpInPlace<T>(RowMajorMatrix<T>&, bool, bool);                                        \
  template void ApplyLogInPlace<T>(RowMajorMatrix<T>&, bool, bool);                                        \
  template void ApplyLog1pInPlace<T>(RowMajorMatrix<T>&, bool, bool);                                      \
  template void ApplyLinearTransformElementwiseInPlace<T>(RowMajorMatrix<T>&, double, double, bool, bool); \
  template void ApplyGammaCorrectionInPlace<T>(RowMajorMatrix<T>&, double, bool, bool);                    \
  template void ApplyGammaCorrectionInPlace<T>(RowMajorSparseMatrix<T>&, double, bool, bool);              \
  template void ApplyShiftedInverseInPlace<T>(RowMajorMatrix<T>&, T);

TARNELLA_INSTANTIATE_ELEMENTWISE(float)
TARNELLA_INSTANTIATE_ELEMENTWISE(double)

#undef TARNELLA_INSTANTIATE_ELEMENTWISE

}  // namespace tarnella::matrixinplacetransformations
