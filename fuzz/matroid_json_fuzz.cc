// libFuzzer target of the matroid constraint file reader: any text must yield a constraint or a
// std::exception (a parse error of the JSON library among them), never a crash, a hang or an allocation
// the document cannot back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "constraints/IntersectionOfMatroidsSetConstraint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const tarnella::IntersectionOfMatroidsSetConstraint constraint(tarnella::ParseMatroidConstraintFile(in));
    (void)constraint.GroundSetSize();
  } catch (const std::exception&) {
  }
  return 0;
}
