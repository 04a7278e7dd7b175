// The writer's tools: prepared statements, per-file removals done by id (the indexing connection
// does not enforce foreign keys), full-text deletes in rowid order and the run's full-text buffer.
#include "memory/index_rows.hpp"

#include <algorithm>

#include "memory/record_ids.hpp"

namespace brivane::memory::indexing {

namespace {

// The full-text index's pending terms for the run (its own default is 1 MiB): fewer, larger
// segments to write and merge. Only this connection uses it; the stored setting stays as it was.
constexpr const char* kRunHashSize = "67108864";

}  // namespace

// The array and the fields of Statements match by position: entry 0 becomes `files`, entry 6
// `fts_delete`. Adding or moving a statement means changing the array, the struct and the return
// below together.
Result<Statements> prepare_statements(Connection& db) {
  // On a path conflict the files upsert leaves the id out of its SET list, so a rewritten file
  // keeps its stored id and the rows that refer to it stay valid.
  const char* sql[] = {
      "INSERT INTO files(id,path,language,content_hash,size,modified_at,indexed_at,content) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(path) DO UPDATE SET language=excluded.language,"
      "content_hash=excluded.content_hash,size=excluded.size,modified_at=excluded.modified_at,"
      "indexed_at=excluded.indexed_at,content=excluded.content",
      kSymbolInsert,
      kNodeUpsert,
      kEdgeUpsert,
      kFtsInsert,
      kFtsInsertAny,
      "DELETE FROM memory_fts WHERE rowid=?1 AND node_id=?2",
  };
  std::vector<Query> q;
  for (auto text : sql) {
    auto one = db.cached(text);
    if (!one) return Error{one.error()};
    q.push_back(std::move(*one));
  }
  return Statements{std::move(q[0]), std::move(q[1]), std::move(q[2]), std::move(q[3]),
                    std::move(q[4]), std::move(q[5]), std::move(q[6])};
}

// The reset also runs after a failure, since SQLite refuses new bindings on a statement that has
// been stepped and not reset.
Status step(Query& q) {
  auto s = q.run();
  sqlite3_reset(q.handle());
  return s;
}

void FtsDeletes::add(std::string node_id) {
  auto rowid = fts_rowid_for(node_id);
  rows_.emplace_back(rowid, std::move(node_id));
}

// Matching node_id as well as rowid spares another node's row that sits at the same rowid. An id
// queued twice is harmless: its second delete finds nothing.
Status FtsDeletes::flush(Statements& st) {
  std::sort(rows_.begin(), rows_.end());
  for (const auto& [rowid, id] : rows_)
    if (auto s = step(st.fts_delete.bind(1, rowid).bind_static(2, id)); !s) return s;
  rows_.clear();
  return {};
}

// Full-text rows are only queued here and stay in the table until FtsDeletes::flush; the other
// rows go at once.
Status remove_file_rows(Connection& db, FtsDeletes& fts, const std::string& file_id, bool whole) {
  auto run_with_id = [&](const char* sql, const std::string& id) -> Status {
    auto q = db.cached(sql);
    if (!q) return Error{q.error()};
    return q->bind_static(1, id).run();
  };
  std::vector<std::string> nodes;
  {
    auto q = db.cached("SELECT id FROM graph_nodes WHERE file_id=?1");
    if (!q) return Error{q.error()};
    q->bind(1, file_id);
    while (q->next())
      if (whole || q->text(0) != file_id) nodes.emplace_back(q->text(0));
    if (q->failed()) return q->error();
  }
  fts.add(file_id);
  for (const auto& id : nodes) {
    // The file's id was queued above for both modes.
    if (id != file_id) fts.add(id);
    if (auto s = run_with_id("DELETE FROM graph_edges WHERE source_id=?1", id); !s) return s;
    if (auto s = run_with_id("DELETE FROM graph_edges WHERE target_id=?1", id); !s) return s;
  }
  if (whole) {
    if (auto s = run_with_id("DELETE FROM graph_nodes WHERE file_id=?1", file_id); !s) return s;
    if (auto s = run_with_id("DELETE FROM symbols WHERE file_id=?1", file_id); !s) return s;
    return run_with_id("DELETE FROM files WHERE id=?1", file_id);
  }
  if (auto s = run_with_id("DELETE FROM graph_nodes WHERE file_id=?1 AND id<>?1", file_id); !s) return s;
  if (auto s = run_with_id("DELETE FROM symbols WHERE file_id=?1", file_id); !s) return s;
  return run_with_id("DELETE FROM graph_edges WHERE source_id=?1 AND kind='imports'", file_id);
}

Status FtsHashSize::raise(Connection& db) {
  auto q = db.cached("SELECT v FROM memory_fts_config WHERE k='hashsize'");
  if (!q) return Error{q.error()};
  if (q->next()) stored_ = std::string(q->text(0));
  if (q->failed()) return q->error();
  return db.exec((std::string("INSERT INTO memory_fts(memory_fts,rank) VALUES('hashsize',") + kRunHashSize + ")")
                     .c_str());
}

// Call it only after a successful raise: an empty `stored_` is taken to mean that no setting was
// stored, and the row is deleted.
Status FtsHashSize::restore(Connection& db) {
  if (!stored_) return db.exec("DELETE FROM memory_fts_config WHERE k='hashsize'");
  auto q = db.cached("UPDATE memory_fts_config SET v=?1 WHERE k='hashsize'");
  if (!q) return Error{q.error()};
  return q->bind(1, *stored_).run();
}

}  // namespace brivane::memory::indexing
