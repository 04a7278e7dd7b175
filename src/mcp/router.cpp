// The protocol handler: initialize, ping, the tool list and tool calls; every other method is
// answered as the protocol's generic requests are.
#include "mcp/router.hpp"

#include <array>

#include "mcp/catalogue.hpp"

namespace brivane {

namespace {

using J = nlohmann::json;

// Only an exact text match counts as known, and initialize repeats a known version back to the
// client. Session::open_stream compares the agreed version as text, which follows date order only
// while entries keep the year-month-day form.
constexpr std::array<const char*, 5> kKnownVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                       "2026-07-28"};

// Sent with every initialize answer. The literals join into one string, so each ends with a space.
// Clients take the tool names from this text, so they have to match the catalogue's.
const char* const kInstructions =
    "Control the local brivane desktop application. Use workspace_health when the user asks for overall project "
    "state or diagnostics. Before broad file search or reading many files, call memory_context_for_task for compact "
    "shared codebase context; use its source paths and freshness, and fall back to direct files when evidence is "
    "insufficient. Refresh memory after material code changes. Record durable decisions and a structured handoff "
    "after substantial work. Use git_manage for structured Git operations and browser_manage only for safe browser "
    "navigation. List workspaces before targeting an unknown space. Read lists/boards before destructive changes. "
    "App logs are captured stdout/stderr from launchers in the Apps tab.";

// The id goes back with the JSON type it came in, so a client that sent the number 7 does not get
// the string "7".
J success(const J& id, J result) { return J{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

J failure(const J& id, int code, std::string message) {
  return J{{"jsonrpc", "2.0"}, {"id", id}, {"error", J{{"code", code}, {"message", std::move(message)}}}};
}

// Built once, at the first call. Requests of a session may run side by side, and a function-local
// static is initialized by one thread while others wait.
const J& tools_list_result() {
  static const J result = [] {
    J tools = J::array();
    for (const auto& t : tool_catalogue())
      tools.push_back(J{{"name", t.name}, {"description", t.description}, {"inputSchema", input_schema(t.params)}});
    return J{{"tools", std::move(tools)}};
  }();
  return result;
}

}  // namespace

bool known_protocol_version(std::string_view version) {
  for (const char* v : kKnownVersions)
    if (version == v) return true;
  return false;
}

// Looks at the request before it is checked, so every lookup tests the type first. A malformed
// call counts as inline: a numeric name gives false here, and prepare() then words the error.
bool AiControlServer::runs_tool(const nlohmann::json& request) {
  auto it = request.find("method");
  if (it == request.end() || !it->is_string() || it->get_ref<const std::string&>() != "tools/call") return false;
  auto params = request.find("params");
  if (params == request.end() || !params->is_object()) return false;
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) return false;
  const ToolEntry* tool = find_tool(name->get_ref<const std::string&>());
  return tool && tool->runs == Runs::Worker;
}

// Asked for "2025-03-26", it answers the same; asked for "2020-01-01" or nothing, it answers
// kOfferedProtocolVersion.
nlohmann::json AiControlServer::get_info(std::string_view requested_version) {
  std::string version = known_protocol_version(requested_version) ? std::string(requested_version)
                                                                  : std::string(kOfferedProtocolVersion);
  return J{{"protocolVersion", version},
           {"capabilities", J{{"tools", J::object()}}},
           {"serverInfo", J{{"name", "brivane"}, {"version", "0.1.0"}}},
           {"instructions", kInstructions}};
}

// Needs an "id" and a string "method", else the accessors throw. Both are references into the
// request, which has to outlive the call.
nlohmann::json AiControlServer::handle_request(const nlohmann::json& request) {
  const J& id = request.at("id");
  const std::string& method = request.at("method").get_ref<const std::string&>();
  static const J empty_params = J::object();
  auto pit = request.find("params");
  // Params that are missing or not an object act as an empty object, so a tools/call with a list
  // as params ends in "missing field `name`".
  const J& params = pit != request.end() && pit->is_object() ? *pit : empty_params;

  if (method == "initialize") {
    std::string requested;
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) requested = v->get<std::string>();
    // The client's information is not used by any tool, so none of it is kept: a client could
    // otherwise park megabytes in every session.
    J info = get_info(requested);
    // The one write to the handler's state, which is why Session::answer_inline takes its handler
    // lock for initialize only. The version has to be read before info is moved into the answer.
    protocol_version_ = info["protocolVersion"].get<std::string>();
    return success(id, std::move(info));
  }
  if (method == "ping") return success(id, J::object());
  if (method == "tools/list") return success(id, tools_list_result());
  if (method == "tools/call") {
    // Set for refused calls and RpcError outcomes. A tool that reports its own failure still gives
    // a result, with isError true.
    bool failed = false;
    int code = 0;
    std::string message;
    J result = call_tool(params, failed, code, message);
    if (failed) return failure(id, code, std::move(message));
    return success(id, std::move(result));
  }
  // Only tools are announced as a capability, yet a client that asks for these lists gets a valid
  // empty one instead of an error.
  if (method == "completion/complete") return success(id, J{{"completion", J{{"values", J::array()}}}});
  if (method == "prompts/list") return success(id, J{{"prompts", J::array()}});
  if (method == "resources/list") return success(id, J{{"resources", J::array()}});
  if (method == "resources/templates/list") return success(id, J{{"resourceTemplates", J::array()}});
  return failure(id, kMethodNotFound, method);
}

