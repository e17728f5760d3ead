// Checks shared by the tests of the dense and the sparse sum-sum dispersion functions. Both define the
// same function of a matrix M, so each check takes a Kind that builds its function from a dense
// matrix (the sparse kind stores the non-zero entries) and compares it with the definition
// f(S) = c * sum over i, j in S of M(i,j), computed here in long double, or with hand-worked numbers.
#ifndef TARNELLA_TESTS_FUNCTIONS_DISPERSION_TEST_SUPPORT_H
#define TARNELLA_TESTS_FUNCTIONS_DISPERSION_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/SetFunction.h"
#include "matrixvector/eigen_types.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "support/exception_chain.h"
#include "support/set_helpers.h"
#include "support/source_message.h"

namespace tarnella::testing {

template <class T>
using DenseMatrix = RowMajorMatrix<T>;

template <class T>
DenseMatrix<T> FromRows(const std::vector<std::vector<T>>& rows) {
  const int cols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  DenseMatrix<T> m(static_cast<int>(rows.size()), cols);
  for (int i = 0; i < m.rows(); ++i) {
    for (int j = 0; j < cols; ++j) m(i, j) = rows[i][j];
  }
  return m;
}

// Entries in [0, 10) with about one in five exactly 0; symmetric copies the upper triangle down.
template <class T>
DenseMatrix<T> RandomMatrix(int n, bool symmetric, std::mt19937& rng) {
  std::uniform_real_distribution<double> value(0.0, 10.0);
  std::bernoulli_distribution zero(0.2);
  DenseMatrix<T> m(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) m(i, j) = zero(rng) ? T(0) : static_cast<T>(value(rng));
  }
  if (symmetric) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < i; ++j) m(i, j) = m(j, i);
    }
  }
  return m;
}

// Each element with probability 1/2, inserted in a shuffled order.
inline UnorderedHashSet RandomSet(int n, std::mt19937& rng) {
  std::vector<int> elements = Iota(0, n);
  std::shuffle(elements.begin(), elements.end(), rng);
  std::bernoulli_distribution keep(0.5);
  UnorderedHashSet s(n);
  for (const int e : elements) {
    if (keep(rng)) s.insert(e);
  }
  return s;
}

// The definition, in long double: the sum of M(i,j) over i, j in S.
template <class T>
long double Definition(const DenseMatrix<T>& m, const std::vector<int>& s) {
  long double sum = 0;
  for (const int i : s) {
    for (const int j : s) sum += m(i, j);
  }
  return sum;
}

template <class T>
long double Total(const DenseMatrix<T>& m) {
  return Definition<T>(m, Iota(0, static_cast<int>(m.rows())));
}

inline std::vector<int> With(std::vector<int> s, int v) {
  if (std::find(s.begin(), s.end(), v) == s.end()) s.push_back(v);
  return s;
}

inline std::vector<int> Without(std::vector<int> s, int v) {
  s.erase(std::remove(s.begin(), s.end(), v), s.end());
  return s;
}

// Float pair terms round once each, so relative 1e-5 covers them; double sums are near-exact.
template <class T>
double Tolerance(long double want) {
  const double relative = std::is_same_v<T, float> ? 1e-5 : 1e-12;
  return relative * std::max(1.0, std::fabs(static_cast<double>(want)));
}

#define EXPECT_CLOSE(T, got, want) \
  EXPECT_NEAR((got), static_cast<double>(want), ::tarnella::testing::Tolerance<T>(want))

inline std::string Label(bool symmetric, bool skip) {
  return std::string(symmetric ? "symmetric" : "not symmetric") + (skip ? ", raw" : ", normalised");
}

// The hand-worked examples: [[1, 2], [2, 3]] and [[1, 2], [4, 3]].
template <class Kind, class T>
void CheckWorkedExamples() {
  const UnorderedHashSet zero = MakeSet(2, {0}), one = MakeSet(2, {1}), both = MakeSet(2, {0, 1});

  const auto symmetric = Kind::template Make<T>(FromRows<T>({{1, 2}, {2, 3}}), true);
  EXPECT_TRUE(symmetric.IsSymmetric());
  EXPECT_EQ(symmetric.Evaluate(zero), 1.0);
  EXPECT_EQ(symmetric.Evaluate(one), 3.0);
  EXPECT_EQ(symmetric.Evaluate(both), 8.0);
  EXPECT_EQ(symmetric.EvaluateGroundSet(), 8.0);
  EXPECT_EQ(symmetric.Gain(1, zero), 7.0);
  EXPECT_EQ(symmetric.Loss(0, both), 5.0);

  const auto normalised = Kind::template Make<T>(FromRows<T>({{1, 2}, {2, 3}}), false);
  EXPECT_EQ(normalised.Evaluate(both), 1.0);  // c = 1/8
  EXPECT_EQ(normalised.Evaluate(zero), 0.125);
  EXPECT_EQ(normalised.EvaluateGroundSet(), 1.0);

  const auto asymmetric = Kind::template Make<T>(FromRows<T>({{1, 2}, {4, 3}}), true);
  EXPECT_FALSE(asymmetric.IsSymmetric());
  EXPECT_EQ(asymmetric.Evaluate(both), 10.0);
  EXPECT_EQ(asymmetric.Gain(1, zero), 9.0);  // 3 + 2 + 4
  EXPECT_EQ(asymmetric.EvaluateAfterSubtraction(both, 0), 3.0);
  EXPECT_EQ(asymmetric.Loss(0, both), 7.0);  // 10 - 3
  EXPECT_EQ(asymmetric.Evaluate(1), 3.0);
}

