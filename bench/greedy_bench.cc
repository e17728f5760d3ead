// The greedy family's framework cost and the lazy greedy's savings.
// - BM_PlainGreedyModularCardinality: the plain greedy over a modular function (an O(1) gain) under a
//   cardinality constraint, so that the figure is the framework alone: candidate evaluations per
//   second (iteration, feasibility test and gain of one remaining candidate).
// - BM_PlainGreedyCoverage / BM_AcceleratedGreedyCoverage: the same weighted coverage problem solved
//   by both; items are gain evaluations, reported per run in the "gains" counter.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <climits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/acceleratedGreedyMax.h"
#include "algorithms/greedy_max.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/ModularFunction.h"
#include "functions/SubmodularFunction.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace tarnella {
namespace {

// The greedy fetches "optm" by name; a logger with no sink keeps the registry lookup honest and
// writes nothing.
void EnsureQuietOptmLogger() {
  // Registering a name twice makes spdlog throw, and the registry is shared by the whole process,
  // so the lookup lets every benchmark call this function without regard to which ran first.
  if (!spdlog::get("optm")) {
    auto logger = std::make_shared<spdlog::logger>("optm");
    logger->set_level(spdlog::level::off);
    spdlog::register_logger(logger);
  }
}

// f(S) = total weight of the concepts covered by S. Contexts keep per-concept cover counts; gains
// and losses are counted so that the lazy greedy's savings can be reported.
class CoverageFunction : public clone_inherit<CoverageFunction, SubmodularFunction> {
 public:
  // Both contexts are defined after this class because their inline bodies call its members, which
  // need the complete type; the factories that build them are defined later still for the same
  // reason.
  class GrowingContextExternal;
  class ShrinkingContextExternal;

  // Each covers[v] lists indices into weights, so they must lie in [0, weights.size()), and a list
  // must not repeat an index. gain_count must not be null, since CountGain dereferences it
  // unchecked.
  CoverageFunction(std::vector<std::vector<int>> covers, std::vector<double> weights,
                   std::shared_ptr<long long> gain_count)
      : covers_(std::move(covers)), weights_(std::move(weights)), gain_count_(std::move(gain_count)) {}

  // A plain sum is enough for one element because its list has no repeats; a repeated concept
  // would be paid for twice.
  double Evaluate(int v) const override { return Sum(covers_[v]); }
  double Evaluate(const Set& S) const override {
    // The flags make a concept shared by several elements count once. With weights {0.5, 0.2,
    // 0.3}, element 0 covering {0, 1} and element 1 covering {1, 2}, the set {0, 1} gives 0.7 +
    // 0.3 = 1.0, not 0.7 + 0.5 = 1.2.
    std::vector<char> covered(weights_.size(), 0);
    double value = 0.0;
    for (const int v : S) {
      for (const int c : covers_[v]) {
        if (!covered[c]) {
          covered[c] = 1;
          value += weights_[c];
        }
      }
    }
    return value;
  }
  // The greedy runs on contexts only; the direct evaluations it never calls are left out.
  double EvaluateUnion(int, const Set&) const override { throw std::logic_error("not used"); }
  double EvaluateUnion(const Set&, const Set&) const override { throw std::logic_error("not used"); }
  double EvaluateAfterSubtraction(const Set&, int) const override { throw std::logic_error("not used"); }
  double EvaluateAfterSubtraction(const Set&, const Set&) const override {
    throw std::logic_error("not used");
  }
  int GroundSetSize() const override { return static_cast<int>(covers_.size()); }
  bool IsMonotoneNonDecreasing() const override { return true; }
  // As a set grows, its covered concepts stay covered, so an element's gain can only fall. The
  // lazy greedy depends on this: a gain computed earlier is still an upper bound.
  bool IsSupermodular() const override { return false; }
  bool IsNormalized() const override { return true; }
  std::string Description() const override {
    return "benchmark coverage " + SubmodularFunction::Description();
  }

  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal(const Set& S) const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext() const override {
    throw std::logic_error("not used");
  }
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext(const Set&) const override {
    throw std::logic_error("not used");
  }
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal() const override {
    throw std::logic_error("not used");
  }
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext() const override {
    throw std::logic_error("not used");
  }
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext(const Set&) const override {
    throw std::logic_error("not used");
  }

  double Sum(const std::vector<int>& concepts) const {
    double total = 0.0;
    for (const int c : concepts) total += weights_[c];
    return total;
  }
  const std::vector<int>& Covers(int v) const { return covers_[v]; }
  double Weight(int c) const { return weights_[c]; }
  int NumberOfConcepts() const { return static_cast<int>(weights_.size()); }
  // This can be const because it changes the pointed-to number, not the pointer. The increment is
  // not atomic, so contexts sharing a counter must not take gains concurrently.
  void CountGain() const { ++*gain_count_; }

