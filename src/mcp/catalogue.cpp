// The table of agent tools. One entry per tool; see catalogue.hpp for how to add one.
#include "mcp/catalogue.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace brivane {

namespace {

// Guards both `fixed` and the list of extra tools, which must be read and changed together.
std::mutex extra_mutex;
bool fixed = false;
// Built on first use, so that a tool can be registered even while other files' static objects are
// still being set up.
std::vector<ToolEntry>& extra_tools() {
  static std::vector<ToolEntry> tools;
  return tools;
}

// Runs once, from the first tool_catalogue() call. An entry that names no place to run gets
// Runs::Worker from ToolEntry's default, so only the quick tools spell out Inline. The entries may
// stand in whatever order reads best, as they are sorted at the end.
std::vector<ToolEntry> build_catalogue() {
  std::vector<ToolEntry> tools = {
      {"browser_manage",
       "Control the workspace browser with safe navigation operations only: status, navigate, back, forward, and "
       "reload. Arbitrary JavaScript execution is not exposed.",
       &kBrowserParams, browser_manage, Runs::Inline},
      {"workspaces_list",
       "List brivane workspaces, their IDs and working directories. The currently selected workspace is marked active.",
       nullptr, workspaces_list, Runs::Inline},
      {"workspace_health",
       "Return a read-only health summary for one workspace: Git repositories and changes, running apps and recent "
       "error logs, terminal count, Kanban workload, DAVevaza status, and latest agent handoff.",
       &kMemorySpaceParams, workspace_health},
      {"git_manage",
       "Inspect and manage Git through the same backend as the brivane Git panel. Commit, delete_branch, pull, and "
       "push require approval in the brivane UI.",
       &kGitParams, git_manage},
      {"apps_manage",
       "Manage launchers in a workspace Apps tab, start or stop them, and inspect their captured stdout/stderr logs. "
       "Use list before mutating when IDs are unknown. Launcher commands run through PowerShell on Windows, so chain "
       "steps with `;` rather than `&&`.",
       &kAppsParams, run_apps_action},
      {"terminals_manage",
       "Inspect and control workspace terminal panes. It can add, rename or close panes, start a command in a new "
       "pane, and send text to an existing pane. Use list before targeting a pane.",
       &kTerminalsParams, terminals_manage},
      {"memory_status", "Return DAVevaza index status for a workspace.", &kMemorySpaceParams, memory_status},
      {"memory_search",
       "Search shared DAVevaza for relevant files, symbols, decisions, handoffs, and Kanban tasks. Prefer "
       "memory_context_for_task before broad filesystem search.",
       &kMemoryQueryParams, memory_search},
      {"memory_get_symbol",
       "Look up a code symbol by name and return its definition location, signature context, and freshness.",
       &kMemoryQueryParams, memory_get_symbol},
      {"memory_recent_changes",
       "Return recent Git commits and uncommitted paths for the workspace, alongside the current indexed commit.",
       &kMemorySpaceParams, memory_recent_changes},
      {"memory_context_for_task",
       "Build a compact, token-budgeted codebase context packet for a development task. Call this before scanning "
       "many files; verify freshness and fall back to files when evidence is insufficient.",
       &kMemoryContextParams, memory_context_for_task},
      {"memory_graph", "Get a focused knowledge-graph neighborhood for a symbol, file, decision, or concept.",
       &kMemoryQueryParams, memory_graph},
      {"memory_refresh", "Refresh the workspace DAVevaza index incrementally after code changes.", &kMemorySpaceParams,
       memory_refresh},
      {"memory_record_decision",
       "Record an architectural or implementation decision in shared memory, including its rationale.",
       &kMemoryRecordParams, memory_record_decision},
      {"memory_record_handoff",
       "Record an agent handoff with completed work, remaining work, risks, and suggested next action.",
       &kMemoryRecordParams, memory_record_handoff},
      {"memory_record_note", "Record a durable codebase note that should be shared with future agents.",
       &kMemoryRecordParams, memory_record_note},
      {"memory_mark_superseded", "Mark an outdated memory note as superseded by a replacement note.",
       &kMemorySupersedeParams, memory_mark_superseded},
  };
  {
    std::lock_guard lock(extra_mutex);
    // Set under the same lock as the copy below. A register_tool() on another thread thus either
    // gets its entry in before the copy or throws; without the shared lock, an entry could be
    // accepted and then never appear.
    fixed = true;
    for (auto& t : extra_tools()) tools.push_back(t);
  }
  // Plain byte order: "workspace_health" comes before "workspaces_list" because "_" is a smaller
  // byte than "s". Names have to be unique, since the sort keeps no order between equal ones and
  // find_tool() returns the first match.
  std::sort(tools.begin(), tools.end(), [](const ToolEntry& a, const ToolEntry& b) { return a.name < b.name; });
  return tools;
}

}  // namespace

void register_tool(ToolEntry entry) {
  std::lock_guard lock(extra_mutex);
  // Throws rather than ignoring the entry, so a registration that comes too late shows at once.
  // The lock is released as the exception leaves.
  if (fixed) throw std::logic_error("tool catalogue already in use");
  extra_tools().push_back(std::move(entry));
}

const std::vector<ToolEntry>& tool_catalogue() {
  // The language makes this initialisation happen once even when several threads arrive together;
  // the others wait for it. The list never changes afterwards, so it is read without a lock.
  static const std::vector<ToolEntry> tools = build_catalogue();
  return tools;
}

// Compares the exact name, case included. The pointer stays valid as long as the catalogue does,
// so callers may keep it. A lookup also builds the catalogue when it is the first use, which ends
// registration.
const ToolEntry* find_tool(std::string_view name) {
  for (const auto& t : tool_catalogue())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace brivane
