// Small builders and comparisons for the tests of the in-place matrix transformations.
#ifndef TARNELLA_TESTS_MATRIXVECTOR_MATRIX_TEST_HELPERS_H
#define TARNELLA_TESTS_MATRIXVECTOR_MATRIX_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "matrixvector/eigen_types.h"

namespace tarnella::testing {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A matrix of T from rows of doubles, each value rounded once to T. All rows must have one length.
template <typename T>
RowMajorMatrix<T> MatrixOf(std::initializer_list<std::initializer_list<double>> rows) {
  const Eigen::Index cols = rows.size() == 0 ? 0 : static_cast<Eigen::Index>(rows.begin()->size());
  RowMajorMatrix<T> m(static_cast<Eigen::Index>(rows.size()), cols);
  Eigen::Index i = 0;
  for (const auto& row : rows) {
    Eigen::Index j = 0;
    for (double v : row) m(i, j++) = static_cast<T>(v);
    ++i;
  }
  return m;
}

// Same shape and the same bits in every entry (NaN with NaN, -0 apart from +0).
template <typename T>
::testing::AssertionResult SameBits(const RowMajorMatrix<T>& got, const RowMajorMatrix<T>& want) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) {
    return ::testing::AssertionFailure() << "shape " << got.rows() << " x " << got.cols() << ", want "
                                         << want.rows() << " x " << want.cols();
  }
  for (Eigen::Index i = 0; i < got.rows(); ++i) {
    for (Eigen::Index j = 0; j < got.cols(); ++j) {
      const T a = got(i, j);
      const T b = want(i, j);
      const bool same = (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
      if (!same) {
        return ::testing::AssertionFailure() << "entry (" << i << ", " << j << ") is " << a << ", want " << b;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Same shape, and every entry within `tolerance` of the wanted one, relatively (so a wanted 0 must
// come out 0); NaN matches NaN and infinities match exactly.
template <typename T>
::testing::AssertionResult Near(const RowMajorMatrix<T>& got, const RowMajorMatrix<T>& want,
                                double tolerance) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) {
    return ::testing::AssertionFailure() << "shape " << got.rows() << " x " << got.cols() << ", want "
                                         << want.rows() << " x " << want.cols();
  }
  for (Eigen::Index i = 0; i < got.rows(); ++i) {
    for (Eigen::Index j = 0; j < got.cols(); ++j) {
      const double a = got(i, j);
      const double b = want(i, j);
      const bool ok = (std::isnan(a) && std::isnan(b)) || a == b ||
                      (std::isfinite(b) && std::fabs(a - b) <= tolerance * std::fabs(b));
      if (!ok)
        return ::testing::AssertionFailure() << "entry (" << i << ", " << j << ") is " << a << ", want " << b;
    }
  }
  return ::testing::AssertionSuccess();
}

// The tolerance of a result computed in T from a few operations.
template <typename T>
constexpr double Tolerance() {
  return sizeof(T) == sizeof(float) ? 1e-6 : 1e-14;
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_MATRIXVECTOR_MATRIX_TEST_HELPERS_H
