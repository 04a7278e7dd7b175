// What a local process can make the MCP server hold: connections, header waits, bodies of requests
// it refuses, sessions, batches, answers nobody reads, and the memory of large requests.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "mcp_fixture.hpp"
#include "support/host_client.hpp"

using namespace brivane;
using namespace brivane::testing;

namespace {

int connect_to(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server ends the connection (end of stream or reset) within the time.
bool ended_within(int fd, std::chrono::milliseconds limit) {
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

std::size_t rss_bytes(pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/statm" : std::string("/proc/self/statm"));
  std::size_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string head(const std::vector<std::string>& headers, std::size_t content_length) {
  std::string out = "POST /mcp HTTP/1.1\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
}

}  // namespace

// Token, Host and media types are decided by the header: a refused request's body is never read
// (nor asked for with "100 Continue"), and a 401 closes its connection.
TEST(McpLimits, TheHeaderDecidesBeforeTheBody) {
  Server s;
  auto good = s.headers();
  auto swap = [&](const std::string& prefix, const std::string& line) {
    auto h = good;
    for (auto& x : h)
      if (x.rfind(prefix, 0) == 0) x = line;
    return h;
  };
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  std::vector<Case> cases = {
      {swap("Authorization:", "Authorization: Bearer " + std::string(64, '0')), 401},
      {swap("Host:", "Host: evil.example"), 403},
      {swap("Content-Type:", "Content-Type: text/plain"), 415},
      {swap("Accept:", "Accept: application/json"), 406},
  };
  for (auto& c : cases) {
    c.headers.push_back("Expect: 100-continue");
    RawHttp http(s.handle.port);
    http.send(head(c.headers, 8'000'000));  // the body never comes
    auto r = http.read_reply();
    EXPECT_EQ(r.status, c.status) << c.headers[0];
    EXPECT_EQ(r.header("connection"), "close");
  }
  // The same request with everything right is asked for its body.
  auto ok = good;
  ok.push_back("Expect: 100-continue");
  RawHttp http(s.handle.port);
  http.send(head(ok, 40));
  EXPECT_EQ(http.read_reply().status, 100);
}

// Idle connections cannot use up the process's descriptors: beyond the cap they are closed as
// soon as they are accepted, and one that sends no header is closed after the header time.
TEST(McpLimits, ConnectionsAreCappedAndIdleOnesEnd) {
  ServerOptions options;
  options.max_connections = 8;
  options.header_timeout = 500ms;
  Server s(options);
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(connect_to(s.handle.port));
  std::this_thread::sleep_for(100ms);
  int extra = connect_to(s.handle.port);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(ended_within(extra, 300ms)) << "a connection beyond the cap stayed open";
  ::close(extra);
  // The idle ones end after the header time; then there is room again.
  for (int fd : idle) {
    EXPECT_TRUE(ended_within(fd, 3s)) << "an idle connection stayed open";
    ::close(fd);
  }
  std::this_thread::sleep_for(100ms);
  RawHttp http(s.handle.port);
  EXPECT_EQ(http.request(http_request("POST", s.headers(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).status, 400);
}

// Beyond the cap, a new session ends the one idle the longest.
TEST(McpLimits, SessionsBeyondTheCapEndTheOldestIdleOne) {
  ServerOptions options;
  options.max_sessions = 3;
  Server s(options);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(s.initialize());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(s.ping(ids[0]), 200);  // now the first one is the most recent
  std::this_thread::sleep_for(20ms);
  ids.push_back(s.initialize());
  ASSERT_EQ(ids.back().size(), 32u);
  EXPECT_EQ(s.handle.server->session_count(), 3u);
  EXPECT_EQ(s.ping(ids[1]), 404) << "the session idle the longest is the one to end";
  EXPECT_EQ(s.ping(ids[0]), 200);
  EXPECT_EQ(s.ping(ids[2]), 200);
  EXPECT_EQ(s.ping(ids[3]), 200);
}

// A batch holds a bounded number of messages, and a client that does not read its answers stops
// being read: what it sends after them waits until it has read.
TEST(McpLimits, BatchesAndUnreadAnswersAreBounded) {
  ServerOptions options;
  options.max_batch = 10;
  options.answer_bytes_limit = 64 * 1024;
  Server s(options);
  auto session = s.initialize();
  auto batch = [](int n) {
    Json b = Json::array();
    for (int i = 0; i < n; ++i) b.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "ping"}});
    return b.dump();
  };
  RawHttp http(s.handle.port, 16 * 1024);
  auto over = http.request(http_request("POST", s.headers(session), batch(11)));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(Json::parse(over.body)["error"]["message"], "Invalid Request: a batch may hold at most 10 messages");
  EXPECT_EQ(stream_messages(http.request(http_request("POST", s.headers(session), batch(10))).body).size(), 10u);

  // 1,000 batches of ten tool lists (megabytes of answers) and then an initialize, all sent without reading.
  std::string pipelined;
  Json lists = Json::array();
  for (int i = 0; i < 10; ++i) lists.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/list"}});
  const std::string list = lists.dump();
  for (int i = 0; i < 1000; ++i) pipelined += http_request("POST", s.headers(session), list);
  pipelined += http_request("POST", s.headers(),
                            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                            R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  std::thread sender([&] { http.send(pipelined); });
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(s.handle.server->session_count(), 1u) << "requests behind unread answers were read";
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(http.read_reply().status, 200);
  EXPECT_EQ(http.read_reply().status, 200);  // read once the answers were taken
  sender.join();
  EXPECT_EQ(s.handle.server->session_count(), 2u);
}

// Large request bodies go back to the system when their connections end; refused ones are never
// read at all.
TEST(McpLimits, MemoryOfLargeRequestsGoesBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory in its quarantine: resident memory says nothing here";
#endif
  Server s;
  std::string body(4'000'000, ' ');
  auto before = rss_bytes();
  std::vector<int> fds;
  for (int i = 0; i < 48; ++i) {
    int fd = connect_to(s.handle.port);
    auto h = head(s.headers(), body.size() + 1);  // one byte short: the server holds the body
    ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
    ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  auto peak = rss_bytes();
  EXPECT_GT(peak, before + 100'000'000) << "the bodies were not held (the test shows nothing)";
  for (int fd : fds) ::close(fd);
  std::size_t after = peak;
  for (int i = 0; i < 40 && after > before + 40'000'000; ++i) {
    std::this_thread::sleep_for(100ms);
    after = rss_bytes();
  }
  EXPECT_LT(after, before + 40'000'000) << "before " << before << ", peak " << peak << ", after " << after;
}

// The host starts with its soft descriptor limit raised to the hard one.
TEST(McpLimits, TheDescriptorLimitIsRaisedAtStart) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to show a raise";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  HostProcess host;  // inherits the low soft limit
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(host.call("get_mcp_server_info").ok);
  std::ifstream limits("/proc/" + std::to_string(host.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) break;
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  unsigned long long soft = 0, hard = 0;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_EQ(hard, saved.rlim_max);
}
