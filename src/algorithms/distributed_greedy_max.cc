#include "algorithms/distributed_greedy_max.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "algorithms/distributed_greedy_max_internal.h"
#include "algorithms/greedy_max.h"
#include "algorithms/merge_rule.h"
#include "functions/FacilityLocationFunction.h"
#include "functions/facility_location_internal.h"
#include "matrixvector/eigen_matrix_checks.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/UnorderedHashSet.h"
#include "utils/LargeBuffers.h"
#include "utils/ProgressLine.h"
#include "utils/error_messages.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

// maxima[j] = max(maxima[j], G(row, j)) for every column j of G; a NaN entry leaves its maximum as it
// is.
template <class Rows>
void RaiseMaxima(const Rows& G, Eigen::Index row, std::vector<float>& maxima) {
  const float* entries = G.data() + row * G.cols();
  float* m = maxima.data();
  size_t j = 0;
#ifdef __SSE2__
  // maxps(e, m) gives its second operand unless the first is greater, NaNs included: lane by lane
  // std::max(m, e), four at a time (the compiler leaves the loop below scalar).
  for (; j + 4 <= maxima.size(); j += 4) {
    _mm_storeu_ps(m + j, _mm_max_ps(_mm_loadu_ps(entries + j), _mm_loadu_ps(m + j)));
  }
#endif
  for (; j < maxima.size(); ++j) m[j] = std::max(m[j], entries[j]);
}

// The library's lazy greedy over the first c elements of a dense facility location function (the
// others are never candidates), with its choices and gains to the bit, for a process's whole part:
// millions of candidates of which a step re-asks tens of thousands. The library keeps their bounds in
// one binary heap, and on such a part nearly every candidate is popped and pushed again once in the
// run, each a walk of a heap far larger than the caches (about as dear as the gain itself, whose row
// is read at a random place). Here the bounds (each candidate's last gain) fall into buckets of
// 1/128 of a power of two; a step asks the buckets from the highest down while a bucket's top can
// reach the best gain found, each bucket's rows fetched ahead as its list is walked. A step asks a
// few more candidates than the heap would (those just below the best in its last bucket), which
// changes no choice: the rule is the greedy's, the largest gain, and among equal gains the first in
// the remaining candidates' hash-set order.
//
// Why the choices are the library's: the gains, as the context computes them (its rises summed by
// SumOfRises over maxima rising from 0, times c >= 0), are >= 0 and never rise, so a candidate's last
// gain bounds its gain now. A candidate left unasked lies in a bucket whose top is below the best
// gain, so it can neither win nor tie; every candidate that could is asked. When the best gain is 0,
// every remaining candidate's gain is 0 (0 <= gain <= best), and the choice is the first feasible one
// in the set's order, as the library's walk finds it. The set's order is kept only once a tie needs
// it: the library's set is rebuilt as the library builds it, and the choices made so far removed in
// turn, which gives the same table.
}  // namespace

void BucketedLazyFacilityLocationGreedy(const FacilityLocationFunction<float>& f, int c,
                                        const DownClosedSetConstraint& constraint, UnorderedHashSet* chosen,
                                        std::vector<int>* order, std::vector<float>* gains,
                                        const std::vector<float>* first_rises) {
  BucketedLazyFacilityLocationGreedy(f.MatrixView().data(), f.GroundSetSize(), f.NumberOfConcepts(),
                                     f.NormalizationConstant(), c, constraint, chosen, order, gains,
                                     first_rises);
}

