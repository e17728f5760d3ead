#include "utils/LargeBuffers.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarnella {

namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

bool HugePagesOnAtStart() {
  const char* setting = std::getenv("QUELLMIX_HUGE_PAGES");
  return setting == nullptr || std::strcmp(setting, "never") != 0;
}

std::atomic<bool>& HugePagesOn() {
  static std::atomic<bool> on{HugePagesOnAtStart()};
  return on;
}

}  // namespace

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
