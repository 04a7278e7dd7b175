#pragma once
// Client side of a local stream socket served by our own user: connect with time-outs on every
// read and write, whole writes that never raise SIGPIPE, exact reads.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brivane {

class UnixSocket {
 public:
  UnixSocket() = default;
  ~UnixSocket() { close(); }
  UnixSocket(UnixSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UnixSocket& operator=(UnixSocket&& other) noexcept;
  UnixSocket(const UnixSocket&) = delete;
  UnixSocket& operator=(const UnixSocket&) = delete;

  // Connects to the socket at `path`. Fails (with its reason) when the path is too long for a
  // socket address, nothing listens there, or the peer is not a process of our own user.
  static UnixSocket connect(const std::filesystem::path& path, std::chrono::milliseconds timeout, std::string& error);

  bool is_open() const { return fd_ >= 0; }
  void close();
  // Every byte, or the reason of the failure (a time-out included).
  std::string send_all(std::string_view bytes);
  // Exactly `size` bytes into `out`, or the reason of the failure (an end of stream included).
  std::string recv_exact(std::size_t size, std::string& out);

 private:
  explicit UnixSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace brivane