void BucketedLazyFacilityLocationGreedy(const float* data, int n, Eigen::Index m, double scale, int c,
                                        const DownClosedSetConstraint& constraint, UnorderedHashSet* chosen,
                                        std::vector<int>* order, std::vector<float>* gains,
                                        const std::vector<float>* first_rises,
                                        std::vector<float>* chosen_maxima) {
  // Bucket 0 holds the bounds of exactly 0; bucket b > 0 the positive floats whose bits, shifted
  // right by 16, are b - 1, and the last one +inf, where every candidate starts.
  constexpr int kShift = 16;
  const auto bits_of = [](float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
  };
  const auto bucket_of = [&bits_of](double gain) -> size_t {
    if (gain == 0.0) return 0;
    // The float at or above the gain, so that the bucket's top bounds it.
    float bound = static_cast<float>(gain);
    if (static_cast<double>(bound) < gain)
      bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
    return (bits_of(bound) >> kShift) + 1;
  };
  const size_t top_bucket = bucket_of(std::numeric_limits<double>::infinity());
  // The largest value a bucket's bounds may have.
  const auto top_of = [](size_t b) -> double {
    if (b == 0) return 0.0;
    const uint32_t bits = static_cast<uint32_t>(((b - 1) << kShift) | ((1u << kShift) - 1));
    float top;
    std::memcpy(&top, &bits, sizeof(top));
    return std::isnan(top) ? std::numeric_limits<double>::infinity() : static_cast<double>(top);
  };
  std::vector<std::vector<int>> buckets(top_bucket + 1);
  buckets[top_bucket].resize(static_cast<size_t>(c));
  std::iota(buckets[top_bucket].begin(), buckets[top_bucket].end(), 0);
  size_t highest = top_bucket;  // no bucket above it holds a candidate
  std::vector<float> maxima(static_cast<size_t>(m), 0.0f);
  const auto gain_of = [&](int v) {
    return static_cast<double>(facility_location_internal::SumOfRises<float>(
               data + static_cast<Eigen::Index>(v) * m, maxima.data(), m)) *
           scale;
  };
  const auto fetch_row = [data, m](int v) {
    const char* row = reinterpret_cast<const char*>(data + static_cast<Eigen::Index>(v) * m);
    for (Eigen::Index at = 0; at < m * static_cast<Eigen::Index>(sizeof(float)); at += 64)
      __builtin_prefetch(row + at);
  };
  // The library's remaining set, built when a tie first needs its order.
  std::unique_ptr<UnorderedHashSet> remaining;
  const auto set_order = [&]() -> const UnorderedHashSet& {
    if (!remaining) {
      UnorderedHashSet none(n);
      remaining = std::make_unique<UnorderedHashSet>(SetDifference(RangeSet(n, 0, c), none));
      for (const int v : *order) remaining->remove(v);
    }
    return *remaining;
  };
  std::vector<std::pair<int, double>> asked;
  std::vector<int> taken;
  std::vector<char> tied(static_cast<size_t>(c), 0);
  const int cap = constraint.FeasibleSetSizeUpperBound();
  ProgressPhase progress("greedy step", std::min<long long>(cap, c));
  int step = 0;
  while (cap > 0 && !constraint.IsFull(*chosen)) {
    double best_gain = -DBL_MAX;
    asked.clear();
    while (highest > 0 && buckets[highest].empty()) --highest;
    // A candidate refused once stays refused: the constraint is down-closed and the choices only grow.
    for (size_t b = highest; b > 0 && top_of(b) >= best_gain; --b) {
      if (buckets[b].empty()) continue;
      taken.clear();
      taken.swap(buckets[b]);
      constexpr size_t kAhead = 8;
      for (size_t i = 0; i < std::min(kAhead, taken.size()); ++i) fetch_row(taken[i]);
      for (size_t i = 0; i < taken.size(); ++i) {
        if (i + kAhead < taken.size()) fetch_row(taken[i + kAhead]);
        const int v = taken[i];
        if (!constraint.IsUnionFeasible(v, *chosen)) continue;
        const double gain = first_rises != nullptr && order->empty()
                                ? static_cast<double>((*first_rises)[static_cast<size_t>(v)]) * scale
                                : gain_of(v);
        asked.emplace_back(v, gain);
        if (gain > best_gain) best_gain = gain;
      }
    }
    int best = -1;
    if (asked.empty() || best_gain == 0.0) {
      // Every remaining candidate's gain is 0 (or none was feasible but those of bound 0).
      for (const int v : set_order()) {
        if (constraint.IsUnionFeasible(v, *chosen)) {
          best = v;
          break;
        }
      }
      if (best >= 0) best_gain = 0.0;
    } else {
      int equals = 0;
      for (const auto& [v, gain] : asked) {
        if (gain == best_gain) {
          best = v;
          ++equals;
        }
      }
      if (equals > 1) {
        for (const auto& [v, gain] : asked) {
          if (gain == best_gain) tied[static_cast<size_t>(v)] = 1;
        }
        for (const int v : set_order()) {
          if (tied[static_cast<size_t>(v)]) {
            best = v;
            break;
          }
        }
        for (const auto& [v, gain] : asked) tied[static_cast<size_t>(v)] = 0;
      }
    }
    // The candidates asked go back into the buckets of their gains, the chosen one excepted. Bucket 0
    // is never asked (its candidates are walked in the set's order, which skips the chosen ones), so
    // a choice from it may stay in it.
    for (const auto& [v, gain] : asked) {
      if (v != best) buckets[bucket_of(gain)].push_back(v);
    }
    if (best < 0) break;
    const int period = CurrentGreedyLogIterationPeriod();
    if (period > 0) {
      if (step % period == 0) {
        FetchLogger("optm")->info("Found element {} in the order, element = {}, gain value = {}.", step, best,
                                  best_gain);
      }
      ++step;
    }
    order->push_back(best);
    gains->push_back(static_cast<float>(best_gain));
    chosen->insert(best);
    if (remaining) remaining->remove(best);
    RaiseMaxima(Eigen::Map<const RowMajorMatrix<float>>(data, n, m), best, maxima);
    progress.Advance();
  }
  if (chosen_maxima != nullptr) *chosen_maxima = std::move(maxima);
}

namespace {

// Gives `solution` the items that `order` names among `items`, in that order, with their rows of `rows`.
void TakeItemsInOrder(DistributedSolution& solution, const std::vector<int>& order,
                      const std::vector<int>& items, const RowMajorMatrix<float>& rows) {
  solution.rows.resize(static_cast<Eigen::Index>(order.size()), rows.cols());
  for (size_t i = 0; i < order.size(); ++i) {
    solution.items.push_back(items[static_cast<size_t>(order[i])]);
    solution.rows.row(static_cast<Eigen::Index>(i)) = rows.row(order[i]);
  }
}

// The candidates' rows and, in the spare row below them, the column maxima over all items. That row is
// never a candidate; it makes f(V) of the function that of the whole data set, hence the same constant
// c. The greedy the program runs, over the candidates; the function views `rows`.
DistributedSolution GreedyOver(RowMajorMatrix<float>& rows, const std::vector<int>& items,
                               const std::vector<float>& column_max,
                               const CandidateConstraintFactory& constraint_over, bool no_normalize,
                               const std::vector<float>* first_rises = nullptr) {
  const int c = static_cast<int>(rows.rows()) - 1;
  for (Eigen::Index j = 0; j < rows.cols(); ++j) rows(c, j) = column_max[static_cast<size_t>(j)];
  const FacilityLocationFunction<float> f(rows.data(), c + 1, static_cast<int>(rows.cols()), no_normalize);
  const int n = c + 1;
  DistributedSolution solution;
  UnorderedHashSet S(n);
  std::vector<int> order;
  if (c > 0) {
    const std::unique_ptr<DownClosedSetConstraint> constraint = constraint_over(items);
    BucketedLazyFacilityLocationGreedy(f, c, *constraint, &S, &order, &solution.gains, first_rises);
  }
  solution.value = f.Evaluate(S);
  TakeItemsInOrder(solution, order, items, rows);
  return solution;
}

// The number of solutions a merge takes: `ary` of them, or all P at once (ary 0).
int64_t MergeArity(int ary, int P) {
  if (ary != 0 && ary < 2)
    throw std::invalid_argument("The merge tree's ary must be 0 (one merge) or at least 2.");
  return ary == 0 ? std::max(P, 2) : ary;
}

// The union of the parts' solutions in item order, so that ties go as in the whole data set: the
// items' numbers in `numbers` and their rows in `rows`, which has `spare_rows` more rows below them
// for the caller to fill.
void UnionInItemOrder(const std::vector<const DistributedSolution*>& parts, Eigen::Index cols,
                      Eigen::Index spare_rows, std::vector<int>& numbers, RowMajorMatrix<float>& rows) {
  std::vector<std::pair<int, std::pair<size_t, Eigen::Index>>> union_items;
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t i = 0; i < parts[p]->items.size(); ++i) {
      union_items.push_back({parts[p]->items[i], {p, static_cast<Eigen::Index>(i)}});
    }
  }
  std::sort(union_items.begin(), union_items.end());
  rows.resize(static_cast<Eigen::Index>(union_items.size()) + spare_rows, cols);
  numbers.clear();
  for (size_t i = 0; i < union_items.size(); ++i) {
    const auto& [item, where] = union_items[i];
    numbers.push_back(item);
    rows.row(static_cast<Eigen::Index>(i)) = parts[where.first]->rows.row(where.second);
  }
}

