#include "memory/indexer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "memory/exclusions.hpp"
#include "memory/git_metadata.hpp"
#include "memory/memory_db.hpp"
#include "memory/record_ids.hpp"
#include "memory/references.hpp"
#include "memory/secrets.hpp"
#include "memory/source_scanner.hpp"
#include "memory/text_utf8.hpp"
#include "memory/workspace_walk.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory {

namespace {

// Texts of changed files held between the read phase and the write transaction; past this, a
// file's text is read again while writing.
constexpr std::uint64_t kHeldTextBudget = 256ull << 20;

// The changed files whose rows are gathered before they are written in key order (texts and an
// estimate of their rows); the texts are held anyway, so one batch usually takes a whole run.
constexpr std::uint64_t kBatchBytes = 256ull << 20;

// The full-text index's pending terms for the run (its own default is 1 MiB): fewer, larger
// segments to write and merge. Only this connection uses it; the stored setting stays as it was.
constexpr const char* kRunHashSize = "67108864";

// The ids of one symbol's rows: the symbol (and its node), its "contains" edge, its full-text rowid.
struct SymbolIds {
  std::string id, edge_id;
  std::int64_t fts_rowid = 0;
};
// The ids of one import: the module node and the "imports" edge.
struct ImportIds {
  std::string module_id, edge_id;
};

struct Candidate {
  std::string path;  // absolute (bytes)
  std::string rel;   // relative path as text, '/' separators
  std::string name;  // file name as text; empty when not valid Unicode

  bool admitted = false;
  std::string hash;
  std::int64_t size = 0;
  std::int64_t modified_at = 0;
  std::optional<std::string> text;  // kept for files that need writing, within the budget
  std::optional<ParsedFile> parsed;
  // For a file that needs writing: its id and the ids of its rows, in the order of `parsed`.
  std::string file_id;
  std::vector<SymbolIds> symbol_ids;
  std::vector<ImportIds> import_ids;
};

struct StoredFile {
  std::string id;
  std::string hash;
};
using Snapshot = std::unordered_map<std::string, StoredFile>;

struct Admitted {
  std::string text;
  std::int64_t size = 0;
  std::int64_t modified_at = 0;
};

// The checks after the path: metadata, size, read, zero byte, UTF-8, secret screen.
std::optional<Admitted> admit(const Candidate& c, std::uint64_t max_bytes, std::int64_t run_time) {
  int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  Admitted a;
  a.size = st.st_size;
  a.modified_at = st.st_mtim.tv_sec < 0 ? run_time : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  a.text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == a.text.size()) a.text.resize(a.text.size() * 2 + 4096);
    ssize_t n = ::read(fd, a.text.data() + got, a.text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  a.text.resize(got);
  if (std::memchr(a.text.data(), 0, a.text.size())) return std::nullopt;
  if (!valid_utf8(a.text)) return std::nullopt;
  if (looks_like_secret_file(c.name, a.text)) return std::nullopt;
  return a;
}

// `stable_id` for the many ids of a run: the same digest of the same parts, with one digest
// context per thread and the algorithm looked up once instead of at every id.
class IdMaker {
 public:
  IdMaker() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~IdMaker() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  IdMaker(const IdMaker&) = delete;
  IdMaker& operator=(const IdMaker&) = delete;

