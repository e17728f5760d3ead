// Facility location over a dense similarity matrix M (rows: the ground-set elements, columns: the
// concepts, printed as landmarks): f(A) = c * sum over concepts j of max(0, max over i in A of M(i,j)),
// where c is 1, or 1/f(V) so that the whole ground set is worth 1.
// The evaluations and the contexts are written once for the dense and sparse forms, in
// functions/HardFacilityLocationBase.h.
#ifndef TARNELLA_FUNCTIONS_FACILITYLOCATIONFUNCTION_H
#define TARNELLA_FUNCTIONS_FACILITYLOCATIONFUNCTION_H

#include <Eigen/Core>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "functions/FacilityLocationMatrixSummary.h"
#include "functions/HardFacilityLocationBase.h"
#include "functions/SetFunction.h"
#include "functions/SubmodularFunction.h"
#include "functions/normalizer_checks.h"
#include "functions/owned_or_viewed_matrix.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "matrixvector/eigen_types.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {

// The dense hard form. The matrix is the function's own copy or a view of caller memory that must
// outlive the function, its copies and their contexts (see OwnedOrViewedMatrix). The function never
// changes after construction; contexts hold the changing state.
template <class T>
class FacilityLocationFunction : public clone_inherit<FacilityLocationFunction<T>,
                                                      HardFacilityLocationBase<FacilityLocationFunction<T>>> {
  using Base = HardFacilityLocationBase<FacilityLocationFunction<T>>;

 public:
  using Matrix = RowMajorMatrix<T>;
  using View = Eigen::Map<const Matrix>;

  class FacilityLocationFunctionGrowingContextExternal;
  class FacilityLocationFunctionShrinkingContextExternal;
  class FacilityLocationFunctionGrowingContext;
  class FacilityLocationFunctionShrinkingContext;

  // An owned n x m matrix of zeros, c = 1, no check.
  FacilityLocationFunction(int ground_set_size, int number_of_concepts);
  // An owned copy.
  FacilityLocationFunction(const Matrix& matrix, bool skip_normalization);
  // Takes the caller's storage; on any failure the caller's matrix gets it back unchanged.
  FacilityLocationFunction(Matrix&& matrix, bool skip_normalization);
  // The same, with what the pass that wrote the matrix learnt of it: when the summary describes the
  // whole matrix and values are checked on construction, the function reads the matrix no more (the
  // result, the checks and their messages are the same); otherwise it is ignored.
  FacilityLocationFunction(Matrix&& matrix, bool skip_normalization,
                           const FacilityLocationMatrixSummary<T>& summary);
  // Views of caller memory (nothing is copied).
  FacilityLocationFunction(const Eigen::Map<Matrix>& view, bool skip_normalization);
  FacilityLocationFunction(const Eigen::Map<const Matrix>& view, bool skip_normalization);
  FacilityLocationFunction(const T* data, int rows, int cols, bool skip_normalization);
  // A view of memory that `data` keeps alive (a mapped file, say): every copy of the function
  // shares the owner, so the memory outlives them all.
  FacilityLocationFunction(std::shared_ptr<const T> data, int rows, int cols, bool skip_normalization);

  // A copy of a viewing function views the same caller memory; a copy of an owning one owns a copy.
  FacilityLocationFunction(const FacilityLocationFunction& other);
  FacilityLocationFunction(FacilityLocationFunction&& other) noexcept;
  FacilityLocationFunction& operator=(const FacilityLocationFunction& other);
  FacilityLocationFunction& operator=(FacilityLocationFunction&& other) noexcept;
  ~FacilityLocationFunction() override;

  double EvaluateGroundSet() const override;
  std::pair<double, double> EvaluateUnionAndSecondArg(int v, const Set& S) const override;

  int GroundSetSize() const override { return static_cast<int>(matrix_.View().rows()); }
  int NumberOfConcepts() const override { return static_cast<int>(matrix_.View().cols()); }
  std::string Description() const override;
  void WriteDataMatrixToFile(const std::string& filename) const override;

  // Whether the view points at the function's own storage.
  bool OwnsData() const { return matrix_.OwnsData(); }
  const View& MatrixView() const { return matrix_.View(); }
  double NormalizationConstant() const { return normalization_constant_; }

  // What the shared evaluations and contexts build.
  using GrowingContextExternalType = FacilityLocationFunctionGrowingContextExternal;
  using GrowingContextType = FacilityLocationFunctionGrowingContext;
  using ShrinkingContextExternalType = FacilityLocationFunctionShrinkingContextExternal;
  using ShrinkingContextType = FacilityLocationFunctionShrinkingContext;
  // The file that the shared evaluations' and contexts' messages name.
  static const char* SourceFile();

 private:
  // Checks the entries and sets the normalisation constant (the shared construction contract), from
  // `summary` where it describes the matrix.
  void ComputeNormalizationConstant(bool skip_normalization,
                                    const FacilityLocationMatrixSummary<T>* summary = nullptr);
  const T* Row(int v) const { return matrix_.Row(v); }

  facility_location_internal::OwnedOrViewedMatrix<T> matrix_;
  double normalization_constant_ = 1.0;
  // For float, when the pass that wrote the matrix summed them: each row's rises above maxima of
  // zero, which the greedy's first round of gain bounds would otherwise read the whole matrix for.
  std::vector<facility_location_internal::FastRiseSum> rises_above_zero_;
};

