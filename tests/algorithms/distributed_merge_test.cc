#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "algorithms/distributed_greedy_max_internal.h"
#include "algorithms/greedy_max.h"
#include "algorithms/greedy_test_support.h"
#include "constraints/CardinalitySetConstraint.h"
#include "constraints/PartitionMatroidSetConstraint.h"
#include "functions/facility_location_internal.h"
#include "sets/RangeSet.h"

namespace tarnella {
namespace {

// Processes as threads of one test: each thread holds a handle of its own rank; the reductions meet
// at a barrier and add the ranks' vectors in rank order, as the transport does.
class MergeTestThreads {
 public:
  explicit MergeTestThreads(int size) : size_(size), slots_(static_cast<size_t>(size)) {}

  class Handle : public ProcessGroup {
   public:
    Handle(MergeTestThreads& threads, int rank) : threads_(threads), rank_(rank) {}
    int Rank() const override { return rank_; }
    int Size() const override { return threads_.size_; }
    void AllReduceMax(std::vector<float>&) override { throw std::logic_error("not used by a merge"); }
    int AllReduceMin(int) override { throw std::logic_error("not used by a merge"); }
    void AllReduceSumInRankOrder(std::vector<double>& values) override {
      threads_.slots_[static_cast<size_t>(rank_)] = values;
      threads_.Wait();
      std::vector<double> sum = threads_.slots_[0];
      for (int p = 1; p < threads_.size_; ++p) {
        const std::vector<double>& other = threads_.slots_[static_cast<size_t>(p)];
        if (other.size() != sum.size())
          throw std::logic_error("the ranks reduced vectors of different lengths");
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += other[i];
      }
      if (rank_ == 0) {
        threads_.asked_ += static_cast<int64_t>(sum.size());
        ++threads_.reductions_;
      }
      threads_.Wait();
      values = std::move(sum);
    }
    std::vector<std::vector<char>> AllGather(const std::vector<char>&) override {
      throw std::logic_error("not used by a merge");
    }
    void Send(int, const std::vector<char>&) override { throw std::logic_error("not used by a merge"); }
    std::vector<char> Receive(int) override { throw std::logic_error("not used by a merge"); }

   private:
    MergeTestThreads& threads_;
    int rank_;
  };

  // Gains summed over the processes, over all reductions, and the reductions.
  int64_t asked() const { return asked_; }
  int64_t reductions() const { return reductions_; }

 private:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int64_t generation = generation_;
    if (++waiting_ == size_) {
      waiting_ = 0;
      ++generation_;
      arrived_.notify_all();
    } else {
      arrived_.wait(lock, [&] { return generation_ != generation; });
    }
  }

