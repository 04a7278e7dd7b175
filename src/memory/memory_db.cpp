/*
 * Opens SQLite databases, brings their schema up to date and gives callers small wrappers for
 * statements, metadata, graph rows and counts. An open first checks the schema by reading; only
 * when something is absent does it run the schema batch and then the migration, in that order,
 * because the migration alters a table the batch creates. SQL goes through a connection, which
 * hands out a statement to bind, step and read. Statements are either owned by their user or kept
 * in the connection's cache, and this decides what happens when the user is done. Failures come
 * back as values carrying SQLite's message.
 */
#include "memory/memory_db.hpp"

#include <chrono>
#include <system_error>

#include "memory/record_ids.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory {

// Runs outside a transaction, since SQLite cannot switch the journal to WAL inside one. Each
// statement therefore commits by itself, and IF NOT EXISTS and OR IGNORE let the batch run again
// over a partly built schema without touching existing rows.
const char* const kSchemaBatch =
    "\n"
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL);\n"
    "INSERT OR IGNORE INTO schema_migrations VALUES(1,unixepoch());\n"
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS files(id TEXT PRIMARY KEY,path TEXT UNIQUE NOT NULL,language TEXT,content_hash "
    "TEXT NOT NULL,size INTEGER NOT NULL,modified_at INTEGER NOT NULL,indexed_at INTEGER NOT NULL,content TEXT NOT "
    "NULL);\n"
    "CREATE TABLE IF NOT EXISTS symbols(id TEXT PRIMARY KEY,file_id TEXT NOT NULL REFERENCES files(id) ON DELETE "
    "CASCADE,name TEXT NOT NULL,kind TEXT NOT NULL,start_line INTEGER,end_line INTEGER,signature TEXT);\n"
    "CREATE INDEX IF NOT EXISTS symbols_name ON symbols(name);\n"
    "CREATE TABLE IF NOT EXISTS graph_nodes(id TEXT PRIMARY KEY,kind TEXT NOT NULL,title TEXT NOT NULL,file_id "
    "TEXT REFERENCES files(id) ON DELETE CASCADE,data TEXT NOT NULL DEFAULT '{}',fresh INTEGER NOT NULL DEFAULT "
    "1,updated_at INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS graph_edges(id TEXT PRIMARY KEY,source_id TEXT NOT NULL REFERENCES graph_nodes(id) "
    "ON DELETE CASCADE,target_id TEXT NOT NULL REFERENCES graph_nodes(id) ON DELETE CASCADE,kind TEXT NOT "
    "NULL,data TEXT NOT NULL DEFAULT '{}',fresh INTEGER NOT NULL DEFAULT 1,updated_at INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS graph_edges_source ON graph_edges(source_id);\n"
    "CREATE INDEX IF NOT EXISTS graph_edges_target ON graph_edges(target_id);\n"
    "CREATE TABLE IF NOT EXISTS memory_notes(id TEXT PRIMARY KEY,external_id TEXT,kind TEXT NOT NULL,title TEXT "
    "NOT NULL,body TEXT NOT NULL,source_path TEXT,created_at INTEGER NOT NULL,superseded_by TEXT);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS memory_fts USING fts5(node_id UNINDEXED,title,body,path,tokenize='unicode61 "
    "remove_diacritics 2');\n";

namespace {

// SQLite's allocation statistics take one process-wide lock at every allocation; with several
// connections working at once (an indexing run fills scratch tables on helper threads) that lock
// costs more than the work. Nothing here reads those statistics. This has to happen before the
// library's first use, so it runs when the program starts; later it would change nothing.
const int kAllocationStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// Pages of 64 KiB (the largest) for a new database: a file's text mostly fits in its row's page,
// the full-text segments in fewer pages, and a full indexing run writes (and checkpoints) a
// sixteenth of the pages it would with 4 KiB, for a slightly smaller file; the lookups of search
// and context packets take about as long as with 16 KiB.
constexpr const char* kNewDatabasePageSize = "PRAGMA page_size=65536";

// What the migration ensures after the batch. The two indexes by file serve the per-file deletes
// of the indexer and the cascades from files, which would otherwise scan whole tables.
constexpr const char* kNotesExternalIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS memory_notes_external ON memory_notes(kind,external_id) WHERE external_id "
    "IS NOT NULL";
constexpr const char* kSymbolsFileIndex = "CREATE INDEX IF NOT EXISTS symbols_file ON symbols(file_id)";
constexpr const char* kNodesFileIndex = "CREATE INDEX IF NOT EXISTS graph_nodes_file ON graph_nodes(file_id)";
constexpr const char* kNodesTimeIndex = "CREATE INDEX IF NOT EXISTS graph_nodes_updated ON graph_nodes(updated_at)";

// Only reads: true when the journal is a write-ahead log and every table, index, the migration row
// and the notes' external_id column are there.
bool schema_is_current(Connection& db) {
  {
    // The inner block finalises this statement before the next query is prepared.
    auto q = db.prepare("PRAGMA journal_mode");
    if (!q || !q->next() || q->text(0) != "wal") return false;
  }
  std::string names;
  for (auto t : kSchemaTables) names += std::string(names.empty() ? "'" : ",'") + t + "'";
  for (auto i : kSchemaIndexes) names += std::string(",'") + i + "'";
  // 8 tables and 7 indexes make 15 names; a database lacking one index counts 14 and is not
  // current. A name added to either array must also be created by the batch or the migration, or
  // every open would run both again.
  size_t expected = kSchemaTables.size() + kSchemaIndexes.size();
  auto q = db.prepare("SELECT (SELECT count(*) FROM sqlite_schema WHERE name IN (" + names +
                      ")),(SELECT count(*) FROM pragma_table_info('memory_notes') WHERE name='external_id'),"
                      "(SELECT count(*) FROM schema_migrations WHERE version=1)");
  // In a new database schema_migrations does not exist, so the prepare itself fails. That counts
  // as "not current" rather than as an error.
  if (!q || !q->next()) return false;
  return q->integer(0) == static_cast<std::int64_t>(expected) && q->integer(1) == 1 && q->integer(2) == 1;
}

// Adds what CREATE TABLE IF NOT EXISTS cannot give an older memory_notes table: its external_id
// column. BEGIN IMMEDIATE takes the write lock before the column check, so no other connection can
// add the column between the check and the ALTER.
Status migrate(Connection& db) {
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
  // The status is built before the ROLLBACK runs, so it keeps the message of the step that failed.
  auto fail = [&](Status s) {
    db.exec("ROLLBACK");
    return s;
  };
  bool has_external = false;
  {
    auto q = db.prepare("PRAGMA table_info(memory_notes)");
    if (!q) return fail(Error{q.error()});
    while (q->next())
      if (q->text(1) == "external_id") has_external = true;
    // The loop also ends on a failed step; without this check a failed read would look like a
    // missing column.
    if (q->failed()) return fail(q->error());
  }
  if (!has_external)
    if (auto s = db.exec("ALTER TABLE memory_notes ADD COLUMN external_id TEXT"); !s) return fail(s);
  // Must follow the ALTER, as the notes index names external_id.
  for (auto sql : {kNotesExternalIndex, kSymbolsFileIndex, kNodesFileIndex, kNodesTimeIndex})
    if (auto s = db.exec(sql); !s) return fail(s);
  return db.exec("COMMIT");
}

}  // namespace

std::string sql_error_text(sqlite3* db) {
  // SQLite leaves the handle null when it cannot allocate the connection, so there is no handle to
  // ask for a message.
  if (!db) return "out of memory";
  return sqlite3_errmsg(db);
}

// A moved-from Query holds null and releases nothing. A cached statement goes back to the
// connection for its next use; a reset alone keeps the old bindings, so they are cleared too. A
// cached Query must end before its Connection, which finalises the statement.
Query::~Query() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Query& Query::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go right after the
  // call. Parameter indexes start at 1.
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Query& Query::bind_static(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  return *this;
}

Query& Query::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Query& Query::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Query& Query::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Query::next() {
  // The code is kept because false has two meanings: SQLITE_DONE is a normal end, while a code
  // such as SQLITE_BUSY makes failed() true.
  rc_ = sqlite3_step(stmt_);
  return rc_ == SQLITE_ROW;
}

Status Query::run() {
  while (next()) {
  }
  return error();
}

// The view points into SQLite's memory and holds only until the next step or the end of the Query;
// copy it to keep it. NULL and an empty string both read as empty, and is_null tells them apart.
std::string_view Query::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Status Query::error() const {
  if (!failed()) return {};
  // The message belongs to the connection, not the statement, so read it before another call on
  // the same connection replaces it.
  return Status::fail(sql_error_text(sqlite3_db_handle(stmt_)));
}

Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) {
  o.db_ = nullptr;
  // A moved-from map may still hold entries; clearing it keeps the two destructors from finalising
  // the same statements.
  o.cache_.clear();
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

Result<Query> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Error{sql_error_text(db_)};
  }
  // SQL that is blank or only a comment compiles successfully to no statement.
  if (!stmt) return Error{"empty statement"};
  return Query(stmt, true);
}

