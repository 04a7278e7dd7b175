/*
 * Owns one stream socket descriptor, handed on by moves. connect() sets the time-outs before it
 * connects and checks the peer's user before it returns the socket; send_all() and recv_exact()
 * then loop over partial transfers. From these two an empty string means success, other text the
 * reason.
 */
#include "platform/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brivane {

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void UnixSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

UnixSocket UnixSocket::connect(const std::filesystem::path& path, std::chrono::milliseconds timeout, std::string& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& name = path.native();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, a name of 107 bytes passes
  // and one of 108 is refused.
  if (name.size() >= sizeof(addr.sun_path)) {
    error = "socket path too long: " + name;
    return {};
  }
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  UnixSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.is_open()) {
    error = std::strerror(errno);
    return {};
  }
  // 1500 ms becomes 1 s and 500000 us; zero would mean no time-out at all. The limit holds for
  // each send or receive call, not for a whole message.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(s.fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = name + ": " + std::strerror(errno);
    return {};
  }
  // A shared folder (/tmp) may hold another user's socket of the same name: only our own counts.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(s.fd_, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
    error = name + ": served by another user";
    return {};
  }
  return s;
}

std::string UnixSocket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? "write timed out" : std::strerror(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return "";
}

std::string UnixSocket::recv_exact(std::size_t size, std::string& out) {
  // Sized up front, so after a failure `out` still has `size` bytes, of which only the first `got`
  // were received.
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd_, out.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? "read timed out" : std::strerror(errno);
    if (n == 0) return "connection closed";
    got += static_cast<size_t>(n);
  }
  return "";
}

}  // namespace brivane