  int size_;
  std::vector<std::vector<double>> slots_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  int waiting_ = 0;
  int64_t generation_ = 0;
  int64_t asked_ = 0;
  int64_t reductions_ = 0;
};

// Small whole numbers as features and 20 less their squared distance (at least 0) as similarity: the
// sums of rises are exact, so many candidates tie at each step, and duplicated rows tie throughout.
RowMajorMatrix<float> CloseInWholeNumbers(const RowMajorMatrix<float>& X) {
  const Eigen::Index r = X.rows();
  const Eigen::Index d = X.cols();
  RowMajorMatrix<float> S(r, r);
  const float* x = X.data();
  float* s = S.data();
  for (Eigen::Index i = 0; i < r; ++i) {
    for (Eigen::Index j = 0; j < r; ++j) {
      float distance = 0.0f;
      for (Eigen::Index t = 0; t < d; ++t) {
        const float step = x[i * d + t] - x[j * d + t];
        distance += step * step;
      }
      s[i * r + j] = std::max(0.0f, 20.0f - distance);
    }
  }
  return S;
}

struct MergeCase {
  const char* name;
  int processes;
  int k;          // a cardinality limit, or 0 for a partition matroid
  int blocks;     // of the partition matroid
  int per_block;  // its limit of every block
};

struct MergeRun {
  std::vector<DistributedSolution> per_rank;
  int64_t asked = 0;
};

MergeRun RunMerge(const MergeCase& test, const RowMajorMatrix<float>& all_features,
                  const std::vector<int>& owner, const std::vector<int>& candidates,
                  const std::vector<int>& block_of, bool lazy, Eigen::Index storage_rows = -1) {
  const Eigen::Index d = all_features.cols();
  RowMajorMatrix<float> candidate_rows(static_cast<Eigen::Index>(candidates.size()), d);
  for (size_t i = 0; i < candidates.size(); ++i)
    candidate_rows.row(static_cast<Eigen::Index>(i)) = all_features.row(candidates[i]);
  const CandidateConstraintFactory constraint_over =
      [&](const std::vector<int>& items) -> std::unique_ptr<DownClosedSetConstraint> {
    const int c = static_cast<int>(items.size());
    if (test.k > 0) return std::make_unique<CardinalitySetConstraint>(c + 1, test.k);
    std::vector<int> mapping(static_cast<size_t>(c) + 1, test.blocks);
    for (int j = 0; j < c; ++j) mapping[static_cast<size_t>(j)] = block_of[static_cast<size_t>(items[j])];
    std::vector<int> limits(static_cast<size_t>(test.blocks), test.per_block);
    limits.push_back(0);
    return std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(std::move(mapping),
                                                                             std::move(limits));
  };
  MergeTestThreads threads(test.processes);
  MergeRun run;
  run.per_rank.resize(static_cast<size_t>(test.processes));
  std::vector<std::thread> workers;
  for (int p = 0; p < test.processes; ++p) {
    workers.emplace_back([&, p] {
      std::vector<int> mine;
      for (size_t i = 0; i < owner.size(); ++i)
        if (owner[i] == p) mine.push_back(static_cast<int>(i));
      RowMajorMatrix<float> features(static_cast<Eigen::Index>(mine.size()), d);
      for (size_t i = 0; i < mine.size(); ++i)
        features.row(static_cast<Eigen::Index>(i)) = all_features.row(mine[i]);
      MergeTestThreads::Handle group(threads, p);
      // A buffer left by earlier work, its entries anything (NaN here), of `storage_rows` rows of the
      // process's items.
      RowMajorMatrix<float> storage;
      if (storage_rows >= 0) {
        storage.resize(storage_rows, features.rows());
        storage.setConstant(std::numeric_limits<float>::quiet_NaN());
      }
      run.per_rank[static_cast<size_t>(p)] = MergeFeatureCandidates(
          group, candidates, candidate_rows, features, CloseInWholeNumbers, {}, constraint_over, 1.0 / 37.0,
          {}, lazy, storage_rows >= 0 ? &storage : nullptr);
    });
  }
  for (std::thread& worker : workers) worker.join();
  run.asked = threads.asked();
  return run;
}

uint64_t BitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Asking only the candidates whose last gain can still reach a step's best changes no choice, gain or
// value: ties go to the first in the remaining set's order either way, on every rank, with parts of
// any size (an empty one too) and under a partition matroid. Nor does holding the candidates' rows in
// a buffer that earlier work left, larger or smaller than they need.
TEST(DistributedMergeTest, LazyMergeTakesTheSameItemsGainsAndValueAsAskingEveryCandidate) {
  const MergeCase cases[] = {
      {"three processes, k = 40", 3, 40, 0, 0},
      {"four processes, k past the last positive gain", 4, 300, 0, 0},
      {"two processes, partition matroid", 2, 0, 5, 3},
      {"five processes, one without items, partition matroid", 5, 0, 4, 6},
  };
  for (const MergeCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::mt19937 random(20261216);
    const int n = 1500;
    const int d = 5;
    RowMajorMatrix<float> features(n, d);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < d; ++j) features(i, j) = static_cast<float>(random() % 3);
    }
    // Duplicated rows on top of the ones the coarse values make by chance.
    for (int i = 0; i < n; i += 7) features.row(i) = features.row((i * 13 + 5) % n);
    std::vector<int> owner(n);
    for (int i = 0; i < n; ++i)
      owner[static_cast<size_t>(i)] = static_cast<int>(random() % 4) % test.processes;
    if (test.processes == 5) {
      for (int& p : owner) p = p == 4 ? 0 : p;  // rank 4 holds no item
    }
    std::vector<int> candidates;
    for (int i = 0; i < n; ++i)
      if (random() % 3 == 0) candidates.push_back(i);
    std::vector<int> block_of(n);
    for (int& b : block_of) b = static_cast<int>(random() % static_cast<unsigned>(std::max(test.blocks, 1)));

