#include "functions/SumSumDispersionFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

using dispersion_internal::WithMembershipTest;

// What one pass over the entries found: an entry below 0, and an entry that is infinite or NaN.
struct EntryKinds {
  bool negative = false;
  bool non_finite = false;
};

// The entries are tested in blocks without branches, so that the compiler vectorises the tests; a
// negative entry ends the pass, since it decides the outcome whatever follows.
template <class T>
EntryKinds ClassifyEntries(const T* data, std::ptrdiff_t count) {
  constexpr std::ptrdiff_t kBlock = 4096;
  const T largest = std::numeric_limits<T>::max();
  EntryKinds kinds;
  for (std::ptrdiff_t start = 0; start < count; start += kBlock) {
    const std::ptrdiff_t end = std::min(start + kBlock, count);
    bool negative = false;
    bool non_finite = false;
    for (std::ptrdiff_t k = start; k < end; ++k) {
      negative |= data[k] < 0;
      non_finite |= !(std::abs(data[k]) <= largest);
    }
    kinds.non_finite |= non_finite;
    if (negative) {
      kinds.negative = true;
      break;
    }
  }
  return kinds;
}

// The symmetry test compares tiles (I, J) and (J, I) of the matrix. The tile (J, I) is copied
// transposed into a small buffer, row by row, so that every read of the matrix runs along a row and
// the comparison itself is vectorised.
constexpr std::ptrdiff_t kSymmetryTile = 64;

}  // namespace

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunction(const Matrix& M, bool skip_normalization) {
  const EntryKinds kinds = ClassifyEntries(M.data(), M.size());
  if (kinds.negative) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix = M;
  symmetric = IsMatrixSymmetric(matrix);
  ComputeNormalizationConstant(skip_normalization, kinds.non_finite);
}

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunction(Matrix&& M, bool skip_normalization) {
  const EntryKinds kinds = ClassifyEntries(M.data(), M.size());
  if (kinds.negative) throw std::invalid_argument(SOURCE_MESSAGE("Matrix must be non-negative."));
  if (M.rows() != M.cols()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Matrix is %ldx%ld but must be square.",
                                               static_cast<long>(M.rows()), static_cast<long>(M.cols())));
  }
  matrix.swap(M);
  symmetric = IsMatrixSymmetric(matrix);
  try {
    ComputeNormalizationConstant(skip_normalization, kinds.non_finite);
  } catch (...) {
    matrix.swap(M);  // the caller holds its matrix again
    throw;
  }
}

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunction(SumSumDispersionFunction&& other) noexcept
    : matrix(std::move(other.matrix)),
      symmetric(other.symmetric),
      normalization_constant(other.normalization_constant) {}

template <class T>
SumSumDispersionFunction<T>& SumSumDispersionFunction<T>::operator=(
    SumSumDispersionFunction&& other) noexcept {
  if (this != &other) {
    matrix.swap(other.matrix);
    std::swap(symmetric, other.symmetric);
    std::swap(normalization_constant, other.normalization_constant);
  }
  return *this;
}

template <class T>
SumSumDispersionFunction<T>::~SumSumDispersionFunction() = default;

template <class T>
bool SumSumDispersionFunction<T>::IsMatrixNonNegative(const Matrix& M) {
  return !ClassifyEntries(M.data(), M.size()).negative;
}

