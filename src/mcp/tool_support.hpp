#pragma once
// What every agent tool is built from: the forms of a tool result, checks of required text
// arguments, item ids, the target space and its folder, the store files and the change event.
// All of it is synchronous and runs on the worker thread of the tool call.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivane {

class App;
struct Space;  // mcp/store_records.hpp

using Json = nlohmann::json;                 // objects keep their keys in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // records written in their declared field order

inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kMethodNotFound = -32601;

// A JSON-RPC error of the call: code and message, no data.
struct RpcError {
  int code = kInternalError;
  std::string message;
};

// The call result: one text item, marked as an error or not.
struct ToolResult {
  std::string text;
  bool is_error = false;
};

// What a tool body answers: its result, or a protocol error of the call.
using ToolOutcome = std::variant<ToolResult, RpcError>;

// A value or the text that says why there is none.
template <class T>
struct Result {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
  static Result fail(std::string text) { return Result{std::nullopt, std::move(text)}; }
};

// ---- result forms ------------------------------------------------------------------------------

// The value as JSON with two-space indentation; -32603 with the writer's message when it cannot
// be written.
ToolOutcome json_tool_result(const Json& value);
// A list of records written with two-space indentation, fields in declared order.
ToolOutcome pretty_list_tool_result(const OrderedJson& list);
// A record written in declared order, as a value of sorted keys.
Json sorted(const OrderedJson& record);
// A failed tool result carrying the text.
ToolOutcome tool_error(std::string text);
inline ToolOutcome tool_error_text(std::string text) { return tool_error(std::move(text)); }
// The protocol error -32602 with the message.
inline ToolOutcome invalid_params(std::string message) { return RpcError{kInvalidParams, std::move(message)}; }

// ---- argument checks ---------------------------------------------------------------------------

// The text trimmed; absent or blank fails with "<name> is required" (the caller answers a failed
// tool result with it).
Result<std::string> require_text(const std::optional<std::string>& text, std::string_view name);
// The same check; the caller answers its failure as the protocol error -32602
// (`invalid_params(result.error)`).
Result<std::string> require_argument(const std::optional<std::string>& text, std::string_view name);

// ---- small shared operations -------------------------------------------------------------------

std::string trimmed(std::string_view text);
std::string lower_case(std::string_view text);
// "<prefix>-<milliseconds since 1970>-<process-wide counter>"; the counter starts at 0.
std::string new_item_id(std::string_view prefix);
// Agent-given text as an approval detail shows it: control characters, DEL, U+0080-U+009F and the
// bidirectional formatting characters escaped ("\n", "\r", "\t", "\u{1b}", "\u{202e}"), so that a
// hidden line break or a reordering cannot make the prompt show other than what runs.
std::string shown_text(std::string_view text);
// "brivane-terminal-title-" + space id + "-" + pane id
std::string terminal_title_key(std::string_view space_id, std::string_view pane_id);

// ---- spaces and folders ------------------------------------------------------------------------

// The given space id (trimmed, checked against the stored spaces), else the active space.
Result<std::string> resolve_space_id(const std::optional<std::string>& space_id);
// The stored working directory of the space.
Result<std::string> resolve_workspace_dir(const std::string& space_id);
// The spaces list of "brivane-spaces"; a missing file gives an empty list.
Result<std::vector<Space>> load_spaces();
// The working directory of the stored space with exactly this id; none when no stored space has
// the id or the space has no directory.
Result<std::optional<std::string>> find_space(const std::string& space_id);

// ---- store files -------------------------------------------------------------------------------

// The entry's file as saved, or none when it is missing.
Result<std::optional<std::string>> read_store_text(std::string_view key);
// The entry's value as one text (it is stored as a JSON string), or none when its file is missing.
Result<std::optional<std::string>> read_store_value(std::string_view key);
// Writes the text encoded as a JSON string; nothing or the failure text.
std::optional<std::string> write_store_value(std::string_view key, std::string_view text);
// Deletes the entry's file; a missing file counts as deleted.
std::optional<std::string> remove_store_value(std::string_view key);

// ---- events ------------------------------------------------------------------------------------

struct AiControlEvent {
  std::string area;  // "git", "browser", "kanban", "terminals", "terminalTitle" or "apps"
  std::string space_id;
  Json data;
  std::optional<std::string> pane_id;
  std::optional<std::string> title;
  std::optional<std::string> command;
};

// Sends "ai-control-state-changed" to every page; nothing or the shell's error text.
std::optional<std::string> emit_ai_control_event(App& app, const AiControlEvent& event);

// Sends an event whose payload keeps the declared key order of its record.
void emit_record(App& app, const std::string& name, const OrderedJson& payload);

}  // namespace brivane
