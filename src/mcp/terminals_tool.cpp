// terminals_manage: the agent lists, adds, renames and closes a space's terminal panes and types
// into their terminals. The tool edits the stored layout and titles; the front end's pane grid
// creates and shows the terminals from the change event.
#include <algorithm>

#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/space_loaders.hpp"
#include "shell/app.hpp"
#include "shell/store_locks.hpp"
#include "workspace/pty_manager.hpp"

namespace brivane {

namespace {

const char* const kTargetNotFound = "Target terminal not found. Call terminals_manage with action=list first.";
const char* const kTerminalNotFound = "Terminal not found.";

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Json optional_text(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Text that would do more than type characters: any control character but TAB (CR and LF run
// the line, Ctrl-C and Ctrl-D end what runs, ...).
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // char may be signed: without the cast, the bytes of a UTF-8 letter beyond ASCII would be
    // negative and count as control characters. With it, é is 0xC3 0xA9, both above 0x20.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t';
  });
}

// Nothing means the request was granted; otherwise the text is the refusal, which the callers
// return as the tool's error before they change anything.
std::optional<std::string> approve(App& app, const std::string& title, const std::string& detail) {
  return app.state<ApprovalBroker>().request(app, title, detail);
}

ToolOutcome list_terminals(const std::string& space_id, const Pane& layout, const std::vector<std::string>& ids) {
  Json terminals = Json::array();
  for (const auto& id : ids) {
    std::string title = "Terminal";
    auto stored = read_store_value(terminal_title_key(space_id, id));
    // A title that is missing or cannot be read leaves the default, so one bad entry does not fail
    // the list.
    if (stored.ok() && *stored.value) title = **stored.value;
    terminals.push_back(Json{{"id", id}, {"title", title}});
  }
  return json_tool_result(Json{{"layout", value_form(layout)}, {"terminals", terminals}});
}

// The ids come from the layout as read before any approval. They serve to pick the target and to
// refuse an unknown one early, without an approval request.
ToolOutcome add_terminal(App& app, const std::string& space_id, const Params& params,
                         const std::vector<std::string>& ids) {
  auto given = params.text("target_terminal_id");
  // Without a given target the last leaf in depth-first order is split. A decoded layout has at
  // least one leaf, so back() has something to return.
  std::string target = given ? *given : ids.back();
  if (!contains(ids, target)) return tool_error(kTargetNotFound);
  std::string direction = params.text("direction") == std::optional<std::string>("down") ? "v" : "h";
  auto title = trimmed(params.text("title").value_or(""));
  auto command = trimmed(params.text("initial_command").value_or(""));
  if (!command.empty()) {
    if (auto refused = approve(app, "Run terminal command", "Open a terminal and run: " + shown_text(command)))
      return tool_error(*refused);
  }

  // The layout may have changed during the approval: apply the split to what is stored now.
  auto lock = lock_store_key(layout_key(space_id));
  // The lock lives until the return, so no other holder of it can change the layout between this
  // read and the save.
  auto fresh = load_layout(space_id);
  if (!fresh.ok()) return tool_error(fresh.error);
  if (!contains(collect_terminal_ids(*fresh.value), target)) return tool_error(kTargetNotFound);
  auto new_id = new_item_id("terminal");
  auto layout = split_pane(*fresh.value, target, direction, new_id);
  // The title is stored before save_layout emits the change, so whoever looks it up on that event
  // finds it.
  if (!title.empty()) {
    if (auto err = write_store_value(terminal_title_key(space_id, new_id), title)) return tool_error(*err);
  }
  auto some = [](const std::string& t) { return t.empty() ? std::nullopt : std::optional<std::string>(t); };
  if (auto err = save_layout(app, space_id, layout, new_id, some(title), some(command))) return tool_error(*err);
  return json_tool_result(Json{{"createdTerminalId", new_id},
                               {"initialCommand", optional_text(command)},
                               {"layout", value_form(layout)},
                               {"title", optional_text(title)}});
}

ToolOutcome rename_terminal(App& app, const std::string& space_id, const std::string& id, const Params& params) {
  auto title = trimmed(params.text("title").value_or(""));
  auto key = terminal_title_key(space_id, id);
  // A blank title removes the entry, after which the list shows "Terminal" again; the event and
  // the answer then carry an empty title.
  auto err = title.empty() ? remove_store_value(key) : write_store_value(key, title);
  if (err) return tool_error(*err);
  if (auto emit = emit_ai_control_event(app, {"terminalTitle", space_id, nullptr, id, title, std::nullopt}))
    return tool_error(*emit);
  return json_tool_result(Json{{"terminalId", id}, {"title", title}});
}

// Approval comes before the lock, so other layout changes are not held up while it is pending; the
// layout is read afresh afterwards.
ToolOutcome close_terminal(App& app, const std::string& space_id, const std::string& id) {
  if (auto refused = approve(app, "Close terminal", "Close terminal " + shown_text(id) + " and stop its running process"))
    return tool_error(*refused);

  auto lock = lock_store_key(layout_key(space_id));
  auto fresh = load_layout(space_id);
  if (!fresh.ok()) return tool_error(fresh.error);
  // Checking against the leaves also rules out a split's id, for which remove_pane would drop a
  // whole subtree.
  if (!contains(collect_terminal_ids(*fresh.value), id)) return tool_error(kTerminalNotFound);
  auto rest = remove_pane(*fresh.value, id);
  // Removing the only terminal leaves no tree, so a new terminal with a fresh id takes its place
  // and the stored layout keeps at least one leaf.
  Pane layout = rest ? std::move(*rest) : Pane::terminal(new_item_id("terminal"));
  // This comes before the kill, so an error here leaves the process running and the layout as it
  // was.
  if (auto err = remove_store_value(terminal_title_key(space_id, id))) return tool_error(*err);
  kill_pty(app, id);
  if (auto err = save_layout(app, space_id, layout)) return tool_error(*err);
  return json_tool_result(Json{{"closedTerminalId", id}, {"layout", value_form(layout)}});
}

ToolOutcome send_input(App& app, const std::string& id, const Params& params) {
  auto input = params.text("input");
  if (!input || input->empty()) return invalid_params("input is required");
  bool submit = params.flag("submit").value_or(false);
  std::string bytes = *input;
  // A control character alone is enough to ask, since a line end inside the input runs the line
  // just as submit does. Other text without submit is typed with no request.
  if (submit || has_control(bytes)) {
    if (auto refused = approve(app, "Submit terminal input", "Send to terminal " + shown_text(id) + ": " + shown_text(bytes)))
      return tool_error(*refused);
  }
  if (submit) bytes += '\r';
  if (auto err = write_pty(app, id, bytes)) return tool_error(*err);
  return json_tool_result(Json{{"sent", true}, {"submitted", submit}, {"terminalId", id}});
}

}  // namespace

// The action must be set, as it is dereferenced without a test. Listing and adding work on the
// whole layout; the other actions need a terminal_id that is one of its leaves.
ToolOutcome terminals_manage(App& app, const Params& params) {
  auto action = *params.text("action");
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return tool_error(space.error);
  const std::string& space_id = *space.value;
  auto layout = load_layout(space_id);
  if (!layout.ok()) return tool_error(layout.error);
  auto ids = collect_terminal_ids(*layout.value);

  if (action == "list") return list_terminals(space_id, *layout.value, ids);
  if (action == "add") return add_terminal(app, space_id, params, ids);

  auto id = require_argument(params.text("terminal_id"), "terminal_id");
  if (!id.ok()) return invalid_params(id.error);
  if (!contains(ids, *id.value)) return tool_error(kTerminalNotFound);
  if (action == "rename") return rename_terminal(app, space_id, *id.value, params);
  if (action == "close") return close_terminal(app, space_id, *id.value);
  // Any action not matched above is handled as input.
  return send_input(app, *id.value, params);
}

}  // namespace brivane
