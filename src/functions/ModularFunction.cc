/*
 * Evaluates a set function made of an offset plus one weight per chosen element, either directly
 * or step by step while a set grows or shrinks. Constructors that take weights go through
 * Initialize, which checks them, optionally rescales them, and then sets the cached monotone flag.
 * Direct evaluation walks the whole set, while a context holds one running value: AssignContext
 * computes it through Evaluate, and later additions or removals adjust it by a single weight.
 * Contexts keep a plain pointer to the function and read its weights live, so the function must
 * outlive them.
 */
#include "functions/ModularFunction.h"
#include "functions/make_assigned_context.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

template <class T>
ModularFunction<T>::ModularFunction(const Vector& weights, bool skip_normalization) : weights_(weights) {
  // __func__ has to be taken here; inside Initialize it would name Initialize rather than the
  // constructor that the error should report.
  Initialize(skip_normalization, __func__);
}

template <class T>
ModularFunction<T>::ModularFunction(Vector&& weights, bool skip_normalization)
    : weights_(std::move(weights)) {
  // The parameter still refers to the caller's vector, so this guarantees it ends at size 0
  // whatever state Eigen's move left it in.
  weights.resize(0);
  Initialize(skip_normalization, __func__);
}

// The Map only views the std::vector's memory; initialising weights_ from it copies the elements,
// so the argument may change or go away afterwards.
template <class T>
ModularFunction<T>::ModularFunction(const std::vector<T>& weights, bool skip_normalization)
    : weights_(Eigen::Map<const Vector>(weights.data(), static_cast<Eigen::Index>(weights.size()))) {
  Initialize(skip_normalization, __func__);
}

// The offset is part of the total that normalisation divides out, so unless that is skipped the
// stored offset differs from the argument whenever the total is neither 0 nor 1.
template <class T>
ModularFunction<T>::ModularFunction(const Vector& weights, T offset, bool skip_normalization)
    : weights_(weights), offset_(offset) {
  Initialize(skip_normalization, __func__);
}

template <class T>
ModularFunction<T>::ModularFunction(Vector&& weights, T offset, bool skip_normalization)
    : weights_(std::move(weights)), offset_(offset) {
  weights.resize(0);
  Initialize(skip_normalization, __func__);
}

template <class T>
ModularFunction<T>::ModularFunction(const std::vector<T>& weights, T offset, bool skip_normalization)
    : weights_(Eigen::Map<const Vector>(weights.data(), static_cast<Eigen::Index>(weights.size()))),
      offset_(offset) {
  Initialize(skip_normalization, __func__);
}

// Swapping buffers allocates nothing, which fits noexcept. The former weights of this object live
// on in other until it is destroyed or reassigned.
template <class T>
ModularFunction<T>& ModularFunction<T>::operator=(ModularFunction&& other) noexcept {
  if (this != &other) {
    weights_.swap(other.weights_);
    monotone_ = other.monotone_;
    offset_ = other.offset_;
  }
  return *this;
}

template <class T>
ModularFunction<T>::~ModularFunction() = default;

template <class T>
void ModularFunction<T>::Initialize(bool skip_normalization, const char* constructor) {
  for (Eigen::Index i = 0; i < weights_.size(); ++i) {
    const T w = weights_[i];
    // For a finite w the difference is 0, while Inf - Inf and NaN - NaN are both NaN, so one test
    // catches both kinds of bad value.
    if (std::isnan(w - w)) {
      // Reported as the constructor's error: that is where the bad weight came in.
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, constructor, __LINE__,
                            "Found invalid modular element, has value that is IEEE FP NaN or Inf."));
    }
  }
  if (!skip_normalization) {
    // Summed in double even when T is float, so that the scale loses less to rounding.
    double sum = 0.0;
    for (Eigen::Index i = 0; i < weights_.size(); ++i) sum += static_cast<double>(weights_[i]);
    const double total = static_cast<double>(offset_) + sum;
    // A zero total, such as weights 1 and -1 with offset 0, has no reciprocal to scale by, so
    // everything is left as given. Otherwise, weights 2 and 4 with offset 2 give total 8 and scale
    // 0.125, hence weights 0.25 and 0.5 with offset 0.25, which add up to 1.
    if (total != 0.0) {
      // Multiplied by the reciprocal, not divided by the total, so that results stay bit-identical.
      const double scale = 1.0 / total;
      offset_ = static_cast<T>(static_cast<double>(offset_) * scale);
      for (Eigen::Index i = 0; i < weights_.size(); ++i) {
        weights_[i] = static_cast<T>(static_cast<double>(weights_[i]) * scale);
      }
    }
  }
  // Must come after the scaling, because a negative total flips every sign: weights -1 and -3 with
  // offset 0 have total -4 and become 0.25 and 0.75, which makes the function monotone.
  UpdateMonotone();
}

// Caches whether no weight is negative, so that IsMonotoneNonDecreasing need not scan. Code that
// changes weights_ has to call this again. With no weights at all the flag is true.
template <class T>
void ModularFunction<T>::UpdateMonotone() {
  monotone_ = true;
  for (Eigen::Index i = 0; i < weights_.size(); ++i) {
    if (weights_[i] < 0) {
      monotone_ = false;
      break;
    }
  }
}