// Every evaluation against the definition, on random matrices symmetric and not.
template <class Kind, class T>
void CheckAgainstDefinition(std::mt19937& rng) {
  constexpr int n = 9;
  std::uniform_int_distribution<int> element(0, n - 1);
  for (const bool symmetric : {true, false}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(Label(symmetric, skip));
      const DenseMatrix<T> m = RandomMatrix<T>(n, symmetric, rng);
      const auto f = Kind::template Make<T>(m, skip);
      ASSERT_EQ(f.IsSymmetric(), symmetric);
      const long double c = skip ? 1.0L : 1.0L / Total<T>(m);
      EXPECT_CLOSE(T, f.EvaluateGroundSet(), c * Total<T>(m));
      for (int round = 0; round < 40; ++round) {
        const UnorderedHashSet s = RandomSet(n, rng), other = RandomSet(n, rng);
        const std::vector<int> in_s = Elements(s);
        const int v = element(rng);
        EXPECT_CLOSE(T, f.Evaluate(s), c * Definition<T>(m, in_s));
        EXPECT_CLOSE(T, f.Evaluate(v), c * m(v, v));
        EXPECT_CLOSE(T, f.EvaluateUnion(v, s), c * Definition<T>(m, With(in_s, v)));
        EXPECT_CLOSE(T, f.EvaluateAfterSubtraction(s, v), c * Definition<T>(m, Without(in_s, v)));
        const long double gain = Definition<T>(m, With(in_s, v)) - Definition<T>(m, in_s);
        EXPECT_CLOSE(T, f.Gain(v, s), s.contains(v) ? 0.0L : c * gain);
        const long double loss = Definition<T>(m, in_s) - Definition<T>(m, Without(in_s, v));
        EXPECT_CLOSE(T, f.Loss(v, s), s.contains(v) ? c * loss : 0.0L);
        std::vector<int> in_union = in_s, in_difference;
        for (const int e : Elements(other)) in_union = With(in_union, e);
        for (const int e : in_s) {
          if (!other.contains(e)) in_difference.push_back(e);
        }
        EXPECT_CLOSE(T, f.EvaluateUnion(s, other), c * Definition<T>(m, in_union));
        EXPECT_CLOSE(T, f.EvaluateAfterSubtraction(s, other), c * Definition<T>(m, in_difference));
      }
    }
  }
}

template <class Kind, class T>
void CheckUnionsAndAbsentElements(std::mt19937& rng) {
  const auto f = Kind::template Make<T>(RandomMatrix<T>(6, true, rng), false);
  const UnorderedHashSet s = MakeSet(6, {4, 1, 3});
  EXPECT_CLOSE(T, f.EvaluateUnion(0, s), f.Evaluate(s) + f.Gain(0, s));
  EXPECT_EQ(f.EvaluateUnion(1, s), f.Evaluate(s));
  EXPECT_EQ(f.Gain(1, s), 0.0);
  EXPECT_EQ(f.Loss(0, s), 0.0);
  EXPECT_EQ(f.EvaluateAfterSubtraction(s, 0), f.Evaluate(s));
  EXPECT_EQ(f.Loss(2, MakeSet(6, {2})), f.Evaluate(2));
  // A set over a smaller ground set is evaluated as it is.
  EXPECT_EQ(f.Evaluate(MakeSet(5, {4, 1, 3})), f.Evaluate(s));
}

