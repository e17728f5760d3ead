/*
 * Computes a smoothed sum of column maxima over a dense matrix whose rows are the elements and
 * whose columns are the concepts. For a set S a concept contributes softness * log(1 + the sum
 * over S of exp(entry / softness)), held as a maximum plus the log of exponentials shifted by that
 * maximum; the 1 makes the empty set worth 0. Set evaluations go through the sfl helpers, which
 * start from the matrix, while the contexts keep the maxima and shifted sums per concept between
 * calls. A context must be assigned before its gains or losses mean anything.
 */
#include "functions/SoftFacilityLocationFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "functions/soft_facility_location_internal.h"
#include "io/DenseMatrixIO.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace sfl = soft_facility_location_internal;

namespace {

// Describes the dense matrix to the sfl helpers by its data pointer and column count.
template <class T>
sfl::DenseSoftRows<T> RowsOf(const SoftFacilityLocationFunction<T>& f) {
  return sfl::DenseSoftRows<T>(f.MatrixView().data(), f.MatrixView().cols());
}

}  // namespace

// The three scalars are filled in by position, so their order here must match the members of
// sfl::Scales.
template <class T>
sfl::Scales SoftFacilityLocationFunction<T>::Scales() const {
  return sfl::Scales{inverse_softness_, softness_value_, normalization_constant_};
}

