// The run driver: the walk and the path rules, the reading phase (index_read), then one write
// transaction that stores the changed files' rows (index_batch), removes the files this run did not
// admit, rebuilds the references and records "indexed_at".
#include "memory/indexer.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "memory/exclusions.hpp"
#include "memory/git_metadata.hpp"
#include "memory/index_batch.hpp"
#include "memory/index_bulk.hpp"
#include "memory/index_read.hpp"
#include "memory/index_rows.hpp"
#include "memory/index_writeback.hpp"
#include "memory/memory_db.hpp"
#include "memory/record_ids.hpp"
#include "memory/references.hpp"
#include "memory/shared_paths.hpp"
#include "memory/source_scanner.hpp"
#include "memory/text_utf8.hpp"
#include "memory/workspace_walk.hpp"
#include "platform/allocator.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory {

namespace {

using namespace indexing;

// What a changed file had before goes now; its rows join the batch.
Status write_file(Connection& db, Batch& batch, FtsDeletes& deletes, Candidate& c, const StoredFile* stored) {
  if (stored)
    if (auto s = remove_file_rows(db, deletes, c.file_id, false); !s) return s;
  batch.add(c);
  return {};
}

// A page cache that holds the pages of the id indexes the run inserts into: four to five indexes
// of 64-character keys per symbol (about 320 bytes), as many as the stored files suggest. A first
// index fills its tables through scratch copies and appends, so it needs less. The texts' pages,
// written once, spill as the run goes instead of piling up until the commit; a bigger cache than
// the indexes need only costs time in taking fresh memory.
Status size_page_cache(Connection& db, std::uint64_t stored_files, bool first_index) {
  auto kib = first_index ? 32768 : 32768 + stored_files * 64 * 320 / 1024;
  return db.exec(("PRAGMA cache_size=-" + std::to_string(std::min<std::uint64_t>(kib, 262144))).c_str());
}

Result<IndexRefreshSummary> write_run(Connection& db, const MemoryIndexConfig& config, CandidateReader& reader,
                                      Snapshot snapshot, std::int64_t snapshot_version, bool rollback_journal,
                                      IndexRefreshSummary summary) {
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

  // A first index (nothing stored, no edges yet): the references come from this run's files, held
  // here in the order their "imports" edges are written (batch by batch, in id order), instead of
  // from the tables.
  bool first_index = false;
  if (snapshot.empty()) {
    auto empty = table_is_empty(db, table::graph_edges);
    if (!empty) return Error{empty.error()};
    first_index = *empty;
  }
  if (auto s = size_page_cache(db, snapshot.size(), first_index); !s) return Error{s.error()};
  // A first index builds its full-text index on a helper thread, batch by batch, when the
  // full-text table holds nothing yet; this connection then leaves that table alone until the
  // copy (so its size of pending terms stays as stored).
  bool fts_scratch = false;
  if (first_index) {
    auto empty = fts_is_empty(db);
    if (!empty) return Error{empty.error()};
    fts_scratch = *empty;
  }
  struct HeldImport {
    std::uint32_t batch;
    std::string edge_id;
    FileImport import;
  };
  std::vector<HeldImport> held_imports;
  std::unordered_map<std::string, std::string> written_paths;
  std::uint32_t batch_number = 0;
  // A first index of more than one batch builds the other indexes of the symbol and graph tables
  // at its end, from the whole tables.
  DeferredIndexes deferred;
  std::optional<EarlyWriteback> writeback;
  std::uint64_t batch_held = 0;
  FtsDeletes deletes;
  Batch batch;
  auto flush = [&](bool last) -> Status {
    if (!last && batch_number == 0) {
      if (first_index)
        if (auto s = deferred.drop(db); !s) return s;
      // A run that writes much has the disk start on its new pages while it goes on: in the log,
      // or in the database file itself under a rollback journal (else the commit's sync writes
      // the whole index, about 1.4 s of a 9 s run on the Boost headers).
      using Target = EarlyWriteback::Target;
      writeback.emplace(config.db_path, rollback_journal ? Target::Database : Target::Log);
    }
    if (auto s = batch.flush(db, st, deletes, summary.finished_at, fts_scratch); !s) return s;
    reader.release(batch_held);
    batch_held = 0;
    ++batch_number;
    return last ? batch.finish(db) : Status{};
  };

  std::unordered_set<std::string_view> seen;
  bool rewrote_stored = false;
  for (size_t k = 0;; ++k) {
    Candidate* next = reader.wait_for(k);
    if (!next) break;
    auto& c = *next;
    if (!c.admitted) {
      ++summary.skipped;
      continue;
    }
    auto it = snapshot.find(c.rel);
    const StoredFile* stored = it == snapshot.end() ? nullptr : &it->second;
    if (stored && stored->hash == c.hash) {
      ++summary.unchanged;
      seen.insert(c.rel);
      if (c.text) {
        reader.release(c.text->size());
        c.text.reset();
        c.parsed.reset();
      }
      continue;
    }
    if (c.text) {
      batch_held += c.text->size();
    } else {
      // Judged unchanged against an older snapshot: read again.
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
    if (!raised && !fts_scratch) {
      if (auto s = hash_size.raise(db); !s) return Error{s.error()};
      raised = true;
    }
    rewrote_stored = rewrote_stored || stored;
    if (first_index) {
      written_paths.emplace(c.rel, c.file_id);
      for (size_t i = 0; i < c.import_ids.size(); ++i)
        held_imports.push_back({batch_number, c.import_ids[i].edge_id, {c.file_id, c.rel, c.parsed->imports[i]}});
    }
    if (auto s = write_file(db, batch, deletes, c, stored); !s) return Error{s.error()};
    ++summary.indexed;
    if (batch.bytes() > batch_bytes())
      if (auto s = flush(false); !s) return Error{s.error()};
  }
  if (auto s = flush(true); !s) return Error{s.error()};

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
  if (first_index) {
    std::stable_sort(held_imports.begin(), held_imports.end(), [](const HeldImport& a, const HeldImport& b) {
      return std::tie(a.batch, a.edge_id) < std::tie(b.batch, b.edge_id);
    });
    std::vector<FileImport> imports;
    imports.reserve(held_imports.size());
    for (size_t k = 0; k < held_imports.size(); ++k)
      if (k == 0 || held_imports[k].edge_id != held_imports[k - 1].edge_id)
        imports.push_back(std::move(held_imports[k].import));
    if (auto s = add_references(db, imports, written_paths, summary.finished_at); !s) return Error{s.error()};
  } else if (summary.indexed > 0 || summary.removed > 0) {
    if (auto s = index_references(db, summary.finished_at); !s) return Error{s.error()};
  }
  if (auto s = deferred.rebuild(db); !s) return Error{s.error()};
  if (rewrote_stored || summary.removed > 0)
    if (auto s = db.exec("DELETE FROM memory_fts WHERE node_id NOT IN (SELECT id FROM graph_nodes) AND node_id NOT "
                         "IN (SELECT id FROM memory_notes)");
        !s)
      return Error{s.error()};
  if (auto s = set_metadata(db, "indexed_at", std::to_string(summary.finished_at)); !s) return Error{s.error()};
  if (auto s = db.exec("COMMIT"); !s) return Error{s.error()};
  return summary;
}

// A first index that writes much (its texts at least this share of a batch) into a database that
// no other connection holds open writes with a rollback journal: the new pages go straight into
// the database file and the journal keeps only the few pages that were there before, where a log
// would grow as big as the whole index beside it. A run killed halfway leaves a journal that the
// next open rolls back. Another connection keeps the database in its log mode; this asks once,
// without waiting. The cost: other connections wait for the commit (up to their busy timeout),
// where with the log they would read the empty index meanwhile; smaller runs keep the log.
constexpr std::uint64_t kRollbackJournalShare = 4;

bool take_rollback_journal(Connection& db) {
  sqlite3_busy_timeout(db.handle(), 0);
  bool taken = false;
  {
    auto q = db.prepare("PRAGMA journal_mode=DELETE");
    taken = q && q->next() && q->text(0) == "delete";
  }
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  return taken;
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

namespace {

// One run: the walk and the reading phase, then the write transaction.
Result<IndexRefreshSummary> run_index(const MemoryIndexConfig& config) {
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

  // The walk and the path rules on a thread of their own; the reading, checks, hashes and parsing
  // start on each file as the walk delivers it, and go on while the writer writes what they have
  // read.
  Candidates candidates;
  CandidateReader reader(candidates, snapshot, config, summary.finished_at);
  IndexRefreshSummary walked;
  SharedPaths shared_paths(snapshot);
  std::thread walker([&] {
    walk_workspace(config.workspace_root, [&](WalkEntry&& e) {
      if (e.kind == WalkEntry::Kind::Error) {
        ++walked.skipped;
        return;
      }
      ++walked.scanned;
      Candidate c;
      c.rel = lossy_utf8(e.relative);
      auto slash = e.relative.rfind('/');
      std::string_view name = slash == std::string::npos ? std::string_view(e.relative)
                                                         : std::string_view(e.relative).substr(slash + 1);
      if (valid_utf8(name)) c.name = std::string(name);
      if (is_excluded_path(c.rel, c.name)) {
        ++walked.skipped;
        return;
      }
      c.path = std::move(e.path);
      if (!shared_paths.hold(c)) reader.add(std::move(c));
    });
    for (auto& c : shared_paths.settle(config, walked)) reader.add(std::move(c));
    reader.walk_ended();
  });
  reader.wait_ready();
  bool rollback_journal =
      snapshot.empty() && reader.held_bytes() >= batch_bytes() / kRollbackJournalShare && take_rollback_journal(*db);
  auto result = write_run(*db, config, reader, std::move(snapshot), version, rollback_journal, summary);
  if (!result && db->in_transaction()) db->exec("ROLLBACK");
  reader.finish();
  walker.join();
  if (rollback_journal) {
    // Back to the log; when another connection got in first, its open does it.
    sqlite3_busy_timeout(db->handle(), 0);
    db->exec("PRAGMA journal_mode=WAL");
  }
  if (result) {
    result->scanned += walked.scanned;
    result->skipped += walked.skipped;
    result->indexed += walked.indexed;
    result->unchanged += walked.unchanged;
    shared_paths.correct(*result);
  }
  return result;
}

}  // namespace

Result<IndexRefreshSummary> index_workspace(const MemoryIndexConfig& config) {
  auto result = run_index(config);
  // A large run's texts, parsed data and scratch tables are gone by now.
  platform::release_free_memory();
  return result;
}

}  // namespace brivane::memory
