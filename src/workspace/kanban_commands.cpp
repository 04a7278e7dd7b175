// The kanban board commands.
#include "shell/command_groups.hpp"
#include "workspace/kanban_board.hpp"

namespace brivane {

namespace {

Answer done(const std::string& error) { return error.empty() ? Answer::ok() : Answer::fail(error); }

}  // namespace

std::vector<CommandRow> kanban_commands() {
  using K = ArgKind;
  return {
      {"initialize_kanban_board", Mode::Sync, {{"spaceId", K::Text}},
       [](App&, const Args& a) { return done(initialize_kanban_board(a.text("spaceId"))); }},
      {"load_kanban_board", Mode::Sync, {{"spaceId", K::Text}},
       [](App&, const Args& a) {
         auto board = load_kanban_board(a.text("spaceId"));
         return board.ok() ? Answer::ok(board.text) : Answer::fail(board.error);
       }},
      // `expected`: the board text the change was made on; the save is refused when the file
      // holds another board by now.
      {"save_kanban_board", Mode::Sync, {{"spaceId", K::Text}, {"value", K::Text}, {"expected", K::OptionalText}},
       [](App& app, const Args& a) {
         return done(save_kanban_board(app, a.text("spaceId"), a.text("value"), a.optional_text("expected")));
       }},
      {"delete_kanban_board", Mode::Sync, {{"spaceId", K::Text}},
       [](App&, const Args& a) { return done(delete_kanban_board(a.text("spaceId"))); }},
  };
}

}  // namespace brivane
