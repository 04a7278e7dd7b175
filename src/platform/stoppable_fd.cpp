/*
 * Pairs a descriptor with an eventfd that stop() writes to. Nothing here reads that count back, so
 * it stays readable and later waits and stopped() calls see it too.
 */
#include "platform/stoppable_fd.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brivane {

StoppableFd::~StoppableFd() {
  if (fd_ >= 0) ::close(fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void StoppableFd::stop() {
  stop_asked_.store(true, std::memory_order_relaxed);
  std::uint64_t one = 1;
  ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  (void)ignored;
}

bool StoppableFd::stopped() const {
  pollfd p{stop_fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

StoppableFd::Wait StoppableFd::wait_readable() const {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    // Checked first, so a stop wins over output that is ready in the same poll.
    if (fds[1].revents) return Wait::stopped;
    if (fds[0].revents) return Wait::readable;
  }
}

}  // namespace brivane
