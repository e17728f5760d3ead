// Speed-up of the multi-threaded greedy with the number of threads T, on a function whose gains are
// deliberately expensive: facility location over a dense n x m similarity matrix, where one gain
// costs m operations. Every block run gets the whole budget (fraction 1) and the union merge, so
// the block phase does the same work for every T, split T ways; the final run over the merged
// T x k candidates runs on one thread. T runs over 1, 2, 4 and the machine's hardware concurrency.
// Items per second are candidates per second (n per run); the wall time of T=1 divided by that
// of T is the speed-up. PlainGreedy is the single-threaded greedy without the runner.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/greedy_max.h"
#include "algorithms/multiThreadedGreedyMax.h"
#include "constraints/CardinalitySetConstraint.h"
#include "functions/SubmodularFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "utils/clone_inherit.h"

namespace {

using tarnella::Set;
using tarnella::SetFunction;

// With 256 landmarks the similarity matrix holds 8192 * 256 = 2,097,152 floats (8 MiB), and one
// gain for every item touches all of it.
constexpr int kItems = 8192;
constexpr int kLandmarks = 256;
constexpr int kBudget = 32;

// f(S) = sum over landmarks j of max over i in S of sim(i, j), 0 for the empty set. Only what the
// greedy uses is incremental; the other operations evaluate from scratch.
class DenseFacilityLocation
    : public tarnella::clone_inherit<DenseFacilityLocation, tarnella::SubmodularFunction> {
 public:
  // Only declared here. The factory definitions come after both nested classes because make_unique
  // needs the complete types.
  class Growing;
  class Shrinking;

  // The size is multiplied as size_t, so large n and m do not overflow int. The fixed seed gives
  // the same matrix in every run, so timings for different thread counts refer to the same
  // problem. Entries are never negative, which the zero starting maxima below rely on.
  DenseFacilityLocation(int n, int m) : n_(n), m_(m), sim_(static_cast<size_t>(n) * m) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& s : sim_) s = unit(rng);
  }

  // Items are rows of m contiguous floats: with m = 256, item 3 starts at offset 768. The index is
  // not checked, and the pointer is valid only while this object lives.
  const float* Row(int v) const { return sim_.data() + static_cast<size_t>(v) * m_; }
  int Landmarks() const { return m_; }

  double Evaluate(int v) const override {
    return Value([v](int e) { return e == v; });
  }
  double Evaluate(const Set& S) const override {
    return Value([&S](int e) { return S.contains(e); });
  }
  // Membership is a yes/no test, so a v that is already in S counts once and the result is simply
  // f(S).
  double EvaluateUnion(int v, const Set& S) const override {
    return Value([&](int e) { return e == v || S.contains(e); });
  }
  double EvaluateUnion(const Set& A, const Set& B) const override {
    return Value([&](int e) { return A.contains(e) || B.contains(e); });
  }
  // If v is not in S the predicate reduces to membership in S, and the result is f(S).
  double EvaluateAfterSubtraction(const Set& S, int v) const override {
    return Value([&](int e) { return e != v && S.contains(e); });
  }
  double EvaluateAfterSubtraction(const Set& A, const Set& B) const override {
    return Value([&](int e) { return A.contains(e) && !B.contains(e); });
  }
  int GroundSetSize() const override { return n_; }
  // Adding an item can only raise a landmark's maximum, because the maxima are taken over a larger
  // set and start at 0.
  bool IsMonotoneNonDecreasing() const override { return true; }
  bool IsSupermodular() const override { return false; }
  bool IsNormalized() const override { return true; }
  std::string Description() const override { return "dense facility location (benchmark)"; }

  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal() const override;
  std::unique_ptr<SetFunctionGrowingContextExternal> MakeGrowingContextExternal(const Set& S) const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext() const override;
  std::unique_ptr<SetFunctionGrowingContext> MakeGrowingContext(const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal() const override;
  std::unique_ptr<SetFunctionShrinkingContextExternal> MakeShrinkingContextExternal(
      const Set& S) const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext() const override;
  std::unique_ptr<SetFunctionShrinkingContext> MakeShrinkingContext(const Set& S) const override;

 private:
  // Calls the predicate for all n ids and folds each member's row into the per-landmark maxima, so
  // the cost is n tests plus m operations per member. Members with rows (0.2, 0.9) and (0.5, 0.4)
  // give maxima (0.5, 0.9) and the value 1.4. With no members the maxima stay at 0 and so does the
  // value.
  template <class Member>
  double Value(Member member) const {
    std::vector<float> best(static_cast<size_t>(m_), 0.0f);
    for (int e = 0; e < n_; ++e) {
      if (!member(e)) continue;
      const float* row = Row(e);
      for (int j = 0; j < m_; ++j) best[j] = std::max(best[j], row[j]);
    }
    double value = 0.0;
    for (const float b : best) value += b;
    return value;
  }

  int n_;
  int m_;
  std::vector<float> sim_;
};

