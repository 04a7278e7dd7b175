/*
 * Runs posted jobs on worker threads, one per CommandThread; App owns two such lanes and the
 * runtime.
 */
#include "shell/app.hpp"

#include <future>

namespace brivane {

CommandThread::CommandThread() {
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Empty here means stopping, so jobs still queued run before the thread ends.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  });
}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool CommandThread::drain(std::chrono::milliseconds timeout) {
  // Shared with the job, which may run after a time-out has ended this call.
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  post([done] { done->set_value(); });
  return ran.wait_for(timeout) == std::future_status::ready;
}

App::App(Desktop& desktop)
    : desktop_(desktop),
      runtime_(std::make_unique<Runtime>()),
      commands_(std::make_unique<CommandThread>()),
      terminal_lane_(std::make_unique<CommandThread>()) {}

App::~App() {
  // Each lane finishes its queued jobs and joins its thread here, while the runtime still exists.
  terminal_lane_.reset();
  commands_.reset();
  runtime_.reset();
}

}  // namespace brivane
