#include "functions/FacilityLocationFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "functions/facility_location_gain_bounds.h"
#include "functions/set_argument_checks.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace facility_location_internal {
namespace {

// The scan is a plain streaming pass; the exact entry is located by the scalar loop once a block of
// 64 bytes holds a refused value. "Not greater or equal" to 0 holds for a negative entry and a NaN.
template <class T>
Eigen::Index FirstRejectedEntry(const T* data, Eigen::Index count);

template <>
Eigen::Index FirstRejectedEntry<float>(const float* data, Eigen::Index count) {
  Eigen::Index k = 0;
#ifdef __SSE2__
  const __m128 zero = _mm_setzero_ps();
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  for (; k + 16 <= count; k += 16) {
    const __m128 a = _mm_loadu_ps(data + k);
    const __m128 b = _mm_loadu_ps(data + k + 4);
    const __m128 c = _mm_loadu_ps(data + k + 8);
    const __m128 d = _mm_loadu_ps(data + k + 12);
    const __m128 low = _mm_or_ps(_mm_or_ps(_mm_cmpnge_ps(a, zero), _mm_cmpgt_ps(a, largest)),
                                 _mm_or_ps(_mm_cmpnge_ps(b, zero), _mm_cmpgt_ps(b, largest)));
    const __m128 high = _mm_or_ps(_mm_or_ps(_mm_cmpnge_ps(c, zero), _mm_cmpgt_ps(c, largest)),
                                  _mm_or_ps(_mm_cmpnge_ps(d, zero), _mm_cmpgt_ps(d, largest)));
    if (_mm_movemask_ps(_mm_or_ps(low, high)) != 0) break;
  }
#endif
  for (; k < count; ++k) {
    if (Rejected(data[k])) return k;
  }
  return count;
}

template <>
Eigen::Index FirstRejectedEntry<double>(const double* data, Eigen::Index count) {
  Eigen::Index k = 0;
#ifdef __SSE2__
  const __m128d zero = _mm_setzero_pd();
  const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
  for (; k + 8 <= count; k += 8) {
    const __m128d a = _mm_loadu_pd(data + k);
    const __m128d b = _mm_loadu_pd(data + k + 2);
    const __m128d c = _mm_loadu_pd(data + k + 4);
    const __m128d d = _mm_loadu_pd(data + k + 6);
    const __m128d low = _mm_or_pd(_mm_or_pd(_mm_cmpnge_pd(a, zero), _mm_cmpgt_pd(a, largest)),
                                  _mm_or_pd(_mm_cmpnge_pd(b, zero), _mm_cmpgt_pd(b, largest)));
    const __m128d high = _mm_or_pd(_mm_or_pd(_mm_cmpnge_pd(c, zero), _mm_cmpgt_pd(c, largest)),
                                   _mm_or_pd(_mm_cmpnge_pd(d, zero), _mm_cmpgt_pd(d, largest)));
    if (_mm_movemask_pd(_mm_or_pd(low, high)) != 0) break;
  }
#endif
  for (; k < count; ++k) {
    if (Rejected(data[k])) return k;
  }
  return count;
}

}  // namespace

// Sends entry `index` through the library's check, which throws for the refused values.
template <class T>
void CheckEntry(const T* data, Eigen::Index cols, Eigen::Index index) {
  matrixio::CheckValueThrowWithInfo<T>(ConstructorValueCheck(), data[index], static_cast<T>(index / cols),
                                       static_cast<T>(index % cols));
}

template <class T>
void CheckDenseMatrixValues(const T* data, Eigen::Index rows, Eigen::Index cols) {
  const Eigen::Index count = rows * cols;
  const Eigen::Index first = FirstRejectedEntry<T>(data, count);
  if (first < count) CheckEntry(data, cols, first);
}

template <class T>
void ColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima) {
  std::copy(data, data + cols, maxima);
  for (Eigen::Index i = 1; i < rows; ++i) {
    const T* row = data + i * cols;
    Eigen::Index j = 0;
#ifdef __SSE2__
    // maxps(x, m) is x > m ? x : m, the strict rule itself (NaN included).
    if constexpr (std::is_same_v<T, float>) {
      for (; j + 4 <= cols; j += 4) {
        _mm_storeu_ps(maxima + j, _mm_max_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(maxima + j)));
      }
    } else {
      for (; j + 2 <= cols; j += 2) {
        _mm_storeu_pd(maxima + j, _mm_max_pd(_mm_loadu_pd(row + j), _mm_loadu_pd(maxima + j)));
      }
    }
#endif
    for (; j < cols; ++j) {
      if (row[j] > maxima[j]) maxima[j] = row[j];
    }
  }
}