    const MergeRun every = RunMerge(test, features, owner, candidates, block_of, false);
    const MergeRun lazy = RunMerge(test, features, owner, candidates, block_of, true);
    // The candidates' rows in a buffer of the run's, larger or smaller than they need.
    const Eigen::Index c = static_cast<Eigen::Index>(candidates.size());
    const MergeRun in_larger = RunMerge(test, features, owner, candidates, block_of, true, c + 50);
    const MergeRun in_smaller = RunMerge(test, features, owner, candidates, block_of, true, c / 2);
    const DistributedSolution& want = every.per_rank[0];
    const size_t expected_size = test.k > 0 ? std::min<size_t>(static_cast<size_t>(test.k), candidates.size())
                                            : static_cast<size_t>(test.blocks * test.per_block);
    ASSERT_EQ(want.items.size(), expected_size);
    const std::pair<const char*, const MergeRun*> runs[] = {{"lazy", &lazy},
                                                            {"lazy, in a larger buffer", &in_larger},
                                                            {"lazy, in a smaller buffer", &in_smaller}};
    for (const auto& [name, run] : runs) {
      for (int p = 0; p < test.processes; ++p) {
        SCOPED_TRACE(::testing::Message() << name << ", rank " << p);
        const DistributedSolution& got = run->per_rank[static_cast<size_t>(p)];
        EXPECT_EQ(got.items, want.items);
        ASSERT_EQ(got.gains.size(), want.gains.size());
        for (size_t i = 0; i < got.gains.size(); ++i) {
          EXPECT_EQ(BitsOf(got.gains[i]), BitsOf(want.gains[i])) << "gain " << i;
        }
        EXPECT_EQ(BitsOf(got.value), BitsOf(want.value));
        EXPECT_TRUE(got.rows == want.rows);
      }
    }
    // Ties abound: the gains repeat, so the order among equals was exercised.
    int repeats = 0;
    for (size_t i = 1; i < want.gains.size(); ++i) repeats += want.gains[i] == want.gains[i - 1];
    if (test.k > 0) {
      EXPECT_GT(repeats, 1);
    }
    // 3^5 distinct rows at most: past them every gain is 0, and every candidate ties.
    if (test.k > 243) {
      EXPECT_EQ(want.gains.back(), 0.0f);
    }
    // And the lazy merge asked fewer gains than one per candidate and step.
    EXPECT_LT(lazy.asked, every.asked);
  }
}