template <class T>
void Put(std::vector<char>& out, const T* data, size_t count) {
  const size_t at = out.size();
  out.resize(at + count * sizeof(T));
  if (count > 0) std::memcpy(out.data() + at, data, count * sizeof(T));
}

template <class T>
void Take(const std::vector<char>& in, size_t& at, T* data, size_t count) {
  if (at + count * sizeof(T) > in.size()) throw std::runtime_error("A merge message ended early.");
  if (count > 0) std::memcpy(data, in.data() + at, count * sizeof(T));
  at += count * sizeof(T);
}

void PutSolution(std::vector<char>& out, const DistributedSolution& s) {
  const int64_t count = static_cast<int64_t>(s.items.size());
  const int64_t cols = s.rows.cols();
  Put(out, &count, 1);
  Put(out, &cols, 1);
  Put(out, &s.value, 1);
  Put(out, s.items.data(), s.items.size());
  Put(out, s.gains.data(), s.gains.size());
  Put(out, s.rows.data(), static_cast<size_t>(s.rows.size()));
}

DistributedSolution TakeSolution(const std::vector<char>& in, size_t& at) {
  int64_t count = 0, cols = 0;
  DistributedSolution s;
  Take(in, at, &count, 1);
  Take(in, at, &cols, 1);
  Take(in, at, &s.value, 1);
  s.items.resize(static_cast<size_t>(count));
  s.gains.resize(static_cast<size_t>(count));
  s.rows.resize(count, cols);
  Take(in, at, s.items.data(), s.items.size());
  Take(in, at, s.gains.data(), s.gains.size());
  Take(in, at, s.rows.data(), static_cast<size_t>(s.rows.size()));
  return s;
}

}  // namespace

DistributedSolution DistributedFacilityLocationGreedy(ProcessGroup& group, RowMajorMatrix<float>& rows,
                                                      const std::vector<int>& items,
                                                      const CandidateConstraintFactory& constraint_over,
                                                      bool no_normalize, int ary) {
  const int rank = group.Rank();
  const int P = group.Size();
  if (rows.rows() != static_cast<Eigen::Index>(items.size()) + 1) {
    throw std::invalid_argument(
        fmt::format("The distributed greedy needs one row per item and a spare row, but got {} "
                    "rows for {} items.",
                    rows.rows(), items.size()));
  }
  const int64_t a = MergeArity(ary, P);
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // Column maxima from 0 up: f counts max(0, M(i,j)), so a negative maximum adds nothing either way.
  const Eigen::Index m = rows.cols();
  std::vector<float> column_max(static_cast<size_t>(m), 0.0f);
  // In the same pass, while each row is in cache, its rises over maxima of 0: the gains the greedy's
  // first step asks of every item, which it would otherwise read the whole part again for.
  const std::vector<float> zeros(static_cast<size_t>(m), 0.0f);
  std::vector<float> first_rises(static_cast<size_t>(rows.rows() - 1));
  for (Eigen::Index i = 0; i + 1 < rows.rows(); ++i) {
    RaiseMaxima(rows, i, column_max);
    first_rises[static_cast<size_t>(i)] =
        facility_location_internal::SumOfRises<float>(rows.data() + i * m, zeros.data(), m);
  }
  group.AllReduceMax(column_max);
  logger->debug("Distributed greedy: rank {} had the column maxima after {:.3f} s.", rank, seconds());

  DistributedSolution merged =
      GreedyOver(rows, items, column_max, constraint_over, no_normalize, &first_rises);
  first_rises = {};
  DistributedSolution best = merged;
  logger->debug("Distributed greedy: rank {} chose {} of its {} items, f = {:.8g}.", rank,
                merged.items.size(), items.size(), merged.value);
  logger->debug("Distributed greedy: rank {} had its own solution after {:.3f} s.", rank, seconds());

  for (int64_t step = 1; step < P; step *= a) {
    if (rank % (step * a) != 0) {
      std::vector<char> message;
      PutSolution(message, merged);
      PutSolution(message, best);
      group.Send(static_cast<int>(rank - rank % (step * a)), message);
      return DistributedSolution{};
    }
    // The leader of the group: its own candidates first, then its members' in rank order.
    std::vector<DistributedSolution> parts;
    parts.push_back(std::move(merged));
    for (int64_t j = 1; j < a && rank + j * step < P; ++j) {
      const std::vector<char> message = group.Receive(static_cast<int>(rank + j * step));
      size_t at = 0;
      parts.push_back(TakeSolution(message, at));
      DistributedSolution other_best = TakeSolution(message, at);
      if (MergeRuleDisplaces(other_best.value, best.value)) best = std::move(other_best);
    }
    // The candidates and a spare row for GreedyOver.
    std::vector<const DistributedSolution*> part_pointers;
    for (const DistributedSolution& part : parts) part_pointers.push_back(&part);
    std::vector<int> union_numbers;
    RowMajorMatrix<float> union_rows;
    UnionInItemOrder(part_pointers, rows.cols(), 1, union_numbers, union_rows);
    parts.clear();
    logger->debug("Distributed greedy: rank {} had its members' solutions after {:.3f} s.", rank, seconds());
    merged = GreedyOver(union_rows, union_numbers, column_max, constraint_over, no_normalize);
    logger->debug("Distributed greedy: rank {} merged {} candidates at step {}, f = {:.8g}.", rank,
                  union_numbers.size(), step, merged.value);
    logger->debug("Distributed greedy: rank {} merged them after {:.3f} s.", rank, seconds());
    if (step * a < P && MergeRuleDisplaces(merged.value, best.value)) best = merged;
  }
  return MergeRuleDisplaces(best.value, merged.value) ? best : merged;
}

