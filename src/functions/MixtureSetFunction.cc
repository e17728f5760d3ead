/*
 * Combines component set functions into one by weighting what each component answers and adding
 * the results in component order. Constructors and setComponentWeights establish two parallel
 * vectors, where weights_[i] belongs to components_[i]; the evaluation methods then check their
 * arguments and pass a per-component lambda to WeightedSum. Contexts carry this over to
 * incremental use: ComponentContexts holds one context per component, moves them together and
 * caches the weighted total. The External contexts keep a raw pointer to the mixture and read its
 * weights through it, so the mixture must outlive them and keep its components while they are in
 * use. Template definitions live here, and the instantiations at the end provide them for three
 * interfaces.
 */
#include "functions/MixtureSetFunction.h"

#include <fmt/ostream.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "matrixvector/simplex_proj.h"
#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// Refuses, as an error of `function`, the first weight that cannot be used: without projection one
// that is not >= 0 (so NaN too); with projection a NaN, reported here with the same text rather than
// as the projection's own refusal of it.
void CheckWeights(const std::vector<double>& weights, bool project, const char* function) {
  // Positive infinity and -0.0 pass both tests, so an unprojected mixture can hold an infinite
  // weight; GainsAreNonNegativeAndNeverRise tests for that separately. With weights {0.5, -0.5}
  // the second is refused without projection and accepted with it.
  for (const double w : weights) {
    if (project ? std::isnan(w) : !(w >= 0.0)) {
      // The callers hand in their own __func__, so the message names the method that was called
      // rather than this helper.
      throw std::invalid_argument(
          MakeSourceMessage(__FILE_NAME__, function, __LINE__,
                            "Invalid argument, found weight %e, weights must be all non-negative.", w));
    }
  }
}

}  // namespace

// Construction and weights.

template <class T>
MixtureSetFunction<T>::MixtureSetFunction(std::vector<double>&& weights,
                                          std::vector<std::unique_ptr<T>>&& components, bool project) {
  // The size comparison comes first, so the emptiness test below on the weights alone also proves
  // that there is a component 0.
  if (weights.size() != components.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number of weights %ld must match number of components %ld.",
                       static_cast<long>(weights.size()), static_cast<long>(components.size())));
  }
  if (weights.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one component."));
  // Component 0 is tested apart from the loop because its ground set size is the reference for the
  // others and is read before the loop starts.
  if (!components[0]) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, all components must be present, component 0 missing."));
  }
  const int n = components[0]->GroundSetSize();
  for (size_t i = 1; i < components.size(); ++i) {
    if (!components[i]) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Invalid argument, all components must be present, missing component at position %d.",
          static_cast<int>(i)));
    }
    // Comparing with component 0 alone is enough to make all sizes equal, which is what lets
    // GroundSetSize answer from component 0.
    const int size = components[i]->GroundSetSize();
    if (size != n) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Invalid argument, all components must have same ground set size n=|V|, found sizes %d and %d.", n,
          size));
    }
  }
  // Runs after the component checks, so a call with both a missing component and a bad weight
  // reports the component. The listed-component constructors report the weight first.
  CheckWeights(weights, project, __func__);
  // The projection refuses an infinite weight before it changes anything, so projecting in the
  // caller's vector before taking it keeps a refused call from taking anything.
  if (project) SimplexProjectionOfRealVectorInPlace(weights);
  // Nothing from here on refuses the call. The clears make the caller's vectors certainly empty,
  // since a moved-from vector is in general promised only to be valid.
  weights_ = std::move(weights);
  weights.clear();
  components_ = std::move(components);
  components.clear();
}