template <class T>
void CheckDenseMatrixValuesAndColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima) {
  const Eigen::Index count = rows * cols;
  std::copy(data, data + cols, maxima);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const T* row = data + i * cols;
    bool refused = false;
    Eigen::Index j = 0;
#ifdef __SSE2__
    if constexpr (std::is_same_v<T, float>) {
      const __m128 zero = _mm_setzero_ps();
      const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
      __m128 bad = _mm_setzero_ps();
      for (; j + 4 <= cols; j += 4) {
        const __m128 x = _mm_loadu_ps(row + j);
        bad = _mm_or_ps(bad, _mm_or_ps(_mm_cmpnge_ps(x, zero), _mm_cmpgt_ps(x, largest)));
        _mm_storeu_ps(maxima + j, _mm_max_ps(x, _mm_loadu_ps(maxima + j)));
      }
      refused = _mm_movemask_ps(bad) != 0;
    } else {
      const __m128d zero = _mm_setzero_pd();
      const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
      __m128d bad = _mm_setzero_pd();
      for (; j + 2 <= cols; j += 2) {
        const __m128d x = _mm_loadu_pd(row + j);
        bad = _mm_or_pd(bad, _mm_or_pd(_mm_cmpnge_pd(x, zero), _mm_cmpgt_pd(x, largest)));
        _mm_storeu_pd(maxima + j, _mm_max_pd(x, _mm_loadu_pd(maxima + j)));
      }
      refused = _mm_movemask_pd(bad) != 0;
    }
#endif
    for (; j < cols; ++j) {
      refused = refused || Rejected(row[j]);
      if (row[j] > maxima[j]) maxima[j] = row[j];
    }
    if (refused) {
      CheckEntry(data, cols, i * cols + FirstRejectedEntry<T>(row, count - i * cols));
      return;
    }
  }
}

matrixio::MatrixValueCheckSpec ConstructorValueCheck() {
  matrixio::MatrixValueCheckSpec spec;
  spec.reject_negative = true;
  spec.reject_inf = true;
  spec.throw_on_failure = true;
  return spec;
}

void CheckMatrixViewShape(const void* data, Eigen::Index rows, Eigen::Index cols,
                          const SourceLocation& where) {
  if (rows < 0 || cols < 0 || (data == nullptr && rows > 0 && cols > 0)) {
    throw std::invalid_argument(MakeSourceMessage(
        where.file, where.function, where.line,
        "Invalid matrix view, (rows,cols)=(%ld,%ld) must be non-negative with non-null data.",
        static_cast<long>(rows), static_cast<long>(cols)));
  }
}

void CheckSoftnessValue(double softness_value, const SourceLocation& where) {
  if (!normalizer_checks::HasFiniteReciprocal(softness_value)) {
    throw std::invalid_argument(MakeSourceMessage(where.file, where.function, where.line,
                                                  "Invalid argument, must have softness_value (=%e) > 0.",
                                                  softness_value));
  }
}

double NormalizationConstantFor(double value, const SourceLocation& where) {
  if (!IsUsableGroundSetValue(value)) {
    throw std::invalid_argument(MakeSourceMessage(where.file, where.function, where.line,
                                                  "Invalid matrix, f(V) = %g <= 0.", ShownInMessage(value)));
  }
  return 1.0 / value;
}

template void CheckDenseMatrixValues<float>(const float*, Eigen::Index, Eigen::Index);
template void CheckDenseMatrixValuesAndColumnMaxima<float>(const float*, Eigen::Index, Eigen::Index, float*);
template void CheckDenseMatrixValuesAndColumnMaxima<double>(const double*, Eigen::Index, Eigen::Index,
                                                            double*);
template void ColumnMaxima<float>(const float*, Eigen::Index, Eigen::Index, float*);
template void ColumnMaxima<double>(const double*, Eigen::Index, Eigen::Index, double*);
template void CheckDenseMatrixValues<double>(const double*, Eigen::Index, Eigen::Index);

}  // namespace facility_location_internal

