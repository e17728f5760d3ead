// libFuzzer target of the CCF specification strings: the first two bytes give the ground-set size
// n and the summary size k that computed values are taken from, the rest is the specification
// text. Every input must yield a function whose values at 0, 0.5 and 1 can be computed, or a
// std::exception; never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

namespace {

// A signed byte, with its two ends standing for the ends of int, where n + k + 1 and n < k are tested.
int SizeFromByte(uint8_t byte) {
  const int value = static_cast<int8_t>(byte);
  if (value == std::numeric_limits<int8_t>::min()) return std::numeric_limits<int>::min();
  if (value == std::numeric_limits<int8_t>::max()) return std::numeric_limits<int>::max();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const int n = SizeFromByte(data[0]);
  const int k = SizeFromByte(data[1]);
  const std::string spec(reinterpret_cast<const char*>(data) + 2, size - 2);
  try {
    const std::unique_ptr<tarnella::CalibratedConcaveFunction> f =
        tarnella::CreateCCFFromStringSpec({n, k, spec});
    if (!f) __builtin_trap();  // success always holds a function
    volatile double sink = 0;
    const std::vector<double> xs = {0.0, 0.5, 1.0};
    std::vector<double> ys;
    (*f)(xs, ys);
    const std::vector<float> xs_float = {0.0f, 0.5f, 1.0f};
    std::vector<float> ys_float;
    (*f)(xs_float, ys_float);
    for (size_t i = 0; i < xs.size(); ++i)
      sink = sink + (*f)(xs[i]) + (*f)(xs_float[i]) + ys[i] + ys_float[i];
    sink = sink + (*f->Clone())(0.5);
  } catch (const std::exception&) {
  }
  return 0;
}
