/*
 * Evaluates the sum-sum dispersion functions and runs their growing and shrinking contexts, for
 * dense and sparse matrices alike. A public evaluation checks its arguments, has a
 * dispersion_internal helper add up raw matrix entries through RowAccess(), and multiplies by the
 * normalisation constant last. The contexts keep their cache and value raw too and apply the
 * constant only when a value is read, so updates never mix scaled and unscaled numbers. A context
 * must be assigned a set before its gains or losses are asked for, which the factories here do.
 * The explicit instantiations at the end produce the code for the supported element types.
 */
#include "functions/SumSumDispersionBase.h"

#include <algorithm>
#include <stdexcept>

#include "functions/SparseSumSumDispersionFunction.h"
#include "functions/SumSumDispersionFunction.h"
#include "functions/dispersion_internal.h"
#include "functions/make_assigned_context.h"
#include "functions/set_argument_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {

namespace {

// The message of a refused element, naming the public class's file as its own copy did.
template <class Function>
std::invalid_argument InvalidElement(const char* operation, int line, int v) {
  // The exception is returned, not thrown, so that the throw stands at the call site. The
  // operation and line come in as arguments because __func__ and __LINE__ taken here would name
  // this helper.
  return std::invalid_argument(
      MakeSourceMessage(Function::SourceFile(), operation, line, "Invalid element = %d", v));
}

template <class Function>
void CheckContextSet(const Set& S, const Function* function, const char* operation, int line) {
  // Stricter than CheckSet, which accepts a smaller ground set: the contexts index their cache by
  // the function's own elements, so the sizes must match. For a function over 5 elements a set
  // over 3 can be evaluated but not assigned to a context.
  if (S.GroundSetSize() != function->GroundSetSize()) {
    throw std::invalid_argument(MakeSourceMessage(Function::SourceFile(), operation, line,
                                                  "valid ground set size = %d", S.GroundSetSize()));
  }
}

}  // namespace

template <class Function, class MatrixType, class Rows>
void SumSumDispersionBase<Function, MatrixType, Rows>::CheckSet(const Set& S, const char* operation) const {
  // A smaller ground set passes, since indices below its size are also rows of the matrix. The
  // line in the message is the one in this check; only the operation tells which evaluation was
  // called.
  if (S.GroundSetSize() > GroundSetSize()) {
    throw std::invalid_argument(MakeSourceMessage(Function::SourceFile(), operation, __LINE__,
                                                  "Too large ground set size = %d", S.GroundSetSize()));
  }
}

