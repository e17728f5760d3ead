#include "algorithms/greedy_max.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "algorithms/greedy_internal.h"
#include "algorithms/plain_greedy_internal.h"
#include "constraints/DownClosedSetConstraint.h"
#include "functions/SetFunction.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/KeyValueMaxHeapPairPriorityQueue.h"
#include "utils/ProgressLine.h"
#include "utils/RowTiles.h"
#include "utils/UsableMemory.h"
#include "utils/WorkerThreadGroup.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {

std::atomic<int> GreedyLogIterationPeriod{0};
std::atomic<int> GreedyThreadLimit{0};

namespace {

// Gains and feasibility through one growing context of the function (over W) and one of the
// constraint (over I): each test costs the context's incremental work.
class ContextEvaluation {
 public:
  ContextEvaluation(const SetFunction& f, const DownClosedSetConstraint& constraint, const Set& function_set,
                    const Set& solution_set)
      : function_context_(f.MakeGrowingContextExternal(function_set)),
        constraint_context_(constraint.MakeGrowingContextExternal(solution_set)) {}

  bool IsFull(const Set& /*solution_set*/) const { return constraint_context_->IsFull(); }
  bool CanAdd(int v, const Set& solution_set) const {
    return constraint_context_->IsDisjointUnionFeasible(v, solution_set);
  }
  double Gain(int v, const Set& function_set) const {
    return function_context_->DisjointGain(v, function_set);
  }
  bool OffersGainBounds() const { return function_context_->OffersDisjointGainBounds(); }
  bool GainBounds(int v, const Set& function_set, double* lower, double* upper) const {
    return function_context_->DisjointGainBounds(v, function_set, lower, upper);
  }
  void PrepareGains(const std::vector<int>& elements, const Set& function_set) const {
    function_context_->PrepareDisjointGains(elements.data(), elements.size(), function_set);
  }
  int PreferredGainBatch() const { return function_context_->PreferredGainBatch(); }
  void Add(int v, Set& function_set, Set& solution_set) {
    function_context_->AddNewElementToContext(v, function_set, false);
    constraint_context_->AddNewElementToContext(v, solution_set, false);
  }
  double Value(const SetFunction& /*f*/, const Set& /*function_set*/) const {
    return function_context_->CurrentValue();
  }

 private:
  std::unique_ptr<SetFunction::SetFunctionGrowingContextExternal> function_context_;
  std::unique_ptr<SetConstraint::ConstraintGrowingContextExternal> constraint_context_;
};

// The same questions asked of the function and the constraint themselves.
class DirectEvaluation {
 public:
  DirectEvaluation(const SetFunction& f, const DownClosedSetConstraint& constraint,
                   const Set& /*function_set*/, const Set& /*solution_set*/)
      : f_(f), constraint_(constraint) {}

  bool IsFull(const Set& solution_set) const { return constraint_.IsFull(solution_set); }
  bool CanAdd(int v, const Set& solution_set) const { return constraint_.IsUnionFeasible(v, solution_set); }
  double Gain(int v, const Set& function_set) const { return f_.Gain(v, function_set); }
  bool OffersGainBounds() const { return false; }
  bool GainBounds(int /*v*/, const Set& /*function_set*/, double* /*lower*/, double* /*upper*/) const {
    return false;
  }
  void PrepareGains(const std::vector<int>& /*elements*/, const Set& /*function_set*/) const {}
  int PreferredGainBatch() const { return 0; }
  void Add(int /*v*/, Set& /*function_set*/, Set& /*solution_set*/) {}
  double Value(const SetFunction& f, const Set& function_set) const { return f.Evaluate(function_set); }

 private:
  const SetFunction& f_;
  const DownClosedSetConstraint& constraint_;
};

// What a step spreads over the threads: gain bounds or exact gains, which GainSpreader times apart.
enum SpreadWork { kSpreadBounds = 0, kSpreadGains = 1 };

// The remaining candidates R. The hash set fixes the order that breaks ties among equal best gains;
// the scan itself walks a dense copy of its elements, in any order, so that a candidate costs no
// probing of empty slots. Only an actual tie sends a step back to the hash set's order, which is
// walked live: a removal may move the entries that follow it. The copy is sorted, so that the scan
// reads a row-major matrix front to back: short sparse rows read in the hash set's order would each
// cost a cache miss.
class RemainingCandidates {
 public:
  RemainingCandidates(UnorderedHashSet&& set, int ground_set_size)
      : set_(std::move(set)),
        elements_(set_.begin(), set_.end()),
        gains_(elements_.size()),
        position_(static_cast<size_t>(ground_set_size), 0),
        tied_(static_cast<size_t>(ground_set_size), 0) {
    std::sort(elements_.begin(), elements_.end());
    for (size_t i = 0; i < elements_.size(); ++i) position_[elements_[i]] = i;
    feasible_.reserve(elements_.size());
  }

  size_t Size() const { return elements_.size(); }

