#include "memory/indexer.hpp"

#include <fcntl.h>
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

// The rows of changed files gathered before they are written in key order (full-text rows and
// symbol, node and edge rows together).
constexpr std::uint64_t kBatchBytes = 96ull << 20;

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

// Reads, checks, hashes and (when the stored hash differs) parses every candidate, on a few
// threads; no database lock is held meanwhile.
void prepare_candidates(std::vector<Candidate>& candidates, const Snapshot& snapshot, std::uint64_t max_bytes,
                        std::int64_t run_time) {
  std::atomic<size_t> next{0};
  std::atomic<std::uint64_t> held{0};
  auto work = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= candidates.size()) return;
      Candidate& c = candidates[i];
      auto a = admit(c, max_bytes, run_time);
      if (!a) continue;
      c.admitted = true;
      c.hash = sha256_hex(a->text);
      c.size = a->size;
      c.modified_at = a->modified_at;
      auto stored = snapshot.find(c.rel);
      if (stored != snapshot.end() && stored->second.hash == c.hash) continue;
      c.parsed = parse_file(c.rel, a->text);
      if (held.fetch_add(a->text.size()) + a->text.size() <= kHeldTextBudget) c.text = std::move(a->text);
    }
  };
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (candidates.size() < 64) workers = 1;
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// The full-text rows of a run. Each row's rowid is derived from its node id, so a file's rows are
// found again without a scan (node_id is not indexed). FTS5 writes fastest in ascending rowid
// order (a smaller rowid forces its pending terms out to disk), so rows are gathered and written
// in batches: first the batch's deletions, then its insertions, each sorted by rowid.
class FtsWriter {
 public:
  void remove(std::string node_id) {
    auto rowid = fts_rowid_for(node_id);
    deletes_.emplace_back(rowid, std::move(node_id));
  }
  void insert(const std::string& node_id, std::string title, std::string body, std::string path) {
    bytes_ += body.size() + title.size() + path.size() + 128;
    inserts_.push_back({fts_rowid_for(node_id), node_id, std::move(title), std::move(body), std::move(path)});
  }
  std::uint64_t bytes() const { return bytes_; }

  Status flush(Connection& db) {
    std::sort(deletes_.begin(), deletes_.end());
    {
      auto q = db.cached("DELETE FROM memory_fts WHERE rowid=?1 AND node_id=?2");
      if (!q) return Error{q.error()};
      for (const auto& [rowid, id] : deletes_) {
        if (auto s = q->bind(1, rowid).bind(2, id).run(); !s) return s;
        sqlite3_reset(q->handle());
      }
    }
    deletes_.clear();
    std::sort(inserts_.begin(), inserts_.end(), [](const Row& a, const Row& b) { return a.rowid < b.rowid; });
    for (const auto& r : inserts_)
      if (auto s = insert_row(db, r); !s) return s;
    inserts_.clear();
    bytes_ = 0;
    return {};
  }

 private:
  struct Row {
    std::int64_t rowid;
    std::string node_id, title, body, path;
  };

  static Status insert_row(Connection& db, const Row& r) {
    {
      auto q = db.cached("INSERT INTO memory_fts(rowid,node_id,title,body,path) VALUES(?1,?2,?3,?4,?5)");
      if (!q) return Error{q.error()};
      auto s = q->bind(1, r.rowid).bind(2, r.node_id).bind(3, r.title).bind_static(4, r.body).bind(5, r.path).run();
      if (s || (q->code() & 0xff) != SQLITE_CONSTRAINT) return s;
    }
    // The rowid is taken (two ids that share their first 63 bits): let the table choose one.
    auto q = db.cached("INSERT INTO memory_fts(node_id,title,body,path) VALUES(?1,?2,?3,?4)");
    if (!q) return Error{q.error()};
    return q->bind(1, r.node_id).bind(2, r.title).bind(3, r.body).bind(4, r.path).run();
  }

  std::vector<std::pair<std::int64_t, std::string>> deletes_;
  std::vector<Row> inserts_;
  std::uint64_t bytes_ = 0;
};

Status run_with_id(Connection& db, const char* sql, const std::string& id) {
  auto q = db.cached(sql);
  if (!q) return Error{q.error()};
  return q->bind(1, id).run();
}