// The shared growing context under this class's name, with gain bounds for float matrices: its
// DisjointGain reads row v and the maxima once and sums the rises in T with four partial sums (see
// SumOfRises in functions/facility_location_internal.h), and each addition re-forms the value from
// scratch so that it matches AssignContext bit for bit.
template <class T>
class FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal
    : public HardFacilityLocationGrowingContextBase<FacilityLocationFunction<T>> {
 public:
  using HardFacilityLocationGrowingContextBase<
      FacilityLocationFunction<T>>::HardFacilityLocationGrowingContextBase;

  // Offered for float matrices: the same rises summed by a wide, unordered float sum, widened by a
  // proven bound on its distance from DisjointGain's (see facility_location_gain_bounds.cc). While
  // every maximum is zero (the empty set), a row's sum comes from the pass that wrote the matrix
  // where the function has it.
  bool OffersDisjointGainBounds() const override;
  bool DisjointGainBounds(int v, const Set& S, double* lower, double* upper) const override;
};

// The shared shrinking context under this class's name.
template <class T>
class FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContextExternal
    : public HardFacilityLocationShrinkingContextBase<FacilityLocationFunction<T>> {
 public:
  using HardFacilityLocationShrinkingContextBase<
      FacilityLocationFunction<T>>::HardFacilityLocationShrinkingContextBase;
};