  // The feasible candidate of largest gain (the first in the hash set's order among equals), or -1
  // when no feasible candidate has a gain above -DBL_MAX; `gain_of` is called once per feasible
  // candidate, through `spread` (which may run it on several threads). A NaN gain never wins.
  template <class Feasible, class GainOf, class Spread>
  int FindBest(Feasible feasible, GainOf gain_of, Spread&& spread, double* max_gain) {
    feasible_.clear();
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (feasible(elements_[i])) feasible_.push_back(i);
    }
    spread(kSpreadGains, feasible_.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) gains_[feasible_[k]] = gain_of(elements_[feasible_[k]]);
    });
    return BestOf(feasible_, max_gain);
  }

  // Of the candidates at `indices` (ascending indices into elements_) with their gains in gains_,
  // the one of largest gain, the first in the hash set's order among equals; -1 when none is above
  // -DBL_MAX.
  int BestOf(const std::vector<size_t>& indices, double* max_gain) {
    size_t best = 0;
    double best_gain = -DBL_MAX;
    int equals = 0;
    for (const size_t i : indices) {
      const double gain = gains_[i];
      if (gain > best_gain) {
        best = i;
        best_gain = gain;
        equals = 1;
      } else if (gain == best_gain) {
        ++equals;
      }
    }
    *max_gain = best_gain;
    if (equals == 0) return -1;
    if (equals > 1) {
      tied_elements_.clear();
      for (const size_t i : indices) {
        if (gains_[i] == best_gain) tied_elements_.push_back(elements_[i]);
      }
      return FirstInSetOrder(tied_elements_);
    }
    return elements_[best];
  }

  // FindBest for a function whose gains have cheap bounds: `bounds_of(v, &lower, &upper)` bounds
  // each feasible candidate's gain (or returns false), and `gain_of` is asked only of the candidates
  // whose upper bound reaches the largest lower bound, since any other one is below the best gain
  // and can neither win nor tie. The others keep their upper bounds in place of gains, which serve
  // ForEachLastFeasible's callers as bounds. *exact_count is the number of gains asked.
  template <class Feasible, class BoundsOf, class GainOf, class Spread>
  int FindBestTiered(Feasible feasible, BoundsOf bounds_of, GainOf gain_of, Spread&& spread, double* max_gain,
                     size_t* exact_count) {
    feasible_.clear();
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (feasible(elements_[i])) feasible_.push_back(i);
    }
    lower_.resize(elements_.size());
    bounded_.resize(elements_.size());
    spread(kSpreadBounds, feasible_.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const size_t i = feasible_[k];
        bounded_[i] = bounds_of(elements_[i], &lower_[i], &gains_[i]);
      }
    });
    double floor = -DBL_MAX;
    for (const size_t i : feasible_) {
      if (bounded_[i] && lower_[i] > floor) floor = lower_[i];
    }
    exact_.clear();
    for (const size_t i : feasible_) {
      if (!bounded_[i] || !(gains_[i] < floor)) exact_.push_back(i);
    }
    spread(kSpreadGains, exact_.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) gains_[exact_[k]] = gain_of(elements_[exact_[k]]);
    });
    *exact_count = exact_.size();
    return BestOf(exact_, max_gain);
  }

  size_t LastFeasibleCount() const { return feasible_.size(); }

  // The feasible candidates of the last FindBest with their gains, as (element, gain) pairs.
  template <class Visit>
  void ForEachLastFeasible(Visit visit) const {
    for (const size_t i : feasible_) visit(elements_[i], gains_[i]);
  }

  // The first candidate in the hash set's order that `accept` takes, or -1; `accept` is not asked of
  // the candidates after it.
  template <class Accept>
  int FirstInSetOrderWhere(Accept accept) const {
    for (const int v : set_) {
      if (accept(v)) return v;
    }
    return -1;
  }

  // Of `tied`, candidates of one gain, the one the hash set visits first.
  int FirstInSetOrder(const std::vector<int>& tied) {
    for (const int v : tied) tied_[v] = 1;
    int first = -1;
    for (const int v : set_) {
      if (tied_[v]) {
        first = v;
        break;
      }
    }
    for (const int v : tied) tied_[v] = 0;
    return first;
  }

  void Remove(int v) {
    set_.remove(v);
    const size_t i = position_[v];
    elements_[i] = elements_.back();
    gains_[i] = gains_[elements_.size() - 1];
    position_[elements_[i]] = i;
    elements_.pop_back();
  }

 private:
  UnorderedHashSet set_;
  std::vector<int> elements_;
  std::vector<double> gains_;       // of the last scan, parallel to elements_ (feasible ones only)
  std::vector<double> lower_;       // scratch of FindBestTiered, parallel to elements_
  std::vector<char> bounded_;       // scratch of FindBestTiered, parallel to elements_
  std::vector<size_t> exact_;       // scratch of FindBestTiered: the indices whose gains are asked
  std::vector<size_t> position_;    // by element: its index in elements_
  std::vector<size_t> feasible_;    // of the last scan, indices into elements_, ascending
  std::vector<char> tied_;          // by element, all clear between calls
  std::vector<int> tied_elements_;  // scratch of FindBest
};