// Grows an External context by random additions: after each one the value and the gain of every
// non-member agree with the function; then a self-contained context assigned to a random set.
template <class Kind, class T>
void CheckGrowingContext(std::mt19937& rng) {
  constexpr int n = 8;
  for (const bool symmetric : {true, false}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(Label(symmetric, skip));
      const auto f = Kind::template Make<T>(RandomMatrix<T>(n, symmetric, rng), skip);
      UnorderedHashSet s(n);
      auto context = f.MakeGrowingContextExternal();
      std::vector<int> order = Iota(0, n);
      std::shuffle(order.begin(), order.end(), rng);
      for (const int v : order) {
        context->AddNewElementToContext(v, s, true);
        EXPECT_CLOSE(T, context->CurrentValue(), f.Evaluate(s));
        for (int j = 0; j < n; ++j) {
          if (!s.contains(j)) {
            EXPECT_CLOSE(T, context->DisjointGain(j, s), f.Gain(j, s));
          } else {
            EXPECT_EQ(context->Gain(j, s), 0.0);
          }
        }
      }
      const UnorderedHashSet start = RandomSet(n, rng);
      auto owning = f.MakeGrowingContext(start);
      EXPECT_EQ(Elements(owning->CurrentSet()), Elements(start));
      EXPECT_CLOSE(T, owning->CurrentValue(), f.Evaluate(start));
      for (int j = 0; j < n; ++j) EXPECT_CLOSE(T, owning->Gain(j), f.Gain(j, start));
    }
  }
}

// Shrinks from the ground set to the empty set: losses of members and the value agree with the
// function at every step, and the last value is exactly 0.0.
template <class Kind, class T>
void CheckShrinkingContext(std::mt19937& rng) {
  constexpr int n = 8;
  for (const bool symmetric : {true, false}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(Label(symmetric, skip));
      const auto f = Kind::template Make<T>(RandomMatrix<T>(n, symmetric, rng), skip);
      UnorderedHashSet s(n, true);
      auto external = f.MakeShrinkingContextExternal();
      auto owning = f.MakeShrinkingContext();
      std::vector<int> order = Iota(0, n);
      std::shuffle(order.begin(), order.end(), rng);
      for (const int v : order) {
        for (const int j : s) {
          EXPECT_CLOSE(T, external->SubsetLoss(j, s), f.Loss(j, s));
          EXPECT_CLOSE(T, owning->Loss(j), f.Loss(j, s));
        }
        EXPECT_CLOSE(T, external->CurrentValue(), f.Evaluate(s));
        external->RemoveExistingElementFromContext(v, s, true);
        EXPECT_TRUE(owning->RemoveElementFromContext(v, true));
      }
      EXPECT_EQ(external->CurrentValue(), 0.0);
      EXPECT_EQ(owning->CurrentValue(), 0.0);
      EXPECT_EQ(owning->CurrentSet().size(), 0);
    }
  }
}

// M = [[1, 2, 0], [2, 5, 3], [0, 3, 4]] (symmetric, total 20), the matrix of the context checks below.
template <class T>
DenseMatrix<T> SmallContextMatrix() {
  return FromRows<T>({{1, 2, 0}, {2, 5, 3}, {0, 3, 4}});
}

// The caller may insert v before the update (also_insert false) or let the update insert it, and may
// remove v after a removal that left it in S: the states agree except in the unmaintained entries.
template <class Kind, class T>
void CheckCallerMayChangeTheSetAroundTheUpdate() {
  const auto f = Kind::template Make<T>(SmallContextMatrix<T>(), true);
  // Added by the call: the membership test still sees 1 outside S, so cache[1] = 5 + 2*5.
  UnorderedHashSet by_call(3);
  auto added = f.MakeGrowingContextExternal();
  added->AddNewElementToContext(1, by_call, true);
  // Inserted by the caller first, with also_insert false: cache[1] keeps the diagonal 5.
  UnorderedHashSet by_caller(3);
  auto inserted = f.MakeGrowingContextExternal();
  by_caller.insert(1);
  inserted->AddNewElementToContext(1, by_caller, false);
  EXPECT_EQ(Elements(by_call), Elements(by_caller));
  EXPECT_EQ(added->CurrentValue(), 5.0);
  EXPECT_EQ(inserted->CurrentValue(), 5.0);
  for (const auto* context : {added.get(), inserted.get()}) {
    EXPECT_EQ(context->DisjointGain(0, by_call), 1.0 + 4.0);
    EXPECT_EQ(context->DisjointGain(2, by_call), 4.0 + 6.0);
    EXPECT_EQ(context->Gain(1, by_call), 0.0);
  }
  EXPECT_EQ(added->DisjointGain(1, by_call), 15.0);
  EXPECT_EQ(inserted->DisjointGain(1, by_caller), 5.0);

  // Removal with v still in S, then the caller removes it: the same as also_remove.
  UnorderedHashSet all_a(3, true), all_b(3, true);
  auto a = f.MakeShrinkingContextExternal();
  auto b = f.MakeShrinkingContextExternal();
  a->RemoveExistingElementFromContext(0, all_a, true);
  b->RemoveExistingElementFromContext(0, all_b, false);
  all_b.remove(0);
  EXPECT_EQ(Elements(all_a), Elements(all_b));
  EXPECT_EQ(a->CurrentValue(), 5.0 + 4.0 + 6.0);
  EXPECT_EQ(b->CurrentValue(), a->CurrentValue());
  for (const int j : {1, 2}) EXPECT_EQ(a->SubsetLoss(j, all_a), b->SubsetLoss(j, all_b));
  EXPECT_EQ(a->SubsetLoss(1, all_a), 5.0 + 6.0);
  // The removed element's entry lost its diagonal once: l_0(V) = 1 + 4 + 0 = 5, then 5 - 1.
  EXPECT_EQ(a->SubsetLoss(0, all_a), 4.0);
  EXPECT_EQ(a->Loss(0, all_a), 0.0);
}

