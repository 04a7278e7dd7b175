#pragma once
// Shared pieces of the MCP tests: a desktop that keeps the events the core sends, an in-process
// App with its own data folder, and a raw HTTP/1.1 client for loopback requests.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/startup.hpp"
#include "support/recording_desktop.hpp"
#include "support/temp_dir.hpp"

namespace brivane::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// An App in this process whose data folder is a fresh temporary one.
struct InProcessApp {
  TempDir dir;
  RecordingDesktop desktop;
  std::unique_ptr<App> app;
  InProcessApp() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app = std::make_unique<App>(desktop);
    register_managed_states(*app);
  }
  std::filesystem::path app_data() const { return dir.path() / "com.orlo.brivane-desktop"; }
  void write_store(const std::string& key, const std::string& text) const {
    std::filesystem::create_directories(app_data() / "store");
    std::ofstream(app_data() / "store" / (key + ".json"), std::ios::binary) << text;
  }
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;                            // chunked bodies decoded
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One keep-alive connection to 127.0.0.1:port, speaking raw HTTP/1.1.
class RawHttp {
 public:
  // `receive_buffer` (bytes, when not 0) fixes the socket's receive buffer, so that what the test
  // leaves unread stays with the server instead of the system's buffers.
  explicit RawHttp(unsigned short port, int receive_buffer = 0) : socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    if (receive_buffer) socket_.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }

  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // Reads bytes until `marker` has arrived (or the connection ends); returns all read so far.
  std::string read_until(const std::string& marker) {
    while (raw_.find(marker) == std::string::npos) {
      char buf[4096];
      boost::system::error_code ec;
      auto n = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec) break;
      raw_.append(buf, n);
    }
    return raw_;
  }

  // Reads one whole response (Content-Length or chunked).
  HttpReply read_reply() {
    auto head_end = wait_for("\r\n\r\n");
    HttpReply r;
    std::string head = raw_.substr(0, head_end);
    raw_.erase(0, head_end + 4);
    r.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      auto next = head.find("\r\n", pos + 2);
      auto line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers[name] = value;
      pos = next;
    }
    if (r.header("transfer-encoding") == "chunked") {
      for (;;) {
        auto line_end = wait_for("\r\n");
        std::size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
        raw_.erase(0, line_end + 2);
        wait_size(size + 2);
        r.body += raw_.substr(0, size);
        raw_.erase(0, size + 2);
        if (size == 0) break;
      }
    } else {
      std::size_t size = r.headers.count("content-length") ? std::stoul(r.header("content-length")) : 0;
      wait_size(size);
      r.body = raw_.substr(0, size);
      raw_.erase(0, size);
    }
    return r;
  }

  HttpReply request(const std::string& bytes) {
    send(bytes);
    return read_reply();
  }

  void close() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  std::size_t wait_for(const std::string& marker) {
    read_until(marker);
    auto at = raw_.find(marker);
    if (at == std::string::npos) throw std::runtime_error("connection ended before " + marker);
    return at;
  }
  void wait_size(std::size_t n) {
    while (raw_.size() < n) {
      char buf[4096];
      auto got = socket_.read_some(boost::asio::buffer(buf));
      raw_.append(buf, got);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string raw_;
};

// An HTTP request text; `headers` are full lines without the line end.
inline std::string http_request(const std::string& method, const std::vector<std::string>& headers,
                                const std::string& body = {}, const std::string& target = "/mcp") {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

// The JSON messages carried by the "data:" lines of an event-stream body.
inline std::vector<Json> stream_messages(const std::string& body) {
  std::vector<Json> out;
  std::size_t pos = 0;
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    auto end = body.find('\n', pos);
    auto text = body.substr(pos + 6, end - pos - 6);
    if (!text.empty()) out.push_back(Json::parse(text));
    pos = end;
  }
  return out;
}

// An MCP server in this process, with the given settings, on an App of its own.
struct Server {
  InProcessApp env;
  McpServerHandle handle;
  explicit Server(ServerOptions options = {}) {
    auto started = start_mcp_server(*env.app, options);
    if (!started.handle) throw std::runtime_error(started.error);
    handle = *started.handle;
  }
  ~Server() { handle.server->stop(); }

  std::vector<std::string> headers(const std::string& session = {}) const {
    std::vector<std::string> h = {"Authorization: Bearer " + handle.token, "Host: localhost",
                                  "Accept: application/json, text/event-stream", "Content-Type: application/json"};
    if (!session.empty()) h.push_back("Mcp-Session-Id: " + session);
    return h;
  }
  std::string initialize() const {
    RawHttp http(handle.port);
    auto r = http.request(http_request("POST", headers(),
                                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                                       R"({"protocolVersion":"2025-11-25","capabilities":{},)"
                                       R"("clientInfo":{"name":"t","version":"1"}}})"));
    return r.header("mcp-session-id");
  }
  static std::string tool_call(const std::string& name, int id = 5) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}}}}.dump();
  }
  int ping(const std::string& session) const {
    RawHttp http(handle.port);
    return http.request(http_request("POST", headers(session), R"({"jsonrpc":"2.0","id":9,"method":"ping"})")).status;
  }
  std::string next_approval() {
    auto payload = env.desktop.wait_event("mcp-approval-requested", 10s);
    return payload ? Json::parse(*payload)["id"].get<std::string>() : std::string();
  }
};

}  // namespace brivane::testing
