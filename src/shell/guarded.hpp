#pragma once
// Work that must not end the process when it throws: a command body, a task, a GTK callback or a
// server worker. What escapes it is written to standard error as one line, and the thread goes on.
#include <exception>

namespace brivane {

// "<where>: unexpected failure: <what>" on standard error (`what` may be null).
void log_escaped(const char* where, const char* what) noexcept;

template <class F>
void run_guarded(const char* where, F&& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    log_escaped(where, e.what());
  } catch (...) {
    log_escaped(where, nullptr);
  }
}

}  // namespace brivane