template <class Kind, class T>
void CheckContextEdgeCases() {
  const DenseMatrix<T> m = SmallContextMatrix<T>();
  const auto f = Kind::template Make<T>(m, false);
  const double c = 1.0 / 20.0;
  auto growing = f.MakeGrowingContext();
  EXPECT_EQ(growing->CurrentValue(), 0.0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(growing->DisjointGain(j), static_cast<double>(m(j, j)) * c);
  growing->AddNewElementToContext(2, true);
  EXPECT_EQ(growing->CurrentValue(), 4.0 * c);
  EXPECT_EQ(growing->DisjointGain(0), (1.0 + 0.0) * c);
  EXPECT_EQ(growing->DisjointGain(1), (5.0 + 6.0) * c);
  EXPECT_FALSE(growing->AddElementToContext(2, true));
  EXPECT_EQ(growing->CurrentValue(), 4.0 * c);

  // Assigned to the whole ground set: every cached gain is 0.0, the value is r(V).
  auto full = f.MakeGrowingContextExternal(FixedGroundSet(3));
  for (int j = 0; j < 3; ++j) EXPECT_EQ(full->DisjointGain(j, FixedGroundSet(3)), 0.0);
  EXPECT_CLOSE(T, full->CurrentValue(), 1.0);

  // A shrinking context at {0, 1}: losses of members, 0.0 for the non-member right after assignment.
  UnorderedHashSet pair = MakeSet(3, {0, 1});
  auto shrinking = f.MakeShrinkingContextExternal(pair);
  EXPECT_EQ(shrinking->SubsetLoss(0, pair), (1.0 + 4.0) * c);
  EXPECT_EQ(shrinking->SubsetLoss(2, pair), 0.0);
  EXPECT_EQ(shrinking->Loss(2, pair), 0.0);
  EXPECT_FALSE(shrinking->RemoveElementFromContext(2, pair, true));
  EXPECT_TRUE(shrinking->RemoveElementFromContext(0, pair, true));
  EXPECT_EQ(shrinking->CurrentValue(), 5.0 * c);
  EXPECT_TRUE(shrinking->RemoveElementFromContext(1, pair, true));
  EXPECT_EQ(shrinking->CurrentValue(), 0.0);

  // A starting shrinking context holds r(V) summed in its own order: close to 1, not necessarily equal.
  EXPECT_CLOSE(T, f.MakeShrinkingContext()->CurrentValue(), 1.0);
}

template <class Kind, class T>
void CheckContextErrors() {
  const auto f = Kind::template Make<T>(DenseMatrix<T>::Ones(3, 3), true);
  UnorderedHashSet s = MakeSet(3, {1});
  auto growing = f.MakeGrowingContextExternal(s);
  auto shrinking = f.MakeShrinkingContextExternal(s);
  for (const int bad : {-1, 3}) {
    SCOPED_TRACE(bad);
    const std::string text = "Invalid element = " + std::to_string(bad);
    EXPECT_THROW_SOURCE_MESSAGE(growing->DisjointGain(bad, s), std::invalid_argument, "DisjointGain", text);
    EXPECT_THROW_SOURCE_MESSAGE(growing->Gain(bad, s), std::invalid_argument, "DisjointGain", text);
    EXPECT_THROW_SOURCE_MESSAGE(growing->AddNewElementToContext(bad, s, true), std::invalid_argument,
                                "AddNewElementToContext", text);
    EXPECT_THROW_SOURCE_MESSAGE(growing->AddElementToContext(bad, s, true), std::invalid_argument,
                                "AddNewElementToContext", text);
    EXPECT_THROW_SOURCE_MESSAGE(shrinking->SubsetLoss(bad, s), std::invalid_argument, "SubsetLoss", text);
    EXPECT_THROW_SOURCE_MESSAGE(shrinking->RemoveExistingElementFromContext(bad, s, true),
                                std::invalid_argument, "RemoveExistingElementFromContext", text);
    // Outside S, so the framework's membership test answers first.
    EXPECT_EQ(shrinking->Loss(bad, s), 0.0);
    EXPECT_FALSE(shrinking->RemoveElementFromContext(bad, s, true));
  }
  // Nothing changed.
  EXPECT_EQ(Elements(s), std::vector<int>{1});
  EXPECT_EQ(growing->CurrentValue(), 1.0);
  EXPECT_EQ(shrinking->CurrentValue(), 1.0);

  for (const int size : {2, 4}) {
    SCOPED_TRACE(size);
    const UnorderedHashSet other(size);
    const std::string text = "valid ground set size = " + std::to_string(size);
    EXPECT_THROW_SOURCE_MESSAGE(growing->AssignContext(other), std::invalid_argument, "AssignContext", text);
    EXPECT_THROW_SOURCE_MESSAGE(shrinking->AssignContext(other), std::invalid_argument, "AssignContext",
                                text);
    EXPECT_THROW_SOURCE_MESSAGE(f.MakeGrowingContextExternal(other), std::invalid_argument, "AssignContext",
                                text);
    EXPECT_THROW_SOURCE_MESSAGE(f.MakeShrinkingContextExternal(other), std::invalid_argument, "AssignContext",
                                text);
    EXPECT_THROW_SOURCE_MESSAGE(f.MakeShrinkingContext(other), std::invalid_argument, "AssignContext", text);
    EXPECT_THROW_SOURCE_MESSAGE(
        f.MakeGrowingContext(other), std::invalid_argument, "AssignContext",
        "Invalid element, mismatched ground set size, " + std::to_string(size) + " != 3.");
  }
  EXPECT_EQ(growing->CurrentValue(), 1.0);
  EXPECT_EQ(shrinking->CurrentValue(), 1.0);
}

// A removal reads the pair terms of the given set's members: a set over another ground set (one over
// more elements can hold an element past the matrix) is refused before anything is read or changed,
// with both symmetry forms and with both a larger and a smaller set.
template <class Kind, class T>
void CheckRemovalRefusesASetOverAnotherGroundSet() {
  for (const bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric ? "symmetric" : "not symmetric");
    const DenseMatrix<T> m = symmetric ? FromRows<T>({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}})
                                       : FromRows<T>({{1, 2, 3}, {7, 4, 5}, {8, 9, 6}});
    const auto f = Kind::template Make<T>(m, true);
    auto context = f.MakeShrinkingContextExternal();
    const double before = context->CurrentValue();
    for (const int size : {2, 5}) {
      SCOPED_TRACE(size);
      UnorderedHashSet other(size, true);
      EXPECT_THROW_SOURCE_MESSAGE(context->RemoveExistingElementFromContext(0, other, true),
                                  std::invalid_argument, "RemoveExistingElementFromContext",
                                  "Invalid ground set size, " + std::to_string(size) + " != 3.");
      EXPECT_EQ(other.size(), size);
      EXPECT_EQ(context->CurrentValue(), before);
      EXPECT_EQ(context->SubsetLoss(1, FixedGroundSet(3)), f.Loss(1, FixedGroundSet(3)));
    }
  }
}

