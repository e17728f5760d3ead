// What the kernel says of the process's mappings, for the tests of the huge-page advice: whether the
// system offers transparent huge pages, and the flags of the mapping that holds an address.
#ifndef TARNELLA_TESTS_SUPPORT_HUGE_PAGE_FLAGS_H
#define TARNELLA_TESTS_SUPPORT_HUGE_PAGE_FLAGS_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnella::testing {

// The VmFlags line of the mapping of /proc/self/smaps that holds `address` with a blank at its end,
// or "" where none does; " hg " in it marks a mapping advised to take huge pages.
inline std::string VmFlagsOfMappingHolding(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "";
}

inline bool SystemOffersHugePages() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(enabled, modes) && modes.find("[never]") == std::string::npos;
}

}  // namespace tarnella::testing

#endif  // TARNELLA_TESTS_SUPPORT_HUGE_PAGE_FLAGS_H