// Rounds a gain up to the next float, the unit of the heap: the bound stays at or above the gain.
// NaN (which never wins, but might not stay NaN) and anything above the float range become +inf.
float UpperBoundOf(double gain) {
  if (std::isnan(gain)) return std::numeric_limits<float>::infinity();
  float bound = static_cast<float>(gain);
  if (static_cast<double>(bound) < gain)
    bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
  return bound;
}

// How far a computed gain may rise above the gain this candidate had at an earlier step although
// the function is submodular. A context's gain is a sum whose terms are rounded, at worst in float
// (2^-24 relative each), and the terms of a later step need not round the same way; 2^-16 of the
// two gains' magnitudes allows 256 such roundings to go the wrong way. Some contexts take a gain as
// the difference of two values near f(W), computed in double; 2^-32 |f(W)| covers their
// cancellation with room for about 2^21 roundings. A gain found above its bound by more than this
// makes its step a full scan, so the margin only has to be wide enough in practice.
double RoundingMargin(double bound, double gain, double current_value) {
  constexpr double kRelative = 0x1p-16;
  constexpr double kOfValue = 0x1p-32;
  const double magnitude =
      (std::isfinite(bound) ? std::fabs(bound) : 0.0) + (std::isfinite(gain) ? std::fabs(gain) : 0.0);
  const double value = std::isfinite(current_value) ? std::fabs(current_value) : 0.0;
  return kRelative * magnitude + kOfValue * value + DBL_MIN;
}

// Spreads a step's gain evaluations over a WorkerThreadGroup once the projected work of the step
// pays for the workers. The calling thread times the first chunks of a step (8 gains, then twice as
// many each time); the work stays on it when the rest would take less than `parallel_work_seconds`
// there, and, before the workers have been started, less than kStartFactor times that: starting
// them costs far more than waking them, and a run of many small greedy calls (partial enumeration)
// would pay it in every call. The projection takes the fastest chunk, and starting needs two
// chunks: on a loaded machine one chunk may include time the thread waited for a CPU, which would
// make cheap gains look worth the workers. A step whose work the gains timed so far put far below
// the bar is not timed at all: a clock reading costs about as much as a cheap gain. Gain bounds and
// exact gains are timed apart, and a step is left untimed only once its kind has been timed and the
// dearest kind timed so far puts it below the bar: a function may answer some bounds for free (a
// first round read off its matrix's own pass) and later ones by reading a row, so the cheap ones must
// not make the dear ones look small.
class GainSpreader {
 public:
  GainSpreader(int threads, double parallel_work_seconds)
      : workers_(threads), parallel_work_seconds_(parallel_work_seconds) {}

  // The threads a step may use: 1 until some step was worth the workers. A run too small for them
  // then keeps the one-thread path throughout (its lazy steps ask their gains one at a time, not in
  // batches sized for the workers).
  int Threads() const { return engaged_ ? workers_.Threads() : 1; }

  template <class Body>
  void operator()(SpreadWork work, size_t count, Body body) {
    if (count == 0) return;
    const double threshold = engaged_ ? parallel_work_seconds_ : kStartFactor * parallel_work_seconds_;
    if (workers_.Threads() == 1 ||
        (std::isfinite(seconds_per_gain_[work]) &&
         static_cast<double>(count) * DearestTimed() < kUntimedFraction * threshold)) {
      body(0, count);
      return;
    }
    size_t done = 0;
    size_t probe = kProbe;
    int chunks = 0;
    double fastest = std::numeric_limits<double>::infinity();
    auto last = std::chrono::steady_clock::now();
    while (done < count) {
      const size_t end = std::min(count, done + probe);
      body(done, end);
      const auto now = std::chrono::steady_clock::now();
      fastest = std::min(fastest,
                         std::chrono::duration<double>(now - last).count() / static_cast<double>(end - done));
      last = now;
      done = end;
      probe = done;
      ++chunks;
      if (done < count && (engaged_ || chunks >= 2) &&
          fastest * static_cast<double>(count - done) >= threshold) {
        break;
      }
    }
    seconds_per_gain_[work] = fastest;
    if (done == count) return;
    engaged_ = true;
    const size_t chunk = std::max<size_t>(1, (count - done) / (8 * static_cast<size_t>(workers_.Threads())));
    const std::function<void(size_t, size_t)> spread_body = [&](size_t begin, size_t end) {
      body(begin, end);
    };
    ParallelForOnSharedThreads(workers_, done, count, chunk, spread_body);
  }

  // After a full scan of `candidates` candidates: a run whose scan of exact gains would have been worth
  // the workers engages them, though its scan took less (its bounds came for free), so that its later
  // steps ask in batches for them.
  void EngageForScanOf(size_t candidates) {
    if (engaged_ || workers_.Threads() == 1) return;
    engaged_ = static_cast<double>(candidates) * DearestTimed() >= kStartFactor * parallel_work_seconds_;
  }