// The list holds addresses of the caller's pointers because an initializer_list exposes its
// elements as const, and a unique_ptr cannot be moved out of a const element. The weights arrive
// as a temporary built by the public constructors, so taking them before the checks costs the
// caller nothing.
template <class T>
MixtureSetFunction<T>::MixtureSetFunction(std::vector<double>&& weights,
                                          std::initializer_list<std::unique_ptr<T>*> components, bool project,
                                          const char* presence_message)
    : weights_(std::move(weights)) {
  // Reads weights_ and not the parameter, which the initializer list has already emptied by moving
  // from it.
  CheckWeights(weights_, project, __func__);
  if (project) SimplexProjectionOfRealVectorInPlace(weights_);
  // Presence is settled for the whole list before any size is read, because the size comparison
  // dereferences each pointer. The message is passed as an argument to "%s", so its text is not
  // interpreted as a format.
  for (const std::unique_ptr<T>* f : components) {
    if (!*f) throw std::invalid_argument(SOURCE_MESSAGE("%s", presence_message));
  }
  // Compared before anything is taken, so that a refused call leaves every component with the caller.
  const int n = (**components.begin())->GroundSetSize();
  // Component 0 is compared with itself on the first pass, which always agrees and keeps the loop
  // free of a special case.
  for (const std::unique_ptr<T>* f : components) {
    const int size = (*f)->GroundSetSize();
    if (size != n) {
      throw std::invalid_argument(SOURCE_MESSAGE(
          "Invalid argument, all components must have same ground set size n=|V|, found sizes %d and %d.", n,
          size));
    }
  }
  // Reserving first puts the one allocation ahead of the moves: if it fails, the caller still owns
  // the components, and the push_back calls after it cannot reallocate.
  components_.reserve(components.size());
  for (std::unique_ptr<T>* f : components) components_.push_back(std::move(*f));
}

// Weights and pointers are listed in the same order, which pairs w1 with f1 at index 0 and w2 with
// f2 at index 1. The named rvalue references move nothing by themselves; the private constructor
// does that after its checks.
template <class T>
MixtureSetFunction<T>::MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2,
                                          double w2, bool project)
    : MixtureSetFunction({w1, w2}, {&f1, &f2}, project,
                         "Invalid argument, both components (f1 and f2) must be present.") {}

template <class T>
MixtureSetFunction<T>::MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2,
                                          double w2, std::unique_ptr<T>&& f3, double w3, bool project)
    : MixtureSetFunction({w1, w2, w3}, {&f1, &f2, &f3}, project,
                         "Invalid argument, components (f1, f2, and f3) must be present.") {}

template <class T>
MixtureSetFunction<T>::MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2,
                                          double w2, std::unique_ptr<T>&& f3, double w3,
                                          std::unique_ptr<T>&& f4, double w4, bool project)
    : MixtureSetFunction({w1, w2, w3, w4}, {&f1, &f2, &f3, &f4}, project,
                         "Invalid argument, components (f1, f2, f3, and f4) must be present.") {}

template <class T>
MixtureSetFunction<T>::MixtureSetFunction(std::unique_ptr<T>&& f1, double w1, std::unique_ptr<T>&& f2,
                                          double w2, std::unique_ptr<T>&& f3, double w3,
                                          std::unique_ptr<T>&& f4, double w4, std::unique_ptr<T>&& f5,
                                          double w5, bool project)
    : MixtureSetFunction({w1, w2, w3, w4, w5}, {&f1, &f2, &f3, &f4, &f5}, project,
                         "Invalid argument, components (f1, f2, f3, f4, and f5) must be present.") {}

// Cloning goes through the virtual Clone because the concrete type of a component is unknown here.
// The copies keep their positions, so the copied weights still match them.
template <class T>
MixtureSetFunction<T>::MixtureSetFunction(const MixtureSetFunction& other)
    : clone_inherit<MixtureSetFunction<T>, T>(other), weights_(other.weights_) {
  components_.reserve(other.components_.size());
  for (const std::unique_ptr<T>& component : other.components_) components_.push_back(component->Clone());
}