namespace {

// Row i: the similarity of candidate i (a row of `candidates`) to each of the process's items (the
// rows of `features`). A block of candidates is stacked over a slice of the items and handed to the
// program's similarity whole, so that every entry comes from the code that forms the similarity of a
// single process. Blocks of at most 1,024 candidates over slices as tall keep the unused part of each
// square near 3/4 and its memory at a few MB, however many candidates a merge has.
// With `corner`, only the block of each square that is used is formed, with the same bits. The rows
// are written at `out` (c x n floats): the part's similarity, which the local greedy no longer needs,
// holds them without touching fresh memory (the system's clearing of fresh pages cost about as much
// as the products).
using CandidateRows = Eigen::Map<RowMajorMatrix<float>>;
CandidateRows CandidateSimilarities(const RowMajorMatrix<float>& candidates,
                                    const RowMajorMatrix<float>& features,
                                    const SimilarityOfFeatureRows& similarity,
                                    const CornerOfFeatureSimilarity& corner, float* out) {
  const Eigen::Index c = candidates.rows();
  const Eigen::Index n = features.rows();
  const Eigen::Index d = features.cols();
  CandidateRows G(out, c, n);
  if (c == 0 || n == 0) return G;
  const Eigen::Index block = std::min<Eigen::Index>(c, 1024);
  const Eigen::Index slice = std::max<Eigen::Index>(block, 512);
  RowMajorMatrix<float> stacked;
  for (Eigen::Index i0 = 0; i0 < c; i0 += block) {
    const Eigen::Index h = std::min(block, c - i0);
    for (Eigen::Index j0 = 0; j0 < n; j0 += slice) {
      const Eigen::Index w = std::min(slice, n - j0);
      stacked.resize(h + w, d);
      stacked.topRows(h) = candidates.middleRows(i0, h);
      stacked.bottomRows(w) = features.middleRows(j0, w);
      if (corner) {
        corner(stacked, h, G.data() + i0 * n + j0, n);
        continue;
      }
      const RowMajorMatrix<float> S = similarity(stacked);
      if (S.rows() != h + w || S.cols() != h + w) {
        throw std::runtime_error(
            fmt::format("The similarity of {} items came out {} x {}; the feature form needs one row and one "
                        "column an item.",
                        h + w, S.rows(), S.cols()));
      }
      G.block(i0, j0, h, w) = S.block(0, h, h, w);
    }
  }
  return G;
}

double SumOf(const std::vector<float>& maxima) {
  double sum = 0.0;
  for (const float x : maxima) sum += static_cast<double>(x);
  return sum;
}

// The greedy the program runs, over the similarity of the process's own items alone (GreeDi's local
// objective). `S` is (r + 1) x (r + 1), its last row and column zeros: the row is the element that is
// never taken, and the column, a concept worth 0 to every set, changes no value. The local f is not
// normalised: a part whose similarities are all 0 is no error (the whole data set's
// f(V) is checked instead), and the gains and value of the part's solution are formed again over all
// items at the first merge.
// The part's facility location function over its similarity `S` ((r + 1) x (r + 1)). A negative
// entry is refused naming its two items by their rows of the file, as quellmix names the entries of
// the whole matrix, not by their places in the part.
FacilityLocationFunction<float> PartFunction(const RowMajorMatrix<float>& S, int r,
                                             const std::vector<int>& items) {
  try {
    return FacilityLocationFunction<float>(S.data(), r + 1, r + 1, true);
  } catch (const std::invalid_argument&) {
    for (Eigen::Index i = 0; i < r; ++i) {
      for (Eigen::Index j = 0; j < r; ++j) {
        if (!(S(i, j) < 0)) continue;
        try {
          throw matrixio::NegativeValueError(SOURCE_MESSAGE_FROM_STRING(
              fmt::format("Matrix contains negative value {} at (row,col)=({},{}).", S(i, j),
                          items[static_cast<size_t>(i)], items[static_cast<size_t>(j)])));
        } catch (...) {
          std::throw_with_nested(std::invalid_argument(SOURCE_MESSAGE("Invalid facility location matrix.")));
        }
      }
    }
    throw;
  }
}

// The library greedy over f viewing S, with its choices, gains and value to the bit
// (BucketedLazyFacilityLocationGreedy), without the two passes over the whole of S it would add to
// the one that raised the column maxima: the function's construction (its value check and column
// maxima, which that pass has made, every entry of every part checked before any greedy starts) and
// its first step's gain bounds (the rises over maxima of 0, `first_rises`, learnt by that pass). The
// function is built only where the sum of the column maxima comes near float's range, for its refusal
// of a sum that overflows. Its value, the double sum of the chosen rows' column maxima from 0 up, is
// f.Evaluate's: a maximum rises only to a strictly larger entry, so the order of the rows changes no
// bit.
DistributedSolution LocalFeatureGreedy(const RowMajorMatrix<float>& S, const RowMajorMatrix<float>& features,
                                       const std::vector<int>& items,
                                       const CandidateConstraintFactory& constraint_over,
                                       const std::vector<float>& first_rises, double sum_of_column_maxima) {
  const int r = static_cast<int>(items.size());
  DistributedSolution solution;
  std::vector<int> order;
  {
    if (!(sum_of_column_maxima <= 0x1p100)) PartFunction(S, r, items);
    UnorderedHashSet chosen(r + 1);
    const std::unique_ptr<DownClosedSetConstraint> constraint = constraint_over(items);
    std::vector<float> maxima;
    BucketedLazyFacilityLocationGreedy(S.data(), r + 1, S.cols(), 1.0, r, *constraint, &chosen, &order,
                                       &solution.gains, &first_rises, &maxima);
    solution.value = SumOf(maxima);
  }
  TakeItemsInOrder(solution, order, items, features);
  return solution;
}

template <class Rows>
double RaisedSum(const Rows& G, Eigen::Index row, const std::vector<float>& maxima) {
  return static_cast<double>(
      facility_location_internal::SumOfRises<float>(G.data() + row * G.cols(), maxima.data(), G.cols()));
}

}  // namespace