 private:
  static constexpr size_t kProbe = 8;
  static constexpr double kStartFactor = 5.0;
  static constexpr double kUntimedFraction = 0.125;
  WorkerThreadGroup workers_;
  const double parallel_work_seconds_;
  // The larger of the kinds' times that are known.
  double DearestTimed() const {
    double dearest = 0.0;
    for (const double seconds : seconds_per_gain_) {
      if (std::isfinite(seconds) && seconds > dearest) dearest = seconds;
    }
    return dearest;
  }

  bool engaged_ = false;
  // What a bound and a gain took in the last timed step of their kind; until a kind is timed, each of
  // its steps is.
  double seconds_per_gain_[2] = {std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity()};
};

}  // namespace

namespace plain_greedy {

namespace {

// A threaded lazy step takes a batch from the heap in one pass, rather than pop by pop, once the batch
// is at least 1 / kBulkBatchShare of the heap.
constexpr size_t kBulkBatchShare = 8;

// With exact bounds, a step asks the candidates whose bounds equal its best gain when there are at
// most this many of them; more, and it walks the remaining candidates' order instead (see below).
constexpr size_t kTieGroupAsked = 64;

// The lazy path's state: a max-heap of bounds (each candidate's last gain rounded up to float) of
// the remaining candidates not yet found infeasible; a candidate refused once stays refused, since
// the constraint is down-closed and the solution only grows. Filled by the first full scan whose
// gains are the function's.
struct LazyBounds {
  bool ready = false;
  KeyValueMaxHeapPairPriorityQueue heap;
  std::vector<KeyValueMaxHeapPairPriorityQueue::KeyValuePair> pairs;  // scratch of a rebuild
  std::vector<std::pair<int, double>> fresh;                          // the gains asked in a step
  std::vector<int> tied;
  struct Asked {
    int element;
    double bound;
    double gain;           // the gain, or when not `exact` an upper bound of it
    double lower = 0.0;    // with `bounded`, a lower bound of the gain
    bool bounded = false;  // whether the function bounded the gain cheaply
    bool exact = true;     // whether `gain` is the gain itself
  };
  std::vector<Asked> batch;   // the candidates of one round of a step, asked together
  std::vector<size_t> exact;  // indices into `batch` of the gains asked in a tiered round
  std::vector<int> asking;    // the elements of a round's gains, told first to a context that batches them
  // A round's candidates taken from the heap at once, feasible or not.
  std::vector<KeyValueMaxHeapPairPriorityQueue::KeyValuePair> taken;

  // Exact bounds, for a function whose gains never rise and stay >= 0 as computed, once a tie walk
  // needs them (`tracking`): by element, whether it has a live pair on the heap, and its bound, which a
  // tie walk may lower below its pair's value. A pair whose element is not live (chosen or refused by a
  // walk) or whose value is above the element's bound is stale; it is dropped or lowered when it comes
  // to the top. Each element has at most one pair: a pair is pushed only for an element popped before.
  // Until the first walk there are no stale pairs, and the heap's pops pay for no lookups by element.
  bool tracking = false;
  std::vector<char> live;
  std::vector<float> bound_of;
  std::vector<char> tie_mark;  // by element, all clear between steps: the asked ones of the best gain

  void Push(int v, float bound) {
    heap.Push(v, bound);
    if (tracking) {
      live[v] = 1;
      bound_of[v] = bound;
    }
  }

  // Pops the top pair; its element is no longer live.
  void Pop() {
    if (tracking) live[heap.TopKey()] = 0;
    heap.Pop();
  }

  // Starts tracking the heap's pairs by element.
  void Track(int ground_set_size) {
    if (tracking) return;
    live.assign(static_cast<size_t>(ground_set_size), 0);
    bound_of.resize(static_cast<size_t>(ground_set_size));
    tie_mark.resize(static_cast<size_t>(ground_set_size), 0);
    for (const auto& [v, bound] : heap.Pairs()) {
      live[v] = 1;
      bound_of[v] = bound;
    }
    tracking = true;
  }

  // Drops or lowers stale pairs until the top pair is live and current (or the heap is empty).
  void SettleTop() {
    if (!tracking) return;
    while (!heap.Empty()) {
      const int v = heap.TopKey();
      if (!live[v]) {
        heap.Pop();
      } else if (bound_of[v] < heap.TopValue()) {
        heap.ChangeTopValue(bound_of[v]);
      } else {
        return;
      }
    }
  }