template <class T>
MixtureSetFunction<T>& MixtureSetFunction<T>::operator=(const MixtureSetFunction& other) {
  // Assigning a mixture to itself must keep its components; the clones are made before anything is
  // released, so a failing clone leaves the mixture as it was.
  if (this == &other) return *this;
  std::vector<std::unique_ptr<T>> copies;
  copies.reserve(other.components_.size());
  for (const std::unique_ptr<T>& component : other.components_) copies.push_back(component->Clone());
  // Copying the weights is the last step that may allocate. Releasing the old components and
  // taking the clones follow it, and neither needs memory.
  weights_ = other.weights_;
  components_.clear();
  components_ = std::move(copies);
  return *this;
}

// The base is built from `other` as an lvalue, so it is copied and leaves `other` usable for the
// member moves that follow. Clearing both vectors keeps their sizes equal in the source, at 0, and
// its GroundSetSize then answers 0.
template <class T>
MixtureSetFunction<T>::MixtureSetFunction(MixtureSetFunction&& other) noexcept
    : clone_inherit<MixtureSetFunction<T>, T>(other),
      weights_(std::move(other.weights_)),
      components_(std::move(other.components_)) {
  other.weights_.clear();
  other.components_.clear();
}

template <class T>
MixtureSetFunction<T>& MixtureSetFunction<T>::operator=(MixtureSetFunction&& other) noexcept {
  // Without this test a self-move would reach the clears below and throw away the mixture's own
  // weights and components.
  if (this == &other) return *this;
  weights_ = std::move(other.weights_);
  other.weights_.clear();
  components_.clear();
  components_ = std::move(other.components_);
  other.components_.clear();
  return *this;
}

template <class T>
MixtureSetFunction<T>::~MixtureSetFunction() = default;

// The components stay as they are, so the new vector must have the present length: a mixture of 3
// refuses 2 weights. External contexts already made read the new weights at once in their gains
// and losses, but their cached value changes only at the next AssignContext or step.
template <class T>
void MixtureSetFunction<T>::setComponentWeights(std::vector<double>&& weights, bool project) {
  if (weights.size() != weights_.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number of weights %ld must match number of components %ld.",
                       static_cast<long>(weights.size()), static_cast<long>(weights_.size())));
  }
  // Reached with an empty vector only when the mixture itself has been emptied, since the sizes 0
  // and 0 then agree.
  if (weights.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one component."));
  CheckWeights(weights, project, __func__);
  // Projected before it is taken: a refusal of the projection keeps both vectors as they were.
  if (project) SimplexProjectionOfRealVectorInPlace(weights);
  weights_ = std::move(weights);
  weights.clear();
}

template <class T>
void MixtureSetFunction<T>::setComponentWeights(const std::vector<double>& weights, bool project) {
  if (weights.size() != weights_.size()) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Invalid argument, number of weights %ld must match number of components %ld.",
                       static_cast<long>(weights.size()), static_cast<long>(weights_.size())));
  }
  if (weights.empty())
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, must have at least one component."));
  CheckWeights(weights, project, __func__);
  // Projection overwrites its argument, so it works on a copy and the caller's const vector stays
  // as it was. The stored weights are replaced by the swap at the end, which cannot fail; if
  // copying or projecting throws, they are untouched.
  std::vector<double> copy = weights;
  if (project) SimplexProjectionOfRealVectorInPlace(copy);
  weights_.swap(copy);
}

// Evaluation.

template <class T>
template <class Term>
inline double MixtureSetFunction<T>::WeightedSum(Term term) const {
  // With weights {0.25, 0.75} and terms {4, 2} the sum runs 0, 1, 2.5. A component of weight 0 is
  // still asked, and an infinite or NaN term from it makes the result NaN, because 0 times
  // infinity is NaN. An emptied mixture gives 0.0.
  double sum = 0.0;
  for (size_t i = 0; i < components_.size(); ++i) sum = sum + weights_[i] * term(i);
  return sum;
}

template <class T>
double MixtureSetFunction<T>::Evaluate(int v) const {
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, GroundSetSize());
  return WeightedSum([&](size_t i) { return components_[i]->Evaluate(v); });
}

