#include "platform/process_limits.hpp"

#include <sys/resource.h>

namespace brivane::platform {

namespace {
rlimit started_with{};  // set once at start, before other threads; read after forks
bool raised = false;
}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  started_with = limit;
  limit.rlim_cur = limit.rlim_max;
  raised = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void restore_descriptor_limit() noexcept {
  if (raised) ::setrlimit(RLIMIT_NOFILE, &started_with);
}

}  // namespace brivane::platform