  // Builds the heap from `pairs`, with no stale pairs.
  void Rebuild() {
    tracking = false;
    heap = std::move(pairs);
    pairs = {};
    ready = true;
  }
};

// With exact bounds, after a lazy step has asked every candidate whose bound is above its best gain
// `max_gain`: every candidate left unasked has gain <= bound <= max_gain, so the plain greedy's choice
// is the first, in the remaining candidates' order, of the asked ones of gain max_gain (in
// bounds.fresh) and the unasked feasible ones whose bound is max_gain and whose gain is too. A group of
// at most kTieGroupAsked such unasked candidates is asked (their gains join bounds.fresh, and the
// caller chooses among bounds.fresh as usual: returns -1 with *walked false). A larger group is left
// on the heap, and the remaining candidates are walked in their order up to the first that is an asked
// one of gain max_gain, or an unasked one of the group that is feasible and whose gain is max_gain,
// which is asked unless max_gain is 0 (then its gain is 0 without asking). The walk returns it with
// *walked set; a group member found below max_gain keeps its gain as its bound, and one found
// infeasible is dropped, as the heap would. A gain above its bound sets *violated, as in the step.
template <class Feasible, class GainOf, class Spread>
int ResolveExactTies(int ground_set_size, LazyBounds& bounds, RemainingCandidates& remaining,
                     Feasible feasible, GainOf gain_of, Spread& spread, double max_gain,
                     spdlog::logger& logger, long long* asked, bool* walked, bool* violated) {
  *walked = false;
  bounds.SettleTop();
  if (bounds.heap.Empty() || static_cast<double>(bounds.heap.TopValue()) != max_gain) return -1;
  const float tie_bound = bounds.heap.TopValue();
  const auto exceeds = [&](int v, double gain) {
    if (!(gain > max_gain)) return false;
    logger.debug(
        "Gain {} of element {} exceeds its earlier gain {} beyond rounding; scanning every candidate.", gain,
        v, max_gain);
    return true;
  };
  bounds.batch.clear();
  bool large = false;
  for (bounds.SettleTop(); !bounds.heap.Empty() && bounds.heap.TopValue() == tie_bound; bounds.SettleTop()) {
    if (bounds.batch.size() == kTieGroupAsked) {
      large = true;
      break;
    }
    const int v = bounds.heap.TopKey();
    bounds.Pop();
    if (feasible(v)) bounds.batch.push_back({v, max_gain, 0.0});
  }
  if (!large) {
    spread(kSpreadGains, bounds.batch.size(), [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) bounds.batch[k].gain = gain_of(bounds.batch[k].element);
    });
    *asked += static_cast<long long>(bounds.batch.size());
    for (const LazyBounds::Asked& a : bounds.batch) {
      bounds.fresh.emplace_back(a.element, a.gain);
      if (exceeds(a.element, a.gain)) *violated = true;
    }
    return -1;
  }
  for (const LazyBounds::Asked& a : bounds.batch) bounds.Push(a.element, tie_bound);
  bounds.Track(ground_set_size);
  for (const auto& [v, gain] : bounds.fresh) {
    if (gain == max_gain) bounds.tie_mark[v] = 1;
  }
  bool violation = false;
  const int best = remaining.FirstInSetOrderWhere([&](int v) {
    if (bounds.tie_mark[v]) return true;
    if (!bounds.live[v] || bounds.bound_of[v] != tie_bound) return false;
    if (!feasible(v)) {
      bounds.live[v] = 0;
      return false;
    }
    if (max_gain == 0.0) return true;
    const double gain = gain_of(v);
    ++*asked;
    if (gain == max_gain) return true;
    violation = exceeds(v, gain);
    if (violation) return true;
    bounds.bound_of[v] = UpperBoundOf(gain);
    return false;
  });
  const bool asked_this_step = best >= 0 && bounds.tie_mark[best];
  for (const auto& [v, gain] : bounds.fresh) bounds.tie_mark[v] = 0;
  if (violation) {
    *violated = true;
    return -1;
  }
  // A choice from the heap leaves a stale pair behind.
  if (best >= 0 && !asked_this_step) bounds.live[best] = 0;
  *walked = true;
  return best;
}

}  // namespace