template <class T>
double MixtureSetFunction<T>::Evaluate(const Set& S) const {
  TARNELLA_CHECK_SET_ARGUMENT(S, GroundSetSize());
  return WeightedSum([&](size_t i) { return components_[i]->Evaluate(S); });
}

// Each component gets v and S separately and forms the union its own way, so no temporary set is
// built here.
template <class T>
double MixtureSetFunction<T>::EvaluateUnion(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  return WeightedSum([&](size_t i) { return components_[i]->EvaluateUnion(v, S); });
}

template <class T>
double MixtureSetFunction<T>::EvaluateUnion(const Set& A, const Set& B) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(A, n);
  TARNELLA_CHECK_SET_ARGUMENT(B, n);
  // The union is formed once and shared by the components, so its cost does not grow with their
  // number. The larger of the two ground set sizes is used for the result.
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  // The cast selects the Evaluate overload that takes a const Set&.
  return WeightedSum([&](size_t i) { return components_[i]->Evaluate(static_cast<const Set&>(both)); });
}

template <class T>
std::pair<double, double> MixtureSetFunction<T>::EvaluateUnionAndSecondArg(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Both totals are gathered in one pass, so a component can share work between its two values.
  // Weights {0.5, 0.5} with pairs {4, 2} and {6, 0} give {5, 1}. The additions follow the same
  // order as WeightedSum.
  double with = 0.0;
  double without = 0.0;
  for (size_t i = 0; i < components_.size(); ++i) {
    const std::pair<double, double> values = components_[i]->EvaluateUnionAndSecondArg(v, S);
    with = with + weights_[i] * values.first;
    without = without + weights_[i] * values.second;
  }
  return {with, without};
}

// As in EvaluateUnion with an element, S and v go to the components unchanged and no reduced set
// is built here.
template <class T>
double MixtureSetFunction<T>::EvaluateAfterSubtraction(const Set& S, int v) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  return WeightedSum([&](size_t i) { return components_[i]->EvaluateAfterSubtraction(S, v); });
}

template <class T>
double MixtureSetFunction<T>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(A, n);
  TARNELLA_CHECK_SET_ARGUMENT(B, n);
  // One difference set serves all components, as the union does in EvaluateUnion; A and B
  // themselves are not modified.
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return WeightedSum([&](size_t i) { return components_[i]->Evaluate(static_cast<const Set&>(difference)); });
}

template <class T>
double MixtureSetFunction<T>::Gain(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Placed after the argument checks, so that a bad argument is not answered with 0.0. The
  // shortcut also makes the answer exactly 0.0 whatever the weights are, even an infinite one.
  if (S.contains(v)) return 0.0;
  return WeightedSum([&](size_t i) { return components_[i]->Gain(v, S); });
}

template <class T>
double MixtureSetFunction<T>::Loss(int v, const Set& S) const {
  const int n = GroundSetSize();
  TARNELLA_CHECK_SET_ARGUMENT(S, n);
  TARNELLA_CHECK_ELEMENT_ARGUMENT(v, n);
  // Mirrors the shortcut in Gain: removing an element that is not there changes nothing.
  if (!S.contains(v)) return 0.0;
  return WeightedSum([&](size_t i) { return components_[i]->Loss(v, S); });
}

// Properties.

template <class T>
int MixtureSetFunction<T>::GroundSetSize() const {
  return components_.empty() ? 0 : components_[0]->GroundSetSize();
}

// A sufficient test, not an exact one: weights that are not negative preserve the property, but a
// component of weight 0 can still turn the answer to false. With weights {1, 0} and a second
// component that answers false, the result is false although that component adds nothing. An
// emptied mixture answers true.
template <class T>
bool MixtureSetFunction<T>::IsMonotoneNonDecreasing() const {
  return std::all_of(components_.begin(), components_.end(),
                     [](const std::unique_ptr<T>& f) { return f->IsMonotoneNonDecreasing(); });
}