namespace {

// The sum of the rises max(row[j] - maxima[j], 0) in T, in four partial sums p0..p3: the first
// 4*floor(m/4) concepts go to p[j mod 4], a remaining pair to p0 and p1, a last odd one to p0, and
// the total is ((p0 + p1) + p2) + p3. The order is kept so that the gain is the same to the last bit
// on every build. A concept whose entry is not above its maximum adds nothing (NaN included: maxps
// returns its second operand, 0, when either operand is NaN).
template <class T>
T SumOfRises(const T* row, const T* maxima, Eigen::Index m);

template <>
float SumOfRises<float>(const float* row, const float* maxima, Eigen::Index m) {
  float p[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Eigen::Index j = 0;
#ifdef __SSE2__
  // Each lane is one chain of additions in concept order, so unrolling changes no rounding; the
  // prefetch runs a few lines ahead of the row (into the next row near its end), which keeps a
  // greedy step's front-to-back walk over the rows streaming.
  const __m128 zero = _mm_setzero_ps();
  __m128 sums = zero;
  for (; j + 16 <= m; j += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(row + j + 256), _MM_HINT_T0);
    const __m128 r0 = _mm_sub_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(maxima + j));
    const __m128 r1 = _mm_sub_ps(_mm_loadu_ps(row + j + 4), _mm_loadu_ps(maxima + j + 4));
    const __m128 r2 = _mm_sub_ps(_mm_loadu_ps(row + j + 8), _mm_loadu_ps(maxima + j + 8));
    const __m128 r3 = _mm_sub_ps(_mm_loadu_ps(row + j + 12), _mm_loadu_ps(maxima + j + 12));
    sums = _mm_add_ps(sums, _mm_max_ps(r0, zero));
    sums = _mm_add_ps(sums, _mm_max_ps(r1, zero));
    sums = _mm_add_ps(sums, _mm_max_ps(r2, zero));
    sums = _mm_add_ps(sums, _mm_max_ps(r3, zero));
  }
  for (; j + 4 <= m; j += 4) {
    const __m128 rise = _mm_sub_ps(_mm_loadu_ps(row + j), _mm_loadu_ps(maxima + j));
    sums = _mm_add_ps(sums, _mm_max_ps(rise, zero));
  }
  _mm_storeu_ps(p, sums);
#else
  for (; j + 4 <= m; j += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      if (row[j + lane] > maxima[j + lane]) p[lane] += row[j + lane] - maxima[j + lane];
    }
  }
#endif
  if (m - j >= 2) {
    if (row[j] > maxima[j]) p[0] += row[j] - maxima[j];
    if (row[j + 1] > maxima[j + 1]) p[1] += row[j + 1] - maxima[j + 1];
    j += 2;
  }
  if (j < m && row[j] > maxima[j]) p[0] += row[j] - maxima[j];
  return ((p[0] + p[1]) + p[2]) + p[3];
}

template <>
double SumOfRises<double>(const double* row, const double* maxima, Eigen::Index m) {
  double p[4] = {0.0, 0.0, 0.0, 0.0};
  Eigen::Index j = 0;
#ifdef __SSE2__
  const __m128d zero = _mm_setzero_pd();
  __m128d low = zero;   // {p0, p1}
  __m128d high = zero;  // {p2, p3}
  for (; j + 8 <= m; j += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(row + j + 128), _MM_HINT_T0);
    const __m128d r0 = _mm_sub_pd(_mm_loadu_pd(row + j), _mm_loadu_pd(maxima + j));
    const __m128d r1 = _mm_sub_pd(_mm_loadu_pd(row + j + 2), _mm_loadu_pd(maxima + j + 2));
    const __m128d r2 = _mm_sub_pd(_mm_loadu_pd(row + j + 4), _mm_loadu_pd(maxima + j + 4));
    const __m128d r3 = _mm_sub_pd(_mm_loadu_pd(row + j + 6), _mm_loadu_pd(maxima + j + 6));
    low = _mm_add_pd(low, _mm_max_pd(r0, zero));
    high = _mm_add_pd(high, _mm_max_pd(r1, zero));
    low = _mm_add_pd(low, _mm_max_pd(r2, zero));
    high = _mm_add_pd(high, _mm_max_pd(r3, zero));
  }
  for (; j + 4 <= m; j += 4) {
    const __m128d rise_low = _mm_sub_pd(_mm_loadu_pd(row + j), _mm_loadu_pd(maxima + j));
    const __m128d rise_high = _mm_sub_pd(_mm_loadu_pd(row + j + 2), _mm_loadu_pd(maxima + j + 2));
    low = _mm_add_pd(low, _mm_max_pd(rise_low, zero));
    high = _mm_add_pd(high, _mm_max_pd(rise_high, zero));
  }
  _mm_storeu_pd(p, low);
  _mm_storeu_pd(p + 2, high);
