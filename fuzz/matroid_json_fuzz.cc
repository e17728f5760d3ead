// libFuzzer target of the matroid constraint file reader: any JSON document must yield a
// constraint or a std::exception, never a crash, a hang or an allocation the document cannot back.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "constraints/IntersectionOfMatroidsSetConstraint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  try {
    const tarnella::IntersectionOfMatroidsSetConstraint constraint(document);
    (void)constraint.GroundSetSize();
  } catch (const std::exception&) {
  }
  return 0;
}