template <class T>
bool SumSumDispersionFunction<T>::IsMatrixSymmetric(const Matrix& M) {
  const std::ptrdiff_t n = M.rows();
  const T* data = M.data();
  T transposed[kSymmetryTile * kSymmetryTile];
  for (std::ptrdiff_t bi = 0; bi < n; bi += kSymmetryTile) {
    const std::ptrdiff_t ei = std::min(bi + kSymmetryTile, n);
    for (std::ptrdiff_t bj = bi; bj < n; bj += kSymmetryTile) {
      const std::ptrdiff_t ej = std::min(bj + kSymmetryTile, n);
      // transposed[(i - bi) * tile + (j - bj)] = M(j, i), read along the rows j of tile (J, I).
      for (std::ptrdiff_t j = bj; j < ej; ++j) {
        const T* row = data + j * n;
        for (std::ptrdiff_t i = bi; i < ei; ++i) transposed[(i - bi) * kSymmetryTile + (j - bj)] = row[i];
      }
      bool equal = true;
      for (std::ptrdiff_t i = bi; i < ei; ++i) {
        const T* row = data + i * n;
        const T* column = transposed + (i - bi) * kSymmetryTile - bj;
        for (std::ptrdiff_t j = bj; j < ej; ++j) equal &= row[j] == column[j];
      }
      if (!equal) return false;
    }
  }
  return true;
}

template <class T>
void SumSumDispersionFunction<T>::ComputeNormalizationConstant(bool skip_normalization,
                                                               bool may_hold_non_finite) {
  if (matrixio::CheckMatrixValuesOnConstruction && may_hold_non_finite) {
    matrixio::MatrixValueCheckSpec spec;
    spec.reject_negative = true;
    spec.reject_inf = true;
    spec.throw_on_failure = true;
    try {
      // Only the first entry that fails can make the check throw, so only that one is handed to it.
      const T largest = std::numeric_limits<T>::max();
      const std::ptrdiff_t n = matrix.cols();
      const T* data = matrix.data();
      for (std::ptrdiff_t k = 0; k < matrix.size(); ++k) {
        if (data[k] < 0 || !(std::abs(data[k]) <= largest)) {
          matrixio::CheckValueThrowWithInfo<T>(spec, data[k], static_cast<T>(k / n), static_cast<T>(k % n));
          break;
        }
      }
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid SumSumDisp matrix.")));
    }
  }
  normalization_constant = 1.0;
  if (!skip_normalization) {
    const double total = this->EvaluateGroundSet();
    // An infinite total (finite entries whose sum overflows T) would make c = 0 and every value 0.
    if (!(total > 0.0) || std::isinf(total)) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid possibly all zero or negative SumSumDisp matrix, f(V) = %g <= 0.", total));
    }
    normalization_constant = 1.0 / total;
  }
}

template <class T>
void SumSumDispersionFunction<T>::CheckSet(const Set& S, const char* operation) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(MakeSourceMessage(__FILE_NAME__, operation, __LINE__,
                                                  "Too large ground set size = %d", S.GroundSetSize()));
  }
}

template <class T>
void SumSumDispersionFunction<T>::CheckElement(int v, const char* operation) const {
  if (v < 0 || v >= GroundSetSize()) {
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, operation, __LINE__, "Invalid element = %d", v));
  }
}

template <class T>
double SumSumDispersionFunction<T>::PairTerm(int v, int j) const {
  const T sum =
      symmetric ? static_cast<T>(matrix(v, j) + matrix(v, j)) : static_cast<T>(matrix(v, j) + matrix(j, v));
  return static_cast<double>(sum);
}

template <class T>
double SumSumDispersionFunction<T>::RawValue(const Set& S, int skip) const {
  double sum = 0.0;
  if (symmetric) {
    // Upper triangle only: each pair above the diagonal counts twice through the doubling in T.
    for (const int i : S) {
      if (i == skip) continue;
      const T* row = matrix.data() + static_cast<std::ptrdiff_t>(i) * matrix.cols();
      for (const int j : S) {
        if (j == skip || j < i) continue;
        sum += i == j ? static_cast<double>(row[i]) : static_cast<double>(static_cast<T>(row[j] + row[j]));
      }
    }
  } else {
    for (const int i : S) {
      if (i == skip) continue;
      const T* row = matrix.data() + static_cast<std::ptrdiff_t>(i) * matrix.cols();
      for (const int j : S) {
        if (j != skip) sum += static_cast<double>(row[j]);
      }
    }
  }
  return sum;
}

