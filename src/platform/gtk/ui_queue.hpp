#pragma once
// Hands work to the GTK loop from any thread, in order, without blocking the sender.
#include <deque>
#include <functional>
#include <mutex>

namespace brivane {

class UiQueue {
 public:
  // Runs `job` on the GTK loop after every job posted before it.
  void post(std::function<void()> job);
  // Called on the GTK loop after each batch of jobs (e.g. to flush batched page scripts).
  void set_after_batch(std::function<void()> hook) { after_batch_ = std::move(hook); }

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  std::function<void()> after_batch_;
};

}  // namespace brivane
