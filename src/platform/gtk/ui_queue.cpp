/*
 * Jobs gather in a queue under a mutex, and one idle callback runs the whole batch on the GTK
 * loop, then the after-batch hook.
 */
#include "platform/gtk/ui_queue.hpp"

#include <glib.h>

#include "shell/guarded.hpp"

namespace brivane {

void UiQueue::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_HIGH_IDLE, &UiQueue::drain, this, nullptr);
}

int UiQueue::drain(void* p) {
  auto* self = static_cast<UiQueue*>(p);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->jobs_);
    // Cleared under the same lock as the swap, so a job posted while this batch runs schedules a
    // new drain.
    self->scheduled_ = false;
  }
  for (auto& job : batch) run_guarded("GTK loop", job);
  if (self->after_batch_) run_guarded("GTK loop", self->after_batch_);
  return G_SOURCE_REMOVE;
}

}  // namespace brivane