// Removes what a file had: the full-text rows of its nodes, the edges of its nodes, the nodes and
// its symbols; with `whole`, also its own node and row, else only its own "imports" edges (the
// file row and node are rewritten in place). The indexing connection does not enforce foreign
// keys, so this is what the cascades from `files` and `graph_nodes` would remove, done by id.
Status remove_file_rows(Connection& db, FtsWriter& fts, const std::string& file_id, bool whole) {
  std::vector<std::string> nodes;
  {
    auto q = db.cached("SELECT id FROM graph_nodes WHERE file_id=?1");
    if (!q) return Error{q.error()};
    q->bind(1, file_id);
    while (q->next())
      if (whole || q->text(0) != file_id) nodes.emplace_back(q->text(0));
    if (q->failed()) return q->error();
  }
  fts.remove(file_id);
  for (const auto& id : nodes) {
    if (id != file_id) fts.remove(id);
    if (auto s = run_with_id(db, "DELETE FROM graph_edges WHERE source_id=?1", id); !s) return s;
    if (auto s = run_with_id(db, "DELETE FROM graph_edges WHERE target_id=?1", id); !s) return s;
  }
  if (whole) {
    if (auto s = run_with_id(db, "DELETE FROM graph_nodes WHERE file_id=?1", file_id); !s) return s;
    if (auto s = run_with_id(db, "DELETE FROM symbols WHERE file_id=?1", file_id); !s) return s;
    return run_with_id(db, "DELETE FROM files WHERE id=?1", file_id);
  }
  if (auto s = run_with_id(db, "DELETE FROM graph_nodes WHERE file_id=?1 AND id<>?1", file_id); !s) return s;
  if (auto s = run_with_id(db, "DELETE FROM symbols WHERE file_id=?1", file_id); !s) return s;
  return run_with_id(db, "DELETE FROM graph_edges WHERE source_id=?1 AND kind='imports'", file_id);
}

// The symbol, node and edge rows of the changed files of a batch. Their ids are digests, so rows
// written file by file land all over each table's id index; gathered and written in id order per
// table, every index page of the id indexes is visited once per batch, and the tables' own
// b-trees grow at their end.
class RowWriter {
 public:
  void symbol(std::string id, const std::string& file_id, ParsedSymbol sym) {
    bytes_ += 256 + sym.name.size() + (sym.signature ? sym.signature->size() : 0);
    symbols_.push_back({std::move(id), file_id, std::move(sym)});
  }
  void node(std::string id, const char* kind, std::string title, std::optional<std::string> file_id) {
    bytes_ += 192 + title.size();
    nodes_.push_back({std::move(id), kind, std::move(title), std::move(file_id)});
  }
  void edge(const std::string& source, const std::string& target, const char* kind) {
    bytes_ += 256;
    edges_.push_back({stable_id({source, target, kind}), source, target, kind});
  }
  std::uint64_t bytes() const { return bytes_; }

  Status flush(Connection& db, std::int64_t run_time) {
    std::sort(symbols_.begin(), symbols_.end(), [](const Sym& a, const Sym& b) { return a.id < b.id; });
    {
      auto q = db.cached(
          "INSERT INTO symbols(id,file_id,name,kind,start_line,end_line,signature) VALUES(?1,?2,?3,?4,?5,?6,?7)");
      if (!q) return Error{q.error()};
      for (const auto& r : symbols_) {
        q->bind_static(1, r.id)
            .bind_static(2, r.file_id)
            .bind_static(3, r.sym.name)
            .bind_static(4, r.sym.kind)
            .bind(5, static_cast<std::int64_t>(r.sym.start_line))
            .bind(6, static_cast<std::int64_t>(r.sym.end_line));
        if (r.sym.signature) q->bind_static(7, *r.sym.signature);
        else q->bind_null(7);
        if (auto s = q->run(); !s) return s;
        sqlite3_reset(q->handle());
      }
    }
    symbols_.clear();
    // A node or edge written twice (a module that several files import) ends as its last write
    // left it; the stable sort keeps the writes of one id in their order.
    std::stable_sort(nodes_.begin(), nodes_.end(), [](const Node& a, const Node& b) { return a.id < b.id; });
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (i + 1 < nodes_.size() && nodes_[i + 1].id == nodes_[i].id) continue;
      const Node& n = nodes_[i];
      auto file_id = n.file_id ? std::optional<std::string_view>(*n.file_id) : std::nullopt;
      if (auto s = upsert_graph_node(db, n.id, n.kind, n.title, file_id, run_time); !s) return s;
    }
    nodes_.clear();
    std::stable_sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.id < b.id; });
    for (size_t i = 0; i < edges_.size(); ++i) {
      if (i + 1 < edges_.size() && edges_[i + 1].id == edges_[i].id) continue;
      const Edge& e = edges_[i];
      if (auto s = upsert_graph_edge_with_id(db, e.id, e.source, e.target, e.kind, run_time); !s) return s;
    }
    edges_.clear();
    bytes_ = 0;
    return {};
  }

 private:
  struct Sym {
    std::string id, file_id;
    ParsedSymbol sym;
  };
  struct Node {
    std::string id;
    const char* kind;
    std::string title;
    std::optional<std::string> file_id;
  };
  struct Edge {
    std::string id, source, target;
    const char* kind;
  };
  std::vector<Sym> symbols_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::uint64_t bytes_ = 0;
};

