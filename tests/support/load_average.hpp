#pragma once
// The machine's one-minute load average, printed beside benchmark figures.
#include <fstream>
#include <string>

namespace brivane::testing {

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

}  // namespace brivane::testing
