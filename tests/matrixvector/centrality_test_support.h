// Helpers of the centrality tests: vector comparisons at the tolerance of each element type (1e-6
// absolute for double, 1e-5 relative for float); small matrices come from matrix_test_helpers.h.
#ifndef TARNELLA_TESTS_MATRIXVECTOR_CENTRALITY_TEST_SUPPORT_H
#define TARNELLA_TESTS_MATRIXVECTOR_CENTRALITY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_test_helpers.h"

namespace tarnella::testing {

template <typename T>
using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// `looser` widens the tolerance for routes whose rounding grows with the data's conditioning.
template <typename T>
double Tolerance(double want, double looser = 1.0) {
  return looser * (std::is_same_v<T, float> ? std::max(1e-5 * std::abs(want), 1e-7) : 1e-6);
}

template <typename T>
void ExpectVectorNear(const Vector<T>& got, const std::vector<double>& want, double looser = 1.0) {
  ASSERT_EQ(got.size(), static_cast<Eigen::Index>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(got(i)), want[i], Tolerance<T>(want[i], looser)) << "entry " << i;
  }
}

// Two results of the same quantity by different routes.
template <typename T, typename U>
void ExpectVectorsNear(const Vector<T>& got, const Vector<U>& want, double looser = 1.0) {
  const Vector<double> reference = want.template cast<double>();
  ExpectVectorNear<T>(got, std::vector<double>(reference.data(), reference.data() + reference.size()),
                      looser);
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_MATRIXVECTOR_CENTRALITY_TEST_SUPPORT_H
