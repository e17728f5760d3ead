// The vector forms of every calibrated concave function over 10^6 values in [0, 2], in double and
// in float, each beside a plain loop that makes the same libm calls on the same array with the
// same constants: that loop is the limit, and a shape is good within 1.25x of it. The counter
// "per_element" is the time per element (seconds; 1e-9 is 1 ns). Also the construction of the
// repeated-log1p shape, whose search for its inner scale grows with the count alpha.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "functions/calibrated_concave_function.h"
#include "functions/calibrated_p2lin_function.h"
#include "functions/calibrated_rlog1p_function.h"

namespace {

using namespace tarnella;

constexpr int kElements = 1000000;

template <class T>
const std::vector<T>& Arguments() {
  static const std::vector<T> xs = [] {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> uniform(0.0, 2.0);
    std::vector<T> values(kElements);
    for (T& x : values) x = static_cast<T>(uniform(rng));
    return values;
  }();
  return xs;
}

void CountElements(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kElements);
  state.counters["per_element"] = benchmark::Counter(
      kElements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class T>
void VectorForm(benchmark::State& state, const CalibratedConcaveFunction* f) {
  const std::vector<T>& xs = Arguments<T>();
  std::vector<T> ys(xs.size());
  for (auto _ : state) {
    (*f)(xs, ys);
    benchmark::DoNotOptimize(ys.data());
    benchmark::ClobberMemory();
  }
  CountElements(state);
}

template <class T, class Loop>
void PlainLoop(benchmark::State& state, Loop loop) {
  const std::vector<T>& xs = Arguments<T>();
  std::vector<T> ys(xs.size());
  for (auto _ : state) {
    const T* in = xs.data();
    T* out = ys.data();
    for (size_t i = 0; i < xs.size(); ++i) out[i] = loop(in[i]);
    benchmark::DoNotOptimize(ys.data());
    benchmark::ClobberMemory();
  }
  CountElements(state);
}

// A run-time value the compiler cannot fold into the loops, as the shapes' members are not. (Through
// a volatile: this release's DoNotOptimize loses a double that it is handed by value under GCC.)
double Opaque(double value) {
  volatile double held = value;
  return held;
}

// One shape with the loops it is measured against: the same calls and constants, written out.
struct Shape {
  std::string name;
  std::shared_ptr<CalibratedConcaveFunction> function;
  std::function<void(benchmark::State&)> double_loop;
  std::function<void(benchmark::State&)> float_loop;
};

std::vector<Shape> Shapes() {
  const double alpha = Opaque(0.3);
  // gamma 2 and epsilon 0.01 for every gamma/epsilon shape
  const double log1p_a = Opaque((1 / 0.01 - 1) * 2), log1p_c = Opaque(1 / std::log1p(log1p_a));
  const double emin_a = Opaque(std::log(1 / 0.01) * 2), emin_c = Opaque(1 / (1 - std::exp(-emin_a)));
  const double asinh_a = Opaque(std::sqrt(1 / (0.01 * 0.01) - 1) * 2),
               asinh_c = Opaque(1 / std::asinh(asinh_a));
  const double atan_a = Opaque(std::sqrt(1 / 0.01 - 1) * 2), atan_c = Opaque(1 / std::atan(atan_a));
  const double tanh_a = Opaque(-std::log(std::sqrt(1 / 0.01) - std::sqrt(1 / 0.01 - 1)) * 2);
  const double tanh_c = Opaque(1 / std::tanh(tanh_a));
  const double bmin_alpha = Opaque(3), bmin_e = Opaque(-1 / bmin_alpha);
  const double bmin_b =
      Opaque(2 * std::pow(std::pow(1 / 0.01, bmin_alpha / (1 + bmin_alpha)) - 1, 1 / bmin_alpha));
  const double bmin_c = Opaque(1 / (bmin_b * std::pow(std::pow(bmin_b, bmin_alpha) + 1, bmin_e)));
  // MIN(2): s = 2, c = 1. The loop is the formula as written, which compiles to a branch on the data.
  const double min_s = Opaque(2), min_c = Opaque(1);
  // RLOG1P(2, 1, 0.001): b and c as its search finds them
  const double rlog1p_b = Opaque(162.9467450811148), rlog1p_c = Opaque(0.5530320001784129);
  // P2LIN(0.5, 0.5, 0.2): window [0.4, 0.6], q = -2.5, r = 3.5, k = -0.4, slopes 1.5 and 0.5
  const double ws = Opaque(0.4), we = Opaque(0.6), q = Opaque(-2.5), r = Opaque(3.5), k = Opaque(-0.4);
  const double slope1 = Opaque(1.5), slope2 = Opaque(0.5), intercept2 = Opaque(0.5);

  const auto pow_d = [=](double x) { return std::pow(x, alpha); };
  const auto min_d = [=](double x) {
    const double u = x * min_s;
    return u < 1 ? min_c * u : min_c;
  };
  const auto log1p_f = [=](float x) {
    return static_cast<float>(std::log1p(static_cast<float>(x * log1p_a)) * log1p_c);
  };
  const auto emin_d = [=](double x) { return (1 - std::exp(-emin_a * x)) * emin_c; };
  const auto asinh_f = [=](float x) {
    return static_cast<float>(std::asinh(static_cast<float>(x * asinh_a)) * asinh_c);
  };
  const auto atan_f = [=](float x) {
    return static_cast<float>(std::atan(static_cast<float>(x * atan_a)) * atan_c);
  };
  const auto tanh_f = [=](float x) {
    return static_cast<float>(std::tanh(static_cast<float>(x * tanh_a)) * tanh_c);
  };
  const auto bmin_d = [=](double x) {
    const double u = bmin_b * x;
    return bmin_c * (u * std::pow(std::pow(u, bmin_alpha) + 1, bmin_e));
  };
  const auto rlog1p_d = [=](double x) { return std::log1p(std::log1p(x * rlog1p_b)) * rlog1p_c; };
  const auto p2lin_d = [=](double x) {
    if (x <= ws) return slope1 * x;
    if (x < we) return x * r + q * x * x + k;
    return slope2 * x + intercept2;
  };
  // The double computation of a shape, rounded to float.
  const auto rounded = [](auto f) {
    return [f](float x) { return static_cast<float>(f(static_cast<double>(x))); };
  };
  const auto loops = [](auto d, auto f) {
    return std::make_pair(
        std::function<void(benchmark::State&)>([d](benchmark::State& s) { PlainLoop<double>(s, d); }),
        std::function<void(benchmark::State&)>([f](benchmark::State& s) { PlainLoop<float>(s, f); }));
  };
  const auto shape =
      [](std::string name, std::shared_ptr<CalibratedConcaveFunction> f,
         std::pair<std::function<void(benchmark::State&)>, std::function<void(benchmark::State&)>> l) {
        return Shape{std::move(name), std::move(f), std::move(l.first), std::move(l.second)};
      };
  return {
      shape("POW", std::make_shared<CalibratedPOWFunction>(0.3), loops(pow_d, rounded(pow_d))),
      shape("SQRT", std::make_shared<CalibratedSQRTFunction>(),
            loops([](double x) { return std::sqrt(x); }, [](float x) { return std::sqrt(x); })),
      shape("IND", std::make_shared<CalibratedINDFunction>(),
            loops([](double x) { return x > 0 ? 1.0 : 0.0; }, [](float x) { return x > 0 ? 1.0f : 0.0f; })),
      shape("MIN", std::make_shared<CalibratedMINFunction>(2.0), loops(min_d, rounded(min_d))),
      shape("LOG1P", std::make_shared<CalibratedLOG1PFunction>(2.0, 0.01),
            loops([=](double x) { return std::log1p(x * log1p_a) * log1p_c; }, log1p_f)),
      shape("EMIN", std::make_shared<CalibratedEMINFunction>(2.0, 0.01), loops(emin_d, rounded(emin_d))),
      shape("ARCSINH", std::make_shared<CalibratedARCSINHFunction>(2.0, 0.01),
            loops([=](double x) { return std::asinh(x * asinh_a) * asinh_c; }, asinh_f)),
      shape("ARCTAN", std::make_shared<CalibratedARCTANFunction>(2.0, 0.01),
            loops([=](double x) { return std::atan(x * atan_a) * atan_c; }, atan_f)),
      shape("TANH", std::make_shared<CalibratedTANHFunction>(2.0, 0.01),
            loops([=](double x) { return std::tanh(x * tanh_a) * tanh_c; }, tanh_f)),
      shape("BMIN", std::make_shared<CalibratedBMINFunction>(3.0, 2.0, 0.01), loops(bmin_d, rounded(bmin_d))),
      shape("RLOG1P", std::make_shared<CalibratedRLOG1PFunction>(2.0, 1.0, 0.001),
            loops(rlog1p_d, rounded(rlog1p_d))),
      shape("P2LIN",
            std::make_shared<CalibratedP2LINFunction>(P2LINRedundancyLeftoversSmoothness{0.5, 0.5, 0.2}),
            loops(p2lin_d, rounded(p2lin_d))),
  };
}

void RLOG1PConstruction(benchmark::State& state) {
  const double alpha = static_cast<double>(state.range(0));
  for (auto _ : state) {
    CalibratedRLOG1PFunction f(alpha, 1.0, 0.001);
    benchmark::DoNotOptimize(&f);
  }
}
BENCHMARK(RLOG1PConstruction)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

const bool registered = [] {
  for (const Shape& shape : Shapes()) {
    const std::shared_ptr<CalibratedConcaveFunction> f = shape.function;
    benchmark::RegisterBenchmark((shape.name + "/double/shape").c_str(),
                                 [f](benchmark::State& s) { VectorForm<double>(s, f.get()); });
    benchmark::RegisterBenchmark((shape.name + "/double/loop").c_str(), shape.double_loop);
    benchmark::RegisterBenchmark((shape.name + "/float/shape").c_str(),
                                 [f](benchmark::State& s) { VectorForm<float>(s, f.get()); });
    benchmark::RegisterBenchmark((shape.name + "/float/loop").c_str(), shape.float_loop);
  }
  return true;
}();

}  // namespace
