#include "functions/SoftSparseFacilityLocationFunction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "functions/set_argument_checks.h"
#include "io/SparseMatrixIO.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

using facility_location_internal::SparseRow;
using facility_location_internal::StoredOrZero;
using facility_location_internal::UpdateMaxAndSecond;
using soft_facility_location_internal::LogFallOfSoleMaximum;
using soft_facility_location_internal::LogFallOfTerm;

namespace {

// The double nearest to ln 2: the term of a concept that one element has no entry in, alone.
constexpr double kLogTwo = 0.6931471805599453;

}  // namespace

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
  CheckAndAssignSoftnessValue(softness_value);
  ComputeNormalizationConstant(skip_normalization);
}

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunction(
    const SoftSparseFacilityLocationFunction& other)
    : sparse_matrix_(other.sparse_matrix_),
      softness_value_(other.softness_value_),
      inverse_softness_(other.inverse_softness_),
      normalization_constant_(other.normalization_constant_) {}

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
  facility_location_internal::CheckSoftnessValue(softness_value, {__FILE_NAME__, __func__, __LINE__});
  softness_value_ = softness_value;
  inverse_softness_ = 1.0 / softness_value;
}

template <class T>
void SoftSparseFacilityLocationFunction<T>::ComputeNormalizationConstant(bool skip_normalization) {
  facility_location_internal::CheckSparseFacilityLocationMatrix(sparse_matrix_,
                                                                {__FILE_NAME__, __func__, __LINE__});
  normalization_constant_ = 1.0;
  if (skip_normalization) return;
  normalization_constant_ = facility_location_internal::NormalizationConstantFor(
      this->Evaluate(FixedGroundSet(GroundSetSize())), {__FILE_NAME__, __func__, __LINE__});
}

// Evaluation.

