#include "mcp/space_loaders.hpp"

#include "shell/app_data.hpp"
#include "workspace/kanban_board.hpp"

namespace brivane {

namespace {

// The store file's text as saved, or none when there is no file.
Result<std::optional<std::string>> read_store_text(const std::string& key) {
  using R = Result<std::optional<std::string>>;
  auto file = store_file_path(key);
  if (!file.ok()) return R::fail(file.error);
  std::string text;
  bool missing = false;
  auto err = read_whole_file(file.path, text, &missing);
  if (missing) return R{std::optional<std::string>(), {}};
  if (!err.empty()) return R::fail(err);
  return R{std::move(text), {}};
}

void collect(const Pane& pane, std::vector<std::string>& ids) {
  if (!pane.is_split()) {
    ids.push_back(pane.id);
    return;
  }
  collect(pane.first(), ids);
  collect(pane.second(), ids);
}

}  // namespace

Result<Pane> load_layout(const std::string& space_id) {
  auto text = read_store_text("brivane-layout-" + space_id);
  if (!text.ok()) return Result<Pane>::fail(text.error);
  if (!*text.value) return Result<Pane>::fail("Workspace terminal layout does not exist");
  return decode_pane(**text.value);
}

std::vector<std::string> collect_terminal_ids(const Pane& pane) {
  std::vector<std::string> ids;
  collect(pane, ids);
  return ids;
}

Result<std::vector<LauncherApp>> load_launchers(const std::string& space_id) {
  using R = Result<std::vector<LauncherApp>>;
  auto text = read_store_text("brivane-launcher-apps-" + space_id);
  if (!text.ok()) return R::fail(text.error);
  if (!*text.value) return R{std::vector<LauncherApp>{}, {}};
  return decode_launchers(**text.value);
}

Result<KanbanBoard> load_board(const std::string& space_id) {
  auto text = load_kanban_board(space_id);
  if (!text.ok()) return Result<KanbanBoard>::fail(text.error);
  return decode_board(text.text);
}

}  // namespace brivane
