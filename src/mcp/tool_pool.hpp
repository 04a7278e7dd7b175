#pragma once
// The threads that run tool bodies. A body runs synchronously to its end and may wait up to two
// minutes for the user's approval, so the pool grows whenever a job finds no idle thread: waiting
// calls never hold back the calls of other sessions. Threads beyond the kept ones leave after a
// while without work.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace brivane {

class ToolPool {
 public:
  explicit ToolPool(std::size_t kept_threads = 4);
  ~ToolPool();
  ToolPool(const ToolPool&) = delete;
  ToolPool& operator=(const ToolPool&) = delete;

  void post(std::function<void()> job);

  std::size_t thread_count();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t kept = 0;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The process-wide pool of the MCP server's tool workers.
ToolPool& tool_pool();

}  // namespace brivane
