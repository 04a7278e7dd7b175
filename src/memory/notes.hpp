#pragma once
// The notes of a space's index (decisions, handoffs, plain notes, items mirrored from an outside
// list) and the operations on a whole index: clearing it and reading its status. A note is at once
// a row of memory_notes, a graph node of the note's kind and a full-text row, so search and the
// graph find it like files and symbols. Every operation opens its own connection; every write
// runs in one transaction.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/index_config.hpp"
#include "memory/result.hpp"

namespace brivane::memory {

// One row of memory_notes. JSON keys, in this order: id, externalId, kind, title, body, sourcePath,
// createdAt, supersededBy.
struct MemoryNote {
  std::string id;
  std::optional<std::string> external_id;  // none for recorded notes
  std::string kind;                        // "decision", "handoff", "note", "kanban_task", ...
  std::string title;
  std::string body;
  std::optional<std::string> source_path;  // as the caller gave it
  std::int64_t created_at = 0;             // seconds since 1970
  std::optional<std::string> superseded_by;
};

// One item of a batch for `import_external_notes`.
struct ExternalNote {
  std::string external_id;
  std::string title;
  std::string body;
  std::optional<std::string> source_path;
};

// The state of one index. JSON keys, in this order: workspaceId, repositoryRoot, branch, commit,
// indexedAt, fileCount, symbolCount, nodeCount, edgeCount, databaseBytes.
struct IndexStatus {
  std::string workspace_id;
  std::string repository_root;
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  std::optional<std::int64_t> indexed_at;  // seconds since 1970
  std::uint64_t file_count = 0;
  std::uint64_t symbol_count = 0;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t database_bytes = 0;  // the main file only; 0 when it cannot be read
};

inline constexpr std::uint64_t kMaxListedNotes = 500;

// Notes of the kind (every kind when none), newest first, at most min(limit, 500).
Result<std::vector<MemoryNote>> list_notes(const MemoryIndexConfig& config, const std::optional<std::string>& kind,
                                           std::uint64_t limit);

// Records a note. Kind, title and body must each hold more than white space; a source path must
// name an existing file or folder inside the workspace. The id is derived from the space, kind,
// title and the current second, so the same note twice in one second is refused by the database.
Result<MemoryNote> insert_note(const MemoryIndexConfig& config, std::string_view kind, std::string_view title,
                               std::string_view body, const std::optional<std::string>& source_path);

// Marks the note as replaced: its superseded_by, its node turned stale and a "superseded_by" edge
// to the replacement's node, all or nothing ("memory note not found" for an unknown note; the
// database's foreign-key message when the replacement has no graph node).
Status mark_note_superseded(const MemoryIndexConfig& config, std::string_view note_id, std::string_view replacement_id);

// Replaces the set of notes of one kind that have an external id with the batch, in one
// transaction; items are checked before anything is written. Answers the stored notes in input order.
Result<std::vector<MemoryNote>> import_external_notes(const MemoryIndexConfig& config, std::string_view kind,
                                                      std::vector<ExternalNote> notes);

// Empties the index (notes included) in one transaction; keeps the schema, the space's id and
// folder, and the recorded branch and commit.
Status clear_index(const MemoryIndexConfig& config);

Result<IndexStatus> read_index_status(const MemoryIndexConfig& config);

// A signed 64-bit decimal: an optional '+' or '-', then one or more digits and nothing else, in range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

nlohmann::ordered_json note_json(const MemoryNote& note);
nlohmann::ordered_json notes_json(const std::vector<MemoryNote>& notes);
nlohmann::ordered_json status_json(const IndexStatus& status);

}  // namespace brivane::memory
