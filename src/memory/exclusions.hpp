#pragma once
// Which walked files may enter the index: generated, dependency and lock files are refused by path.
#include <string_view>

namespace brivane::memory {

// True when a path component (ASCII lower-cased) is ".git", "dist", "build", ".next", "target",
// "vendor", "coverage" or "node_modules" -- the file name included -- or when the file name is a
// lock file ("*.lock" of at least 5 characters, "package-lock.json"). Separators: '/' and '\'.
bool is_excluded_path(std::string_view relative_path, std::string_view file_name);

}  // namespace brivane::memory
