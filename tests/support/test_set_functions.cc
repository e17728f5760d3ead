/*
 * Implements two small set functions, weighted coverage and squared set size, and a wrapper that
 * forwards to another function while counting the calls. The evaluations of the first two compute
 * a value afresh from the sets given, while their contexts keep a running state and derive gains
 * and losses from it. A context is given its set by AssignContext and is then kept in step by one
 * update call per element added or removed. The updates change the context's own state each time,
 * but the caller's set only when the flag asks for it. Contexts hold a plain pointer to their
 * function, which must therefore outlive them.
 */
#include "support/test_set_functions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella::testing {

// ---------------------------------------------------------------------------------------------
// Weighted coverage.

WeightedCoverageFunction::WeightedCoverageFunction(std::vector<std::vector<int>> covers,
                                                   std::vector<double> concept_weights)
    : covers_(std::move(covers)), concept_weights_(std::move(concept_weights)) {
  // Every concept index is checked here, so the later loops can index the weights and counts by it
  // without a test of their own.
  const int concepts = NumberOfConcepts();
  for (std::vector<int>& concepts_of_v : covers_) {
    for (const int c : concepts_of_v) {
      if (c < 0 || c >= concepts) throw std::invalid_argument(SOURCE_MESSAGE("Invalid concept = %d.", c));
    }
    // Sorting brings equal concepts together, which adjacent_find needs: {2, 0, 2} becomes {0, 2,
    // 2} and is refused. A repeated concept would break the contexts, since one element would
    // raise its count to 2 and the loss, which looks for a count of 1, would miss it.
    std::sort(concepts_of_v.begin(), concepts_of_v.end());
    if (std::adjacent_find(concepts_of_v.begin(), concepts_of_v.end()) != concepts_of_v.end()) {
      throw std::invalid_argument(SOURCE_MESSAGE("An element covers a concept twice."));
    }
  }
}

// A set over a smaller ground set is accepted for evaluation; the contexts are stricter and demand
// equal sizes.
void WeightedCoverageFunction::CheckSet(const Set& S) const {
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
}

void WeightedCoverageFunction::CheckElement(int v) const {
  if (v < 0 || v >= GroundSetSize()) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
}

// Common core of the evaluations, which differ only in the membership test they pass. The first
// pass marks the concepts covered by the members and the second adds the weight of each marked
// concept once, so overlap is not counted twice. With covers {0, 1} and {1, 2} and weights 1, 2,
// 4, both elements together give 7, not 3 + 6 = 9. No members give 0.
template <class Member>
double WeightedCoverageFunction::Covered(Member member) const {
  std::vector<bool> covered(concept_weights_.size(), false);
  for (int v = 0; v < GroundSetSize(); ++v) {
    if (!member(v)) continue;
    for (const int c : covers_[v]) covered[c] = true;
  }
  double value = 0.0;
  for (size_t c = 0; c < covered.size(); ++c) {
    if (covered[c]) value += concept_weights_[c];
  }
  return value;
}

double WeightedCoverageFunction::Evaluate(int v) const {
  CheckElement(v);
  return Covered([v](int e) { return e == v; });
}

double WeightedCoverageFunction::Evaluate(const Set& S) const {
  CheckSet(S);
  return Covered([&S](int e) { return S.contains(e); });
}

double WeightedCoverageFunction::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S);
  CheckElement(v);
  return Covered([&S, v](int e) { return e == v || S.contains(e); });
}

double WeightedCoverageFunction::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A);
  CheckSet(B);
  return Covered([&A, &B](int e) { return A.contains(e) || B.contains(e); });
}

double WeightedCoverageFunction::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S);
  CheckElement(v);
  return Covered([&S, v](int e) { return e != v && S.contains(e); });
}

double WeightedCoverageFunction::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A);
  CheckSet(B);
  return Covered([&A, &B](int e) { return A.contains(e) && !B.contains(e); });
}

// Decided from the weights alone: a negative weight gives false even when no element covers its
// concept, and zero weights or an empty list give true.
bool WeightedCoverageFunction::IsMonotoneNonDecreasing() const {
  return std::none_of(concept_weights_.begin(), concept_weights_.end(), [](double w) { return w < 0; });
}

