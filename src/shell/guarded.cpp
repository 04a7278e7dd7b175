/*
 * Prints a caught failure to standard error, with fixed text for null.
 */
#include "shell/guarded.hpp"

#include <cstdio>

namespace brivane {

void log_escaped(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "%s: unexpected failure: %s\n", where, what ? what : "unknown exception");
}

}  // namespace brivane
