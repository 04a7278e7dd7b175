/*
 * Decides by path alone, without touching the disk, whether a file stays out of the index.
 */
#include "memory/exclusions.hpp"

#include <string>

#include "memory/text_utf8.hpp"

namespace brivane::memory {

namespace {

constexpr std::string_view kExcludedNames[] = {".git",   "dist",   "build",    ".next",
                                               "target", "vendor", "coverage", "node_modules"};

}  // namespace

bool is_excluded_path(std::string_view relative_path, std::string_view file_name) {
  std::string path = ascii_lower(relative_path);
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("/\\", start);
    // The last piece has no separator after it, so npos as the length takes the rest.
    // "src/Build/a.o" gives "src", then "build", which matches; "src/builder/a.o" passes, because
    // whole components are compared.
    std::string_view piece = std::string_view(path).substr(start, end == std::string::npos ? end : end - start);
    for (auto name : kExcludedNames)
      if (piece == name) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string name = ascii_lower(file_name);
  if (name.size() >= 5 && name.ends_with(".lock")) return true;
  return name == "package-lock.json";
}

}  // namespace brivane::memory