template <class T>
bool ModularFunction<T>::GainsAreNonNegativeAndNeverRise() const {
  for (Eigen::Index i = 0; i < weights_.size(); ++i) {
    // Written as a negated >= because every comparison with NaN is false. AssignWeights does not
    // check its input, so a NaN can be present here.
    if (!(weights_[i] >= 0)) return false;  // NaN too
  }
  return true;
}

// Value of the single-element set {v}, offset included, unlike Gain, which returns the weight
// alone.
template <class T>
double ModularFunction<T>::Evaluate(int v) const {
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  // The single-precision instance adds in float and widens the sum afterwards.
  return static_cast<double>(weights_[v] + offset_);
}

template <class T>
double ModularFunction<T>::Evaluate(const Set& S) const {
  // A set over a smaller ground set is accepted, since its elements still index into weights_; a
  // larger one could hold an element that has no weight.
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
  double value = static_cast<double>(offset_);
  // Accumulates in double in the set's iteration order, so two sets with equal contents but
  // different order may differ in the last bits.
  for (const int e : S) value = static_cast<double>(weights_[e]) + value;
  return value;
}

template <class T>
double ModularFunction<T>::EvaluateUnion(int v, const Set& S) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  double value = static_cast<double>(offset_);
  for (const int e : S) value = static_cast<double>(weights_[e]) + value;
  // The weight of v is added only if the loop has not already counted it. With offset 1 and
  // weights 2 and 3, S = {0} gives 3 for v = 0 and 6 for v = 1.
  if (!S.contains(v)) value = static_cast<double>(weights_[v]) + value;
  return value;
}

template <class T>
double ModularFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  if (A.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", A.GroundSetSize()));
  }
  if (B.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", B.GroundSetSize()));
  }
  // Sized for the larger of the two ground sets so that elements of either fit. Both were checked
  // above, so Evaluate's own size check passes as well.
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class T>
double ModularFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  double value = static_cast<double>(offset_);
  for (const int e : S) {
    // Skipping v during the walk avoids building a second set. If v is not in S nothing is skipped
    // and the result is simply m(S).
    if (e != v) value = static_cast<double>(weights_[e]) + value;
  }
  return value;
}

template <class T>
double ModularFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  if (A.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", A.GroundSetSize()));
  }
  if (B.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", B.GroundSetSize()));
  }
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  // Elements of B that are absent from A have no effect, so the value is that of A without the
  // elements the two share.
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class T>
double ModularFunction<T>::Gain(int v, const Set& S) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  // The offset cancels in m(S + v) - m(S), leaving just the weight, or 0 when v is already in S
  // and adding it changes nothing.
  return S.contains(v) ? 0.0 : static_cast<double>(weights_[v]);
}

template <class T>
double ModularFunction<T>::Loss(int v, const Set& S) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  // Mirror of Gain: removing an element that S does not hold loses nothing.
  return S.contains(v) ? static_cast<double>(weights_[v]) : 0.0;
}

template <class T>
std::string ModularFunction<T>::Description() const {
  return "modular " + SetFunction::Description();
}

template <class T>
void ModularFunction<T>::AssignWeights(Vector&& weights) {
  // A vector of another length also changes GroundSetSize. Contexts made earlier keep the value
  // computed from the old weights until AssignContext is called on them again.
  weights_.swap(weights);
  UpdateMonotone();
}

template <class T>
void ModularFunction<T>::AssignWeights(const std::vector<T>& weights) {
  weights_ = Eigen::Map<const Vector>(weights.data(), static_cast<Eigen::Index>(weights.size()));
  UpdateMonotone();
}

