// Scratch copies of the symbols, graph nodes and graph edges tables for a first index: a private
// in-memory database per table with the table's own definition and indexes.
#include "memory/index_bulk.hpp"

#include <unistd.h>

#include <atomic>

#include "memory/index_rows.hpp"

namespace brivane::memory::indexing {

namespace {

std::string scratch_insert_sql(const std::string& table) {
  if (table == table::symbols) return kSymbolInsert;
  if (table == table::graph_nodes) return kNodeUpsert;
  return kEdgeUpsert;
}

}  // namespace

Result<std::unique_ptr<ScratchTable>> create_scratch(Connection& db, const std::string& table) {
  std::vector<std::string> ddl;
  {
    auto q = db.prepare("SELECT sql FROM main.sqlite_schema WHERE tbl_name=?1 AND sql IS NOT NULL ORDER BY type<>'table'");
    if (!q) return Error{q.error()};
    q->bind(1, table);
    while (q->next()) ddl.emplace_back(q->text(0));
    if (q->failed()) return Error{q->error().error()};
  }
  static std::atomic<unsigned> serial{0};
  auto name = std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)) + "_" + table;
  auto schema = "scratch_" + name;
  auto uri = "file:brivane-index-" + name + "?mode=memory&cache=shared";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                                  SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return Error{sql_error_text(raw)};
  return std::make_unique<ScratchTable>(std::move(conn), std::move(uri), std::move(schema), table, std::move(ddl),
                                        scratch_insert_sql(table));
}

Result<bool> table_is_empty(Connection& db, const std::string& table) {
  auto q = db.prepare("SELECT NOT EXISTS(SELECT 1 FROM main." + table + ")");
  if (!q) return Error{q.error()};
  if (!q->next()) return Error{q->error().error()};
  return q->integer(0) != 0;
}
}  // namespace brivane::memory::indexing