// The state of both contexts is how many elements of the current set cover each concept.
class WeightedCoverageFunction::GrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // Zero counts and a zero value already describe the empty set, so a new growing context can be
  // used without AssignContext.
  explicit GrowingContextExternal(const WeightedCoverageFunction* f)
      : f_(f), counts_(f->NumberOfConcepts(), 0) {}

  void AssignContext(const Set& S) override {
    if (S.GroundSetSize() != f_->GroundSetSize()) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ground set size, %d != %d.", S.GroundSetSize(), f_->GroundSetSize()));
    }
    // Clearing the old counts and value lets one context be assigned again and again; without it
    // the new set would be added on top of the previous one.
    std::fill(counts_.begin(), counts_.end(), 0);
    value_ = 0.0;
    for (const int e : S) Add(e);
  }
  double CurrentValue() const override { return value_; }
  int GroundSetSize() const override { return f_->GroundSetSize(); }
  // Sums the weights of the concepts of v that nothing in the current set covers. It relies on the
  // counts and ignores the set passed in, so the context must have been kept in step with that
  // set. With covers {0, 1} and {1, 2}, weights 1, 2, 4 and only element 0 present, the counts are
  // {1, 1, 0} and element 1 gains 4, taking the value from 3 to 7.
  double DisjointGain(int v, const Set&) const override {
    f_->CheckElement(v);
    double gain = 0.0;
    for (const int c : f_->Covers(v)) {
      if (counts_[c] == 0) gain += f_->ConceptWeight(c);
    }
    return gain;
  }
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    f_->CheckElement(v);
    Add(v);
    // The counts are updated either way; a caller that inserts v into S itself passes false.
    if (also_insert) S.insert(v);
    return true;
  }

 private:
  // The weight is added only when a count leaves 0; later covers of the same concept raise the
  // count alone. Adding the same element twice would leave the value right but the counts too
  // high.
  void Add(int v) {
    for (const int c : f_->Covers(v)) {
      if (counts_[c]++ == 0) value_ += f_->ConceptWeight(c);
    }
  }

  const WeightedCoverageFunction* f_;
  std::vector<int> counts_;
  double value_ = 0.0;
};

// Keeps the same counts as the growing context but watches for the last cover of a concept to go.
// A newly constructed object stands for the empty set, so the factories assign it a set before
// handing it out.
class WeightedCoverageFunction::ShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit ShrinkingContextExternal(const WeightedCoverageFunction* f)
      : f_(f), counts_(f->NumberOfConcepts(), 0) {}

  void AssignContext(const Set& S) override {
    if (S.GroundSetSize() != f_->GroundSetSize()) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ground set size, %d != %d.", S.GroundSetSize(), f_->GroundSetSize()));
    }
    std::fill(counts_.begin(), counts_.end(), 0);
    value_ = 0.0;
    for (const int e : S) {
      for (const int c : f_->Covers(e)) {
        if (counts_[c]++ == 0) value_ += f_->ConceptWeight(c);
      }
    }
  }
  double CurrentValue() const override { return value_; }
  int GroundSetSize() const override { return f_->GroundSetSize(); }
  // The element must belong to the current set. Then a count of 1 means that v is the only one
  // covering the concept, whose weight would be lost; for an element outside the set, that single
  // cover would be someone else's. With covers {0, 1} and {1, 2}, weights 1, 2, 4 and both
  // elements present, the counts are {1, 2, 1} and removing element 0 loses 1, not 3.
  double SubsetLoss(int v, const Set&) const override {
    f_->CheckElement(v);
    double loss = 0.0;
    for (const int c : f_->Covers(v)) {
      if (counts_[c] == 1) loss += f_->ConceptWeight(c);
    }
    return loss;
  }
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    f_->CheckElement(v);
    for (const int c : f_->Covers(v)) {
      // Removing an element that is not in the set would push counts below their true values, even
      // under 0, and spoil later losses.
      if (--counts_[c] == 0) value_ -= f_->ConceptWeight(c);
    }
    if (also_remove) S.remove(v);
    return true;
  }

 private:
  const WeightedCoverageFunction* f_;
  std::vector<int> counts_;
  // A running sum changed by additions and subtractions, so for weights that are not exact in
  // binary it can differ from Evaluate in the last bits.
  double value_ = 0.0;
};

