// libFuzzer target of the set specification texts: any bytes, read as a range text, as the inside
// of a brace text (ranges and random forms) or of an element list, must yield a set or a
// std::exception, never a crash or a hang. File names are kept out: wrapping the bytes in braces
// or brackets always selects a text form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <string>

#include "sets/SetSpecification.h"
#include "sets/StringIntRange.h"

namespace {

void ReadRange(const std::string& text, int upper, int lower) {
  try {
    const tarnella::StringIntRange range(text, upper, lower);
    int visited = 0;
    for (auto it = range.begin(); it != range.end() && visited < 1000; ++it) ++visited;
    (void)range.contains(upper / 2);
    (void)range.largest();
  } catch (const std::exception&) {
  }
}

void ReadSet(const std::string& spec) {
  std::mt19937 rng(1);
  try {
    tarnella::CreateSetFromStringOrLoadFromJSONFile(spec, 64, &rng, 0);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadRange(text, 64, 0);
  // Limits at the ends of int: members, counts and steps must not overflow.
  ReadRange(text, 2147483647, -2147483647);
  ReadSet("{" + text + "}");
  ReadSet("C[" + text + "]");
  return 0;
}