// The merges of a tree's level run together share their reductions, and each gets, on every rank,
// the items, gains and value it gets alone, and gives its parts the same gains and values; in fewer
// reductions than the merges one after another.
TEST(DistributedMergeTest, MergesRunTogetherGiveWhatEachGivesAlone) {
  struct Case {
    const char* name;
    int processes;
    int k;
  };
  for (const Case& test : {Case{"three processes, k = 30", 3, 30}, Case{"four processes, k = 120", 4, 120}}) {
    SCOPED_TRACE(test.name);
    std::mt19937 random(20261217);
    const int n = 1200;
    const int d = 5;
    RowMajorMatrix<float> all_features(n, d);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < d; ++j) all_features(i, j) = static_cast<float>(random() % 3);
    }
    std::vector<int> owner(n);
    for (int& p : owner) p = static_cast<int>(random() % static_cast<unsigned>(test.processes));
    // Three merges over disjoint candidates; the first with two parts, solutions of its candidates.
    std::vector<std::vector<int>> candidates(3);
    for (int i = 0; i < n; ++i) {
      const unsigned m = random() % 5;
      if (m < 3) candidates[m].push_back(i);
    }
    std::vector<std::vector<int>> part_items = {{}, {}};
    for (size_t i = 0; i < candidates[0].size() && i < 40; ++i)
      part_items[i % 2].push_back(candidates[0][(i * 37) % candidates[0].size()]);
    const CandidateConstraintFactory constraint_over =
        [&](const std::vector<int>& items) -> std::unique_ptr<DownClosedSetConstraint> {
      return std::make_unique<CardinalitySetConstraint>(static_cast<int>(items.size()) + 1, test.k);
    };
    struct RankRun {
      std::vector<DistributedSolution> alone, together;
      std::vector<DistributedSolution> parts_alone, parts_together;
    };
    std::vector<RankRun> runs(static_cast<size_t>(test.processes));
    MergeTestThreads alone_threads(test.processes);
    MergeTestThreads together_threads(test.processes);
    std::vector<std::thread> workers;
    for (int p = 0; p < test.processes; ++p) {
      workers.emplace_back([&, p] {
        std::vector<int> mine;
        for (int i = 0; i < n; ++i)
          if (owner[static_cast<size_t>(i)] == p) mine.push_back(i);
        RowMajorMatrix<float> features(static_cast<Eigen::Index>(mine.size()), d);
        for (size_t i = 0; i < mine.size(); ++i)
          features.row(static_cast<Eigen::Index>(i)) = all_features.row(mine[i]);
        RankRun& run = runs[static_cast<size_t>(p)];
        for (std::vector<DistributedSolution>* parts : {&run.parts_alone, &run.parts_together}) {
          for (const std::vector<int>& items : part_items) {
            DistributedSolution part;
            part.items = items;
            part.gains.assign(items.size(), -1.0f);
            parts->push_back(part);
          }
        }
        std::vector<FeatureMergeInput> inputs(3);
        for (size_t m = 0; m < 3; ++m) {
          inputs[m].candidates = candidates[m];
          inputs[m].candidate_rows.resize(static_cast<Eigen::Index>(candidates[m].size()), d);
          for (size_t i = 0; i < candidates[m].size(); ++i)
            inputs[m].candidate_rows.row(static_cast<Eigen::Index>(i)) = all_features.row(candidates[m][i]);
        }
        MergeTestThreads::Handle alone_group(alone_threads, p);
        for (size_t m = 0; m < 3; ++m) {
          std::vector<DistributedSolution*> parts;
          if (m == 0)
            for (DistributedSolution& part : run.parts_alone) parts.push_back(&part);
          run.alone.push_back(MergeFeatureCandidates(alone_group, inputs[m].candidates,
                                                     inputs[m].candidate_rows, features, CloseInWholeNumbers,
                                                     {}, constraint_over, 1.0 / 37.0, parts));
        }
        for (DistributedSolution& part : run.parts_together) inputs[0].parts.push_back(&part);
        MergeTestThreads::Handle together_group(together_threads, p);
        run.together = MergeFeatureCandidatesTogether(together_group, inputs, features, CloseInWholeNumbers,
                                                      {}, constraint_over, 1.0 / 37.0);
      });
    }
    for (std::thread& worker : workers) worker.join();
    const auto expect_same = [](const DistributedSolution& got, const DistributedSolution& want) {
      EXPECT_EQ(got.items, want.items);
      ASSERT_EQ(got.gains.size(), want.gains.size());
      for (size_t i = 0; i < got.gains.size(); ++i)
        EXPECT_EQ(BitsOf(got.gains[i]), BitsOf(want.gains[i])) << "gain " << i;
      EXPECT_EQ(BitsOf(got.value), BitsOf(want.value));
      EXPECT_TRUE(got.rows == want.rows);
    };
    for (int p = 0; p < test.processes; ++p) {
      const RankRun& run = runs[static_cast<size_t>(p)];
      ASSERT_EQ(run.together.size(), 3u);
      for (size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(::testing::Message() << "rank " << p << ", merge " << m);
        EXPECT_EQ(run.alone[m].items.size(), static_cast<size_t>(test.k));
        expect_same(run.together[m], run.alone[m]);
      }
      for (size_t q = 0; q < 2; ++q) {
        SCOPED_TRACE(::testing::Message() << "rank " << p << ", part " << q);
        EXPECT_GE(run.parts_alone[q].value, 0.0);
        expect_same(run.parts_together[q], run.parts_alone[q]);
      }
    }
    EXPECT_EQ(together_threads.asked(), alone_threads.asked());
    EXPECT_LT(together_threads.reductions(), alone_threads.reductions());
  }
}