namespace {

// Context factories common to the kit's functions: F names its two External classes.
template <class F>
using GrowingOf =
    SetFunction::DerivedSetFunctionGrowingContext<F, typename F::GrowingContextExternal, UnorderedHashSet>;
template <class F>
using ShrinkingOf = SetFunction::DerivedSetFunctionShrinkingContext<F, typename F::ShrinkingContextExternal,
                                                                    UnorderedHashSet>;

// Builds a context for f and gives it its set before returning it. If AssignContext throws on a
// ground set of another size, the unique_ptr frees the half-prepared context.
template <class Context, class F>
std::unique_ptr<Context> Assigned(const F* f, const Set& S) {
  auto context = std::make_unique<Context>(f);
  context->AssignContext(S);
  return context;
}

}  // namespace

// The eight context factories of a kit function F (a class template member when TEMPLATE_HEAD is
// "template <class B>"); F names its two External context classes.
#define TARNELLA_TEST_KIT_CONTEXT_FACTORIES(TEMPLATE_HEAD, F)                                             \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> F::MakeGrowingContextExternal() const { \
    return std::make_unique<GrowingContextExternal>(this);                                                \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> F::MakeGrowingContextExternal(          \
      const Set& S) const {                                                                               \
    return Assigned<GrowingContextExternal>(this, S);                                                     \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> F::MakeGrowingContext() const {                 \
    return std::make_unique<GrowingOf<F>>(this);                                                          \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> F::MakeGrowingContext(const Set& S) const {     \
    return Assigned<GrowingOf<F>>(this, S);                                                               \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> F::MakeShrinkingContextExternal()     \
      const {                                                                                             \
    return Assigned<ShrinkingContextExternal>(this, FixedGroundSet(GroundSetSize()));                     \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> F::MakeShrinkingContextExternal(      \
      const Set& S) const {                                                                               \
    return Assigned<ShrinkingContextExternal>(this, S);                                                   \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> F::MakeShrinkingContext() const {             \
    return Assigned<ShrinkingOf<F>>(this, FixedGroundSet(GroundSetSize()));                               \
  }                                                                                                       \
  TEMPLATE_HEAD                                                                                           \
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> F::MakeShrinkingContext(const Set& S) const { \
    return Assigned<ShrinkingOf<F>>(this, S);                                                             \
  }

// The comment passed as TEMPLATE_HEAD becomes white space before macros are expanded, so the
// argument is empty and plain member definitions result. Of the factories without a set, the
// growing ones start from the empty set and the shrinking ones from the whole ground set.
TARNELLA_TEST_KIT_CONTEXT_FACTORIES(/* not a template */, WeightedCoverageFunction)

// ---------------------------------------------------------------------------------------------
// |S|^2.

void SquaredCardinalityFunction::CheckSet(const Set& S) const {
  if (S.GroundSetSize() > n_) {
    throw std::invalid_argument(SOURCE_MESSAGE("Too large ground set size = %d.", S.GroundSetSize()));
  }
}

void SquaredCardinalityFunction::CheckElement(int v) const {
  if (v < 0 || v >= n_) throw std::invalid_argument(SOURCE_MESSAGE("Invalid element = %d.", v));
}

namespace {
// The product is formed in long long and converted afterwards: a size of 50000 gives 2500000000,
// which would overflow a 32-bit int.
double Squared(long long k) { return static_cast<double>(k * k); }
}  // namespace

double SquaredCardinalityFunction::Evaluate(int v) const {
  CheckElement(v);
  // One element makes a set of size 1 whichever it is, so v matters only for the range check.
  return 1.0;
}

double SquaredCardinalityFunction::Evaluate(const Set& S) const {
  CheckSet(S);
  return Squared(S.size());
}

double SquaredCardinalityFunction::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S);
  CheckElement(v);
  // An element already in S must not be counted again: with |S| = 3 the result is 16 for a new v
  // and 9 for one in S.
  return Squared(S.size() + (S.contains(v) ? 0 : 1));
}

double SquaredCardinalityFunction::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A);
  CheckSet(B);
  // The union is formed as a set because adding the sizes would count shared elements twice: two
  // sets of 3 with one element in common give 5 * 5 = 25.
  return Squared(SetUnion(A, B).size());
}

double SquaredCardinalityFunction::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S);
  CheckElement(v);
  // Subtracting an element that S does not hold leaves the size, and so the value, unchanged.
  return Squared(S.size() - (S.contains(v) ? 1 : 0));
}

