// kanban_manage: the agent reads and edits a space's kanban board, the same file the Kanban tool
// shows. Every change is a load-change-save under the board's lock; the two deletions wait for
// the user's approval without the lock, then apply to the board as stored by then.
#include <algorithm>

#include "mcp/catalogue.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/space_loaders.hpp"
#include "shell/app.hpp"
#include "workspace/kanban_board.hpp"

namespace brivane {

namespace {

// These texts reach the agent as tool errors; the one for a missing target lets move_task tell a
// bad destination from a bad task.
const char* const kTaskNotFound = "Kanban task not found.";
const char* const kColumnNotFound = "Kanban column not found.";
const char* const kTargetNotFound = "Target Kanban column not found.";
const char* const kNotEmpty = "Column is not empty. Pass force=true to delete its tasks too.";
const char* const kChanged = "The workspace changed while waiting for approval. Read it again and retry.";

// No name stays nullopt, so that add_task can fall back to Medium and update_task can leave the
// priority alone. Any name other than "low" and "high" gives Medium.
std::optional<Priority> priority_of(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  if (*name == "low") return Priority::Low;
  if (*name == "high") return Priority::High;
  return Priority::Medium;
}

// Loads under the lock the caller holds; the failure text as a tool error.
struct Loaded {
  // Meaningful only while failure is empty; otherwise it is a default-constructed board that must
  // not be saved.
  KanbanBoard board;
  std::optional<ToolOutcome> failure;
};
Loaded load(const std::string& space_id) {
  auto board = load_board(space_id);
  if (!board.ok()) return {{}, tool_error(board.error)};
  return {std::move(*board.value), std::nullopt};
}

// The common end of every change: the answer is built only after the save succeeded, and carries
// the whole new board plus the affected item under the key that names the change.
ToolOutcome saved(App& app, const std::string& space_id, const KanbanBoard& board, const char* key, const Json& item) {
  if (auto err = save_board(app, space_id, board)) return tool_error(*err);
  return json_tool_result(Json{{"board", value_form(board)}, {key, item}});
}

// A missing argument is reported through invalid_params, while an id that matches nothing is a
// tool error; the other actions keep the same split.
ToolOutcome get_task(const KanbanBoard& board, const Params& params) {
  auto id = require_argument(params.text("task_id"), "task_id");
  if (!id.ok()) return invalid_params(id.error);
  // The position is a pair: first indexes the column, second the task within that column.
  auto at = find_task(board, *id.value);
  if (!at) return tool_error(kTaskNotFound);
  const auto& column = board.columns[at->first];
  return json_tool_result(
      Json{{"columnId", column.id}, {"columnTitle", column.title}, {"task", value_form(column.tasks[at->second])}});
}

// The board comes by value, so the edit touches this call's own copy and nothing is stored until
// saved() writes it. The new column goes last and starts without tasks.
ToolOutcome add_column(App& app, const std::string& space_id, KanbanBoard board, const Params& params) {
  auto title = require_argument(params.text("title"), "title");
  if (!title.ok()) return invalid_params(title.error);
  KanbanColumn column{new_item_id("column"), *title.value, {}};
  board.columns.push_back(column);
  return saved(app, space_id, board, "created", value_form(column));
}

// Both arguments are checked before the column is looked up, so a call without a title fails as
// invalid even when its column does not exist either.
ToolOutcome add_task(App& app, const std::string& space_id, KanbanBoard board, const Params& params) {
  auto column = require_argument(params.text("column"), "column");
  if (!column.ok()) return invalid_params(column.error);
  auto title = require_argument(params.text("title"), "title");
  if (!title.ok()) return invalid_params(title.error);
  auto at = find_column(board, *column.value);
  if (!at) return tool_error(kColumnNotFound);
  KanbanTask task{new_item_id("task"), priority_of(params.text("priority")).value_or(Priority::Medium), *title.value,
                  trimmed(params.text("description").value_or(""))};
  board.columns[*at].tasks.push_back(task);
  return saved(app, space_id, board, "created", value_form(task));
}

// Changes only the fields that were passed. The id and the column stay as they are; changing
// column is the work of move_task.
ToolOutcome update_task(App& app, const std::string& space_id, KanbanBoard board, const Params& params) {
  auto id = require_argument(params.text("task_id"), "task_id");
  if (!id.ok()) return invalid_params(id.error);
  auto at = find_task(board, *id.value);
  if (!at) return tool_error(kTaskNotFound);
  auto& task = board.columns[at->first].tasks[at->second];
  // A blank title is ignored rather than stored, whereas a blank description in the next step does
  // clear the old one.
  if (auto title = params.text("title"); title && !trimmed(*title).empty()) task.title = trimmed(*title);
  if (auto description = params.text("description")) task.description = trimmed(*description);
  if (auto priority = priority_of(params.text("priority"))) task.priority = *priority;
  KanbanTask updated = task;
  return saved(app, space_id, board, "updated", value_form(updated));
}

ToolOutcome move_task(App& app, const std::string& space_id, KanbanBoard board, const Params& params) {
  auto id = require_argument(params.text("task_id"), "task_id");
  if (!id.ok()) return invalid_params(id.error);
  auto target = require_argument(params.text("target_column"), "target_column");
  if (!target.ok()) return invalid_params(target.error);
  auto at = find_task(board, *id.value);
  if (!at) return tool_error(kTaskNotFound);
  auto to = find_column(board, *target.value);
  if (!to) return tool_error(kTargetNotFound);
  // Returns early without saving. Going on would take the task out and append it again, moving it
  // to the end of its own column.
  if (*to == at->first)
    return json_tool_result(Json{{"board", value_form(board)}, {"moved", false}, {"reason", "Task is already in that column"}});
  auto& from = board.columns[at->first].tasks;
  // Copied before the erase, which destroys or overwrites the element at this position. A task at
  // index 2 of column 0 moved to column 1 leaves column 0 one shorter and becomes the last task of
  // column 1.
  KanbanTask task = from[at->second];
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(at->second));
  board.columns[*to].tasks.push_back(task);
  return saved(app, space_id, board, "moved", value_form(task));
}

// Runs in two phases: the board passed in, loaded without the lock, serves to check the request
// and word the question; after approval a fresh board is loaded under the lock, and only that one
// is edited and saved.
ToolOutcome delete_column(App& app, const std::string& space_id, const KanbanBoard& board, const Params& params) {
  auto ref = require_argument(params.text("column"), "column");
  if (!ref.ok()) return invalid_params(ref.error);
  auto at = find_column(board, *ref.value);
  if (!at) return tool_error(kColumnNotFound);
  // A copy of what the user is asked about, kept to compare with the stored column after the wait.
  const KanbanColumn approved = board.columns[*at];
  // Checked before the request, so the user is not asked about a deletion that lacks force.
  if (!approved.tasks.empty() && !params.flag("force").value_or(false)) return tool_error(kNotEmpty);
  if (auto refused = app.state<ApprovalBroker>().request(
          app, "Delete Kanban column",
          "Delete '" + shown_text(approved.title) + "' and " + std::to_string(approved.tasks.size()) + " task(s)"))
    return tool_error(*refused);

  // The board as stored now: the column must still be the one the user approved.
  auto held = lock_kanban_board(space_id);
  auto fresh = load(space_id);
  if (fresh.failure) return *fresh.failure;
  auto& columns = fresh.board.columns;
  // Searched by id, because the index found earlier may point to another column by now.
  auto now = std::find_if(columns.begin(), columns.end(), [&](const KanbanColumn& c) { return c.id == approved.id; });
  if (now == columns.end()) return tool_error(kColumnNotFound);
  // Keeps the approval tied to what was shown: a column approved with 0 tasks that has since
  // gained one compares 1 with 0 and is left alone, so force need not be checked again.
  if (now->title != approved.title || now->tasks.size() != approved.tasks.size()) return tool_error(kChanged);
  // Copied before the erase so that the answer can still show the column with its tasks.
  KanbanColumn removed = *now;
  columns.erase(now);
  return saved(app, space_id, fresh.board, "removed", value_form(removed));
}

// Follows the same two phases as delete_column, with the title as the sign that the task is still
// the approved one.
ToolOutcome delete_task(App& app, const std::string& space_id, const KanbanBoard& board, const Params& params) {
  auto id = require_argument(params.text("task_id"), "task_id");
  if (!id.ok()) return invalid_params(id.error);
  auto at = find_task(board, *id.value);
  if (!at) return tool_error(kTaskNotFound);
  const KanbanTask approved = board.columns[at->first].tasks[at->second];
  if (auto refused = app.state<ApprovalBroker>().request(app, "Delete Kanban task",
                                                         "Delete task '" + shown_text(approved.title) + "'"))
    return tool_error(*refused);

  // Held until return, so no other holder of this lock can change the board between the fresh load
  // and the save.
  auto held = lock_kanban_board(space_id);
  auto fresh = load(space_id);
  if (fresh.failure) return *fresh.failure;
  // Looks through the whole fresh board, so a task moved to another column during the wait is
  // still found and deleted there.
  auto now = find_task(fresh.board, approved.id);
  if (!now) return tool_error(kTaskNotFound);
  auto& tasks = fresh.board.columns[now->first].tasks;
  if (tasks[now->second].title != approved.title) return tool_error(kChanged);
  KanbanTask removed = tasks[now->second];
  tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(now->second));
  return saved(app, space_id, fresh.board, "removed", value_form(removed));
}

}  // namespace

