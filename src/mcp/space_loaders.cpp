/*
 * Moves a space's layout, launchers and board between stored text and records. Loading hands the
 * text to a strict decoder, so a malformed entry comes back as a failed Result, not as a partial
 * record. Saving, for layouts and launchers, writes the store form first and emits the change
 * event only when that write succeeded. The pane helpers build new trees and touch no file, so a
 * layout change is load, edit, save. No lock is taken here: a caller that must not lose another's
 * change holds one across the three steps.
 */
#include "mcp/space_loaders.hpp"

#include <algorithm>

#include "mcp/tool_support.hpp"
#include "workspace/kanban_board.hpp"

namespace brivane {

namespace {

// A store entry's whole text, as the front end's save writes it.
std::optional<std::string> write_store_text(std::string_view key, std::string_view text) {
  auto file = store_file_path(key);
  if (!file.ok()) return file.error;
  if (auto err = write_file_atomic(file.path, text, kPrivateFile); !err.empty()) return err;
  return std::nullopt;
}

// Skips a split's own id, so only leaves count as terminals. A decoded tree has at least one leaf,
// so its list is never empty.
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
  // The outer value tells that the read worked, the inner one whether the entry exists.
  if (!*text.value) return Result<Pane>::fail("Workspace terminal layout does not exist");
  return decode_pane(**text.value);
}

std::optional<std::string> save_layout(App& app, const std::string& space_id, const Pane& layout,
                                       const std::optional<std::string>& pane_id,
                                       const std::optional<std::string>& title,
                                       const std::optional<std::string>& command) {
  // An error from the emit is returned like a failed write, though the layout is already stored by
  // then.
  if (auto err = write_store_text(layout_key(space_id), store_form(layout))) return err;
  return emit_ai_control_event(app, {"terminals", space_id, value_form(layout), pane_id, title, command});
}

Pane split_pane(const Pane& pane, const std::string& target, const std::string& direction,
                const std::string& new_id) {
  if (!pane.is_split()) {
    if (pane.id != target) return pane;
    // The old leaf keeps its id and comes first: splitting t1 in direction h with new id t2 gives
    // split(h, 0.5, t1, t2).
    return Pane::split(new_item_id("split"), direction, 0.5, pane, Pane::terminal(new_id));
  }
  return Pane::split(pane.id, pane.direction, pane.ratio, split_pane(pane.first(), target, direction, new_id),
                     split_pane(pane.second(), target, direction, new_id));
}

std::optional<Pane> remove_pane(const Pane& pane, const std::string& id) {
  if (pane.id == id) return std::nullopt;
  if (!pane.is_split()) return pane;
  if (pane.first().id == id) return pane.second();
  if (pane.second().id == id) return pane.first();
  // Neither child is the node itself here, and only a node whose own id matches yields none, so
  // both results hold a value.
  return Pane::split(pane.id, pane.direction, pane.ratio, *remove_pane(pane.first(), id),
                     *remove_pane(pane.second(), id));
}

std::vector<std::string> collect_terminal_ids(const Pane& pane) {
  std::vector<std::string> ids;
  collect(pane, ids);
  return ids;
}

Result<std::vector<LauncherApp>> load_launchers(const std::string& space_id) {
  using R = Result<std::vector<LauncherApp>>;
  auto text = read_store_text(launchers_key(space_id));
  if (!text.ok()) return R::fail(text.error);
  if (!*text.value) return R{std::vector<LauncherApp>{}, {}};
  return decode_launchers(**text.value);
}

std::optional<std::string> save_launchers(App& app, const std::string& space_id, const std::vector<LauncherApp>& apps) {
  if (auto err = write_store_text(launchers_key(space_id), store_form(apps))) return err;
  return emit_ai_control_event(app, {"apps", space_id, value_form(apps), std::nullopt, std::nullopt, std::nullopt});
}

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The size test comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<size_t> find_launcher(const std::vector<LauncherApp>& apps, const std::optional<std::string>& app_id,
                                    const std::optional<std::string>& name) {
  // An id that matches nothing falls through to the name instead of ending the search.
  if (app_id)
    for (size_t i = 0; i < apps.size(); ++i)
      if (apps[i].id == *app_id) return i;
  if (name) {
    auto wanted = trimmed(*name);
    for (size_t i = 0; i < apps.size(); ++i)
      if (equal_ignoring_ascii_case(apps[i].name, wanted)) return i;
  }
  return std::nullopt;
}

Result<KanbanBoard> load_board(const std::string& space_id) {
  auto text = load_kanban_board(space_id);
  if (!text.ok()) return Result<KanbanBoard>::fail(text.error);
  return decode_board(text.text);
}

}  // namespace brivane
