// Full-text search of a space's index: tokens, the ranked statement, snippets for the rows kept.
#include "memory/search.hpp"

#include <algorithm>

#include "memory/memory_db.hpp"
#include "memory/row_reader.hpp"
#include "memory/text_utf8.hpp"

namespace brivane::memory {

namespace {

bool is_token_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return is_alphanumeric(c);
}

// Ranking by the full-text table alone: bm25 is computed for every match (it orders them), but
// nothing else is read for the matches that rank below the candidates.
constexpr const char* kRankedMatches =
    "SELECT rowid,node_id,bm25(memory_fts) FROM memory_fts WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts) "
    "LIMIT ?2";

// What a hit shows of its graph node, its file and its symbol. No row: an orphan full-text row.
constexpr const char* kNodeOfMatch =
    "SELECT n.kind,n.title,files.path,s.start_line,s.end_line,n.fresh,n.updated_at FROM graph_nodes n "
    "LEFT JOIN files ON files.id=n.file_id LEFT JOIN symbols s ON s.id=n.id WHERE n.id=?1";

// The body fragment of one matched row: no highlight marks, " … " where text is left out, at most
// 24 tokens.
constexpr const char* kRowSnippet =
    "SELECT snippet(memory_fts,2,'','',' \xE2\x80\xA6 ',24) FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid=?2";

// The matches ranked exactly `rank` that have a graph node, newest node first: the rows that
// decide a tie at the edge of the answer. bm25 is computed for every match (as the ranking does),
// but only the tied rows are joined with their nodes, and only `limit` of them are read.
constexpr const char* kTiedMatches =
    "SELECT memory_fts.rowid,memory_fts.node_id,n.updated_at FROM memory_fts JOIN graph_nodes n ON "
    "n.id=memory_fts.node_id WHERE memory_fts MATCH ?1 AND bm25(memory_fts)=?2 ORDER BY n.updated_at DESC,"
    "memory_fts.rowid LIMIT ?3";

// Whether any node was updated after the given time (one pass over the nodes, no join).
constexpr const char* kNewerNode = "SELECT 1 FROM graph_nodes WHERE updated_at>?1 LIMIT 1";

struct RankedHit {
  MemorySearchHit hit;
  std::int64_t rowid = 0;
  double bm25 = 0;
  std::int64_t updated_at = 0;
};

// Fills in what a hit shows of its node; false when the node is gone.
Result<bool> read_node_of(Connection& db, RankedHit& r) {
  auto q = db.cached(kNodeOfMatch);
  if (!q) return Error{q.error()};
  q->bind(1, r.hit.node_id);
  if (!q->next()) {
    if (q->failed()) return Error{q->error().error()};
    return false;
  }
  RowReader row(*q);
  r.hit.kind = row.text(0);
  r.hit.title = row.text(1);
  r.hit.path = row.optional_text(2);
  r.hit.start_line = row.optional_u32(3);
  r.hit.end_line = row.optional_u32(4);
  r.hit.fresh = row.integer(5) != 0;
  r.updated_at = row.integer(6);
  r.hit.score = -r.bm25;
  if (!row.ok()) return Error{row.error()};
  return true;
}

// The best `limit` of the matches tied at `rank`, newest node first; nothing when fewer than
// `limit` of them have a node (the answer then reaches past this rank). `seen` holds the tied
// candidates already read, newest first: when no node at all is newer than the last of them
// that the answer takes, no tied match beyond them can come before it, and they are the answer.
Result<std::optional<std::vector<RankedHit>>> best_of_tie(Connection& db, const std::string& match, double rank,
                                                          std::uint64_t limit, std::vector<RankedHit> seen) {
  if (seen.size() >= limit) {
    auto q = db.prepare(kNewerNode);
    if (!q) return Error{q.error()};
    q->bind(1, seen[limit - 1].updated_at);
    bool newer = q->next();
    if (q->failed()) return Error{q->error().error()};
    if (!newer) {
      seen.resize(limit);
      return std::optional<std::vector<RankedHit>>(std::move(seen));
    }
  }
  auto q = db.prepare(kTiedMatches);
  if (!q) return Error{q.error()};
  q->bind(1, match).bind(3, static_cast<std::int64_t>(limit));
  sqlite3_bind_double(q->handle(), 2, rank);
  std::vector<RankedHit> tied;
  while (q->next()) {
    RowReader row(*q);
    RankedHit r;
    r.rowid = row.integer(0);
    r.hit.node_id = row.text(1);
    r.bm25 = rank;
    if (!row.ok()) return Error{row.error()};
    tied.push_back(std::move(r));
  }
  if (q->failed()) return Error{q->error().error()};
  if (tied.size() < limit) return std::optional<std::vector<RankedHit>>();
  for (auto& r : tied) {
    auto found = read_node_of(db, r);
    if (!found) return Error{found.error()};
    if (!*found) return std::optional<std::vector<RankedHit>>();  // gone meanwhile: take the long road
  }
  return std::optional<std::vector<RankedHit>>(std::move(tied));
}

// The best `limit` matches that have a graph node, ordered by bm25 and then by the node's
// updated_at, newest first: the order of joining every match with its node and sorting, found by
// reading the nodes of the best-ranked candidates only. Every match ranked above the last
// candidate is among the candidates; when too few of those have a node, the rest of the answer
// is the newest of the matches tied at the last candidate's rank (a common word gives thousands of
// equal ranks: only as many of them as the answer needs are read). Only when orphan rows leave
// even that short are more candidates taken.
Result<std::vector<RankedHit>> rank_matches(Connection& db, const std::string& match, std::uint64_t limit) {
  for (std::uint64_t want = limit + 16;; want *= 4) {
    std::vector<RankedHit> found;
    size_t rows = 0;
    double last_rank = 0;
    {
      auto q = db.prepare(kRankedMatches);
      if (!q) return Error{q.error()};
      q->bind(1, match).bind(2, static_cast<std::int64_t>(want));
      while (q->next()) {
        ++rows;
        RowReader row(*q);
        RankedHit r;
        r.rowid = row.integer(0);
        r.hit.node_id = row.text(1);
        r.bm25 = row.real(2);
        if (!row.ok()) return Error{row.error()};
        last_rank = r.bm25;
        found.push_back(std::move(r));
      }
      if (q->failed()) return Error{q->error().error()};
    }
    const bool complete = rows < want;
    std::vector<RankedHit> kept;
    std::uint64_t better = 0;  // kept rows ranked strictly above the last candidate
    for (auto& r : found) {
      auto has_node = read_node_of(db, r);
      if (!has_node) return Error{has_node.error()};
      if (!*has_node) continue;  // no graph node: never a hit
      better += r.bm25 < last_rank;
      kept.push_back(std::move(r));
    }
    auto by_rank = [](const RankedHit& a, const RankedHit& b) {
      if (a.bm25 != b.bm25) return a.bm25 < b.bm25;
      return a.updated_at > b.updated_at;
    };
    // Every match ranked above the last candidate is in hand: when enough of them have a node,
    // the answer lies among them, whatever ties the last rank has beyond the candidates.
    if (complete || better >= limit) {
      std::stable_sort(kept.begin(), kept.end(), by_rank);
      if (kept.size() > limit) kept.resize(limit);
      return kept;
    }
    if (kept.size() >= limit) {
      std::stable_sort(kept.begin(), kept.end(), by_rank);
      std::vector<RankedHit> seen(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(better)),
                                  std::make_move_iterator(kept.end()));
      kept.resize(better);
      auto tie = best_of_tie(db, match, last_rank, limit - better, std::move(seen));
      if (!tie) return Error{tie.error()};
      if (*tie) {
        for (auto& r : **tie) kept.push_back(std::move(r));
        return kept;
      }
    }
  }
}

}  // namespace