// Needs "action" to be present, as it is dereferenced unchecked.
ToolOutcome run_kanban_action(App& app, const Params& params) {
  auto action = *params.text("action");
  auto space = resolve_space_id(params.text("space_id"));
  if (!space.ok()) return tool_error(space.error);
  const std::string& space_id = *space.value;

  // Changes without an approval hold the board from their load to their save.
  std::optional<KanbanBoardLock> held;
  // The two deletions take the lock themselves after the approval; taking it here would block
  // other changes to the board for as long as the user hesitates.
  bool waits = action == "delete_column" || action == "delete_task";
  // Must come before the load: two changes that both loaded first would each save their own copy,
  // and the later save would undo the earlier one. The optional lives to the end of this function
  // and so covers the save inside the helpers.
  if (action != "get" && action != "get_task" && !waits) held.emplace(lock_kanban_board(space_id));
  auto loaded = load(space_id);
  if (loaded.failure) return *loaded.failure;
  auto& board = loaded.board;

  if (action == "get") return ToolResult{board_form(board), false};
  if (action == "get_task") return get_task(board, params);
  if (action == "add_column") return add_column(app, space_id, std::move(board), params);
  if (action == "add_task") return add_task(app, space_id, std::move(board), params);
  if (action == "update_task") return update_task(app, space_id, std::move(board), params);
  if (action == "move_task") return move_task(app, space_id, std::move(board), params);
  if (action == "delete_column") return delete_column(app, space_id, board, params);
  // Whatever is left runs as a task deletion, so a new action needs its own branch above this
  // line.
  return delete_task(app, space_id, board, params);
}

}  // namespace brivane
