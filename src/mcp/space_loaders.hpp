#pragma once
// A space's layout, launchers and board as the agent tools read them: the store files and the
// board file decoded strictly into their records. Shared by the health, terminals, apps and kanban
// tools.
#include <string>
#include <vector>

#include "mcp/store_records.hpp"

namespace brivane {

// "brivane-layout-" + space id as a Pane tree; a missing entry fails with "Workspace terminal
// layout does not exist".
Result<Pane> load_layout(const std::string& space_id);
// The ids of the tree's terminal leaves, depth first, a split's first subtree before its second.
std::vector<std::string> collect_terminal_ids(const Pane& pane);
// "brivane-launcher-apps-" + space id as a list of launchers; a missing entry is the empty list.
Result<std::vector<LauncherApp>> load_launchers(const std::string& space_id);
// The space's board file (created empty when missing) as a board.
Result<KanbanBoard> load_board(const std::string& space_id);

}  // namespace brivane