#else
  for (; j + 4 <= m; j += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      if (row[j + lane] > maxima[j + lane]) p[lane] += row[j + lane] - maxima[j + lane];
    }
  }
#endif
  if (m - j >= 2) {
    if (row[j] > maxima[j]) p[0] += row[j] - maxima[j];
    if (row[j + 1] > maxima[j + 1]) p[1] += row[j + 1] - maxima[j + 1];
    j += 2;
  }
  if (j < m && row[j] > maxima[j]) p[0] += row[j] - maxima[j];
  return ((p[0] + p[1]) + p[2]) + p[3];
}

}  // namespace

using facility_location_internal::SumInDouble;
using facility_location_internal::UpdateMaxAndSecond;

// Construction.

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(int ground_set_size, int number_of_concepts)
    : matrix_view_(nullptr, 0, 0) {
  if (ground_set_size < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, ground_set_size=%d.", ground_set_size));
  }
  if (number_of_concepts < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number_of_concepts=%d.", number_of_concepts));
  }
  owned_matrix_ = Matrix::Zero(ground_set_size, number_of_concepts);
  PointViewAt(owned_matrix_.data(), owned_matrix_.rows(), owned_matrix_.cols());
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const Matrix& matrix, bool skip_normalization)
    : owned_matrix_(matrix), matrix_view_(owned_matrix_.data(), owned_matrix_.rows(), owned_matrix_.cols()) {
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(Matrix&& matrix, bool skip_normalization)
    : matrix_view_(nullptr, 0, 0) {
  owned_matrix_.swap(matrix);
  PointViewAt(owned_matrix_.data(), owned_matrix_.rows(), owned_matrix_.cols());
  try {
    ComputeNormalizationConstant(skip_normalization);
  } catch (...) {
    // Nothing has written an entry, so the caller gets back exactly what it handed over.
    owned_matrix_.swap(matrix);
    throw;
  }
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const Eigen::Map<Matrix>& view, bool skip_normalization)
    : owned_matrix_(1, 1), matrix_view_(nullptr, 0, 0) {
  ViewCallerMemory(view.data(), view.rows(), view.cols(), __func__);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const Eigen::Map<const Matrix>& view,
                                                      bool skip_normalization)
    : owned_matrix_(1, 1), matrix_view_(nullptr, 0, 0) {
  ViewCallerMemory(view.data(), view.rows(), view.cols(), __func__);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const T* data, int rows, int cols,
                                                      bool skip_normalization)
    : owned_matrix_(1, 1), matrix_view_(nullptr, 0, 0) {
  ViewCallerMemory(data, rows, cols, __func__);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(std::shared_ptr<const T> data, int rows, int cols,
                                                      bool skip_normalization)
    : owned_matrix_(1, 1), matrix_view_(nullptr, 0, 0), viewed_owner_(std::move(data)) {
  ViewCallerMemory(viewed_owner_.get(), rows, cols, __func__);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const FacilityLocationFunction& other)
    : owned_matrix_(other.owned_matrix_),
      matrix_view_(other.matrix_view_),
      normalization_constant_(other.normalization_constant_),
      viewed_owner_(other.viewed_owner_) {
  if (other.OwnsData()) PointViewAt(owned_matrix_.data(), owned_matrix_.rows(), owned_matrix_.cols());
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(FacilityLocationFunction&& other) noexcept
    : owned_matrix_(std::move(other.owned_matrix_)),
      matrix_view_(other.matrix_view_),
      normalization_constant_(other.normalization_constant_),
      viewed_owner_(other.viewed_owner_) {}

template <class T>
FacilityLocationFunction<T>& FacilityLocationFunction<T>::operator=(const FacilityLocationFunction& other) {
  if (this != &other) {
    owned_matrix_ = other.owned_matrix_;
    if (other.OwnsData()) {
      PointViewAt(owned_matrix_.data(), owned_matrix_.rows(), owned_matrix_.cols());
    } else {
      PointViewAt(other.matrix_view_.data(), other.matrix_view_.rows(), other.matrix_view_.cols());
    }
    viewed_owner_ = other.viewed_owner_;
    normalization_constant_ = other.normalization_constant_;
  }
  return *this;
}

template <class T>
FacilityLocationFunction<T>& FacilityLocationFunction<T>::operator=(
    FacilityLocationFunction&& other) noexcept {
  if (this != &other) {
    owned_matrix_.swap(other.owned_matrix_);
    PointViewAt(other.matrix_view_.data(), other.matrix_view_.rows(), other.matrix_view_.cols());
    viewed_owner_ = other.viewed_owner_;
    normalization_constant_ = other.normalization_constant_;
  }
  return *this;
}

template <class T>
FacilityLocationFunction<T>::~FacilityLocationFunction() = default;

template <class T>
void FacilityLocationFunction<T>::PointViewAt(const T* data, Eigen::Index rows, Eigen::Index cols) {
  // A Map cannot be re-seated by assignment (that would copy entries); rebuilding it in place is the
  // way Eigen provides.
  new (&matrix_view_) View(data, rows, cols);
}

template <class T>
void FacilityLocationFunction<T>::ViewCallerMemory(const T* data, Eigen::Index rows, Eigen::Index cols,
                                                   const char* constructor) {
  facility_location_internal::CheckMatrixViewShape(data, rows, cols, {__FILE_NAME__, constructor, __LINE__});
  PointViewAt(data, rows, cols);
}

template <class T>
void FacilityLocationFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  const Eigen::Index rows = matrix_view_.rows();
  const Eigen::Index cols = matrix_view_.cols();
  // Normalising needs the column maxima of f(V); with rows to scan they come from the same streaming
  // pass as the value check, and give the value EvaluateGroundSet gives (a maximum is exact, so the
  // order of the rows does not matter, and the sum is the same reduction).
  const bool fused = !skip_normalization && rows > 0 && matrixio::CheckMatrixValuesOnConstruction;
  Eigen::Matrix<T, 1, Eigen::Dynamic> maxima(fused ? cols : 0);
  if (matrixio::CheckMatrixValuesOnConstruction) {
    try {
      if (fused) {
        facility_location_internal::CheckDenseMatrixValuesAndColumnMaxima(matrix_view_.data(), rows, cols,
                                                                          maxima.data());
      } else {
        facility_location_internal::CheckDenseMatrixValues(matrix_view_.data(), rows, cols);
      }
    } catch (...) {
      std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid facility location matrix.")));
    }
  }
  normalization_constant_ = 1.0;
  if (skip_normalization) return;
  const double value = fused ? static_cast<double>(static_cast<T>(maxima.sum())) : this->EvaluateGroundSet();
  // An infinite f(V) (a float column-maximum sum that overflows) or a subnormal one (whose
  // reciprocal overflows) would make every value 0, infinite or NaN, so it is refused with the same
  // message as a zero one.
  if (!facility_location_internal::IsUsableGroundSetValue(value)) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid possibly all zero or negative matrix, f(V) = %g <= 0.",
                       facility_location_internal::ShownInMessage(value)));
  }
  normalization_constant_ = 1.0 / value;
}

