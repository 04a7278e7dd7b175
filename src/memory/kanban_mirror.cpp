/*
 * Reads a board's JSON into notes and stores them with one import. The lookups answer nothing for
 * a missing key or a wrong type, so an oddly shaped board yields fewer notes or default texts
 * instead of an exception. The space is opened before the board is read, and the event goes out
 * after the import has succeeded.
 */
#include "memory/kanban_mirror.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "memory/memory_registry.hpp"
#include "memory/memory_texts.hpp"
#include "shell/command_table.hpp"

namespace brivane::memory {

namespace {

// The value under the key when `value` is an object and holds it; else none.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The pointer leads into `value`, so it holds only as long as the board does.
const nlohmann::json* array_member(const nlohmann::json& value, const char* key) {
  auto found = member(value, key);
  return found && found->is_array() ? found : nullptr;
}

std::optional<std::string> text_member(const nlohmann::json& value, const char* key) {
  auto found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::vector<ExternalNote> kanban_notes(const nlohmann::json& board) {
  std::vector<ExternalNote> notes;
  auto columns = array_member(board, "columns");
  if (!columns) return notes;
  for (const auto& column : *columns) {
    auto tasks = array_member(column, "tasks");
    if (!tasks) continue;
    auto column_title = text_member(column, "title").value_or("Kanban");
    for (const auto& task : *tasks) {
      auto id = text_member(task, "id");
      if (!id) continue;
      // `id` is already a copy, so moving it leaves the board untouched. A task without a
      // description in column "Doing" gets the body "Column: Doing\n".
      notes.push_back({std::move(*id), text_member(task, "title").value_or("Untitled task"),
                       "Column: " + column_title + "\n" + text_member(task, "description").value_or(""), std::nullopt});
    }
  }
  return notes;
}

Status sync_kanban_memory(App& app, const std::string& space_id, const nlohmann::json& board) {
  auto config = MemoryRegistry::open_space(app, space_id, std::nullopt);
  if (!config) return Error{config.error()};
  // A board without tasks still gets here with an empty list, which clears the mirror.
  auto stored = import_external_notes(*config, kKanbanTaskKind, kanban_notes(board));
  if (!stored) return Error{stored.error()};
  emit_json(app, text::kMemoryUpdated, Json{{"kanban", true}, {"spaceId", space_id}});
  return {};
}

}  // namespace brivane::memory
