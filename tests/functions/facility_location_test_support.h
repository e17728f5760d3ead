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

#include "functions/combinator_test_support.h"
#include "io/io_test_util.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella::testing {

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

// Row 4 (when there is one) all zero; elsewhere a sixth of the entries 0, a sixth `largest` (maxima
// alone or tied, far above the rest), the others below a quarter of `largest`: multiples of
// 1 / `steps` when `steps` > 0 (differences then exact in float), uniform at random otherwise.
template <class T>
RowMajorMatrix<T> FarMaximaMatrix(int n, int m, unsigned seed, double largest, int steps) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_real_distribution<double> uniform(0.0, largest / 4);
  RowMajorMatrix<T> matrix(n, m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const int k = kind(engine);
      double x = uniform(engine);
      if (steps > 0) x = std::floor(x * steps) / steps;
      matrix(i, j) = static_cast<T>(k == 0 ? 0.0 : k == 1 ? largest : x);
    }
  }
  if (n > 4) matrix.row(4).setZero();
  return matrix;
}

// How a sparse test matrix keeps its entries.
enum class SparseStorage {
  kCompressed,    // the usual compressed rows
  kWithFreeRoom,  // uncompressed: every row has room left after its stored entries
  kStoredZeros,   // compressed, with explicit zeros stored where the dense matrix has zeros
};

// The non-zero entries of `dense` as a sparse matrix kept as `storage` says. With kStoredZeros
// every other zero of every row is stored explicitly; empty rows stay empty either way.
template <class T>
RowMajorSparseMatrix<T> SparseOf(const RowMajorMatrix<T>& dense, SparseStorage storage) {
  RowMajorSparseMatrix<T> sparse(dense.rows(), dense.cols());
  sparse.reserve(Eigen::VectorXi::Constant(dense.rows(), static_cast<int>(dense.cols()) + 2));
  for (Eigen::Index i = 0; i < dense.rows(); ++i) {
    if (dense.row(i).isZero()) continue;
    bool store_zero = true;
    for (Eigen::Index j = 0; j < dense.cols(); ++j) {
      if (dense(i, j) != T(0)) {
        sparse.insert(i, j) = dense(i, j);
      } else if (storage == SparseStorage::kStoredZeros) {
        if (store_zero) sparse.insert(i, j) = T(0);
        store_zero = !store_zero;
      }
    }
  }
  if (storage != SparseStorage::kWithFreeRoom) sparse.makeCompressed();
  return sparse;
}

// An n x m matrix in which about `density` of the entries are non-zero, drawn from {0.5, 1, 2}
// (ties) or uniform in (0, 2); rows listed in `empty_rows` are all zero.
template <class T>
RowMajorMatrix<T> RandomSparsePattern(int n, int m, unsigned seed, double density,
                                      const std::vector<int>& empty_rows) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const T ties[] = {T(0.5), T(1), T(2)};
  RowMajorMatrix<T> matrix = RowMajorMatrix<T>::Zero(n, m);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      if (unit(engine) >= density) continue;
      const double u = unit(engine);
      matrix(i, j) = u < 0.5 ? ties[static_cast<int>(u * 6)] : static_cast<T>(0.01 + 2 * unit(engine));
    }
  }
  for (const int i : empty_rows) matrix.row(i).setZero();
  return matrix;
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

// f(S) - f(S \ {v}) for v in S, unscaled. Concept by concept the difference of the two logarithms of
// SoftValue is s log((1 + sum over S) / (1 + sum over S \ {v})) = s log1p(exp(M(v,j) / s) / (1 + sum
// over S \ {v})): written so, it keeps every digit where the two values differ only far down.
// Similarities up to ten thousand softnesses stay inside the range of long double.
template <class T>
long double SoftLoss(const RowMajorMatrix<T>& matrix, long double s, unsigned mask, int v) {
  long double total = 0;
  for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
    long double rest = 1;
    for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
      if (((mask >> i) & 1u) && i != v) rest += std::exp(static_cast<long double>(matrix(i, j)) / s);
    }
    total += s * std::log1p(std::exp(static_cast<long double>(matrix(v, j)) / s) / rest);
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

// Relative closeness for values summed in double from T entries.
inline void ExpectClose(double got, long double want, double tolerance) {
  EXPECT_NEAR(got, static_cast<double>(want), tolerance * std::max(1.0L, std::fabs(want)));
}

// A loss against the long-double one: relative, and down to the smallest normal double (a member
// whose every term underflows has a loss that double cannot hold).
inline void ExpectLossClose(double got, long double want, double relative) {
  EXPECT_NEAR(got, static_cast<double>(want), relative * static_cast<double>(want) + 1e-300);
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_FUNCTIONS_FACILITY_LOCATION_TEST_SUPPORT_H
