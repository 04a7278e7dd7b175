#pragma once
// The async runtime: one io_context run by worker threads, and a blocking pool beside it.
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace brivane {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker of the runtime.
  void spawn(std::function<void()> task);
  // Runs blocking work on the blocking pool.
  void spawn_blocking(std::function<void()> task);

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivane
