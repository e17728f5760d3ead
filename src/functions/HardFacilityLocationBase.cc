/*
 * Answers value, gain and loss queries, and builds growing and shrinking contexts, for the dense,
 * sparse and matrix-free facility location functions through one set of templates. A query checks
 * its arguments, hands the rows of the function to a kernel in facility_location_internal, and
 * multiplies the raw result by the normalization constant as its last step. The contexts hold
 * per-concept maxima and a running value that stays unnormalized; AssignContext builds that state
 * from a set, and adding or removing an element updates it, so the state and the caller's set must
 * change in step. Gains and losses asked of a context read the cached maxima and ignore the set
 * passed to them.
 */
#include "functions/HardFacilityLocationBase.h"

#include <cmath>
#include <cstdint>

#include "functions/FacilityLocationFunction.h"
#include "functions/MatrixFreeFacilityLocation.h"
#include "functions/SparseFacilityLocationFunction.h"
#include "functions/facility_location_internal.h"
#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "sets/RangeSet.h"

namespace tarnella {

using facility_location_internal::RowsOf;

namespace {

// The argument checks of set_argument_checks.h, naming the public class's file as its own copy did.
// The file is asked for only on the way to the error, so that a gain's check stays a compare.
template <class Function>
void RefuseInvalidElementOf(const Function& function, int v, const char* operation, uint64_t line) {
  // Elements are row indices from 0 to GroundSetSize() - 1: with 5 elements, 4 passes while 5 and
  // -1 are refused.
  if (v < 0 || v >= function.GroundSetSize()) {
    set_argument_checks::ThrowInvalidElement(v, Function::SourceFile(), operation, line);
  }
}

// Compares ground set sizes, not members. For a function over 10 elements, a set over 8 passes,
// since its members all name existing rows, and a set over 12 is refused even if its members are
// all below 10.
template <class Function>
void RefuseLargerGroundSetOf(const Function& function, const Set& S, const char* operation, uint64_t line) {
  if (S.GroundSetSize() > function.GroundSetSize()) {
    set_argument_checks::ThrowTooLargeGroundSet(S.GroundSetSize(), Function::SourceFile(), operation, line);
  }
}

// The stricter check, used by the contexts: a set over 8 elements is refused for a function over
// 10, though the stateless queries accept it.
template <class Function>
void RefuseOtherGroundSetSizeOf(const Function& function, const Set& S, const char* operation,
                                uint64_t line) {
  if (S.GroundSetSize() != function.GroundSetSize()) {
    set_argument_checks::ThrowOtherGroundSetSize(S.GroundSetSize(), function.GroundSetSize(),
                                                 Function::SourceFile(), operation, line);
  }
}

}  // namespace

// __LINE__ expands here, so the error carries this helper's line whichever method called it; the
// name passed in `function` is what tells the callers apart.
template <class Function>
void HardFacilityLocationBase<Function>::CheckSet(const Set& S, const char* function) const {
  RefuseLargerGroundSetOf(Self(), S, function, __LINE__);
}

template <class Function>
void HardFacilityLocationBase<Function>::CheckElement(int v, const char* function) const {
  RefuseInvalidElementOf(Self(), v, function, __LINE__);
}

template <class Function>
bool HardFacilityLocationBase<Function>::GainsAreNonNegativeAndNeverRise() const {
  // Scaling by a finite constant of at least 0 keeps the sign and order of the raw gains, while a
  // negative one would flip them. NaN fails the first comparison, and +Inf passes it but fails
  // isfinite.
  const double c = Self().NormalizationConstant();
  return c >= 0.0 && std::isfinite(c);
}

template <class Function>
double HardFacilityLocationBase<Function>::Evaluate(int v) const {
  CheckElement(v, __func__);
  // With one element, every concept's maximum is that element's own entry, so the value is the
  // row's sum: entries 0.5 and 0.25 with constant 2 give 1.5.
  return facility_location_internal::RawRowSum(RowsOf(Self()), v) * Self().NormalizationConstant();
}

template <class Function>
double HardFacilityLocationBase<Function>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  // The last argument is the element to leave out. No element has index -1, so all of S counts;
  // EvaluateAfterSubtraction passes a real index in the same place.
  return facility_location_internal::RawValue(RowsOf(Self()), S, -1) * Self().NormalizationConstant();
}