 private:
  std::vector<std::vector<int>> covers_;
  std::vector<double> weights_;
  // Shared with the benchmark, which reads the total after its runs; a copy of the function adds
  // to the same total.
  std::shared_ptr<long long> gain_count_;
};

// Invariant: counts_[c] is the number of context elements covering c, and value_ is the total
// weight of concepts whose count is above zero. A gain therefore costs the length of one cover
// list, whatever the size of the set. The context holds a bare pointer, so the function must
// outlive it.
class CoverageFunction::GrowingContextExternal : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  explicit GrowingContextExternal(const CoverageFunction* f) : f_(f), counts_(f->NumberOfConcepts(), 0) {}
  // Clearing first lets a used context be assigned again; an empty S leaves the value at 0.
  void AssignContext(const Set& S) override {
    std::fill(counts_.begin(), counts_.end(), 0);
    value_ = 0.0;
    for (const int v : S) Cover(v);
  }
  double CurrentValue() const override { return value_; }
  int GroundSetSize() const override { return f_->GroundSetSize(); }
  // The set argument is ignored and the answer comes from counts_, so the caller must keep its set
  // in step with the context. An element already added gains 0, as all its concepts have counts of
  // at least 1.
  double DisjointGain(int v, const Set&) const override {
    f_->CountGain();
    double gain = 0.0;
    for (const int c : f_->Covers(v)) {
      if (counts_[c] == 0) gain += f_->Weight(c);
    }
    return gain;
  }
  // Membership is not checked: adding v a second time leaves the value alone but inflates its
  // counts. With also_insert false, updating S is left to the caller.
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    Cover(v);
    if (also_insert) S.insert(v);
    return true;
  }

 private:
  void Cover(int v) {
    for (const int c : f_->Covers(v)) {
      // The post-increment tests the old count, so a weight enters the value only when its count
      // goes from 0 to 1.
      if (counts_[c]++ == 0) value_ += f_->Weight(c);
    }
  }

  const CoverageFunction* f_;
  std::vector<int> counts_;
  double value_ = 0.0;
};

// Keeps the same counts and value as the growing context, but reads them for what a removal would
// uncover, which is why counts are needed and covered flags would not do.
class CoverageFunction::ShrinkingContextExternal : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit ShrinkingContextExternal(const CoverageFunction* f) : f_(f), counts_(f->NumberOfConcepts(), 0) {}
  void AssignContext(const Set& S) override {
    std::fill(counts_.begin(), counts_.end(), 0);
    value_ = 0.0;
    for (const int v : S) {
      for (const int c : f_->Covers(v)) {
        if (counts_[c]++ == 0) value_ += f_->Weight(c);
      }
    }
  }
  double CurrentValue() const override { return value_; }
  int GroundSetSize() const override { return f_->GroundSetSize(); }
  // A concept is lost only if v is its sole cover, hence the test for 1: with counts {2, 1} and
  // weights {0.5, 0.2}, an element covering both loses 0.2. v must be in the context, or a count
  // of 1 would belong to some other element.
  double SubsetLoss(int v, const Set&) const override {
    f_->CountGain();
    double loss = 0.0;
    for (const int c : f_->Covers(v)) {
      if (counts_[c] == 1) loss += f_->Weight(c);
    }
    return loss;
  }
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    for (const int c : f_->Covers(v)) {
      // The pre-decrement tests the new count, so the weight leaves with the last element covering
      // the concept. Removing an element that is not in the context would corrupt the counts.
      if (--counts_[c] == 0) value_ -= f_->Weight(c);
    }
    if (also_remove) S.remove(v);
    return true;
  }

 private:
  const CoverageFunction* f_;
  std::vector<int> counts_;
  double value_ = 0.0;
};

std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> CoverageFunction::MakeGrowingContextExternal()
    const {
  // Zero counts and a zero value already describe the empty set, so no AssignContext is needed.
  return std::make_unique<GrowingContextExternal>(this);
}
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> CoverageFunction::MakeGrowingContextExternal(
    const Set& S) const {
  auto context = std::make_unique<GrowingContextExternal>(this);
  context->AssignContext(S);
  return context;
}
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
CoverageFunction::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<ShrinkingContextExternal>(this);
  context->AssignContext(S);
  return context;
}

