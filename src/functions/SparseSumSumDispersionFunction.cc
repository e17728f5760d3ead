#include "functions/SparseSumSumDispersionFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "functions/normalizer_checks.h"
#include "functions/set_argument_checks.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// Runs body(contains) with the membership test of S. A hash set, which is what the greedy passes, is
// tested without a virtual call per stored entry, since its class is final; any other set goes
// through the interface. Both give the same answers.
template <class Body>
void WithMembershipTest(const Set& S, Body&& body) {
  if (const auto* hash_set = dynamic_cast<const UnorderedHashSet*>(&S)) {
    body([hash_set](int e) { return hash_set->contains(e); });
  } else {
    body([&S](int e) { return S.contains(e); });
  }
}

// The doubled entry of a symmetric matrix: formed in T, where only an overflow can round it, then widened.
template <class T>
double Doubled(T value) {
  return static_cast<double>(static_cast<T>(value + value));
}

// Exact symmetry, by the norm of the difference: ||M - M^T||^2 <= 0 * min(||M||^2, ||M^T||^2), every
// square summed in T. A NaN or an infinity fails it; a difference whose square is 0 in T passes. The
// numerical library refuses to sum an empty shape, which is symmetric.
template <class T>
bool EqualsItsTranspose(const RowMajorSparseMatrix<T>& m) {
  if (m.rows() == 0 || m.cols() == 0) return true;
  const RowMajorSparseMatrix<T> transposed = m.transpose();
  return m.isApprox(transposed, T(0));
}

}  // namespace

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunction(const Matrix& M, bool skip_normalization) {
  if (!IsMatrixNonNegative(M)) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix = M;
  symmetric = EqualsItsTranspose(matrix);
  matrix.makeCompressed();
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunction(Matrix&& M, bool skip_normalization) {
  if (!IsMatrixNonNegative(M)) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix.swap(M);
  symmetric = EqualsItsTranspose(matrix);
  try {
    ComputeNormalizationConstant(skip_normalization);
  } catch (...) {
    matrix.swap(M);  // the caller holds its matrix again, storage and all
    throw;
  }
  matrix.makeCompressed();
}

template <class T>
SparseSumSumDispersionFunction<T>::~SparseSumSumDispersionFunction() = default;

template <class T>
typename SparseSumSumDispersionFunction<T>::Row SparseSumSumDispersionFunction<T>::RowOf(const Matrix& M,
                                                                                         int i) {
  const int start = M.outerIndexPtr()[i];
  const int count =
      M.innerNonZeroPtr() != nullptr ? M.innerNonZeroPtr()[i] : M.outerIndexPtr()[i + 1] - start;
  if (count == 0) return Row{nullptr, nullptr, 0};
  return Row{M.innerIndexPtr() + start, M.valuePtr() + start, count};
}

template <class T>
T SparseSumSumDispersionFunction<T>::Lookup(int i, int j) const {
  const Row row = RowOf(i);
  if (row.count == 0) return T(0);
  // The last entry first: a row's diagonal is often its last stored entry.
  if (row.columns[row.count - 1] == j) return row.values[row.count - 1];
  const int* end = row.columns + row.count;
  const int* found = std::lower_bound(row.columns, end, j);
  return found != end && *found == j ? row.values[found - row.columns] : T(0);
}

template <class T>
bool SparseSumSumDispersionFunction<T>::IsMatrixNonNegative(const Matrix& M) {
  for (int i = 0; i < M.outerSize(); ++i) {
    const Row row = RowOf(M, i);
    for (int k = 0; k < row.count; ++k) {
      if (row.values[k] < 0) return false;
    }
  }
  return true;
}

template <class T>
void SparseSumSumDispersionFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  if (matrixio::CheckMatrixValuesOnConstruction) {
    matrixio::MatrixValueCheckSpec spec;
    spec.reject_negative = true;
    spec.reject_inf = true;
    spec.throw_on_failure = true;
    try {
      matrixio::CheckSparseMatrixValuesThrowWithInfo<T>(spec, matrix);
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid Sparse SumSumDisp matrix.")));
    }
  }
  normalization_constant = 1.0;
  if (!skip_normalization) {
    const double total = this->EvaluateGroundSet();
    // An infinite total (finite entries whose sum overflows T) would make c = 0 and every value 0,
    // and a subnormal one c = inf and every value infinite or NaN.
    if (!normalizer_checks::HasFiniteReciprocal(total)) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Invalid possibly all zero or negative Sparse SumSumDisp matrix, f(V) = %g <= 0.", total));
    }
    normalization_constant = 1.0 / total;
  }
}

template <class T>
void SparseSumSumDispersionFunction<T>::CheckSet(const Set& S, const char* operation) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, operation, __LINE__,
                                                  "Too large ground set size = %d", S.GroundSetSize()));
  }
}

template <class T>
void SparseSumSumDispersionFunction<T>::CheckElement(int v, const char* operation) const {
  if (v < 0 || v >= GroundSetSize()) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, operation, __LINE__, "Invalid element = %d", v));
  }
}