// Keeps the best similarity of the current set to every landmark: a gain costs m operations.
class DenseFacilityLocation::Growing : public SetFunction::SetFunctionGrowingContextExternal {
 public:
  // Starts as the context of the empty set. It keeps a plain pointer to the function, which must
  // outlive it.
  explicit Growing(const DenseFacilityLocation* f)
      : f_(f), best_(static_cast<size_t>(f->Landmarks()), 0.0f) {}

  // The maxima have to be cleared first: Add can only raise them, so those of the previously
  // assigned set would otherwise remain and make later gains too small.
  void AssignContext(const Set& S) override {
    std::fill(best_.begin(), best_.end(), 0.0f);
    for (const int e : S) Add(e);
  }
  // Summed anew on each call, at a cost of m additions; no running total is kept.
  double CurrentValue() const override {
    double value = 0.0;
    for (const float b : best_) value += b;
    return value;
  }
  int GroundSetSize() const override { return f_->GroundSetSize(); }
  // The set argument is ignored: the gain is measured against the elements given to this context
  // so far, so the caller must keep the context and its set in step. With maxima (0.5, 0.9), a row
  // (0.7, 0.3) gains 0.2 + 0 = 0.2. An element already added gains 0.
  double DisjointGain(int v, const Set&) const override {
    const float* row = f_->Row(v);
    double gain = 0.0;
    for (size_t j = 0; j < best_.size(); ++j) gain += std::max(0.0f, row[j] - best_[j]);
    return gain;
  }
  // The maxima are updated in either case; also_insert decides only whether S changes here, and
  // when it is false S is left to the caller. Adding the same element twice leaves the maxima as
  // they were.
  bool AddNewElementToContext(int v, Set& S, bool also_insert) override {
    Add(v);
    if (also_insert) S.insert(v);
    return true;
  }

 private:
  void Add(int v) {
    const float* row = f_->Row(v);
    for (size_t j = 0; j < best_.size(); ++j) best_[j] = std::max(best_[j], row[j]);
  }

  const DenseFacilityLocation* f_;
  std::vector<float> best_;
};

// The greedy never shrinks a set; this context answers from full evaluations.
class DenseFacilityLocation::Shrinking : public SetFunction::SetFunctionShrinkingContextExternal {
 public:
  explicit Shrinking(const DenseFacilityLocation* f) : f_(f), current_(f->GroundSetSize(), true) {}

  void AssignContext(const Set& S) override { current_ = S; }
  double CurrentValue() const override { return f_->Evaluate(current_); }
  int GroundSetSize() const override { return f_->GroundSetSize(); }
  // Works from the S passed in, not from current_, and costs two full evaluations. CurrentValue,
  // by contrast, reads current_, so the two agree only while the caller keeps both sets equal.
  double SubsetLoss(int v, const Set& S) const override {
    return f_->Evaluate(S) - f_->EvaluateAfterSubtraction(S, v);
  }
  bool RemoveExistingElementFromContext(int v, Set& S, bool also_remove) override {
    current_.remove(v);
    if (also_remove) S.remove(v);
    return true;
  }

 private:
  const DenseFacilityLocation* f_;
  tarnella::UnorderedHashSet current_;
};

std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
DenseFacilityLocation::MakeGrowingContextExternal() const {
  // The context points back at this function, so it must be destroyed before the function is.
  return std::make_unique<Growing>(this);
}
std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal>
DenseFacilityLocation::MakeGrowingContextExternal(const Set& S) const {
  auto context = std::make_unique<Growing>(this);
  context->AssignContext(S);
  return context;
}
std::unique_ptr<SetFunction::SetFunctionGrowingContext> DenseFacilityLocation::MakeGrowingContext() const {
  // Combines Growing with an UnorderedHashSet as the set type. Callers of the external form pass
  // their own set with each call instead.
  return std::make_unique<
      DerivedSetFunctionGrowingContext<DenseFacilityLocation, Growing, tarnella::UnorderedHashSet>>(this);
}
std::unique_ptr<SetFunction::SetFunctionGrowingContext> DenseFacilityLocation::MakeGrowingContext(
    const Set& S) const {
  auto context = MakeGrowingContext();
  context->AssignContext(S);
  return context;
}
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
DenseFacilityLocation::MakeShrinkingContextExternal() const {
  return std::make_unique<Shrinking>(this);
}
std::unique_ptr<SetFunction::SetFunctionShrinkingContextExternal>
DenseFacilityLocation::MakeShrinkingContextExternal(const Set& S) const {
  auto context = std::make_unique<Shrinking>(this);
  context->AssignContext(S);
  return context;
}
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> DenseFacilityLocation::MakeShrinkingContext()
    const {
  return std::make_unique<
      DerivedSetFunctionShrinkingContext<DenseFacilityLocation, Shrinking, tarnella::UnorderedHashSet>>(this);
}
std::unique_ptr<SetFunction::SetFunctionShrinkingContext> DenseFacilityLocation::MakeShrinkingContext(
    const Set& S) const {
  auto context = MakeShrinkingContext();
  context->AssignContext(S);
  return context;
}

