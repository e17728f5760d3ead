// Helpers of the greedy tests: an "optm" logger that records its lines for the test's lifetime,
// and small conversions between sets and sorted element lists.
#ifndef TARNELLA_TESTS_ALGORITHMS_GREEDY_TEST_SUPPORT_H
#define TARNELLA_TESTS_ALGORITHMS_GREEDY_TEST_SUPPORT_H

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/greedy_max.h"
#include "sets/Set.h"
#include "sets/UnorderedHashSet.h"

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

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_ALGORITHMS_GREEDY_TEST_SUPPORT_H
