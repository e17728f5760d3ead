// Element-wise transforms over a 4096 x 4096 float matrix in place, in bytes per second counting one
// read and one write of every entry. StreamCopy copies a matrix of the same size with memcpy: the
// machine's read-plus-write limit to set the transforms beside. bench/matrix_elementwise_peer.py times
// NumPy doing the same in place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "matrixvector/eigen_types.h"
#include "matrixvector/matrix_elementwise_transformations.h"

namespace {

using tarnella::RowMajorMatrix;
namespace mx = tarnella::matrixinplacetransformations;

constexpr Eigen::Index kSide = 4096;

// Entries in [low, high], the same every run.
RowMajorMatrix<float> RandomMatrix(float low, float high) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uniform(low, high);
  RowMajorMatrix<float> m(kSide, kSide);
  for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(rng);
  return m;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * kSide * kSide * static_cast<int64_t>(sizeof(float)) * 2);
}

void StreamCopy(benchmark::State& state) {
  const RowMajorMatrix<float> source = RandomMatrix(-1.0f, 1.0f);
  RowMajorMatrix<float> target(kSide, kSide);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), sizeof(float) * static_cast<size_t>(source.size()));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// ABS and LINEAR keep their inputs in range when repeated, so they run on one matrix.
void Abs(benchmark::State& state) {
  RowMajorMatrix<float> m = RandomMatrix(-1.0f, 1.0f);
  for (auto _ : state) {
    mx::ApplyAbsInPlace(m, false, false);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void Linear(benchmark::State& state) {
  RowMajorMatrix<float> m = RandomMatrix(-1.0f, 1.0f);
  for (auto _ : state) {
    // x -> -x + 0 keeps the values bounded from pass to pass.
    mx::ApplyLinearTransformElementwiseInPlace(m, -1.0, 0.0, false, false);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// LOG, EXPONENTIAL and GAMMA start every pass from the same positive entries; the copy is not timed.
template <typename Transform>
void FromFreshCopy(benchmark::State& state, Transform transform) {
  const RowMajorMatrix<float> source = RandomMatrix(0.5f, 2.0f);
  RowMajorMatrix<float> m(kSide, kSide);
  for (auto _ : state) {
    state.PauseTiming();
    m = source;
    state.ResumeTiming();
    transform(m);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void Log(benchmark::State& state) {
  FromFreshCopy(state, [](RowMajorMatrix<float>& m) { mx::ApplyLogInPlace(m, false, false); });
}

void Exp(benchmark::State& state) {
  FromFreshCopy(state, [](RowMajorMatrix<float>& m) { mx::ApplyExpInPlace(m, false, false); });
}

void Gamma(benchmark::State& state) {
  FromFreshCopy(state,
                [](RowMajorMatrix<float>& m) { mx::ApplyGammaCorrectionInPlace(m, 0.45, false, false); });
}

BENCHMARK(StreamCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Abs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Linear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Log)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Exp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Gamma)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
