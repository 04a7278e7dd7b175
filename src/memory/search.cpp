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

// Ranked rows without their snippets: bm25 is computed for every match (it orders them), while the
// snippet, far dearer, is made afterwards for the rows within the limit only.
constexpr const char* kRankedRows =
    "SELECT f.rowid,f.node_id,n.kind,n.title,files.path,s.start_line,s.end_line,bm25(memory_fts),n.fresh "
    "FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id LEFT JOIN files ON files.id=n.file_id "
    "LEFT JOIN symbols s ON s.id=n.id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), n.updated_at DESC "
    "LIMIT ?2";

// The body fragment of one matched row: no highlight marks, " … " where text is left out, at most
// 24 tokens.
constexpr const char* kRowSnippet =
    "SELECT snippet(memory_fts,2,'','',' \xE2\x80\xA6 ',24) FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid=?2";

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
  std::vector<MemorySearchHit> hits;
  std::vector<std::int64_t> rowids;
  {
    auto q = db->prepare(kRankedRows);
    if (!q) return Error{q.error()};
    q->bind(1, match).bind(2, static_cast<std::int64_t>(std::min(limit, kMaxSearchHits)));
    while (q->next()) {
      RowReader row(*q);
      MemorySearchHit hit;
      rowids.push_back(row.integer(0));
      hit.node_id = row.text(1);
      hit.kind = row.text(2);
      hit.title = row.text(3);
      hit.path = row.optional_text(4);
      hit.start_line = row.optional_u32(5);
      hit.end_line = row.optional_u32(6);
      hit.score = -row.real(7);
      hit.fresh = row.integer(8) != 0;
      if (!row.ok()) return Error{row.error()};
      hits.push_back(std::move(hit));
    }
    if (q->failed()) return Error{q->error().error()};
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