// The set check runs before the element check, and the first set before the second.
template <class Kind, class T>
void CheckOperationErrors() {
  const auto f = Kind::template Make<T>(DenseMatrix<T>::Ones(3, 3), true);
  const UnorderedHashSet fine(3), large(4), larger(5);
  struct Case {
    const char* function;
    std::function<void()> call;
    std::string text;
  };
  const Case cases[] = {
      {"Evaluate", [&] { f.Evaluate(3); }, "Invalid element = 3"},
      {"Evaluate", [&] { f.Evaluate(-1); }, "Invalid element = -1"},
      {"Evaluate", [&] { f.Evaluate(large); }, "Too large ground set size = 4"},
      {"EvaluateUnion", [&] { f.EvaluateUnion(7, large); }, "Too large ground set size = 4"},
      {"EvaluateUnion", [&] { f.EvaluateUnion(3, fine); }, "Invalid element = 3"},
      {"EvaluateUnion", [&] { f.EvaluateUnion(larger, large); }, "Too large ground set size = 5"},
      {"EvaluateUnion", [&] { f.EvaluateUnion(fine, large); }, "Too large ground set size = 4"},
      {"EvaluateAfterSubtraction", [&] { f.EvaluateAfterSubtraction(large, -2); },
       "Too large ground set size = 4"},
      {"EvaluateAfterSubtraction", [&] { f.EvaluateAfterSubtraction(fine, -2); }, "Invalid element = -2"},
      {"EvaluateAfterSubtraction", [&] { f.EvaluateAfterSubtraction(larger, large); },
       "Too large ground set size = 5"},
      {"EvaluateAfterSubtraction", [&] { f.EvaluateAfterSubtraction(fine, larger); },
       "Too large ground set size = 5"},
      {"Gain", [&] { f.Gain(9, large); }, "Too large ground set size = 4"},
      {"Gain", [&] { f.Gain(3, fine); }, "Invalid element = 3"},
      {"Loss", [&] { f.Loss(9, large); }, "Too large ground set size = 4"},
      {"Loss", [&] { f.Loss(3, fine); }, "Invalid element = 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW_SOURCE_MESSAGE(c.call(), std::invalid_argument, c.function, c.text);
  }
}

// Gains only grow with the set, and the curvature 1 - min over j in A of f({j}) / loss_j(A), read
// through the shrinking context, matches the definition.
template <class Kind, class T>
void CheckSupermodularityAndCurvature(std::mt19937& rng) {
  constexpr int n = 8;
  for (const bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric ? "symmetric" : "not symmetric");
    // Entries in [1, 11): every loss is positive, so the curvature is defined.
    DenseMatrix<T> m = RandomMatrix<T>(n, symmetric, rng);
    m.array() += T(1);
    const auto f = Kind::template Make<T>(m, false);
    for (int round = 0; round < 30; ++round) {
      const UnorderedHashSet a = RandomSet(n, rng);
      UnorderedHashSet b = a;
      for (const int e : Elements(RandomSet(n, rng))) b.insert(e);
      for (int v = 0; v < n; ++v) {
        if (!b.contains(v)) {
          EXPECT_LE(f.Gain(v, a), f.Gain(v, b) + Tolerance<T>(f.Gain(v, b)));
        }
      }
      if (a.size() == 0) continue;
      const std::vector<int> in_a = Elements(a);
      long double smallest = std::numeric_limits<long double>::max();
      for (const int j : in_a) {
        smallest =
            std::min(smallest, m(j, j) / (Definition<T>(m, in_a) - Definition<T>(m, Without(in_a, j))));
      }
      bool ok = false;
      EXPECT_CLOSE(T, f.Curvature(a, &ok), 1.0L - smallest);
      EXPECT_TRUE(ok);
    }
  }
}