template <class Function>
double HardFacilityLocationBase<Function>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  return facility_location_internal::RawUnionValue(RowsOf(Self()), v, S) * Self().NormalizationConstant();
}

template <class Function>
double HardFacilityLocationBase<Function>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  // The cast selects the Set overload of Evaluate. A and B need not share a ground set size, as
  // each is checked only against the function's.
  return this->Evaluate(static_cast<const Set&>(facility_location_internal::UnionOf(A, B)));
}

template <class Function>
double HardFacilityLocationBase<Function>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  // Leaves v out while reading S, so no reduced copy of the set is built here, unlike in the
  // overload for two sets.
  return facility_location_internal::RawValue(RowsOf(Self()), S, v) * Self().NormalizationConstant();
}

template <class Function>
double HardFacilityLocationBase<Function>::EvaluateAfterSubtraction(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  return this->Evaluate(static_cast<const Set&>(facility_location_internal::DifferenceOf(A, B)));
}

template <class Function>
double HardFacilityLocationBase<Function>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  // A member adds nothing, so the answer is exactly 0 with no row read. The checks come first, so
  // an invalid v is still reported.
  if (S.contains(v)) return 0.0;
  return facility_location_internal::RawGain(RowsOf(Self()), v, S) * Self().NormalizationConstant();
}

template <class Function>
double HardFacilityLocationBase<Function>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  if (!S.contains(v)) return 0.0;
  return facility_location_internal::RawLoss(RowsOf(Self()), v, S) * Self().NormalizationConstant();
}

// Context factories.

