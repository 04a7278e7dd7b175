// The agent's bearings: workspaces_list (the stored spaces and the one the user has active) and
// workspace_health (one space's repositories, launchers, board, terminals and code memory in one
// answer). Neither changes anything but what reading a board creates.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "mcp/catalogue.hpp"
#include "mcp/space_loaders.hpp"
#include "mcp/store_records.hpp"
#include "mcp/workspace_tools.hpp"
#include "memory/memory_services.hpp"
#include "workspace/git.hpp"
#include "workspace/git_json.hpp"
#include "workspace/launched_apps.hpp"

namespace brivane {

namespace {

constexpr size_t kRecentErrorLines = 20;
// Repositories whose status is read at once: each read is a few git runs that mostly wait on the
// disk and on process start-up.
constexpr size_t kStatusThreads = 8;

// The entry carries either "status" or "error" beside the repository, so one repository that
// cannot be read still appears in the list with its reason.
Json summarize_repository(const GitRepository& repository) {
  Json entry{{"repository", sorted(to_json(repository))}};
  auto status = git_status(repository.path);
  if (status.ok())
    entry["status"] = to_sorted_json(status.value());
  else
    entry["error"] = status.error();
  return entry;
}

// Every repository's entry, in the order found, read on up to kStatusThreads threads.
Json summarize_repositories(const std::vector<GitRepository>& repositories) {
  // Sized in full before any thread starts. Each thread then writes only to the slots it has
  // claimed, so no lock is needed, and the results keep the order of the repositories whichever
  // thread finishes first.
  std::vector<Json> entries(repositories.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment claims an index for one thread alone. Threads keep claiming until the
    // indexes run out, so a slow repository occupies one thread while the others go on with the
    // rest.
    for (size_t i; (i = next++) < repositories.size();) {
      try {
        // An exception that left a helper thread's function would end the whole process, so it is
        // caught here and becomes this repository's error entry.
        entries[i] = summarize_repository(repositories[i]);
      } catch (const std::exception& e) {
        entries[i] = Json{{"repository", sorted(to_json(repositories[i]))}, {"error", e.what()}};
      }
    }
  };
  {
    // The helpers live in a block of their own because a jthread joins when destroyed. Leaving the
    // block therefore waits for them all, and only then are the entries read and the captured
    // locals free to go.
    std::vector<std::jthread> helpers;
    // Counting starts at 1 because the calling thread works too. Three repositories start two
    // helpers, twenty start seven, and one or none starts no helper at all.
    for (size_t t = 1; t < std::min(repositories.size(), kStatusThreads); ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: this one takes what is left
      }
    }
    work();
  }
  Json git = Json::array();
  for (auto& entry : entries) git.push_back(std::move(entry));
  return git;
}

Json summarize_launcher(App& app, const LauncherApp& launcher, const std::vector<std::string>& running) {
  bool is_running = std::find(running.begin(), running.end(), launcher.id) != running.end();
  return Json{{"id", launcher.id},
              {"name", launcher.name},
              {"recentErrors", recent_error_lines(get_app_log(app, launcher.id), kRecentErrorLines)},
              {"running", is_running}};
}

Json kanban_summary(const std::string& space_id) {
  auto board = load_board(space_id);
  // A board that cannot be loaded is shown as null, which keeps it apart from an empty board with
  // its counts of 0.
  if (!board.ok()) return nullptr;
  size_t tasks = 0, high = 0;
  for (const auto& column : board.value->columns)
    for (const auto& task : column.tasks) {
      ++tasks;
      // The comparison adds 1 for a high-priority task and 0 for any other.
      high += task.priority == Priority::High;
    }
  return Json{{"columns", board.value->columns.size()}, {"highPriority", high}, {"tasks", tasks}};
}

Json terminals_summary(const std::string& space_id) {
  std::vector<std::string> ids;
  // A layout that fails to load leaves the list empty, so the section then reads as a count of 0.
  if (auto layout = load_layout(space_id); layout.ok()) ids = collect_terminal_ids(*layout.value);
  return Json{{"count", ids.size()}, {"ids", ids}};
}

}  // namespace

