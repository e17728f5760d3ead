// Helpers of the facility location tests: small random matrices with zeros, ties and a zero row,
// subsets as bit masks, the two definitions of the value worked out in long double, and a runner of
// error tables that compares the whole chain of nested messages.
#ifndef TARNELLA_TESTS_FUNCTIONS_FACILITY_LOCATION_TEST_SUPPORT_H
#define TARNELLA_TESTS_FUNCTIONS_FACILITY_LOCATION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/io_test_util.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella::testing {

using matrixio::testing::Level;

// Entries drawn from {0, 0.5, 1, 2} (zeros and ties) or uniform in [0, 2); row `zero_row` is all zero.
template <class T>
RowMajorMatrix<T> SmallRandomMatrix(int n, int m, unsigned seed, int zero_row) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_real_distribution<double> uniform(0.0, 2.0);
  const T ties[] = {T(0), T(0.5), T(1), T(2)};
  RowMajorMatrix<T> matrix(n, m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const int k = kind(engine);
      matrix(i, j) = k < 4 ? ties[k] : static_cast<T>(uniform(engine));
    }
  }
  if (zero_row >= 0 && zero_row < n) matrix.row(zero_row).setZero();
  return matrix;
}

inline UnorderedHashSet SetOfMask(int n, unsigned mask) {
  UnorderedHashSet s(n, false);
  for (int e = 0; e < n; ++e) {
    if ((mask >> e) & 1u) s.insert(e);
  }
  return s;
}

// sum over concepts of max(0, max over the rows in mask), unscaled.
template <class T>
long double HardValue(const RowMajorMatrix<T>& matrix, unsigned mask) {
  long double total = 0;
  for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
    long double best = 0;
    for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
      if (((mask >> i) & 1u) && matrix(i, j) > best) best = matrix(i, j);
    }
    total += best;
  }
  return total;
}

// s * sum over concepts of log(1 + sum over the rows in mask of exp(M(i,j) / s)), unscaled.
template <class T>
long double SoftValue(const RowMajorMatrix<T>& matrix, long double s, unsigned mask) {
  long double total = 0;
  for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
    long double z = 1;
    for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
      if ((mask >> i) & 1u) z += std::exp(static_cast<long double>(matrix(i, j)) / s);
    }
    total += s * std::log(z);
  }
  return total;
}

// One row of an error table: the call, and the expected chain of (function, text), outermost first.
struct ErrorCase {
  std::string name;
  std::function<void()> call;
  std::vector<Level> chain;
};

// Every case must throw std::invalid_argument with exactly the chain given.
inline void ExpectInvalidArgumentTable(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), std::invalid_argument);
    matrixio::testing::ExpectErrorChain(c.call, c.chain);
  }
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_FUNCTIONS_FACILITY_LOCATION_TEST_SUPPORT_H