std::vector<std::string> query_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size() && tokens.size() < kMaxQueryTokens) {
    size_t start = i;
    size_t next = i;
    if (!is_token_char(decode_utf8(text, next))) {
      i = next;
      continue;
    }
    i = next;
    while (i < text.size()) {
      size_t after = i;
      if (!is_token_char(decode_utf8(text, after))) break;
      i = after;
    }
    if (i - start >= 2) tokens.push_back("\"" + std::string(text.substr(start, i - start)) + "\"");
  }
  return tokens;
}

Result<std::vector<MemorySearchHit>> search_index(const std::filesystem::path& db_path, std::string_view text,
                                                  std::uint64_t limit) {
  auto tokens = query_tokens(text);
  if (tokens.empty()) return std::vector<MemorySearchHit>{};
  std::string match;
  for (const auto& t : tokens) match += (match.empty() ? "" : " OR ") + t;

  auto db = open_index_connection(db_path);
  if (!db) return Error{db.error()};
  limit = std::min(limit, kMaxSearchHits);
  // One read snapshot for the ranking, the tie and the snippets: an indexing run that commits
  // meanwhile changes none of the ranks compared.
  if (auto s = db->exec("BEGIN"); !s) return Error{s.error()};
  std::vector<MemorySearchHit> hits;
  std::vector<std::int64_t> rowids;
  if (limit > 0) {
    auto ranked = rank_matches(*db, match, limit);
    if (!ranked) return Error{ranked.error()};
    for (auto& r : *ranked) {
      rowids.push_back(r.rowid);
      hits.push_back(std::move(r.hit));
    }
  }
  for (size_t k = 0; k < hits.size(); ++k) {
    auto q = db->cached(kRowSnippet);
    if (!q) return Error{q.error()};
    q->bind(1, match).bind(2, rowids[k]);
    if (q->next()) {
      RowReader row(*q);
      hits[k].snippet = row.text(0);
      if (!row.ok()) return Error{row.error()};
    } else if (q->failed()) {
      return Error{q->error().error()};
    }
  }
  db->exec("COMMIT");
  return hits;
}

std::vector<MemorySearchHit> keep_symbol_hits(std::vector<MemorySearchHit> hits) {
  std::erase_if(hits, [](const MemorySearchHit& h) { return h.kind != "symbol"; });
  return hits;
}

nlohmann::ordered_json hit_json(const MemorySearchHit& hit) {
  nlohmann::ordered_json j;
  j["nodeId"] = hit.node_id;
  j["kind"] = hit.kind;
  j["title"] = hit.title;
  j["path"] = hit.path ? nlohmann::ordered_json(*hit.path) : nullptr;
  j["startLine"] = hit.start_line ? nlohmann::ordered_json(*hit.start_line) : nullptr;
  j["endLine"] = hit.end_line ? nlohmann::ordered_json(*hit.end_line) : nullptr;
  j["snippet"] = hit.snippet;
  j["score"] = hit.score;
  j["fresh"] = hit.fresh;
  return j;
}

nlohmann::ordered_json hits_json(const std::vector<MemorySearchHit>& hits) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& h : hits) list.push_back(hit_json(h));
  return list;
}

}  // namespace brivane::memory
