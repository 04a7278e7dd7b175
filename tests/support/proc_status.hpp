#pragma once
// Fields of /proc/<pid>/status, for benchmarks that watch a process's memory.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace brivane::testing {

// kB of a field of /proc/<pid>/status ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace brivane::testing
