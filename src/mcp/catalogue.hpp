#pragma once
// The tool catalogue: every agent tool the server offers, with its description, parameter record
// and body.
//
// To add a tool:
//   1. write its body in src/mcp/<tool>_tool.cpp: `ToolOutcome <tool>(App&, const Params&)`,
//      declared in the list below;
//   2. add one entry to the table in catalogue.cpp (name, description, parameter record, body,
//      and where the body runs: Inline only for bodies that do nothing but read or write a few
//      store files; Worker for everything that may wait for approval or run processes, git or
//      indexing).
// The router lists the tools sorted by name, publishes each record's generated schema and
// decodes every call's arguments before the body runs.
#include <string>
#include <string_view>
#include <vector>

#include "mcp/params.hpp"
#include "mcp/tool_support.hpp"

namespace brivane {

class App;

using ToolBody = ToolOutcome (*)(App& app, const Params& params);

// Where a tool body runs. Inline: on the network worker that read the request, answered in the
// same write. Worker: on the growing tool pool, so that waiting (up to two minutes for an
// approval) holds no network worker and no other session's call.
enum class Runs { Inline, Worker };

struct ToolEntry {
  std::string name;
  std::string description;
  const ParamRecord* params;  // null: the tool reads no arguments
  ToolBody body;
  Runs runs = Runs::Worker;
};

// The tool bodies.
ToolOutcome browser_manage(App& app, const Params& params);  // browser_tool.cpp
ToolOutcome workspaces_list(App& app, const Params& params);  // workspace_tools.cpp
ToolOutcome workspace_health(App& app, const Params& params);
ToolOutcome terminals_manage(App& app, const Params& params);  // terminals_tool.cpp
ToolOutcome git_manage(App& app, const Params& params);        // git_tool.cpp
ToolOutcome run_apps_action(App& app, const Params& params);   // apps_tool.cpp
ToolOutcome memory_status(App& app, const Params& params);    // memory_tools.cpp
ToolOutcome memory_search(App& app, const Params& params);
ToolOutcome memory_get_symbol(App& app, const Params& params);
ToolOutcome memory_recent_changes(App& app, const Params& params);
ToolOutcome memory_context_for_task(App& app, const Params& params);
ToolOutcome memory_graph(App& app, const Params& params);
ToolOutcome memory_refresh(App& app, const Params& params);
ToolOutcome memory_record_decision(App& app, const Params& params);
ToolOutcome memory_record_handoff(App& app, const Params& params);
ToolOutcome memory_record_note(App& app, const Params& params);
ToolOutcome memory_mark_superseded(App& app, const Params& params);

// Adds a tool beside those of the table. Only before the catalogue is first read (it is fixed
// from then on); tests and benchmarks add tools that wait, for example for an approval.
void register_tool(ToolEntry entry);

// Every tool, sorted by name (ascending byte order).
const std::vector<ToolEntry>& tool_catalogue();
// The tool of exactly this name, or null.
const ToolEntry* find_tool(std::string_view name);

}  // namespace brivane