template <class T>
double SparseSumSumDispersionFunction<T>::RawValue(const Set& S, int skip) const {
  double sum = 0.0;
  WithMembershipTest(S, [&](auto contains) {
    for (const int i : S) {
      if (i == skip) continue;
      const Row row = RowOf(i);
      for (int k = 0; k < row.count; ++k) {
        const int j = row.columns[k];
        if (j == skip || !contains(j)) continue;
        if (!symmetric) {
          sum += static_cast<double>(row.values[k]);
        } else if (i < j) {
          sum += Doubled(row.values[k]);
        } else if (i == j) {
          sum += static_cast<double>(row.values[k]);
        }
      }
    }
  });
  return sum;
}

template <class T>
double SparseSumSumDispersionFunction<T>::AddPairTerms(int v, const Set& S, double sum) const {
  WithMembershipTest(S, [&](auto contains) {
    const Row row = RowOf(v);
    for (int k = 0; k < row.count; ++k) {
      if (!contains(row.columns[k])) continue;
      // Symmetric: row v alone supplies both halves of every pair, left and right of the diagonal.
      sum += symmetric ? Doubled(row.values[k]) : static_cast<double>(row.values[k]);
    }
  });
  if (!symmetric) {
    for (const int i : S) sum += static_cast<double>(Lookup(i, v));
  }
  return sum;
}

template <class T>
double SparseSumSumDispersionFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  return normalization_constant * static_cast<double>(Lookup(v, v));
}

template <class T>
double SparseSumSumDispersionFunction<T>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  return normalization_constant * RawValue(S, -1);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return this->Evaluate(S);
  double sum = RawValue(S, -1);
  sum += static_cast<double>(Lookup(v, v));
  return normalization_constant * AddPairTerms(v, S, sum);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateGroundSet() const {
  // The numerical library refuses to sum an empty shape; its total is 0.
  const T total = matrix.rows() == 0 ? T(0) : matrix.sum();
  return normalization_constant * static_cast<double>(total);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  return normalization_constant * RawValue(S, v);
}

template <class T>
double SparseSumSumDispersionFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double SparseSumSumDispersionFunction<T>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  return normalization_constant * AddPairTerms(v, S, static_cast<double>(Lookup(v, v)));
}

template <class T>
double SparseSumSumDispersionFunction<T>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  // The walks meet v itself and add its diagonal twice, so the sum starts at minus the diagonal.
  return normalization_constant * AddPairTerms(v, S, 0.0 - static_cast<double>(Lookup(v, v)));
}

template <class T>
std::string SparseSumSumDispersionFunction<T>::Description() const {
  return fmt::format("Sparse SumSumDisp, |V|={} ", GroundSetSize()) + SupermodularFunction::Description();
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SparseSumSumDispersionFunction<T>::MakeGrowingContextExternal() const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionGrowingContextExternal>(this);
  context->AssignContext(FixedEmptySet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SparseSumSumDispersionFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SparseSumSumDispersionFunction<T>::MakeGrowingContext() const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionGrowingContext>(this);
  context->AssignContext(FixedEmptySet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SparseSumSumDispersionFunction<T>::MakeGrowingContext(
    const Set& S) const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SparseSumSumDispersionFunction<T>::MakeShrinkingContextExternal() const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionShrinkingContextExternal>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SparseSumSumDispersionFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SparseSumSumDispersionFunction<T>::MakeShrinkingContext() const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionShrinkingContext>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SparseSumSumDispersionFunction<T>::MakeShrinkingContext(const Set& S) const {
  auto context = std::make_unique<SparseSumSumDispersionFunctionShrinkingContext>(this);
  context->AssignContext(S);
  return context;
}

// Growing context.

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::
    SparseSumSumDispersionFunctionGrowingContextExternal(const SparseSumSumDispersionFunction<T>* function)
    : function(function) {}

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::
    ~SparseSumSumDispersionFunctionGrowingContextExternal() = default;

template <class T>
void SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  const int n = GroundSetSize();
  if (S.GroundSetSize() != n) {
    throw std::invalid_argument(SOURCE_MESSAGE("valid ground set size = %d", S.GroundSetSize()));
  }
  const SparseSumSumDispersionFunction<T>& f = *function;
  value = 0.0;
  cache.assign(static_cast<size_t>(n), 0.0);
  if (S.size() == 0) {
    for (int j = 0; j < n; ++j) cache[j] = static_cast<double>(f.Lookup(j, j));
    return;
  }
  const UnorderedHashSet complement = SetComplement(S);
  for (const int j : complement) cache[j] = static_cast<double>(f.Lookup(j, j));
  WithMembershipTest(S, [&](auto contains) {
    for (const int i : S) {
      const Row row = f.RowOf(i);
      if (f.symmetric) {
        for (int k = 0; k < row.count; ++k) {
          if (!contains(row.columns[k])) cache[row.columns[k]] += Doubled(row.values[k]);
        }
        for (int k = 0; k < row.count; ++k) {
          const int j = row.columns[k];
          if (!contains(j)) continue;
          if (j > i) {
            value += Doubled(row.values[k]);
          } else if (j == i) {
            value += static_cast<double>(row.values[k]);
          }
        }
      } else {
        for (int k = 0; k < row.count; ++k) {
          if (!contains(row.columns[k])) cache[row.columns[k]] += static_cast<double>(row.values[k]);
        }
        for (int j = 0; j < n; ++j) {
          if (!contains(j)) cache[j] += static_cast<double>(f.Lookup(j, i));
        }
        for (int k = 0; k < row.count; ++k) {
          if (contains(row.columns[k])) value += static_cast<double>(row.values[k]);
        }
      }
    }
  });
}

template <class T>
double SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  return cache[v] * function->normalization_constant;
}

template <class T>
bool SparseSumSumDispersionFunction<
    T>::SparseSumSumDispersionFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                     bool also_insert) {
  const int n = function->GroundSetSize();
  if (v < 0 || v >= n) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  value += cache[v];
  const SparseSumSumDispersionFunction<T>& f = *function;
  const Row row = f.RowOf(v);
  double* gains = cache.data();
  WithMembershipTest(S, [&](auto contains) {
    if (f.symmetric) {
      for (int k = 0; k < row.count; ++k) {
        if (!contains(row.columns[k])) gains[row.columns[k]] += Doubled(row.values[k]);
      }
    } else {
      for (int k = 0; k < row.count; ++k) {
        if (!contains(row.columns[k])) gains[row.columns[k]] += static_cast<double>(row.values[k]);
      }
      // Column v, one lookup per row: the function keeps no transposed copy.
      for (int j = 0; j < n; ++j) {
        if (!contains(j)) gains[j] += static_cast<double>(f.Lookup(j, v));
      }
    }
  });
  if (also_insert) S.insert(v);
  return true;
}

