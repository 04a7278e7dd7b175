// Scratch copies for a first index: of the symbols, graph nodes and graph edges tables, and of the
// full-text table, each a private in-memory database with the table's own definition.
#include "memory/index_bulk.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace brivane::memory::indexing {

namespace {

std::string scratch_insert_sql(const std::string& table) {
  if (table == table::symbols) return kSymbolInsert;
  if (table == table::graph_nodes) return kNodeUpsert;
  return kEdgeUpsert;
}

// A private temporary database: SQLite removes its file as soon as it has opened it.
Result<ScratchDb> open_temporary_db() {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2("", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return Error{sql_error_text(raw)};
  return ScratchDb{std::move(conn), "", ""};
}

Result<ScratchDb> open_scratch_db(const std::string& table) {
  static std::atomic<unsigned> serial{0};
  auto name = std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)) + "_" + table;
  auto uri = "file:brivane-index-" + name + "?mode=memory&cache=shared";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                  SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return Error{sql_error_text(raw)};
  return ScratchDb{std::move(conn), std::move(uri), "scratch_" + name};
}

// The row of memory_fts_data that holds the segment list; its first four bytes count the changes
// of the table's settings.
constexpr std::int64_t kFtsStructureRow = 10;
constexpr std::int64_t kFtsTotalsRow = 1;

Result<std::string> blob_at(Connection& db, const std::string& sql) {
  auto q = db.prepare(sql);
  if (!q) return Error{q.error()};
  if (!q->next()) return Error{q->failed() ? q->error().error() : "missing full-text segment list"};
  auto data = static_cast<const char*>(sqlite3_column_blob(q->handle(), 0));
  return std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(q->handle(), 0)));
}

// Each row's rowid and four columns into `insert_sql`'s five parameters.
Status insert_rows(Connection& conn, const char* insert_sql, size_t rows,
                   const std::function<FtsRow(size_t)>& row_at) {
  auto q = conn.prepare(insert_sql);
  if (!q) return Error{q.error()};
  for (size_t k = 0; k < rows; ++k) {
    auto row = row_at(k);
    q->bind(1, row.rowid).bind_static(2, row.node_id).bind_static(3, row.title).bind_static(4, row.body);
    if (auto s = step(q->bind_static(5, row.path)); !s) return s;
  }
  return {};
}

}  // namespace

Status ScratchDb::begin() { return conn.exec("PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;BEGIN"); }

Status ScratchDb::attach_to(Connection& db) const {
  auto q = db.prepare("ATTACH ?1 AS " + schema);
  if (!q) return Error{q.error()};
  return q->bind(1, uri).run();
}

Status ScratchTable::move_into(Connection& db) {
  if (auto s = db_.attach_to(db); !s) return s;
  return db.exec(("INSERT INTO main." + table_ + " SELECT * FROM " + db_.schema + "." + table_).c_str());
}

Result<std::unique_ptr<ScratchTable>> create_scratch(Connection& db, const std::string& table) {
  std::vector<std::string> ddl;
  {
    auto q = db.prepare("SELECT sql FROM main.sqlite_schema WHERE tbl_name=?1 AND sql IS NOT NULL ORDER BY type<>'table'");
    if (!q) return Error{q.error()};
    q->bind(1, table);
    while (q->next()) ddl.emplace_back(q->text(0));
    if (q->failed()) return Error{q->error().error()};
  }
  if (ddl.empty()) return Error{"no such table: " + table};
  auto scratch = open_scratch_db(table);
  if (!scratch) return Error{scratch.error()};
  return std::make_unique<ScratchTable>(std::move(*scratch), table, std::move(ddl), scratch_insert_sql(table));
}

Result<bool> table_is_empty(Connection& db, const std::string& table) {
  auto q = db.prepare("SELECT NOT EXISTS(SELECT 1 FROM main." + table + ")");
  if (!q) return Error{q.error()};
  if (!q->next()) return Error{q->error().error()};
  return q->integer(0) != 0;
}

Status DeferredIndexes::drop(Connection& db) {
  std::vector<std::string> names;
  {
    auto q = db.prepare(
        "SELECT name,sql FROM main.sqlite_schema WHERE type='index' AND sql IS NOT NULL AND tbl_name IN "
        "('symbols','graph_nodes','graph_edges')");
    if (!q) return Error{q.error()};
    while (q->next()) {
      names.emplace_back(q->text(0));
      definitions_.emplace_back(q->text(1));
    }
    if (q->failed()) return q->error();
  }
  for (const auto& name : names)
    if (auto s = db.exec(("DROP INDEX main.\"" + name + "\"").c_str()); !s) return s;
  return {};
}

Status DeferredIndexes::rebuild(Connection& db) {
  if (definitions_.empty()) return {};
  // Each index is sorted on helper threads, in files rather than memory for a big table, in runs
  // the size of a small page cache (the sorter takes one cache's worth per thread).
  if (auto s = db.exec("PRAGMA threads=4;PRAGMA temp_store=FILE;PRAGMA cache_size=-16384"); !s) return s;
  for (const auto& sql : definitions_)
    if (auto s = db.exec(sql.c_str()); !s) return s;
  definitions_.clear();
  return {};
}

