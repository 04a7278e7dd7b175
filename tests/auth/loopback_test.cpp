// The sign-in loopback listener, driven by a raw TCP client the way a browser reaches it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/auth_loopback.hpp"
#include "support/host_client.hpp"

using namespace brivane::testing;

namespace {

// The answer to every request, byte for byte.
const std::string kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>brivane</title><style>body{margin:0;"
    "min-height:100vh;display:grid;place-items:center;background:#0a0a0a;color:#f5f5f5;font-family:system-ui,"
    "sans-serif}main{text-align:center}p{color:#a3a3a3}</style></head><body><main><h1>Signed in</h1><p>You can close "
    "this tab and return to brivane.</p></main></body></html>";
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 374\r\nConnection: close\r\n\r\n" +
    kPage;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Sends the bytes (if any), closes the sending side and answers what came back.
std::string http_exchange(int port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  if (!request.empty()) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// After the callback the port is closed; the thread closes it right after the event.
bool refused_soon(int port) {
  for (int i = 0; i < 50; ++i) {
    int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

int start(HostProcess& host) {
  auto r = host.call("start_auth_loopback");
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.value.is_number_unsigned());
  return r.value.get<int>();
}

}  // namespace

TEST(Loopback, CallbackIsAnsweredEmittedOnceAndClosesTheListener) {
  HostProcess host;
  ASSERT_EQ(kPage.size(), 374u);
  for (std::string target : {"/?ott=abc%2Bdef&state=1", "/cb?error=access_denied&error_description=No+way"}) {
    int port = start(host);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
    EXPECT_EQ(http_exchange(port, request), kResponse);
    auto event = host.wait_event("auth-callback");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, "http://127.0.0.1:" + std::to_string(port) + target);
    EXPECT_TRUE(refused_soon(port));
    EXPECT_FALSE(host.wait_event("auth-callback", 200ms)) << "at most one event per listener";
  }
}

TEST(Loopback, OtherRequestsGetThePageAndTheListenerGoesOn) {
  HostProcess host;
  int port = start(host);
  struct Case {
    std::string request;
    const char* why;
  };
  for (const auto& c : std::vector<Case>{
           {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "a tab icon"},
           {"", "a connection closed without a request"},
           {"GET\r\n\r\n", "a request line with one field"},
           {"GET /?OTT=1&ERROR=2 HTTP/1.1\r\n\r\n", "capital letters do not count"},
           {"   \r\n", "only white space"},
       }) {
    EXPECT_EQ(http_exchange(port, c.request), kResponse) << c.why;
    EXPECT_FALSE(host.wait_event("auth-callback", 150ms)) << c.why;
  }
  // A request line without any line break is the whole first line; the test is a plain substring
  // test, so a name that merely ends in "ott=" counts.
  EXPECT_EQ(http_exchange(port, "GET /done?notott=1"), kResponse);
  auto event = host.wait_event("auth-callback");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "http://127.0.0.1:" + std::to_string(port) + "/done?notott=1");
}

TEST(Loopback, TargetIsTakenFromTheFirstLineWithInvalidBytesReplaced) {
  HostProcess host;
  int port = start(host);
  EXPECT_EQ(http_exchange(port, "GET\t/x?ott=a\xff\xfe"
                           "b\xc3\xa9  HTTP/1.1\r\nHost: y\r\n\r\n"),
            kResponse);
  auto event = host.wait_event("auth-callback");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "http://127.0.0.1:" + std::to_string(port) + "/x?ott=a\xef\xbf\xbd\xef\xbf\xbd" "b\xc3\xa9");
}

TEST(Loopback, ListenersOfTwoAttemptsAreIndependent) {
  HostProcess host;
  int first = start(host);
  int second = start(host);
  EXPECT_NE(first, second);
  EXPECT_EQ(http_exchange(second, "GET /?ott=two HTTP/1.1\r\n\r\n"), kResponse);
  EXPECT_EQ(*host.wait_event("auth-callback"), "http://127.0.0.1:" + std::to_string(second) + "/?ott=two");
  EXPECT_TRUE(refused_soon(second));
  EXPECT_EQ(http_exchange(first, "GET /?ott=one HTTP/1.1\r\n\r\n"), kResponse);
  EXPECT_EQ(*host.wait_event("auth-callback"), "http://127.0.0.1:" + std::to_string(first) + "/?ott=one");
}

// A browser may open a connection and never send on it (a speculative pre-connect). That
// connection must not hold back the real callback behind it for ever.
TEST(Loopback, AnIdleConnectionDoesNotBlockTheCallback) {
  HostProcess host;
  int port = start(host);
  int idle = connect_to(port);
  ASSERT_GE(idle, 0);
  std::this_thread::sleep_for(100ms);  // the listener is now waiting on the idle connection
  auto began = std::chrono::steady_clock::now();
  std::string answer;
  std::thread real([&] { answer = http_exchange(port, "GET /?ott=late HTTP/1.1\r\n\r\n"); });
  auto event = host.wait_event("auth-callback", 20s);
  real.join();
  ASSERT_TRUE(event) << "the callback behind an idle connection never arrived";
  EXPECT_EQ(*event, "http://127.0.0.1:" + std::to_string(port) + "/?ott=late");
  EXPECT_EQ(answer, kResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - began, brivane::kAuthReadTimeout + 5s);
  // The idle connection was given up on: it got the page and was closed.
  EXPECT_EQ(read_to_end(idle), kResponse);
  ::close(idle);
}

namespace {

class RecordingDesktop : public brivane::Desktop {
 public:
  void emit_event(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(name, payload);
  }
  std::optional<std::string> eval_script(const std::string&, const std::string&) override { return "none"; }
  std::vector<std::string> webview_labels() override { return {}; }
  void show_main_window() override {}
  std::optional<std::string> open_url(const std::string&) override { return "none"; }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace

// An attempt whose browser never comes back does not keep its port open for the rest of the run.
TEST(Loopback, AnAbandonedListenerClosesAfterItsLifetime) {
  RecordingDesktop desktop;
  brivane::App app(desktop);
  auto started = brivane::start_auth_loopback(app, 300ms);
  ASSERT_TRUE(started.error.empty()) << started.error;
  EXPECT_EQ(http_exchange(started.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kResponse);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(http_exchange(started.port, "GET /?ott=too-late HTTP/1.1\r\n\r\n"), "<refused>");
  std::lock_guard lock(desktop.mutex);
  EXPECT_TRUE(desktop.events.empty());
}

// Many idle connections at once (a local process, say) hold back the callback no longer than
// one would: they are served side by side, and the first callback still wins.
TEST(Loopback, IdleConnectionsAreServedSideBySide) {
  HostProcess host;
  int port = start(host);
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(connect_to(port));
  std::this_thread::sleep_for(100ms);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(http_exchange(port, "GET /?ott=first HTTP/1.1\r\n\r\n"), kResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - began, brivane::kAuthReadTimeout - 1s)
      << "the callback waited behind the idle connections";
  EXPECT_EQ(*host.wait_event("auth-callback"), "http://127.0.0.1:" + std::to_string(port) + "/?ott=first");
  EXPECT_TRUE(refused_soon(port)) << "the listener stays open after its callback";
  EXPECT_FALSE(host.wait_event("auth-callback", 300ms)) << "a second event";
  for (int fd : idle) ::close(fd);
}
