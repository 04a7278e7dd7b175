#pragma once
// The writer's tools: the statements of a run, prepared once; the removal of what a file had; the
// full-text rows to delete; and the run's size of pending full-text terms.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "memory/memory_db.hpp"

namespace brivane::memory::indexing {

inline constexpr const char* kSymbolInsert =
    "INSERT INTO symbols(id,file_id,name,kind,start_line,end_line,signature) VALUES(?1,?2,?3,?4,?5,?6,?7)";
inline constexpr const char* kNodeUpsert =
    "INSERT INTO graph_nodes(id,kind,title,file_id,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO UPDATE "
    "SET kind=excluded.kind,title=excluded.title,file_id=excluded.file_id,fresh=1,updated_at=excluded.updated_at";
inline constexpr const char* kEdgeUpsert =
    "INSERT INTO graph_edges(id,source_id,target_id,kind,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO "
    "UPDATE SET fresh=1,updated_at=excluded.updated_at";

inline constexpr const char* kFtsInsert =
    "INSERT INTO memory_fts(rowid,node_id,title,body,path) VALUES(?1,?2,?3,?4,?5)";
inline constexpr const char* kFtsInsertAny = "INSERT INTO memory_fts(node_id,title,body,path) VALUES(?1,?2,?3,?4)";

// The statements of a run, prepared once.
struct Statements {
  Query files, symbol, node, edge, fts_insert, fts_insert_any, fts_delete;
};

Result<Statements> prepare_statements(Connection& db);

// One step of a statement whose texts are bound without copies, then its reset.
Status step(Query& q);

// The full-text rows to delete: each row's rowid is derived from its node id, so a file's rows
// are found again without a scan (node_id is not indexed).
class FtsDeletes {
 public:
  void add(std::string node_id);
  // In rowid order: FTS5 writes fastest in ascending rowid order (a smaller rowid than the last
  // one forces its pending terms out to disk).
  Status flush(Statements& st);

 private:
  std::vector<std::pair<std::int64_t, std::string>> rows_;
};

// Removes what a file had: the full-text rows of its nodes, the edges of its nodes, the nodes and
// its symbols; with `whole`, also its own node and row, else only its own "imports" edges (the
// file row and node are rewritten in place). The indexing connection does not enforce foreign
// keys, so this is what the cascades from `files` and `graph_nodes` would remove, done by id.
Status remove_file_rows(Connection& db, FtsDeletes& fts, const std::string& file_id, bool whole);

// The run's size of pending full-text terms, and the stored setting to put back at its end.
class FtsHashSize {
 public:
  Status raise(Connection& db);
  // Leaves the stored setting as it was (the change of the raise already told other connections to
  // read the settings again); this connection keeps the run's size until it closes.
  Status restore(Connection& db);

 private:
  std::optional<std::string> stored_;
};

}  // namespace brivane::memory::indexing
