// The MCP endpoint as any local process meets it: raw bytes on a connection to the real server on
// loopback (HTTP parsing, the guards, the transport and the JSON-RPC reader). In the input,
// "@TOKEN@" stands for the server's bearer token, "@SESSION@" for the id of a live session and
// "@PORT@" for the port, so that the fuzzer gets past the guards. Every answer is HTTP, and the
// server answers a well-formed request after each input.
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

std::string headers() {
  return "Authorization: Bearer " + server->token + "\r\nHost: 127.0.0.1:" + std::to_string(server->port) +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
}

std::string post(const std::string& extra, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\n" + headers() + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string new_session() {
  auto reply = fuzz::loopback_exchange(server->port, post("", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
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

  std::string reply = fuzz::loopback_exchange(server->port, bytes, std::chrono::milliseconds(300));
  FUZZ_CHECK(reply.empty() || reply.starts_with("HTTP/1.1 "), reply.substr(0, 200));

  // The server is still there and the session still answers (a DELETE may have ended it).
  auto ping = fuzz::loopback_exchange(server->port, post("Mcp-Session-Id: " + session_id + "\r\n", R"({"jsonrpc":"2.0","id":7,"method":"ping"})"),
                       std::chrono::seconds(10));
  if (ping.starts_with("HTTP/1.1 404")) {
    session_id = new_session();
    return 0;
  }
  FUZZ_CHECK(ping.starts_with("HTTP/1.1 200") && ping.find(R"("id":7)") != std::string::npos &&
                 ping.find(R"("result":{})") != std::string::npos, ping);
  return 0;
}
