#include "mcp/tool_pool.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "shell/guarded.hpp"

namespace brivane {

ToolPool::ToolPool(std::size_t kept_threads) : shared_(std::make_shared<Shared>()) { shared_->kept = kept_threads; }

ToolPool::~ToolPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
}

void ToolPool::post(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    // Every queued job needs a thread of its own: start one when the idle ones are all spoken for.
    if (shared_->jobs.size() > shared_->idle) {
      ++shared_->threads;
      spawn = true;
    }
  }
  if (spawn) {
    try {
      std::thread(work, shared_).detach();
      return;
    } catch (const std::system_error& e) {
      // No thread to be had: the job waits for a busy one to finish.
      std::fprintf(stderr, "MCP tool worker could not start: %s\n", e.what());
      std::lock_guard lock(shared_->mutex);
      --shared_->threads;
    }
  }
  shared_->wake.notify_one();
}

std::size_t ToolPool::thread_count() {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

void ToolPool::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    while (shared->jobs.empty() && !shared->stopping) {
      ++shared->idle;
      auto status = shared->wake.wait_for(lock, std::chrono::seconds(30));
      --shared->idle;
      if (status == std::cv_status::timeout && shared->jobs.empty() && shared->threads > shared->kept) {
        --shared->threads;
        return;
      }
    }
    if (shared->jobs.empty()) {  // stopping
      --shared->threads;
      return;
    }
    auto job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    run_guarded("MCP tool worker", job);
    job = nullptr;
    lock.lock();
  }
}

ToolPool& tool_pool() {
  // Never destroyed: tool workers may still be finishing a call while the process exits.
  static ToolPool* pool = new ToolPool(4);
  return *pool;
}

}  // namespace brivane