// A null tool marks a refusal, explained by code and message; otherwise params holds the decoded
// arguments.
struct AiControlServer::Prepared {
  const ToolEntry* tool = nullptr;
  std::optional<Params> params;
  int code = 0;
  std::string message;
};

// Shared by refuse_call() and call_tool(), so both refuse the same calls with the same words. It
// runs no tool.
AiControlServer::Prepared AiControlServer::prepare(const nlohmann::json& params) {
  Prepared p;
  // Moves p out, so p must not be used after a refusal. Its tool is still null then, since that is
  // set only after the last check.
  auto refuse = [&p](int code, std::string message) {
    p.code = code;
    p.message = std::move(message);
    return std::move(p);
  };
  auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string())
    return refuse(kInvalidParams, name_it == params.end() ? "missing field `name`"
                                                          : "invalid type: expected a string for `name`");
  const ToolEntry* tool = find_tool(name_it->get_ref<const std::string&>());
  // Asked only of a tool that exists: an unknown name with a "task" is answered "tool not found".
  if (tool && params.contains("task")) return refuse(kInvalidParams, "Tool does not support task-based invocation");
  if (!tool) return refuse(kInvalidParams, "tool not found");

  static const J no_arguments = J::object();
  auto args_it = params.find("arguments");
  // Null arguments count as none, so a tool whose fields are all optional can be called either
  // way.
  const J& arguments = args_it == params.end() || args_it->is_null() ? no_arguments : *args_it;
  // A list is reported as "sequence" and other types by the JSON library's name: 5 gives "invalid
  // type: number, expected a map".
  if (!arguments.is_object())
    return refuse(kInvalidParams, "failed to deserialize parameters: invalid type: " +
                                      std::string(arguments.is_array() ? "sequence" : arguments.type_name()) +
                                      ", expected a map");
  auto decoded = decode_params(tool->params, arguments);
  if (!decoded.ok()) return refuse(kInvalidParams, "failed to deserialize parameters: " + decoded.error);
  p.tool = tool;
  p.params = std::move(decoded.value);
  return p;
}

// Keeps nothing of what it decoded, so a call that passes is decoded again in call_tool().
std::optional<nlohmann::json> AiControlServer::refuse_call(const nlohmann::json& request) const {
  static const J empty_params = J::object();
  auto pit = request.find("params");
  auto prepared = prepare(pit != request.end() && pit->is_object() ? *pit : empty_params);
  if (prepared.tool) return std::nullopt;
  return failure(request.at("id"), prepared.code, std::move(prepared.message));
}

// The code and message mean something only when failed is set; the returned value is then null.
nlohmann::json AiControlServer::call_tool(const nlohmann::json& params, bool& failed, int& code,
                                          std::string& message) const {
  auto prepared = prepare(params);
  if (!prepared.tool) {
    failed = true;
    code = prepared.code;
    message = std::move(prepared.message);
    return J();
  }
  ToolOutcome outcome;
  // A standard exception from a tool body becomes an internal error for this one call and takes
  // the same path as a returned RpcError.
  try {
    outcome = prepared.tool->body(app_, *prepared.params);
  } catch (const std::exception& e) {
    outcome = RpcError{kInternalError, e.what()};
  }
  if (auto* err = std::get_if<RpcError>(&outcome)) {
    failed = true;
    code = err->code;
    message = err->message;
    return J();
  }
  auto& result = std::get<ToolResult>(outcome);
  return J{{"content", J::array({J{{"type", "text"}, {"text", std::move(result.text)}}})}, {"isError", result.is_error}};
}

}  // namespace brivane