struct PartGreedyCase {
  const char* name;
  int rows;
  int cols;
  int levels;      // entries are whole numbers below this, or uniform in [0, 1) when 0
  int zero_every;  // every this-th row all zeros (0: none)
  int k;           // a cardinality limit, or 0 for a partition matroid of 5 blocks of 7
  bool normalize;
};

// A process's part, as the landmark form hands it to its greedy: the rows of the items and below them
// a row that is never a candidate (the column maxima of the whole data set). The bucketed greedy takes
// the library's greedy's items, in its order, with its gains to the bit: with whole numbers, where
// gains tie at every step and duplicated rows tie throughout, past the last positive gain (every
// candidate ties at 0), with rows of zeros, under a partition matroid, and with k above the
// candidates.
TEST(DistributedGreedyTest, BucketedGreedyOverAPartTakesTheLibrarysItemsAndGains) {
  const PartGreedyCase cases[] = {
      {"whole numbers, k = 60", 400, 12, 4, 0, 60, true},
      {"whole numbers, past saturation", 300, 3, 3, 0, 250, true},
      {"uniform, k = 100", 3000, 30, 0, 0, 100, true},
      {"uniform, not normalised", 2000, 20, 0, 0, 150, false},
      {"rows of zeros, k past the positive gains", 600, 6, 0, 3, 500, true},
      {"whole numbers, partition matroid", 500, 8, 3, 0, 0, true},
      {"k above the candidates", 40, 4, 2, 0, 60, true},
  };
  for (const PartGreedyCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::mt19937 random(20261217);
    const int c = test.rows;
    RowMajorMatrix<float> M(c + 1, test.cols);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int i = 0; i < c; ++i) {
      for (int j = 0; j < test.cols; ++j)
        M(i, j) = test.levels > 0 ? static_cast<float>(random() % static_cast<unsigned>(test.levels))
                                  : uniform(random);
      if (test.zero_every > 0 && i % test.zero_every == 0) M.row(i).setZero();
    }
    for (int i = 0; i < c; i += 9) M.row(i) = M.row((i * 7 + 3) % c);
    M.row(c) = M.topRows(c).colwise().maxCoeff();
    const FacilityLocationFunction<float> f(M.data(), c + 1, test.cols, !test.normalize);
    const auto constraint = [&]() -> std::unique_ptr<DownClosedSetConstraint> {
      if (test.k > 0) return std::make_unique<CardinalitySetConstraint>(c + 1, test.k);
      std::vector<int> mapping(static_cast<size_t>(c) + 1, 5);
      for (int j = 0; j < c; ++j) mapping[static_cast<size_t>(j)] = j % 5;
      return std::make_unique<PartitionMatroidSetConstraint<std::vector<int>>>(
          std::move(mapping), std::vector<int>{7, 7, 7, 7, 7, 0});
    };
    // Every 7th choice logged, as -optm-logiterperiod 7 asks: the same lines from both.
    const std::string found = "Found element ";
    UnorderedHashSet want_set(c + 1);
    std::vector<int> want_order;
    std::vector<float> want_gains;
    std::vector<std::string> want_lines;
    {
      const testing::OptmLogCapture log(spdlog::level::info, 7);
      GreedyConstrainedMaximization(f, *constraint(), 2147483647, RangeSet(c + 1, 0, c), FixedEmptySet(c + 1),
                                    FixedEmptySet(c + 1), 0.0, NeverStopOnGain, &want_set, &want_order,
                                    &want_gains, nullptr);
      want_lines = log.LinesStartingWith(found);
    }
    const size_t expected_size = test.k > 0 ? static_cast<size_t>(std::min(test.k, c)) : 35u;
    ASSERT_EQ(want_order.size(), expected_size);
    // The first step's gains asked of the rows, or given as their rises over maxima of 0.
    const std::vector<float> zeros(static_cast<size_t>(test.cols), 0.0f);
    std::vector<float> first_rises(static_cast<size_t>(c));
    for (int i = 0; i < c; ++i) {
      first_rises[static_cast<size_t>(i)] = facility_location_internal::SumOfRises<float>(
          M.data() + static_cast<Eigen::Index>(i) * test.cols, zeros.data(), test.cols);
    }
    for (const bool given : {false, true}) {
      SCOPED_TRACE(given ? "first rises given" : "first rises asked");
      UnorderedHashSet got_set(c + 1);
      std::vector<int> got_order;
      std::vector<float> got_gains;
      std::vector<std::string> got_lines;
      {
        const testing::OptmLogCapture log(spdlog::level::info, 7);
        BucketedLazyFacilityLocationGreedy(f, c, *constraint(), &got_set, &got_order, &got_gains,
                                           given ? &first_rises : nullptr);
        got_lines = log.LinesStartingWith(found);
      }
      EXPECT_EQ(got_lines, want_lines);
      EXPECT_EQ(got_lines.size(), (want_order.size() + 6) / 7);
      EXPECT_EQ(got_order, want_order);
      ASSERT_EQ(got_gains.size(), want_gains.size());
      for (size_t i = 0; i < got_gains.size(); ++i)
        EXPECT_EQ(BitsOf(got_gains[i]), BitsOf(want_gains[i])) << "gain " << i;
      EXPECT_EQ(got_set.size(), want_set.size());
    }
    if (test.k > c || test.name == std::string("whole numbers, past saturation")) {
      EXPECT_EQ(want_gains.back(), 0.0f);
    }
  }
}

