/*
 * Joins the subsystems' command rows into one table, finds a command in it by name, and reads the
 * arguments a handler is given. The table is built on first use and not changed afterwards, so row
 * pointers stay good. The plain Args readers throw when their key is missing; the optional ones
 * take a missing key and a null alike as no value.
 */
#include "shell/command_table.hpp"

#include <algorithm>

#include "shell/app.hpp"
#include "shell/command_groups.hpp"
#include "shell/json_describe.hpp"

namespace brivane {

namespace {

std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  auto add = [&rows](std::vector<CommandRow> group) {
    for (auto& row : group) rows.push_back(std::move(row));
  };
  add(store_commands());
  add(pty_commands());
  add(auth_commands());
  add(mcp_commands());
  add(memory_commands());
  add(kanban_commands());
  add(git_commands());
  add(agent_skill_commands());
  add(app_commands());
  add(file_commands());
  add(usage_commands());
  add(webview_commands());
  add(stt_commands());
  add(screenshot_commands());
  return rows;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  // Initialised once even if several threads get here first; the others wait for it.
  static const std::vector<CommandRow> table = build_table();
  return table;
}

// Scans in the order the groups were added, so the earlier of two rows with one name wins; an
// unknown name gives null.
const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

void emit_json(App& app, const std::string& event, const Json& payload) { app.emit(event, json_text(payload)); }

std::string Args::text(std::string_view key) const { return payload_.at(std::string(key)).get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  auto it = payload_.find(std::string(key));
  // Null must be caught before the conversion, which throws on a value of the wrong type.
  if (it == payload_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool Args::flag(std::string_view key) const { return payload_.at(std::string(key)).get<bool>(); }

std::uint64_t Args::number(std::string_view key) const { return payload_.at(std::string(key)).get<std::uint64_t>(); }

std::optional<std::uint64_t> Args::optional_number(std::string_view key) const {
  auto it = payload_.find(std::string(key));
  if (it == payload_.end() || it->is_null()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::vector<std::string>> Args::optional_texts(std::string_view key) const {
  auto it = payload_.find(std::string(key));
  if (it == payload_.end() || it->is_null()) return std::nullopt;
  return it->get<std::vector<std::string>>();
}

// Refers into the payload rather than copying it.
const Json& Args::object(std::string_view key) const { return payload_.at(std::string(key)); }

// Unlike the plain readers, answers an unknown key with a null pointer.
ChannelPtr Args::channel(std::string_view key) const {
  for (const auto& [k, ch] : channels_)
    if (k == key) return ch;
  return nullptr;
}

}  // namespace brivane