// Built on the first call and shared by both benchmarks, so they solve the same problem. Each
// benchmark calls this before its timing loop, which keeps the matrix generation out of the
// measured time, and contexts can point at the object for the whole run.
const DenseFacilityLocation& Function() {
  static const DenseFacilityLocation f(kItems, kLandmarks);
  return f;
}

// The runners log to "optm"; here it swallows everything.
void EnsureQuietOptmLogger() {
  // Both benchmarks come through here, possibly several times, and spdlog throws when a name is
  // registered twice.
  if (spdlog::get("optm")) return;
  auto logger = std::make_shared<spdlog::logger>("optm", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::off);
  spdlog::register_logger(logger);
}

// Passes all thirteen arguments straight on. It gives the greedy one fixed signature that converts
// to GreedyAlgorithmFunction, whereas BM_PlainGreedy calls the same greedy without the last
// argument.
bool PlainBlockGreedy(const tarnella::SubmodularFunction& f,
                      const tarnella::DownClosedSetConstraint& constraint, int budget, const Set& candidates,
                      const Set& inclusion, const Set& base, double tuning, tarnella::GainPermit permit,
                      tarnella::UnorderedHashSet* result, std::vector<int>* order, std::vector<float>* gains,
                      double* value, tarnella::greedy_max::GreedyAncillaryResults* ancillary) {
  return tarnella::GreedyConstrainedMaximization(f, constraint, budget, candidates, inclusion, base, tuning,
                                                 permit, result, order, gains, value, ancillary);
}

void BM_PlainGreedy(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const DenseFacilityLocation& f = Function();
  const tarnella::CardinalitySetConstraint k(kItems, kBudget);
  const tarnella::RangeSet all(kItems, true);
  const tarnella::RangeSet none(kItems, false);
  std::vector<int> order;
  double value = 0.0;
  for (auto _ : state) {
    // Only the order and the value are asked for; the result set and the gains are null. The same
    // empty set serves as both inclusion and base.
    tarnella::GreedyConstrainedMaximization(f, k, kBudget, all, none, none, 0.0, tarnella::StopAtNegativeGain,
                                            nullptr, &order, nullptr, &value);
    benchmark::DoNotOptimize(value);
  }
  // Counts the 8192 candidates once per run, not the gains evaluated, so the rate is comparable
  // between the two benchmarks.
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_PlainGreedy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiThreadedGreedy(benchmark::State& state) {
  EnsureQuietOptmLogger();
  const int threads = static_cast<int>(state.range(0));
  const DenseFacilityLocation& f = Function();
  const tarnella::CardinalitySetConstraint k(kItems, kBudget);
  const tarnella::RangeSet all(kItems, true);
  const tarnella::RangeSet none(kItems, false);
  const tarnella::GreedyAlgorithmFunction greedy = PlainBlockGreedy;
  std::vector<int> order;
  double value = 0.0;
  for (auto _ : state) {
    // The first eight arguments match those of BM_PlainGreedy, so both solve the same problem; the
    // thread count, the runner's own settings and the block greedy follow.
    tarnella::MultiThreadedGreedyConstrainedMaximization(f, k, kBudget, all, none, none, 0.0,
                                                         tarnella::StopAtNegativeGain, threads, false, 1.0f,
                                                         1.0f, 0, greedy, nullptr, &order, nullptr, &value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.counters["threads"] = threads;
  // The value from the last iteration. Greedy on blocks followed by a merge may pick other items
  // than a single greedy run, so this shows whether a faster run also reached a comparable value.
  state.counters["value"] = value;
}

// 1, 2, 4 and the hardware concurrency, whatever the machine has (0 when unknown: left out).
void ThreadCounts(benchmark::internal::Benchmark* bench) {
  std::vector<int> counts = {1, 2, 4};
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  if (hardware > 0) counts.push_back(hardware);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  for (const int t : counts) bench->Arg(t);
}
// Wall time is needed here: by default the library times the CPU use of the calling thread, which
// would miss work done on other threads.
BENCHMARK(BM_MultiThreadedGreedy)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