// The form over bare rows, which the feature form's parts run with no function built over them: the
// same choices and gains, and column maxima whose double sum is f's value of the summary.
TEST(DistributedGreedyTest, BucketedGreedyOverBareRowsGivesTheMaximaOfTheLibrarysValue) {
  struct Case {
    const char* name;
    int rows, cols, levels, k;
    bool normalize;
  };
  for (const Case& test : {Case{"whole numbers, k = 40", 300, 10, 4, 40, false},
                           Case{"uniform, k = 80, normalised", 1200, 24, 0, 80, true},
                           Case{"whole numbers, past saturation", 200, 3, 3, 150, false}}) {
    SCOPED_TRACE(test.name);
    const testing::OptmLogCapture log(spdlog::level::info);
    std::mt19937 random(20261217);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const int c = test.rows;
    RowMajorMatrix<float> M = RowMajorMatrix<float>::Zero(c + 1, test.cols);
    for (int i = 0; i < c; ++i) {
      for (int j = 0; j < test.cols; ++j)
        M(i, j) = test.levels > 0 ? static_cast<float>(random() % static_cast<unsigned>(test.levels))
                                  : uniform(random);
    }
    const FacilityLocationFunction<float> f(M.data(), c + 1, test.cols, !test.normalize);
    UnorderedHashSet want_set(c + 1);
    std::vector<int> want_order;
    std::vector<float> want_gains;
    CardinalitySetConstraint constraint(c + 1, test.k);
    GreedyConstrainedMaximization(f, constraint, 2147483647, RangeSet(c + 1, 0, c), FixedEmptySet(c + 1),
                                  FixedEmptySet(c + 1), 0.0, NeverStopOnGain, &want_set, &want_order,
                                  &want_gains, nullptr);
    UnorderedHashSet got_set(c + 1);
    std::vector<int> got_order;
    std::vector<float> got_gains;
    std::vector<float> maxima;
    BucketedLazyFacilityLocationGreedy(M.data(), c + 1, test.cols, f.NormalizationConstant(), c, constraint,
                                       &got_set, &got_order, &got_gains, nullptr, &maxima);
    EXPECT_EQ(got_order, want_order);
    ASSERT_EQ(got_gains.size(), want_gains.size());
    for (size_t i = 0; i < got_gains.size(); ++i)
      EXPECT_EQ(BitsOf(got_gains[i]), BitsOf(want_gains[i])) << "gain " << i;
    // The chosen rows' maxima, worked out here over the rows of the summary.
    std::vector<float> want_maxima(static_cast<size_t>(test.cols), 0.0f);
    for (const int v : want_order) {
      for (int j = 0; j < test.cols; ++j)
        want_maxima[static_cast<size_t>(j)] = std::max(want_maxima[j], M(v, j));
    }
    EXPECT_EQ(maxima, want_maxima);
    double sum = 0.0;
    for (const float x : maxima) sum += static_cast<double>(x);
    EXPECT_EQ(BitsOf(sum * f.NormalizationConstant()), BitsOf(f.Evaluate(want_set)));
  }
}

}  // namespace
}  // namespace tarnella