// A SubmodularFunction need not be submodular (a wrapper with a negative scale is not), and the plain
// greedy's lazy path trusts this answer, so the SubmodularFunction instance asks its components too.
// A component of weight 0 adds nothing to any value, so only the weighted ones are asked there; the
// other instances keep asking every component.
template <class T>
bool MixtureSetFunction<T>::IsSubmodular() const {
  if constexpr (std::is_same_v<T, SubmodularFunction>) {
    // With weights {1, 0} and a second component that is not submodular this answers true, while
    // the SetFunction instance answers false for the same mixture.
    for (size_t i = 0; i < components_.size(); ++i) {
      if (weights_[i] != 0.0 && !components_[i]->IsSubmodular()) return false;
    }
    return true;
  } else {
    return std::all_of(components_.begin(), components_.end(),
                       [](const std::unique_ptr<T>& f) { return f->IsSubmodular(); });
  }
}

template <class T>
bool MixtureSetFunction<T>::IsSupermodular() const {
  if constexpr (std::is_same_v<T, SupermodularFunction>) {
    return true;
  } else {
    // Non-negative weights preserve supermodularity in a sum, so agreement of the components is
    // enough. As in the other all_of tests, a component of weight 0 still has its say.
    return std::all_of(components_.begin(), components_.end(),
                       [](const std::unique_ptr<T>& f) { return f->IsSupermodular(); });
  }
}

// A weighted sum of zeros is zero for any finite weights, so the weights need not sum to 1 and are
// not looked at.
template <class T>
bool MixtureSetFunction<T>::IsNormalized() const {
  return std::all_of(components_.begin(), components_.end(),
                     [](const std::unique_ptr<T>& f) { return f->IsNormalized(); });
}

template <class T>
bool MixtureSetFunction<T>::GainsAreNonNegativeAndNeverRise() const {
  for (size_t i = 0; i < components_.size(); ++i) {
    // The negated comparison also rejects NaN. An infinite weight has to be rejected too, since
    // multiplied by a gain of 0 it gives NaN, which is neither non-negative nor ordered against
    // later gains.
    if (!(weights_[i] >= 0.0 && std::isfinite(weights_[i])) || !components_[i]->GainsAreNonNegativeAndNeverRise())
      return false;
  }
  return true;
}

template <class T>
std::string MixtureSetFunction<T>::Description() const {
  // The qualified call bypasses virtual dispatch; a plain Description() would call this override
  // again without end. The text describes the interface T, not the individual components.
  return "mixture " + T::Description();
}

// Diagnostics.

template <class T>
int MixtureSetFunction<T>::ComponentGainEntropyAlongOrder(
    const std::vector<int>& order, double* mean, double* max, double* min, Eigen::VectorXf* entropies,
    SetFunction::RowMajorMatrixXf* component_gains) const {
  const size_t m = components_.size();
  // Comes before the order is examined, so a call that requests no output returns 0 even if its
  // order holds a bad element.
  if (m == 0 || order.empty() ||
      (mean == nullptr && max == nullptr && min == nullptr && entropies == nullptr &&
       component_gains == nullptr)) {
    return 0;
  }
  const int n = GroundSetSize();
  // A bad order is refused before any output is written: the contexts would see an element outside
  // the ground set before the working set could refuse it, and a repeated one would be counted twice.
  std::vector<bool> seen(static_cast<size_t>(n), false);
  // The range test must precede the lookup in `seen`, which v indexes. For n = 3, the order {0, 2,
  // 0} is refused at its third entry.
  for (const int v : order) {
    if (v < 0 || v >= n) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
    if (seen[v]) throw std::invalid_argument(SOURCE_MESSAGE("Element %d repeated in order.", v));
    seen[v] = true;
  }

  // ln m is the entropy of m equal shares, the largest possible, so dividing by it scales the
  // result to [0, 1]. It is 0 for m = 1, which is why that case has its own branch below.
  const double normaliser = std::log(static_cast<double>(m));
  const Eigen::Index steps = static_cast<Eigen::Index>(order.size());
  if (entropies != nullptr) entropies->resize(steps);
  // The extreme starting values let the first ordinary entropy replace both. A NaN entropy fails
  // both comparisons further down and so leaves max and min alone, but it does carry into the
  // mean.
  if (max != nullptr) *max = -DBL_MAX;
  if (min != nullptr) *min = DBL_MAX;
  // One row per component and one column per step, matching the (c, t) writes in the loop.
  if (component_gains != nullptr) ResizeForNewValues(*component_gains, static_cast<Eigen::Index>(m), steps);

  // This set is shared by all the component contexts and owned by this method, which alone inserts
  // into it as the walk proceeds.
  RealBitSet S(n);
  std::vector<std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>> contexts;
  contexts.reserve(m);
  for (const std::unique_ptr<T>& component : components_)
    contexts.push_back(component->MakeGrowingContextExternal(S));
  std::vector<double> before(m);
  std::vector<double> gains(m);
  // The starting values are recorded because a component need not be 0 at the empty set. One that
  // goes from 3 to 5 on the first step has gained 2, not 5.
  for (size_t c = 0; c < m; ++c) before[c] = contexts[c]->CurrentValue();

  double sum = 0.0;
  // The mixture's weights play no part in the walk: the shares compare the raw gains of the
  // components.
  for (Eigen::Index t = 0; t < steps; ++t) {
    const int v = order[static_cast<size_t>(t)];
    double total = 0.0;
    for (size_t c = 0; c < m; ++c) {
      // Not inserted yet, so that every component sees the same set during the step.
      contexts[c]->AddNewElementToContext(v, S, false);
      const double after = contexts[c]->CurrentValue();
      // The baseline takes the true value, not the clipped one. If a component falls from 5 to 4,
      // its gain counts as 0, and the next gain is measured from 4.
      const double gain = after - before[c];
      before[c] = after;
      const double clipped = gain < 0.0 ? 0.0 : gain;
      gains[c] = clipped;
      total += clipped;
      if (component_gains != nullptr)
        (*component_gains)(static_cast<Eigen::Index>(c), t) = static_cast<float>(clipped);
    }
    // Inserted once per step, after the contexts have all moved, since each was told not to insert
    // v itself.
    S.insert(v);

    double entropy;
    if (total == 0.0) {
      entropy = 1.0;
    } else if (m == 1) {
      // One component takes the whole gain: the split has no spread, whatever rounding leaves of
      // p ln p (dividing it by ln 1 = 0 would give NaN or infinity). A NaN total stays NaN.
      entropy = std::isnan(total) ? total : 0.0;
    } else {
      // Gains {3, 1} give shares 0.75 and 0.25, s is about -0.562, and dividing by ln 2 gives an
      // entropy of about 0.811. Gains {2, 2} give 1 and gains {4, 0} give 0.
      const double reciprocal = 1.0 / total;
      double s = 0.0;
      for (size_t c = 0; c < m; ++c) {
        // Zero gains are skipped because ln 0 is minus infinity and its product with 0 would be
        // NaN; their contribution to an entropy is 0 by convention.
        if (gains[c] > 0.0) {
          const double p = gains[c] * reciprocal;
          s += std::log(p) * p;
        }
      }
      // Each p ln p is at most 0, so the absolute value supplies the minus sign of the entropy
      // formula and also turns a -0.0 into 0.0.
      entropy = std::fabs(s / normaliser);
    }
    if (max != nullptr && entropy > *max) *max = entropy;
    if (min != nullptr && entropy < *min) *min = entropy;
    sum += entropy;
    if (entropies != nullptr) (*entropies)[t] = static_cast<float>(entropy);
  }
  // The division is defined because an empty order has already returned.
  if (mean != nullptr) *mean = sum / static_cast<double>(steps);
  return 1;
}

// The printed index is the component's position in weights_, and also its row in the gains matrix
// of ComponentGainEntropyAlongOrder.
template <class T>
void MixtureSetFunction<T>::PrintComponentNames(std::ostream& out) const {
  for (size_t c = 0; c < components_.size(); ++c) {
    fmt::print(out, "Comp {}: {}.\n", static_cast<int>(c), components_[c]->Description());
  }
}