template <class T>
void ModularFunction<T>::AssignWeights(const Vector& weights) {
  weights_ = weights;
  UpdateMonotone();
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
ModularFunction<T>::MakeGrowingContextExternal() const {
  // No assignment is needed, because a new growing context already holds the offset, which is the
  // value of the empty set.
  return std::make_unique<ModularFunctionGrowingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
ModularFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<ModularFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> ModularFunction<T>::MakeGrowingContext() const {
  return std::make_unique<ModularFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> ModularFunction<T>::MakeGrowingContext(
    const Set& S) const {
  return MakeAssignedContext<ModularFunctionGrowingContext>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
ModularFunction<T>::MakeShrinkingContextExternal() const {
  // Shrinking starts from the full ground set. The constructor alone would leave the value at the
  // offset, so the context has to be assigned before elements are removed.
  return MakeAssignedContext<ModularFunctionShrinkingContextExternal>(this, FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
ModularFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<ModularFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> ModularFunction<T>::MakeShrinkingContext() const {
  return MakeAssignedContext<ModularFunctionShrinkingContext>(this, FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> ModularFunction<T>::MakeShrinkingContext(
    const Set& S) const {
  return MakeAssignedContext<ModularFunctionShrinkingContext>(this, S);
}

// Growing context.

template <class T>
ModularFunction<T>::ModularFunctionGrowingContextExternal::ModularFunctionGrowingContextExternal(
    const ModularFunction<T>* function)
    : function_(function), value_(static_cast<double>(function->offset_)) {}

template <class T>
ModularFunction<T>::ModularFunctionGrowingContextExternal::~ModularFunctionGrowingContextExternal() = default;

template <class T>
void ModularFunction<T>::ModularFunctionGrowingContextExternal::AssignContext(const Set& S) {
  // Stricter than Evaluate, which tolerates a smaller ground set: here the sizes must be equal.
  if (S.GroundSetSize() != function_->GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid ground set size, %d != %d.", S.GroundSetSize(), function_->GroundSetSize()));
  }
  // Recomputed from scratch, which also drops any rounding error gathered by earlier incremental
  // updates.
  value_ = function_->Evaluate(S);
}

// The set is ignored, so the caller must ensure v is not in it. For an element already present
// this still returns the weight, where Gain would return 0.
template <class T>
double ModularFunction<T>::ModularFunctionGrowingContextExternal::DisjointGain(int v, const Set&) const {
  if (v < 0 || v >= function_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  return static_cast<double>(function_->weights_[v]);
}

template <class T>
bool ModularFunction<T>::ModularFunctionGrowingContextExternal::AddNewElementToContext(int v, Set& S,
                                                                                       bool also_insert) {
  if (v < 0 || v >= function_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  // Membership is not checked, so adding the same element twice counts its weight twice. The range
  // check comes first, so a rejected v leaves the value untouched. With offset 1 and weights 2 and
  // 3, adding element 1 to the empty set moves the value from 1 to 4.
  value_ += static_cast<double>(function_->weights_[v]);
  // With also_insert false the caller keeps S in step itself; otherwise the value and the set no
  // longer describe the same thing.
  if (also_insert) S.insert(v);
  return true;
}

// Shrinking context.

template <class T>
ModularFunction<T>::ModularFunctionShrinkingContextExternal::ModularFunctionShrinkingContextExternal(
    const ModularFunction<T>* function)
    : function_(function), value_(static_cast<double>(function->offset_)) {}

template <class T>
ModularFunction<T>::ModularFunctionShrinkingContextExternal::~ModularFunctionShrinkingContextExternal() =
    default;

template <class T>
void ModularFunction<T>::ModularFunctionShrinkingContextExternal::AssignContext(const Set& S) {
  if (S.GroundSetSize() != function_->GroundSetSize()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid ground set size, %d != %d.", S.GroundSetSize(), function_->GroundSetSize()));
  }
  value_ = function_->Evaluate(S);
}

// The set is ignored here too: v must be a member, otherwise the weight is reported as a loss that
// Loss would give as 0.
template <class T>
double ModularFunction<T>::ModularFunctionShrinkingContextExternal::SubsetLoss(int v, const Set&) const {
  if (v < 0 || v >= function_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  return static_cast<double>(function_->weights_[v]);
}

template <class T>
bool ModularFunction<T>::ModularFunctionShrinkingContextExternal::RemoveExistingElementFromContext(
    int v, Set& S, bool also_remove) {
  if (v < 0 || v >= function_->GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
  }
  // The weight is subtracted whether or not S holds v, so the caller must pass a current member.
  // Repeated floating-point updates may differ slightly from a fresh Evaluate of the same set.
  value_ -= static_cast<double>(function_->weights_[v]);
  if (also_remove) S.remove(v);
  return true;
}

// Weights taken out of a function.

template <class T>
ModularFunctionWeights<T>::ModularFunctionWeights(ModularFunction<T>&& function)
    : weights(std::move(function.weights_)), offset(function.offset_) {
  // GroundSetSize is read from the vector's length, so this is what leaves the function with an
  // empty ground set; its offset stays.
  function.weights_.resize(0);
}

// The pointer is dereferenced in the initialisers without a test, so it must not be null.
template <class T>
ModularFunctionWeights<T>::ModularFunctionWeights(std::unique_ptr<ModularFunction<T>>&& function)
    : weights(std::move(function->weights_)), offset(function->offset_) {
  function.reset();
}

template <class T>
ModularFunctionWeights<T>& ModularFunctionWeights<T>::operator=(ModularFunction<T>&& function) {
  // After the swap the function holds the weights this object had before, so its ground-set size
  // becomes their length.
  weights.swap(function.weights_);
  offset = function.offset_;
  return *this;
}

template <class T>
ModularFunctionWeights<T>& ModularFunctionWeights<T>::operator=(
    std::unique_ptr<ModularFunction<T>>&& function) {
  weights.swap(function->weights_);
  offset = function->offset_;
  // Destroying the function also frees this object's previous weights, which the swap had moved
  // into it.
  function.reset();
  return *this;
}

// The member definitions are in this source file rather than the header, so other translation
// units can link only against the instantiations listed here. Another scalar type needs its own
// pair of lines.
template class ModularFunction<float>;
template class ModularFunction<double>;
template struct ModularFunctionWeights<float>;
template struct ModularFunctionWeights<double>;

}  // namespace tarnella
