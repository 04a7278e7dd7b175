#pragma once
// The first-index bulk fill: rows bound for a table that is still empty are written into a scratch
// copy of it in memory on a helper thread, then moved into the real table with one statement.
#include <memory>
#include <string>
#include <vector>

#include "memory/memory_db.hpp"

namespace brivane::memory::indexing {

// Rows into an empty table through a scratch copy: a database in memory with the same table and
// indexes, filled on a helper thread in the order the rows would have been written, then copied
// with one INSERT ... SELECT. Into an empty table with the same layout that statement moves the
// rows (and their rowids) and fills each index in key order, appending, instead of putting every
// key in place one by one; so the main database receives what direct writes would have given.
inline constexpr size_t kScratchRows = 20000;

class ScratchTable {
 public:
  ScratchTable(Connection conn, std::string uri, std::string schema, std::string table, std::vector<std::string> ddl,
               std::string insert_sql)
      : conn_(std::move(conn)),
        uri_(std::move(uri)),
        schema_(std::move(schema)),
        table_(std::move(table)),
        ddl_(std::move(ddl)),
        insert_sql_(std::move(insert_sql)) {}

  // On the helper thread: the table, its indexes and the rows, in one transaction.
  template <typename Write>
  Status fill(Write write) {
    if (auto s = conn_.exec("PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;BEGIN"); !s) return s;
    for (const auto& sql : ddl_)
      if (auto s = conn_.exec(sql.c_str()); !s) return s;
    auto q = conn_.cached(insert_sql_);
    if (!q) return Error{q.error()};
    if (auto s = write(*q); !s) return s;
    return conn_.exec("COMMIT");
  }

  // On the writing connection, inside its transaction. The scratch database stays attached until
  // that connection closes (a database used in a transaction cannot be detached before its end).
  Status move_into(Connection& db) {
    {
      auto q = db.prepare("ATTACH ?1 AS " + schema_);
      if (!q) return Error{q.error()};
      if (auto s = q->bind(1, uri_).run(); !s) return s;
    }
    return db.exec(("INSERT INTO main." + table_ + " SELECT * FROM " + schema_ + "." + table_).c_str());
  }

 private:
  Connection conn_;
  std::string uri_, schema_, table_;
  std::vector<std::string> ddl_;
  std::string insert_sql_;
};

// A scratch copy of `table` of the writing connection's database (created empty, not yet filled).
Result<std::unique_ptr<ScratchTable>> create_scratch(Connection& db, const std::string& table);

Result<bool> table_is_empty(Connection& db, const std::string& table);

}  // namespace brivane::memory::indexing