template <class T>
void MixtureSetFunction<T>::LogComponentNames(const std::shared_ptr<spdlog::logger>& logger,
                                              spdlog::level::level_enum level) const {
  // Tested ahead of the loop, so a null logger is refused even when the mixture has no component
  // to log.
  if (!logger) throw std::invalid_argument(SOURCE_MESSAGE("Invalid nullptr logger object."));
  for (size_t c = 0; c < components_.size(); ++c) {
    logger->log(level, "Comp {}: {}.", static_cast<int>(c), components_[c]->Description());
  }
}

// Context factories.

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
MixtureSetFunction<T>::MakeGrowingContextExternal() const {
  // No set is needed here because the context's constructor already starts at the empty set with
  // its value formed. The context stores `this` without owning it.
  return std::make_unique<MixtureSetFunctionGrowingContextExternal>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
MixtureSetFunction<T>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<MixtureSetFunctionGrowingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> MixtureSetFunction<T>::MakeGrowingContext() const {
  return std::make_unique<MixtureSetFunctionGrowingContext>(this);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionGrowingContext> MixtureSetFunction<T>::MakeGrowingContext(
    const Set& S) const {
  return MakeAssignedContext<MixtureSetFunctionGrowingContext>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
MixtureSetFunction<T>::MakeShrinkingContextExternal() const {
  // The form without a set goes through the same helper as the one with a set, using the whole
  // ground set as the starting point for removals.
  return MakeAssignedContext<MixtureSetFunctionShrinkingContextExternal>(this,
                                                                         FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
MixtureSetFunction<T>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<MixtureSetFunctionShrinkingContextExternal>(this, S);
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MixtureSetFunction<T>::MakeShrinkingContext()
    const {
  return MakeAssignedContext<MixtureSetFunctionShrinkingContext>(this, FixedGroundSet(GroundSetSize()));
}

template <class T>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MixtureSetFunction<T>::MakeShrinkingContext(
    const Set& S) const {
  return MakeAssignedContext<MixtureSetFunctionShrinkingContext>(this, S);
}

// Contexts, growing and shrinking alike.

template <class T>
template <class Direction>
MixtureSetFunction<T>::ComponentContexts<Direction>::ComponentContexts(const MixtureSetFunction<T>* owner)
    : mixture(owner), value(0.0) {
  // Contexts are created in component order, so component_contexts[i] pairs with weights_[i] in
  // WeightedSum. Direction is a compile-time policy that supplies the context type and how to
  // make, query and step it, which lets growing and shrinking share this code.
  component_contexts.reserve(owner->components_.size());
  for (const std::unique_ptr<T>& component : owner->components_) {
    component_contexts.push_back(Direction::Make(*component));
  }
  // Formed at once, so that CurrentValue is the mixture's value at the starting set from the start.
  value = SumOfCurrentValues();
}

template <class T>
template <class Direction>
double MixtureSetFunction<T>::ComponentContexts<Direction>::SumOfCurrentValues() const {
  // Going through the mixture's WeightedSum gives the same weights and summation order as
  // Evaluate. Its loop runs over the mixture's components, so the number of contexts here must
  // match them.
  return mixture->WeightedSum([&](size_t i) { return component_contexts[i]->CurrentValue(); });
}

template <class T>
template <class Direction>
void MixtureSetFunction<T>::ComponentContexts<Direction>::AssignContext(const Set& S) {
  for (const auto& context : component_contexts) context->AssignContext(S);
  // The cached value is formed after the loop because it needs the components' values at the new
  // set.
  value = SumOfCurrentValues();
}

template <class T>
template <class Direction>
double MixtureSetFunction<T>::ComponentContexts<Direction>::Change(int v, const Set& S) const {
  // Asks each context what v would change and stores nothing, so `value` still belongs to the
  // current set afterwards.
  return mixture->WeightedSum([&](size_t i) { return Direction::Change(*component_contexts[i], v, S); });
}

template <class T>
template <class Direction>
bool MixtureSetFunction<T>::ComponentContexts<Direction>::Step(int v, Set& S, bool also_update) {
  // Every component sees S as it was; the caller's set changes only once all of them have moved.
  bool changed = false;
  // Step stands on the left of || on purpose. With `changed` first, short-circuiting would skip
  // the components after the first one that reports a change and leave them at the old set.
  for (const auto& context : component_contexts) changed = Direction::Step(*context, v, S, false) || changed;
  // Depends on also_update alone: the caller's set is stepped even when no component reported a
  // change.
  if (also_update) Direction::StepCallerSet(S, v);
  // Recomputed from the components' values and not adjusted by the last gain or loss, so rounding
  // does not pile up in the mixture's own total over many steps.
  value = SumOfCurrentValues();
  return changed;
}

template <class T>
MixtureSetFunction<T>::MixtureSetFunctionGrowingContextExternal::~MixtureSetFunctionGrowingContextExternal() =
    default;

template <class T>
void MixtureSetFunction<T>::MixtureSetFunctionGrowingContextExternal::AssignContext(const Set& S) {
  // The check belongs here because ComponentContexts passes S on without testing it.
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  state_.AssignContext(S);
}

template <class T>
MixtureSetFunction<
    T>::MixtureSetFunctionShrinkingContextExternal::~MixtureSetFunctionShrinkingContextExternal() = default;

// Same contract as the growing context: the ground set check comes first, then the components move
// and the value is refreshed.
template <class T>
void MixtureSetFunction<T>::MixtureSetFunctionShrinkingContextExternal::AssignContext(const Set& S) {
  TARNELLA_CHECK_CONTEXT_GROUND_SET(S, GroundSetSize());
  state_.AssignContext(S);
}

// Contents taken out of a mixture.

template <class T>
MixtureSetFunctionContents<T>::MixtureSetFunctionContents(MixtureSetFunction<T>&& mixture)
    : weights(std::move(mixture.weights_)), components(std::move(mixture.components_)) {
  // Both vectors are cleared so the mixture ends with matching sizes of 0; the struct now owns the
  // components.
  mixture.weights_.clear();
  mixture.components_.clear();
}

// The pointer is dereferenced at once, so it must not be null. The mixture is destroyed only after
// the delegated constructor has taken the components, which therefore outlive it.
template <class T>
MixtureSetFunctionContents<T>::MixtureSetFunctionContents(std::unique_ptr<MixtureSetFunction<T>>&& mixture)
    : MixtureSetFunctionContents(std::move(*mixture)) {
  mixture.reset();
}

template <class T>
MixtureSetFunctionContents<T>& MixtureSetFunctionContents<T>::operator=(MixtureSetFunction<T>&& mixture) {
  weights = std::move(mixture.weights_);
  mixture.weights_.clear();
  // Components held from an earlier assignment are destroyed here, before the new ones are taken.
  components.clear();
  components = std::move(mixture.components_);
  mixture.components_.clear();
  return *this;
}

template <class T>
MixtureSetFunctionContents<T>& MixtureSetFunctionContents<T>::operator=(
    std::unique_ptr<MixtureSetFunction<T>>&& mixture) {
  *this = std::move(*mixture);
  // The assignment above selects the overload for a mixture, since *mixture is the object and not
  // the pointer; it must have finished before the emptied object is destroyed.
  mixture.reset();
  return *this;
}

// The member definitions are visible only in this source file, while the header declares these
// instances extern. Another T needs a line here and one in the header, or its users will fail to
// link.
template class MixtureSetFunction<SetFunction>;
template class MixtureSetFunction<SubmodularFunction>;
template class MixtureSetFunction<SupermodularFunction>;
template struct MixtureSetFunctionContents<SetFunction>;
template struct MixtureSetFunctionContents<SubmodularFunction>;
template struct MixtureSetFunctionContents<SupermodularFunction>;

}  // namespace tarnella