// The key is the exact SQL text, and entries stay until the connection closes, so use it for fixed
// SQL with parameters. Two live Queries with the same text would share one statement and disturb
// each other's bindings and position.
Result<Query> Connection::cached(std::string_view sql) {
  auto key = std::string(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) return Query(it->second, false);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Error{sql_error_text(db_)};
  }
  if (!stmt) return Error{"empty statement"};
  cache_.emplace(std::move(key), stmt);
  return Query(stmt, false);
}

// Stops at the first failing statement; outside a transaction, those before it stay in effect.
Status Connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sql_error_text(db_);
    sqlite3_free(message);
    return Status::fail(text);
  }
  return {};
}

Result<Connection> open_index_connection(const std::filesystem::path& db_path) {
  if (db_path.has_parent_path())
    if (auto err = create_app_dirs(db_path.parent_path()); !err.empty()) return Error{err};
  // A new database holds source text: the file is made the owner's alone before SQLite fills it
  // (its journal files take the same mode).
  if (auto err = create_private_file(db_path); !err.empty()) return Error{err};
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the result is checked, because a failed open can still yield a handle that has
  // to be closed.
  Connection db(raw);
  if (rc != SQLITE_OK) return Error{sql_error_text(raw)};
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // Per-connection settings: they write nothing to the file.
  if (auto s = db.exec("PRAGMA foreign_keys=ON;PRAGMA synchronous=NORMAL;"); !s) return Error{s.error()};
  if (!schema_is_current(db)) {
    // Only a new, empty file takes the page size; on an existing database this writes nothing.
    if (auto s = db.exec(kNewDatabasePageSize); !s) return Error{s.error()};
    if (auto s = db.exec(kSchemaBatch); !s) return Error{s.error()};
    if (auto s = migrate(db); !s) return Error{s.error()};
  }
  return db;
}

