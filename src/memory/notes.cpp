// Recorded and imported notes, clearing an index and reading its status.
#include "memory/notes.hpp"

#include <charconv>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "memory/memory_db.hpp"
#include "memory/memory_texts.hpp"
#include "memory/record_ids.hpp"
#include "memory/row_reader.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"
#include "shell/json_or_null.hpp"

namespace brivane::memory {

namespace fs = std::filesystem;

namespace {

// One write transaction: taken at once (so a busy database is waited for up front), rolled back
// unless committed.
class WriteTransaction {
 public:
  // Holds only a reference, so the guard is declared after its connection and is destroyed,
  // rolling back if needed, while the connection still exists.
  explicit WriteTransaction(Connection& db) : db_(db) {}
  ~WriteTransaction() {
    if (open_) db_.exec("ROLLBACK");
  }
  Status begin() {
    auto s = db_.exec("BEGIN IMMEDIATE");
    // A failed BEGIN leaves open_ false, so the destructor does not roll back a transaction that
    // never started.
    open_ = s.ok();
    return s;
  }
  Status commit() {
    auto s = db_.exec("COMMIT");
    // SQLite can leave the transaction open when COMMIT fails, for example on a busy database;
    // open_ then stays true and the destructor rolls back.
    if (s) open_ = false;
    return s;
  }

