// Every centrality kind on an n x n float matrix, n = 1000, 2000 and 4000, through the entry point the
// program calls. L2NORMCC reports flops (about 4 n^3: n m^2 multiply-adds for the column Gram and as
// many for the quadratic forms) beside an Eigen float product of two n x n matrices (2 n^3) in this
// binary; ROWSUM, ROWMIN, ROWENT and SGRAM report the bytes of the matrix read, beside a plain
// vectorised sum over the same bytes. The "centrality" group of
// bench/matrixvector_peers.py measures np.corrcoef and NumPy's row reductions on the same matrices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "matrixvector/centrality_vectors.h"
#include "matrixvector/eigen_types.h"

namespace {

using tarnella::RowMajorMatrix;

const RowMajorMatrix<float>& Data(Eigen::Index n) {
  static std::map<Eigen::Index, RowMajorMatrix<float>> cache;
  auto found = cache.find(n);
  if (found == cache.end()) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    RowMajorMatrix<float> m(n, n);
    for (Eigen::Index k = 0; k < m.size(); ++k) m.data()[k] = uniform(rng);
    found = cache.emplace(n, std::move(m)).first;
  }
  return found->second;
}

void Centrality(benchmark::State& state, const std::string& spec) {
  const RowMajorMatrix<float>& m = Data(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnella::ComputeCentralityVectorFromMatrixAndSpec<float>(m, spec));
  }
  state.SetBytesProcessed(state.iterations() * m.size() * static_cast<int64_t>(sizeof(float)));
}

void BM_L2NormCC(benchmark::State& state) {
  const RowMajorMatrix<float>& m = Data(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnella::ComputeCentralityVectorFromMatrixAndSpec<float>(m, "L2NORMCC()"));
  }
  const double n = static_cast<double>(state.range(0));
  state.counters["FLOPS"] = benchmark::Counter(4.0 * n * n * n * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The rate the L2NORMCC products can hope for: one float matrix product of the same size.
void BM_EigenFloatProduct(benchmark::State& state) {
  const RowMajorMatrix<float>& m = Data(state.range(0));
  RowMajorMatrix<float> out(m.rows(), m.cols());
  for (auto _ : state) {
    out.noalias() = m.transpose() * m;
    benchmark::DoNotOptimize(out.data());
  }
  const double n = static_cast<double>(state.range(0));
  state.counters["FLOPS"] = benchmark::Counter(2.0 * n * n * n * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The rate a single-pass reduction can hope for: one vectorised sum over the matrix's bytes.
void BM_ReadBaseline(benchmark::State& state) {
  const RowMajorMatrix<float>& m = Data(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Eigen::Map<const Eigen::VectorXf>(m.data(), m.size()).sum());
  state.SetBytesProcessed(state.iterations() * m.size() * static_cast<int64_t>(sizeof(float)));
}

void BM_RowSum(benchmark::State& s) { Centrality(s, "ROWSUM()"); }
void BM_RowMin(benchmark::State& s) { Centrality(s, "ROWMIN()"); }
void BM_RowEnt(benchmark::State& s) { Centrality(s, "ROWENT()"); }
void BM_SGram(benchmark::State& s) { Centrality(s, "SGRAM(sigma=2.5)"); }
void BM_SGramUnsmoothed(benchmark::State& s) { Centrality(s, "SGRAM(sigma=0)"); }
// The complemented forms, which also bound the rounding of the values to tell ties from differences:
// compare each with its plain form above.
void BM_ComplementRowSum(benchmark::State& s) { Centrality(s, "C_ROWSUM()"); }
void BM_ComplementRowMin(benchmark::State& s) { Centrality(s, "C_ROWMIN()"); }
void BM_ComplementRowEnt(benchmark::State& s) { Centrality(s, "C_ROWENT()"); }
void BM_ComplementSGram(benchmark::State& s) { Centrality(s, "C_SGRAM(sigma=2.5)"); }
void BM_ComplementL2NormCC(benchmark::State& s) { Centrality(s, "C_L2NORMCC()"); }

#define SIZES Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ReadBaseline)->SIZES;
BENCHMARK(BM_RowSum)->SIZES;
BENCHMARK(BM_RowMin)->SIZES;
BENCHMARK(BM_RowEnt)->SIZES;
BENCHMARK(BM_SGram)->SIZES;
BENCHMARK(BM_SGramUnsmoothed)->SIZES;
BENCHMARK(BM_EigenFloatProduct)->SIZES;
BENCHMARK(BM_L2NormCC)->SIZES;
BENCHMARK(BM_ComplementRowSum)->SIZES;
BENCHMARK(BM_ComplementRowMin)->SIZES;
BENCHMARK(BM_ComplementRowEnt)->SIZES;
BENCHMARK(BM_ComplementSGram)->SIZES;
BENCHMARK(BM_ComplementL2NormCC)->SIZES;

}  // namespace
