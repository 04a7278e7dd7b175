#pragma once
// A space's layout, launchers and board as the agent tools read them: the store files and the
// board file decoded strictly into their records. Shared by the health, terminals, apps and kanban
// tools.
#include <optional>
#include <string>
#include <vector>

#include "mcp/store_records.hpp"

namespace brivane {

class App;

// "brivane-layout-" + space id as a Pane tree; a missing entry fails with "Workspace terminal
// layout does not exist".
Result<Pane> load_layout(const std::string& space_id);
// Writes the layout in its store form over the whole entry, then emits the "terminals" change with
// the layout as data and the given pane id, title and command. Nothing or the failure text.
std::optional<std::string> save_layout(App& app, const std::string& space_id, const Pane& layout,
                                       const std::optional<std::string>& pane_id = std::nullopt,
                                       const std::optional<std::string>& title = std::nullopt,
                                       const std::optional<std::string>& command = std::nullopt);
// The tree with the leaf `target` replaced by a split (fresh "split-" id, the direction letter, ratio
// 0.5) of that leaf and a new terminal leaf `new_id`.
Pane split_pane(const Pane& pane, const std::string& target, const std::string& direction,
                const std::string& new_id);
// The tree without the node `id` (a split losing a child becomes its other child); none when the
// root itself is that node.
std::optional<Pane> remove_pane(const Pane& pane, const std::string& id);
// The ids of the tree's terminal leaves, depth first, a split's first subtree before its second.
std::vector<std::string> collect_terminal_ids(const Pane& pane);
// "brivane-launcher-apps-" + space id as a list of launchers; a missing entry is the empty list.
Result<std::vector<LauncherApp>> load_launchers(const std::string& space_id);
// Writes the list in its store form, then emits the "apps" change with the list as data. Nothing or
// the failure text.
std::optional<std::string> save_launchers(App& app, const std::string& space_id, const std::vector<LauncherApp>& apps);
// The launcher `app_id` names exactly; else the first whose name is `name` trimmed, ASCII letters in
// any case. Its position in the list, or none.
std::optional<size_t> find_launcher(const std::vector<LauncherApp>& apps, const std::optional<std::string>& app_id,
                                    const std::optional<std::string>& name);
// The space's board file (created empty when missing) as a board.
Result<KanbanBoard> load_board(const std::string& space_id);

}  // namespace brivane
