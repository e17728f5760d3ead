// What the hard facility location functions share whatever the storage of their matrix: the
// evaluations, the argument checks, the context factories and the two contexts with the caller's set,
// written once over a row-access policy (functions/facility_location_internal.h).
// FacilityLocationFunction derives from it over dense rows and SparseFacilityLocationFunction over
// compressed sparse rows; each keeps its storage, construction, value checks and description, and
// names its own nested contexts, which are these contexts under the class's own names.
// `Function` is the public class. It gives NormalizationConstant(), its context classes as
// GrowingContextExternalType, GrowingContextType, ShrinkingContextExternalType and
// ShrinkingContextType, and SourceFile(), the file that the shared messages name, so that a message
// reads the same as when each class had its own copy. The base holds no data.
// Definitions and instantiations are in HardFacilityLocationBase.cc.
#ifndef TARNELLA_FUNCTIONS_HARDFACILITYLOCATIONBASE_H
#define TARNELLA_FUNCTIONS_HARDFACILITYLOCATIONBASE_H

#include <memory>
#include <vector>

#include "functions/FacilityLocationFunctionAbstract.h"
#include "functions/SetFunction.h"

namespace tarnella {

template <class Function>
class HardFacilityLocationBase : public FacilityLocationFunctionAbstract {
 public:
  ~HardFacilityLocationBase() override = default;

  double Evaluate(int v) const override;
  double Evaluate(const Set& S) const override;
  double EvaluateUnion(int v, const Set& S) const override;
  double EvaluateUnion(const Set& A, const Set& B) const override;
  double EvaluateAfterSubtraction(const Set& S, int v) const override;
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override;
  double Gain(int v, const Set& S) const override;
  double Loss(int v, const Set& S) const override;
  // A context's gain is c times a sum of rises max(M(v, j) - m_j, 0), formed in the matrix's type and
  // added in a fixed order; the maxima m_j only rise. Each rise, the sum and the product by c >= 0
  // round monotonically, so the gain as computed never rises and stays >= 0 (the constructors refuse
  // negative and non-finite entries; c must be finite, since inf times a zero sum is NaN).
  bool GainsAreNonNegativeAndNeverRise() const override;

  // A growing context without a set starts at the empty set as it is built; a shrinking one is
  // assigned the ground set.
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> MakeGrowingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetFunction::SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal()
      const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MakeShrinkingContext() const override;
  std::unique_ptr<SetFunction::SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const override;

 protected:
  HardFacilityLocationBase() = default;
  HardFacilityLocationBase(const HardFacilityLocationBase& other) = default;
  HardFacilityLocationBase& operator=(const HardFacilityLocationBase& other) = default;

  void CheckSet(const Set& S, const char* function) const;
  void CheckElement(int v, const char* function) const;

 private:
  const Function& Self() const { return static_cast<const Function&>(*this); }
};

// Growing context over the caller's set: the per-concept maxima of the current set (floored at 0)
// and their double sum (see AddToGrowing in functions/facility_location_internal.h for how each form
// keeps it). DisjointGain only reads the context's state, so one context's gains may be asked from
// several threads at once (the plain greedy's scans do).
template <class Function>
class HardFacilityLocationGrowingContextBase : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  using Value = typename Function::Matrix::Scalar;

  // At the empty set.
  explicit HardFacilityLocationGrowingContextBase(const Function* function);
  ~HardFacilityLocationGrowingContextBase() override = default;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->NormalizationConstant() * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double DisjointGain(int v, const Set& S) const override;
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 protected:
  std::vector<Value> concept_maxima_;
  const Function* function_;
  double unnormalized_value_ = 0.0;
};

// Shrinking context over the caller's set: maxima and second maxima (with multiplicity, floored at
// 0) per concept. A removal recomputes only the concepts where the element's entry is the maximum
// or the second maximum.
template <class Function>
class HardFacilityLocationShrinkingContextBase : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  using Value = typename Function::Matrix::Scalar;

  // At the empty set until assigned; the factories assign at once.
  explicit HardFacilityLocationShrinkingContextBase(const Function* function);
  ~HardFacilityLocationShrinkingContextBase() override = default;

  void AssignContext(const Set& S) override;
  double CurrentValue() const override { return function_->NormalizationConstant() * unnormalized_value_; }
  int GroundSetSize() const override { return function_->GroundSetSize(); }
  double SubsetLoss(int v, const Set& S) const override;
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override;
  int NumberOfConcepts() const { return function_->NumberOfConcepts(); }

 private:
  std::vector<Value> concept_maxima_;
  std::vector<Value> concept_second_maxima_;
  const Function* function_;
  double unnormalized_value_ = 0.0;
};

}  // namespace tarnella

#endif  // TARNELLA_FUNCTIONS_HARDFACILITYLOCATIONBASE_H
