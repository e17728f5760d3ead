/*
 * Supplies default set-function operations built from the virtual evaluations: each gain or loss
 * is the difference of two full evaluations, which a derived class can override with something
 * cheaper. The tested operations of the external contexts look v up in the caller's set and then
 * hand over to the untested variants, so that set must match the context's state. The free
 * function at the end tabulates f over all subsets and compares them pair by pair to decide
 * submodularity.
 */
#include "functions/SetFunction.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>

#include "sets/RangeSet.h"
#include "sets/SetOperations.h"

namespace tarnella {

double SetFunction::EvaluateGroundSet() const {
  const FixedGroundSet ground_set(GroundSetSize());
  return Evaluate(ground_set);
}

// Costs two full evaluations. The union comes first in the pair, although f(S) is computed first.
std::pair<double, double> SetFunction::EvaluateUnionAndSecondArg(int v, const Set& S) const {
  const double without = Evaluate(S);
  const double with = EvaluateUnion(v, S);
  return {with, without};
}

double SetFunction::Gain(int v, const Set& S) const {
  const double with = EvaluateUnion(v, S);
  return with - Evaluate(S);
}

double SetFunction::Loss(int v, const Set& S) const {
  const double with = Evaluate(S);
  return with - EvaluateAfterSubtraction(S, v);
}

double SetFunction::GainOrLoss(int v, const Set& S) const {
  if (S.contains(v)) {
    const double with = Evaluate(S);
    return with - EvaluateAfterSubtraction(S, v);
  }
  const double with = EvaluateUnion(v, S);
  return with - Evaluate(S);
}

double SetFunction::SetGain(const Set& A, const Set& S) const {
  const double with = EvaluateUnion(A, S);
  return with - Evaluate(S);
}

double SetFunction::SetLoss(const Set& S, const Set& B) const {
  UnorderedHashSet difference(S.GroundSetSize(), false);
  SetDifference(S, B, difference);
  const double with = Evaluate(S);
  return with - Evaluate(difference);
}

std::string SetFunction::Description() const { return "set function"; }

int SetFunction::ComponentGainEntropyAlongOrder(const std::vector<int>&, double*, double*, double*,
                                                Eigen::VectorXf*, RowMajorMatrixXf*) const {
  return 0;
}

void SetFunction::PrintComponentNames(std::ostream& out) const { out << fmt::format("{}\n", Description()); }

void SetFunction::LogComponentNames(const std::shared_ptr<spdlog::logger>& logger,
                                    spdlog::level::level_enum level) const {
  if (!logger) throw std::invalid_argument(SOURCE_MESSAGE("Invalid nullptr logger object."));
  logger->log(level, "{}\n", Description());
}

double SetFunction::SetFunctionGrowingContextExternal::Gain(int v, const Set& S) const {
  if (S.contains(v)) return 0.0;
  return DisjointGain(v, S);
}

// True says only that v was new to S: the result of AddNewElementToContext, which a derived class
// may use for something else, is dropped.
bool SetFunction::SetFunctionGrowingContextExternal::AddElementToContext(int v, Set& S, bool also_insert) {
  if (S.contains(v)) return false;
  AddNewElementToContext(v, S, also_insert);
  return true;
}

double SetFunction::SetFunctionShrinkingContextExternal::Loss(int v, const Set& S) const {
  if (S.contains(v)) return SubsetLoss(v, S);
  return 0.0;
}

bool SetFunction::SetFunctionShrinkingContextExternal::RemoveElementFromContext(int v, Set& S,
                                                                                bool also_remove) {
  if (!S.contains(v)) return false;
  RemoveExistingElementFromContext(v, S, also_remove);
  return true;
}

bool CheckSubmodularityByExhaustiveEnumeration(const SetFunction& f, std::string* report) {
  // The subset indices are 32-bit and the table holds one double per subset, so the table can
  // address at most 2^30 subsets; larger ground sets are refused instead of overflowing its size.
  constexpr int kLargestGroundSet = 30;
  const int n = f.GroundSetSize();
  if (n > kLargestGroundSet) {
    throw std::invalid_argument(
        SOURCE_MESSAGE("Too large ground set size = %d, must be <= %d.", n, kLargestGroundSet));
  }
  const uint64_t subsets = uint64_t{1} << n;
  std::vector<double> table(subsets, -31415926.0);

  // Subsets by increasing size; element e is bit n-1-e of the subset index.
  std::vector<bool> flags(n);
  UnorderedHashSet subset(n, false);
  Set& as_set = subset;
  for (int k = 0; k <= n; ++k) {
    // With the k true flags in front the arrangement is the lexicographically largest, so
    // prev_permutation visits each subset of size k once: n = 3, k = 2 runs through 110, 101, 011
    // and then ends the loop.
    for (int e = 0; e < n; ++e) flags[e] = e < k;
    do {
      as_set.assign(flags, n);
      const double value = f.Evaluate(subset);
      uint64_t index = 0;
      for (int e = 0; e < n; ++e) {
        // For n = 3 the subset {0, 2} sets bits 2 and 0, index 5. Intersection and union of
        // subsets then become & and | of their indices.
        if (flags[e]) index |= uint64_t{1} << (n - 1 - e);
      }
      table[index] = value;
    } while (std::prev_permutation(flags.begin(), flags.end()));
  }

  std::ostringstream out;
  for (uint64_t i = 1; i < subsets; ++i) {
    // The inequality is symmetric in its two sets and an equality when they coincide, so j < i
    // covers every pair that matters.
    for (uint64_t j = 0; j < i; ++j) {
      const double a = table[i];
      const double b = table[j];
      const double c = table[i & j];
      const double d = table[i | j];
      // The comparison has no tolerance. With n = 2, f(empty) = 0, f({0}) = f({1}) = 1 and f({0,
      // 1}) = 3, the pair i = 2, j = 1 gives 0 + 3 > 1 + 1 and is reported.
      if (c + d > a + b) {
        out << "The function is not submodular. A violation is: " << a << " " << b << " " << c << " " << d
            << std::endl;
        out << i << " " << j << std::endl;
        out << (i & j) << " " << (i | j) << std::endl;
        if (report != nullptr) *report = out.str();
        return false;
      }
    }
  }
  out << "The function is submodular." << std::endl;
  if (report != nullptr) *report = out.str();
  return true;
}

}  // namespace tarnella
