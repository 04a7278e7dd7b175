// The allocator's settings.
#include "platform/allocator.hpp"

#include <mimalloc.h>

namespace brivane::platform {

void tune_allocator() {
  mi_option_enable(mi_option_large_os_pages);
  // Every thread's first segments too (by default they are committed piece by piece).
  mi_option_set(mi_option_eager_commit_delay, 0);
}

void release_free_memory() { mi_collect(true); }

}  // namespace brivane::platform