double SquaredCardinalityFunction::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A);
  CheckSet(B);
  return Squared(SetDifference(A, B).size());
}

// The state of both contexts is the size k of the current set.
class SquaredCardinalityFunction::GrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  explicit GrowingContextExternal(const SquaredCardinalityFunction* f) : f_(f) {}

  void AssignContext(const Set& S) override {
    if (S.GroundSetSize() != f_->n_) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ground set size, %d != %d.", S.GroundSetSize(), f_->n_));
    }
    k_ = S.size();
  }
  double CurrentValue() const override { return Squared(k_); }
  int GroundSetSize() const override { return f_->n_; }
  double DisjointGain(int v, const Set&) const override {
    f_->CheckElement(v);
    // The difference (k + 1)^2 - k^2, the same for every element outside the set: for k = 3 it is
    // 16 - 9 = 7. Whether v is already in the set is not tested here.
    return static_cast<double>(2 * k_ + 1);
  }
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    f_->CheckElement(v);
    // Counts v without looking whether S holds it, so adding an element twice would make k_ larger
    // than the set.
    ++k_;
    if (also_insert) S.insert(v);
    return true;
  }

 private:
  const SquaredCardinalityFunction* f_;
  long long k_ = 0;
};

// Starts at size 0 like the growing context, so it needs AssignContext before the first removal;
// the factories see to that.
class SquaredCardinalityFunction::ShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit ShrinkingContextExternal(const SquaredCardinalityFunction* f) : f_(f) {}

  void AssignContext(const Set& S) override {
    if (S.GroundSetSize() != f_->n_) {
      throw std::invalid_argument(
          SOURCE_MESSAGE("Invalid ground set size, %d != %d.", S.GroundSetSize(), f_->n_));
    }
    k_ = S.size();
  }
  double CurrentValue() const override { return Squared(k_); }
  int GroundSetSize() const override { return f_->n_; }
  double SubsetLoss(int v, const Set&) const override {
    f_->CheckElement(v);
    // The difference k^2 - (k - 1)^2: for k = 3 it is 9 - 4 = 5. It holds only for an element of
    // the current set, so k_ must be at least 1.
    return static_cast<double>(2 * k_ - 1);
  }
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    f_->CheckElement(v);
    // Each call must remove an element that is really present, or k_ falls behind the size of the
    // set.
    --k_;
    if (also_remove) S.remove(v);
    return true;
  }

 private:
  const SquaredCardinalityFunction* f_;
  long long k_ = 0;
};

// Stands after both context classes because make_unique needs their complete definitions.
TARNELLA_TEST_KIT_CONTEXT_FACTORIES(/* not a template */, SquaredCardinalityFunction)

// ---------------------------------------------------------------------------------------------
// Counting wrapper.

template <class B>
EvaluationCountingFunction<B>::EvaluationCountingFunction(std::unique_ptr<B> inner)
    : inner_(std::move(inner)), counters_(std::make_shared<Counters>()) {}

// The shared SetFunction base holds no data, so it is simply default-constructed.
template <class B>
EvaluationCountingFunction<B>::EvaluationCountingFunction(const EvaluationCountingFunction& other)
    : clone_inherit<EvaluationCountingFunction<B>, B>(other),
      inner_(other.inner_->Clone()),
      counters_(other.counters_) {}

