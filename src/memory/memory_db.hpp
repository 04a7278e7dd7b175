#pragma once
// The memory database of one space: connections, the schema and its migration, metadata, graph
// upserts, row counts and the clock. Every operation opens its own connection with
// `open_index_connection` and closes it when it ends; no connection is shared between threads.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "memory/index_config.hpp"
#include "memory/result.hpp"

namespace brivane::memory {

// The tables of the schema.
namespace table {
inline constexpr const char* schema_migrations = "schema_migrations";
inline constexpr const char* metadata = "metadata";
inline constexpr const char* files = "files";
inline constexpr const char* symbols = "symbols";
inline constexpr const char* graph_nodes = "graph_nodes";
inline constexpr const char* graph_edges = "graph_edges";
inline constexpr const char* memory_notes = "memory_notes";
inline constexpr const char* memory_fts = "memory_fts";
}  // namespace table

inline constexpr std::array<const char*, 8> kSchemaTables = {
    table::schema_migrations, table::metadata,    table::files,        table::symbols,
    table::graph_nodes,       table::graph_edges, table::memory_notes, table::memory_fts};

// The indexes: the batch's three, the notes' unique index of the migration, the two that serve
// lookups and cascades by file, and the nodes by time (the newest nodes, and whether any node is
// newer than a search's tied hits).
inline constexpr std::array<const char*, 7> kSchemaIndexes = {
    "symbols_name",          "graph_edges_source", "graph_edges_target", "memory_notes_external",
    "symbols_file",          "graph_nodes_file",   "graph_nodes_updated"};

// The schema batch that creates a database (15 statements, one per line).
extern const char* const kSchemaBatch;

// The database's message for its last error.
std::string sql_error_text(sqlite3* db);

// One prepared statement in use. A cached one is reset when the Query goes; an own one finalised.
class Query {
 public:
  Query(sqlite3_stmt* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
  Query(Query&& o) noexcept : stmt_(o.stmt_), owned_(o.owned_) { o.stmt_ = nullptr; }
  Query& operator=(Query&&) = delete;
  ~Query();

  Query& bind(int index, std::string_view text);
  // Binds without a copy: the text must outlive the statement's use (until it is reset).
  Query& bind_static(int index, std::string_view text);
  Query& bind(int index, std::int64_t value);
  Query& bind_optional(int index, const std::optional<std::string>& text);
  Query& bind_null(int index);

  // One step: true when a row is ready; false when done or failed (see failed()).
  bool next();
  bool failed() const { return rc_ != SQLITE_ROW && rc_ != SQLITE_DONE && rc_ != SQLITE_OK; }
  int code() const { return rc_; }
  // Runs the statement to its end.
  Status run();

  std::string_view text(int col) const;
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int type(int col) const { return sqlite3_column_type(stmt_, col); }
  Status error() const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  bool owned_;
  int rc_ = SQLITE_OK;
};

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  // A statement prepared for this use only.
  Result<Query> prepare(std::string_view sql);
  // A statement from this connection's cache, prepared at its first use.
  Result<Query> cached(std::string_view sql);
  // Runs statements separated by ';', ignoring the rows they give.
  Status exec(const char* sql);
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  std::string error_text() const { return sql_error_text(db_); }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// How long a statement that finds the database locked retries before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// Creates the folder, opens (or creates) the database, sets the busy timeout to 5 s and brings the
// schema up to date. A database whose schema is already current is only read, never written, so
// an open never waits behind another connection's write transaction.
Result<Connection> open_index_connection(const std::filesystem::path& db_path);

// Canonicalises the workspace root ("invalid workspace root: ..."), opens the database and records
// "workspace_id" and "repository_root" (written only when they differ from what is stored).
Result<MemoryIndexConfig> open_index(const MemoryIndexConfig& config);

Status set_metadata(Connection& db, std::string_view key, std::string_view value);
Result<std::optional<std::string>> get_metadata(Connection& db, std::string_view key);

// Insert or update a graph node (fresh=1) / edge (id = stable_id(source, target, kind)).
Status upsert_graph_node(Connection& db, std::string_view id, std::string_view kind, std::string_view title,
                         std::optional<std::string_view> file_id, std::int64_t updated_at);
Status upsert_graph_edge(Connection& db, std::string_view source_id, std::string_view target_id,
                         std::string_view kind, std::int64_t updated_at);
// The same, for a caller that already holds the edge's id (stable_id(source, target, kind)).
Status upsert_graph_edge_with_id(Connection& db, std::string_view edge_id, std::string_view source_id,
                                 std::string_view target_id, std::string_view kind, std::int64_t updated_at);

// "SELECT count(*)" of one of the schema's tables (any other name is refused).
Result<std::uint64_t> count_rows(Connection& db, std::string_view table_name);

// Whole seconds since 1970; 0 when the clock is set before 1970.
std::int64_t now_secs();

}  // namespace brivane::memory
