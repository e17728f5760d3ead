// Helpers of the greedy tests: an "optm" logger that records its lines for the test's lifetime,
// small conversions between sets and sorted element lists, and the test functions several greedies'
// tests run on.
#ifndef TARNELLA_TESTS_ALGORITHMS_GREEDY_TEST_SUPPORT_H
#define TARNELLA_TESTS_ALGORITHMS_GREEDY_TEST_SUPPORT_H

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "functions/ModularFunction.h"
#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"
#include "support/test_set_functions.h"

namespace tarnella::testing {

// Registers "optm" over a locking stream sink (block runs of the multi-threaded runners log from
// worker threads) that keeps the bare message of every record at `level` or above, replacing any
// "optm" logger for the object's lifetime; drops it afterwards. Also resets the progress-log
// period, which is global.
class OptmLogCapture {
 public:
  explicit OptmLogCapture(spdlog::level::level_enum level = spdlog::level::debug, int log_period = 0) {
    spdlog::drop("optm");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("optm", sink);
    logger->set_level(level);
    spdlog::register_logger(logger);
    GreedyLogIterationPeriod.store(log_period);
  }
  ~OptmLogCapture() {
    spdlog::drop("optm");
    GreedyLogIterationPeriod.store(0);
  }
  OptmLogCapture(const OptmLogCapture&) = delete;
  OptmLogCapture& operator=(const OptmLogCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  std::ostringstream stream_;
};

inline UnorderedHashSet MakeSet(int n, std::initializer_list<int> elements) {
  UnorderedHashSet set(n);
  for (const int e : elements) set.insert(e);
  return set;
}

inline std::vector<int> Sorted(const Set& set) {
  std::vector<int> elements(set.begin(), set.end());
  std::sort(elements.begin(), elements.end());
  return elements;
}

// The modular function of `weights`, taken as given (no normalisation).
inline ModularFunction<double> Modular(const std::vector<double>& weights) {
  return ModularFunction<double>(weights, /*skip_normalization=*/true);
}

// n elements each covering min_covers to max_covers draws from `shared` shared concepts (repeats
// dropped) and one concept of its own, all of weights drawn from [1, 10): the private concept keeps
// the gains of any two elements apart. Equal arguments give equal functions.
inline WeightedCoverageFunction RandomCoverage(int n, int shared, int min_covers, int max_covers,
                                               unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> concept_of(0, shared - 1), count(min_covers, max_covers);
  std::uniform_real_distribution<double> weight(1.0, 10.0);
  std::vector<std::vector<int>> covers(n);
  for (int v = 0; v < n; ++v) {
    covers[v].push_back(shared + v);
    for (int c = count(rng); c > 0; --c) {
      const int concept_index = concept_of(rng);
      if (std::find(covers[v].begin(), covers[v].end(), concept_index) == covers[v].end()) {
        covers[v].push_back(concept_index);
      }
    }
  }
  std::vector<double> weights(shared + n);
  for (double& w : weights) w = weight(rng);
  return WeightedCoverageFunction(covers, weights);
}

// Concept weights 4, 3, 2, 1.5, 1, 0.5; element v covers the concepts listed at v: single values
// 7, 6, 4.5, 3, 2.
inline WeightedCoverageFunction HandTraceCoverage() {
  return WeightedCoverageFunction({{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}}, {4, 3, 2, 1.5, 1, 0.5});
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_ALGORITHMS_GREEDY_TEST_SUPPORT_H
