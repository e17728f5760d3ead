/*
 * Evaluates soft facility location over a sparse matrix, in which a missing entry counts as
 * similarity 0. Such an entry still adds a term to its concept's sum, exp(-m/s) once shifted by
 * the concept's maximum m, so an element touches even the concepts it has no entry in. Single
 * evaluations pass the rows and the scales to helpers shared with other soft forms. The contexts
 * keep a record per concept and the total that an element with no entries would gain or lose; a
 * query corrects that total at v's stored entries, while a change walks through every concept.
 * Queries and changes expect the set the context was last brought to.
 */
#include "functions/SoftSparseFacilityLocationFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "functions/soft_facility_location_internal.h"
#include "io/SparseMatrixIO.h"
#include "sets/RangeSet.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace sfl = soft_facility_location_internal;
using facility_location_internal::SparseRow;

namespace {

// The double nearest to ln 2: the term of a concept that one element has no entry in, alone.
constexpr double kLogTwo = 0.6931471805599453;

// Builds the row access that the shared evaluations take. It is made anew at each call, so nothing
// extra has to be kept in step when the matrix is assigned over.
template <class T>
sfl::SparseSoftRows<T> RowsOf(const SoftSparseFacilityLocationFunction<T>& f) {
  return sfl::SparseSoftRows<T>(f.SparseMatrix());
}

}  // namespace

// The braces fill Scales by position and all three values are doubles, so a swapped order would
// still compile: 1/s, then s, then c. c is read at the time of the call, which
// ComputeNormalizationConstant relies on.
template <class T>
sfl::Scales SoftSparseFacilityLocationFunction<T>::Scales() const {
  return sfl::Scales{inverse_softness_, softness_value_, normalization_constant_};
}

// Construction.

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunction(Matrix&& matrix,
                                                                          bool skip_normalization,
                                                                          double softness_value)
    : SoftSparseFacilityLocationFunction(static_cast<const Matrix&>(matrix), skip_normalization,
                                         softness_value) {}

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunction(const Matrix& matrix,
                                                                          bool skip_normalization,
                                                                          double softness_value)
    : sparse_matrix_(matrix) {
  // The softness has to be in place first: normalising evaluates f(V), which already uses s and
  // 1/s.
  CheckAndAssignSoftnessValue(softness_value);
  ComputeNormalizationConstant(skip_normalization);
}

// The constant is copied along with the matrix it was computed from, so neither the checks nor the
// evaluation of f(V) run again.
template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunction(
    const SoftSparseFacilityLocationFunction& other)
    : sparse_matrix_(other.sparse_matrix_),
      softness_value_(other.softness_value_),
      inverse_softness_(other.inverse_softness_),
      normalization_constant_(other.normalization_constant_) {}

// A context holds a pointer to its function and records computed from the matrix of that time.
// After an assignment to the function, its contexts must be assigned again before they are used.
template <class T>
SoftSparseFacilityLocationFunction<T>& SoftSparseFacilityLocationFunction<T>::operator=(
    const SoftSparseFacilityLocationFunction& other) {
  if (this != &other) {
    sparse_matrix_ = other.sparse_matrix_;
    softness_value_ = other.softness_value_;
    inverse_softness_ = other.inverse_softness_;
    normalization_constant_ = other.normalization_constant_;
  }
  return *this;
}

template <class T>
SoftSparseFacilityLocationFunction<T>::~SoftSparseFacilityLocationFunction() = default;

template <class T>
void SoftSparseFacilityLocationFunction<T>::CheckAndAssignSoftnessValue(double softness_value) {
  // The check comes before both stores, so a refused value never reaches the division.
  facility_location_internal::CheckSoftnessValue(softness_value, {__FILE_NAME__, __func__, __LINE__});
  softness_value_ = softness_value;
  inverse_softness_ = 1.0 / softness_value;
}

