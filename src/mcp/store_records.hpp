#pragma once
// The records that the front end and the agent tools share through files: spaces, terminal
// layouts, launchers and kanban boards. Decoding is strict (required keys, no repeated key,
// unknown keys skipped); writing has three forms:
//   store form  compact, declared key order            (layout, launcher list)
//   board form  two-space indentation, declared order  (the kanban board file)
//   value form  a JSON value, keys in byte order       (tool answers and event data)
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tool_support.hpp"

namespace brivane {

struct Space {
  std::string id;
  std::string name;
  double hue = 0;
  bool pinned = false;
  std::optional<std::string> default_url;    // "defaultUrl"
  std::optional<std::string> workdir;        // "workdir"
  std::optional<std::string> icon_data_url;  // "iconDataUrl"
};

// A node of a terminal layout: a terminal leaf, or a split of two panes.
struct Pane {
  enum class Type { Terminal, Split };
  Type type = Type::Terminal;
  std::string id;
  std::string direction;     // split: "h" or "v" (not checked)
  double ratio = 0;          // split: share of "first"
  std::vector<Pane> children;  // split: exactly two, first then second

  static Pane terminal(std::string id) { return Pane{Type::Terminal, std::move(id), {}, 0, {}}; }
  static Pane split(std::string id, std::string direction, double ratio, Pane first, Pane second) {
    Pane p{Type::Split, std::move(id), std::move(direction), ratio, {}};
    p.children.push_back(std::move(first));
    p.children.push_back(std::move(second));
    return p;
  }
  bool is_split() const { return type == Type::Split; }
  const Pane& first() const { return children.at(0); }
  const Pane& second() const { return children.at(1); }
  Pane& first() { return children.at(0); }
  Pane& second() { return children.at(1); }
};

struct LauncherApp {
  std::string id;
  std::string name;
  std::string command;
};

enum class Priority { Low, Medium, High };
const char* priority_name(Priority p);

struct KanbanTask {
  std::string id;
  Priority priority = Priority::Medium;
  std::string title;
  std::string description;
};

struct KanbanColumn {
  std::string id;
  std::string title;
  std::vector<KanbanTask> tasks;
};

struct KanbanBoard {
  std::uint8_t version = 1;
  std::vector<KanbanColumn> columns;
};

// ---- decoding (error: the reader's message naming the problem and where it is) ------------------

Result<std::vector<Space>> decode_spaces(std::string_view text);
Result<Pane> decode_pane(std::string_view text);
Result<std::vector<LauncherApp>> decode_launchers(std::string_view text);
Result<KanbanBoard> decode_board(std::string_view text);

// Parses one JSON value (white space around it only) and refuses a key repeated in one object.
Result<Json> parse_strict(std::string_view text);

// ---- writing ---------------------------------------------------------------------------------------

std::string store_form(const Pane& pane);
std::string store_form(const std::vector<LauncherApp>& apps);
std::string board_form(const KanbanBoard& board);

Json value_form(const Space& space);
Json value_form(const Pane& pane);
Json value_form(const LauncherApp& app);
Json value_form(const std::vector<LauncherApp>& apps);
Json value_form(const KanbanTask& task);
Json value_form(const KanbanColumn& column);
Json value_form(const KanbanBoard& board);

// The per-space store keys.
inline std::string layout_key(std::string_view space_id) { return "brivane-layout-" + std::string(space_id); }
inline std::string launchers_key(std::string_view space_id) {
  return "brivane-launcher-apps-" + std::string(space_id);
}

}  // namespace brivane