// The count is raised before the call is forwarded, so an evaluation that throws is counted too.
// All the overloads of Evaluate, EvaluateUnion and EvaluateAfterSubtraction raise the same
// counter. The counters are reached through a shared pointer, which lets const methods change them
// and lets copies of the wrapper add to the same totals.
template <class B>
double EvaluationCountingFunction<B>::Evaluate(int v) const {
  ++counters_->evaluations;
  return inner_->Evaluate(v);
}

template <class B>
double EvaluationCountingFunction<B>::Evaluate(const Set& S) const {
  ++counters_->evaluations;
  return inner_->Evaluate(S);
}

template <class B>
double EvaluationCountingFunction<B>::EvaluateUnion(int v, const Set& S) const {
  ++counters_->evaluations;
  return inner_->EvaluateUnion(v, S);
}

// The second set is called B_ because B is the template parameter, whose name may not be declared
// again inside the template.
template <class B>
double EvaluationCountingFunction<B>::EvaluateUnion(const Set& A, const Set& B_) const {
  ++counters_->evaluations;
  return inner_->EvaluateUnion(A, B_);
}

template <class B>
double EvaluationCountingFunction<B>::EvaluateAfterSubtraction(const Set& S, int v) const {
  ++counters_->evaluations;
  return inner_->EvaluateAfterSubtraction(S, v);
}

template <class B>
double EvaluationCountingFunction<B>::EvaluateAfterSubtraction(const Set& A, const Set& B_) const {
  ++counters_->evaluations;
  return inner_->EvaluateAfterSubtraction(A, B_);
}

// The wrapper's contexts hold a context of the wrapped function and count its gains and losses.
template <class B>
class EvaluationCountingFunction<B>::GrowingContextExternal
    : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // The inner context comes from the wrapped function itself, so its work does not pass through
  // the wrapper's evaluation methods and does not raise the evaluation count.
  explicit GrowingContextExternal(const EvaluationCountingFunction* f)
      : f_(f), inner_(f->inner_->MakeGrowingContextExternal()) {}

  // Assigning a set is forwarded without being counted, so a context built from a large set adds
  // nothing to the updates.
  void AssignContext(const Set& S) override { inner_->AssignContext(S); }
  double CurrentValue() const override { return inner_->CurrentValue(); }
  int GroundSetSize() const override { return inner_->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override {
    // Counted on the function rather than in the context, so the gains asked of all its contexts
    // add up in one place.
    ++f_->counters_->gains;
    return inner_->DisjointGain(v, S);
  }
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    ++f_->counters_->updates;
    return inner_->AddNewElementToContext(v, S, also_insert);
  }

 private:
  const EvaluationCountingFunction* f_;
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> inner_;
};

template <class B>
class EvaluationCountingFunction<B>::ShrinkingContextExternal
    : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  // The inner context may start from whatever set its own factory chooses; the wrapper's factories
  // then assign the wanted set, which is passed on to it.
  explicit ShrinkingContextExternal(const EvaluationCountingFunction* f)
      : f_(f), inner_(f->inner_->MakeShrinkingContextExternal()) {}

  void AssignContext(const Set& S) override { inner_->AssignContext(S); }
  double CurrentValue() const override { return inner_->CurrentValue(); }
  int GroundSetSize() const override { return inner_->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override {
    // Losses share the gains counter, so a test that uses both kinds of context reads their sum
    // there. Removals likewise share the updates counter with additions.
    ++f_->counters_->gains;
    return inner_->SubsetLoss(v, S);
  }
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    ++f_->counters_->updates;
    return inner_->RemoveExistingElementFromContext(v, S, also_remove);
  }

 private:
  const EvaluationCountingFunction* f_;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> inner_;
};

// Here the template head is a real one, put before each member definition. It must hold no comma
// outside parentheses, since the preprocessor would take that as the start of another argument.
TARNELLA_TEST_KIT_CONTEXT_FACTORIES(template <class B>, EvaluationCountingFunction<B>)

template class EvaluationCountingFunction<SetFunction>;
// The member definitions are in this unit, so each base class to be wrapped needs an instantiation
// line of its own here.
template class EvaluationCountingFunction<SubmodularFunction>;
template class EvaluationCountingFunction<SupermodularFunction>;

}  // namespace tarnella::testing
