// In-place matrix transformations on 4096 x 4096 and 1000 x 1000 float matrices, each timed on a
// fresh copy of the same uniform [-1, 3) matrix (the copy is not timed, so a transformation that
// would change its own work when repeated, like a normalisation that leaves norms of 1, is always
// timed on the same input). Bytes per second count one read and one write of the matrix, the
// least traffic of an in-place pass, whatever passes the transformation makes. Also the cost of
// a range map on a 3 x 3 matrix, where the work itself is negligible: the logistic map and the clip
// worker with its block n/6 + 1 (nine entries in two blocks), both left on the caller.
// The "inplace" group of bench/matrixvector_peers.py runs this binary and the same operations in NumPy and
// SciPy.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <random>

#include "matrixvector/matrix_inplace_transformations.h"

namespace {

using tarnella::RowMajorMatrix;
namespace mit = tarnella::matrixinplacetransformations;

const RowMajorMatrix<float>& Input(int n) {
  static const auto make = [](int size) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 3.0f);
    RowMajorMatrix<float> m(size, size);
    for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(rng);
    return m;
  };
  static const RowMajorMatrix<float> large = make(4096);
  static const RowMajorMatrix<float> small = make(1000);
  return n == 4096 ? large : small;
}

void RunInPlace(benchmark::State& state, const std::function<void(RowMajorMatrix<float>&)>& transform) {
  const RowMajorMatrix<float>& input = Input(static_cast<int>(state.range(0)));
  RowMajorMatrix<float> m = input;
  for (auto _ : state) {
    state.PauseTiming();
    m = input;
    state.ResumeTiming();
    transform(m);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(m.size() * sizeof(float)));
  state.SetItemsProcessed(state.iterations() * m.size());
}

#define TARNELLA_INPLACE_BENCH(name, call)                     \
  void BM_##name(benchmark::State& state) {                    \
    RunInPlace(state, [](RowMajorMatrix<float>& m) { call; }); \
  }                                                            \
  BENCHMARK(BM_##name)->Arg(4096)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()

TARNELLA_INPLACE_BENCH(ReLU, mit::ApplyRelUInPlace(m, false, false));
TARNELLA_INPLACE_BENCH(Complement, mit::ApplyComplementInPlace(m, false, false, false, false, 1.0));
TARNELLA_INPLACE_BENCH(RowMeanSubtract, mit::ApplyRowMeanSubtractInPlace(m));
TARNELLA_INPLACE_BENCH(GlobalSumNormalize,
                       mit::NormalizeMatrixByGlobalNormalizerInPlace(m, mit::NORMALIZE_BY_SUM, false, 2.0));
TARNELLA_INPLACE_BENCH(RowPNormNormalize, mit::NormalizeRowsByRowPNorm(m, 2.0));
// The sums behind the other divisions, in each scope.
TARNELLA_INPLACE_BENCH(GlobalMeanNormalize,
                       mit::NormalizeMatrixByGlobalNormalizerInPlace(m, mit::NORMALIZE_BY_MEAN, false, 2.0));
TARNELLA_INPLACE_BENCH(GlobalOneNormNormalize,
                       mit::NormalizeMatrixByGlobalNormalizerInPlace(m, mit::NORMALIZE_BY_PNORM, false, 1.0));
TARNELLA_INPLACE_BENCH(GlobalTwoNormNormalize,
                       mit::NormalizeMatrixByGlobalNormalizerInPlace(m, mit::NORMALIZE_BY_PNORM, false, 2.0));
TARNELLA_INPLACE_BENCH(RowSumNormalize,
                       mit::NormalizeRowsByRowNormalizersInPlace(m, mit::NORMALIZE_BY_SUM, false, 2.0));
TARNELLA_INPLACE_BENCH(RowOneNormNormalize,
                       mit::NormalizeRowsByRowNormalizersInPlace(m, mit::NORMALIZE_BY_PNORM, false, 1.0));
TARNELLA_INPLACE_BENCH(ColSumNormalize,
                       mit::NormalizeColsByColNormalizersInPlace(m, mit::NORMALIZE_BY_SUM, false, 2.0));
TARNELLA_INPLACE_BENCH(ColMeanNormalize,
                       mit::NormalizeColsByColNormalizersInPlace(m, mit::NORMALIZE_BY_MEAN, false, 2.0));
TARNELLA_INPLACE_BENCH(ColTwoNormNormalize,
                       mit::NormalizeColsByColNormalizersInPlace(m, mit::NORMALIZE_BY_PNORM, false, 2.0));
TARNELLA_INPLACE_BENCH(ColThreeNormNormalize,
                       mit::NormalizeColsByColNormalizersInPlace(m, mit::NORMALIZE_BY_PNORM, false, 3.0));
TARNELLA_INPLACE_BENCH(GlobalSumSubtract,
                       mit::NormalizeMatrixByGlobalNormalizerInPlace(m, mit::NORMALIZE_BY_SUM, true, 2.0));
TARNELLA_INPLACE_BENCH(SymmetrizeMax, mit::MatrixSymmetrizeSquareMatrixInPlace(m, mit::RESYMMETRIZE_MAX));
TARNELLA_INPLACE_BENCH(Logistic, mit::ApplyLogisticFunctionInPlace(m, false, false, 1.0));
TARNELLA_INPLACE_BENCH(SoftPlus, mit::ApplySoftPlusInPlace(m, false, false, 1.0));
TARNELLA_INPLACE_BENCH(SoftMax, mit::ApplySoftMaxOverEveryRowInPlace(m, 1.0));

// The cost of a range map's dispatch: on nine entries the work itself is negligible.
void BM_ChainOnThreeByThree_LogisticTwoThreads(benchmark::State& state) {
  RowMajorMatrix<float> m = Input(1000).topLeftCorner(3, 3);
  for (auto _ : state) {
    mit::ApplyLogisticFunctionInPlace(m, false, false, 1.0);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_ChainOnThreeByThree_LogisticTwoThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChainOnThreeByThree_ClipFiveThreads(benchmark::State& state) {
  RowMajorMatrix<float> m = Input(1000).topLeftCorner(3, 3);
  const std::size_t n = static_cast<std::size_t>(m.size());
  for (auto _ : state) {
    mit::ClipRangeWorker<float>(0.25, 0.75, 2.0, m.data(), m.data() + n, n / 6 + 1);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_ChainOnThreeByThree_ClipFiveThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
