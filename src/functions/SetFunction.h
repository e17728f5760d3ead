// The abstract interface of a real-valued function f of the subsets of a ground set V = {0, ..., n-1},
// with its incremental evaluation contexts. The interface holds no data and every operation is const:
// all changing state of an incremental evaluation lives in a context, so one function can serve several
// threads at once, each with its own contexts. A context points to its function without owning it.
#ifndef TARNELLA_FUNCTIONS_SETFUNCTION_H
#define TARNELLA_FUNCTIONS_SETFUNCTION_H

#include <spdlog/common.h>

#include <Eigen/Core>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"
#include "utils/error_messages.h"

namespace spdlog {
class logger;
}

namespace tarnella {

class SetFunction : public clone_inherit<abstract_method<SetFunction>> {
 public:
  class SetFunctionContext;
  class SetFunctionGrowingContextExternal;
  class SetFunctionShrinkingContextExternal;
  class SetFunctionGrowingContext;
  class SetFunctionShrinkingContext;
  template <class F, class E, class OwnedSet>
  class DerivedSetFunctionGrowingContext;
  template <class F, class E, class OwnedSet>
  class DerivedSetFunctionShrinkingContext;

  using RowMajorMatrixXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

  ~SetFunction() override = default;

  // f({v}).
  virtual double Evaluate(int v) const = 0;
  // f(S).
  virtual double Evaluate(const Set& S) const = 0;
  // f(S u {v}).
  virtual double EvaluateUnion(int v, const Set& S) const = 0;
  // f(A u B).
  virtual double EvaluateUnion(const Set& A, const Set& B) const = 0;
  // f(V).
  virtual double EvaluateGroundSet() const;
  // (f(S u {v}), f(S)).
  virtual std::pair<double, double> EvaluateUnionAndSecondArg(int v, const Set& S) const;
  // f(S \ {v}).
  virtual double EvaluateAfterSubtraction(const Set& S, int v) const = 0;
  // f(A \ B).
  virtual double EvaluateAfterSubtraction(const Set& A, const Set& B) const = 0;
  // f(S u {v}) - f(S); v in S gives f(S) - f(S).
  virtual double Gain(int v, const Set& S) const;
  // f(S) - f(S \ {v}); v not in S gives f(S) - f(S).
  virtual double Loss(int v, const Set& S) const;
  // The loss of v when S holds v, else its gain.
  virtual double GainOrLoss(int v, const Set& S) const;
  // f(A u S) - f(S).
  virtual double SetGain(const Set& A, const Set& S) const;
  // f(S) - f(S \ B).
  virtual double SetLoss(const Set& S, const Set& B) const;

  virtual int GroundSetSize() const = 0;
  // f(A) <= f(B) whenever A is a subset of B.
  virtual bool IsMonotoneNonDecreasing() const = 0;
  virtual bool IsSubmodular() const = 0;
  virtual bool IsSupermodular() const = 0;
  // f(empty set) = 0.
  virtual bool IsNormalized() const = 0;
  // Whether every gain that this function's growing contexts compute is >= 0 and, element by element,
  // never above the gain computed at a subset, exactly as computed, not only up to rounding. A class
  // says so only where its gains are sums of non-negative terms, each a monotone function of the set
  // formed with monotone rounding, added in an order that does not depend on the set. The plain greedy
  // then takes an earlier gain as an exact bound: a gain of 0 stays 0, and a candidate whose earlier
  // gain equals the best gain of a step can at most tie with it.
  virtual bool GainsAreNonNegativeAndNeverRise() const { return false; }
  std::string Description() const override;

  // How the gains along a greedy order split among the components of a combined function. Only a
  // combination of functions fills the outputs; every other function writes nothing and returns 0.
  virtual int ComponentGainEntropyAlongOrder(const std::vector<int>& order, double* mean, double* max,
                                             double* min, Eigen::VectorXf* entropies,
                                             RowMajorMatrixXf* component_gains) const;
  // One line with the description; combined functions report each component.
  virtual void PrintComponentNames(std::ostream& out) const;
  virtual void LogComponentNames(const std::shared_ptr<spdlog::logger>& logger,
                                 spdlog::level::level_enum level) const;