// Construction.

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(int ground_set_size, int number_of_concepts,
                                                              double softness_value) {
  if (ground_set_size < 1) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, ground_set_size=%d.", ground_set_size));
  }
  if (number_of_concepts < 1) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number_of_concepts=%d.", number_of_concepts));
  }
  // Only the softness is set up here; ComputeNormalizationConstant is not run for the zero matrix.
  // With every entry 0, Evaluate(v) still comes to softness * log 2 per concept before
  // normalization, not to 0.
  CheckAndAssignSoftnessValue(softness_value);
  Matrix zeros = Matrix::Zero(ground_set_size, number_of_concepts);
  matrix_.SwapOwned(zeros);
}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(const Matrix& matrix, bool skip_normalization,
                                                              double softness_value)
    : matrix_(matrix) {
  // The softness has to come first: ComputeNormalizationConstant evaluates the whole ground set,
  // which reads both softness_value_ and inverse_softness_.
  CheckAndAssignSoftnessValue(softness_value);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(Matrix&& matrix, bool skip_normalization,
                                                              double softness_value) {
  // The checks travel as a callback. They read the data through matrix_.View(), so they depend on
  // matrix_ already showing the new matrix when the callback runs.
  matrix_.TakeStorageChecked(matrix, [&] {
    CheckAndAssignSoftnessValue(softness_value);
    ComputeNormalizationConstant(skip_normalization);
  });
}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(const Eigen::Map<Matrix>& view,
                                                              bool skip_normalization,
                                                              double softness_value) {
  // The map itself is not kept, only its pointer and dimensions are passed on. This must precede
  // ComputeNormalizationConstant, which reads the matrix through matrix_.View().
  matrix_.ViewCallerMemory(view.data(), view.rows(), view.cols(), {__FILE_NAME__, __func__, __LINE__});
  CheckAndAssignSoftnessValue(softness_value);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(const Eigen::Map<const Matrix>& view,
                                                              bool skip_normalization,
                                                              double softness_value) {
  matrix_.ViewCallerMemory(view.data(), view.rows(), view.cols(), {__FILE_NAME__, __func__, __LINE__});
  CheckAndAssignSoftnessValue(softness_value);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(const T* data, int rows, int cols,
                                                              bool skip_normalization,
                                                              double softness_value) {
  matrix_.ViewCallerMemory(data, rows, cols, {__FILE_NAME__, __func__, __LINE__});
  CheckAndAssignSoftnessValue(softness_value);
  ComputeNormalizationConstant(skip_normalization);
}

// The matrix holder carries the copy and move rules; the function adds only its scalars.
template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(const SoftFacilityLocationFunction& other) =
    default;
template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunction(SoftFacilityLocationFunction&& other) noexcept =
    default;
template <class T>
SoftFacilityLocationFunction<T>& SoftFacilityLocationFunction<T>::operator=(
    const SoftFacilityLocationFunction& other) = default;
template <class T>
SoftFacilityLocationFunction<T>& SoftFacilityLocationFunction<T>::operator=(
    SoftFacilityLocationFunction&& other) noexcept = default;
template <class T>
SoftFacilityLocationFunction<T>::~SoftFacilityLocationFunction() = default;

// The check runs before either field changes. The two fields must be set together, since
// evaluations scale entries by the inverse and scale the logs back by the softness: a softness of
// 0.5 stores an inverse of 2.
template <class T>
void SoftFacilityLocationFunction<T>::CheckAndAssignSoftnessValue(double softness_value) {
  facility_location_internal::CheckSoftnessValue(softness_value, {__FILE_NAME__, __func__, __LINE__});
  softness_value_ = softness_value;
  inverse_softness_ = 1.0 / softness_value;
}

// Validates the matrix and sets the constant by which every value is multiplied. Needs the matrix
// and the softness in place.
template <class T>
void SoftFacilityLocationFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  const View& view = matrix_.View();
  const Eigen::Index rows = view.rows();
  const Eigen::Index cols = view.cols();
  // The column maxima, from the value check's pass: EvaluateGroundSet sums them in T, and every
  // other value, gain and loss adds per concept at most its column maximum, in double in concept
  // order, so that these two sums bound every sum of maxima the function forms (rounding to nearest
  // is monotone).
  Eigen::Array<T, 1, Eigen::Dynamic> maxima(rows > 0 ? cols : 0);
  facility_location_internal::ColumnMaximaOnConstruction(view.data(), rows, cols, maxima.data(),
                                                         "Invalid soft facility location matrix.",
                                                         {__FILE_NAME__, __func__, __LINE__});
  // Both sums are tested because they can differ: for float, two column maxima of 3e38 add up to
  // infinity in T, while the double sum is a finite 6e38.
  if (std::isinf(maxima.sum()) ||
      std::isinf(facility_location_internal::SumInDouble(maxima.data(), maxima.size()))) {
    facility_location_internal::ThrowColumnMaximaSumOverflow("soft facility location",
                                                             facility_location_internal::TypeName<T>(),
                                                             {__FILE_NAME__, __func__, __LINE__});
  }
  // EvaluateGroundSet multiplies by this constant, so it must be 1 for the call below to return
  // the unnormalized value. When normalization is skipped, the 1 stays.
  normalization_constant_ = 1.0;
  if (skip_normalization) return;
  normalization_constant_ = facility_location_internal::SoftNormalizationConstantFor(
      this->EvaluateGroundSet(), softness_value_, {__FILE_NAME__, __func__, __LINE__});
}

// Evaluation.

template <class T>
void SoftFacilityLocationFunction<T>::CheckElement(int v, const char* function) const {
  // The caller's __func__ is handed through, so that the error names the operation that was called
  // and not this helper.
  set_argument_checks::RefuseInvalidElement(v, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

// f({v}) needs no maximum: for one entry, log(1 + e^x) equals x + log1p(e^-x). The second form
// keeps a large x from overflowing: at x = 1000, e^x is infinite in double, while this gives 1000
// + log1p(0) = 1000. With softness 0.5 an entry of 1 becomes x = 2, the sum 2.1269 and the value
// 1.0635 before normalization.
template <class T>
double SoftFacilityLocationFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  const T* row = Row(v);
  double sum = 0.0;
  for (Eigen::Index j = 0; j < matrix_.View().cols(); ++j) {
    const double x = static_cast<double>(row[j]) * inverse_softness_;
    sum += x + std::log1p(std::exp(-x));
  }
  return (sum * softness_value_) * normalization_constant_;
}

template <class T>
double SoftFacilityLocationFunction<T>::Evaluate(const Set& S) const {
  return sfl::Evaluate(*this, RowsOf(*this), S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftFacilityLocationFunction<T>::EvaluateUnion(int v, const Set& S) const {
  return sfl::EvaluateUnion(*this, RowsOf(*this), v, S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftFacilityLocationFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  // The flag selects the combination: true for the union, false in EvaluateAfterSubtraction for
  // the difference.
  return sfl::EvaluateOfTwoSets(*this, A, B, true, {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  return sfl::EvaluateAfterSubtraction(*this, RowsOf(*this), S, v, Scales(),
                                       {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  return sfl::EvaluateOfTwoSets(*this, A, B, false, {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftFacilityLocationFunction<T>::Gain(int v, const Set& S) const {
  return sfl::Gain(*this, RowsOf(*this), v, S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftFacilityLocationFunction<T>::Loss(int v, const Set& S) const {
  return sfl::Loss(*this, RowsOf(*this), v, S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

// Works on whole rows and in T, whereas Evaluate(v) accumulates in double, so for float the two
// can differ in the last digits even on a matrix with one row. The first pass finds the column
// maxima, the second sums the shifted exponentials.
template <class T>
double SoftFacilityLocationFunction<T>::EvaluateGroundSet() const {
  const View& view = matrix_.View();
  const Eigen::Index n = view.rows();
  const Eigen::Index m = view.cols();
  // Without rows the ground set is the empty set, worth 0. The maxima start from row 0, so they
  // need at least one row.
  if (n == 0) return 0.0;
  if (m == 0) return (0.0 * softness_value_ + 0.0) * normalization_constant_;
  using RowVector = Eigen::Array<T, 1, Eigen::Dynamic>;
  const T r = static_cast<T>(inverse_softness_);
  // Column maxima from row 0 on, without a floor at 0.
  RowVector maxima(m);
  // The maxima must be final before any exponential is formed, because every row is shifted by the
  // same maximum; this is why the matrix is read twice.
  facility_location_internal::ColumnMaxima(view.data(), n, m, maxima.data());
  // Whole packets of columns take the vectorised exp and log, the rest the C library's.
  RowVector sums = RowVector::Zero(m);
  // After the shift no exponent is above 0, so each term is at most 1 and cannot overflow. The row
  // that holds a column's maximum adds exactly 1 there.
  for (Eigen::Index i = 0; i < n; ++i) sums += ((view.row(i).array() - maxima) * r).exp();
  const T maxima_sum = maxima.sum();
  // The first term is the constant 1 of the formula, shifted like the rows: exp(0 - maximum).
  const T log_sum = ((-maxima * r).exp() + sums).log().sum();
  // One column with entries 1 and 3 and softness 1: maximum 3, shifted sum e^-3 + e^-2 + 1 =
  // 1.1851, log 0.1698, so 3.1698 before normalization, which is log(1 + e + e^3).
  return (static_cast<double>(log_sum) * softness_value_ + static_cast<double>(maxima_sum)) *
         normalization_constant_;
}

template <class T>
std::string SoftFacilityLocationFunction<T>::Description() const {
  return fmt::format("Soft Dense FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void SoftFacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  matrixio::WriteMatrixToFile<T>(matrix_.View(), filename, false);
}

// Context factories: every context leaves its factory assigned.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SoftFacilityLocationFunction<T>::MakeGrowingContextExternal() const {
  // A growing context starts with nothing selected; going through the overload for S leaves a
  // single place where the context is made.
  return MakeGrowingContextExternal(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SoftFacilityLocationFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<SoftFacilityLocationFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SoftFacilityLocationFunction<T>::MakeGrowingContext()
    const {
  return MakeGrowingContext(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> SoftFacilityLocationFunction<T>::MakeGrowingContext(
    const Set& S) const {
  return MakeAssignedContext<SoftFacilityLocationFunctionGrowingContext>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SoftFacilityLocationFunction<T>::MakeShrinkingContextExternal() const {
  // A shrinking context only loses elements, so its default start is the full ground set.
  return MakeShrinkingContextExternal(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SoftFacilityLocationFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<SoftFacilityLocationFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SoftFacilityLocationFunction<T>::MakeShrinkingContext() const {
  return MakeShrinkingContext(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SoftFacilityLocationFunction<T>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<SoftFacilityLocationFunctionShrinkingContext>(this, S);
}

// Growing context.

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContextExternal::
    SoftFacilityLocationFunctionGrowingContextExternal(const SoftFacilityLocationFunction<T>* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      concept_exp_sums_(static_cast<size_t>(function->NumberOfConcepts()), 0.0),
      function_(function) {}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContextExternal::
    ~SoftFacilityLocationFunctionGrowingContextExternal() = default;

// Rebuilds the state from the rows of S and replaces the zeros left by the constructor. Those
// zeros do not describe the empty set, whose exponential sums are 1.
template <class T>
void SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  // The typed null pointer asks for no second maxima: a set that only grows never has to fall back
  // to a runner-up.
  unnormalized_value_ = sfl::AssignConceptVectors(RowsOf(*function_), S, function_->Scales(), concept_maxima_,
                                                  static_cast<std::vector<T>*>(nullptr), concept_exp_sums_);
}

// The set argument is ignored: the gain is measured against the maxima and sums held by the
// context. The caller's set must therefore be the one the context was last brought to, and v must
// be outside it.
template <class T>
double SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  const size_t m = concept_maxima_.size();
  if (m == 0) return 0.0;
  const double r = function_->inverse_softness_;
  const T* row = function_->Row(v);
  // The gain is kept in two parts, the change of the logs and the rise of the maxima. If a concept
  // holds the entry 1 and v brings 3, at softness 1, the maximum rises by 2 while the log goes
  // from 0.3133 to 0.1698, a gain of 1.8566. The log part alone can thus be negative.
  double logs = 0.0;
  double rises = 0.0;
  for (size_t j = 0; j < m; ++j)
    logs += sfl::LogRiseOfEntry(row[j], concept_maxima_[j], concept_exp_sums_[j], r, rises);
  return (logs * function_->softness_value_ + rises) * function_->normalization_constant_;
}

// Enters v's row into every concept, then sums the value anew from the updated state instead of
// adding a gain to the old value, so rounding errors of successive gains do not pile up in it.
// Calling it for an element already in the state would enter its row a second time. The result
// tells whether AddEntry reported true for some concept, not whether v was added.
template <class T>
bool SoftFacilityLocationFunction<
    T>::SoftFacilityLocationFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                   bool also_insert) {
  function_->CheckElement(v, __func__);
  const size_t m = concept_maxima_.size();
  const double r = function_->inverse_softness_;
  const T* row = function_->Row(v);
  double logs = 0.0;
  double maxima_sum = 0.0;
  bool raised = false;
  for (size_t j = 0; j < m; ++j) {
    // The |= does not short-circuit: AddEntry must run for every concept, even after one has
    // already reported true. The log below needs the sum it has just updated.
    raised |= sfl::AddEntry(row[j], concept_maxima_[j], concept_exp_sums_[j], r);
    logs += std::log(concept_exp_sums_[j]);
    maxima_sum += static_cast<double>(concept_maxima_[j]);
  }
  // Stored without the normalization constant, unlike the result of DisjointGain, which includes
  // it.
  unnormalized_value_ = m == 0 ? 0.0 : logs * function_->softness_value_ + maxima_sum;
  // The state has moved to S with v in either case. A caller that passes false has to insert v
  // itself before S is used with this context again.
  if (also_insert) S.insert(v);
  return raised;
}

// Shrinking context.

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal::
    SoftFacilityLocationFunctionShrinkingContextExternal(const SoftFacilityLocationFunction<T>* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      concept_second_maxima_(static_cast<size_t>(function->NumberOfConcepts()), T(0)),
      concept_exp_sums_(static_cast<size_t>(function->NumberOfConcepts()), 0.0),
      function_(function) {}

template <class T>
SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal::
    ~SoftFacilityLocationFunctionShrinkingContextExternal() = default;

template <class T>
void SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal::AssignContext(
    const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  // Here the second maxima are filled as well: when the element holding a concept's maximum
  // leaves, the runner-up has to take its place.
  unnormalized_value_ = sfl::AssignConceptVectors(RowsOf(*function_), S, function_->Scales(), concept_maxima_,
                                                  &concept_second_maxima_, concept_exp_sums_);
}

// Mirrors DisjointGain, with the fall of the maxima in place of their rise, but S is really read
// here. That v belongs to S is a precondition and is not tested.
template <class T>
double SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set& S) const {
  function_->CheckElement(v, __func__);
  // A sum worn down to v's own term is summed anew from the rows of S's other members: a set over
  // another ground set could name rows that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  const size_t m = concept_maxima_.size();
  if (m == 0) return 0.0;
  const double r = function_->inverse_softness_;
  const sfl::DenseSoftRows<T> rows = RowsOf(*function_);
  const T* row = function_->Row(v);
  double logs = 0.0;
  double falls = 0.0;
  for (size_t j = 0; j < m; ++j) {
    // v holds the maximum, alone (the rest is shifted to the second maximum) or shared.
    const T s2 = concept_second_maxima_[j];
    // The equality test is exact, which works because maxima and entries are both of type T. The
    // rest sum is passed as a callable, so the scan over S's other members happens only if the
    // helper asks for it. The fall of the maximum is collected in falls.
    logs += sfl::LogFallOfEntry(row[j] == concept_maxima_[j], row[j], concept_maxima_[j], s2,
                                concept_exp_sums_[j], r, falls,
                                [&] { return sfl::RestSum(rows, S, v, j, s2, r); });
  }
  return (logs * function_->softness_value_ + falls) * function_->normalization_constant_;
}

// Takes v's row out of every concept and sums the value anew. S must match the context's state on
// entry, because both the size test and the recomputations rely on it. Unlike the growing
// counterpart, the result is true whenever the call returns.
template <class T>
bool SoftFacilityLocationFunction<T>::SoftFacilityLocationFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  function_->CheckElement(v, __func__);
  // The recomputations read the rows of S's members: a set over another ground set could name rows
  // that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  const size_t m = concept_maxima_.size();
  // With v in S by precondition, a size of 1 means that v is the last member. The state is then
  // set to that of the empty set directly, which leaves no rounding residue from a subtraction.
  if (S.size() == 1) {
    std::fill(concept_maxima_.begin(), concept_maxima_.end(), T(0));
    std::fill(concept_second_maxima_.begin(), concept_second_maxima_.end(), T(0));
    // For the empty set only the formula's constant 1 remains, with a maximum of 0: exp(0) = 1,
    // whose log is 0, in agreement with the value set below.
    std::fill(concept_exp_sums_.begin(), concept_exp_sums_.end(), 1.0);
    unnormalized_value_ = 0.0;
    if (also_remove) S.remove(v);
    return true;
  }
  const double r = function_->inverse_softness_;
  const sfl::DenseSoftRows<T> rows = RowsOf(*function_);
  const T* row = function_->Row(v);
  double logs = 0.0;
  double maxima_sum = 0.0;
  for (size_t j = 0; j < m; ++j) {
    // S still contains v at this point, so v is passed along with it. The callable gives the
    // helper the entry of any member u in this concept, for sums or maxima that must be recomputed
    // from the rows.
    sfl::RemoveEntry(
        row[j], concept_maxima_[j], concept_second_maxima_[j], concept_exp_sums_[j], r, S, v,
        [&](int u) { return rows.Entry(u, j); }, false);
    logs += std::log(concept_exp_sums_[j]);
    maxima_sum += static_cast<double>(concept_maxima_[j]);
  }
  // Like the growing context's value, this leaves out the normalization constant.
  unnormalized_value_ = m == 0 ? 0.0 : logs * function_->softness_value_ + maxima_sum;
  // The removal waits until the loop is done, since every RemoveEntry call receives S. A caller
  // that passes false must remove v itself before the next call, or S no longer matches the state.
  if (also_remove) S.remove(v);
  return true;
}

// The member definitions live in this source file, so other files can link only against the types
// instantiated here; a further entry type needs its own line.
template class SoftFacilityLocationFunction<float>;
template class SoftFacilityLocationFunction<double>;

}  // namespace tarnella