namespace {

// One merge of the feature form, run by every process, as a series of rounds so that the merges of one
// level of a tree share their reductions: each round every merge still running hands the gains it
// asks (a batch of its candidates' sums over this process's items), one sum over the processes serves
// them all, and each merge takes its own. A merge's gains, choices and reductions' contents are those
// it has alone: only the messages are shared. Every process holds the same candidates, constraint,
// choices and bounds, so all hand the same counts in the same order.
class FeatureMerge {
 public:
  FeatureMerge(const std::vector<int>& candidates, const RowMajorMatrix<float>& candidate_rows,
               CandidateRows G, const CandidateConstraintFactory& constraint_over, double scale,
               std::vector<DistributedSolution*> parts, bool lazy)
      : candidates_(candidates),
        candidate_rows_(candidate_rows),
        G_(G),
        c_(static_cast<int>(candidates.size())),
        scale_(scale),
        parts_(std::move(parts)),
        lazy_(lazy),
        maxima_(static_cast<size_t>(G.cols())),
        constraint_(constraint_over(candidates)),
        remaining_(c_ + 1),
        chosen_(c_ + 1),
        gain_of_(static_cast<size_t>(c_), std::numeric_limits<double>::infinity()),
        asked_at_(static_cast<size_t>(c_), -1) {
    for (int v = 0; v < c_; ++v) remaining_.insert(v);
    if (lazy_) {
      queue_.resize(static_cast<size_t>(c_));
      std::iota(queue_.begin(), queue_.end(), 0);
      std::make_heap(queue_.begin(), queue_.end(), AskedAfter());
    }
  }

  // The parts' gains and values over this process's items, appended to `values` (nothing without
  // parts); TakeParts reads their sums over the processes from `sums`.
  void AskParts(std::vector<double>& values) {
    for (const DistributedSolution* part : parts_) {
      std::fill(maxima_.begin(), maxima_.end(), 0.0f);
      for (const int item : part->items) {
        const Eigen::Index at =
            std::lower_bound(candidates_.begin(), candidates_.end(), item) - candidates_.begin();
        values.push_back(RaisedSum(G_, at, maxima_));
        RaiseMaxima(G_, at, maxima_);
      }
      values.push_back(SumOf(maxima_));
    }
    std::fill(maxima_.begin(), maxima_.end(), 0.0f);
  }
  void TakeParts(const double* sums) {
    size_t at = 0;
    for (DistributedSolution* part : parts_) {
      for (float& gain : part->gains) gain = static_cast<float>(sums[at++] * scale_);
      part->value = sums[at++] * scale_;
    }
  }

  // The gains this round asks, appended to `values`; none once the merge has ended. The steps that
  // need no more gains are closed here, their choices made.
  size_t Ask(std::vector<double>& values) {
    while (!ended_) {
      if (!in_step_) {
        ++step_;
        if (!lazy_) {
          feasible_.clear();
          for (int v = 0; v < c_; ++v) {
            if (remaining_.contains(v) && constraint_->IsUnionFeasible(v, chosen_)) feasible_.push_back(v);
          }
          if (feasible_.empty()) {
            ended_ = true;
            break;
          }
        }
        // The largest gain; a NaN never wins, nor a gain below -DBL_MAX. The batches are asked until
        // no candidate left unasked has a bound of at least the best gain: an equal one could be first
        // in the remaining set's order. Each batch is one reduction; they double, so that the first
        // step, which asks every candidate, takes few. About 30 candidates a step have bounds above
        // the best gain (40,000 items, k = 1,000): a first batch of 16 settles most steps in one or
        // two reductions and asks half the gains that 64 asked, each a pass over a row of the
        // process's items.
        best_gain_ = -DBL_MAX;
        any_ = false;
        size_ = 16;
        asked_now_.clear();
        in_step_ = true;
      }
      batch_.clear();
      if (lazy_) {
        while (batch_.size() < size_ && !queue_.empty()) {
          const int v = queue_.front();
          const double bound = gain_of_[static_cast<size_t>(v)];
          if (!std::isnan(bound) && !(bound >= best_gain_)) break;
          std::pop_heap(queue_.begin(), queue_.end(), AskedAfter());
          queue_.pop_back();
          if (constraint_->IsUnionFeasible(v, chosen_)) batch_.push_back(v);
        }
      } else if (asked_now_.empty()) {
        batch_ = feasible_;
      }
      if (!batch_.empty()) {
        for (const int v : batch_) values.push_back(RaisedSum(G_, v, maxima_));
        asked_ += static_cast<int64_t>(batch_.size());
        return batch_.size();
      }
      in_step_ = false;
      if (!any_) {
        ended_ = true;
        break;
      }
      Choose();
    }
    return 0;
  }

  // The sums over the processes of the gains the last Ask handed.
  void Take(const double* sums) {
    for (size_t i = 0; i < batch_.size(); ++i) {
      const double gain = sums[i] * scale_;
      gain_of_[static_cast<size_t>(batch_[i])] = gain;
      asked_at_[static_cast<size_t>(batch_[i])] = step_;
      if (gain >= best_gain_) {
        best_gain_ = gain;
        any_ = true;
      }
    }
    asked_now_.insert(asked_now_.end(), batch_.begin(), batch_.end());
    size_ *= 2;
  }