template <class T>
double SumSumDispersionFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  return normalization_constant * static_cast<double>(matrix(v, v));
}

template <class T>
double SumSumDispersionFunction<T>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  return normalization_constant * RawValue(S, -1);
}

template <class T>
double SumSumDispersionFunction<T>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return this->Evaluate(S);
  double sum = RawValue(S, -1);
  sum += static_cast<double>(matrix(v, v));
  for (const int j : S) sum += PairTerm(v, j);
  return normalization_constant * sum;
}

template <class T>
double SumSumDispersionFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double SumSumDispersionFunction<T>::EvaluateGroundSet() const {
  return normalization_constant * static_cast<double>(matrix.sum());
}

template <class T>
double SumSumDispersionFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  return normalization_constant * RawValue(S, v);
}

template <class T>
double SumSumDispersionFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double SumSumDispersionFunction<T>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  double sum = static_cast<double>(matrix(v, v));
  for (const int j : S) sum += PairTerm(v, j);
  return normalization_constant * sum;
}

template <class T>
double SumSumDispersionFunction<T>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  // The loop's term for j = v adds the diagonal twice, so it starts at minus the diagonal.
  double sum = 0.0 - static_cast<double>(matrix(v, v));
  for (const int j : S) sum += PairTerm(v, j);
  return normalization_constant * sum;
}