// Evaluation.

template <class T>
void FacilityLocationFunction<T>::CheckSet(const Set& S, const char* function) const {
  set_argument_checks::RefuseLargerGroundSet(S, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

template <class T>
void FacilityLocationFunction<T>::CheckElement(int v, const char* function) const {
  set_argument_checks::RefuseInvalidElement(v, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

template <class T>
void FacilityLocationFunction<T>::FoldRow(int v, T* maxima) const {
  const T* row = Row(v);
  const Eigen::Index m = matrix_view_.cols();
  for (Eigen::Index j = 0; j < m; ++j) {
    if (row[j] > maxima[j]) maxima[j] = row[j];
  }
}

template <class T>
double FacilityLocationFunction<T>::ScaledSum(const std::vector<T>& maxima) const {
  return SumInDouble(maxima) * normalization_constant_;
}

template <class T>
double FacilityLocationFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  const T* row = Row(v);
  double sum = 0.0;
  for (Eigen::Index j = 0; j < matrix_view_.cols(); ++j) sum += static_cast<double>(row[j]);
  return sum * normalization_constant_;
}

template <class T>
double FacilityLocationFunction<T>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  return ScaledSum(maxima);
}

template <class T>
double FacilityLocationFunction<T>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  const bool contained = S.contains(v);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  if (!contained) FoldRow(v, maxima.data());
  return ScaledSum(maxima);
}

template <class T>
double FacilityLocationFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double FacilityLocationFunction<T>::EvaluateGroundSet() const {
  if (matrix_view_.rows() == 0) return 0.0;
  // Column maxima from row 0 on (no floor at 0), then Eigen's vectorised sum of them, both in T.
  Eigen::Matrix<T, 1, Eigen::Dynamic> maxima(matrix_view_.cols());
  facility_location_internal::ColumnMaxima(matrix_view_.data(), matrix_view_.rows(), matrix_view_.cols(),
                                           maxima.data());
  const T sum = maxima.sum();
  return static_cast<double>(sum) * normalization_constant_;
}

template <class T>
std::pair<double, double> FacilityLocationFunction<T>::EvaluateUnionAndSecondArg(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  const bool contained = S.contains(v);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  if (contained) {
    const double value = ScaledSum(maxima);
    return {value, value};
  }
  const T* row = Row(v);
  double without = 0.0;
  double with = 0.0;
  for (size_t j = 0; j < maxima.size(); ++j) {
    without += static_cast<double>(maxima[j]);
    with += static_cast<double>(row[j] > maxima[j] ? row[j] : maxima[j]);
  }
  return {with * normalization_constant_, without * normalization_constant_};
}

template <class T>
double FacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) {
    if (i != v) FoldRow(i, maxima.data());
  }
  return ScaledSum(maxima);
}

