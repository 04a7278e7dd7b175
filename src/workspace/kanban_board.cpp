#include "workspace/kanban_board.hpp"

#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "memory/kanban_mirror.hpp"

namespace brivane {

namespace {

constexpr const char* kEmptyBoard = R"({"version":1,"columns":[]})";

std::filesystem::path unreadable_path(const std::filesystem::path& board) {
  auto kept = board;
  kept += ".unreadable";
  return kept;
}

// Nothing but a JSON text passes: a number out of the double range fails like bad syntax.
bool readable_board(const std::string& text) { return valid_utf8(text) && nlohmann::json::accept(text); }

// The file holds the board the change was made on, whatever its formatting and key order.
bool same_board(const std::string& expected, const std::string& current) {
  if (expected == current) return true;
  auto want = nlohmann::json::parse(expected, nullptr, false);
  auto have = nlohmann::json::parse(current, nullptr, false);
  return !want.is_discarded() && !have.is_discarded() && want == have;
}

// One write, so that lines of saves on two threads never interleave.
void report_skipped_sync(const std::string& reason) {
  std::string line = "DAVevaza kanban sync skipped: " + reason + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

KanbanBoardLock lock_kanban_board(const std::string& space_id) {
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>> table;
  std::shared_ptr<std::recursive_mutex> mutex;
  {
    std::lock_guard lock(table_mutex);
    auto& slot = table[space_id];
    if (!slot) slot = std::make_shared<std::recursive_mutex>();
    mutex = slot;
  }
  return KanbanBoardLock(std::move(mutex));
}

PathResult kanban_board_path(const std::string& space_id) {
  if (!valid_store_key(space_id)) return {{}, "Invalid workspace id"};
  auto dir = app_data_dir();
  if (!dir.ok()) return dir;
  auto folder = dir.path / "kanban";
  if (auto err = create_app_dirs(folder); !err.empty()) return {{}, err};
  return {folder / (space_id + ".json"), {}};
}

std::string initialize_kanban_board(const std::string& space_id) {
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return file.error;
  // Checked and written under the lock: a board saved meanwhile is never replaced by the empty one.
  auto held = lock_kanban_board(space_id);
  std::error_code ec;
  if (std::filesystem::symlink_status(file.path, ec).type() != std::filesystem::file_type::not_found) return {};
  return write_file_atomic(file.path, kEmptyBoard, kPrivateFile);
}

TextResult load_kanban_board(const std::string& space_id) {
  if (!valid_store_key(space_id)) return {{}, "Invalid workspace id"};
  auto held = lock_kanban_board(space_id);
  if (auto err = initialize_kanban_board(space_id); !err.empty()) return {{}, err};
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return {{}, file.error};
  TextResult result;
  if (auto err = read_whole_file(file.path, result.text); !err.empty()) return {{}, err};
  if (!valid_utf8(result.text)) return {{}, kInvalidUtf8};
  return result;
}

std::string save_kanban_board(App& app, const std::string& space_id, const std::string& text,
                              const std::optional<std::string>& expected) {
  nlohmann::json board;
  try {
    board = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors and numbers out of range alike.
    return std::string("Invalid kanban JSON: ") + e.what();
  }
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return file.error;
  auto held = lock_kanban_board(space_id);

  std::string current;
  bool missing = false;
  auto read_error = read_whole_file(file.path, current, &missing);
  if (expected) {
    if (!read_error.empty() && !missing) return read_error;
    if (!same_board(*expected, missing ? std::string(kEmptyBoard) : current)) return kKanbanBoardChanged;
  }
  if (read_error.empty() && !readable_board(current)) {
    // A board nobody could read is kept aside rather than destroyed by the save that replaces it.
    std::error_code ec;
    std::filesystem::rename(file.path, unreadable_path(file.path), ec);
    if (ec) return os_error_text(ec.value());
  }
  // Written atomically: a load at the same moment sees the old board or the new one, never a mix.
  if (auto err = write_file_atomic(file.path, text, kPrivateFile); !err.empty()) return err;

  if (auto mirrored = memory::sync_kanban_memory(app, space_id, board); !mirrored) report_skipped_sync(mirrored.error());
  return {};
}

std::string delete_kanban_board(const std::string& space_id) {
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return file.error;
  auto held = lock_kanban_board(space_id);
  for (const auto& path : {file.path, unreadable_path(file.path)}) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return os_error_text(ec.value());
  }
  return {};
}

}  // namespace brivane
