// Runs a kernel's every vector version this machine has: the levels to cap at, and a guard that caps
// the level for its lifetime.
#ifndef TARNELLA_TESTS_SUPPORT_VECTOR_LEVELS_H
#define TARNELLA_TESTS_SUPPORT_VECTOR_LEVELS_H

#include <vector>

#include "utils/vector_dispatch.h"

namespace tarnella::testing {

class VectorLevelCap {
 public:
  explicit VectorLevelCap(vector_dispatch::Level cap) : previous_(vector_dispatch::CapLevel(cap)) {}
  ~VectorLevelCap() { vector_dispatch::CapLevel(previous_); }
  VectorLevelCap(const VectorLevelCap&) = delete;
  VectorLevelCap& operator=(const VectorLevelCap&) = delete;

 private:
  vector_dispatch::Level previous_;
};

// Baseline first, up to the highest level this machine runs.
inline std::vector<vector_dispatch::Level> LevelsOfThisMachine() {
  std::vector<vector_dispatch::Level> levels;
  for (int level = 0; level <= static_cast<int>(vector_dispatch::SupportedLevel()); ++level) {
    levels.push_back(static_cast<vector_dispatch::Level>(level));
  }
  return levels;
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_VECTOR_LEVELS_H