// The connection lives only for this call; the result is a copy of the config with its root made
// canonical.
Result<MemoryIndexConfig> open_index(const MemoryIndexConfig& config) {
  std::error_code ec;
  auto root = std::filesystem::canonical(config.workspace_root, ec);
  if (ec) return Error{"invalid workspace root: " + os_error_text(ec.value())};
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  std::string root_text = lossy_utf8(root.native());
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"workspace_id", config.space_id},
                            {"repository_root", root_text}}) {
    auto stored = get_metadata(*db, key);
    if (!stored) return Error{stored.error()};
    // Reopening an unchanged space thus writes nothing. A missing key and a different value both
    // go on to the write.
    if (*stored && **stored == value) continue;
    if (auto s = set_metadata(*db, key, value); !s) return Error{s.error()};
  }
  auto out = config;
  out.workspace_root = root;
  return out;
}

Status set_metadata(Connection& db, std::string_view key, std::string_view value) {
  auto q = db.cached(
      "INSERT INTO metadata(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!q) return Error{q.error()};
  return q->bind(1, key).bind(2, value).run();
}

Result<std::optional<std::string>> get_metadata(Connection& db, std::string_view key) {
  auto q = db.cached("SELECT value FROM metadata WHERE key=?1");
  if (!q) return Error{q.error()};
  q->bind(1, key);
  // Copies the text before the Query's end resets the statement. No row gives an empty optional,
  // which is distinct from an error.
  if (q->next()) return std::optional<std::string>(std::string(q->text(0)));
  if (q->failed()) return Error{q->error().error()};
  return std::optional<std::string>();
}

// Updates in place, since INSERT OR REPLACE would delete the old row and cascade to its edges. The
// data column keeps its value. A given file_id must already be in files; without one the node's
// file link becomes NULL.
Status upsert_graph_node(Connection& db, std::string_view id, std::string_view kind, std::string_view title,
                         std::optional<std::string_view> file_id, std::int64_t updated_at) {
  auto q = db.cached(
      "INSERT INTO graph_nodes(id,kind,title,file_id,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO UPDATE "
      "SET kind=excluded.kind,title=excluded.title,file_id=excluded.file_id,fresh=1,updated_at=excluded.updated_at");
  if (!q) return Error{q.error()};
  q->bind(1, id).bind(2, kind).bind(3, title).bind(5, updated_at);
  if (file_id) q->bind(4, *file_id);
  else q->bind_null(4);
  return q->run();
}

Status upsert_graph_edge(Connection& db, std::string_view source_id, std::string_view target_id,
                         std::string_view kind, std::int64_t updated_at) {
  return upsert_graph_edge_with_id(db, stable_id({source_id, target_id, kind}), source_id, target_id, kind,
                                   updated_at);
}

// A conflict refreshes only fresh and updated_at, because the id already stands for source, target
// and kind. Both nodes must exist first, or the foreign keys reject the insert.
Status upsert_graph_edge_with_id(Connection& db, std::string_view edge_id, std::string_view source_id,
                                 std::string_view target_id, std::string_view kind, std::int64_t updated_at) {
  auto q = db.cached(
      "INSERT INTO graph_edges(id,source_id,target_id,kind,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO "
      "UPDATE SET fresh=1,updated_at=excluded.updated_at");
  if (!q) return Error{q.error()};
  return q->bind(1, edge_id).bind(2, source_id).bind(3, target_id).bind(4, kind).bind(5, updated_at).run();
}

Result<std::uint64_t> count_rows(Connection& db, std::string_view table_name) {
  bool known = false;
  // A table name cannot be a bound parameter and is joined into the SQL, so only exact matches
  // pass: "files" is accepted, "Files" refused.
  for (auto t : kSchemaTables) known = known || table_name == t;
  if (!known) return Error{"unknown table: " + std::string(table_name)};
  auto q = db.prepare("SELECT count(*) FROM " + std::string(table_name));
  if (!q) return Error{q.error()};
  // count(*) yields one row even for an empty table, so no row means the step failed.
  if (!q->next()) return Error{q->error().error()};
  return static_cast<std::uint64_t>(q->integer(0));
}

std::int64_t now_secs() {
  // The cast drops the fraction: 12.9 seconds becomes 12.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace brivane::memory
