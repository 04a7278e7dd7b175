#pragma once
// The cancellation of one running tool call: the client gave up on it or its session ended. What
// the call waits on (an approval) registers a hook that ends the wait.
#include <functional>
#include <mutex>

namespace brivane {

class CallCancel {
 public:
  // Keeps `hook` to run on cancel(); false, keeping nothing, when the call is already cancelled.
  bool on_cancel(std::function<void()> hook);
  void clear();
  void cancel();
  bool cancelled();

 private:
  std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> hook_;
};

// The call that the current thread runs, or null.
CallCancel* current_call();

// Marks the call as the current thread's for its lifetime.
class CurrentCallScope {
 public:
  explicit CurrentCallScope(CallCancel* call);
  ~CurrentCallScope();
  CurrentCallScope(const CurrentCallScope&) = delete;
  CurrentCallScope& operator=(const CurrentCallScope&) = delete;

 private:
  CallCancel* previous_;
};

}  // namespace brivane
