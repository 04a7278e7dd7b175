#pragma once
// McpServerState (the running MCP server, if any) and ApprovalBroker (pending approvals): two of
// the shell's managed singletons, both owned by the agent control server.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivane {

class App;
class McpServer;  // mcp/server.hpp

// The record of a running server.
struct McpServerHandle {
  std::string token;  // 64 lower-case hex characters, new at every start
  std::uint16_t port = 0;
  std::shared_ptr<McpServer> server;  // stop() ends the server task

  // "http://127.0.0.1:<port>/mcp"
  std::string endpoint() const;
};

struct McpServerState {
  std::mutex mutex;
  std::optional<McpServerHandle> handle;  // none: the server is off

  // Called under `mutex` with each handle that is stored. Unset in the program; the headless
  // test host sets it to hand the token to its tests.
  std::function<void(const McpServerHandle&)> on_started;

  // Stores a freshly started server's handle (the caller holds `mutex`).
  void keep(McpServerHandle started) {
    handle = std::move(started);
    if (on_started) on_started(*handle);
  }
};

// Test host only: writes each new token to the file at `path` (mode 0600).
void write_token_file_on_start(McpServerState& state, std::string path);

// Pending approvals: each waiting request under its id, with its one-shot yes/no reply.
class ApprovalBroker {
 public:
  explicit ApprovalBroker(std::chrono::milliseconds limit = std::chrono::seconds(120)) : limit_(limit) {}

  // Emits "mcp-approval-requested" and blocks until the answer or the time limit. Nothing when
  // approved, else the failure text ("The user rejected this action", "Approval timed out").
  std::optional<std::string> request(App& app, const std::string& title, const std::string& detail);

  // Delivers an answer; true when a request with this id was waiting and took it.
  bool resolve(const std::string& id, bool approved);
  // Ends the wait of this request without an answer (its call was cancelled); later answers to
  // the id are refused.
  void withdraw(const std::string& id);

  std::size_t pending_count();

 private:
  struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<bool> answer;
    bool gave_up = false;
    bool withdrawn = false;
  };
  std::mutex mutex_;  // held only to insert or remove an entry, never while waiting or sending
  std::map<std::string, std::shared_ptr<Reply>> pending_;
  std::chrono::milliseconds limit_;
};

}  // namespace brivane