  bool Ended() const { return ended_; }
  int64_t GainsAsked() const { return asked_; }
  // This process's share of the summary's value, before the scaling.
  double OwnValue() const { return SumOf(maxima_); }

  // The summary, given its value's sum over the processes.
  DistributedSolution Finish(double value) {
    merged_.value = value * scale_;
    TakeItemsInOrder(merged_, order_, candidates_, candidate_rows_);
    return std::move(merged_);
  }

 private:
  // A NaN bound is asked again each step, as a NaN was before the gains were kept: no bound follows
  // from it. Then the largest bounds first, and the smaller candidate among equal bounds, so that
  // every process asks the same candidates in the same batches. The heap's comparison is the reverse.
  struct AskedAfterOrder {
    const std::vector<double>* gain_of;
    bool operator()(int v, int u) const {
      const double a = (*gain_of)[static_cast<size_t>(u)];
      const double b = (*gain_of)[static_cast<size_t>(v)];
      if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && (!std::isnan(b) || u < v);
      return a > b || (a == b && u < v);
    }
  };
  AskedAfterOrder AskedAfter() const { return AskedAfterOrder{&gain_of_}; }

  // Among the equals, the first in the remaining set's order, as the greedy of one process chooses.
  // Every candidate with the best gain was asked at this step.
  void Choose() {
    tied_.clear();
    for (const int v : asked_now_) {
      if (gain_of_[static_cast<size_t>(v)] == best_gain_) tied_.push_back(v);
    }
    int best = tied_.size() == 1 ? tied_.front() : -1;
    for (auto it = remaining_.begin(); best < 0 && it != remaining_.end(); ++it) {
      const int v = *it;
      if (v < c_ && asked_at_[static_cast<size_t>(v)] == step_ &&
          gain_of_[static_cast<size_t>(v)] == best_gain_) {
        best = v;
      }
    }
    chosen_.insert(best);
    remaining_.remove(best);
    order_.push_back(best);
    merged_.gains.push_back(static_cast<float>(best_gain_));
    RaiseMaxima(G_, best, maxima_);
    if (lazy_) {
      for (const int v : asked_now_) {
        if (v == best) continue;
        queue_.push_back(v);
        std::push_heap(queue_.begin(), queue_.end(), AskedAfter());
      }
    }
  }

  const std::vector<int>& candidates_;
  const RowMajorMatrix<float>& candidate_rows_;
  const CandidateRows G_;
  const int c_;
  const double scale_;
  const std::vector<DistributedSolution*> parts_;
  const bool lazy_;
  std::vector<float> maxima_;
  std::unique_ptr<DownClosedSetConstraint> constraint_;
  UnorderedHashSet remaining_;
  UnorderedHashSet chosen_;
  // A candidate's gain, as the last step that asked it found it (+Inf before the first): a bound of
  // its gain at every later step. Each rise falls or stays as the maxima rise, and rounded sums of
  // terms that fall, in a fixed order, and their product with the positive scale, fall or stay too;
  // the gain asked twice at one step is the same number. So a candidate whose bound is below the best
  // gain of a step cannot reach it and needs no asking.
  std::vector<double> gain_of_;
  // The step at which gain_of_[v] was last asked.
  std::vector<int> asked_at_;
  // The lazy merge's candidates not yet found infeasible (a candidate refused once stays refused: the
  // constraint is down-closed and the choices only grow), as a heap whose front is the next to ask in
  // the order above. Only the candidates asked at a step leave it, and they return with their new
  // gains, so a step costs the candidates it asks, not all of them.
  std::vector<int> queue_;
  std::vector<int> feasible_;
  std::vector<int> batch_;
  std::vector<int> asked_now_;
  std::vector<int> tied_;
  std::vector<int> order_;
  DistributedSolution merged_;
  int step_ = -1;
  bool in_step_ = false;
  bool ended_ = false;
  bool any_ = false;
  double best_gain_ = -DBL_MAX;
  size_t size_ = 16;
  int64_t asked_ = 0;
};

// Runs `merges` together, sharing each round's sum over the processes; gives each its summary, in
// order. `seconds_reducing` and `reductions` count the sums.
std::vector<DistributedSolution> RunMergesTogether(ProcessGroup& group, std::vector<FeatureMerge>& merges,
                                                   double* seconds_reducing, int64_t* reductions) {
  const auto sum_over_processes = [&](std::vector<double>& values) {
    const auto since = std::chrono::steady_clock::now();
    group.AllReduceSumInRankOrder(values);
    *seconds_reducing += std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    ++*reductions;
  };
  std::vector<double> values;
  std::vector<size_t> at(merges.size() + 1);
  for (size_t i = 0; i < merges.size(); ++i) {
    at[i] = values.size();
    merges[i].AskParts(values);
  }
  at[merges.size()] = values.size();
  if (!values.empty()) {
    sum_over_processes(values);
    for (size_t i = 0; i < merges.size(); ++i) merges[i].TakeParts(values.data() + at[i]);
  }
  for (;;) {
    values.clear();
    for (size_t i = 0; i < merges.size(); ++i) {
      at[i] = values.size();
      merges[i].Ask(values);
    }
    at[merges.size()] = values.size();
    if (values.empty()) break;
    sum_over_processes(values);
    for (size_t i = 0; i < merges.size(); ++i) {
      if (at[i + 1] > at[i]) merges[i].Take(values.data() + at[i]);
    }
  }
  values.clear();
  for (const FeatureMerge& merge : merges) values.push_back(merge.OwnValue());
  sum_over_processes(values);
  std::vector<DistributedSolution> merged;
  for (size_t i = 0; i < merges.size(); ++i) merged.push_back(merges[i].Finish(values[i]));
  return merged;
}

}  // namespace