  // Context factories. The function must outlive every context made from it.
  // Growing contexts start at the empty set (or at S); shrinking ones at the whole ground set (or at S).
  virtual std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const = 0;
  virtual std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const = 0;
  virtual std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext() const = 0;
  virtual std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const = 0;
  virtual std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal() const = 0;
  virtual std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const = 0;
  virtual std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext() const = 0;
  virtual std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const = 0;

 protected:
  SetFunction() = default;
  SetFunction(const SetFunction&) = default;
  SetFunction& operator=(const SetFunction&) = default;
};

// Root of every context: the state of one function at one current set.
class SetFunction::SetFunctionContext {
 public:
  virtual ~SetFunctionContext() = default;
  // Discards the state and rebuilds it for S, so that CurrentValue() = f(S).
  virtual void AssignContext(const Set& S) = 0;
  virtual double CurrentValue() const = 0;
  virtual int GroundSetSize() const = 0;
};

// A growing context whose current set is owned by the caller, who passes the same set to every call
// and changes it only through the calls that carry also_insert (or by inserting what it added itself).
class SetFunction::SetFunctionGrowingContextExternal : public SetFunctionContext {
 public:
  // f(S u {v}) - f(S) for a v known not to be in S (not tested).
  virtual double DisjointGain(int v, const Set& S) const = 0;
  // Moves the state to S u {v} for a v known not to be in S; inserts v into S when also_insert.
  virtual bool AddNewElementToContext(int v, Set& S, bool also_insert) = 0;
  // 0 when S holds v, else DisjointGain.
  virtual double Gain(int v, const Set& S) const;
  // False (and nothing changes) when S holds v; else AddNewElementToContext and true.
  virtual bool AddElementToContext(int v, Set& S, bool also_insert);
  // Told before a round of DisjointGain calls for `elements` at S, on the calling thread: a context
  // whose gains share work (rows of a matrix formed from features, say) may form them together then,
  // on the library's threads. Changes no gain; most contexts ignore it.
  virtual void PrepareDisjointGains(const int* /*elements*/, size_t /*count*/, const Set& /*S*/) const {}
  // The size of the first batch in which the greedy should ask this context's gains, even on one
  // thread, each batch told to PrepareDisjointGains first and twice the one before: above 0 where a
  // batch costs much less than its gains one by one; 0 leaves the batches to the greedy.
  virtual int PreferredGainBatch() const { return 0; }
  // Whether this context answers DisjointGainBounds at all; most do not.
  virtual bool OffersDisjointGainBounds() const { return false; }
  // A cheaper look at DisjointGain(v, S) for a v known not to be in S: true with *lower <= the
  // gain DisjointGain returns <= *upper, or false (nothing written) when there are no such bounds.
  // Safe to call from several threads at once when DisjointGain is.
  virtual bool DisjointGainBounds(int /*v*/, const Set& /*S*/, double* /*lower*/, double* /*upper*/) const {
    return false;
  }
};

// The shrinking twin: the current set only loses elements.
class SetFunction::SetFunctionShrinkingContextExternal : public SetFunctionContext {
 public:
  // f(S) - f(S \ {v}) for a v known to be in S (not tested).
  virtual double SubsetLoss(int v, const Set& S) const = 0;
  // Moves the state to S \ {v} for a v known to be in S; removes v from S when also_remove.
  virtual bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) = 0;
  // SubsetLoss when S holds v, else 0.
  virtual double Loss(int v, const Set& S) const;
  // False (and nothing changes) when S lacks v; else RemoveExistingElementFromContext and true.
  virtual bool RemoveElementFromContext(int v, Set& S, bool also_remove);
};

// A growing context that owns its current set.
class SetFunction::SetFunctionGrowingContext : public SetFunctionContext {
 public:
  virtual double DisjointGain(int v) const = 0;
  virtual bool AddNewElementToContext(int v, bool also_insert) = 0;
  virtual double Gain(int v) const = 0;
  virtual bool AddElementToContext(int v, bool also_insert) = 0;
  // A copy of the owned set.
  virtual UnorderedHashSet CurrentSet() const = 0;
};