// Every row of `table` of `from` into the same table of `to`'s main database, in key order.
Status copy_rows(Connection& from, Connection& to, const std::string& table) {
  auto read = from.prepare("SELECT * FROM " + table);
  if (!read) return Error{read.error()};
  int columns = sqlite3_column_count(read->handle());
  std::string marks;
  for (int i = 1; i <= columns; ++i) marks += (i > 1 ? ",?" : "?") + std::to_string(i);
  auto write = to.prepare("INSERT INTO main." + table + " VALUES(" + marks + ")");
  if (!write) return Error{write.error()};
  while (read->next()) {
    for (int i = 0; i < columns; ++i)
      sqlite3_bind_value(write->handle(), i + 1, sqlite3_column_value(read->handle(), i));
    if (auto s = step(*write); !s) return s;
  }
  if (read->failed()) return read->error();
  return {};
}

Status ScratchFts::start() {
  // The same table without content: FTS5 then writes only the index and the sizes.
  auto close = create_sql_.rfind(')');
  if (close == std::string::npos) return Error{"unexpected full-text table definition"};
  auto contentless = create_sql_.substr(0, close) + ",content=''" + create_sql_.substr(close);
  // Its pages stay in memory up to this cache, then go to its file.
  if (auto s = index_.conn.exec("PRAGMA page_size=65536;PRAGMA cache_size=-32768"); !s) return s;
  if (auto s = index_.begin(); !s) return s;
  if (auto s = index_.conn.exec(contentless.c_str()); !s) return s;
  // The stored settings, then the run's own size of pending terms, as the writer would have them.
  {
    auto q = index_.conn.prepare("INSERT INTO memory_fts(memory_fts,rank) VALUES(?1,?2)");
    if (!q) return Error{q.error()};
    for (const auto& setting : settings_) {
      q->bind(1, setting.key);
      if (setting.number) q->bind(2, *setting.number);
      else q->bind(2, setting.text);
      if (auto s = step(*q); !s) return s;
    }
  }
  FtsHashSize run_size;
  return run_size.raise(index_.conn);
}

Status ScratchFts::add(size_t rows, const std::function<FtsRow(size_t)>& row_at) {
  return insert_rows(index_.conn, kFtsInsert, rows, row_at);
}

Status ScratchFts::store_content(Connection& db, size_t rows, const std::function<FtsRow(size_t)>& row_at) {
  return insert_rows(db, "INSERT INTO main.memory_fts_content VALUES(?1,?2,?3,?4,?5)", rows, row_at);
}

Status ScratchFts::move_into(Connection& db) {
  if (auto s = index_.conn.exec("COMMIT"); !s) return s;
  // The writer's count of settings changes stays: other connections compare it with theirs.
  auto structure_sql = "SELECT block FROM memory_fts_data WHERE id=" + std::to_string(kFtsStructureRow);
  auto stored = blob_at(db, structure_sql);
  if (!stored) return Error{stored.error()};
  auto built = blob_at(index_.conn, structure_sql);
  if (!built) return Error{built.error()};
  if (stored->size() < 4 || built->size() < 4) return Error{"unreadable full-text segment list"};
  if (auto s = db.exec("DELETE FROM main.memory_fts_data"); !s) return s;
  for (auto shadow : {"memory_fts_data", "memory_fts_idx", "memory_fts_docsize"})
    if (auto s = copy_rows(index_.conn, db, shadow); !s) return s;
  auto structure = stored->substr(0, 4) + built->substr(4);
  auto q = db.prepare("UPDATE main.memory_fts_data SET block=?1 WHERE id=" + std::to_string(kFtsStructureRow));
  if (!q) return Error{q.error()};
  sqlite3_bind_blob(q->handle(), 1, structure.data(), static_cast<int>(structure.size()), SQLITE_STATIC);
  return q->run();
}

Result<bool> fts_is_empty(Connection& db) {
  auto q = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM main.memory_fts_data WHERE id=?1) AND NOT EXISTS(SELECT 1 FROM "
      "main.memory_fts_data WHERE id NOT IN (?1,?2)) AND NOT EXISTS(SELECT 1 FROM main.memory_fts_idx) AND NOT "
      "EXISTS(SELECT 1 FROM main.memory_fts_content) AND NOT EXISTS(SELECT 1 FROM main.memory_fts_docsize)");
  if (!q) return Error{q.error()};
  q->bind(1, kFtsStructureRow).bind(2, kFtsTotalsRow);
  if (!q->next()) return Error{q->error().error()};
  return q->integer(0) != 0;
}

Result<std::unique_ptr<ScratchFts>> create_scratch_fts(Connection& db) {
  auto definition = [&](const char* name) -> Result<std::string> {
    auto q = db.prepare("SELECT sql FROM main.sqlite_schema WHERE name=?1");
    if (!q) return Error{q.error()};
    q->bind(1, std::string_view(name));
    if (!q->next()) return Error{q->failed() ? q->error().error() : std::string("no such table: ") + name};
    return std::string(q->text(0));
  };
  auto create_sql = definition("memory_fts");
  if (!create_sql) return Error{create_sql.error()};
  std::vector<ScratchFts::Setting> settings;
  {
    auto q = db.prepare("SELECT k,v FROM main.memory_fts_config WHERE k<>'version'");
    if (!q) return Error{q.error()};
    while (q->next()) {
      ScratchFts::Setting setting{std::string(q->text(0)), std::nullopt, {}};
      if (q->type(1) == SQLITE_INTEGER) setting.number = q->integer(1);
      else setting.text = std::string(q->text(1));
      settings.push_back(std::move(setting));
    }
    if (q->failed()) return Error{q->error().error()};
  }
  auto index = open_temporary_db();
  if (!index) return Error{index.error()};
  auto copy = std::make_unique<ScratchFts>(std::move(*index), std::move(*create_sql), std::move(settings));
  if (auto s = copy->start(); !s) return Error{s.error()};
  return copy;
}

}  // namespace brivane::memory::indexing
