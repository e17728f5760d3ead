#include "utils/LargeBuffers.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace tarnella {

namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

bool HugePagesOnAtStart() {
  // The library's other callers get no refusal here: a value the programs refuse leaves pages on.
  try {
    return ParseHugePagesMode(std::getenv("QUELLMIX_HUGE_PAGES")) != HugePagesMode::kNever;
  } catch (const std::invalid_argument&) {
    return true;
  }
}

std::atomic<bool>& HugePagesOn() {
  static std::atomic<bool> on{HugePagesOnAtStart()};
  return on;
}

}  // namespace

HugePagesMode ParseHugePagesMode(const char* value) {
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "auto") == 0) return HugePagesMode::kAuto;
  if (std::strcmp(value, "never") == 0) return HugePagesMode::kNever;
  if (std::strcmp(value, "always") == 0) return HugePagesMode::kAlways;
  // "off", "0" or "NEVER" once left huge pages on without a word; a control character would move the
  // cursor of the terminal that shows the refusal.
  std::string shown = value;
  for (char& c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  throw std::invalid_argument(
      fmt::format("QUELLMIX_HUGE_PAGES = '{}', but must be never, always or auto.", shown));
}

void SetHugePagesForLargeBuffersFromEnvironment() {
  SetHugePagesForLargeBuffers(ParseHugePagesMode(std::getenv("QUELLMIX_HUGE_PAGES")) !=
                              HugePagesMode::kNever);
}

void SetHugePagesForLargeBuffers(bool on) { HugePagesOn().store(on, std::memory_order_relaxed); }

bool HugePagesForLargeBuffers() { return HugePagesOn().load(std::memory_order_relaxed); }

void AdviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || bytes < kLargeBufferBytes || !HugePagesForLargeBuffers()) return;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
  if (last <= first) return;
  // A refusal (no transparent huge pages, or a kernel that does not know the advice) leaves ordinary
  // pages, which serve as well, only slower to touch.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace tarnella