// g computes the same function as f: every evaluation and every context quantity within tolerance.
template <class T, class F, class G>
void ExpectSameFunction(const F& f, const G& g, std::mt19937& rng) {
  const int n = f.GroundSetSize();
  ASSERT_EQ(g.GroundSetSize(), n);
  EXPECT_CLOSE(T, g.EvaluateGroundSet(), f.EvaluateGroundSet());
  for (int round = 0; round < 10; ++round) {
    UnorderedHashSet s = RandomSet(n, rng);
    EXPECT_CLOSE(T, g.Evaluate(s), f.Evaluate(s));
    for (int v = 0; v < n; ++v) {
      EXPECT_CLOSE(T, g.Evaluate(v), f.Evaluate(v));
      EXPECT_CLOSE(T, g.Gain(v, s), f.Gain(v, s));
      EXPECT_CLOSE(T, g.Loss(v, s), f.Loss(v, s));
      EXPECT_CLOSE(T, g.EvaluateUnion(v, s), f.EvaluateUnion(v, s));
      EXPECT_CLOSE(T, g.EvaluateAfterSubtraction(s, v), f.EvaluateAfterSubtraction(s, v));
    }
    auto fg = f.MakeGrowingContextExternal(s), gg = g.MakeGrowingContextExternal(s);
    auto fs = f.MakeShrinkingContextExternal(s), gs = g.MakeShrinkingContextExternal(s);
    EXPECT_CLOSE(T, gg->CurrentValue(), fg->CurrentValue());
    EXPECT_CLOSE(T, gs->CurrentValue(), fs->CurrentValue());
    for (int v = 0; v < n; ++v) {
      EXPECT_CLOSE(T, gg->Gain(v, s), fg->Gain(v, s));
      EXPECT_CLOSE(T, gs->Loss(v, s), fs->Loss(v, s));
    }
    // Grow both by the same random steps, then shrink both back to the empty set.
    UnorderedHashSet grown_f = s, grown_g = s;
    for (int v = 0; v < n; ++v) {
      if (grown_f.contains(v) || rng() % 2 == 0) continue;
      fg->AddNewElementToContext(v, grown_f, true);
      gg->AddNewElementToContext(v, grown_g, true);
      EXPECT_CLOSE(T, gg->CurrentValue(), fg->CurrentValue());
      for (int j = 0; j < n; ++j) EXPECT_CLOSE(T, gg->Gain(j, grown_g), fg->Gain(j, grown_f));
    }
    for (const int v : Elements(s)) {
      fs->RemoveExistingElementFromContext(v, s, false);
      gs->RemoveExistingElementFromContext(v, s, true);
      EXPECT_CLOSE(T, gs->CurrentValue(), fs->CurrentValue());
      for (const int j : s) EXPECT_CLOSE(T, gs->Loss(j, s), fs->Loss(j, s));
    }
  }
}