// A shrinking context that owns its current set.
class SetFunction::SetFunctionShrinkingContext : public SetFunctionContext {
 public:
  virtual double SubsetLoss(int v) const = 0;
  virtual bool RemoveExistingElementFromContext(int v, bool also_remove) = 0;
  virtual double Loss(int v) const = 0;
  virtual bool RemoveElementFromContext(int v, bool also_remove) = 0;
  virtual UnorderedHashSet CurrentSet() const = 0;
};

// The self-contained growing form of any function F: an External context E of F and the owned set,
// every operation forwarded to E with the owned set. The members are destroyed set first.
template <class F, class E, class OwnedSet>
class SetFunction::DerivedSetFunctionGrowingContext : public SetFunction::SetFunctionGrowingContext {
 public:
  explicit DerivedSetFunctionGrowingContext(const F* function)
      : external_context_(function), current_set_(function->GroundSetSize(), false) {}
  ~DerivedSetFunctionGrowingContext() override = default;

  void AssignContext(const Set& S) override {
    if (S.GroundSetSize() != current_set_.GroundSetSize()) {
      throw std::invalid_argument(SOURCE_MESSAGE("Invalid element, mismatched ground set size, %d != %d.",
                                                 S.GroundSetSize(), current_set_.GroundSetSize()));
    }
    external_context_.AssignContext(S);
    static_cast<Set&>(current_set_) = S;
  }
  double CurrentValue() const override { return external_context_.CurrentValue(); }
  int GroundSetSize() const override { return external_context_.GroundSetSize(); }
  double DisjointGain(int v) const override { return external_context_.DisjointGain(v, current_set_); }
  bool AddNewElementToContext(int v, bool also_insert) override {
    return external_context_.AddNewElementToContext(v, current_set_, also_insert);
  }
  double Gain(int v) const override { return external_context_.Gain(v, current_set_); }
  bool AddElementToContext(int v, bool also_insert) override {
    return external_context_.AddElementToContext(v, current_set_, also_insert);
  }
  UnorderedHashSet CurrentSet() const override { return current_set_; }

 private:
  E external_context_;
  OwnedSet current_set_;
};

// The self-contained shrinking form; its assignment has no ground-set test of its own (E's applies).
template <class F, class E, class OwnedSet>
class SetFunction::DerivedSetFunctionShrinkingContext : public SetFunction::SetFunctionShrinkingContext {
 public:
  explicit DerivedSetFunctionShrinkingContext(const F* function)
      : external_context_(function), current_set_(function->GroundSetSize(), false) {}
  ~DerivedSetFunctionShrinkingContext() override = default;

  void AssignContext(const Set& S) override {
    external_context_.AssignContext(S);
    static_cast<Set&>(current_set_) = S;
  }
  double CurrentValue() const override { return external_context_.CurrentValue(); }
  int GroundSetSize() const override { return external_context_.GroundSetSize(); }
  double SubsetLoss(int v) const override { return external_context_.SubsetLoss(v, current_set_); }
  bool RemoveExistingElementFromContext(int v, bool also_remove) override {
    return external_context_.RemoveExistingElementFromContext(v, current_set_, also_remove);
  }
  double Loss(int v) const override { return external_context_.Loss(v, current_set_); }
  bool RemoveElementFromContext(int v, bool also_remove) override {
    return external_context_.RemoveElementFromContext(v, current_set_, also_remove);
  }
  UnorderedHashSet CurrentSet() const override { return current_set_; }

 private:
  E external_context_;
  OwnedSet current_set_;
};

// Decides whether f is submodular by evaluating it on every subset of its ground set and testing
// f(A) + f(B) >= f(A u B) + f(A n B) on every pair. Meant for a few elements: 2^n evaluations and a
// table of 2^n doubles; ground sets above 30 elements are refused. When report is given it receives
// "The function is submodular." or the first violating pair.
bool CheckSubmodularityByExhaustiveEnumeration(const SetFunction& f, std::string* report);

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_SETFUNCTION_H
