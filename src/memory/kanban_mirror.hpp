#pragma once
// The kanban mirror: every task of a space's board that has a string id becomes a note of kind
// "kanban_task" in the space's memory, so search, the graph and context packets find tasks beside
// code. The notes of that kind are the mirror; it keeps no state of its own.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "memory/notes.hpp"
#include "memory/result.hpp"

namespace brivane {
class App;
}

namespace brivane::memory {

inline constexpr const char* kKanbanTaskKind = "kanban_task";

// The board's tasks as notes, in board order. Columns and tasks are looked up by key on objects
// only; a task without a string `id` is passed over; a title that is not a string is "Untitled
// task"; the body is "Column: <column title or Kanban>\n<description or nothing>".
std::vector<ExternalNote> kanban_notes(const nlohmann::json& board);

// Replaces the space's mirrored tasks with the board's (the space's folder comes from the spaces
// list; its database is made when missing), whatever the memory settings say, and sends
// "memory-updated" {kanban: true, spaceId}. A failure leaves the previous notes and sends nothing.
Status sync_kanban_memory(App& app, const std::string& space_id, const nlohmann::json& board);

}  // namespace brivane::memory