template <class T>
std::string SumSumDispersionFunction<T>::Description() const {
  return fmt::format("SumSumDisp, |V|={} ", GroundSetSize()) + SupermodularFunction::Description();
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SumSumDispersionFunction<T>::MakeGrowingContextExternal() const {
  auto context = std::make_unique<SumSumDispersionFunctionGrowingContextExternal>(this);
  context->AssignContext(FixedEmptySet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SumSumDispersionFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<SumSumDispersionFunctionGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SumSumDispersionFunction<T>::MakeGrowingContext()
    const {
  auto context = std::make_unique<SumSumDispersionFunctionGrowingContext>(this);
  context->AssignContext(FixedEmptySet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SumSumDispersionFunction<T>::MakeGrowingContext(
    const Set& S) const {
  auto context = std::make_unique<SumSumDispersionFunctionGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SumSumDispersionFunction<T>::MakeShrinkingContextExternal() const {
  auto context = std::make_unique<SumSumDispersionFunctionShrinkingContextExternal>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SumSumDispersionFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<SumSumDispersionFunctionShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> SumSumDispersionFunction<T>::MakeShrinkingContext()
    const {
  auto context = std::make_unique<SumSumDispersionFunctionShrinkingContext>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> SumSumDispersionFunction<T>::MakeShrinkingContext(
    const Set& S) const {
  auto context = std::make_unique<SumSumDispersionFunctionShrinkingContext>(this);
  context->AssignContext(S);
  return context;
}

// Growing context.

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal::
    SumSumDispersionFunctionGrowingContextExternal(const SumSumDispersionFunction<T>* function)
    : function(function) {}

template <class T>
SumSumDispersionFunction<
    T>::SumSumDispersionFunctionGrowingContextExternal::~SumSumDispersionFunctionGrowingContextExternal() =
    default;

template <class T>
void SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  const int n = GroundSetSize();
  if (S.GroundSetSize() != n) {
    throw std::invalid_argument(SOURCE_MESSAGE("valid ground set size = %d", S.GroundSetSize()));
  }
  const Matrix& M = function->matrix;
  value = 0.0;
  cache.assign(static_cast<size_t>(n), 0.0);
  if (S.size() == 0) {
    for (int j = 0; j < n; ++j) cache[j] = static_cast<double>(M(j, j));
    return;
  }
  const UnorderedHashSet complement = SetComplement(S);
  for (const int j : complement) cache[j] = static_cast<double>(M(j, j));
  if (function->symmetric) {
    for (const int i : S) {
      for (const int j : complement) cache[j] += static_cast<double>(static_cast<T>(M(i, j) + M(i, j)));
      for (const int k : S) {
        if (i < k) {
          value += static_cast<double>(static_cast<T>(M(i, k) + M(i, k)));
        } else if (i == k) {
          value += static_cast<double>(M(i, i));
        }
      }
    }
  } else {
    for (const int i : S) {
      for (int j = 0; j < n; ++j) {
        if (!S.contains(j)) cache[j] += static_cast<double>(static_cast<T>(M(i, j) + M(j, i)));
      }
      for (const int k : S) value += static_cast<double>(M(i, k));
    }
  }
}

template <class T>
double SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  return cache[v] * function->normalization_constant;
}

template <class T>
bool SumSumDispersionFunction<T>::SumSumDispersionFunctionGrowingContextExternal::AddNewElementToContext(
    int v, Set& S, bool also_insert) {
  const int n = function->GroundSetSize();
  if (v < 0 || v >= n) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  value += cache[v];
  const Matrix& M = function->matrix;
  const T* row = M.data() + static_cast<std::ptrdiff_t>(v) * n;
  double* gains = cache.data();
  if (function->symmetric) {
    // Row v alone: one contiguous read.
    WithMembershipTest(S, [&](auto contains) {
      for (int j = 0; j < n; ++j) {
        if (!contains(j)) gains[j] += static_cast<double>(static_cast<T>(row[j] + row[j]));
      }
    });
  } else {
    const T* column = M.data() + v;
    WithMembershipTest(S, [&](auto contains) {
      for (int j = 0; j < n; ++j) {
        if (!contains(j)) {
          gains[j] +=
              static_cast<double>(static_cast<T>(row[j] + column[static_cast<std::ptrdiff_t>(j) * n]));
        }
      }
    });
  }
  if (also_insert) S.insert(v);
  return true;
}

// Shrinking context.

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal::
    SumSumDispersionFunctionShrinkingContextExternal(const SumSumDispersionFunction<T>* function)
    : function(function) {}

template <class T>
SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal::
    ~SumSumDispersionFunctionShrinkingContextExternal() = default;

template <class T>
void SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  const int n = GroundSetSize();
  if (S.GroundSetSize() != n) {
    throw std::invalid_argument(SOURCE_MESSAGE("valid ground set size = %d", S.GroundSetSize()));
  }
  const Matrix& M = function->matrix;
  value = 0.0;
  cache.assign(static_cast<size_t>(n), 0.0);
  for (const int i : S) {
    for (const int j : S) {
      if (i == j) {
        const double diagonal = static_cast<double>(M(i, i));
        cache[i] += diagonal;
        value += diagonal;
      } else if (function->symmetric) {
        if (i < j) {
          const double pair = static_cast<double>(static_cast<T>(M(i, j) + M(i, j)));
          cache[i] += pair;
          cache[j] += pair;
          value += pair;
        }
      } else {
        cache[j] += static_cast<double>(static_cast<T>(M(i, j) + M(j, i)));
        value += static_cast<double>(M(i, j));
      }
    }
  }
}

template <class T>
double SumSumDispersionFunction<T>::SumSumDispersionFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  return cache[v] * function->normalization_constant;
}

template <class T>
bool SumSumDispersionFunction<
    T>::SumSumDispersionFunctionShrinkingContextExternal::RemoveExistingElementFromContext(int v, Set& S,
                                                                                           bool also_remove) {
  if (v < 0 || v >= function->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d", v));
  }
  if (S.size() == 1) {
    // The empty set's value exactly, whatever the earlier updates rounded.
    value = 0.0;
  } else {
    value -= cache[v];
    for (const int j : S) {
      if (j != v) {
        cache[j] -= function->PairTerm(v, j);
      } else {
        cache[v] -= static_cast<double>(function->matrix(v, v));
      }
    }
  }
  if (also_remove) S.remove(v);
  return true;
}

template class SumSumDispersionFunction<float>;
template class SumSumDispersionFunction<double>;

}  // namespace tarnella
