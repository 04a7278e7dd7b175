#pragma once
// The first-index bulk fill: rows bound for a table that is still empty are written into a scratch
// copy of it in memory on a helper thread, then moved into the real table with one statement (the
// full-text table: its shadow tables, one statement each).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/index_rows.hpp"
#include "memory/memory_db.hpp"

namespace brivane::memory::indexing {

// Rows into an empty table through a scratch copy: a database in memory with the same table and
// indexes, filled on a helper thread in the order the rows would have been written, then copied
// with one INSERT ... SELECT. Into an empty table with the same layout that statement moves the
// rows (and their rowids) and fills each index in key order, appending, instead of putting every
// key in place one by one; so the main database receives what direct writes would have given.
inline constexpr size_t kScratchRows = 20000;

// A private in-memory database, filled by its own connection on a helper thread and attached by
// the writing connection under `schema` once filled.
struct ScratchDb {
  Connection conn;
  std::string uri, schema;

  // Starts the fill's transaction (no journal: a failed fill is thrown away whole).
  Status begin();
  // On the writing connection. The scratch database stays attached until that connection closes
  // (a database used in a transaction cannot be detached before its end).
  Status attach_to(Connection& db) const;
};

class ScratchTable {
 public:
  ScratchTable(ScratchDb db, std::string table, std::vector<std::string> ddl, std::string insert_sql)
      : db_(std::move(db)), table_(std::move(table)), ddl_(std::move(ddl)), insert_sql_(std::move(insert_sql)) {}

  // On the helper thread: the table, the rows, then its other indexes, in one transaction. The
  // rows come in key order, so the table and its key's index grow at their end; the other indexes
  // are built from the finished table (sorted once, then appended) instead of key by key.
  template <typename Write>
  Status fill(Write write) {
    if (auto s = db_.begin(); !s) return s;
    if (auto s = db_.conn.exec(ddl_.front().c_str()); !s) return s;
    {
      auto q = db_.conn.prepare(insert_sql_);
      if (!q) return Error{q.error()};
      if (auto s = write(*q); !s) return s;
    }
    for (size_t i = 1; i < ddl_.size(); ++i)
      if (auto s = db_.conn.exec(ddl_[i].c_str()); !s) return s;
    return db_.conn.exec("COMMIT");
  }

  // On the writing connection, inside its transaction.
  Status move_into(Connection& db);

 private:
  ScratchDb db_;
  std::string table_;
  std::vector<std::string> ddl_;
  std::string insert_sql_;
};

// A scratch copy of `table` of the writing connection's database (created empty, not yet filled).
Result<std::unique_ptr<ScratchTable>> create_scratch(Connection& db, const std::string& table);

// One full-text row: its rowid and its four columns.
struct FtsRow {
  std::int64_t rowid;
  std::string_view node_id, title, body, path;
};

// The full-text rows of a first index through a scratch index: the full-text index is built in a
// private temporary database (on disk past its page cache, removed when it closes, also when the
// process dies) on a helper thread, batch by batch, with the stored settings and the rows in the
// order (and with the rowids) the writer would have inserted them, while the writer stores their
// content in the table's content table itself. At the end three shadow tables (segments, segment
// index and sizes) replace the writer's empty ones, each copied whole. The writer's table must hold
// nothing yet (see `fts_is_empty`), and its connection must not use the table during the run: the
// table's reader keeps what it read of the segment list until the transaction ends.
class ScratchFts {
 public:
  struct Setting {
    std::string key;
    std::optional<std::int64_t> number;
    std::string text;
  };

  ScratchFts(ScratchDb index, std::string create_sql, std::vector<Setting> settings)
      : index_(std::move(index)), create_sql_(std::move(create_sql)), settings_(std::move(settings)) {}

  // On the writing thread, once: the table without its content (the same segments and sizes) and
  // its settings.
  Status start();
  // On a helper thread (one at a time): the rows `row_at(0)` to `row_at(rows - 1)` of a batch, in
  // rowid order, their rowids all different from each other and from earlier batches'.
  Status add(size_t rows, const std::function<FtsRow(size_t)>& row_at);
  // On the writing connection, inside its transaction: the same rows' content.
  static Status store_content(Connection& db, size_t rows, const std::function<FtsRow(size_t)>& row_at);
  // On the writing connection, inside its transaction, after the last batch.
  Status move_into(Connection& db);

 private:
  ScratchDb index_;
  std::string create_sql_;
  std::vector<Setting> settings_;
};

// True when the full-text table holds no row and no segment (only its empty segment list and,
// after rows were deleted, its zeroed totals): a scratch copy can then take its place.
Result<bool> fts_is_empty(Connection& db);

// A scratch copy of the writing connection's full-text table (created empty, not yet filled).
Result<std::unique_ptr<ScratchFts>> create_scratch_fts(Connection& db);

Result<bool> table_is_empty(Connection& db, const std::string& table);

// The indexes of the symbol and graph tables besides their keys, for a first index of many
// batches: dropped before its first batch and built again before its commit from the whole tables
// (sorted once, pages filled in order), instead of taking every batch's keys all over themselves.
// Inside the run's transaction, so no other connection ever sees them missing.
class DeferredIndexes {
 public:
  Status drop(Connection& db);
  Status rebuild(Connection& db);

 private:
  std::vector<std::string> definitions_;
};

}  // namespace brivane::memory::indexing