  std::string operator()(std::initializer_list<std::string_view> parts) {
    if (!md_ || !ctx_ || !EVP_DigestInit_ex(ctx_, md_, nullptr)) return stable_id(parts);
    for (auto part : parts) {
      EVP_DigestUpdate(ctx_, part.data(), part.size());
      EVP_DigestUpdate(ctx_, "", 1);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(len * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
      text[2 * i] = digits[out[i] >> 4];
      text[2 * i + 1] = digits[out[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// The ids of the rows of a parsed file stored under `file_id`.
void derive_ids(Candidate& c, const std::string& space_id, std::string file_id) {
  thread_local IdMaker make_id;
  c.file_id = std::move(file_id);
  c.symbol_ids.clear();
  c.import_ids.clear();
  c.symbol_ids.reserve(c.parsed->symbols.size());
  for (const auto& sym : c.parsed->symbols) {
    SymbolIds ids;
    ids.id = make_id({c.file_id, "symbol", sym.kind, sym.name, std::to_string(sym.start_line)});
    ids.edge_id = make_id({c.file_id, ids.id, "contains"});
    ids.fts_rowid = fts_rowid_for(ids.id);
    c.symbol_ids.push_back(std::move(ids));
  }
  c.import_ids.reserve(c.parsed->imports.size());
  for (const auto& spec : c.parsed->imports) {
    ImportIds ids;
    ids.module_id = make_id({space_id, "import", spec});
    ids.edge_id = make_id({c.file_id, ids.module_id, "imports"});
    c.import_ids.push_back(std::move(ids));
  }
}

std::string file_id_for(const std::string& space_id, const Candidate& c, const StoredFile* stored) {
  return stored ? stored->id : stable_id({space_id, "file", c.rel});
}

Result<Snapshot> read_snapshot(Connection& db) {
  Snapshot out;
  auto q = db.cached("SELECT id,path,content_hash FROM files");
  if (!q) return Error{q.error()};
  while (q->next())
    out.emplace(std::string(q->text(1)), StoredFile{std::string(q->text(0)), std::string(q->text(2))});
  if (q->failed()) return Error{q->error().error()};
  return out;
}

Result<std::int64_t> data_version(Connection& db) {
  auto q = db.cached("PRAGMA data_version");
  if (!q) return Error{q.error()};
  if (!q->next()) return Error{q->error().error()};
  return q->integer(0);
}

// A few threads for the work outside the database: at most four, fewer for a small run.
unsigned helper_threads(size_t items) {
  if (items < 64) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Runs `work` on `helper_threads(items)` threads, this one included.
template <typename Work>
void on_helpers(size_t items, Work work) {
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < helper_threads(items); ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// Reads, checks, hashes and (when the stored hash differs) parses every candidate and derives the
// ids of its rows; no database lock is held meanwhile.
void prepare_candidates(std::vector<Candidate>& candidates, const Snapshot& snapshot,
                        const MemoryIndexConfig& config, std::int64_t run_time) {
  std::atomic<size_t> next{0};
  std::atomic<std::uint64_t> held{0};
  on_helpers(candidates.size(), [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= candidates.size()) return;
      Candidate& c = candidates[i];
      auto a = admit(c, config.max_file_bytes, run_time);
      if (!a) continue;
      c.admitted = true;
      c.hash = sha256_hex(a->text);
      c.size = a->size;
      c.modified_at = a->modified_at;
      auto it = snapshot.find(c.rel);
      const StoredFile* stored = it == snapshot.end() ? nullptr : &it->second;
      if (stored && stored->hash == c.hash) continue;
      c.parsed = parse_file(c.rel, a->text);
      derive_ids(c, config.space_id, file_id_for(config.space_id, c, stored));
      if (held.fetch_add(a->text.size()) + a->text.size() <= kHeldTextBudget) c.text = std::move(a->text);
    }
  });
}

constexpr const char* kSymbolInsert =
    "INSERT INTO symbols(id,file_id,name,kind,start_line,end_line,signature) VALUES(?1,?2,?3,?4,?5,?6,?7)";
constexpr const char* kNodeUpsert =
    "INSERT INTO graph_nodes(id,kind,title,file_id,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO UPDATE "
    "SET kind=excluded.kind,title=excluded.title,file_id=excluded.file_id,fresh=1,updated_at=excluded.updated_at";
constexpr const char* kEdgeUpsert =
    "INSERT INTO graph_edges(id,source_id,target_id,kind,updated_at) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(id) DO "
    "UPDATE SET fresh=1,updated_at=excluded.updated_at";

// The statements of a run, prepared once.
struct Statements {
  Query files, symbol, node, edge, fts_insert, fts_insert_any, fts_delete;
};

Result<Statements> prepare_statements(Connection& db) {
  const char* sql[] = {
      "INSERT INTO files(id,path,language,content_hash,size,modified_at,indexed_at,content) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(path) DO UPDATE SET language=excluded.language,"
      "content_hash=excluded.content_hash,size=excluded.size,modified_at=excluded.modified_at,"
      "indexed_at=excluded.indexed_at,content=excluded.content",
      kSymbolInsert,
      kNodeUpsert,
      kEdgeUpsert,
      "INSERT INTO memory_fts(rowid,node_id,title,body,path) VALUES(?1,?2,?3,?4,?5)",
      "INSERT INTO memory_fts(node_id,title,body,path) VALUES(?1,?2,?3,?4)",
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

// One step of a statement whose texts are bound without copies, then its reset.
Status step(Query& q) {
  auto s = q.run();
  sqlite3_reset(q.handle());
  return s;
}

// The full-text rows to delete: each row's rowid is derived from its node id, so a file's rows
// are found again without a scan (node_id is not indexed).
class FtsDeletes {
 public:
  void add(std::string node_id) {
    auto rowid = fts_rowid_for(node_id);
    rows_.emplace_back(rowid, std::move(node_id));
  }
  // In rowid order: FTS5 writes fastest in ascending rowid order (a smaller rowid than the last
  // one forces its pending terms out to disk).
  Status flush(Statements& st) {
    std::sort(rows_.begin(), rows_.end());
    for (const auto& [rowid, id] : rows_)
      if (auto s = step(st.fts_delete.bind(1, rowid).bind_static(2, id)); !s) return s;
    rows_.clear();
    return {};
  }

 private:
  std::vector<std::pair<std::int64_t, std::string>> rows_;
};

// Removes what a file had: the full-text rows of its nodes, the edges of its nodes, the nodes and
// its symbols; with `whole`, also its own node and row, else only its own "imports" edges (the
// file row and node are rewritten in place). The indexing connection does not enforce foreign
// keys, so this is what the cascades from `files` and `graph_nodes` would remove, done by id.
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

// Rows into an empty table through a scratch copy: a database in memory with the same table and
// indexes, filled on a helper thread in the order the rows would have been written, then copied
// with one INSERT ... SELECT. Into an empty table with the same layout that statement moves the
// rows (and their rowids) and fills each index in key order, appending, instead of putting every
// key in place one by one; so the main database receives what direct writes would have given.
constexpr size_t kScratchRows = 20000;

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

std::string scratch_insert_sql(const std::string& table) {
  if (table == table::symbols) return kSymbolInsert;
  if (table == table::graph_nodes) return kNodeUpsert;
  return kEdgeUpsert;
}

// A scratch copy of `table` of the writing connection's database (created empty, not yet filled).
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

// Sorts by `key`, stable, so rows of one key keep the order they came in; a long list on its own
// thread (the returned one, to be joined), a short one at once.
template <typename Row, typename Key>
std::optional<std::thread> sort_rows(std::vector<Row>& rows, Key key) {
  auto sort = [&rows, key] {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  };
  if (rows.size() < 4096) {
    sort();
    return std::nullopt;
  }
  return std::thread(sort);
}

// The rows of the changed files of a batch. The file rows are written in the order the files
// came; the other rows' ids are digests, so rows written file by file would land all over each table's id index; gathered
// and written in id order per table, each index page is visited once per batch and the tables'
// own b-trees grow at their end. The rows point into the files' parsed data, which the batch holds.
class Batch {
 public:
  void add(Candidate& c) {
    bytes_ += 256 + (c.text ? c.text->size() : 0) +
              192 * (c.parsed->symbols.size() + c.parsed->imports.size());
    files_.push_back(&c);
  }
  std::uint64_t bytes() const { return bytes_; }

  Status flush(Connection& db, Statements& st, FtsDeletes& deletes, std::int64_t run_time) {
    gather();
    {
      std::optional<std::thread> threads[] = {
          sort_rows(symbols_, [](const Ref& r) { return std::string_view(r.c->symbol_ids[r.i].id); }),
          sort_rows(nodes_, [](const NodeRef& r) { return std::string_view(*r.id); }),
          sort_rows(edges_, [](const EdgeRef& r) { return std::string_view(*r.id); }),
          sort_rows(fts_, [](const FtsRef& r) { return r.rowid; }),
      };
      for (auto& t : threads)
        if (t) t->join();
    }
    // A table that is still empty (a first index) and gets many rows is filled from a scratch
    // copy built on a helper thread while this one writes the file rows (in the order the files
    // came) and the full-text rows; the other tables directly.
    struct Part {
      const char* table;
      Status (Batch::*write)(Query&, std::int64_t) const;
      size_t rows;
      Query* direct;
      std::unique_ptr<ScratchTable> copy;
      Status built;
      std::optional<std::thread> builder;
    };
    Part parts[] = {{table::symbols, &Batch::write_symbols, symbols_.size(), &st.symbol, nullptr, {}, {}},
                    {table::graph_nodes, &Batch::write_nodes, nodes_.size(), &st.node, nullptr, {}, {}},
                    {table::graph_edges, &Batch::write_edges, edges_.size(), &st.edge, nullptr, {}, {}}};
    for (auto& part : parts) {
      if (part.rows < kScratchRows) continue;
      auto empty = table_is_empty(db, part.table);
      if (!empty) return Error{empty.error()};
      if (!*empty) continue;
      auto copy = create_scratch(db, part.table);
      if (!copy) return Error{copy.error()};
      part.copy = std::move(*copy);
      part.builder.emplace([this, &part, run_time] {
        part.built = part.copy->fill([&](Query& q) { return (this->*part.write)(q, run_time); });
      });
    }
    auto join = [&] {
      for (auto& part : parts)
        if (part.builder) {
          part.builder->join();
          part.builder.reset();
        }
    };
    auto direct_and_fts = [&]() -> Status {
      if (auto s = write_files(st.files, run_time); !s) return s;
      for (auto& part : parts)
        if (!part.copy)
          if (auto s = (this->*part.write)(*part.direct, run_time); !s) return s;
      if (auto s = deletes.flush(st); !s) return s;
      for (const auto& r : fts_)
        if (auto s = insert_fts(st, r); !s) return s;
      return {};
    };
    auto written = direct_and_fts();
    join();
    if (!written) return written;
    for (auto& part : parts) {
      if (!part.copy) continue;
      if (!part.built) return part.built;
      if (auto s = part.copy->move_into(db); !s) return s;
    }
    for (Candidate* c : files_) {
      c->text.reset();
      c->parsed.reset();
      c->symbol_ids = {};
      c->import_ids = {};
    }
    files_.clear();
    symbols_.clear();
    nodes_.clear();
    edges_.clear();
    fts_.clear();
    bytes_ = 0;
    return {};
  }

 private:
  Status write_files(Query& q, std::int64_t run_time) const {
    for (const Candidate* c : files_) {
      q.bind_static(1, c->file_id)
          .bind_static(2, c->rel)
          .bind_static(3, c->parsed->language)
          .bind_static(4, c->hash)
          .bind(5, c->size)
          .bind(6, c->modified_at)
          .bind(7, run_time)
          .bind_static(8, *c->text);
      if (auto s = step(q); !s) return s;
    }
    return {};
  }

  Status write_symbols(Query& q, std::int64_t) const {
    for (const auto& r : symbols_) {
      const ParsedSymbol& sym = r.c->parsed->symbols[r.i];
      q.bind_static(1, r.c->symbol_ids[r.i].id)
          .bind_static(2, r.c->file_id)
          .bind_static(3, sym.name)
          .bind_static(4, sym.kind)
          .bind(5, static_cast<std::int64_t>(sym.start_line))
          .bind(6, static_cast<std::int64_t>(sym.end_line));
      if (sym.signature) q.bind_static(7, *sym.signature);
      else q.bind_null(7);
      if (auto s = step(q); !s) return s;
    }
    return {};
  }

  // A node or edge written twice (a module that several files import) ends as its last write
  // left it.
  Status write_nodes(Query& q, std::int64_t run_time) const {
    for (size_t k = 0; k < nodes_.size(); ++k) {
      if (k + 1 < nodes_.size() && *nodes_[k + 1].id == *nodes_[k].id) continue;
      const NodeRef& n = nodes_[k];
      q.bind_static(1, *n.id).bind(5, run_time);
      switch (n.kind) {
        case NodeRef::File:
          q.bind_static(2, "file").bind_static(3, n.c->rel).bind_static(4, n.c->file_id);
          break;
        case NodeRef::Symbol:
          q.bind_static(2, "symbol").bind_static(3, n.c->parsed->symbols[n.i].name).bind_static(4, n.c->file_id);
          break;
        case NodeRef::Module:
          q.bind_static(2, "module").bind_static(3, n.c->parsed->imports[n.i]).bind_null(4);
          break;
      }
      if (auto s = step(q); !s) return s;
    }
    return {};
  }

  Status write_edges(Query& q, std::int64_t run_time) const {
    for (size_t k = 0; k < edges_.size(); ++k) {
      if (k + 1 < edges_.size() && *edges_[k + 1].id == *edges_[k].id) continue;
      const EdgeRef& e = edges_[k];
      q.bind_static(1, *e.id)
          .bind_static(2, e.c->file_id)
          .bind_static(3, e.contains ? e.c->symbol_ids[e.i].id : e.c->import_ids[e.i].module_id)
          .bind_static(4, e.contains ? "contains" : "imports")
          .bind(5, run_time);
      if (auto s = step(q); !s) return s;
    }
    return {};
  }

  struct Ref {
    const Candidate* c;
    std::uint32_t i;
  };
  struct NodeRef {
    enum Kind : std::uint8_t { File, Symbol, Module };
    const std::string* id;
    const Candidate* c;
    std::uint32_t i;
    Kind kind;
  };
  struct EdgeRef {
    const std::string* id;
    const Candidate* c;
    std::uint32_t i;
    bool contains;
  };
  struct FtsRef {
    std::int64_t rowid;
    const Candidate* c;
    std::int64_t i;  // the symbol's index; -1 for the file's own row
  };

  // The rows in the order a file-by-file writer would have written them.
  void gather() {
    for (const Candidate* c : files_) {
      nodes_.push_back({&c->file_id, c, 0, NodeRef::File});
      for (std::uint32_t i = 0; i < c->symbol_ids.size(); ++i) {
        symbols_.push_back({c, i});
        nodes_.push_back({&c->symbol_ids[i].id, c, i, NodeRef::Symbol});
        edges_.push_back({&c->symbol_ids[i].edge_id, c, i, true});
        fts_.push_back({c->symbol_ids[i].fts_rowid, c, i});
      }
      for (std::uint32_t i = 0; i < c->import_ids.size(); ++i) {
        edges_.push_back({&c->import_ids[i].edge_id, c, i, false});
        nodes_.push_back({&c->import_ids[i].module_id, c, i, NodeRef::Module});
      }
      fts_.push_back({fts_rowid_for(c->file_id), c, -1});
    }
  }

  static Status insert_fts(Statements& st, const FtsRef& r) {
    const Candidate& c = *r.c;
    const std::string& node_id = r.i < 0 ? c.file_id : c.symbol_ids[r.i].id;
    std::string_view title = c.rel, body = *c.text;
    if (r.i >= 0) {
      const ParsedSymbol& sym = c.parsed->symbols[r.i];
      title = sym.name;
      body = sym.signature ? std::string_view(*sym.signature) : std::string_view("");  // empty, not NULL
    }
    auto bind = [&](Query& q, int first) -> Query& {
      return q.bind_static(first, node_id).bind_static(first + 1, title).bind_static(first + 2, body).bind_static(
          first + 3, c.rel);
    };
    auto s = step(bind(st.fts_insert.bind(1, r.rowid), 2));
    if (s || (st.fts_insert.code() & 0xff) != SQLITE_CONSTRAINT) return s;
    // The rowid is taken (two ids that share their first 63 bits): let the table choose one.
    return step(bind(st.fts_insert_any, 1));
  }

  std::vector<Candidate*> files_;
  std::vector<Ref> symbols_;
  std::vector<NodeRef> nodes_;
  std::vector<EdgeRef> edges_;
  std::vector<FtsRef> fts_;
  std::uint64_t bytes_ = 0;
};

// What a changed file had before goes now; its rows join the batch.
Status write_file(Connection& db, Batch& batch, FtsDeletes& deletes, Candidate& c, const StoredFile* stored) {
  if (stored)
    if (auto s = remove_file_rows(db, deletes, c.file_id, false); !s) return s;
  batch.add(c);
  return {};
}

// The run's size of pending full-text terms, and the stored setting to put back at its end.
class FtsHashSize {
 public:
  Status raise(Connection& db) {
    auto q = db.cached("SELECT v FROM memory_fts_config WHERE k='hashsize'");
    if (!q) return Error{q.error()};
    if (q->next()) stored_ = std::string(q->text(0));
    if (q->failed()) return q->error();
    return db.exec((std::string("INSERT INTO memory_fts(memory_fts,rank) VALUES('hashsize',") + kRunHashSize + ")")
                       .c_str());
  }
  // Leaves the stored setting as it was (the change of the raise already told other connections to
  // read the settings again); this connection keeps the run's size until it closes.
  Status restore(Connection& db) {
    if (!stored_) return db.exec("DELETE FROM memory_fts_config WHERE k='hashsize'");
    auto q = db.cached("UPDATE memory_fts_config SET v=?1 WHERE k='hashsize'");
    if (!q) return Error{q.error()};
    return q->bind(1, *stored_).run();
  }

 private:
  std::optional<std::string> stored_;
};

Result<IndexRefreshSummary> write_run(Connection& db, const MemoryIndexConfig& config,
                                      std::vector<Candidate>& candidates, Snapshot snapshot,
                                      std::int64_t snapshot_version, IndexRefreshSummary summary) {
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return Error{s.error()};
  // Another connection committed since the snapshot: compare against what is stored now.
  auto version = data_version(db);
  if (!version) return Error{version.error()};
  if (*version != snapshot_version) {
    auto fresh = read_snapshot(db);
    if (!fresh) return Error{fresh.error()};
    snapshot = std::move(*fresh);
  }
  auto statements = prepare_statements(db);
  if (!statements) return Error{statements.error()};
  Statements& st = *statements;
  FtsHashSize hash_size;
  bool raised = false;

  std::unordered_set<std::string_view> seen;
  bool rewrote_stored = false;
  FtsDeletes deletes;
  Batch batch;
  for (auto& c : candidates) {
    if (!c.admitted) continue;
    auto it = snapshot.find(c.rel);
    const StoredFile* stored = it == snapshot.end() ? nullptr : &it->second;
    if (stored && stored->hash == c.hash) {
      ++summary.unchanged;
      seen.insert(c.rel);
      continue;
    }
    if (!c.text) {
      // Not held (over the budget, or judged unchanged against an older snapshot): read again.
      auto a = admit(c, config.max_file_bytes, summary.finished_at);
      if (!a) {
        ++summary.skipped;
        continue;
      }
      auto hash = sha256_hex(a->text);
      if (hash != c.hash || !c.parsed) c.parsed = parse_file(c.rel, a->text);
      c.hash = std::move(hash);
      c.size = a->size;
      c.modified_at = a->modified_at;
      c.text = std::move(a->text);
      seen.insert(c.rel);
      if (stored && stored->hash == c.hash) {
        ++summary.unchanged;
        c.text.reset();
        c.parsed.reset();
        continue;
      }
      c.file_id.clear();
    }
    seen.insert(c.rel);
    // The ids depend on the stored file's id, which may differ from the one of the snapshot the
    // ids were derived against.
    auto file_id = file_id_for(config.space_id, c, stored);
    if (file_id != c.file_id) derive_ids(c, config.space_id, std::move(file_id));
    if (!raised) {
      if (auto s = hash_size.raise(db); !s) return Error{s.error()};
      raised = true;
    }
    rewrote_stored = rewrote_stored || stored;
    if (auto s = write_file(db, batch, deletes, c, stored); !s) return Error{s.error()};
    ++summary.indexed;
    if (batch.bytes() > kBatchBytes)
      if (auto s = batch.flush(db, st, deletes, summary.finished_at); !s) return Error{s.error()};
  }
  if (auto s = batch.flush(db, st, deletes, summary.finished_at); !s) return Error{s.error()};

  // Every stored file this run did not admit goes, with everything it had.
  for (const auto& [path, file] : snapshot) {
    if (seen.count(path)) continue;
    if (auto s = remove_file_rows(db, deletes, file.id, true); !s) return Error{s.error()};
    ++summary.removed;
  }
  if (auto s = deletes.flush(st); !s) return Error{s.error()};
  if (raised)
    if (auto s = hash_size.restore(db); !s) return Error{s.error()};

  // The references depend only on what changed: a run that changed nothing leaves them as they
  // are. Full-text rows left without their node can only come from a run that removed rows.
  if (summary.indexed > 0 || summary.removed > 0)
    if (auto s = index_references(db, summary.finished_at); !s) return Error{s.error()};
  if (rewrote_stored || summary.removed > 0)
    if (auto s = db.exec("DELETE FROM memory_fts WHERE node_id NOT IN (SELECT id FROM graph_nodes) AND node_id NOT "
                         "IN (SELECT id FROM memory_notes)");
        !s)
      return Error{s.error()};
  if (auto s = set_metadata(db, "indexed_at", std::to_string(summary.finished_at)); !s) return Error{s.error()};
  if (auto s = db.exec("COMMIT"); !s) return Error{s.error()};
  return summary;
}

}  // namespace

nlohmann::ordered_json summary_json(const IndexRefreshSummary& s) {
  nlohmann::ordered_json j;
  j["scanned"] = s.scanned;
  j["indexed"] = s.indexed;
  j["unchanged"] = s.unchanged;
  j["removed"] = s.removed;
  j["skipped"] = s.skipped;
  j["finishedAt"] = s.finished_at;
  return j;
}

Result<IndexRefreshSummary> refresh_index(const MemoryIndexConfig& config) {
  {
    auto db = open_index_connection(config.db_path);
    if (!db) return Error{db.error()};
    const std::pair<const char*, std::pair<const char*, const char*>> keys[] = {
        {"repository_root", {"rev-parse", "--show-toplevel"}},
        {"branch", {"branch", "--show-current"}},
        {"commit", {"rev-parse", "HEAD"}},
    };
    for (const auto& [key, args] : keys)
      if (auto value = git_metadata_output(config.workspace_root, args.first, args.second))
        if (auto s = set_metadata(*db, key, *value); !s) return Error{s.error()};
  }
  return index_workspace(config);
}

Result<IndexRefreshSummary> index_workspace(const MemoryIndexConfig& config) {
  IndexRefreshSummary summary;
  summary.finished_at = now_secs();

  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  // This connection removes a file's rows itself (remove_file_rows) and writes rows whose
  // references it has just written, so it skips the foreign-key lookups of every insert.
  if (auto s = db->exec("PRAGMA temp_store=MEMORY;PRAGMA foreign_keys=OFF"); !s) return Error{s.error()};

  // What is stored, and the version it was read at.
  Snapshot snapshot;
  std::int64_t version = 0;
  {
    if (auto s = db->exec("BEGIN"); !s) return Error{s.error()};
    auto snap = read_snapshot(*db);
    auto v = data_version(*db);
    db->exec("COMMIT");
    if (!snap) return Error{snap.error()};
    if (!v) return Error{v.error()};
    snapshot = std::move(*snap);
    version = *v;
  }

  // The walk and the path rules.
  std::vector<Candidate> candidates;
  walk_workspace(config.workspace_root, [&](WalkEntry&& e) {
    if (e.kind == WalkEntry::Kind::Error) {
      ++summary.skipped;
      return;
    }
    ++summary.scanned;
    Candidate c;
    c.rel = lossy_utf8(e.relative);
    auto slash = e.relative.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(e.relative)
                                                       : std::string_view(e.relative).substr(slash + 1);
    if (valid_utf8(name)) c.name = std::string(name);
    if (is_excluded_path(c.rel, c.name)) {
      ++summary.skipped;
      return;
    }
    c.path = std::move(e.path);
    candidates.push_back(std::move(c));
  });

  // Reads, checks, hashes and parsing, before any lock is taken.
  prepare_candidates(candidates, snapshot, config, summary.finished_at);
  std::uint64_t new_symbols = 0;
  for (const auto& c : candidates) {
    if (!c.admitted) ++summary.skipped;
    if (c.parsed) new_symbols += c.parsed->symbols.size();
  }
  // A page cache that holds the pages of the id indexes this run inserts into (four to five
  // indexes of 64-character keys per symbol); the texts' pages, written once, spill to the log as
  // the run goes instead of piling up until the commit. A bigger cache than the indexes need
  // only costs time in allocating it.
  auto cache_kib = std::min<std::uint64_t>(32768 + new_symbols * 320 / 1024, 262144);
  db->exec(("PRAGMA cache_size=-" + std::to_string(cache_kib)).c_str());

  auto result = write_run(*db, config, candidates, std::move(snapshot), version, summary);
  if (!result && db->in_transaction()) db->exec("ROLLBACK");
  return result;
}

}  // namespace brivane::memory