template <class T>
double FacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double FacilityLocationFunction<T>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  std::vector<T> maxima(NumberOfConcepts(), T(0));
  for (const int i : S) FoldRow(i, maxima.data());
  const T* row = Row(v);
  double sum = 0.0;
  for (size_t j = 0; j < maxima.size(); ++j) {
    if (row[j] > maxima[j]) sum += static_cast<double>(row[j] - maxima[j]);
  }
  return sum * normalization_constant_;
}

template <class T>
double FacilityLocationFunction<T>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  const size_t m = static_cast<size_t>(NumberOfConcepts());
  std::vector<T> with(m, T(0));
  std::vector<T> without(m, T(0));
  for (const int i : S) {
    FoldRow(i, with.data());
    if (i != v) FoldRow(i, without.data());
  }
  double sum = 0.0;
  for (size_t j = 0; j < m; ++j) sum += static_cast<double>(with[j] - without[j]);
  return sum * normalization_constant_;
}

template <class T>
std::string FacilityLocationFunction<T>::Description() const {
  return fmt::format("Dense FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void FacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  matrixio::WriteMatrixToFile<T>(matrix_view_, filename, false);
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
FacilityLocationFunction<T>::MakeGrowingContextExternal() const {
  return std::make_unique<FacilityLocationFunctionGrowingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
FacilityLocationFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<FacilityLocationFunctionGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> FacilityLocationFunction<T>::MakeGrowingContext()
    const {
  return std::make_unique<FacilityLocationFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> FacilityLocationFunction<T>::MakeGrowingContext(
    const Set& S) const {
  auto context = std::make_unique<FacilityLocationFunctionGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
FacilityLocationFunction<T>::MakeShrinkingContextExternal() const {
  auto context = std::make_unique<FacilityLocationFunctionShrinkingContextExternal>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
FacilityLocationFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<FacilityLocationFunctionShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> FacilityLocationFunction<T>::MakeShrinkingContext()
    const {
  auto context = std::make_unique<FacilityLocationFunctionShrinkingContext>(this);
  context->AssignContext(FixedGroundSet(GroundSetSize()));
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> FacilityLocationFunction<T>::MakeShrinkingContext(
    const Set& S) const {
  auto context = std::make_unique<FacilityLocationFunctionShrinkingContext>(this);
  context->AssignContext(S);
  return context;
}

// Growing context.

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::
    FacilityLocationFunctionGrowingContextExternal(const FacilityLocationFunction<T>* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)), function_(function) {}

template <class T>
FacilityLocationFunction<
    T>::FacilityLocationFunctionGrowingContextExternal::~FacilityLocationFunctionGrowingContextExternal() =
    default;

template <class T>
void FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  unnormalized_value_ = 0.0;
  std::fill(concept_maxima_.begin(), concept_maxima_.end(), T(0));
  if (S.size() == 0) return;
  for (const int i : S) function_->FoldRow(i, concept_maxima_.data());
  unnormalized_value_ = SumInDouble(concept_maxima_);
}

template <class T>
double FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  const T rise = SumOfRises<T>(function_->Row(v), concept_maxima_.data(),
                               static_cast<Eigen::Index>(concept_maxima_.size()));
  return static_cast<double>(rise) * function_->normalization_constant_;
}

template <class T>
bool FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::OffersDisjointGainBounds()
    const {
  return std::is_same_v<T, float>;
}

template <class T>
bool FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::DisjointGainBounds(
    int v, const Set&, double* lower, double* upper) const {
  if constexpr (std::is_same_v<T, float>) {
    function_->CheckElement(v, __func__);
    // The exact sum joins its four lanes in 3 additions, the fast versions their accumulators in at
    // most 6; 8 covers both.
    constexpr int64_t kJoinDepth = 8;
    const facility_location_internal::FastRiseSum fast = facility_location_internal::SumRisesFast(
        function_->Row(v), concept_maxima_.data(), static_cast<int64_t>(concept_maxima_.size()));
    double low = 0.0;
    double high = 0.0;
    if (!facility_location_internal::BoundExactRiseSum(fast, kJoinDepth, &low, &high)) return false;
    // DisjointGain is the exact sum times c > 0 in double; rounding to nearest is monotone, so the
    // products keep the order of their factors.
    *lower = low * function_->normalization_constant_;
    *upper = high * function_->normalization_constant_;
    return true;
  } else {
    (void)v;
    (void)lower;
    (void)upper;
    return false;
  }
}

template <class T>
bool FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::AddNewElementToContext(
    int v, Set& S, bool also_insert) {
  function_->CheckElement(v, __func__);
  const T* row = function_->Row(v);
  double value = 0.0;
  bool changed = false;
  for (size_t j = 0; j < concept_maxima_.size(); ++j) {
    if (row[j] > concept_maxima_[j]) {
      concept_maxima_[j] = row[j];
      changed = true;
    }
    value += static_cast<double>(concept_maxima_[j]);
  }
  unnormalized_value_ = value;
  if (also_insert) S.insert(v);
  return changed;
}

// Shrinking context.

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContextExternal::
    FacilityLocationFunctionShrinkingContextExternal(const FacilityLocationFunction<T>* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      concept_second_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      function_(function) {}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContextExternal::
    ~FacilityLocationFunctionShrinkingContextExternal() = default;

template <class T>
void FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  std::fill(concept_maxima_.begin(), concept_maxima_.end(), T(0));
  std::fill(concept_second_maxima_.begin(), concept_second_maxima_.end(), T(0));
  unnormalized_value_ = 0.0;
  if (S.size() == 0) return;
  const size_t m = concept_maxima_.size();
  for (const int i : S) {
    const T* row = function_->Row(i);
    for (size_t j = 0; j < m; ++j) UpdateMaxAndSecond(row[j], concept_maxima_[j], concept_second_maxima_[j]);
  }
  unnormalized_value_ = SumInDouble(concept_maxima_);
}

template <class T>
double FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  const T* row = function_->Row(v);
  double sum = 0.0;
  for (size_t j = 0; j < concept_maxima_.size(); ++j) {
    if (row[j] == concept_maxima_[j])
      sum += static_cast<double>(concept_maxima_[j] - concept_second_maxima_[j]);
  }
  return sum * function_->normalization_constant_;
}

template <class T>
bool FacilityLocationFunction<
    T>::FacilityLocationFunctionShrinkingContextExternal::RemoveExistingElementFromContext(int v, Set& S,
                                                                                           bool also_remove) {
  function_->CheckElement(v, __func__);
  // The recomputation reads the rows of S's members: a set over another ground set could name rows
  // that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  const T* row = function_->Row(v);
  bool changed = false;
  for (size_t j = 0; j < concept_maxima_.size(); ++j) {
    if (row[j] != concept_maxima_[j] && row[j] != concept_second_maxima_[j]) continue;
    T maximum = T(0);
    T second = T(0);
    for (const int u : S) {
      if (u != v) UpdateMaxAndSecond(function_->Row(u)[j], maximum, second);
    }
    concept_maxima_[j] = maximum;
    concept_second_maxima_[j] = second;
    changed = true;
  }
  if (changed) unnormalized_value_ = SumInDouble(concept_maxima_);
  if (also_remove) S.remove(v);
  return changed;
}

template class FacilityLocationFunction<float>;
template class FacilityLocationFunction<double>;

}  // namespace tarnella
