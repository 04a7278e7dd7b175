#pragma once
// A descriptor that a reader thread waits on, with a stop signal (an eventfd) that any other
// thread can raise to end the wait: the output of a terminal, a pipe of a started program.
#include <atomic>

namespace brivane {

class StoppableFd {
 public:
  StoppableFd(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~StoppableFd();
  StoppableFd(const StoppableFd&) = delete;
  StoppableFd& operator=(const StoppableFd&) = delete;

  // Makes a waiting and every later wait answer "stopped". Callable from any thread.
  void stop();
  bool stopped() const;
  // The descriptor (non-blocking), for a reader that polls several itself.
  int fd() const { return fd_; }

 protected:
  enum class Wait { readable, stopped, failed };
  // Waits until the descriptor has something to read (or is closed at the far end), or stop()
  // was called; failed with errno set.
  Wait wait_readable() const;

  int fd_;
  int stop_fd_;
  std::atomic<bool> stop_asked_{false};  // stop() was called (read without a system call)
};

}  // namespace brivane