template <class T>
void SoftSparseFacilityLocationFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  facility_location_internal::CheckSparseFacilityLocationMatrix(sparse_matrix_,
                                                                {__FILE_NAME__, __func__, __LINE__});
  // Every sum of maxima, rises and drops is formed afresh in double in concept order, so it stays
  // below the double sum of the column maxima; float entries cannot make that overflow (under 2^31
  // concepts of at most FLT_MAX each stay below 2^159).
  if (std::is_same_v<T, double> &&
      std::isinf(facility_location_internal::SumOfSparseColumnMaxima(sparse_matrix_))) {
    facility_location_internal::ThrowColumnMaximaSumOverflow("soft sparse facility location", "double",
                                                             {__FILE_NAME__, __func__, __LINE__});
  }
  // Evaluate multiplies by this constant, so it must be 1 while f(V) is measured, or the result
  // would be scaled twice. It is also the final value when normalisation is skipped.
  normalization_constant_ = 1.0;
  if (skip_normalization) return;
  // Evaluate is virtual, but during construction the call resolves to this class's own version.
  // The matrix check above has to come first, as this reads every row.
  normalization_constant_ = facility_location_internal::SoftNormalizationConstantFor(
      this->Evaluate(FixedGroundSet(GroundSetSize())), softness_value_, {__FILE_NAME__, __func__, __LINE__});
}

// Evaluation.

template <class T>
void SoftSparseFacilityLocationFunction<T>::CheckElement(int v, const char* function) const {
  set_argument_checks::RefuseInvalidElement(v, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

// f({v}) straight from v's row, without the shared helpers. Each concept contributes log(1 +
// exp(x/s)), which is ln 2 for x = 0, so the concepts without an entry are settled by one
// multiplication and the loop runs over the stored entries alone.
template <class T>
double SoftSparseFacilityLocationFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  const SparseRow<T> row = Row(v);
  double sum = static_cast<double>(NumberOfConcepts() - row.count) * kLogTwo;
  for (int k = 0; k < row.count; ++k) {
    const double t = static_cast<double>(row.values[k]) * inverse_softness_;
    // log(1 + exp(t)) written as t + log(1 + exp(-t)), so a large x/s cannot overflow the
    // exponential. With s = 0.5, an entry of 1 has t = 2 and gives 2 + 0.1269 = 2.1269. A stored 0
    // gives ln 2, the same as a missing entry.
    sum = sum + (t + std::log1p(std::exp(-t)));
  }
  return (sum * softness_value_) * normalization_constant_;
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::Evaluate(const Set& S) const {
  return sfl::Evaluate(*this, RowsOf(*this), S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateUnion(int v, const Set& S) const {
  return sfl::EvaluateUnion(*this, RowsOf(*this), v, S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  // The flag selects the union; the same helper called with false serves the difference of two
  // sets in EvaluateAfterSubtraction.
  return sfl::EvaluateOfTwoSets(*this, A, B, true, {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  return sfl::EvaluateAfterSubtraction(*this, RowsOf(*this), S, v, Scales(),
                                       {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  return sfl::EvaluateOfTwoSets(*this, A, B, false, {__FILE_NAME__, __func__, __LINE__});
}

// Nothing is kept between calls, so each one starts again from S. For many gains over one set, the
// growing context's DisjointGain needs only v's stored entries.
template <class T>
double SoftSparseFacilityLocationFunction<T>::Gain(int v, const Set& S) const {
  return sfl::Gain(*this, RowsOf(*this), v, S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::Loss(int v, const Set& S) const {
  return sfl::Loss(*this, RowsOf(*this), v, S, Scales(), {__FILE_NAME__, __func__, __LINE__});
}

template <class T>
std::string SoftSparseFacilityLocationFunction<T>::Description() const {
  return fmt::format("Soft Sparse FL, |V|={}, #landmarks={} ", GroundSetSize(), NumberOfConcepts()) +
         SubmodularFunction::Description();
}

template <class T>
void SoftSparseFacilityLocationFunction<T>::WriteDataMatrixToFile(const std::string& filename) const {
  matrixio::WriteSparseMatrixToFile<T>(filename, sparse_matrix_, {});
}

// Context factories: every context leaves its factory assigned.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContextExternal() const {
  // The empty set is given this function's ground set size because AssignContext checks the two
  // against each other. The assignment is needed even for the empty set: a growing context is
  // constructed with absent gains of 0, while the empty set's are ln 2.
  return MakeGrowingContextExternal(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<SoftSparseFacilityLocationFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContext() const {
  return MakeGrowingContext(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContext(const Set& S) const {
  return MakeAssignedContext<SoftSparseFacilityLocationFunctionGrowingContext>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContextExternal() const {
  // Shrinking contexts start from the whole ground set, as removal is their only change.
  return MakeShrinkingContextExternal(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<SoftSparseFacilityLocationFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContext() const {
  return MakeShrinkingContext(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<SoftSparseFacilityLocationFunctionShrinkingContext>(this, S);
}

namespace {

// A context's records for a nonempty S, filled in place by the shared assign, where `absent(record)`
// sets each record's term for an element without an entry there and returns it.
template <class T, class Record, class Seconds, class Absent>
double AssignRecords(const sfl::SparseSoftRows<T>& rows, const Set& S, const sfl::Scales& k, Seconds* seconds,
                     std::vector<Record>& records, double& absent_sum, const Absent& absent) {
  sfl::RecordSums<Record, T> state(records);
  // The callback below only adds, so a total left from an earlier assignment has to be cleared
  // here.
  absent_sum = 0.0;
  // The callback reads the record's sum and null term, so record j must be complete by the time it
  // is called.
  return sfl::AssignConceptSums(rows, S, k, state, seconds,
                                [&](size_t j) { absent_sum += absent(records[j]); });
}

}  // namespace

// Growing context.

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::
    SoftSparseFacilityLocationFunctionGrowingContextExternal(
        const SoftSparseFacilityLocationFunction<T>* function)
    : concept_records_(static_cast<size_t>(function->NumberOfConcepts()),
                       GrowingConceptRecord{T(0), 1.0, 1.0, 0.0}),
      function_(function) {}

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::
    ~SoftSparseFacilityLocationFunctionGrowingContextExternal() = default;

// Replaces the whole state, whatever the context held before. The empty set is handled apart
// because AssignRecords expects a nonempty one.
template <class T>
void SoftSparseFacilityLocationFunction<
    T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::AssignContext(const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  if (S.size() == 0) {
    unnormalized_value_ = 0.0;
    // With no elements a concept has m = 0 and a sum of 1, the implicit similarity alone. An
    // element without an entry adds another 1, a rise of log 2 - log 1. Over 3 concepts that makes
    // 2.0794, the sum Evaluate(v) reaches for an empty row.
    absent_gain_sum_ = static_cast<double>(concept_records_.size()) * kLogTwo;
    for (GrowingConceptRecord& record : concept_records_)
      record = GrowingConceptRecord{T(0), 1.0, 1.0, kLogTwo};
    return;
  }
  // The null pointer says that no second maxima are wanted; the cast is there because the template
  // has to deduce a type for it.
  unnormalized_value_ =
      AssignRecords(RowsOf(*function_), S, function_->Scales(), static_cast<std::vector<T>*>(nullptr),
                    concept_records_, absent_gain_sum_, [](GrowingConceptRecord& record) {
                      // An element without an entry has similarity 0, whose shifted term is exp((0
                      // - m)/s), the null term. The absent gain is the rise of the log when that
                      // term joins the sum once more.
                      record.absent_gain = sfl::LogRiseOfTerm(record.null_term, record.concept_exp_sum);
                      return record.absent_gain;
                    });
}

// Takes time in v's stored entries, not in the number of concepts. v must lie outside the
// context's set: the set argument is not read, and a member would be counted as a second copy.
template <class T>
double
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  const double c = function_->inverse_softness_;
  // The concepts v has no entry in are in the absent sum; each stored entry replaces its concept's
  // absent gain by its own.
  double log_sum = absent_gain_sum_;
  // Collects the rises of the maxima, which are in units of similarity, apart from the log rises,
  // which are in units of s.
  double shift_sum = 0.0;
  RowsOf(*function_).ForEachStored(v, [&](size_t j, T x) {
    const GrowingConceptRecord& record = concept_records_[j];
    log_sum +=
        sfl::LogRiseOfEntry(x, record.maximum, record.concept_exp_sum, c, shift_sum) - record.absent_gain;
  });
  // Only the log part is scaled by s. With s = 0.5 and c = 1, take a concept holding one entry of
  // 1, sum 1 + exp(-2) = 1.1353, and a new entry of 2. The maximum rises by 1 and the sum becomes
  // 1 + exp(-2) + exp(-4) = 1.1537, so the gain is 0.5 * 0.0160 + 1 = 1.0080.
  return (log_sum * function_->softness_value_ + shift_sum) * function_->normalization_constant_;
}

// Visits every concept, since even a missing entry enlarges the sum and so changes the absent
// gain. The result tells whether some maximum rose; false does not mean that the context stayed as
// it was.
template <class T>
bool SoftSparseFacilityLocationFunction<
    T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                         bool also_insert) {
  function_->CheckElement(v, __func__);
  const double c = function_->inverse_softness_;
  bool raised = false;
  absent_gain_sum_ = 0.0;
  double log_sum = 0.0;
  double maxima_sum = 0.0;
  auto entries = RowsOf(*function_).EntriesOf(v);
  for (size_t j = 0; j < concept_records_.size(); ++j) {
    GrowingConceptRecord& record = concept_records_[j];
    T x;
    const bool stored = entries.Next(j, x);
    if (!stored) {
      // A similarity of 0 cannot raise a maximum that is floored at 0, so the shift and the null
      // term stay valid and the sum just gains one more null term.
      record.concept_exp_sum = record.concept_exp_sum + record.null_term;
    } else if (sfl::AddEntry(x, record.maximum, record.concept_exp_sum, c)) {
      // The new maximum is x, so the implicit 0 is now shifted by x. Left at its old value, the
      // null term would be too large for every later element without an entry here.
      record.null_term = std::exp(-c * static_cast<double>(x));
      raised = true;
    }
    log_sum += std::log(record.concept_exp_sum);
    maxima_sum += static_cast<double>(record.maximum);
    // Has to follow the updates of both the sum and the null term, which it is computed from.
    record.absent_gain = sfl::LogRiseOfTerm(record.null_term, record.concept_exp_sum);
    absent_gain_sum_ += record.absent_gain;
  }
  unnormalized_value_ = log_sum * function_->softness_value_ + maxima_sum;
  // With also_insert false the caller must insert v itself, or S and the records describe
  // different sets.
  if (also_insert) S.insert(v);
  return raised;
}

// Shrinking context.

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::
    SoftSparseFacilityLocationFunctionShrinkingContextExternal(
        const SoftSparseFacilityLocationFunction<T>* function, bool skip_unchanged_concepts)
    : concept_records_(static_cast<size_t>(function->NumberOfConcepts())),
      function_(function),
      skip_unchanged_concepts_(skip_unchanged_concepts) {
  // Gives each record a sum of 1 for the implicit similarity, so the context describes the empty
  // set until it is assigned.
  AssignEmptySet();
}

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::
    ~SoftSparseFacilityLocationFunctionShrinkingContextExternal() = default;

// The exact state of the empty set, shared by the constructor, by AssignContext and by the removal
// of the last element. The absent loss is 0 here, where the growing context has a gain of ln 2, as
// there is nothing left to remove.
template <class T>
void SoftSparseFacilityLocationFunction<
    T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::AssignEmptySet() {
  absent_loss_sum_ = 0.0;
  unnormalized_value_ = 0.0;
  for (ShrinkingConceptRecord& record : concept_records_)
    record = ShrinkingConceptRecord{T(0), 1.0, 0.0, 1.0, 0.0};
}

template <class T>
void SoftSparseFacilityLocationFunction<
    T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::AssignContext(const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  if (S.size() == 0) {
    AssignEmptySet();
    return;
  }
  // Lets the shared assign write the second maxima straight into the records, with no separate
  // vector to copy from.
  sfl::FieldOf<ShrinkingConceptRecord, double, &ShrinkingConceptRecord::second_maximum> seconds{
      concept_records_.data(), concept_records_.size()};
  unnormalized_value_ = AssignRecords(RowsOf(*function_), S, function_->Scales(), &seconds, concept_records_,
                                      absent_loss_sum_, [](ShrinkingConceptRecord& record) {
                                        // The fall of the log when one null term leaves the sum.
                                        // Two members without an entry in a concept give m = 0 and
                                        // a sum of 1 + 1 + 1 = 3, so losing one costs log 3 - log
                                        // 2 = 0.4055.
                                        record.absent_loss =
                                            sfl::LogFallOfTerm(record.concept_exp_sum, record.null_term);
                                        return record.absent_loss;
                                      });
}

// v must be a member of S, and S the set the context describes. The total starts as if v had no
// entries; at each stored entry the concept's absent loss is then exchanged for the true one.
template <class T>
double
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set& S) const {
  function_->CheckElement(v, __func__);
  // A sum worn down to v's own term is summed anew from the rows of S's other members: a set over
  // another ground set could name rows that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  const double c = function_->inverse_softness_;
  const sfl::SparseSoftRows<T> rows = RowsOf(*function_);
  double log_sum = absent_loss_sum_;
  double shift_sum = 0.0;
  rows.ForEachStored(v, [&](size_t j, T x) {
    const ShrinkingConceptRecord& record = concept_records_[j];
    // v holds the maximum, alone (the rest is shifted to the second maximum) or shared.
    const T second = static_cast<T>(record.second_maximum);
    // The callback sums the concept again over S without v, for when subtracting v's term would
    // leave too little precision. With s = 0.5, removing 2 from a concept with entries 2 and 1
    // lowers the maximum by 1 and the log by 0.0160, a loss of 1.0080 that mirrors the gain of
    // adding it.
    log_sum += sfl::LogFallOfEntry(x == record.maximum, x, record.maximum, record.second_maximum,
                                   record.concept_exp_sum, c, shift_sum,
                                   [&] { return sfl::RestSum(rows, S, v, j, second, c); }) -
               record.absent_loss;
  });
  return (log_sum * function_->softness_value_ + shift_sum) * function_->normalization_constant_;
}

// Requires v to be in S and S to match the records; membership is not checked. Returns true on
// both paths, whatever happens to the maxima, unlike AddNewElementToContext.
template <class T>
bool SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  function_->CheckElement(v, __func__);
  // The recomputations look entries up in the rows of S's members: a set over another ground set
  // could name rows that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  // The only member is taken to be v. Setting the empty state directly gives exact values, where
  // subtracting terms could leave a rounding residue.
  if (S.size() == 1) {
    AssignEmptySet();
    if (also_remove) S.remove(v);
    return true;
  }
  const double c = function_->inverse_softness_;
  const sfl::SparseSoftRows<T> rows = RowsOf(*function_);
  absent_loss_sum_ = 0.0;
  double log_sum = 0.0;
  double maxima_sum = 0.0;
  auto entries = rows.EntriesOf(v);
  for (size_t j = 0; j < concept_records_.size(); ++j) {
    ShrinkingConceptRecord& record = concept_records_[j];
    T x;
    // The result is dropped, yet x is used below, so Next has to set it for a missing entry as
    // well, where it stands for similarity 0.
    entries.Next(j, x);
    // S still contains v at this point, and v is passed along so that a recomputation over S can
    // leave it out.
    if (sfl::RemoveEntry(
            x, record.maximum, record.second_maximum, record.concept_exp_sum, c, S, v,
            [&](int u) { return rows.Entry(u, j); }, skip_unchanged_concepts_)) {
      // The null term depends on the maximum alone, which RemoveEntry has already updated in the
      // record. The absent loss below reads it, so this has to come first.
      record.null_term = std::exp(-c * static_cast<double>(record.maximum));
    }
    maxima_sum += static_cast<double>(record.maximum);
    log_sum += std::log(record.concept_exp_sum);
    record.absent_loss = sfl::LogFallOfTerm(record.concept_exp_sum, record.null_term);
    absent_loss_sum_ += record.absent_loss;
  }
  // Formed from all concepts rather than by subtracting a loss, so errors in the value itself do
  // not add up over a run of removals.
  unnormalized_value_ = log_sum * function_->softness_value_ + maxima_sum;
  // Comes after the loop because the recomputations read the rows of S's members. With also_remove
  // false the caller must remove v before the next query or change.
  if (also_remove) S.remove(v);
  return true;
}

// The members are defined in this source file, so only these two instantiations can be linked
// against. Another entry type would also need a fresh look at the overflow check in
// ComputeNormalizationConstant, which runs for double alone.
template class SoftSparseFacilityLocationFunction<float>;
template class SoftSparseFacilityLocationFunction<double>;

}  // namespace tarnella
