/*
 * Keeps one hook per call and moves it out under the lock, so that cancel() runs it at most once.
 * A thread-local pointer, set and restored by nested scopes, lets code deep inside a call find its
 * cancellation.
 */
#include "mcp/call_cancel.hpp"

namespace brivane {

namespace {
thread_local CallCancel* current = nullptr;
}

bool CallCancel::on_cancel(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  hook_ = std::move(hook);
  return true;
}

void CallCancel::clear() {
  std::lock_guard lock(mutex_);
  hook_ = nullptr;
}

void CallCancel::cancel() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    hook = std::move(hook_);
    hook_ = nullptr;
  }
  // Run unlocked, so the hook may call clear() or cancelled() without deadlock.
  if (hook) hook();
}

bool CallCancel::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

CallCancel* current_call() { return current; }

CurrentCallScope::CurrentCallScope(CallCancel* call) : previous_(current) { current = call; }
CurrentCallScope::~CurrentCallScope() { current = previous_; }

}  // namespace brivane
