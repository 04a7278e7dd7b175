// apps_manage: the agent lists, adds, changes and removes a space's app launchers, and starts,
// stops and reads the apps launched from them, through the same process operations as the Apps
// tool, so an app started here shows there with its live log.
#include <optional>

#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/space_loaders.hpp"
#include "shell/app.hpp"
#include "shell/store_locks.hpp"
#include "shell/text_utf8.hpp"
#include "workspace/launched_apps.hpp"

namespace brivane {

namespace {

const char* const kNotFound = "Launcher not found. Call apps_manage with action=list first.";
const char* const kChanged = "The workspace changed while waiting for approval. Read it again and retry.";
constexpr std::uint64_t kDefaultTail = 120, kMaxTail = 500;

// The trimmed text, or null when it is missing or blank, so that callers treat a blank argument as
// one not given.
std::optional<std::string> some_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = trimmed(*text);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// Writes the whole list, not just the changed entry, so `apps` must come from a load made under
// the same store lock. `key` names the launcher's field in the answer ("created", "updated" or
// "removed").
ToolOutcome saved(App& app, const std::string& space_id, const std::vector<LauncherApp>& apps, const char* key,
                  const LauncherApp& launcher) {
  if (auto err = save_launchers(app, space_id, apps)) return tool_error(*err);
  return json_tool_result(Json{{"apps", value_form(apps)}, {key, value_form(launcher)}});
}

ToolOutcome add_launcher(App& app, const std::string& space_id, const Params& params) {
  // Held until the function returns, so that load, change and save are one step and no other
  // holder of this key can write in between.
  auto lock = lock_store_key(launchers_key(space_id));
  auto apps = load_launchers(space_id);
  if (!apps.ok()) return tool_error(apps.error);
  auto command = require_argument(params.text("command"), "command");
  if (!command.ok()) return invalid_params(command.error);
  // A missing or blank name falls back to the command: command "npm start" alone gives a launcher
  // named "npm start".
  LauncherApp launcher{new_item_id("app"), some_text(params.text("name")).value_or(*command.value), *command.value};
  apps.value->push_back(launcher);
  return saved(app, space_id, *apps.value, "created", launcher);
}

ToolOutcome update_launcher(App& app, const std::string& space_id, const Params& params) {
  auto lock = lock_store_key(launchers_key(space_id));
  auto apps = load_launchers(space_id);
  if (!apps.ok()) return tool_error(apps.error);
  auto at = find_launcher(*apps.value, params.text("app_id"), params.text("name"));
  if (!at) return tool_error(kNotFound);
  // A reference into the loaded list: the edits below change the very list that saved() writes.
  auto& launcher = (*apps.value)[*at];
  // `name` goes to the lookup above as well as into the record here. A blank name or command
  // leaves the stored value as it was.
  if (auto name = some_text(params.text("name"))) launcher.name = *name;
  if (auto command = some_text(params.text("command"))) launcher.command = *command;
  return saved(app, space_id, *apps.value, "updated", launcher);
}

// After an approval wait: the launcher as stored now, still the one the user approved.
Result<std::pair<std::vector<LauncherApp>, size_t>> reload_approved(const std::string& space_id, const LauncherApp& approved,
                                                                   bool command_shown) {
  using R = Result<std::pair<std::vector<LauncherApp>, size_t>>;
  // Looked up by id alone, since the position found before the wait may have shifted.
  // `command_shown` says whether the prompt showed the command. If it changed from "npm start" to
  // "npm test" during the wait, a start fails with kChanged, while a removal, whose prompt showed
  // only the name, goes on.
  auto apps = load_launchers(space_id);
  if (!apps.ok()) return R::fail(apps.error);
  auto at = find_launcher(*apps.value, approved.id, std::nullopt);
  if (!at) return R::fail(kNotFound);
  const auto& now = (*apps.value)[*at];
  if (now.name != approved.name || (command_shown && now.command != approved.command)) return R::fail(kChanged);
  return R{std::pair{std::move(*apps.value), *at}, {}};
}

ToolOutcome remove_launcher(App& app, const std::string& space_id, const LauncherApp& launcher) {
  // Asked before the store lock is taken: the wait may be long, and other changes to the launchers
  // must not be held up by it. That is why the list is loaded again afterwards.
  if (auto refused = app.state<ApprovalBroker>().request(app, "Remove app launcher",
                                                         "Remove launcher '" + shown_text(launcher.name) + "' from this workspace"))
    return tool_error(*refused);
  auto lock = lock_store_key(launchers_key(space_id));
  auto fresh = reload_approved(space_id, launcher, false);
  if (!fresh.ok()) return tool_error(fresh.error);
  auto& [apps, at] = *fresh.value;
  // Copied before the erase, which would leave a reference into the list pointing at another
  // launcher or past the end.
  LauncherApp removed = apps[at];
  apps.erase(apps.begin() + static_cast<std::ptrdiff_t>(at));
  remove_app(app, removed.id);
  return saved(app, space_id, apps, "removed", removed);
}

ToolOutcome start_launcher(App& app, const std::string& space_id, const LauncherApp& launcher) {
  if (auto refused = app.state<ApprovalBroker>().request(
          app, "Run app launcher", "Run '" + shown_text(launcher.name) + "': " + shown_text(launcher.command)))
    return tool_error(*refused);
  // What runs is what the user approved, as stored now.
  auto fresh = reload_approved(space_id, launcher, true);
  if (!fresh.ok()) return tool_error(fresh.error);
  auto folder = find_space(space_id);
  if (!folder.ok()) return tool_error(folder.error);
  // Stays null when the space has no folder or an empty one.
  std::optional<std::string> cwd;
  if (*folder.value && !folder.value->value().empty()) cwd = **folder.value;
  if (auto err = launch_app(app, launcher.id, launcher.command, cwd)) return tool_error(*err);
  return json_tool_result(Json{{"started", value_form(launcher)}});
}

// The log's lines: split at line feeds (a carriage return before one belongs to the break), the
// text after the last one a line of its own.
std::vector<std::string_view> log_lines(std::string_view log) {
  // The lines are views into `log`, so the caller must keep the text alive while using them.
  // "a\r\nb" gives "a" and "b"; "a\n" gives just "a", as nothing is left after the break; empty
  // text gives no lines.
  std::vector<std::string_view> lines;
  while (!log.empty()) {
    auto nl = log.find('\n');
    auto line = log.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Takes the line and its break off the front, so each round shortens the text and the loop
    // ends.
    log.remove_prefix(nl == std::string_view::npos ? log.size() : nl + 1);
  }
  return lines;
}

ToolOutcome launcher_logs(App& app, const LauncherApp& launcher, const Params& params) {
  // Keeps the text that the views in `kept` point into, so it must outlive them.
  auto log = get_app_log(app, launcher.id);
  auto query = params.text("query");
  std::optional<std::string> lowered;
  if (query) lowered = lower_unicode(*query);
  std::vector<std::string_view> kept;
  for (auto line : log_lines(log))
    if (!lowered || lowered->empty() || lower_unicode(line).find(*lowered) != std::string::npos) kept.push_back(line);
  // The limit counts lines that passed the query, since filtering comes first. No value gives 120,
  // 0 becomes 1 and 9000 becomes 500.
  auto limit = std::clamp<std::uint64_t>(params.count("tail_lines").value_or(kDefaultTail), 1, kMaxTail);
  // With 300 lines kept and a limit of 120, `first` is 180 and the newest 120 are returned; with
  // 50 kept it is 0 and all are returned.
  size_t first = kept.size() > limit ? kept.size() - static_cast<size_t>(limit) : 0;
  std::string text;
  for (size_t i = first; i < kept.size(); ++i) {
    if (i > first) text += '\n';
    text += kept[i];
  }
  return json_tool_result(Json{{"app", value_form(launcher)},
                               {"log", text},
                               {"query", lowered ? Json(*lowered) : Json(nullptr)},
                               {"returnedLines", kept.size() - first}});
}

}  // namespace

ToolOutcome run_apps_action(App& app, const Params& params) {
  // Read without a check: the arguments must have been decoded, with an action present, before
  // this runs.
  auto action = *params.text("action");
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return tool_error(space.error);
  const std::string& space_id = *space.value;
  // Add and update leave before the load below because they load the list themselves, under the
  // store lock.
  if (action == "add") return add_launcher(app, space_id, params);
  if (action == "update") return update_launcher(app, space_id, params);

  auto apps = load_launchers(space_id);
  if (!apps.ok()) return tool_error(apps.error);
  if (action == "list")
    return json_tool_result(Json{{"apps", value_form(*apps.value)}, {"runningAppIds", list_running_apps(app)}});

  auto at = find_launcher(*apps.value, params.text("app_id"), params.text("name"));
  if (!at) return tool_error(kNotFound);
  // A copy, to be compared after an approval wait with what is stored by then.
  const LauncherApp launcher = (*apps.value)[*at];
  if (action == "remove") return remove_launcher(app, space_id, launcher);
  if (action == "start") return start_launcher(app, space_id, launcher);
  if (action == "logs") return launcher_logs(app, launcher, params);
  // Reached by every action not matched above, so a new action needs its own branch before this
  // line.
  stop_app(app, launcher.id);
  return json_tool_result(Json{{"stopped", value_form(launcher)}});
}

}  // namespace brivane