// Both forms of the plain greedy; they differ only in how gains and feasibility are obtained.
template <class Evaluation>
bool GreedyConstrainedMaximization(const ScanSettings& settings, const SetFunction& f,
                                   const DownClosedSetConstraint& constraint, int budget,
                                   const Set& candidates, const Set& inclusion, const Set& base,
                                   GainPermit permit, UnorderedHashSet* result, std::vector<int>* order,
                                   std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary) {
  const int n = f.GroundSetSize();
  if (!greedy_internal::GroundSetSizesMatch(n, constraint, candidates, inclusion, base)) {
    throw std::invalid_argument(SOURCE_MESSAGE("Invalid argument, all ground set sizes must match."));
  }
  const std::string inclusion_problem = greedy_internal::InclusionProblem(constraint, inclusion, budget);
  if (!inclusion_problem.empty()) throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(inclusion_problem));
  // The first step indexes the cache by element: a short vector would be read or written past its end.
  if (ancillary != nullptr && !ancillary->HoldsGainsFor(n)) {
    throw std::invalid_argument(SOURCE_MESSAGE(greedy_internal::kSingletonGainsMismatch, n,
                                               static_cast<long>(ancillary->singleton_gains.size())));
  }
  if (result == nullptr && order == nullptr && gains == nullptr) return false;
  const int cap = constraint.FeasibleSetSizeUpperBound();
  if (cap == 0 || budget < 1 || candidates.size() == 0) {
    if (result != nullptr) result->assign(inclusion);
    return false;
  }
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");

  UnorderedHashSet function_set(n);  // W: what the function sees
  function_set.insertSet(inclusion);
  function_set.insertSet(base);
  UnorderedHashSet solution_set(n);  // I: what the constraint sees, and the result
  solution_set.assign(inclusion);
  bool solution_non_empty = function_set.size() > 0;
  RemainingCandidates remaining(SetDifference(candidates, function_set), n);  // R

  Evaluation evaluation(f, constraint, function_set, solution_set);

  const size_t reservation = greedy_internal::OutputReservation(budget, cap, candidates.size());
  greedy_internal::PrepareOutput(order, reservation);
  greedy_internal::PrepareOutput(gains, reservation);

  const bool lazy = settings.lazy && f.IsSubmodular();
  LazyBounds bounds;
  GainSpreader spread(settings.threads > 0 ? settings.threads : GreedyScanThreads(),
                      settings.parallel_work_seconds);
  // The cheap tier: functions whose gains have cheap bounds take them first on the lazy path, and
  // their exact gains only where the bounds cannot rule a candidate out.
  const bool tiered = lazy && settings.gain_bounds && evaluation.OffersGainBounds();
  // Exact bounds: a function whose gains, as computed, are >= 0 and never rise. Then a candidate's
  // earlier gain bounds its gain now with no rounding margin, so a candidate whose bound is below the
  // best gain of a step cannot tie with it, and one whose bound equals it can at most tie: such
  // candidates matter only when they come before the step's choice in the remaining candidates' order.
  // A bound of 0 is a gain of exactly 0 (0 <= gain <= 0). Past saturation every gain is 0 and every
  // candidate ties: the step then finds the first feasible candidate in that order without asking any.
  const bool exact = lazy && f.GainsAreNonNegativeAndNeverRise();
  long long asked = 0;          // gains asked of the function's context, counted on the calling thread
  long long bounded_asked = 0;  // gain bounds asked of it
  const auto gain_of = [&](int v) { return evaluation.Gain(v, function_set); };

  logger->debug("Starting greedy max. current_function_eval_context.NumberOfElements() = {}",
                function_set.size());
  bool first_step = true;
  int step = 0;
  // The steps left at most: the size limits less the inclusion set, and the candidates.
  const long long steps = std::min<long long>(std::min(budget, cap) - solution_set.size(), remaining.Size());
  ProgressPhase progress("greedy step", steps);
  // Once the loop's budget test has passed, |I| < budget holds for every candidate of the scan, so the
  // scan tests only the constraint.
  while (!evaluation.IsFull(solution_set) && solution_set.size() < budget) {
    logger->debug("Top of loop: current_function_eval_context.NumberOfElements() = {}", function_set.size());
    double max_gain = -DBL_MAX;
    const auto feasible = [&](int v) { return evaluation.CanAdd(v, solution_set); };
    int best = -1;
    bool scanned = false;  // whether this step was a full scan of the function's gains
    bool need_scan = true;
    if (lazy && bounds.ready) {
      // Re-ask candidates from the top of the heap while a stale bound can still reach the best fresh
      // gain. With exact submodularity an unasked candidate's gain is at most its bound, so it is
      // below the best and can neither win nor tie; the margin absorbs the rounding of both gains.
      const double current_value = evaluation.Value(f, function_set);
      bounds.fresh.clear();
      bool violated = false;
      // With several threads the top is re-asked in batches, from two a thread, each twice the one
      // before: a step asks at most about twice what the one-by-one walk would, and a step whose
      // every stale bound reaches the best (the one after a full scan, whose bounds are the first
      // gains) soon has batches worth the workers. The extra candidates change no choice, since
      // only candidates whose bounds reach the best can win or tie.
      const int preferred_batch = evaluation.PreferredGainBatch();
      const bool batched = spread.Threads() > 1 || preferred_batch > 0;
      size_t batch_size =
          batched ? std::max(2 * static_cast<size_t>(spread.Threads()), static_cast<size_t>(preferred_batch))
                  : 1;
      // With exact bounds, a top bound of 0 makes every gain 0: the step's best gain is known unasked.
      if (exact) {
        bounds.SettleTop();
        if (!bounds.heap.Empty() && bounds.heap.TopValue() == 0.0f) max_gain = 0.0;
      }
      // With exact bounds a candidate whose bound equals the best is left for the tie resolution below.
      const auto reaches = [&](double bound) {
        if (exact) return bound > max_gain;
        return !(bound + RoundingMargin(bound, max_gain, current_value) < max_gain);
      };
      while (!violated) {
        bounds.batch.clear();
        if (batched && kBulkBatchShare * batch_size >= bounds.heap.Size()) {
          // A batch of a good share of the heap is taken in one pass: popping it would cost a
          // sift-down a candidate on the calling thread while the workers wait.
          bounds.taken.clear();
          bounds.heap.TakeTop(batch_size, reaches, &bounds.taken);
          for (auto [v, bound] : bounds.taken) {
            if (bounds.tracking) {
              if (!bounds.live[v]) continue;  // a stale pair
              bounds.live[v] = 0;
              if (bounds.bound_of[v] < bound) {
                bound = bounds.bound_of[v];
                if (!reaches(bound)) {
                  bounds.Push(v, bound);
                  continue;
                }
              }
            }
            if (feasible(v)) bounds.batch.push_back({v, bound, 0.0});
          }
        }
        while (bounds.batch.size() < batch_size && !bounds.heap.Empty()) {
          if (bounds.tracking) {
            bounds.SettleTop();
            if (bounds.heap.Empty()) break;
          }
          const int v = bounds.heap.TopKey();
          const double bound = bounds.heap.TopValue();
          if (!reaches(bound)) break;
          bounds.Pop();
          if (feasible(v)) bounds.batch.push_back({v, bound, 0.0});
        }
        if (bounds.batch.empty()) break;
        if (batched) batch_size *= 2;
        if (tiered) {
          // Cheap bounds first; the gain itself only of a candidate whose upper bound reaches both
          // the best gain so far and every lower bound of the round (each lower bound is at most a
          // feasible candidate's gain, so at most the step's best): any other one ends below the
          // step's best gain. Its upper bound stands in for its gain as its next bound, and is below
          // the best, so it takes no part in a tie.
          spread(kSpreadBounds, bounds.batch.size(), [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
              LazyBounds::Asked& a = bounds.batch[k];
              a.bounded = evaluation.GainBounds(a.element, function_set, &a.lower, &a.gain);
            }
          });
          bounded_asked += static_cast<long long>(bounds.batch.size());
          double floor = max_gain;
          for (const LazyBounds::Asked& a : bounds.batch) {
            if (a.bounded && a.lower > floor) floor = a.lower;
          }
          bounds.exact.clear();
          for (size_t k = 0; k < bounds.batch.size(); ++k) {
            LazyBounds::Asked& a = bounds.batch[k];
            a.exact = !a.bounded || !(a.gain < floor);
            if (a.exact) bounds.exact.push_back(k);
          }
          if (preferred_batch > 0) {
            bounds.asking.clear();
            for (const size_t k : bounds.exact) bounds.asking.push_back(bounds.batch[k].element);
            evaluation.PrepareGains(bounds.asking, function_set);
          }
          spread(kSpreadGains, bounds.exact.size(), [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
              LazyBounds::Asked& a = bounds.batch[bounds.exact[k]];
              a.gain = gain_of(a.element);
            }
          });
          asked += static_cast<long long>(bounds.exact.size());
        } else {
          if (preferred_batch > 0) {
            bounds.asking.clear();
            for (const LazyBounds::Asked& a : bounds.batch) bounds.asking.push_back(a.element);
            evaluation.PrepareGains(bounds.asking, function_set);
          }
          spread(kSpreadGains, bounds.batch.size(), [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) bounds.batch[k].gain = gain_of(bounds.batch[k].element);
          });
          asked += static_cast<long long>(bounds.batch.size());
        }
        for (const LazyBounds::Asked& a : bounds.batch) {
          bounds.fresh.emplace_back(a.element, a.gain);
          // A bounded candidate's gain is at least its lower bound.
          const double least = a.exact ? a.gain : a.lower;
          if (least > a.bound + RoundingMargin(a.bound, least, current_value)) {
            logger->debug(
                "Gain {} of element {} exceeds its earlier gain {} beyond rounding; scanning every "
                "candidate.",
                least, a.element, a.bound);
            violated = true;
            break;
          }
          if (a.exact && a.gain > max_gain) max_gain = a.gain;
        }
      }
      bool walked = false;  // whether the choice came from a walk over the remaining candidates
      if (exact && !violated) {
        best = ResolveExactTies(n, bounds, remaining, feasible, gain_of, spread, max_gain, *logger, &asked,
                                &walked, &violated);
      }
      if (violated) {
        max_gain = -DBL_MAX;
        best = -1;
      } else {
        need_scan = false;
        if (!walked) {
          bounds.tied.clear();
          for (const auto& [v, gain] : bounds.fresh) {
            if (gain == max_gain) bounds.tied.push_back(v);
          }
          if (bounds.tied.size() == 1) {
            best = bounds.tied.front();
          } else if (bounds.tied.size() > 1) {
            best = remaining.FirstInSetOrder(bounds.tied);
          }
        }
        // No feasible candidate: a best gain of 0 known unasked is none, as in a full scan.
        if (best < 0) max_gain = -DBL_MAX;
        for (const auto& [v, gain] : bounds.fresh) {
          if (v != best) bounds.Push(v, UpperBoundOf(gain));
        }
      }
    }
    if (need_scan) {
      if (first_step && ancillary != nullptr) {
        std::vector<float>& cached = ancillary->singleton_gains;
        if (ancillary->regenerate) {
          best = remaining.FindBest(
              feasible,
              [&](int v) {
                const double gain = gain_of(v);
                cached[v] = static_cast<float>(gain);  // each element by one thread only
                return gain;
              },
              spread, &max_gain);
          scanned = true;
          asked += static_cast<long long>(remaining.LastFeasibleCount());
        } else {
          const auto serial = [](SpreadWork, size_t count, auto body) { body(size_t{0}, count); };
          best = remaining.FindBest(
              feasible, [&](int v) { return static_cast<double>(cached[v]); }, serial, &max_gain);
        }
      } else if (tiered) {
        size_t exact_count = 0;
        best = remaining.FindBestTiered(
            feasible,
            [&](int v, double* lower, double* upper) {
              return evaluation.GainBounds(v, function_set, lower, upper);
            },
            gain_of, spread, &max_gain, &exact_count);
        scanned = true;
        asked += static_cast<long long>(exact_count);
        bounded_asked += static_cast<long long>(remaining.LastFeasibleCount());
      } else {
        best = remaining.FindBest(feasible, gain_of, spread, &max_gain);
        scanned = true;
        asked += static_cast<long long>(remaining.LastFeasibleCount());
      }
    }
    if (scanned) spread.EngageForScanOf(remaining.LastFeasibleCount());
    if (lazy && scanned) {
      bounds.pairs.clear();
      remaining.ForEachLastFeasible([&](int v, double gain) {
        if (v != best) bounds.pairs.emplace_back(v, UpperBoundOf(gain));
      });
      bounds.Rebuild();
    }
    if (best < 0) best = n;  // the log line shows n, a value that is no element
    logger->debug("Found element_having_max_gain = {}, max_gain = {}", best, max_gain);
    if (best == n) {
      logger->debug("Done since reached ground set size");
      break;
    }
    if (GainStopsRun(permit, max_gain)) {
      logger->debug("Done since found negaive gain.");
      break;
    }
    const int period = CurrentGreedyLogIterationPeriod();
    if (period > 0) {
      if (step % period == 0) {
        logger->info("Found element {} in the order, element = {}, gain value = {}.", step, best, max_gain);
      }
      ++step;
    }
    if (order != nullptr) order->push_back(best);
    if (gains != nullptr) gains->push_back(static_cast<float>(max_gain));
    evaluation.Add(best, function_set, solution_set);
    function_set.insert(best);
    solution_set.insert(best);
    remaining.Remove(best);
    first_step = false;
    solution_non_empty = true;
    progress.Advance();
  }

  if (settings.gain_evaluations != nullptr) *settings.gain_evaluations = asked;
  if (settings.gain_bound_evaluations != nullptr) *settings.gain_bound_evaluations = bounded_asked;
  if (value != nullptr) *value = evaluation.Value(f, function_set) - f.Evaluate(base);
  if (result != nullptr) *result = std::move(solution_set);
  return solution_non_empty;
}

