#pragma once
// The protocol handler of one MCP session: introduces the server at initialize, lists the tools
// and routes each tool call by name to its body.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brivane {

class App;

// Protocol versions the server can speak; the first answer offers kOfferedProtocolVersion unless
// the client asks for another known one.
bool known_protocol_version(std::string_view version);
inline constexpr const char* kOfferedProtocolVersion = "2025-11-25";

class AiControlServer {
 public:
  explicit AiControlServer(App& app) : app_(app) {}

  // True for calls of tools that may wait or run long: the transport runs those on the tool
  // pool, every other request inline.
  static bool runs_tool(const nlohmann::json& request);

  // For a tool call that cannot run (unknown tool, task-based, arguments that do not fit): its
  // error answer, found without running anything. Nothing for a call that can run.
  std::optional<nlohmann::json> refuse_call(const nlohmann::json& request) const;

  // The JSON-RPC response to one request (an object with "id"); runs tool bodies synchronously.
  nlohmann::json handle_request(const nlohmann::json& request);

  // The protocol version agreed at initialize (empty before).
  const std::string& protocol_version() const { return protocol_version_; }

  // The server information given at initialize, for the version the client asked for.
  static nlohmann::json get_info(std::string_view requested_version);

 private:
  nlohmann::json call_tool(const nlohmann::json& params, bool& failed, int& code, std::string& message) const;
  // The tool and decoded arguments of a call, or the refusal's code and message.
  struct Prepared;
  static Prepared prepare(const nlohmann::json& params);

  App& app_;
  std::string protocol_version_;
};

}  // namespace brivane
