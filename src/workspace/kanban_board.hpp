#pragma once
// The kanban board files: one JSON file per space in the folder "kanban" of the application data
// folder. The text is opaque here: a save only checks that it parses as JSON.
#include <string>

#include "shell/app_data.hpp"

namespace brivane {

class App;

struct TextResult {
  std::string text;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Checks the space id, creates the folder "kanban" and gives the board file's path.
PathResult kanban_board_path(const std::string& space_id);

// Writes the empty board when the space has no file; an existing path is left as it is.
std::string initialize_kanban_board(const std::string& space_id);
// The board text exactly as stored (the empty board is written first when there is none).
TextResult load_kanban_board(const std::string& space_id);
// Checks that the text is JSON and writes it byte for byte.
std::string save_kanban_board(App& app, const std::string& space_id, const std::string& text);
// Removes the board file; a missing file is no error.
std::string delete_kanban_board(const std::string& space_id);

}  // namespace brivane