bool is_error_log_line(std::string_view line) {
  // The words are looked for anywhere in the line, not as whole words, so "0 errors" counts as an
  // error line as well.
  std::string lower = lower_ascii(line);
  for (const char* word : {"error", "fatal", "panic", "exception", "failed"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::vector<std::string> recent_error_lines(std::string_view log, size_t most) {
  // The pieces are views into the log, so the text behind it must outlive this loop and the scan
  // below. Only the lines that are kept get copied.
  std::vector<std::string_view> lines;
  while (!log.empty()) {
    size_t nl = log.find('\n');
    // Without a further line feed, nl is npos and the piece runs to the end of the log. A carriage
    // return there stays, as no line feed follows it.
    std::string_view line = log.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Steps past the line feed as well, so "a\n\nb" gives "a", "" and "b", while "a\n" leaves
    // nothing and gives only "a".
    log.remove_prefix(nl == std::string_view::npos ? log.size() : nl + 1);
  }
  std::vector<std::string> kept;
  // Scans from the end so that it can stop once enough lines are found. With most = 2 and error
  // lines e1, e2, e3 it collects e3, e2, and the reversal returns e2, e3.
  for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < most; ++it)
    if (is_error_log_line(*it)) kept.emplace_back(*it);
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  // Touches only A to Z, so the result does not depend on the locale and the bytes of multi-byte
  // UTF-8 characters stay intact.
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

ToolOutcome workspaces_list(App&, const Params&) {
  auto spaces = load_spaces();
  if (!spaces.ok()) return tool_error(spaces.error);
  // The active id is reported as stored, even when no listed space bears it; an unreadable value is
  // no active space.
  Json active = nullptr;
  if (auto stored = read_store_value("brivane-active-space"); stored.ok() && *stored.value) active = **stored.value;
  Json listed = Json::array();
  for (const auto& space : *spaces.value) listed.push_back(value_form(space));
  return json_tool_result(Json{{"activeSpaceId", active}, {"workspaces", listed}});
}

// The space and its folder are needed by the sections below, so a failure in finding either one
// ends the call with an error result.
ToolOutcome workspace_health(App& app, const Params& params) {
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return tool_error(space.error);
  const std::string& space_id = *space.value;
  auto workdir = resolve_workspace_dir(space_id);
  if (!workdir.ok()) return tool_error(workdir.error);
  // From here on a failure only empties its own section.
  Json git = Json::array();
  if (auto repositories = git_find_repositories(*workdir.value); repositories.ok()) git = summarize_repositories(repositories.value());

  Json apps = Json::array();
  if (auto launchers = load_launchers(space_id); launchers.ok()) {
    // Read once before the loop, so all launchers are compared with the same list of running apps.
    auto running = list_running_apps(app);
    for (const auto& launcher : *launchers.value) apps.push_back(summarize_launcher(app, launcher, running));
  }

  // Both stay null when the space's index cannot be opened. Once it is open they are filled
  // independently, so a failed status read does not hide the latest handoff note.
  Json memory_status = nullptr, latest_handoff = nullptr;
  if (auto index = MemoryRegistry::open_space(app, space_id, *workdir.value)) {
    if (auto status = memory::read_index_status(*index)) memory_status = sorted(memory::status_json(*status));
    if (auto notes = memory::list_notes(*index, std::string("handoff"), 1); notes && !notes->empty())
      latest_handoff = sorted(memory::note_json(notes->front()));
  }

  return json_tool_result(Json{{"apps", apps},
                               {"git", git},
                               {"kanban", kanban_summary(space_id)},
                               {"latestHandoff", latest_handoff},
                               {"memory", memory_status},
                               {"spaceId", space_id},
                               {"terminals", terminals_summary(space_id)},
                               {"workdir", *workdir.value}});
}

}  // namespace brivane