// Rewrites one changed file: what it had before goes now; its file row is written now; its
// nodes, symbols, edges and full-text rows join the batch.
Status write_file(Connection& db, RowWriter& rows, FtsWriter& fts, const MemoryIndexConfig& config,
                  Candidate& c, std::string text, const StoredFile* stored, std::int64_t run_time) {
  const std::string file_id = stored ? stored->id : stable_id({config.space_id, "file", c.rel});
  // What the file had before goes, with the imports it may no longer have.
  if (stored)
    if (auto s = remove_file_rows(db, fts, file_id, false); !s) return s;
  ParsedFile& parsed = *c.parsed;
  {
    auto q = db.cached(
        "INSERT INTO files(id,path,language,content_hash,size,modified_at,indexed_at,content) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(path) DO UPDATE SET language=excluded.language,"
        "content_hash=excluded.content_hash,size=excluded.size,modified_at=excluded.modified_at,"
        "indexed_at=excluded.indexed_at,content=excluded.content");
    if (!q) return Error{q.error()};
    auto s = q->bind(1, file_id)
                 .bind(2, c.rel)
                 .bind(3, parsed.language)
                 .bind(4, c.hash)
                 .bind(5, c.size)
                 .bind(6, c.modified_at)
                 .bind(7, run_time)
                 .bind_static(8, text)
                 .run();
    if (!s) return s;
  }
  rows.node(file_id, "file", c.rel, file_id);
  for (auto& sym : parsed.symbols) {
    auto id = stable_id({file_id, "symbol", sym.kind, sym.name, std::to_string(sym.start_line)});
    rows.node(id, "symbol", sym.name, file_id);
    rows.edge(file_id, id, "contains");
    fts.insert(id, sym.name, sym.signature ? *sym.signature : std::string(), c.rel);
    rows.symbol(std::move(id), file_id, std::move(sym));
  }
  for (auto& spec : parsed.imports) {
    auto id = stable_id({config.space_id, "import", spec});
    rows.edge(file_id, id, "imports");
    rows.node(std::move(id), "module", std::move(spec), std::nullopt);
  }
  fts.insert(file_id, c.rel, std::move(text), c.rel);
  return {};
}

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

  std::unordered_set<std::string_view> seen;
  FtsWriter fts;
  RowWriter rows;
  auto flush = [&]() -> Status {
    if (auto s = rows.flush(db, summary.finished_at); !s) return s;
    return fts.flush(db);
  };
  for (auto& c : candidates) {
    if (!c.admitted) continue;
    auto it = snapshot.find(c.rel);
    const StoredFile* stored = it == snapshot.end() ? nullptr : &it->second;
    if (stored && stored->hash == c.hash) {
      ++summary.unchanged;
      seen.insert(c.rel);
      continue;
    }
    std::string text;
    if (c.text) {
      text = std::move(*c.text);
      c.text.reset();
    } else {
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
      text = std::move(a->text);
      seen.insert(c.rel);
      if (stored && stored->hash == c.hash) {
        ++summary.unchanged;
        continue;
      }
    }
    seen.insert(c.rel);
    if (auto s = write_file(db, rows, fts, config, c, std::move(text), stored, summary.finished_at); !s)
      return Error{s.error()};
    c.parsed.reset();
    ++summary.indexed;
    if (fts.bytes() + rows.bytes() > kBatchBytes)
      if (auto s = flush(); !s) return Error{s.error()};
  }

  if (auto s = rows.flush(db, summary.finished_at); !s) return Error{s.error()};
  // Every stored file this run did not admit goes, with everything it had.
  for (const auto& [path, file] : snapshot) {
    if (seen.count(path)) continue;
    if (auto s = remove_file_rows(db, fts, file.id, true); !s) return Error{s.error()};
    ++summary.removed;
  }
  if (auto s = fts.flush(db); !s) return Error{s.error()};

  // The references and the orphan clean-up depend only on what changed: a run that changed
  // nothing leaves them as they are.
  if (summary.indexed > 0 || summary.removed > 0) {
    if (auto s = index_references(db, summary.finished_at); !s) return Error{s.error()};
    if (auto s = db.exec("DELETE FROM memory_fts WHERE node_id NOT IN (SELECT id FROM graph_nodes) AND node_id NOT "
                         "IN (SELECT id FROM memory_notes)");
        !s)
      return Error{s.error()};
  }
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
  prepare_candidates(candidates, snapshot, config.max_file_bytes, summary.finished_at);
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