// n items each covering 5 to 20 of n/2 concepts, like a sparse similarity neighbourhood.
CoverageFunction MakeCoverage(int n, std::shared_ptr<long long> gain_count) {
  // The fixed seed gives both greedies the same problem. Covers and weights draw from one engine
  // in turn, so reordering the draws changes the instance.
  std::mt19937 rng(12345);
  const int concepts = n / 2;
  // Needs n of at least 2, or the range of concept indices would be empty; n = 20,000 gives
  // indices 0 to 9,999.
  std::uniform_int_distribution<int> concept_of(0, concepts - 1), count(5, 20);
  std::uniform_real_distribution<double> weight(0.1, 1.0);
  std::vector<std::vector<int>> covers(n);
  for (auto& cover : covers) {
    // The length is drawn once, in the loop's initializer, and concepts are drawn with
    // replacement, so repeats can occur.
    for (int c = count(rng); c > 0; --c) cover.push_back(concept_of(rng));
    // std::unique drops only adjacent repeats, so the sort must come first: {7, 3, 7, 1, 3}
    // becomes {1, 3, 3, 7, 7}, then {1, 3, 7}. An item can thus end with fewer than 5 concepts.
    std::sort(cover.begin(), cover.end());
    cover.erase(std::unique(cover.begin(), cover.end()), cover.end());
  }
  std::vector<double> weights(concepts);
  for (double& w : weights) w = weight(rng);
  return CoverageFunction(std::move(covers), std::move(weights), std::move(gain_count));
}

void BM_PlainGreedyModularCardinality(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  std::vector<float> weights(n);
  for (float& w : weights) w = weight(rng);
  const ModularFunction<float> f(weights, /*skip_normalization=*/true);
  const CardinalitySetConstraint constraint(n, k);
  const UnorderedHashSet candidates(n, true), none(n);
  std::vector<int> order;
  std::vector<float> gains;
  // Step i scans the n - i remaining candidates.
  const long long per_run = static_cast<long long>(k) * n - static_cast<long long>(k) * (k - 1) / 2;
  for (auto _ : state) {
    GreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                  nullptr, &order, &gains, nullptr);
    benchmark::DoNotOptimize(order.data());
  }
  // For n = 10,000 and k = 100, per_run is 1,000,000 - 4,950 = 995,050, which holds as long as a
  // run takes all k steps.
  state.SetItemsProcessed(state.iterations() * per_run);
  // The rate flag divides the candidates by the elapsed seconds and the invert flag turns that
  // over, giving seconds per candidate: 995,050 candidates in 4.97525 ms give 5e-9.
  state.counters["ns_per_candidate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * per_run),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_PlainGreedyModularCardinality)
    ->Args({10000, 100})
    ->Args({100000, 50})
    ->Unit(benchmark::kMillisecond);

// Only the algorithm called depends on the flag; problem, constraint and counters are shared, so
// the two results compare directly.
template <bool kAccelerated>
void BM_GreedyCoverage(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  // Created anew for each call of the benchmark function, so the total covers exactly the
  // iterations of that call.
  auto gain_count = std::make_shared<long long>(0);
  const CoverageFunction f = MakeCoverage(n, gain_count);
  const CardinalitySetConstraint constraint(n, k);
  const UnorderedHashSet candidates(n, true), none(n);
  std::vector<int> order;
  std::vector<float> gains;
  double value = 0.0;
  for (auto _ : state) {
    if (kAccelerated) {
      AcceleratedGreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0,
                                               NeverStopOnGain, nullptr, &order, &gains, &value);
    } else {
      GreedyConstrainedMaximization(f, constraint, INT_MAX, candidates, none, none, 0.0, NeverStopOnGain,
                                    nullptr, &order, &gains, &value);
    }
    benchmark::DoNotOptimize(value);
  }
  // The counter has already accumulated over all iterations, so it is not multiplied by their
  // number as per_run is above.
  state.SetItemsProcessed(*gain_count);
  state.counters["gains_per_run"] =
      static_cast<double>(*gain_count) / static_cast<double>(state.iterations());
  // The value left by the last run. The two greedies should agree on it, apart from ties and
  // rounding.
  state.counters["value"] = value;
}
// Evaluating every remaining candidate at each of 200 steps would take 4,000,000 - 19,900 =
// 3,980,100 gains per run, the figure to set the lazy greedy's count against.
BENCHMARK_TEMPLATE(BM_GreedyCoverage, false)
    ->Name("BM_PlainGreedyCoverage")
    ->Args({20000, 200})
    ->Unit(benchmark::kMillisecond);
// The arguments must match those of the plain case, or the gain counts and values would describe
// different problems.
BENCHMARK_TEMPLATE(BM_GreedyCoverage, true)
    ->Name("BM_AcceleratedGreedyCoverage")
    ->Args({20000, 200})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnella
