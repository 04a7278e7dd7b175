#pragma once
// PtyManager: the terminals, by id. Filled in by the terminal sessions.
#include <mutex>

namespace brivane {

struct PtyManager {
  std::mutex mutex;
};

}  // namespace brivane
