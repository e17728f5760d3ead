#include "functions/FacilityLocationFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "functions/facility_location_gain_bounds.h"
#include "functions/facility_location_internal.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "utils/RowTiles.h"
#include "utils/UsableMemory.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace facility_location_internal {
namespace {

// The scan is a plain streaming pass; the exact entry is located by the scalar loop once a block of
// 64 bytes (four registers) holds a refused value.
template <class T>
Eigen::Index FirstRejectedEntry(const T* data, Eigen::Index count) {
  Eigen::Index k = 0;
#ifdef __SSE2__
  using Lanes = SseLanes<T>;
  constexpr int kWidth = Lanes::kWidth;
  for (; k + 4 * kWidth <= count; k += 4 * kWidth) {
    const auto refused = [data, k](int r) { return Lanes::Refused(Lanes::Load(data + k + r * kWidth)); };
    const typename Lanes::Reg low = Lanes::Or(refused(0), refused(1));
    const typename Lanes::Reg high = Lanes::Or(refused(2), refused(3));
    if (Lanes::Any(Lanes::Or(low, high))) break;
  }
#endif
  for (; k < count; ++k) {
    if (Rejected(data[k])) return k;
  }
  return count;
}

}  // namespace

namespace {

// The maxima of rows [begin, end) into `maxima`, which holds -infinity or earlier rows' maxima: an
// entry replaces a maximum only where it is strictly larger (maxps(a, b) is a > b ? a : b), so NaN
// never does and among equal values (+0 and -0) the first row's stays. With `refused`, the first
// row holding a refused entry stops the walk and its index is returned; else `end`.
template <class T>
Eigen::Index MaximaOfRows(const T* data, Eigen::Index begin, Eigen::Index end, Eigen::Index cols, T* maxima,
                          bool check) {
  for (Eigen::Index i = begin; i < end; ++i) {
    const T* row = data + i * cols;
    bool refused = false;
    Eigen::Index j = 0;
#ifdef __SSE2__
    using Lanes = SseLanes<T>;
    typename Lanes::Reg bad = Lanes::Zero();
    for (; j + Lanes::kWidth <= cols; j += Lanes::kWidth) {
      const typename Lanes::Reg x = Lanes::Load(row + j);
      if (check) bad = Lanes::Or(bad, Lanes::Refused(x));
      Lanes::Store(maxima + j, Lanes::Max(x, Lanes::Load(maxima + j)));
    }
    refused = check && Lanes::Any(bad);
#endif
    for (; j < cols; ++j) {
      refused = refused || (check && Rejected(row[j]));
      if (row[j] > maxima[j]) maxima[j] = row[j];
    }
    if (refused) return i;
  }
  return end;
}

// The height of the row tiles of the maxima pass. Each tile keeps maxima of its own, combined
// afterwards, so the tiles are few (at most 64, for as many CPUs) and tall (at least 16 rows, so
// that their maxima take at most a sixteenth of the matrix's memory, and at least 64Ki entries).
// The bounds depend on the shape alone.
Eigen::Index MaximaTileRows(Eigen::Index rows, Eigen::Index cols) {
  const Eigen::Index by_count = (rows + 63) / 64;
  const Eigen::Index by_size = cols > 0 ? ((Eigen::Index{1} << 16) + cols - 1) / cols : rows;
  return std::max({by_count, by_size, Eigen::Index{16}});
}

// The column maxima of a rows x cols block (rows >= 1) as one walk from row 0 gives them, over row
// tiles on the library's threads: each tile's maxima start at -infinity, and are folded into row 0's
// entries in tile order by the same strict rule. A maximum is exact and the rule keeps the first of
// equal values, so the result is the single walk's, bit for bit, whatever the split: a NaN in row 0
// stays (nothing is above it), a NaN elsewhere is never taken, and a -0 met before a +0 stays. With
// `check`, returns the row-major index of the first refused entry (rows * cols when none), whichever
// tile found it; the maxima are then meaningless.
template <class T>
Eigen::Index TiledColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima, bool check) {
  const Eigen::Index count = rows * cols;
  std::copy(data, data + cols, maxima);
  const Eigen::Index tile_rows = MaximaTileRows(rows, cols);
  const std::size_t tiles = RowTileCount(static_cast<std::size_t>(rows), static_cast<std::size_t>(tile_rows));
  if (tiles <= 1) {
    const Eigen::Index first = MaximaOfRows(data, 0, rows, cols, maxima, check);
    return first == rows ? count : first * cols + FirstRejectedEntry<T>(data + first * cols, cols);
  }
  std::vector<T> partial(tiles * static_cast<std::size_t>(cols), -std::numeric_limits<T>::infinity());
  std::vector<Eigen::Index> refused_row(tiles, rows);
  // A tile after one that found a refused entry cannot hold the first one: it is skipped.
  std::atomic<std::size_t> earliest{tiles};
  ForEachRowTile(
      static_cast<std::size_t>(rows), static_cast<std::size_t>(tile_rows), static_cast<double>(cols),
      [&](std::size_t tile, std::size_t begin, std::size_t end) {
        if (tile > earliest.load(std::memory_order_relaxed)) return;
        const Eigen::Index first =
            MaximaOfRows(data, static_cast<Eigen::Index>(begin), static_cast<Eigen::Index>(end), cols,
                         partial.data() + tile * static_cast<std::size_t>(cols), check);
        if (first == static_cast<Eigen::Index>(end)) return;
        refused_row[tile] = first;
        std::size_t seen = earliest.load(std::memory_order_relaxed);
        while (tile < seen && !earliest.compare_exchange_weak(seen, tile, std::memory_order_relaxed)) {
        }
      });
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    if (refused_row[tile] != rows) {
      const Eigen::Index first = refused_row[tile];
      return first * cols + FirstRejectedEntry<T>(data + first * cols, cols);
    }
  }
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const T* tile_maxima = partial.data() + tile * static_cast<std::size_t>(cols);
    for (Eigen::Index j = 0; j < cols; ++j) {
      if (tile_maxima[j] > maxima[j]) maxima[j] = tile_maxima[j];
    }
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
void ColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima) {
  TiledColumnMaxima(data, rows, cols, maxima, false);
}

