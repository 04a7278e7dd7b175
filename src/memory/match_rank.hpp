#pragma once
// The relevance of full-text matches, computed as the full-text table's own bm25 computes it but
// cheaper per matched row: the row lengths are read through one open blob handle that moves from
// row to row, where the built-in function runs a statement per row, and the per-phrase weights
// can come from the matches themselves instead of a second pass over each phrase's rows. Searches
// of common words rank tens of thousands of matches, and those two costs are most of their time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memory/memory_db.hpp"

namespace brivane::memory {

// `match_rank(memory_fts)` gives, for each matched row, exactly the value of `bm25(memory_fts)`
// (same arithmetic on the same operands, bit for bit).
inline constexpr const char* kMatchRank = "match_rank";

// Makes `match_rank` and the row collector behind `rank_all_matches` known to the connection's
// full-text tables.
Status register_match_rank(Connection& db);

struct RankedRow {
  double bm25 = 0;
  std::int64_t rowid = 0;
  std::uint32_t phrases = 0;  // bit i: the row holds the query's phrase i (of the first 32)
};

// Every row of `memory_fts` that the match expression (quoted phrases joined by OR) matches, with
// its bm25 value, in one pass and in rowid order. Needs `register_match_rank` on the connection.
Result<std::vector<RankedRow>> rank_all_matches(Connection& db, const std::string& match);

// The matches of a query that holds both common words and rarer ones, ranked as
// `rank_all_matches` ranks them, but only the rows that hold a rarer word: a row of common words
// only has a value below `bound` (bm25 above -bound), whatever it holds, so the rows ranked
// better than -bound are the best of all matches, in the same order. The common words are those
// in a hundredth of the rows or more, or with `reach`, the most common ones whose bound stays
// below it. Nothing when the query's phrases are not all single ASCII words, or are all common
// or all rarer.
struct RarerMatches {
  std::vector<RankedRow> rows;  // in rowid order
  double bound = 0;
  size_t rarer_words = 0;
};
Result<std::optional<RarerMatches>> rank_rarer_matches(Connection& db, const std::vector<std::string>& phrases,
                                                       std::optional<double> reach = std::nullopt);

}  // namespace brivane::memory
