#pragma once
// Shared pieces of the fuzz targets: a failed property ends the run with its reason (libFuzzer then
// saves the input that broke it), and a private data folder for targets that touch files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace brivane::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)            \
  do {                                      \
    if (!(cond)) ::brivane::fuzz::fail(#cond, (detail)); \
  } while (0)

// Points XDG_DATA_HOME and HOME at a fresh temporary folder, removed when the process ends
// normally, so that nothing a target writes reaches the user's data. Returns the folder.
inline const std::filesystem::path& private_data_home() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brivane-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
    ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
    ::setenv("HOME", tmpl.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(private_data_home(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// One connection to 127.0.0.1:port: sends the bytes, ends the sending side and reads until the
// server closes or `quiet` passes without that (an answer that stays open). libFuzzer's time-out
// alarm interrupts system calls; each is resumed.
inline std::string loopback_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds quiet) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // An interrupted connect goes on: wait for it.
    int err = errno == EINTR ? 0 : errno;
    pollfd p{fd, POLLOUT, 0};
    while (err == 0 && ::poll(&p, 1, 10000) < 0 && errno == EINTR) {
    }
    socklen_t len = sizeof err;
    if (err == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) fail("connect", std::strerror(err));
  }
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  auto deadline = std::chrono::steady_clock::now() + quiet;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace brivane::fuzz