template <class T>
void CheckDenseMatrixValuesAndColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima) {
  const Eigen::Index first = TiledColumnMaxima(data, rows, cols, maxima, true);
  if (first < rows * cols) CheckEntry(data, cols, first);
}

namespace {

// The value check and the column maxima as the summary of a rows x cols block (rows >= 1) has them.
// With nothing refused every entry is +-0 or positive and finite, so a positive maximum is the single
// walk's whatever the order; a maximum of 0 is row 0's entry (+0 or -0), where the walk starts and
// which no zero replaces.
template <class T>
void CheckedColumnMaximaFromSummary(const FacilityLocationMatrixSummary<T>& summary, const T* data,
                                    Eigen::Index rows, Eigen::Index cols, T* maxima) {
  const Eigen::Index first = summary.FirstRefusedEntry();
  if (first < rows * cols) CheckEntry(data, cols, first);
  for (Eigen::Index j = 0; j < cols; ++j) {
    const T maximum = summary.ColumnMaximum(j);
    maxima[j] = maximum > T(0) ? maximum : data[j];
  }
}

}  // namespace

bool AnyRejected(const float* values, Eigen::Index count) {
  Eigen::Index j = 0;
#ifdef __SSE2__
  const __m128 zero = _mm_setzero_ps();
  const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
  __m128 flags = _mm_setzero_ps();
  for (; j + 4 <= count; j += 4) {
    const __m128 x = _mm_loadu_ps(values + j);
    flags = _mm_or_ps(flags, _mm_or_ps(_mm_cmpnge_ps(x, zero), _mm_cmpgt_ps(x, largest)));
  }
  if (_mm_movemask_ps(flags) != 0) return true;
#endif
  for (; j < count; ++j) {
    if (Rejected(values[j])) return true;
  }
  return false;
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

double SoftNormalizationConstantFor(double value, double softness_value, const SourceLocation& where) {
  if (std::isinf(value) && value > 0.0) {
    throw std::invalid_argument(MakeSourceMessage(where.file, where.function, where.line,
                                                  "Invalid softness_value (=%e), f(V) overflows double.",
                                                  softness_value));
  }
  return NormalizationConstantFor(value, where);
}

void ThrowColumnMaximaSumOverflow(const char* matrix, const char* type, const SourceLocation& where) {
  throw std::invalid_argument(
      MakeSourceMessage(where.file, where.function, where.line,
                        "Invalid %s matrix, the sum of its column maxima overflows %s.", matrix, type));
}

namespace {

// Whether every sum of the dense function stays finite, from its column maxima (non-negative, as the
// value check leaves them) and f(V), their sum as EvaluateGroundSet forms it. Each other sum adds at
// most one term per concept, never above the concept's column maximum (a rise or a drop is at most
// the entry it starts from), along one of two fixed orders: a context's gain in T by SumOfRises, and
// every other value, gain and loss in double in concept order. Rounding to nearest is monotone, so
// each such sum is at most the same order's sum of the column maxima: the gain of a row of the column
// maxima at the empty set, and their double sum. When these and f(V) are finite, so is every sum.
template <class T>
bool SumsOfColumnMaximaAreFinite(const T* maxima, Eigen::Index m, T ground_set_sum) {
  if (std::isinf(ground_set_sum)) return false;
  const std::vector<T> zeros(static_cast<size_t>(m), T(0));
  return !std::isinf(SumOfRises<T>(maxima, zeros.data(), m)) && !std::isinf(SumInDouble(maxima, m));
}

}  // namespace

template <class T>
double HardNormalizationConstant(const T* maxima, Eigen::Index count, bool skip_normalization,
                                 const SourceLocation& where, T* ground_set_sum) {
  // Eigen's vectorised sum in T; with no maxima (no rows), f(V) is 0.
  const T sum =
      count > 0 ? Eigen::Map<const Eigen::Matrix<T, 1, Eigen::Dynamic>>(maxima, count).sum() : T(0);
  *ground_set_sum = sum;
  if (!SumsOfColumnMaximaAreFinite(maxima, count, sum)) {
    ThrowColumnMaximaSumOverflow("facility location", TypeName<T>(), where);
  }
  if (skip_normalization) return 1.0;
  const double value = static_cast<double>(sum);
  // A subnormal f(V) (whose reciprocal overflows) would make every value infinite, so it is refused
  // with the same message as a zero one.
  if (!IsUsableGroundSetValue(value)) {
    throw std::invalid_argument(
        MakeSourceMessage(where.file, where.function, where.line,
                          "Invalid possibly all zero or negative matrix, f(V) = %g <= 0.",
                          ShownInMessage(value)));
  }
  return 1.0 / value;
}

template <class T>
void ColumnMaximaOnConstruction(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima,
                                const char* matrix_message, const SourceLocation& where,
                                const FacilityLocationMatrixSummary<T>* summary) {
  if (rows == 0) return;
  if (!matrixio::CheckMatrixValuesOnConstruction) {
    ColumnMaxima(data, rows, cols, maxima);
    return;
  }
  try {
    if (summary != nullptr && summary->Describes(rows, cols)) {
      CheckedColumnMaximaFromSummary(*summary, data, rows, cols, maxima);
    } else {
      CheckDenseMatrixValuesAndColumnMaxima(data, rows, cols, maxima);
    }
  } catch (const std::bad_alloc&) {
    throw;  // not a fault of the matrix: its caller names the step and the size
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        MakeSourceMessage(where.file, where.function, where.line, "%s", matrix_message)));
  }
}

