#include "workspace/kanban_board.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

namespace brivane {

namespace {
constexpr const char* kEmptyBoard = R"({"version":1,"columns":[]})";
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
  std::error_code ec;
  if (std::filesystem::symlink_status(file.path, ec).type() != std::filesystem::file_type::not_found) return {};
  return write_file_atomic(file.path, kEmptyBoard, kPrivateFile);
}

TextResult load_kanban_board(const std::string& space_id) {
  if (auto err = initialize_kanban_board(space_id); !err.empty()) return {{}, err};
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return {{}, file.error};
  TextResult result;
  if (auto err = read_whole_file(file.path, result.text); !err.empty()) return {{}, err};
  if (!valid_utf8(result.text)) return {{}, "stream did not contain valid UTF-8"};
  return result;
}

std::string save_kanban_board(App&, const std::string& space_id, const std::string& text) {
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::parse_error& e) {
    return std::string("Invalid kanban JSON: ") + e.what();
  }
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return file.error;
  // Written atomically: a load at the same moment sees the old board or the new one, never a mix.
  return write_file_atomic(file.path, text, kPrivateFile);
}

std::string delete_kanban_board(const std::string& space_id) {
  auto file = kanban_board_path(space_id);
  if (!file.ok()) return file.error;
  std::error_code ec;
  std::filesystem::remove(file.path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return os_error_text(ec.value());
  return {};
}

}  // namespace brivane
