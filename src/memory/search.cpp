// Full-text search of a space's index: tokens, the ranked statement, snippets for the rows kept.
#include "memory/search.hpp"

#include <algorithm>

#include "memory/match_rank.hpp"
#include "memory/memory_db.hpp"
#include "memory/row_reader.hpp"
#include "memory/text_utf8.hpp"

namespace brivane::memory {

namespace {

bool is_token_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return is_alphanumeric(c);
}

// The node id of one full-text row.
constexpr const char* kNodeIdOfRow = "SELECT node_id FROM memory_fts WHERE rowid=?1";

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
    "n.id=memory_fts.node_id WHERE memory_fts MATCH ?1 AND match_rank(memory_fts)=?2 ORDER BY n.updated_at DESC,"
    "memory_fts.rowid LIMIT ?3";

// Whether any node was updated after the given time (the index by time answers it at once).
constexpr const char* kNewerNode = "SELECT 1 FROM graph_nodes WHERE updated_at>?1 LIMIT 1";

struct RankedHit {
  MemorySearchHit hit;
  std::int64_t rowid = 0;
  double bm25 = 0;
  std::int64_t updated_at = 0;
  std::uint32_t phrases = 0;  // the query's phrases the row holds; 0: not known
};

// The match of the phrases a row holds, in the query's order (repeats kept): its snippet is the
// one of the whole match, whose other phrases have no instance in the row, at less cost.
std::string match_of_held(const std::vector<std::string>& phrases, std::uint32_t held) {
  if (held == 0 || phrases.size() > 32) return {};
  std::string match;
  for (size_t i = 0; i < phrases.size(); ++i)
    if (held & (std::uint32_t{1} << i)) match += (match.empty() ? "" : " OR ") + phrases[i];
  return match;
}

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

// Fills in the node id of a match and what its hit shows of the node; false for an orphan row.
Result<bool> read_match(Connection& db, RankedHit& r) {
  {
    auto q = db.cached(kNodeIdOfRow);
    if (!q) return Error{q.error()};
    q->bind(1, r.rowid);
    if (!q->next()) {
      if (q->failed()) return Error{q->error().error()};
      return false;
    }
    RowReader row(*q);
    r.hit.node_id = row.text(0);
    if (!row.ok()) return Error{row.error()};
  }
  return read_node_of(db, r);
}

// The best `need` of the matches ranked exactly `rank` that have a node, newest node first and
// then by rowid, found by joining the tied matches with their nodes.
Result<std::vector<RankedHit>> newest_of_tie(Connection& db, const std::string& match, double rank,
                                             std::uint64_t need) {
  auto q = db.prepare(kTiedMatches);
  if (!q) return Error{q.error()};
  q->bind(1, match).bind(3, static_cast<std::int64_t>(need));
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
  for (auto& r : tied) {
    auto found = read_node_of(db, r);
    if (!found) return Error{found.error()};
    if (!*found) return Error{"a node changed during the search"};  // not within one read snapshot
  }
  return tied;
}

// The best `limit` matches that have a graph node, ordered by bm25, then by the node's updated_at,
// newest first, then by rowid, among the ranked matches `all` (rowid and rank only): the order of
// joining them with their nodes and sorting, found by reading the nodes of the best ones only.
// Ranks are taken best first; a rank whose matches all fit in the answer is read whole. At the
// rank that fills the answer (a common word gives thousands of equal ranks), matches are read in
// rowid order only until the answer is full: the ones not read come after them unless some node
// is newer than the last one taken, and only then are all the tied matches joined with their nodes.
Result<std::vector<RankedHit>> best_of(Connection& db, const std::string& match, std::vector<RankedRow> all,
                                       std::uint64_t limit) {
  // Sorted by (rank, rowid) only as far as the walk below reaches.
  auto before = [](const RankedRow& a, const RankedRow& b) {
    return a.bm25 != b.bm25 ? a.bm25 < b.bm25 : a.rowid < b.rowid;
  };
  size_t sorted = 0;
  auto at = [&](size_t i) -> const RankedRow* {
    if (i >= all.size()) return nullptr;
    if (i >= sorted) {
      size_t upto = std::min(all.size(), std::max(i + 1, sorted * 2 + 64));
      std::partial_sort(all.begin() + static_cast<std::ptrdiff_t>(sorted),
                        all.begin() + static_cast<std::ptrdiff_t>(upto), all.end(), before);
      sorted = upto;
    }
    return &all[i];
  };
  auto newest_first = [](const RankedHit& a, const RankedHit& b) { return a.updated_at > b.updated_at; };

  std::vector<RankedHit> kept;
  for (size_t i = 0; kept.size() < limit && at(i);) {
    const double rank = at(i)->bm25;
    const std::uint64_t need = limit - kept.size();
    std::vector<RankedHit> group;  // this rank's matches with a node, in rowid order
    bool whole = false;
    for (;;) {
      const RankedRow* m = at(i);
      if (!m || m->bm25 != rank) {
        whole = true;
        break;
      }
      if (group.size() >= need) break;
      ++i;
      RankedHit r;
      r.rowid = m->rowid;
      r.bm25 = rank;
      r.phrases = m->phrases;
      auto found = read_match(db, r);
      if (!found) return Error{found.error()};
      if (*found) group.push_back(std::move(r));  // no graph node: never a hit
    }
    std::stable_sort(group.begin(), group.end(), newest_first);
    if (!whole) {
      auto q = db.prepare(kNewerNode);
      if (!q) return Error{q.error()};
      q->bind(1, group[need - 1].updated_at);
      bool newer = q->next();
      if (q->failed()) return Error{q->error().error()};
      if (newer) {
        auto tie = newest_of_tie(db, match, rank, need);
        if (!tie) return Error{tie.error()};
        group = std::move(*tie);
      }
    }
    for (size_t k = 0; k < group.size() && k < need; ++k) kept.push_back(std::move(group[k]));
    if (!whole) break;
  }
  return kept;
}

// The best `limit` matches (see best_of). A query of rarer and common words first ranks only the
// rows that hold a rarer word: when the answer fills up with rows ranked above anything a row of
// common words alone can reach, it is the answer of all matches. When it fills up below that, its
// last value is one the true answer reaches too, so fewer words count as common for a second try
// (their bound below that value); else every match is ranked. A text of many words (a task) is
// ranked whole at once: the rows of its rarer words are nearly as many as all its matches, and
// several common words together reach a bound that its answers seldom pass.
constexpr size_t kMostWordsRankedInPart = 4;

Result<std::vector<RankedHit>> rank_matches(Connection& db, const std::string& match,
                                            const std::vector<std::string>& phrases, std::uint64_t limit) {
  std::optional<double> reach;
  size_t rarer_words = 0;
  // One word is either common or not.
  const bool in_part = phrases.size() >= 2 && phrases.size() <= kMostWordsRankedInPart;
  for (int attempt = 0; attempt < 2 && in_part; ++attempt) {
    auto rarer = rank_rarer_matches(db, phrases, reach);
    if (!rarer) return Error{rarer.error()};
    if (!*rarer || (*rarer)->rarer_words <= rarer_words) break;
    rarer_words = (*rarer)->rarer_words;
    auto kept = best_of(db, match, std::move((*rarer)->rows), limit);
    if (!kept) return Error{kept.error()};
    if (kept->size() < limit) break;
    if (kept->back().bm25 < -(*rarer)->bound) return kept;
    reach = -kept->back().bm25;
  }
  // Every match with its rank, in one pass: no content is read and nothing is sorted there.
  auto ranked = rank_all_matches(db, match);
  if (!ranked) return Error{ranked.error()};
  return best_of(db, match, std::move(*ranked), limit);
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
  if (auto s = register_match_rank(*db); !s) return Error{s.error()};
  limit = std::min(limit, kMaxSearchHits);
  // One read snapshot for the ranking, the tie and the snippets: an indexing run that commits
  // meanwhile changes none of the ranks compared.
  if (auto s = db->exec("BEGIN"); !s) return Error{s.error()};
  std::vector<MemorySearchHit> hits;
  std::vector<std::int64_t> rowids;
  std::vector<std::string> held;
  if (limit > 0) {
    auto ranked = rank_matches(*db, match, tokens, limit);
    if (!ranked) return Error{ranked.error()};
    for (auto& r : *ranked) {
      rowids.push_back(r.rowid);
      held.push_back(match_of_held(tokens, r.phrases));
      hits.push_back(std::move(r.hit));
    }
  }
  for (size_t k = 0; k < hits.size(); ++k) {
    auto q = db->cached(kRowSnippet);
    if (!q) return Error{q.error()};
    q->bind(1, held[k].empty() ? match : held[k]).bind(2, rowids[k]);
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
