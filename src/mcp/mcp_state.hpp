#pragma once
// McpServerState (the running MCP server, if any) and ApprovalBroker (pending approvals).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivane {

class McpServer;  // mcp/server.hpp

struct McpServerHandle {
  std::string token;  // 64 lower-case hex characters
  std::uint16_t port = 0;
  std::shared_ptr<McpServer> server;  // stopping the server ends its task
};

struct McpServerState {
  std::mutex mutex;
  std::optional<McpServerHandle> handle;
};

struct ApprovalBroker {
  std::mutex mutex;
  // approval id -> the one-shot reply (true: approved)
  std::map<std::string, std::function<void(bool)>> pending;
};

}  // namespace brivane