// Shrinking context.

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::
    SparseSumSumDispersionFunctionShrinkingContextExternal(const SparseSumSumDispersionFunction<T>* function)
    : function(function) {}

template <class T>
SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::
    ~SparseSumSumDispersionFunctionShrinkingContextExternal() = default;

template <class T>
void SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  const int n = GroundSetSize();
  if (S.GroundSetSize() != n) {
    throw std::invalid_argument(SOURCE_MESSAGE("valid ground set size = %d", S.GroundSetSize()));
  }
  const SparseSumSumDispersionFunction<T>& f = *function;
  value = 0.0;
  cache.assign(static_cast<size_t>(n), 0.0);
  WithMembershipTest(S, [&](auto contains) {
    for (const int i : S) {
      const Row row = f.RowOf(i);
      for (int k = 0; k < row.count; ++k) {
        const int j = row.columns[k];
        if (!contains(j)) continue;
        if (f.symmetric) {
          if (j > i) {
            const double pair = Doubled(row.values[k]);
            cache[i] += pair;
            cache[j] += pair;
            value += pair;
          } else if (j == i) {
            const double diagonal = static_cast<double>(row.values[k]);
            cache[i] += diagonal;
            value += diagonal;
          }
        } else {
          // Each half of a pair is walked from its own row and reaches both members' losses.
          const double entry = static_cast<double>(row.values[k]);
          if (j != i) cache[j] += entry;
          cache[i] += entry;
          value += entry;
        }
      }
    }
  });
}

template <class T>
double SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  return cache[v] * function->normalization_constant;
}

template <class T>
bool SparseSumSumDispersionFunction<T>::SparseSumSumDispersionFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  const int n = function->GroundSetSize();
  if (v < 0 || v >= n) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  // As in the dense twin: the state describes a set over exactly n elements.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, n);
  if (S.size() == 1) {
    // The empty set's value exactly, whatever the earlier updates rounded.
    value = 0.0;
  } else {
    value -= cache[v];
    const SparseSumSumDispersionFunction<T>& f = *function;
    const Row row = f.RowOf(v);
    WithMembershipTest(S, [&](auto contains) {
      if (f.symmetric) {
        for (int k = 0; k < row.count; ++k) {
          const int j = row.columns[k];
          if (!contains(j)) continue;
          if (j != v) {
            cache[j] -= Doubled(row.values[k]);
          } else {
            cache[v] -= static_cast<double>(row.values[k]);
          }
        }
      } else {
        // Row v first (its diagonal comes off cache[v] here), then column v by lookups.
        for (int k = 0; k < row.count; ++k) {
          if (contains(row.columns[k])) cache[row.columns[k]] -= static_cast<double>(row.values[k]);
        }
        for (int j = 0; j < n; ++j) {
          if (j != v && contains(j)) cache[j] -= static_cast<double>(f.Lookup(j, v));
        }
      }
    });
  }
  if (also_remove) S.remove(v);
  return true;
}

template class SparseSumSumDispersionFunction<float>;
template class SparseSumSumDispersionFunction<double>;

}  // namespace tarnella
