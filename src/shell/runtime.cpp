/*
 * Runs posted tasks on two sets of threads: workers that share one io_context, and a separate pool
 * for work that blocks, so that slow calls do not hold up the workers. Both spawn functions only
 * queue, and the task runs later under run_guarded.
 */
#include "shell/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <algorithm>
#include <thread>
#include <vector>

#include "shell/guarded.hpp"

namespace brivane {

struct Runtime::Impl {
  boost::asio::io_context io;
  // Without this guard run() would return as soon as the queue was empty, and the workers would
  // end.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  boost::asio::thread_pool blocking;
  std::vector<std::thread> workers;
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {
  // The core count may be reported as 0, so at least four are started: 2 cores give 4, 16 give 16.
  if (workers == 0) workers = std::max(4u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i)
    impl_->workers.emplace_back([this] {
      // A handler that throws ends only its own task: the worker logs it and runs on.
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (const std::exception& e) {
          log_escaped("async runtime", e.what());
        } catch (...) {
          log_escaped("async runtime", nullptr);
        }
      }
    });
}

// Must not run on a worker, which cannot join itself. Running tasks finish, while those still
// queued are dropped.
Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  // Joined before `impl_` goes away, because the workers use it.
  for (auto& t : impl_->workers) t.join();
  impl_->blocking.stop();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(impl_->io, [task = std::move(task)] { run_guarded("async task", task); });
}
void Runtime::spawn_blocking(std::function<void()> task) {
  boost::asio::post(impl_->blocking, [task = std::move(task)] { run_guarded("blocking task", task); });
}
boost::asio::io_context& Runtime::io() { return impl_->io; }
boost::asio::thread_pool& Runtime::blocking_pool() { return impl_->blocking; }

}  // namespace brivane
