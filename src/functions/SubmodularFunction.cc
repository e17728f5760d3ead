/*
 * Measures how far sets and single elements overlap under a submodular function, and computes the
 * Lovász extension and the curvature, without knowing the function's form. The measures on two or
 * three sets first build the unions and intersections they need, then call the virtual Evaluate on
 * each. The redundancies and the curvature instead ask a shrinking context for losses at a set
 * that stays fixed, while the Lovász extension grows a context one element at a time. Nothing is
 * kept between calls.
 */
#include "functions/SubmodularFunction.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "functions/ModularFunction.h"
#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/error_messages.h"

namespace tarnella {
namespace {

// max(value, 0); a NaN gives 0.0 and -0.0 gives +0.0.
double Clipped(double value) { return value > 0.0 ? value : 0.0; }

// max(f(X) + f(Y) - f(U) - f(Z), 0), the form shared by the submodularity gaps and the conditional
// mutual information. Evaluated in that order and summed left to right.
double ClippedGap(const SetFunction& f, const Set& x, const Set& y, const Set& u, const Set& z) {
  const double f_x = f.Evaluate(x);
  const double f_y = f.Evaluate(y);
  const double f_u = f.Evaluate(u);
  const double f_z = f.Evaluate(z);
  return Clipped(((f_x + f_y) - f_u) - f_z);
}

}  // namespace

std::string SubmodularFunction::Description() const { return "submodular " + SetFunction::Description(); }

double SubmodularFunction::SubmodularityGap(const Set& A, const Set& B) const {
  const UnorderedHashSet a_or_b = SetUnion(A, B);
  const UnorderedHashSet a_and_b = SetIntersection(A, B);
  // With f(S) = min(|S|, 2), A = {0, 1} and B = {1, 2}, the terms are 2 + 2 - 2 - 1, a gap of 1.
  return ClippedGap(*this, A, B, a_or_b, a_and_b);
}

double SubmodularFunction::MutualInformation(const Set& A, const Set& B) const {
  const UnorderedHashSet a_or_b = SetUnion(A, B);
  const double f_a = Evaluate(A);
  const double f_b = Evaluate(B);
  const double f_union = Evaluate(a_or_b);
  // The intersection is not subtracted here: f(S) = min(|S|, 2) with A = {0, 1} and B = {1, 2}
  // gives 2 + 2 - 2 = 2.
  return Clipped((f_a + f_b) - f_union);
}

// This is the submodularity gap of A u C and B u C. Their intersection equals (A n B) u C, so the
// fourth set is built from A n B: A = {1, 2}, B = {2, 3}, C = {4} gives {2, 4}.
double SubmodularFunction::ConditionalSubmodularityGap(const Set& A, const Set& B, const Set& C) const {
  const UnorderedHashSet b_or_c = SetUnion(B, C);
  const UnorderedHashSet b_and_a = SetIntersection(B, A);
  const UnorderedHashSet a_or_c = SetUnion(A, C);
  const UnorderedHashSet a_or_b_or_c = SetUnion(A, b_or_c);
  const UnorderedHashSet b_and_a_or_c = SetUnion(b_and_a, C);
  return ClippedGap(*this, a_or_c, b_or_c, a_or_b_or_c, b_and_a_or_c);
}

double SubmodularFunction::ConditionalMutualInformation(const Set& A, const Set& B, const Set& C) const {
  const UnorderedHashSet b_or_c = SetUnion(B, C);
  const UnorderedHashSet a_or_c = SetUnion(A, C);
  const UnorderedHashSet a_or_b_or_c = SetUnion(A, b_or_c);
  // The last term is C alone, so what A and B share outside C still counts. With C empty the
  // result is f(A) + f(B) - f(A u B) - f(empty set), clipped.
  return ClippedGap(*this, a_or_c, b_or_c, a_or_b_or_c, C);
}

double SubmodularFunction::VariationOfInformation(const Set& A, const Set& B) const {
  const UnorderedHashSet a_or_b = SetUnion(A, B);
  const double f_union = Evaluate(a_or_b);
  const double f_a = Evaluate(A);
  const double f_b = Evaluate(B);
  // The sum of the two increments f(A u B) - f(A) and f(A u B) - f(B): values 3, 2 and 4 for A, B
  // and the union give 8 - 3 - 2 = 3.
  return Clipped((2 * f_union - f_a) - f_b);
}

double SubmodularFunction::EvaluateSymmetricDifference(const Set& A, const Set& B) const {
  const UnorderedHashSet difference = SetSymmetricDifference(A, B);
  return Evaluate(difference);
}

// The ground set is the function's but the complement is A's, so the three terms speak of the same
// V only when A's ground set size equals GroundSetSize(). The result is not clipped, so rounding
// can leave it slightly below 0.
double SubmodularFunction::MutualInformationWithComplement(const Set& A) const {
  const FixedGroundSet ground_set(GroundSetSize());
  const UnorderedHashSet complement = SetComplement(A);
  const double f_a = Evaluate(A);
  const double f_complement = Evaluate(complement);
  return (f_a + f_complement) - Evaluate(ground_set);
}

double SubmodularFunction::MutualInformationWithComplement(int v) const {
  const int n = GroundSetSize();
  const FixedGroundSet ground_set(n);
  UnorderedHashSet singleton(n, false);
  singleton.insert(v);
  const UnorderedHashSet rest = SetDifference(ground_set, singleton);
  const double f_v = Evaluate(v);
  const double f_rest = Evaluate(rest);
  return (f_v + f_rest) - Evaluate(ground_set);
}

std::vector<double> SubmodularFunction::ElementRedundancies(const std::vector<int>& order,
                                                            bool normalise) const {
  // Every loss is taken at V: the context is never moved.
  const std::unique_ptr<SetFunctionShrinkingContext> context = MakeShrinkingContext();
  std::vector<double> redundancies(order.size(), 0.0);
  double total = 0.0;
  for (size_t i = 0; i < order.size(); ++i) {
    // A repeated element is counted each time it occurs: order {3, 3} with a nonzero redundancy
    // normalises to 0.5 and 0.5.
    const int v = order[i];
    const double singleton = Evaluate(v);
    redundancies[i] = singleton - context->SubsetLoss(v);
    total += redundancies[i];
  }
  // A zero total, which an empty order also gives, leaves the values unscaled instead of dividing
  // by zero.
  if (normalise && total != 0.0) {
    const double scale = 1.0 / total;
    for (double& r : redundancies) r *= scale;
  }
  return redundancies;
}

std::unique_ptr<ModularFunction<float>> SubmodularFunction::MakeElementRedundancyModularFunction(
    bool normalise, bool singleton_values) const {
  const int n = GroundSetSize();
  const std::unique_ptr<SetFunctionShrinkingContext> context = MakeShrinkingContext();
  std::vector<float> weights(n, 0.0f);
  double total = 0.0;
  for (int v = 0; v < n; ++v) {
    const double singleton = Evaluate(v);
    const double value = singleton_values ? singleton : singleton - context->SubsetLoss(v);
    weights[v] = static_cast<float>(value);
    // The total is taken from the weights after rounding to float, so the scale fits the values
    // that are stored.
    total += static_cast<double>(weights[v]);
  }
  if (normalise && total != 0.0) {
    const double scale = 1.0 / total;
    for (float& w : weights) w = static_cast<float>(static_cast<double>(w) * scale);
  }
  return std::make_unique<ModularFunction<float>>(weights, false);
}

double SubmodularFunction::LovaszExtension(const std::vector<double>& w, std::vector<double>* gains) const {
  return LovaszExtensionTemplate(w, gains);
}

double SubmodularFunction::LovaszExtension(const std::vector<float>& w, std::vector<float>* gains) const {
  return LovaszExtensionTemplate(w, gains);
}

template <class T>
double SubmodularFunction::LovaszExtensionTemplate(const std::vector<T>& w, std::vector<T>* gains) const {
  const int n = GroundSetSize();
  if (w.size() != static_cast<size_t>(n)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Vector length = %ld must equal ground set size = %d.",
                                               static_cast<long>(w.size()), n));
  }
  // The weights are copied out before gains is resized or written, so later steps no longer read
  // w.
  std::vector<std::pair<T, int>> by_weight(n);
  for (int i = 0; i < n; ++i) by_weight[i] = {w[i], i};
  // Equal weights may come out in either order. That can change the single gains of the tied
  // elements, but not, rounding aside, the returned sum, since their gains share one weight and
  // add up to the same difference.
  std::sort(by_weight.begin(), by_weight.end(),
            [](const std::pair<T, int>& a, const std::pair<T, int>& b) { return a.first > b.first; });
  if (gains != nullptr) gains->resize(n);

  RealBitSet S(n, false);
  const std::unique_ptr<SetFunctionGrowingContextExternal> context = MakeGrowingContextExternal(S);
  // Starting from the value of the empty set keeps a nonzero f(empty set) out of the first gain
  // and out of the total.
  double previous = context->CurrentValue();
  double total = 0.0;
  for (const auto& [weight, i] : by_weight) {
    // The context does not hold the set, so S must grow in step with it; passing true has the call
    // insert i. For w = {0.2, 0.9} element 1 enters first, and the total is 0.9 (f({1}) - f({})) +
    // 0.2 (f({0, 1}) - f({1})).
    context->AddNewElementToContext(i, S, true);
    const double current = context->CurrentValue();
    const double gain = current - previous;
    if (gains != nullptr) (*gains)[i] = static_cast<T>(gain);
    total = gain * static_cast<double>(weight) + total;
    previous = current;
  }
  return total;
}

double SubmodularFunction::Curvature(const Set& A, bool* ok) const {
  // Every loss is taken at A: the context is never moved.
  const std::unique_ptr<SetFunctionShrinkingContextExternal> context = MakeShrinkingContextExternal(A);
  double smallest = std::numeric_limits<double>::max();
  for (const int j : A) {
    const double singleton = Evaluate(j);
    // Tested before the division below. The first such element ends the scan, and the ratios found
    // so far are dropped.
    if (singleton <= 0) {
      if (ok == nullptr) {
        throw std::invalid_argument(SOURCE_MESSAGE(
            "Unable to compute curvature on a function with singleton value f(%d) = %g <= 0.", j, singleton));
      }
      *ok = false;
      return 0.0;
    }
    // The ratio is the share of its singleton value that j still adds beside the rest of A. A
    // modular f with f({}) = 0 has ratios of 1 and curvature 0; an element whose loss is 0 brings
    // the curvature to 1.
    const double ratio = context->SubsetLoss(j, A) / singleton;
    if (ratio < smallest) smallest = ratio;
  }
  if (ok != nullptr) *ok = true;
  return 1.0 - smallest;
}

}  // namespace tarnella
