// The MCP endpoint as any local process meets it: raw bytes on a connection to the real server on
// loopback (HTTP parsing, the guards, the transport and the JSON-RPC reader). In the input,
// "@TOKEN@" stands for the server's bearer token, "@SESSION@" for the id of a live session and
// "@PORT@" for the port, so that the fuzzer gets past the guards. Every answer is HTTP, and the
// server answers a well-formed request after each input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>

#include "fuzz_app.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"

using namespace brivane;

namespace {

McpServerHandle* server = nullptr;
std::string session_id;
std::vector<std::string> unsafe_tools;  // tools whose bodies may change more than the data folder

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

// Sends the bytes, ends the sending side and reads until the server closes or `quiet` passes
// without the connection ending (an event stream that stays open).
std::string send_and_read(std::string_view bytes, std::chrono::milliseconds quiet) {
  int fd = connect_to(server->port);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's time-out alarm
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

std::string headers() {
  return "Authorization: Bearer " + server->token + "\r\nHost: 127.0.0.1:" + std::to_string(server->port) +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
}

std::string post(const std::string& extra, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\n" + headers() + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string new_session() {
  auto reply = send_and_read(post("", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                                 R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                 R"("clientInfo":{"name":"fuzz","version":"1"}}})"),
                        std::chrono::seconds(10));
  auto at = reply.find("mcp-session-id: ");
  if (at == std::string::npos) fuzz::fail("initialize gave no session", reply);
  auto end = reply.find("\r\n", at);
  return reply.substr(at + 16, end - at - 16);
}

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

void start() {
  auto& app = fuzz::FuzzApp::get();
  ServerOptions options;
  options.keep_alive = std::chrono::milliseconds(50);
  auto started = start_mcp_server(*app.app, options);
  if (!started.handle) fuzz::fail("server did not start", started.error);
  server = new McpServerHandle(std::move(*started.handle));
  session_id = new_session();
  // Only the browser tool is known to change nothing outside the data folder; inputs that name
  // another tool are skipped, so that fuzzing never starts programs or edits repositories.
  for (const auto& t : tool_catalogue())
    if (t.name != "browser_manage") unsafe_tools.push_back(t.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!server) start();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& name : unsafe_tools)
    if (bytes.find(name) != std::string::npos) return 0;
  replace_all(bytes, "@TOKEN@", server->token);
  replace_all(bytes, "@SESSION@", session_id);
  replace_all(bytes, "@PORT@", std::to_string(server->port));

  std::string reply = send_and_read(bytes, std::chrono::milliseconds(300));
  FUZZ_CHECK(reply.empty() || reply.starts_with("HTTP/1.1 "), reply.substr(0, 200));

  // The server is still there and the session still answers (a DELETE may have ended it).
  auto ping = send_and_read(post("Mcp-Session-Id: " + session_id + "\r\n", R"({"jsonrpc":"2.0","id":7,"method":"ping"})"),
                       std::chrono::seconds(10));
  if (ping.starts_with("HTTP/1.1 404")) {
    session_id = new_session();
    return 0;
  }
  FUZZ_CHECK(ping.starts_with("HTTP/1.1 200") && ping.find(R"("id":7)") != std::string::npos &&
                 ping.find(R"("result":{})") != std::string::npos, ping);
  return 0;
}