// A symmetric matrix and a copy with one entry one unit in the last place away: the copy takes the
// non-symmetric path, with the same numbers up to rounding.
template <class Kind, class T>
void CheckOneUlpFromSymmetric(std::mt19937& rng) {
  constexpr int n = 7;
  DenseMatrix<T> m = RandomMatrix<T>(n, true, rng);
  m(2, 5) = T(3.25);
  m(5, 2) = T(3.25);
  DenseMatrix<T> nudged = m;
  nudged(5, 2) = std::nextafter(m(5, 2), std::numeric_limits<T>::infinity());
  const auto f = Kind::template Make<T>(m, false);
  const auto g = Kind::template Make<T>(nudged, false);
  ASSERT_TRUE(f.IsSymmetric());
  ASSERT_FALSE(g.IsSymmetric());
  ExpectSameFunction<T>(f, g, rng);
}

// Hash sets holding the same elements in different table layouts sum in different orders only.
template <class Kind, class T>
void CheckInsertionOrder(std::mt19937& rng) {
  constexpr int n = 40;
  for (const bool symmetric : {true, false}) {
    SCOPED_TRACE(symmetric ? "symmetric" : "not symmetric");
    const auto f = Kind::template Make<T>(RandomMatrix<T>(n, symmetric, rng), false);
    std::vector<int> elements = Iota(0, n);
    std::shuffle(elements.begin(), elements.end(), rng);
    elements.resize(25);
    const UnorderedHashSet forwards = MakeSet(n, elements);
    std::reverse(elements.begin(), elements.end());
    UnorderedHashSet backwards = MakeSet(n, elements);
    // Removing and reinserting most elements changes the table's layout.
    for (int k = 0; k < 20; ++k) backwards.remove(elements[k]);
    for (int k = 19; k >= 0; --k) backwards.insert(elements[k]);
    ASSERT_EQ(Elements(forwards), Elements(backwards));
    EXPECT_CLOSE(T, f.Evaluate(backwards), f.Evaluate(forwards));
    auto a = f.MakeShrinkingContextExternal(forwards), b = f.MakeShrinkingContextExternal(backwards);
    auto ga = f.MakeGrowingContextExternal(forwards), gb = f.MakeGrowingContextExternal(backwards);
    EXPECT_CLOSE(T, b->CurrentValue(), a->CurrentValue());
    EXPECT_CLOSE(T, gb->CurrentValue(), ga->CurrentValue());
    for (int v = 0; v < n; ++v) {
      EXPECT_CLOSE(T, b->Loss(v, backwards), a->Loss(v, forwards));
      EXPECT_CLOSE(T, gb->Gain(v, backwards), ga->Gain(v, forwards));
      EXPECT_CLOSE(T, f.Loss(v, backwards), f.Loss(v, forwards));
      EXPECT_CLOSE(T, f.Gain(v, backwards), f.Gain(v, forwards));
    }
  }
}

// Four finite entries of 3/4 of the largest value of T: their total overflows T to infinity, which
// would make c = 1/inf = 0 and every value, gain and loss 0. The normalisation refuses it, saying that
// the sum overflows T; skipped,
// the entries themselves are accepted.
template <class Kind, class T>
void CheckOverflowingTotalIsRefused() {
  const T big = std::numeric_limits<T>::max() / 4 * 3;
  const DenseMatrix<T> m = DenseMatrix<T>::Constant(2, 2, big);
  EXPECT_THROW_SOURCE_MESSAGE(
      Kind::template Make<T>(m, false), std::invalid_argument, "ComputeNormalizationConstant",
      std::string("Invalid ") + Kind::kName + " matrix, the sum of its entries overflows " +
          (std::is_same_v<T, float> ? "float." : "double."));
  const auto raw = Kind::template Make<T>(m, true);
  EXPECT_EQ(raw.Evaluate(MakeSet(2, {0})), static_cast<double>(big));
}

