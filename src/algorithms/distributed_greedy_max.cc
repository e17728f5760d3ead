#include "algorithms/distributed_greedy_max.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "algorithms/greedy_max.h"
#include "functions/FacilityLocationFunction.h"
#include "sets/RangeSet.h"
#include "sets/UnorderedHashSet.h"
#include "utils/logging.h"

namespace tarnella {
namespace {

// The candidates' rows and, in the spare row below them, the column maxima over all items. That row is
// never a candidate; it makes f(V) of the function that of the whole data set, hence the same constant
// c. The greedy the program runs, over the candidates; the function views `rows`.
DistributedSolution GreedyOver(RowMajorMatrix<float>& rows, const std::vector<int>& items,
                               const std::vector<float>& column_max,
                               const CandidateConstraintFactory& constraint_over, bool no_normalize) {
  const int c = static_cast<int>(rows.rows()) - 1;
  for (Eigen::Index j = 0; j < rows.cols(); ++j) rows(c, j) = column_max[static_cast<size_t>(j)];
  const FacilityLocationFunction<float> f(rows.data(), c + 1, static_cast<int>(rows.cols()), no_normalize);
  const int n = c + 1;
  DistributedSolution solution;
  UnorderedHashSet S(n);
  std::vector<int> order;
  if (c > 0) {
    const std::unique_ptr<DownClosedSetConstraint> constraint = constraint_over(items);
    GreedyConstrainedMaximization(f, *constraint, 2147483647, RangeSet(n, 0, c), FixedEmptySet(n),
                                  FixedEmptySet(n), 0.0, NeverStopOnGain, &S, &order, &solution.gains,
                                  nullptr);
  }
  solution.value = f.Evaluate(S);
  solution.rows.resize(static_cast<Eigen::Index>(order.size()), rows.cols());
  for (size_t i = 0; i < order.size(); ++i) {
    solution.items.push_back(items[static_cast<size_t>(order[i])]);
    solution.rows.row(static_cast<Eigen::Index>(i)) = rows.row(order[i]);
  }
  return solution;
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
  if (ary != 0 && ary < 2)
    throw std::invalid_argument("The merge tree's ary must be 0 (one merge) or at least 2.");
  const int64_t a = ary == 0 ? std::max(P, 2) : ary;
  const std::shared_ptr<spdlog::logger> logger = FetchLogger("optm");
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // Column maxima from 0 up: f counts max(0, M(i,j)), so a negative maximum adds nothing either way.
  const Eigen::Index m = rows.cols();
  std::vector<float> column_max(static_cast<size_t>(m), 0.0f);
  for (Eigen::Index i = 0; i + 1 < rows.rows(); ++i) {
    const float* row = rows.data() + i * m;
    for (Eigen::Index j = 0; j < m; ++j)
      column_max[static_cast<size_t>(j)] = std::max(column_max[static_cast<size_t>(j)], row[j]);
  }
  group.AllReduceMax(column_max);
  logger->debug("Distributed greedy: rank {} had the column maxima after {:.3f} s.", rank, seconds());

  DistributedSolution merged = GreedyOver(rows, items, column_max, constraint_over, no_normalize);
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
      if (other_best.value > best.value) best = std::move(other_best);
    }
    // The union in item order, so that ties go as in the whole data set.
    std::vector<std::pair<int, std::pair<size_t, Eigen::Index>>> union_items;
    for (size_t p = 0; p < parts.size(); ++p) {
      for (size_t i = 0; i < parts[p].items.size(); ++i) {
        union_items.push_back({parts[p].items[i], {p, static_cast<Eigen::Index>(i)}});
      }
    }
    std::sort(union_items.begin(), union_items.end());
    RowMajorMatrix<float> union_rows(static_cast<Eigen::Index>(union_items.size()) + 1, rows.cols());
    std::vector<int> union_numbers;
    for (size_t i = 0; i < union_items.size(); ++i) {
      const auto& [item, where] = union_items[i];
      union_numbers.push_back(item);
      union_rows.row(static_cast<Eigen::Index>(i)) = parts[where.first].rows.row(where.second);
    }
    parts.clear();
    logger->debug("Distributed greedy: rank {} had its members' solutions after {:.3f} s.", rank, seconds());
    merged = GreedyOver(union_rows, union_numbers, column_max, constraint_over, no_normalize);
    logger->debug("Distributed greedy: rank {} merged {} candidates at step {}, f = {:.8g}.", rank,
                  union_numbers.size(), step, merged.value);
    logger->debug("Distributed greedy: rank {} merged them after {:.3f} s.", rank, seconds());
    if (step * a < P && merged.value > best.value) best = merged;
  }
  return merged.value < best.value ? best : merged;
}

}  // namespace tarnella