template <class T>
class FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContext
    : public SetFunction::DerivedSetFunctionGrowingContext<
          FacilityLocationFunction<T>,
          typename FacilityLocationFunction<T>::FacilityLocationFunctionGrowingContextExternal,
          UnorderedHashSet> {
 public:
  explicit FacilityLocationFunctionGrowingContext(const FacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionGrowingContext<
            FacilityLocationFunction<T>, FacilityLocationFunctionGrowingContextExternal, UnorderedHashSet>(
            function) {}
  ~FacilityLocationFunctionGrowingContext() override = default;
};

template <class T>
class FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContext
    : public SetFunction::DerivedSetFunctionShrinkingContext<
          FacilityLocationFunction<T>,
          typename FacilityLocationFunction<T>::FacilityLocationFunctionShrinkingContextExternal,
          UnorderedHashSet> {
 public:
  explicit FacilityLocationFunctionShrinkingContext(const FacilityLocationFunction<T>* function)
      : SetFunction::DerivedSetFunctionShrinkingContext<
            FacilityLocationFunction<T>, FacilityLocationFunctionShrinkingContextExternal, UnorderedHashSet>(
            function) {}
  ~FacilityLocationFunctionShrinkingContext() override = default;
};

namespace facility_location_internal {

// The column maxima of a rows x cols row-major block (rows >= 1): row 0's entries, then each later
// row's entry where it is strictly larger (so NaN never replaces a maximum, and a NaN in row 0
// stays). Walks the rows front to back with the maxima held in cache.
template <class T>
void ColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima);

// The column maxima and the value check of the dense constructors in one streaming pass over the
// block (rows >= 1): the first negative, infinite or NaN entry is sent, with its row and column,
// through the library's check, which throws its std::invalid_argument; the maxima are only
// meaningful when nothing was refused.
template <class T>
void CheckDenseMatrixValuesAndColumnMaxima(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima);

// A value as an error message prints it: the sign of a NaN is an accident of the arithmetic that
// made it, so every NaN reads "nan".
inline double ShownInMessage(double value) { return std::isnan(value) ? std::fabs(value) : value; }

// The value of a set from its per-concept maxima: their double sum in concept order.
template <class T>
double SumInDouble(const std::vector<T>& values) {
  double sum = 0.0;
  for (const T x : values) sum += static_cast<double>(x);
  return sum;
}

// The same sum over `count` values in a block.
template <class T>
double SumInDouble(const T* values, Eigen::Index count) {
  double sum = 0.0;
  for (Eigen::Index j = 0; j < count; ++j) sum += static_cast<double>(values[j]);
  return sum;
}

// The column rule of the shrinking states: a value equal to the maximum becomes the second maximum.
// `second` may be wider than T (the soft sparse records keep it in double).
template <class T, class S>
void UpdateMaxAndSecond(T x, T& maximum, S& second) {
  if (x > maximum) {
    second = static_cast<S>(maximum);
    maximum = x;
  } else if (x > second) {
    second = static_cast<S>(x);
  }
}

// True for the entries the constructors refuse: negative (-Inf included), +Inf or NaN. A NaN would
// never become a maximum, yet make its row's singleton value NaN. (Only a refused entry is sent
// through the library's check, which reads NaN as infinite, as the dispersion functions' check does.)
template <class T>
bool Rejected(T x) {
  return !(x >= 0 && x <= std::numeric_limits<T>::max());
}

// Whether any of the `count` values at `values` is Rejected, four at a time: a scan cheap enough to
// ride on another pass over a block's rows.
bool AnyRejected(const float* values, Eigen::Index count);

// The check record of every constructor from a matrix: negative and infinite entries are refused
// (a minus infinity is reported as negative, a NaN as infinite), and a refusal throws.
matrixio::MatrixValueCheckSpec ConstructorValueCheck();

// The checks that every facility location class shares (the set, element and context checks
// are in set_argument_checks.h). Each error is located at the caller's file, function and line, which the
// caller passes on.
struct SourceLocation {
  const char* file;
  const char* function;
  unsigned long line;
};

// The constructors' pass over a rows x cols block (rows >= 0): the column maxima, with the value check
// in the same pass where values are checked on construction. A refused value is raised nested in
// `matrix_message`, located at `where`. Where values are checked and `summary` describes the block,
// both come from it instead, with the same results and messages.
template <class T>
void ColumnMaximaOnConstruction(const T* data, Eigen::Index rows, Eigen::Index cols, T* maxima,
                                const char* matrix_message, const SourceLocation& where,
                                const FacilityLocationMatrixSummary<T>* summary = nullptr);

// "Invalid matrix view, (rows,cols)=(%ld,%ld) must be non-negative with non-null data." unless the
// shape of a view of the caller's memory is non-negative and its data non-null when it has entries.
void CheckMatrixViewShape(const void* data, Eigen::Index rows, Eigen::Index cols,
                          const SourceLocation& where);
// "Invalid argument, must have softness_value (=%e) > 0." unless the softness is finite and > 0 with
// a finite reciprocal: NaN, +Inf and a subnormal softness would make every value NaN or infinite.
void CheckSoftnessValue(double softness_value, const SourceLocation& where);
// A normalisation constant 1/f(V) needs a finite f(V) > 0 whose reciprocal is finite; a NaN,
// infinite or subnormal one would make every value NaN, 0 or infinite.
inline bool IsUsableGroundSetValue(double value) { return normalizer_checks::HasFiniteReciprocal(value); }
// 1/value, or "Invalid matrix, f(V) = %g <= 0." (NaN printed as nan) when the value is not usable.
double NormalizationConstantFor(double value, const SourceLocation& where);
// The same for a soft form, whose f(V) scales its log-sum-exp terms by the softness: with the column
// maxima's sum refused before when it overflows, an f(V) of +inf is the softness's doing, and is
// refused with "Invalid softness_value (=%e), f(V) overflows double." naming it.
double SoftNormalizationConstantFor(double value, double softness_value, const SourceLocation& where);

// The name of T as the overflow message gives it.
template <class T>
constexpr const char* TypeName() {
  return std::is_same_v<T, float> ? "float" : "double";
}

// Every value, gain and loss of a facility location function over a non-negative matrix sums, per
// concept, a term that is at most the concept's column maximum; when the column maxima themselves sum
// past the largest number of the type the function adds them in, f(V) and the gains would be
// infinite. Throws "Invalid %s matrix, the sum of its column maxima overflows %s." with the matrix's
// kind ("facility location", "sparse facility location", ...) and the type.
[[noreturn]] void ThrowColumnMaximaSumOverflow(const char* matrix, const char* type,
                                               const SourceLocation& where);

// The hard constructors' normaliser from the column maxima of a matrix that passed the value check
// (`count` of them, non-negative): f(V) is their sum in T by the matrix library, the value
// EvaluateGroundSet gives, and goes to *ground_set_sum. Refused, located at `where`, with
// ThrowColumnMaximaSumOverflow's text when f(V) or a sum bounded by the maxima overflows, then, unless
// skip_normalization, with "Invalid possibly all zero or negative matrix, f(V) = %g <= 0." when f(V)
// has no finite reciprocal. Returns 1 / f(V), or 1 with skip_normalization.
template <class T>
double HardNormalizationConstant(const T* maxima, Eigen::Index count, bool skip_normalization,
                                 const SourceLocation& where, T* ground_set_sum);

}  // namespace facility_location_internal

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_FACILITYLOCATIONFUNCTION_H