// A NaN entry is refused by the value check wherever it stands (read as infinite), normalised or not;
// a positive subnormal total (only a double matrix has one: every float is a normal double) has the
// reciprocal +inf, which would make every value infinite or NaN, and is refused like a zero total.
template <class Kind, class T>
void CheckNaNEntriesAndSubnormalTotalsAreRefused() {
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const std::string matrix_text = std::string("Invalid ") + Kind::kName + " matrix.";
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "raw" : "normalised");
    DenseMatrix<T> m = DenseMatrix<T>::Constant(4, 4, T(1));
    m(2, 3) = nan;
    ExpectChainStartsWith(
        ThrownBy<std::invalid_argument>([&] { Kind::template Make<T>(m, skip); }),
        {{"ComputeNormalizationConstant", matrix_text},
         {"CheckValueThrowWithInfo", "Matrix contains IEEE FP +/- Inf value at (row,col)=(2,3)."}});
  }
  DenseMatrix<T> tiny = DenseMatrix<T>::Zero(2, 2);
  tiny(1, 1) = std::numeric_limits<T>::denorm_min();
  if constexpr (std::is_same_v<T, double>) {
    EXPECT_THROW_SOURCE_MESSAGE(Kind::template Make<T>(tiny, false), std::invalid_argument,
                                "ComputeNormalizationConstant",
                                std::string("Invalid possibly all zero or negative ") + Kind::kName +
                                    " matrix, f(V) = 4.94066e-324 <= 0.");
  } else {
    EXPECT_EQ(Kind::template Make<T>(tiny, false).Evaluate(FixedGroundSet(2)), 1.0);
  }
  EXPECT_EQ(Kind::template Make<T>(tiny, true).Evaluate(FixedGroundSet(2)),
            static_cast<double>(std::numeric_limits<T>::denorm_min()));
}

// Gain(1, {0}) of the 2 x 2 matrix whose entries are all 3e38, against the expected symmetry flag and
// gain: a pair term formed in T overflows a float to infinity before it is widened.
template <class Kind, class T>
void CheckPairTermOfLargeEntries(bool want_symmetric, double want_gain) {
  const T large = static_cast<T>(3e38);
  const auto f = Kind::template Make<T>(DenseMatrix<T>::Constant(2, 2, large), true);
  EXPECT_EQ(f.IsSymmetric(), want_symmetric);
  EXPECT_DOUBLE_EQ(f.Gain(1, MakeSet(2, {0})), want_gain);
  EXPECT_DOUBLE_EQ(f.MakeGrowingContext(MakeSet(2, {0}))->Gain(1), want_gain);
}

// The plain greedy under a cardinality limit picks what a brute-force greedy picks: at every step the
// candidate whose addition raises the definition most, with gains and the final value to match.
// Entries are shifted to [0.1, 10.1), so that gains are distinct and positive.
template <class Kind, class T>
void CheckGreedyMatchesBruteForce(std::mt19937& rng) {
  std::uniform_int_distribution<int> size(4, 12);
  for (int round = 0; round < 24; ++round) {
    const int n = size(rng);
    const int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
    const bool symmetric = round % 2 == 0, skip = round % 3 == 0;
    SCOPED_TRACE("n = " + std::to_string(n) + ", k = " + std::to_string(k) + ", " + Label(symmetric, skip));
    DenseMatrix<T> m = RandomMatrix<T>(n, symmetric, rng);
    m.array() += T(0.1);
    const auto f = Kind::template Make<T>(m, skip);
    const long double c = skip ? 1.0L : 1.0L / Total<T>(m);

    std::vector<int> want_order;
    std::vector<long double> want_gains;
    for (int step = 0; step < k; ++step) {
      int best = -1;
      long double best_gain = -1;
      for (int v = 0; v < n; ++v) {
        if (std::find(want_order.begin(), want_order.end(), v) != want_order.end()) continue;
        const long double gain = Definition<T>(m, With(want_order, v)) - Definition<T>(m, want_order);
        if (gain > best_gain) {
          best = v;
          best_gain = gain;
        }
      }
      want_order.push_back(best);
      want_gains.push_back(c * best_gain);
    }

    const CardinalitySetConstraint constraint(n, k);
    const UnorderedHashSet candidates(n, true), none(n);
    UnorderedHashSet result(n);
    std::vector<int> order;
    std::vector<float> gains;
    double value = 0.0;
    GreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                  &result, &order, &gains, &value);
    EXPECT_EQ(order, want_order);
    ASSERT_EQ(gains.size(), want_gains.size());
    for (size_t i = 0; i < gains.size(); ++i) {
      // The greedy stores its gains as float.
      EXPECT_NEAR(gains[i], static_cast<double>(want_gains[i]), 1e-6 * std::max(1.0L, want_gains[i]));
    }
    EXPECT_CLOSE(T, value, c * Definition<T>(m, want_order));
    EXPECT_EQ(Elements(result), Elements(MakeSet(n, want_order)));
  }
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_FUNCTIONS_DISPERSION_TEST_SUPPORT_H