std::vector<DistributedSolution> MergeFeatureCandidatesTogether(
    ProcessGroup& group, const std::vector<FeatureMergeInput>& inputs, const RowMajorMatrix<float>& features,
    const SimilarityOfFeatureRows& similarity, const CornerOfFeatureSimilarity& corner,
    const CandidateConstraintFactory& constraint_over, double scale, bool lazy,
    RowMajorMatrix<float>* storage) {
  // The program's "optm" logger; a merge run by a test without it logs nothing.
  const std::shared_ptr<spdlog::logger> logger = spdlog::get("optm");
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };
  const Eigen::Index n = features.rows();
  Eigen::Index rows = 0;
  for (const FeatureMergeInput& input : inputs) rows += static_cast<Eigen::Index>(input.candidates.size());
  RowMajorMatrix<float> own_storage;
  RowMajorMatrix<float>& held = storage != nullptr ? *storage : own_storage;
  if (held.size() < rows * n) {
    // A buffer of its own, on huge pages where the system gives them: its pages are cleared as the
    // corner first writes them, and ordinary ones cost several times as much to fault in.
    held.resize(0, 0);
    held = UninitialisedLargeMatrix<RowMajorMatrix<float>>(rows, n);
  }
  std::vector<FeatureMerge> merges;
  merges.reserve(inputs.size());
  float* out = held.data();
  for (const FeatureMergeInput& input : inputs) {
    const CandidateRows G = CandidateSimilarities(input.candidate_rows, features, similarity, corner, out);
    out += G.size();
    merges.emplace_back(input.candidates, input.candidate_rows, G, constraint_over, scale, input.parts, lazy);
  }
  if (logger)
    logger->debug(
        "Distributed greedy: rank {} formed the similarities of {} candidates to its {} items in {:.3f} s.",
        group.Rank(), rows, n, seconds(start));
  // The time spent in the reductions, waiting for the other processes most of it.
  double reducing = 0.0;
  int64_t reductions = 0;
  std::vector<DistributedSolution> merged = RunMergesTogether(group, merges, &reducing, &reductions);
  int64_t asked = 0;
  for (const FeatureMerge& merge : merges) asked += merge.GainsAsked();
  if (logger)
    logger->debug(
        "Distributed greedy: rank {} merged in {:.3f} s, {:.3f} s of them in {} reductions; {} gains asked.",
        group.Rank(), seconds(start), reducing, reductions, asked);
  return merged;
}

DistributedSolution MergeFeatureCandidates(
    ProcessGroup& group, const std::vector<int>& candidates, const RowMajorMatrix<float>& candidate_rows,
    const RowMajorMatrix<float>& features, const SimilarityOfFeatureRows& similarity,
    const CornerOfFeatureSimilarity& corner, const CandidateConstraintFactory& constraint_over, double scale,
    std::vector<DistributedSolution*> parts, bool lazy, RowMajorMatrix<float>* storage) {
  std::vector<FeatureMergeInput> inputs(1);
  inputs[0].candidates = candidates;
  inputs[0].candidate_rows = candidate_rows;
  inputs[0].parts = std::move(parts);
  return std::move(MergeFeatureCandidatesTogether(group, inputs, features, similarity, corner,
                                                  constraint_over, scale, lazy, storage)
                       .front());
}