template <class T>
void SoftSparseFacilityLocationFunction<T>::CheckSet(const Set& S, const char* function) const {
  set_argument_checks::RefuseLargerGroundSet(S, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

template <class T>
void SoftSparseFacilityLocationFunction<T>::CheckElement(int v, const char* function) const {
  set_argument_checks::RefuseInvalidElement(v, GroundSetSize(), __FILE_NAME__, function, __LINE__);
}

namespace {

// The per-call state of one concept in the set evaluations.
template <class T>
struct EvaluationRecord {
  T maximum = T(0);
  double null_term = 0.0;
  double exp_sum = 0.0;
};

// The records of the `count` rows that `for_each_row` visits: maxima (floored at 0), null terms
// z = exp(-maximum/s), and exp sums in which every row first counts as absent (z) and each stored
// entry then replaces its row's z by its own shifted term. Returns the double sum of the maxima.
template <class T, class ForEachRow, class RowOf>
double FillRecords(const ForEachRow& for_each_row, const RowOf& row_of, int count, double c,
                   std::vector<EvaluationRecord<T>>& records) {
  for_each_row([&](int i) {
    const SparseRow<T> row = row_of(i);
    for (int k = 0; k < row.count; ++k) {
      EvaluationRecord<T>& record = records[row.columns[k]];
      if (row.values[k] > record.maximum) record.maximum = row.values[k];
    }
  });
  double maxima_sum = 0.0;
  for (EvaluationRecord<T>& record : records) {
    maxima_sum += static_cast<double>(record.maximum);
    record.null_term = std::exp(static_cast<double>(-record.maximum) * c);
    record.exp_sum = record.null_term * static_cast<double>(count);
  }
  for_each_row([&](int i) {
    const SparseRow<T> row = row_of(i);
    for (int k = 0; k < row.count; ++k) {
      EvaluationRecord<T>& record = records[row.columns[k]];
      record.exp_sum =
          (std::exp(static_cast<double>(row.values[k] - record.maximum) * c) - record.null_term) +
          record.exp_sum;
    }
  });
  return maxima_sum;
}

}  // namespace

template <class T>
template <class ForEachRow>
double SoftSparseFacilityLocationFunction<T>::ValueOfRows(const ForEachRow& for_each_row, int count) const {
  std::vector<EvaluationRecord<T>> records(static_cast<size_t>(NumberOfConcepts()));
  const double maxima_sum = FillRecords<T>(
      for_each_row, [this](int i) { return Row(i); }, count, inverse_softness_, records);
  double log_sum = 0.0;
  for (const EvaluationRecord<T>& record : records) log_sum += std::log(record.null_term + record.exp_sum);
  return (maxima_sum + log_sum * softness_value_) * normalization_constant_;
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::Evaluate(int v) const {
  CheckElement(v, __func__);
  const SparseRow<T> row = Row(v);
  double sum = static_cast<double>(NumberOfConcepts() - row.count) * kLogTwo;
  for (int k = 0; k < row.count; ++k) {
    const double t = static_cast<double>(row.values[k]) * inverse_softness_;
    sum = sum + (t + std::log1p(std::exp(-t)));
  }
  return (sum * softness_value_) * normalization_constant_;
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::Evaluate(const Set& S) const {
  if (S.size() == 0) return 0.0;
  if (S.size() == 1) return this->Evaluate(*S.begin());
  CheckSet(S, __func__);
  return ValueOfRows(
      [&](const auto& visit) {
        for (const int i : S) visit(i);
      },
      S.size());
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateUnion(int v, const Set& S) const {
  if (S.size() == 0) return this->Evaluate(v);
  if (S.contains(v)) return this->Evaluate(S);
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  return ValueOfRows(
      [&](const auto& visit) {
        for (const int i : S) visit(i);
        visit(v);
      },
      S.size() + 1);
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return this->Evaluate(S);
  return ValueOfRows(
      [&](const auto& visit) {
        for (const int i : S) {
          if (i != v) visit(i);
        }
      },
      S.size() - 1);
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (S.contains(v)) return 0.0;
  const double c = inverse_softness_;
  std::vector<EvaluationRecord<T>> records(static_cast<size_t>(NumberOfConcepts()));
  FillRecords<T>(
      [&](const auto& visit) {
        for (const int i : S) visit(i);
      },
      [this](int i) { return Row(i); }, S.size(), c, records);
  // One log ratio per concept, (D_j + v's shifted term) / D_j with D_j = 1 + the sum over S, all
  // shifted by the maximum; where v's entry is above it, the rise is taken out of the logarithm.
  const SparseRow<T> row = Row(v);
  int k = 0;
  double shift_sum = 0.0;
  double log_sum = 0.0;
  for (size_t j = 0; j < records.size(); ++j) {
    EvaluationRecord<T>& record = records[j];
    const double d = record.exp_sum + record.null_term;
    record.exp_sum = d;
    double term;
    if (k < row.count && row.columns[k] == static_cast<int>(j)) {
      const T x = row.values[k++];
      if (x > record.maximum) {
        shift_sum += static_cast<double>(x - record.maximum);
        term = std::log((std::exp(static_cast<double>(record.maximum - x) * c) * d + 1.0) / d);
      } else {
        term = std::log((std::exp(c * static_cast<double>(x - record.maximum)) + d) / d);
      }
    } else {
      term = std::log((record.null_term + d) / d);
    }
    log_sum += term;
  }
  return (shift_sum + log_sum * softness_value_) * normalization_constant_;
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::RestSum(const Set& S, int v, int j, T maximum) const {
  // Members without a positive entry in j each add exp(0) = 1, as does the null term.
  if (maximum == T(0)) return static_cast<double>(S.size());
  // Elsewhere each of them adds the null term, as does the set's own shift: counted, not summed, so
  // that only the stored entries cost an exp.
  const double c = inverse_softness_;
  double null_terms = 1.0;
  double stored = 0.0;
  for (const int u : S) {
    if (u == v) continue;
    const T y = StoredOrZero(sparse_matrix_, u, j);
    if (y == T(0)) {
      null_terms += 1.0;
    } else {
      stored += std::exp(static_cast<double>(y - maximum) * c);
    }
  }
  return std::exp(-c * static_cast<double>(maximum)) * null_terms + stored;
}

template <class T>
double SoftSparseFacilityLocationFunction<T>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  const double c = inverse_softness_;
  const size_t m = static_cast<size_t>(NumberOfConcepts());
  // Maxima over S and over S \ {v}, both floored at 0.
  std::vector<T> maxima(m, T(0));
  std::vector<T> maxima_without(m, T(0));
  for (const int i : S) {
    const SparseRow<T> row = Row(i);
    for (int k = 0; k < row.count; ++k) {
      const int j = row.columns[k];
      const T x = row.values[k];
      if (x > maxima[j]) maxima[j] = x;
      if (i != v && x > maxima_without[j]) maxima_without[j] = x;
    }
  }
  std::vector<double> null_terms(m);
  std::vector<double> exp_sums(m);
  for (size_t j = 0; j < m; ++j) {
    null_terms[j] = std::exp(-c * static_cast<double>(maxima[j]));
    exp_sums[j] = null_terms[j] * static_cast<double>(S.size());
  }
  for (const int i : S) {
    const SparseRow<T> row = Row(i);
    for (int k = 0; k < row.count; ++k) {
      const int j = row.columns[k];
      exp_sums[j] =
          (std::exp(static_cast<double>(row.values[k] - maxima[j]) * c) - null_terms[j]) + exp_sums[j];
    }
  }
  // One fall of log D_j per concept, D_j / (D_j - v's shifted term), written so that nothing cancels.
  const SparseRow<T> row = Row(v);
  int k = 0;
  double shift_sum = 0.0;
  double log_sum = 0.0;
  for (size_t j = 0; j < m; ++j) {
    const double d = exp_sums[j] + null_terms[j];
    exp_sums[j] = d;
    if (k < row.count && row.columns[k] == static_cast<int>(j)) {
      const T x = row.values[k++];
      if (maxima[j] <= maxima_without[j]) {
        log_sum += LogFallOfTerm(d, std::exp(static_cast<double>(x - maxima[j]) * c));
      } else {
        shift_sum += static_cast<double>(maxima[j] - maxima_without[j]);
        log_sum += LogFallOfSoleMaximum(d, static_cast<double>(maxima[j] - maxima_without[j]) * c, [&] {
          return RestSum(S, v, static_cast<int>(j), maxima_without[j]);
        });
      }
    } else {
      log_sum += LogFallOfTerm(d, null_terms[j]);
    }
  }
  return (log_sum * softness_value_ + shift_sum) * normalization_constant_;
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
  return MakeGrowingContextExternal(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<SoftSparseFacilityLocationFunctionGrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContext() const {
  return MakeGrowingContext(FixedEmptySet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SoftSparseFacilityLocationFunction<T>::MakeGrowingContext(const Set& S) const {
  auto context = std::make_unique<SoftSparseFacilityLocationFunctionGrowingContext>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContextExternal() const {
  return MakeShrinkingContextExternal(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<SoftSparseFacilityLocationFunctionShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContext() const {
  return MakeShrinkingContext(FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SoftSparseFacilityLocationFunction<T>::MakeShrinkingContext(const Set& S) const {
  auto context = std::make_unique<SoftSparseFacilityLocationFunctionShrinkingContext>(this);
  context->AssignContext(S);
  return context;
}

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

template <class T>
void SoftSparseFacilityLocationFunction<
    T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::AssignContext(const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  for (GrowingConceptRecord& record : concept_records_) record.maximum = T(0);
  if (S.size() == 0) {
    unnormalized_value_ = 0.0;
    absent_gain_sum_ = static_cast<double>(concept_records_.size()) * kLogTwo;
    for (GrowingConceptRecord& record : concept_records_) {
      record.null_term = 1.0;
      record.concept_exp_sum = 1.0;
      record.absent_gain = kLogTwo;
    }
    return;
  }
  const double c = function_->inverse_softness_;
  for (const int i : S) {
    const SparseRow<T> row = function_->Row(i);
    for (int k = 0; k < row.count; ++k) {
      GrowingConceptRecord& record = concept_records_[row.columns[k]];
      if (row.values[k] > record.maximum) record.maximum = row.values[k];
    }
  }
  double maxima_sum = 0.0;
  for (GrowingConceptRecord& record : concept_records_) {
    maxima_sum += static_cast<double>(record.maximum);
    record.null_term = std::exp(-c * static_cast<double>(record.maximum));
    record.concept_exp_sum = record.null_term * static_cast<double>(S.size());
  }
  for (const int i : S) {
    const SparseRow<T> row = function_->Row(i);
    for (int k = 0; k < row.count; ++k) {
      GrowingConceptRecord& record = concept_records_[row.columns[k]];
      record.concept_exp_sum +=
          std::exp(static_cast<double>(row.values[k] - record.maximum) * c) - record.null_term;
    }
  }
  absent_gain_sum_ = 0.0;
  double log_sum = 0.0;
  for (GrowingConceptRecord& record : concept_records_) {
    record.concept_exp_sum += record.null_term;
    log_sum += std::log(record.concept_exp_sum);
    record.absent_gain = std::log((record.null_term + record.concept_exp_sum) / record.concept_exp_sum);
    absent_gain_sum_ += record.absent_gain;
  }
  unnormalized_value_ = log_sum * function_->softness_value_ + maxima_sum;
}

template <class T>
double
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::DisjointGain(
    int v, const Set&) const {
  function_->CheckElement(v, __func__);
  const double c = function_->inverse_softness_;
  const SparseRow<T> row = function_->Row(v);
  // The concepts v has no entry in are in the absent sum; each stored entry replaces its concept's
  // absent gain by its own.
  double log_sum = absent_gain_sum_;
  double shift_sum = 0.0;
  for (int k = 0; k < row.count; ++k) {
    const GrowingConceptRecord& record = concept_records_[row.columns[k]];
    const T x = row.values[k];
    const double e = record.concept_exp_sum;
    if (x > record.maximum) {
      shift_sum += static_cast<double>(x - record.maximum);
      log_sum += std::log((std::exp(static_cast<double>(record.maximum - x) * c) * e + 1.0) / e) -
                 record.absent_gain;
    } else {
      log_sum +=
          std::log((std::exp(static_cast<double>(x - record.maximum) * c) + e) / e) - record.absent_gain;
    }
  }
  return (log_sum * function_->softness_value_ + shift_sum) * function_->normalization_constant_;
}

template <class T>
bool SoftSparseFacilityLocationFunction<
    T>::SoftSparseFacilityLocationFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                         bool also_insert) {
  function_->CheckElement(v, __func__);
  const double c = function_->inverse_softness_;
  const SparseRow<T> row = function_->Row(v);
  bool raised = false;
  absent_gain_sum_ = 0.0;
  double log_sum = 0.0;
  double maxima_sum = 0.0;
  int k = 0;
  for (size_t j = 0; j < concept_records_.size(); ++j) {
    GrowingConceptRecord& record = concept_records_[j];
    if (k < row.count && row.columns[k] == static_cast<int>(j)) {
      const T x = row.values[k++];
      if (x > record.maximum) {
        record.concept_exp_sum =
            std::exp(static_cast<double>(record.maximum - x) * c) * record.concept_exp_sum + 1.0;
        record.maximum = x;
        record.null_term = std::exp(-c * static_cast<double>(x));
        raised = true;
      } else {
        record.concept_exp_sum =
            std::exp(static_cast<double>(x - record.maximum) * c) + record.concept_exp_sum;
      }
    } else {
      record.concept_exp_sum = record.concept_exp_sum + record.null_term;
    }
    log_sum += std::log(record.concept_exp_sum);
    maxima_sum += static_cast<double>(record.maximum);
    record.absent_gain = std::log((record.null_term + record.concept_exp_sum) / record.concept_exp_sum);
    absent_gain_sum_ += record.absent_gain;
  }
  unnormalized_value_ = log_sum * function_->softness_value_ + maxima_sum;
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
  AssignEmptySet();
}

template <class T>
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::
    ~SoftSparseFacilityLocationFunctionShrinkingContextExternal() = default;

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
  for (ShrinkingConceptRecord& record : concept_records_) {
    record.maximum = T(0);
    record.second_maximum = 0.0;
  }
  const double c = function_->inverse_softness_;
  for (const int i : S) {
    const SparseRow<T> row = function_->Row(i);
    for (int k = 0; k < row.count; ++k) {
      ShrinkingConceptRecord& record = concept_records_[row.columns[k]];
      UpdateMaxAndSecond(row.values[k], record.maximum, record.second_maximum);
    }
  }
  double maxima_sum = 0.0;
  for (ShrinkingConceptRecord& record : concept_records_) {
    maxima_sum += static_cast<double>(record.maximum);
    record.null_term = std::exp(-c * static_cast<double>(record.maximum));
    record.concept_exp_sum = record.null_term * static_cast<double>(S.size());
  }
  for (const int i : S) {
    const SparseRow<T> row = function_->Row(i);
    for (int k = 0; k < row.count; ++k) {
      ShrinkingConceptRecord& record = concept_records_[row.columns[k]];
      record.concept_exp_sum +=
          std::exp(static_cast<double>(row.values[k] - record.maximum) * c) - record.null_term;
    }
  }
  absent_loss_sum_ = 0.0;
  double log_sum = 0.0;
  for (ShrinkingConceptRecord& record : concept_records_) {
    record.concept_exp_sum += record.null_term;
    log_sum += std::log(record.concept_exp_sum);
    record.absent_loss = LogFallOfTerm(record.concept_exp_sum, record.null_term);
    absent_loss_sum_ += record.absent_loss;
  }
  unnormalized_value_ = log_sum * function_->softness_value_ + maxima_sum;
}

template <class T>
double
SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::SubsetLoss(
    int v, const Set& S) const {
  function_->CheckElement(v, __func__);
  // A sum worn down to v's own term is summed anew from the rows of S's other members: a set over
  // another ground set could name rows that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  const double c = function_->inverse_softness_;
  const SparseRow<T> row = function_->Row(v);
  double log_sum = absent_loss_sum_;
  double shift_sum = 0.0;
  for (int k = 0; k < row.count; ++k) {
    const ShrinkingConceptRecord& record = concept_records_[row.columns[k]];
    const T x = row.values[k];
    const double e = record.concept_exp_sum;
    if (x == record.maximum) {
      // v holds the maximum, alone (the rest is shifted to the second maximum) or shared.
      const double shift = static_cast<double>(record.maximum) - record.second_maximum;
      shift_sum += shift;
      log_sum += LogFallOfSoleMaximum(e, shift * c,
                                      [&] {
                                        return function_->RestSum(S, v, row.columns[k],
                                                                  static_cast<T>(record.second_maximum));
                                      }) -
                 record.absent_loss;
    } else {
      log_sum += LogFallOfTerm(e, std::exp(static_cast<double>(x - record.maximum) * c)) - record.absent_loss;
    }
  }
  return (log_sum * function_->softness_value_ + shift_sum) * function_->normalization_constant_;
}

template <class T>
bool SoftSparseFacilityLocationFunction<T>::SoftSparseFacilityLocationFunctionShrinkingContextExternal::
    RemoveExistingElementFromContext(int v, Set& S, bool also_remove) {
  function_->CheckElement(v, __func__);
  // The recomputations look entries up in the rows of S's members: a set over another ground set
  // could name rows that do not exist.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, function_->GroundSetSize());
  if (S.size() == 1) {
    AssignEmptySet();
    if (also_remove) S.remove(v);
    return true;
  }
  const RowMajorSparseMatrix<T>& matrix = function_->sparse_matrix_;
  const double c = function_->inverse_softness_;
  const SparseRow<T> row = function_->Row(v);
  absent_loss_sum_ = 0.0;
  double log_sum = 0.0;
  double maxima_sum = 0.0;
  int k = 0;
  for (size_t j = 0; j < concept_records_.size(); ++j) {
    ShrinkingConceptRecord& record = concept_records_[j];
    T x = T(0);
    if (k < row.count && row.columns[k] == static_cast<int>(j)) x = row.values[k++];
    const T maximum = record.maximum;
    double& e = record.concept_exp_sum;
    bool recompute = static_cast<double>(x) == record.second_maximum || x == maximum;
    // Where v has no positive entry and fewer than two members have one, neither maximum can move
    // and the sum update is the one below: the recomputation would give the same record.
    if (recompute && skip_unchanged_concepts_ && x == T(0) && record.second_maximum == 0.0) recompute = false;
    if (recompute) {
      const int column = static_cast<int>(j);
      T new_maximum = T(0);
      double new_second = 0.0;
      for (const int u : S) {
        if (u != v) UpdateMaxAndSecond(StoredOrZero(matrix, u, column), new_maximum, new_second);
      }
      record.maximum = new_maximum;
      record.second_maximum = new_second;
      record.null_term = std::exp(-c * static_cast<double>(new_maximum));
      if (maximum > new_maximum) {
        // v held the maximum alone: the sum is shifted to the new maximum. Rescaling is accurate only
        // while the sum keeps enough of the other members' terms and the shift is small; otherwise,
        // a sum worn down to v's own term included, it is rebuilt from the remaining members.
        const double d = static_cast<double>(maximum - new_maximum) * c;
        if (e > 1.1 && d < 3.549) {
          e = (e - 1.0) * std::exp(d);
        } else {
          e = std::exp(-c * static_cast<double>(new_maximum));
          for (const int u : S) {
            if (u != v)
              e = std::exp(static_cast<double>(StoredOrZero(matrix, u, column) - new_maximum) * c) + e;
          }
        }
      } else if (e > 1.0) {
        e = e - std::exp(static_cast<double>(x - maximum) * c);
      }
    } else if (e > 1.0) {
      e = e - std::exp(static_cast<double>(x - maximum) * c);
    }
    maxima_sum += static_cast<double>(record.maximum);
    log_sum += std::log(e);
    record.absent_loss = LogFallOfTerm(e, record.null_term);
    absent_loss_sum_ += record.absent_loss;
  }
  unnormalized_value_ = log_sum * function_->softness_value_ + maxima_sum;
  if (also_remove) S.remove(v);
  return true;
}

template class SoftSparseFacilityLocationFunction<float>;
template class SoftSparseFacilityLocationFunction<double>;

}  // namespace tarnella