template void CheckDenseMatrixValuesAndColumnMaxima<float>(const float*, Eigen::Index, Eigen::Index, float*);
template void CheckDenseMatrixValuesAndColumnMaxima<double>(const double*, Eigen::Index, Eigen::Index,
                                                            double*);
template void ColumnMaxima<float>(const float*, Eigen::Index, Eigen::Index, float*);
template void ColumnMaxima<double>(const double*, Eigen::Index, Eigen::Index, double*);
template void ColumnMaximaOnConstruction<float>(const float*, Eigen::Index, Eigen::Index, float*, const char*,
                                                const SourceLocation&,
                                                const FacilityLocationMatrixSummary<float>*);
template double HardNormalizationConstant<float>(const float*, Eigen::Index, bool, const SourceLocation&,
                                                 float*);
template double HardNormalizationConstant<double>(const double*, Eigen::Index, bool, const SourceLocation&,
                                                  double*);
template void ColumnMaximaOnConstruction<double>(const double*, Eigen::Index, Eigen::Index, double*,
                                                 const char*, const SourceLocation&,
                                                 const FacilityLocationMatrixSummary<double>*);

}  // namespace facility_location_internal

using facility_location_internal::SumInDouble;

namespace {

constexpr const char* kFacilityLocationStep = "Facility location";

// Runs `build`, a step of the construction over a rows x cols matrix: a failed allocation of the
// function's own arrays (its column maxima, the tiles' partial maxima, the rows' rises) is told as
// the facility location's, with the size of its matrix, not as a bare std::bad_alloc.
template <class T, class Build>
void NamingFailedAllocations(Eigen::Index rows, Eigen::Index cols, Build build) {
  try {
    build();
  } catch (const InsufficientMemoryError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw InsufficientMemoryError(kFacilityLocationStep, MatrixText(rows, cols, sizeof(T)), 0,
                                  MemoryTheProcessMayUse(), true);
  }
}

// A copy of `matrix` for the function to own: refused before it when the process cannot hold it,
// and a failed allocation told with its size.
template <class Matrix>
const Matrix& CheckedForACopy(const Matrix& matrix) {
  EnsureMemoryForMatrix(kFacilityLocationStep, matrix.rows(), matrix.cols(), sizeof(typename Matrix::Scalar));
  return matrix;
}

}  // namespace

