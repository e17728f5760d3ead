/*
 * Detects the CPU's level once, on first use, and lowers it by a process-wide cap that can change
 * at run time.
 */
#include "utils/vector_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tarnella::vector_dispatch {
namespace {

Level DetectLevel() {
  const char* force = std::getenv("TARNELLA_FORCE_BASELINE");
  // An empty value and "0" count as unset; "1", or even "no", forces the baseline.
  if (force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0) return Level::kBaseline;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
#ifndef TARNELLA_NO_AVX512
  if (__builtin_cpu_supports("avx512f")) return Level::kAvx512;
#endif
  if (__builtin_cpu_supports("avx2")) return Level::kAvx2;
#endif
  return Level::kBaseline;
}

std::atomic<int> cap{static_cast<int>(Level::kAvx512)};

}  // namespace

Level SupportedLevel() {
  static const Level level = DetectLevel();
  return level;
}

Level ActiveLevel() {
  // Levels are ordered by their numbers: support for kAvx512 (2) under a cap of kAvx2 (1) gives
  // min(2, 1), so kAvx2.
  return static_cast<Level>(
      std::min(static_cast<int>(SupportedLevel()), cap.load(std::memory_order_relaxed)));
}

Level CapLevel(Level new_cap) {
  return static_cast<Level>(cap.exchange(static_cast<int>(new_cap), std::memory_order_relaxed));
}

}  // namespace tarnella::vector_dispatch