 private:
  Connection& db_;
  bool open_ = false;
};

bool blank(std::string_view text) { return trim(text).empty(); }

// The source path must resolve (the system's message otherwise) inside the workspace folder.
Status check_source_path(const fs::path& root, const std::string& source_path) {
  std::error_code ec;
  // canonical follows symbolic links and "..", and fails for a path that does not exist. An
  // absolute source path replaces root in the join, so it too is judged by where it really lies.
  auto resolved = fs::canonical(root / source_path, ec);
  if (ec) return Status::fail(os_error_text(ec.value()));
  // Compares whole components, which a text prefix would not: with root /w/app, /w/app/x passes,
  // but /w/app2/x fails at "app2". The root itself passes. The test needs root in its resolved
  // form, since the other side has its links followed.
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == resolved.end() || *p != *r) return Status::fail(text::kSourceOutsideWorkspace);
  return {};
}

// The full-text row of a note, keyed by the rowid derived from its id (as the indexer keys its
// rows), so that it can be found again without scanning the table.
Status insert_note_fts(Connection& db, const std::string& id, std::string_view title, std::string_view body,
                       const std::optional<std::string>& path) {
  {
    auto q = db.cached("INSERT INTO memory_fts(rowid,node_id,title,body,path) VALUES(?1,?2,?3,?4,?5)");
    if (!q) return Error{q.error()};
    auto s = q->bind(1, fts_rowid_for(id)).bind(2, id).bind(3, title).bind(4, body).bind_optional(5, path).run();
    // The low byte is SQLite's primary result code: the extended rowid conflict 2579 gives 19,
    // SQLITE_CONSTRAINT. Success and every other failure return here; only a constraint failure
    // goes on to the second insert.
    if (s || (q->code() & 0xff) != SQLITE_CONSTRAINT) return s;
  }
  // Another node's row holds that rowid: let the table choose one.
  auto q = db.cached("INSERT INTO memory_fts(node_id,title,body,path) VALUES(?1,?2,?3,?4)");
  if (!q) return Error{q.error()};
  return q->bind(1, id).bind(2, title).bind(3, body).bind_optional(4, path).run();
}

Status delete_note_fts(Connection& db, const std::string& id) {
  // The node_id condition protects another node's row that happens to hold the same derived rowid.
  // Deleting nothing counts as success, so a note stored for the first time can take this path
  // too.
  auto q = db.cached("DELETE FROM memory_fts WHERE rowid=?1 AND node_id=?2");
  if (!q) return Error{q.error()};
  return q->bind(1, fts_rowid_for(id)).bind(2, id).run();
}

Status run_with_id(Connection& db, const char* sql, const std::string& id) {
  auto q = db.cached(sql);
  if (!q) return Error{q.error()};
  return q->bind(1, id).run();
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // At most one sign has been removed, so "+-5" and "--5" fail here, as do blanks and fractions.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // The magnitude is read unsigned because that of INT64_MIN, 9223372036854775808, does not fit a
  // signed 64-bit integer. Digits beyond even the unsigned range make from_chars report an error.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // "-9223372036854775808" is answered as the constant, because negating that magnitude as a
    // signed value would overflow. Without the minus sign the same digits are refused below.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

Result<std::vector<MemoryNote>> list_notes(const MemoryIndexConfig& config, const std::optional<std::string>& kind,
                                           std::uint64_t limit) {
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  // ?1 stands in both halves of the condition, so binding null for the kind turns the filter off.
  // Notes of the same second come in no fixed order.
  auto q = db->prepare(
      "SELECT id,external_id,kind,title,body,source_path,created_at,superseded_by FROM memory_notes WHERE "
      "(?1 IS NULL OR kind=?1) ORDER BY created_at DESC LIMIT ?2");
  if (!q) return Error{q.error()};
  // The limit is cut to 500 before the cast: 2^64-1 would otherwise become -1, which SQLite reads
  // as no limit at all.
  q->bind_optional(1, kind).bind(2, static_cast<std::int64_t>(std::min(limit, kMaxListedNotes)));
  std::vector<MemoryNote> notes;
  while (q->next()) {
    RowReader row(*q);
    MemoryNote n;
    n.id = row.text(0);
    n.external_id = row.optional_text(1);
    n.kind = row.text(2);
    n.title = row.text(3);
    n.body = row.text(4);
    n.source_path = row.optional_text(5);
    n.created_at = row.integer(6);
    n.superseded_by = row.optional_text(7);
    if (!row.ok()) return Error{row.error()};
    notes.push_back(std::move(n));
  }
  // next() ends the loop both after the last row and on a database error; without this test a
  // broken read would pass for a short list.
  if (q->failed()) return Error{q->error().error()};
  return notes;
}

Result<MemoryNote> insert_note(const MemoryIndexConfig& config, std::string_view kind, std::string_view title,
                               std::string_view body, const std::optional<std::string>& source_path) {
  // The text and path checks come before the database is opened, so a refused note takes no write
  // lock.
  if (blank(kind) || blank(title) || blank(body)) return Error{text::kNoteFieldsRequired};
  if (source_path)
    if (auto s = check_source_path(config.workspace_root, *source_path); !s) return Error{s.error()};
  MemoryNote note;
  // The clock is read once: the same second goes into the id, the row and the graph node.
  note.created_at = now_secs();
  note.id = recorded_note_id(config.space_id, kind, title, note.created_at);
  note.kind = kind;
  note.title = title;
  note.body = body;
  note.source_path = source_path;

  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  // From here an early return destroys the guard and undoes whatever was written, so the row,
  // graph node and full-text row appear together or not at all.
  WriteTransaction tx(*db);
  if (auto s = tx.begin(); !s) return Error{s.error()};
  {
    // external_id is left out and stays null, which keeps recorded notes out of
    // import_external_notes: its queries take only rows that have one, so a batch of the same kind
    // does not delete them.
    auto q = db->cached(
        "INSERT INTO memory_notes(id,kind,title,body,source_path,created_at) VALUES(?1,?2,?3,?4,?5,?6)");
    if (!q) return Error{q.error()};
    auto s = q->bind(1, note.id)
                 .bind(2, kind)
                 .bind(3, title)
                 .bind(4, body)
                 .bind_optional(5, source_path)
                 .bind(6, note.created_at)
                 .run();
    if (!s) return Error{s.error()};
  }
  if (auto s = upsert_graph_node(*db, note.id, kind, title, std::nullopt, note.created_at); !s)
    return Error{s.error()};
  if (auto s = insert_note_fts(*db, note.id, title, body, source_path); !s) return Error{s.error()};
  if (auto s = tx.commit(); !s) return Error{s.error()};
  return note;
}

Status mark_note_superseded(const MemoryIndexConfig& config, std::string_view note_id,
                            std::string_view replacement_id) {
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  WriteTransaction tx(*db);
  if (auto s = tx.begin(); !s) return s;
  {
    auto q = db->cached("UPDATE memory_notes SET superseded_by=?2 WHERE id=?1");
    if (!q) return Error{q.error()};
    if (auto s = q->bind(1, note_id).bind(2, replacement_id).run(); !s) return s;
    // sqlite3_changes reports on the latest write of the connection, so it has to be read before
    // the next statement. SQLite counts a matched row even if its value stays the same; zero
    // therefore means an unknown id.
    if (sqlite3_changes(db->handle()) == 0) return Status::fail(text::kNoteNotFound);
  }
  {
    auto q = db->cached("UPDATE graph_nodes SET fresh=0 WHERE id=?1");
    if (!q) return Error{q.error()};
    if (auto s = q->bind(1, note_id).run(); !s) return s;
  }
  // The edge runs from the old note to its replacement. If it is refused, returning without a
  // commit also undoes the two updates above.
  if (auto s = upsert_graph_edge(*db, note_id, replacement_id, "superseded_by", now_secs()); !s) return s;
  return tx.commit();
}

namespace {

// Inserts or updates one note of a batch with its full-text row and graph node; answers the
// stored creation time (kept from the first batch that held the note).
Result<std::int64_t> write_external_note(Connection& db, const std::string& id, std::string_view kind,
                                         const ExternalNote& item, std::int64_t now) {
  {
    // The uniqueness of kind and external id covers only rows with an external id, and SQLite
    // matches such a partial index only if the conflict clause repeats its condition. The update
    // leaves id and created_at alone and clears superseded_by, so an item that comes in again is
    // current again.
    auto q = db.cached(
        "INSERT INTO memory_notes(id,external_id,kind,title,body,source_path,created_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(kind,external_id) WHERE external_id IS NOT NULL DO UPDATE SET "
        "title=excluded.title,body=excluded.body,source_path=excluded.source_path,superseded_by=NULL");
    if (!q) return Error{q.error()};
    auto s = q->bind(1, id)
                 .bind(2, item.external_id)
                 .bind(3, kind)
                 .bind(4, item.title)
                 .bind(5, item.body)
                 .bind_optional(6, item.source_path)
                 .bind(7, now)
                 .run();
    if (!s) return Error{s.error()};
  }
  // The old full-text row has to go first. Its derived rowid would otherwise be taken by the note
  // itself, and insert_note_fts would add a second row under a free rowid, leaving the old words
  // searchable.
  if (auto s = delete_note_fts(db, id); !s) return Error{s.error()};
  if (auto s = insert_note_fts(db, id, item.title, item.body, item.source_path); !s) return Error{s.error()};
  if (auto s = upsert_graph_node(db, id, kind, item.title, std::nullopt, now); !s) return Error{s.error()};
  // The time is read back because an updated row keeps its earlier created_at, while `now` is
  // right only for a new one.
  auto q = db.cached("SELECT created_at FROM memory_notes WHERE id=?1");
  if (!q) return Error{q.error()};
  q->bind(1, id);
  if (!q->next()) return Error{q->failed() ? q->error().error() : std::string("Query returned no rows")};
  RowReader row(*q);
  auto created_at = row.integer(0);
  if (!row.ok()) return Error{row.error()};
  return created_at;
}

// Every note of the kind with an external id gets its node fresh and the batch's time in one
// statement. Should a kept note have lost its node, the unchanged notes' nodes are written one by one.
Status refresh_unchanged_nodes(Connection& db, std::string_view space_id, std::string_view kind,
                               const std::vector<const ExternalNote*>& unchanged, std::size_t batch_size,
                               std::int64_t now) {
  auto q = db.cached(
      "UPDATE graph_nodes SET fresh=1,updated_at=?1 WHERE id IN "
      "(SELECT id FROM memory_notes WHERE kind=?2 AND external_id IS NOT NULL)");
  if (!q) return Error{q.error()};
  if (auto s = q->bind(1, now).bind(2, kind).run(); !s) return s;
  // By this point the dropped notes are deleted and the changed ones written, so the kind's rows
  // with an external id are the batch. With 200 items and 200 updated nodes the work is done; 199
  // means a node is missing. It must belong to an unchanged note, since each written one just had
  // its node stored.
  if (static_cast<std::size_t>(sqlite3_changes(db.handle())) >= batch_size) return {};
  for (const auto* item : unchanged) {
    // Has to use the same parts in the same order as import_external_notes, or the node would be
    // stored under an id that no note has.
    auto id = stable_id({space_id, "external", kind, item->external_id});
    if (auto s = upsert_graph_node(db, id, kind, item->title, std::nullopt, now); !s) return s;
  }
  return {};
}

}  // namespace

Result<std::vector<MemoryNote>> import_external_notes(const MemoryIndexConfig& config, std::string_view kind,
                                                      std::vector<ExternalNote> notes) {
  // Checks first: the first failing item ends the call and nothing is written.
  std::unordered_set<std::string_view> seen;
  // An empty batch skips these checks, the one on the kind included, and goes on to remove every
  // note of the kind that has an external id.
  for (const auto& item : notes) {
    if (blank(kind) || blank(item.external_id) || blank(item.title)) return Error{text::kExternalFieldsRequired};
    // Sizes are in bytes, not characters, and the limits themselves are allowed: a title of 1024
    // bytes passes, one of 1025 does not.
    if (kind.size() > 64 || item.external_id.size() > 512 || item.title.size() > 1024 ||
        item.body.size() > 1'000'000)
      return Error{text::kExternalTooLarge};
    if (item.source_path)
      if (auto s = check_source_path(config.workspace_root, *item.source_path); !s) return Error{s.error()};
    // The set holds views into the items' own strings, so the items must not be moved or changed
    // until the stored notes have been compared with it.
    if (!seen.insert(item.external_id).second) return Error{text::kDuplicateExternalId + item.external_id};
  }

  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  WriteTransaction tx(*db);
  // Begun before the stored notes are read, so no other writer can change them between the
  // comparison and the writes that rest on it.
  if (auto s = tx.begin(); !s) return Error{s.error()};

  // The stored notes of the kind: those the batch drops go; those it keeps as they are only get
  // their node's time below, which spares the full-text rewrite of a large, mostly unchanged batch.
  std::vector<std::string> gone;
  std::unordered_map<std::string, MemoryNote> kept;
  {
    auto q = db->prepare(
        "SELECT id,external_id,title,body,source_path,created_at,superseded_by FROM memory_notes "
        "WHERE kind=?1 AND external_id IS NOT NULL");
    if (!q) return Error{q.error()};
    q->bind(1, kind);
    while (q->next()) {
      RowReader row(*q);
      MemoryNote note;
      note.id = row.text(0);
      auto external = row.text(1);
      // Checked before the lookup: an external id that could not be read would look like one the
      // batch dropped, and its note would be deleted.
      if (!row.ok()) return Error{row.error()};
      if (!seen.count(external)) {
        gone.push_back(std::move(note.id));
        continue;
      }
      note.title = row.text(2);
      note.body = row.text(3);
      note.source_path = row.optional_text(4);
      note.created_at = row.integer(5);
      note.superseded_by = row.optional_text(6);
      if (!row.ok()) return Error{row.error()};
      kept.emplace(std::move(external), std::move(note));
    }
    if (q->failed()) return Error{q->error().error()};
  }
  // The deletions wait until the query above has ended, so memory_notes does not lose rows while
  // it is still being walked.
  for (const auto& id : gone) {
    if (auto s = delete_note_fts(*db, id); !s) return Error{s.error()};
    if (auto s = run_with_id(*db, "DELETE FROM graph_nodes WHERE id=?1", id); !s) return Error{s.error()};
    if (auto s = run_with_id(*db, "DELETE FROM memory_notes WHERE id=?1", id); !s) return Error{s.error()};
  }

  // One time for the whole batch: its new notes share a creation time, and written and refreshed
  // nodes share an update time.
  const std::int64_t now = now_secs();
  std::vector<MemoryNote> stored;
  stored.reserve(notes.size());
  // Points into `notes`, which therefore keeps its size and its strings until
  // refresh_unchanged_nodes has returned.
  std::vector<const ExternalNote*> unchanged;
  for (auto& item : notes) {
    MemoryNote note;
    note.id = stable_id({config.space_id, "external", kind, item.external_id});
    auto stored_note = kept.find(item.external_id);
    // A superseded note counts as changed even if its texts are equal, because only the write path
    // clears superseded_by. A changed title, body or source path leads there as well, since the
    // full-text row holds all three.
    if (stored_note != kept.end() && stored_note->second.id == note.id && stored_note->second.title == item.title &&
        stored_note->second.body == item.body && stored_note->second.source_path == item.source_path &&
        !stored_note->second.superseded_by) {
      // Unchanged: its row and full-text row stay; its node is refreshed with the others below.
      unchanged.push_back(&item);
      note.created_at = stored_note->second.created_at;
    } else {
      auto created = write_external_note(*db, note.id, kind, item, now);
      if (!created) return Error{created.error()};
      note.created_at = *created;
    }
    // Only the id and creation time are filled in yet; the position matches the item's, which the
    // last loop relies on.
    stored.push_back(std::move(note));
  }
  // Not needed when every item was written, as each write has already given its node the batch's
  // time.
  if (!unchanged.empty())
    if (auto s = refresh_unchanged_nodes(*db, config.space_id, kind, unchanged, stored.size(), now); !s)
      return Error{s.error()};
  // The strings move into the answer only now, after the last use of the pointers in `unchanged`.
  // superseded_by stays empty, which is true of both written and unchanged notes.
  for (std::size_t i = 0; i < notes.size(); ++i) {
    auto& note = stored[i];
    note.external_id = std::move(notes[i].external_id);
    note.kind = kind;
    note.title = std::move(notes[i].title);
    note.body = std::move(notes[i].body);
    note.source_path = std::move(notes[i].source_path);
  }
  if (auto s = tx.commit(); !s) return Error{s.error()};
  // A batch comes with every save of its list: closing without a checkpoint spares each one the
  // log's copy-back and its syncs. The log keeps the pages (the next open reads them) and is copied
  // back by SQLite's own automatic checkpoint once it has grown.
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return stored;
}

Status clear_index(const MemoryIndexConfig& config) {
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  // Edges are deleted before the nodes they refer to. Without indexed_at the status reports no
  // indexing time until one is recorded again.
  auto s = db->exec(
      "BEGIN; DELETE FROM memory_fts; DELETE FROM graph_edges; DELETE FROM graph_nodes; DELETE FROM symbols; "
      "DELETE FROM files; DELETE FROM memory_notes; DELETE FROM metadata WHERE key='indexed_at'; COMMIT;");
  // exec stops at the first failing statement and so never reaches COMMIT. If BEGIN itself failed,
  // no transaction is open and there is nothing to roll back.
  if (!s && db->in_transaction()) db->exec("ROLLBACK");
  return s;
}

Result<IndexStatus> read_index_status(const MemoryIndexConfig& config) {
  auto db = open_index_connection(config.db_path);
  if (!db) return Error{db.error()};
  IndexStatus status;
  auto branch = get_metadata(*db, "branch");
  if (!branch) return Error{branch.error()};
  auto commit = get_metadata(*db, "commit");
  if (!commit) return Error{commit.error()};
  auto indexed_at = get_metadata(*db, "indexed_at");
  if (!indexed_at) return Error{indexed_at.error()};
  status.branch = std::move(*branch);
  status.commit = std::move(*commit);
  // Text that is not a 64-bit decimal gives no time, just as a missing entry does, rather than
  // failing the whole status.
  if (*indexed_at) status.indexed_at = parse_decimal_i64(**indexed_at);
  // Paired with `tables` by position, so a new count needs its entry at the same place in both
  // arrays and a higher loop bound.
  std::uint64_t* counts[] = {&status.file_count, &status.symbol_count, &status.node_count, &status.edge_count};
  const char* tables[] = {"files", "symbols", "graph_nodes", "graph_edges"};
  for (int i = 0; i < 4; ++i) {
    auto n = count_rows(*db, tables[i]);
    if (!n) return Error{n.error()};
    *counts[i] = *n;
  }
  std::error_code ec;
  auto size = fs::file_size(config.db_path, ec);
  // On failure file_size returns the largest value of its type, which would be reported as a huge
  // database.
  status.database_bytes = ec ? 0 : size;
  status.workspace_id = config.space_id;
  // A folder name may hold bytes that are not UTF-8, and nlohmann::json throws when it writes out
  // such a string.
  status.repository_root = lossy_utf8(config.workspace_root.native());
  return status;
}

nlohmann::ordered_json note_json(const MemoryNote& n) {
  using OJ = nlohmann::ordered_json;
  // ordered_json keeps the order of insertion, so the order of these statements is the key order
  // promised in the header; status_json works the same way.
  OJ j;
  j["id"] = n.id;
  j["externalId"] = or_null<OJ>(n.external_id);
  j["kind"] = n.kind;
  j["title"] = n.title;
  j["body"] = n.body;
  j["sourcePath"] = or_null<OJ>(n.source_path);
  j["createdAt"] = n.created_at;
  j["supersededBy"] = or_null<OJ>(n.superseded_by);
  return j;
}

nlohmann::ordered_json notes_json(const std::vector<MemoryNote>& notes) {
  // Created as an array so that an empty list becomes [] and not null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& n : notes) list.push_back(note_json(n));
  return list;
}

nlohmann::ordered_json status_json(const IndexStatus& s) {
  using OJ = nlohmann::ordered_json;
  OJ j;
  j["workspaceId"] = s.workspace_id;
  j["repositoryRoot"] = s.repository_root;
  j["branch"] = or_null<OJ>(s.branch);
  j["commit"] = or_null<OJ>(s.commit);
  j["indexedAt"] = or_null<OJ>(s.indexed_at);
  j["fileCount"] = s.file_count;
  j["symbolCount"] = s.symbol_count;
  j["nodeCount"] = s.node_count;
  j["edgeCount"] = s.edge_count;
  j["databaseBytes"] = s.database_bytes;
  return j;
}

}  // namespace brivane::memory