template <class Function, class MatrixType, class Rows>
void SumSumDispersionBase<Function, MatrixType, Rows>::CheckElement(int v, const char* operation) const {
  if (v < 0 || v >= GroundSetSize()) throw InvalidElement<Function>(operation, __LINE__, v);
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::Evaluate(int v) const {
  CheckElement(v, __func__);
  // The double sum over {v} has the single pair (v, v), so the diagonal entry is the whole raw
  // value.
  return normalization_constant * RowAccess().Diagonal(v);
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::Evaluate(const Set& S) const {
  CheckSet(S, __func__);
  // The last argument names an element to leave out, and -1 matches none. For M with rows (1, 2)
  // and (2, 3), S = {0, 1} gives c * (1 + 2 + 2 + 3) = 8c.
  return normalization_constant * dispersion_internal::RawValue(RowAccess(), S, -1);
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::EvaluateUnion(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  // When v is already a member the union is S itself; the raw union helper is called only for a v
  // outside S, so its terms are not added twice.
  if (S.contains(v)) return this->Evaluate(S);
  return normalization_constant * dispersion_internal::RawUnionValue(RowAccess(), v, S);
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::EvaluateUnion(const Set& A, const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  // A and B may have different ground set sizes, say 3 and 5, so the result takes the larger one.
  // Both were checked against the function's size, so the result also passes the check in
  // Evaluate.
  UnorderedHashSet both(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetUnionInto(A, B, both);
  return this->Evaluate(static_cast<const Set&>(both));
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::EvaluateAfterSubtraction(const Set& S, int v) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  // Handing v over as the element to leave out avoids building a copy of S without it.
  return normalization_constant * dispersion_internal::RawValue(RowAccess(), S, v);
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::EvaluateAfterSubtraction(const Set& A,
                                                                                  const Set& B) const {
  CheckSet(A, __func__);
  CheckSet(B, __func__);
  UnorderedHashSet difference(std::max(A.GroundSetSize(), B.GroundSetSize()), false);
  SetDifferenceInto(A, B, difference);
  return this->Evaluate(static_cast<const Set&>(difference));
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::Gain(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  // Adding a member changes nothing. For a non-member the gain includes both orders of each pair
  // and the diagonal: with rows (1, 2) and (2, 3), adding 1 to {0} gains c * (2 + 2 + 3) = 7c.
  if (S.contains(v)) return 0.0;
  return normalization_constant * dispersion_internal::RawGain(RowAccess(), v, S);
}

template <class Function, class MatrixType, class Rows>
double SumSumDispersionBase<Function, MatrixType, Rows>::Loss(int v, const Set& S) const {
  CheckSet(S, __func__);
  CheckElement(v, __func__);
  // Removing an element that is not there loses nothing, the counterpart of the member case in
  // Gain.
  if (!S.contains(v)) return 0.0;
  return normalization_constant * dispersion_internal::RawLoss(RowAccess(), v, S);
}

// Context factories: a context without a set starts from the empty set (growing) or the ground set
// (shrinking).

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeGrowingContextExternal() const {
  // The empty set is a temporary that ends with this statement. The context keeps no reference to
  // it, so the caller must bring its own empty set, over the same ground set, to later updates.
  return MakeGrowingContextExternal(FixedEmptySet(GroundSetSize()));
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeGrowingContextExternal(const Set& S) const {
  // The cast to the public class is valid because Function derives from this base. The context
  // stores that pointer and reads the matrix through it at each update.
  return MakeAssignedContext<typename Function::GrowingContextExternalType>(
      static_cast<const Function*>(this), S);
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeGrowingContext() const {
  return MakeGrowingContext(FixedEmptySet(GroundSetSize()));
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionGrowingContext>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeGrowingContext(const Set& S) const {
  return MakeAssignedContext<typename Function::GrowingContextType>(static_cast<const Function*>(this), S);
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeShrinkingContextExternal() const {
  return MakeShrinkingContextExternal(FixedGroundSet(GroundSetSize()));
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeShrinkingContextExternal(const Set& S) const {
  return MakeAssignedContext<typename Function::ShrinkingContextExternalType>(
      static_cast<const Function*>(this), S);
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeShrinkingContext() const {
  return MakeShrinkingContext(FixedGroundSet(GroundSetSize()));
}

template <class Function, class MatrixType, class Rows>
std::unique_ptr<SetFunction::SetFunctionShrinkingContext>
SumSumDispersionBase<Function, MatrixType, Rows>::MakeShrinkingContext(const Set& S) const {
  return MakeAssignedContext<typename Function::ShrinkingContextType>(static_cast<const Function*>(this), S);
}

// Growing context.

template <class Function>
void SumSumDispersionGrowingContextBase<Function>::AssignContext(const Set& S) {
  CheckContextSet(S, function, __func__, __LINE__);
  dispersion_internal::AssignGrowing(function->RowAccess(), S, cache, value, member_gains);
}

template <class Function>
double SumSumDispersionGrowingContextBase<Function>::DisjointGain(int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) throw InvalidElement<Function>(__func__, __LINE__, v);
  // The set argument is ignored and only the range of v is checked. The caller must pass a
  // non-member of the assigned set, as members' cache entries are stale.
  return cache[v] * function->NormalizationConstant();
}

template <class Function>
bool SumSumDispersionGrowingContextBase<Function>::AddNewElementToContext(int v, Set& S, bool also_insert) {
  if (v < 0 || v >= function->GroundSetSize()) throw InvalidElement<Function>(__func__, __LINE__, v);
  // The update must see S before v joins it, so the insertion comes after. With rows (1, 2) and
  // (2, 3) the empty set has cache {1, 3}; adding 0 makes the value 1 and cache[1] = 3 + 2 + 2 =
  // 7, and adding 1 then makes the value 8.
  dispersion_internal::AddToGrowing(function->RowAccess(), v, S, cache, value, member_gains);
  // A caller that passes false must insert v itself before the next update, or S falls behind the
  // cache and value.
  if (also_insert) S.insert(v);
  return true;
}

// Shrinking context.

template <class Function>
void SumSumDispersionShrinkingContextBase<Function>::AssignContext(const Set& S) {
  CheckContextSet(S, function, __func__, __LINE__);
  // With rows (1, 2) and (2, 3), S = {0, 1} starts at value 8 with raw losses 1 + 4 = 5 for
  // element 0 and 3 + 4 = 7 for element 1.
  dispersion_internal::AssignShrinking(function->RowAccess(), S, cache, value);
}

template <class Function>
double SumSumDispersionShrinkingContextBase<Function>::SubsetLoss(int v, const Set&) const {
  if (v < 0 || v >= function->GroundSetSize()) throw InvalidElement<Function>(__func__, __LINE__, v);
  // As in DisjointGain the set is not consulted: v must be a member of the set the context stands
  // at, because only members' entries hold losses.
  return cache[v] * function->NormalizationConstant();
}

template <class Function>
bool SumSumDispersionShrinkingContextBase<Function>::RemoveExistingElementFromContext(int v, Set& S,
                                                                                      bool also_remove) {
  if (v < 0 || v >= function->GroundSetSize()) throw InvalidElement<Function>(__func__, __LINE__, v);
  // The update reads the pair terms of S's members: a set over another ground set could name rows
  // and cache entries that do not exist.
  set_argument_checks::RefuseOtherGroundSetSize(S, function->GroundSetSize(), Function::SourceFile(),
                                                __func__, __LINE__);
  // The update runs while v is still in S, and the removal follows. Taking 1 out of {0, 1} in the
  // example above lowers the value from 8 to 1 and cache[0] from 5 to 1.
  dispersion_internal::RemoveFromShrinking(function->RowAccess(), v, S, cache, value);
  if (also_remove) S.remove(v);
  return true;
}

// One use instantiates the evaluations together with both context bases, since the nested contexts
// of the public class derive from those. An argument must hold no comma outside parentheses, or
// the preprocessor would split it.
#define TARNELLA_INSTANTIATE_DISPERSION(FUNCTION, MATRIX, ROWS) \
  template class SumSumDispersionBase<FUNCTION, MATRIX, ROWS>;  \
  template class SumSumDispersionGrowingContextBase<FUNCTION>;  \
  template class SumSumDispersionShrinkingContextBase<FUNCTION>;

// The member definitions are visible only in this source file, so another element type or matrix
// storage needs its own line here; without it, its users fail to link.
TARNELLA_INSTANTIATE_DISPERSION(SumSumDispersionFunction<float>, RowMajorMatrix<float>,
                                dispersion_internal::DenseRows<float>)
TARNELLA_INSTANTIATE_DISPERSION(SumSumDispersionFunction<double>, RowMajorMatrix<double>,
                                dispersion_internal::DenseRows<double>)
TARNELLA_INSTANTIATE_DISPERSION(SparseSumSumDispersionFunction<float>, RowMajorSparseMatrix<float>,
                                dispersion_internal::SparseRows<float>)
TARNELLA_INSTANTIATE_DISPERSION(SparseSumSumDispersionFunction<double>, RowMajorSparseMatrix<double>,
                                dispersion_internal::SparseRows<double>)

#undef TARNELLA_INSTANTIATE_DISPERSION

}  // namespace tarnella
