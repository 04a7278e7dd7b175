#pragma once
// The kanban board files: one JSON file per space in the folder "kanban" of the application data
// folder. The text is opaque here: a save only checks that it parses as JSON, then mirrors the
// board's tasks into the space's code memory.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app_data.hpp"

namespace brivane {

class App;

struct TextResult {
  std::string text;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

inline constexpr const char* kKanbanBoardChanged = "Kanban board changed since it was loaded";

// The board operations of one space run one at a time, whichever thread calls them (the command
// thread, the agent control server's workers): every body below takes the space's lock for its
// whole run, a save for its write and its mirror, so the memory always follows the file.
//
// A caller that reads, changes and writes the board without another save slipping in between
// holds the lock from its load to its save. The lock is re-entrant on its thread, so the ordinary
// bodies are called while it is held:
//
//   {
//     KanbanBoardLock held = lock_kanban_board(space_id);
//     auto text = load_kanban_board(space_id);
//     ... change the board ...
//     auto error = save_kanban_board(app, space_id, changed_text);
//   }  // released here
//
// Never hold it across a wait on the user (an approval): release it, wait, then take it again,
// load again and apply the change to the board found then.
class KanbanBoardLock {
 public:
  explicit KanbanBoardLock(std::shared_ptr<std::recursive_mutex> mutex) : mutex_(std::move(mutex)), held_(*mutex_) {}

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;  // declared first: outlives `held_`
  std::unique_lock<std::recursive_mutex> held_;
};

// Waits until no other thread runs an operation on the space's board, then holds it.
KanbanBoardLock lock_kanban_board(const std::string& space_id);

// Checks the space id, creates the folder "kanban" and gives the board file's path.
PathResult kanban_board_path(const std::string& space_id);

// Writes the empty board when the space has no file; an existing path is left as it is.
std::string initialize_kanban_board(const std::string& space_id);
// The board text exactly as stored (the empty board is written first when there is none).
TextResult load_kanban_board(const std::string& space_id);
// Checks that the text is JSON, writes it byte for byte and mirrors its tasks into the space's
// memory (a failed mirror only writes a line to standard error). With `expected`, the board text
// the change was made on, nothing is written unless the file still holds that board (compared as
// JSON values; a missing file counts as the empty board): else kKanbanBoardChanged. A file that is
// not UTF-8 JSON is kept aside as "<space id>.json.unreadable" before it is replaced.
std::string save_kanban_board(App& app, const std::string& space_id, const std::string& text,
                              const std::optional<std::string>& expected = std::nullopt);
// Removes the board file and a kept-aside unreadable one; a missing file is no error.
std::string delete_kanban_board(const std::string& space_id);

}  // namespace brivane
