// libFuzzer target of the CFB JSON specification reader: the first byte, read as a signed byte, is
// the number of features; the rest is the JSON document. Every document must yield results that
// hold together (one weight per association, non-negative; every index in range) or a
// std::exception; never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "functions/CalibratedFeatureBasedFunctionAbstract.h"

namespace {

template <typename F>
void Extract(const nlohmann::json& document, int num_features) {
  std::vector<std::unique_ptr<tarnella::CalibratedConcaveFunction>> ccfs;
  std::vector<std::pair<int, int>> associations;
  std::vector<F> weights;
  try {
    tarnella::ExtractFeatureBasedSpecificationFromJSON<F>(document, num_features, &ccfs, &associations,
                                                          &weights);
  } catch (const std::exception&) {
    return;
  }
  if (weights.size() != associations.size()) __builtin_trap();
  for (size_t k = 0; k < associations.size(); ++k) {
    const auto [feature, function] = associations[k];
    if (feature < 0 || feature >= num_features) __builtin_trap();
    if (function < 0 || static_cast<size_t>(function) >= ccfs.size()) __builtin_trap();
    if (!(weights[k] >= 0)) __builtin_trap();
    volatile double sink = (*ccfs[function])(0.5);
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int num_features = static_cast<int8_t>(data[0]);
  const nlohmann::json document = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  Extract<float>(document, num_features);
  Extract<double>(document, num_features);
  return 0;
}