// Construction.

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(int ground_set_size, int number_of_concepts) {
  if (ground_set_size < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, ground_set_size=%d.", ground_set_size));
  }
  if (number_of_concepts < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number_of_concepts=%d.", number_of_concepts));
  }
  EnsureMemoryForMatrix(kFacilityLocationStep, ground_set_size, number_of_concepts, sizeof(T));
  Matrix zeros;
  try {
    zeros = Matrix::Zero(ground_set_size, number_of_concepts);
  } catch (const std::bad_alloc&) {
    throw FailedMatrixAllocation(kFacilityLocationStep, ground_set_size, number_of_concepts, sizeof(T));
  }
  matrix_.SwapOwned(zeros);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const Matrix& matrix, bool skip_normalization) try
    : matrix_(CheckedForACopy(matrix)) {
  ComputeNormalizationConstant(skip_normalization);
} catch (const InsufficientMemoryError&) {
  throw;
} catch (const std::bad_alloc&) {
  // The copy: ComputeNormalizationConstant names its own failures.
  throw FailedMatrixAllocation(kFacilityLocationStep, matrix.rows(), matrix.cols(), sizeof(T));
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(Matrix&& matrix, bool skip_normalization) {
  matrix_.TakeStorageChecked(matrix, [&] { ComputeNormalizationConstant(skip_normalization); });
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(Matrix&& matrix, bool skip_normalization,
                                                      const FacilityLocationMatrixSummary<T>& summary) {
  matrix_.TakeStorageChecked(matrix, [&] { ComputeNormalizationConstant(skip_normalization, &summary); });
  const View& view = matrix_.View();
  if (std::is_same_v<T, float> && summary.Describes(view.rows(), view.cols())) {
    NamingFailedAllocations<T>(view.rows(), view.cols(),
                               [&] { rises_above_zero_.resize(static_cast<size_t>(view.rows())); });
    for (Eigen::Index i = 0; i < view.rows(); ++i)
      rises_above_zero_[static_cast<size_t>(i)] = summary.RisesAboveZero(i);
  }
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const Eigen::Map<Matrix>& view,
                                                      bool skip_normalization) {
  matrix_.ViewCallerMemory(view.data(), view.rows(), view.cols(), {__FILE_NAME__, __func__, __LINE__});
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const Eigen::Map<const Matrix>& view,
                                                      bool skip_normalization) {
  matrix_.ViewCallerMemory(view.data(), view.rows(), view.cols(), {__FILE_NAME__, __func__, __LINE__});
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const T* data, int rows, int cols,
                                                      bool skip_normalization) {
  matrix_.ViewCallerMemory(data, rows, cols, {__FILE_NAME__, __func__, __LINE__});
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(std::shared_ptr<const T> data, int rows, int cols,
                                                      bool skip_normalization) {
  matrix_.ViewCallerMemory(std::move(data), rows, cols, {__FILE_NAME__, __func__, __LINE__});
  ComputeNormalizationConstant(skip_normalization);
}

// The matrix holder carries the copy and move rules; the function adds only its constant.
template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(const FacilityLocationFunction& other) = default;
template <class T>
FacilityLocationFunction<T>::FacilityLocationFunction(FacilityLocationFunction&& other) noexcept = default;
template <class T>
FacilityLocationFunction<T>& FacilityLocationFunction<T>::operator=(const FacilityLocationFunction& other) =
    default;
template <class T>
FacilityLocationFunction<T>& FacilityLocationFunction<T>::operator=(
    FacilityLocationFunction&& other) noexcept = default;
template <class T>
FacilityLocationFunction<T>::~FacilityLocationFunction() = default;

template <class T>
void FacilityLocationFunction<T>::ComputeNormalizationConstant(
    bool skip_normalization, const FacilityLocationMatrixSummary<T>* summary) {
  const View& view = matrix_.View();
  const Eigen::Index rows = view.rows();
  const Eigen::Index cols = view.cols();
  // The messages keep this function's name: the body is a block, not a lambda.
  try {
    // The column maxima bound every sum the function forms, with or without normalisation. With rows
    // to scan they come from the same streaming pass as the value check, and their sum is the value
    // EvaluateGroundSet gives (a maximum is exact, so the order of the rows does not matter, and the
    // sum is the same reduction); with none, f(V) is 0.
    Eigen::Matrix<T, 1, Eigen::Dynamic> maxima(rows > 0 ? cols : 0);
    facility_location_internal::ColumnMaximaOnConstruction(view.data(), rows, cols, maxima.data(),
                                                           "Invalid facility location matrix.",
                                                           {__FILE_NAME__, __func__, __LINE__}, summary);
    T ground_set_sum;
    normalization_constant_ = facility_location_internal::HardNormalizationConstant(
        maxima.data(), maxima.size(), skip_normalization, {__FILE_NAME__, __func__, __LINE__},
        &ground_set_sum);
  } catch (const InsufficientMemoryError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw InsufficientMemoryError(kFacilityLocationStep, MatrixText(rows, cols, sizeof(T)), 0,
                                  MemoryTheProcessMayUse(), true);
  }
}

// Evaluation (the rest is shared, in HardFacilityLocationBase.cc).

template <class T>
const char* FacilityLocationFunction<T>::SourceFile() {
  return __FILE_NAME__;
}

template <class T>
double FacilityLocationFunction<T>::EvaluateGroundSet() const {
  const View& view = matrix_.View();
  if (view.rows() == 0) return 0.0;
  // Column maxima from row 0 on (no floor at 0), then Eigen's vectorised sum of them, both in T.
  Eigen::Matrix<T, 1, Eigen::Dynamic> maxima(view.cols());
  facility_location_internal::ColumnMaxima(view.data(), view.rows(), view.cols(), maxima.data());
  const T sum = maxima.sum();
  return static_cast<double>(sum) * normalization_constant_;
}

template <class T>
std::pair<double, double> FacilityLocationFunction<T>::EvaluateUnionAndSecondArg(int v, const Set& S) const {
  this->CheckSet(S, __func__);
  this->CheckElement(v, __func__);
  const bool contained = S.contains(v);
  const std::vector<T> maxima =
      facility_location_internal::MaximaOf(facility_location_internal::RowsOf(*this), S, -1);
  if (contained) {
    const double value = SumInDouble(maxima) * normalization_constant_;
    return {value, value};
  }
  // Both values in one walk over row v and the maxima.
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
std::string FacilityLocationFunction<T>::Description() const {
  return fmt::format("Dense FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void FacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  matrixio::WriteMatrixToFile<T>(matrix_.View(), filename, false);
}

// Gain bounds of the growing context.

template <class T>
bool FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::OffersDisjointGainBounds()
    const {
  return std::is_same_v<T, float>;
}

template <class T>
bool FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal::DisjointGainBounds(
    int v, const Set&, double* lower, double* upper) const {
  if constexpr (std::is_same_v<T, float>) {
    this->function_->CheckElement(v, __func__);
    // The exact sum joins its four lanes in 3 additions, the fast versions their accumulators in at
    // most 6; 8 covers both.
    constexpr int64_t kJoinDepth = 8;
    static_assert(FacilityLocationMatrixSummary<T>::kRiseJoinDepth <= kJoinDepth, "the summary's joins too");
    // The maxima are floored at 0 and their double sum is the raw value, so a raw value of 0 means that
    // every maximum is 0 (a positive one would make the sum positive).
    const std::vector<facility_location_internal::FastRiseSum>& at_zero = this->function_->rises_above_zero_;
    const facility_location_internal::FastRiseSum fast =
        this->unnormalized_value_ == 0.0 && !at_zero.empty()
            ? at_zero[static_cast<size_t>(v)]
            : facility_location_internal::SumRisesFast(this->function_->Row(v), this->concept_maxima_.data(),
                                                       static_cast<int64_t>(this->concept_maxima_.size()));
    double low = 0.0;
    double high = 0.0;
    if (!facility_location_internal::BoundExactRiseSum(fast, kJoinDepth, &low, &high)) return false;
    // DisjointGain is the exact sum times c > 0 in double; rounding to nearest is monotone, so the
    // products keep the order of their factors.
    *lower = low * this->function_->normalization_constant_;
    *upper = high * this->function_->normalization_constant_;
    return true;
  } else {
    (void)v;
    (void)lower;
    (void)upper;
    return false;
  }
}

template class FacilityLocationFunction<float>;
template class FacilityLocationFunction<double>;

}  // namespace tarnella