template <class Function>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
HardFacilityLocationBase<Function>::MakeGrowingContextExternal() const {
  // The context gets this function's address, not a copy, so the function must outlive it. Nothing
  // is assigned, because maxima of zero already describe the empty set.
  return std::make_unique<typename Function::GrowingContextExternalType>(&Self());
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
HardFacilityLocationBase<Function>::MakeGrowingContextExternal(const Set& S) const {
  return MakeAssignedContext<typename Function::GrowingContextExternalType>(&Self(), S);
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
HardFacilityLocationBase<Function>::MakeGrowingContext() const {
  return std::make_unique<typename Function::GrowingContextType>(&Self());
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
HardFacilityLocationBase<Function>::MakeGrowingContext(const Set& S) const {
  return MakeAssignedContext<typename Function::GrowingContextType>(&Self(), S);
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
HardFacilityLocationBase<Function>::MakeShrinkingContextExternal() const {
  // Shrinking starts from the ground set instead of the empty set. The temporary set lasts only
  // until this statement ends, so a context must not keep a reference to it.
  return MakeAssignedContext<typename Function::ShrinkingContextExternalType>(
      &Self(), FixedGroundSet(this->GroundSetSize()));
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
HardFacilityLocationBase<Function>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<typename Function::ShrinkingContextExternalType>(&Self(), S);
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
HardFacilityLocationBase<Function>::MakeShrinkingContext() const {
  return MakeAssignedContext<typename Function::ShrinkingContextType>(&Self(),
                                                                      FixedGroundSet(this->GroundSetSize()));
}

template <class Function>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
HardFacilityLocationBase<Function>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<typename Function::ShrinkingContextType>(&Self(), S);
}

// Growing context.

template <class Function>
HardFacilityLocationGrowingContextBase<Function>::HardFacilityLocationGrowingContextBase(
    const Function* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), Value(0)), function_(function) {}

// Sets the maxima and the raw value together. With rows (3, 1) and (2, 4) both in S, the maxima
// are (3, 4) and the raw value is 7.
template <class Function>
void HardFacilityLocationGrowingContextBase<Function>::AssignContext(const Set& S) {
  RefuseOtherGroundSetSizeOf(*function_, S, __func__, __LINE__);
  facility_location_internal::AssignGrowing(RowsOf(*function_), S, concept_maxima_, unnormalized_value_);
}

// Sums how far row v rises above the cached maxima: maxima (3, 1) and row (2, 4) give 0 + 3,
// before scaling. The result is right only if the context is up to date with the caller's set,
// which is not checked here.
template <class Function>
double HardFacilityLocationGrowingContextBase<Function>::DisjointGain(int v, const Set&) const {
  RefuseInvalidElementOf(*function_, v, __func__, __LINE__);
  return RowsOf(*function_).ContextRises(v, concept_maxima_.data()) * function_->NormalizationConstant();
}

template <class Function>
bool HardFacilityLocationGrowingContextBase<Function>::AddNewElementToContext(int v, Set& S,
                                                                              bool also_insert) {
  RefuseInvalidElementOf(*function_, v, __func__, __LINE__);
  const bool changed =
      facility_location_internal::AddToGrowing(RowsOf(*function_), v, concept_maxima_, unnormalized_value_);
  // With also_insert false the context has moved on but S has not, so the caller must insert v
  // itself before relying on both.
  if (also_insert) S.insert(v);
  return changed;
}

// Shrinking context.

template <class Function>
HardFacilityLocationShrinkingContextBase<Function>::HardFacilityLocationShrinkingContextBase(
    const Function* function)
    : concept_maxima_(static_cast<size_t>(function->NumberOfConcepts()), Value(0)),
      concept_second_maxima_(static_cast<size_t>(function->NumberOfConcepts()), Value(0)),
      function_(function) {}

// Second maxima are kept beside the maxima because they tell what a concept falls back to when the
// element holding its maximum leaves.
template <class Function>
void HardFacilityLocationShrinkingContextBase<Function>::AssignContext(const Set& S) {
  RefuseOtherGroundSetSizeOf(*function_, S, __func__, __LINE__);
  facility_location_internal::AssignShrinking(RowsOf(*function_), S, concept_maxima_, concept_second_maxima_,
                                              unnormalized_value_);
}

// A concept loses value only where v holds its maximum, and then falls to the second one. With
// maxima (5, 4), second maxima (2, 4) and row (5, 4), the loss is 3 + 0 before scaling: the tie
// costs nothing. The caller must pass a v that belongs to the context's set.
template <class Function>
double HardFacilityLocationShrinkingContextBase<Function>::SubsetLoss(int v, const Set&) const {
  RefuseInvalidElementOf(*function_, v, __func__, __LINE__);
  return facility_location_internal::RawSubsetLoss(RowsOf(*function_), v, concept_maxima_,
                                                   concept_second_maxima_) *
         function_->NormalizationConstant();
}

template <class Function>
bool HardFacilityLocationShrinkingContextBase<Function>::RemoveExistingElementFromContext(int v, Set& S,
                                                                                          bool also_remove) {
  RefuseInvalidElementOf(*function_, v, __func__, __LINE__);
  // The recomputation reads the rows of S's members: a set over another ground set could name rows
  // that do not exist.
  RefuseOtherGroundSetSizeOf(*function_, S, __func__, __LINE__);
  // Two cached values per concept cannot supply a third. If a concept's entries are 5, 2 and 1 and
  // the 5 leaves, 2 becomes the maximum, but the new second maximum, 1, has to be found in the
  // rows of S. S must therefore be the set this context describes.
  const bool changed = facility_location_internal::RemoveFromShrinking(
      RowsOf(*function_), v, S, concept_maxima_, concept_second_maxima_, unnormalized_value_);
  // Runs after the update, so with also_remove the kernel still sees v in S and relies on its v
  // argument to leave it out.
  if (also_remove) S.remove(v);
  return changed;
}

// The member bodies live in this .cc file, so other translation units can link only to the
// instantiations listed below. A further function class needs its header included above and a line
// here, and must supply what the templates use, such as SourceFile(), NumberOfConcepts() and the
// context types.
#define TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(FUNCTION)      \
  template class HardFacilityLocationBase<FUNCTION>;               \
  template class HardFacilityLocationGrowingContextBase<FUNCTION>; \
  template class HardFacilityLocationShrinkingContextBase<FUNCTION>;

TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(FacilityLocationFunction<float>)
TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(FacilityLocationFunction<double>)
TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(SparseFacilityLocationFunction<float>)
TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(SparseFacilityLocationFunction<double>)
TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(MatrixFreeFacilityLocationFunction<float>)
TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION(MatrixFreeFacilityLocationFunction<double>)

#undef TARNELLA_INSTANTIATE_HARD_FACILITY_LOCATION

}  // namespace tarnella
