#include "shell/auth_loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/command_table.hpp"
#include "shell/guarded.hpp"

namespace brivane {

namespace {

constexpr const char kSignedInPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>brivane</title><style>body{margin:0;"
    "min-height:100vh;display:grid;place-items:center;background:#0a0a0a;color:#f5f5f5;font-family:system-ui,"
    "sans-serif}main{text-align:center}p{color:#a3a3a3}</style></head><body><main><h1>Signed in</h1><p>You can "
    "close this tab and return to brivane.</p></main></body></html>";

constexpr std::size_t kReadBufferSize = 8192;

// Decodes UTF-8, replacing each ill-formed sequence with U+FFFD.
std::u32string decode_lossy(std::string_view bytes) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0, length = static_cast<int32_t>(bytes.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    uint8_t buf[4];
    int32_t n = 0;
    [[maybe_unused]] UBool error = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

// Writes all bytes; a write interrupted by a signal is retried, any other failure (or a write
// that takes nothing) ends the writing silently.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Connections are served side by side, each with its own wait for its one read, so that idle
// ones (a browser's speculative pre-connects, a local process) cannot hold back the callback.
constexpr std::size_t kMaxPending = 64;  // beyond this, the oldest waiting connection is answered and closed

struct Pending {
  int fd;
  std::chrono::steady_clock::time_point deadline;
};

// One read of at most 8192 bytes from a connection that is readable; a failed read gives nothing.
std::string read_request(int fd) {
  std::vector<char> buffer(kReadBufferSize, 0);
  ssize_t n;
  do {
    n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Answers a connection with the page and closes it; true when its request was the callback
// (emitted here).
bool answer(App* app, int fd, std::uint16_t port, const std::string& request) {
  std::string target = request_target(request);
  write_all(fd, signed_in_response());
  bool done = is_callback_target(target);
  if (done) {
    try {
      emit_json(*app, "auth-callback", "http://127.0.0.1:" + std::to_string(port) + target);
    } catch (...) {
      // a failed emit is ignored; the listener still closes
    }
  }
  ::close(fd);
  return done;
}

void serve(App* app, int listener, std::uint16_t port, std::chrono::milliseconds lifetime) {
  using Clock = std::chrono::steady_clock;
  auto end_of_life = Clock::now() + lifetime;
  std::vector<Pending> pending;  // in the order they were accepted
  bool done = false;
  while (!done) {
    auto now = Clock::now();
    // Connections whose read wait is over count as empty requests.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadline <= now) {
        answer(app, it->fd, port, {});
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    if (now >= end_of_life) break;  // nobody came back: the attempt is abandoned
    auto wake = end_of_life;
    for (const auto& p : pending) wake = std::min(wake, p.deadline);
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait, 60'000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Requests first, in the order their connections were accepted: the first callback wins.
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!done && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
        done = answer(app, pending[i].fd, port, read_request(pending[i].fd));
      else
        still.push_back(pending[i]);
    }
    pending.swap(still);
    if (done) break;
    if (fds[0].revents & POLLIN) {
      int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        break;
      }
      if (pending.size() >= kMaxPending) {
        answer(app, pending.front().fd, port, {});
        pending.erase(pending.begin());
      }
      pending.push_back({conn, Clock::now() + kAuthReadTimeout});
    }
  }
  // Connections still waiting get the page too (as an empty request: no event).
  for (const auto& p : pending) answer(app, p.fd, port, {});
  ::close(listener);
}

}  // namespace

const std::string& signed_in_response() {
  static const std::string response = [] {
    std::string page = kSignedInPage;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  }();
  return response;
}

std::string request_target(std::string_view request_bytes) {
  std::u32string text = decode_lossy(request_bytes);
  std::u32string_view line = text;
  if (auto lf = line.find(U'\n'); lf != std::u32string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
  }
  // Fields are separated by runs of Unicode white space.
  std::vector<std::u32string_view> fields;
  std::size_t i = 0;
  while (i < line.size() && fields.size() < 2) {
    while (i < line.size() && u_isUWhiteSpace(static_cast<UChar32>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !u_isUWhiteSpace(static_cast<UChar32>(line[i]))) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  if (fields.size() < 2) return "/";
  return encode_utf8(fields[1]);
}

bool is_callback_target(std::string_view target) {
  return target.find("ott=") != std::string_view::npos || target.find("error=") != std::string_view::npos;
}

LoopbackStart start_auth_loopback(App& app, std::chrono::milliseconds lifetime) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {0, os_error_text(errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    return {0, os_error_text(err)};
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return {0, os_error_text(err)};
  }
  std::uint16_t port = ntohs(addr.sin_port);
  try {
    std::thread([app = &app, fd, port, lifetime] {
      run_guarded("sign-in listener", [&] { serve(app, fd, port, lifetime); });
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return {0, os_error_text(e.code().value())};
  }
  return {port, {}};
}

}  // namespace brivane
