// The sign-in listener's request: any bytes a local process sends to the loopback port. Each input
// is sent to a real listener; the answer is always the fixed page, and a request whose target
// carries the browser's result gives exactly one "auth-callback" event whose payload is a JSON
// string holding the listener's address and that target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <thread>

#include "fuzz_app.hpp"
#include "shell/app_data.hpp"
#include "shell/auth_loopback.hpp"

using namespace brivane;

namespace {

std::uint16_t listener_port = 0;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0) fuzz::fail("socket");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Interrupted by libFuzzer's alarm, the connection goes on: wait for it.
    pollfd p{fd, POLLOUT, 0};
    int err = errno == EINTR ? 0 : errno;
    while (err == 0 && ::poll(&p, 1, 10000) < 0 && errno == EINTR) {
    }
    socklen_t len = sizeof err;
    if (err == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) fuzz::fail("connect", std::strerror(err));
  }
  return fd;
}

std::string send_and_read(std::uint16_t port, std::string_view bytes) {
  int fd = connect_to(port);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's time-out alarm
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& app = fuzz::FuzzApp::get();
  // The listener reads one piece of at most 8192 bytes; longer inputs add nothing.
  std::string_view bytes(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8192));

  std::string target = request_target(bytes);
  FUZZ_CHECK(valid_utf8(target), target);
  FUZZ_CHECK(!target.empty(), bytes);
  bool callback = is_callback_target(target);

  if (listener_port == 0) {
    auto started = start_auth_loopback(*app.app, std::chrono::minutes(60));
    FUZZ_CHECK(started.error.empty(), started.error);
    listener_port = started.port;
  }
  std::string reply = send_and_read(listener_port, bytes);
  FUZZ_CHECK(reply == signed_in_response(), reply);

  auto events = app.desktop.take_events();
  if (callback) {
    // The event is sent before the connection closes; the listener is done.
    FUZZ_CHECK(events.size() == 1 && events[0].first == "auth-callback", bytes);
    auto payload = nlohmann::json::parse(events[0].second, nullptr, false);
    auto expected = "http://127.0.0.1:" + std::to_string(listener_port) + target;
    FUZZ_CHECK(payload.is_string() && payload.get<std::string>() == expected, events[0].second);
    listener_port = 0;
  } else {
    FUZZ_CHECK(events.empty(), bytes);
  }
  return 0;
}