DistributedSolution DistributedFeatureFacilityLocationGreedy(
    ProcessGroup& group, const RowMajorMatrix<float>& features, const std::vector<int>& items,
    const SimilarityOfFeatureRows& similarity, const CornerOfFeatureSimilarity& corner,
    const CandidateConstraintFactory& constraint_over, bool no_normalize, int ary) {
  const int rank = group.Rank();
  const int P = group.Size();
  if (features.rows() != static_cast<Eigen::Index>(items.size())) {
    throw std::invalid_argument(fmt::format(
        "The distributed greedy needs one row of features per item, but got {} rows for {} items.",
        features.rows(), items.size()));
  }
  const int64_t a = MergeArity(ary, P);
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // The local similarity, its column maxima (from 0 up, as f counts them) and the local greedy.
  double scale = 1.0;
  DistributedSolution local;
  // The part's similarity, kept for the merges' rows once the local greedy is done with it.
  RowMajorMatrix<float> storage;
  {
    // The spare element is a copy of the first item, so that the similarity forms its row and column
    // as for any item (a row of zeros may be refused, as by the correlation); both are then cleared.
    // Growing the similarity by a row afterwards would copy it (a reallocation of memory on huge
    // pages), twice the process's largest buffer at its peak. A process without items (more processes
    // than items) still takes part in every sum.
    const Eigen::Index r = features.rows();
    RowMajorMatrix<float> S;
    if (r > 0) {
      RowMajorMatrix<float> with_spare(r + 1, features.cols());
      with_spare.topRows(r) = features;
      with_spare.row(r) = features.row(0);
      S = similarity(with_spare);
      if (S.rows() != r + 1 || S.cols() != r + 1) {
        throw std::runtime_error(
            fmt::format("The similarity of {} items came out {} x {}; the feature form needs one row and one "
                        "column an item.",
                        r + 1, S.rows(), S.cols()));
      }
      S.row(r).setZero();
      S.col(r).setZero();
    }
    std::vector<float> column_max(static_cast<size_t>(S.cols()), 0.0f);
    int refused_item = INT_MAX;  // the item of this part's first row with a refused entry
    // Each row's rises over maxima of 0, the local greedy's first gains, while the row is in cache.
    const std::vector<float> zeros(static_cast<size_t>(S.cols()), 0.0f);
    std::vector<float> first_rises(static_cast<size_t>(r));
    for (Eigen::Index i = 0; i < S.rows(); ++i) {
      RaiseMaxima(S, i, column_max);
      if (i < r) {
        const float* row = S.data() + i * S.cols();
        if (refused_item == INT_MAX && facility_location_internal::AnyRejected(row, S.cols()))
          refused_item = items[static_cast<size_t>(i)];
        first_rises[static_cast<size_t>(i)] =
            facility_location_internal::SumOfRises<float>(row, zeros.data(), S.cols());
      }
    }
    logger->debug("Distributed greedy: rank {} had its similarity after {:.3f} s.", rank, seconds());
    // Every item is in one part, so the first refused row over all parts is one process's.
    const int first_refused = group.AllReduceMin(refused_item);
    if (first_refused != INT_MAX) {
      if (refused_item == first_refused) PartFunction(S, static_cast<int>(r), items);
      throw ToldByAnotherProcess("The process with the first refused similarity did not end the run.");
    }
    const double whole_of_part = SumOf(column_max);
    std::vector<double> whole = {whole_of_part};
    group.AllReduceSumInRankOrder(whole);
    if (!no_normalize) {
      if (!(whole[0] > 0.0) || !std::isfinite(1.0 / whole[0])) {
        if (rank != 0) throw ToldByAnotherProcess("Rank 0 did not end the run over f(V) <= 0.");
        throw std::invalid_argument(
            fmt::format("Invalid possibly all zero or negative matrix, f(V) = {:g} <= 0.", whole[0]));
      }
      scale = 1.0 / whole[0];
    }
    if (!items.empty()) {
      const auto since = std::chrono::steady_clock::now();
      local = LocalFeatureGreedy(S, features, items, constraint_over, first_rises, whole_of_part);
      logger->debug("Distributed greedy: rank {} ran its greedy in {:.3f} s.", rank,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    }
    storage = std::move(S);
    local.rows.resize(local.rows.rows(), features.cols());
  }
  logger->debug("Distributed greedy: rank {} chose {} of its {} items.", rank, local.items.size(),
                items.size());
  logger->debug("Distributed greedy: rank {} had its own solution after {:.3f} s.", rank, seconds());
  if (P == 1) {
    local.value *= scale;
    for (float& gain : local.gains) gain = static_cast<float>(gain * scale);
    return local;
  }

  // Every process learns every part's solution: each one takes part in every merge.
  std::vector<char> message;
  PutSolution(message, local);
  local = DistributedSolution{};
  std::vector<DistributedSolution> current;
  for (const std::vector<char>& part : group.AllGather(message)) {
    size_t at = 0;
    current.push_back(TakeSolution(part, at));
  }
  logger->debug("Distributed greedy: rank {} had every part's solution after {:.3f} s.", rank, seconds());
  std::vector<DistributedSolution> best(static_cast<size_t>(P));

  // The merges of a level run together, sharing their reductions (MergeFeatureCandidatesTogether): a tree's
  // level costs about the reductions of one merge, not of one per group.
  for (int64_t step = 1; step < P; step *= a) {
    std::vector<std::vector<size_t>> groups;
    std::vector<FeatureMergeInput> inputs;
    for (int64_t leader = 0; leader < P; leader += step * a) {
      std::vector<size_t> members;
      for (int64_t j = 0; j < a && leader + j * step < P; ++j)
        members.push_back(static_cast<size_t>(leader + j * step));
      std::vector<const DistributedSolution*> member_solutions;
      for (const size_t p : members) member_solutions.push_back(&current[p]);
      FeatureMergeInput input;
      UnionInItemOrder(member_solutions, features.cols(), 0, input.candidates, input.candidate_rows);
      if (step == 1) {
        for (const size_t p : members) input.parts.push_back(&current[p]);
      }
      groups.push_back(std::move(members));
      inputs.push_back(std::move(input));
    }
    // As many merges at once as the memory a merge at a time would hold (the part's similarity, or
    // the largest merge's rows): a tree's merges hold at most ary x k candidates' rows each, and
    // together they would hold P x k.
    Eigen::Index largest = 0;
    std::vector<size_t> counts;
    for (const FeatureMergeInput& input : inputs) counts.push_back(input.candidates.size());
    for (const FeatureMergeInput& input : inputs)
      largest = std::max(largest, static_cast<Eigen::Index>(input.candidates.size()) * features.rows());
    const Eigen::Index room = std::max<Eigen::Index>(storage.size(), largest);
    std::vector<DistributedSolution> level;
    for (size_t first = 0; first < inputs.size();) {
      size_t last = first + 1;
      Eigen::Index held = static_cast<Eigen::Index>(inputs[first].candidates.size()) * features.rows();
      while (last < inputs.size() &&
             held + static_cast<Eigen::Index>(inputs[last].candidates.size()) * features.rows() <= room) {
        held += static_cast<Eigen::Index>(inputs[last].candidates.size()) * features.rows();
        ++last;
      }
      std::vector<FeatureMergeInput> wave(std::make_move_iterator(inputs.begin() + first),
                                          std::make_move_iterator(inputs.begin() + last));
      for (DistributedSolution& merged : MergeFeatureCandidatesTogether(
               group, wave, features, similarity, corner, constraint_over, scale, true, &storage))
        level.push_back(std::move(merged));
      first = last;
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      const std::vector<size_t>& members = groups[g];
      DistributedSolution merged = std::move(level[g]);
      if (step == 1) {
        for (const size_t p : members) best[p] = current[p];
      }
      DistributedSolution kept = std::move(best[members[0]]);
      for (size_t j = 1; j < members.size(); ++j) {
        if (MergeRuleDisplaces(best[members[j]].value, kept.value)) kept = std::move(best[members[j]]);
      }
      logger->debug("Distributed greedy: {} candidates merged at step {} for rank {}, f = {:.8g}.", counts[g],
                    step, members[0], merged.value);
      logger->debug("Distributed greedy: rank {} merged them after {:.3f} s.", rank, seconds());
      if (step * a < P && MergeRuleDisplaces(merged.value, kept.value)) kept = merged;
      for (const size_t p : members) {
        if (p != members[0]) {
          current[p] = DistributedSolution{};
          best[p] = DistributedSolution{};
        }
      }
      current[members[0]] = std::move(merged);
      best[members[0]] = std::move(kept);
    }
  }
  return MergeRuleDisplaces(best[0].value, current[0].value) ? best[0] : current[0];
}

}  // namespace tarnella