bool GreedyConstrainedMaximization(const ScanSettings& settings, const SetFunction& f,
                                   const DownClosedSetConstraint& constraint, int budget,
                                   const Set& candidates, const Set& inclusion, const Set& base,
                                   GainPermit permit, UnorderedHashSet* result, std::vector<int>* order,
                                   std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary) {
  return GreedyConstrainedMaximization<ContextEvaluation>(settings, f, constraint, budget, candidates,
                                                          inclusion, base, permit, result, order, gains,
                                                          value, ancillary);
}

}  // namespace plain_greedy

int GreedyScanThreads() {
  const int hardware = UsableCpuCount();
  const int limit = GreedyThreadLimit.load(std::memory_order_relaxed);
  return limit > 0 ? std::min(limit, hardware) : hardware;
}

namespace {

// Runs the greedy `run` over f's ground set: a failed allocation of its arrays (a few for each item)
// or of the contexts it asks gains of is told as the greedy's, with the size of the ground set, not as
// a bare std::bad_alloc.
template <class Run>
bool NamingFailedAllocations(const SetFunction& f, Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    greedy_internal::RethrowNamingTheGreedy(f);
  }
}

}  // namespace

bool GreedyConstrainedMaximization(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                   int budget, const Set& candidates, const Set& inclusion, const Set& base,
                                   double /*tuning*/, GainPermit permit, UnorderedHashSet* result,
                                   std::vector<int>* order, std::vector<float>* gains, double* value,
                                   greedy_max::GreedyAncillaryResults* ancillary) {
  return NamingFailedAllocations(f, [&] {
    return plain_greedy::GreedyConstrainedMaximization<ContextEvaluation>(
        plain_greedy::ScanSettings(), f, constraint, budget, candidates, inclusion, base, permit, result,
        order, gains, value, ancillary);
  });
}

bool GreedyConstrainedMaximizationDirect(const SetFunction& f, const DownClosedSetConstraint& constraint,
                                         int budget, const Set& candidates, const Set& inclusion,
                                         const Set& base, double /*tuning*/, GainPermit permit,
                                         UnorderedHashSet* result, std::vector<int>* order,
                                         std::vector<float>* gains, double* value,
                                         greedy_max::GreedyAncillaryResults* ancillary) {
  // The direct form is a reference: every step a full scan on the calling thread.
  plain_greedy::ScanSettings settings;
  settings.lazy = false;
  settings.threads = 1;
  return NamingFailedAllocations(f, [&] {
    return plain_greedy::GreedyConstrainedMaximization<DirectEvaluation>(
        settings, f, constraint, budget, candidates, inclusion, base, permit, result, order, gains, value,
        ancillary);
  });
}

}  // namespace tarnella
