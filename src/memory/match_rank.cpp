// bm25 over the full-text table: the query's constants, each row's phrase counts and length.
#include "memory/match_rank.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brivane::memory {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// log((rows - hits + 0.5) / (hits + 0.5)), at least 1e-6: a phrase's weight.
double phrase_weight(sqlite3_int64 rows, sqlite3_int64 hits) {
  double idf = std::log(static_cast<double>(rows - hits + 0.5) / static_cast<double>(hits + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// The bm25 value of one row: the phrases' terms summed in phrase order, the sign turned.
double bm25_of(const std::vector<double>& idf, const double* freq, double length, double avgdl) {
  double score = 0.0;
  for (size_t i = 0; i < idf.size(); ++i)
    score += idf[i] * ((freq[i] * (kK1 + 1.0)) / (freq[i] + kK1 * (1 - kB + kB * length / avgdl)));
  return -1.0 * score;
}

// What one query's calls share: the handle on the table of row lengths and the counts of the row
// at hand; for `match_rank`, the phrase weights and mean length too.
struct QueryState {
  sqlite3_blob* sizes = nullptr;
  bool no_blob = false;  // the lengths table cannot be opened as a blob: ask the full-text table
  std::vector<double> freq;
  std::vector<double> idf;
  double avgdl = 0;
};

void free_state(void* p) {
  auto* s = static_cast<QueryState*>(p);
  if (s->sizes) sqlite3_blob_close(s->sizes);
  delete s;
}

QueryState* state_of(const Fts5ExtensionApi* api, Fts5Context* fts, int& rc) {
  auto* s = static_cast<QueryState*>(api->xGetAuxdata(fts, 0));
  if (s) return s;
  s = new QueryState;
  s->freq.resize(static_cast<size_t>(api->xPhraseCount(fts)));
  rc = api->xSetAuxdata(fts, s, free_state);  // frees the state when it fails
  return rc == SQLITE_OK ? s : nullptr;
}

// One of the full-text table's variable-length integers at `i` of `bytes`, moving `i` past it.
std::uint64_t read_varint(const unsigned char* bytes, size_t n, size_t& i) {
  std::uint64_t v = 0;
  for (int k = 0; i < n && k < 9; ++k) {
    const unsigned char c = bytes[i++];
    if (k == 8) return (v << 8) | c;
    v = (v << 7) | (c & 0x7f);
    if (!(c & 0x80)) break;
  }
  return v;
}

// The row's length in tokens, summed over its columns (unindexed ones count 0), read from the
// full-text table's record of row lengths: one varint per column.
bool length_from_blob(sqlite3* db, QueryState& s, sqlite3_int64 rowid, int columns, int& tokens) {
  if (s.no_blob) return false;
  int rc = s.sizes ? sqlite3_blob_reopen(s.sizes, rowid)
                   : sqlite3_blob_open(db, "main", "memory_fts_docsize", "sz", rowid, 0, &s.sizes);
  if (rc != SQLITE_OK) {
    // A failed move leaves the handle unusable (the next row opens a new one); a failed open
    // sends the rest of the query to the full-text table's own lookup, which reports the fault.
    if (s.sizes) sqlite3_blob_close(s.sizes);
    else s.no_blob = true;
    s.sizes = nullptr;
    return false;
  }
  unsigned char bytes[64];
  const int n = sqlite3_blob_bytes(s.sizes);
  if (n > static_cast<int>(sizeof bytes) || sqlite3_blob_read(s.sizes, bytes, n, 0) != SQLITE_OK) return false;
  std::int64_t sum = 0;
  int read = 0;
  for (size_t i = 0; i < static_cast<size_t>(n) && read < columns; ++read)
    sum += static_cast<std::int32_t>(read_varint(bytes, static_cast<size_t>(n), i));  // read as 32-bit integers
  if (read < columns) return false;  // too short: the table's own lookup reports it
  tokens = static_cast<int>(sum);
  return true;
}

// The current row's hit count per phrase (into the state) and its length.
int read_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, QueryState& s, int& length) {
  std::fill(s.freq.begin(), s.freq.end(), 0.0);
  int inst = 0;
  int rc = api->xInstCount(fts, &inst);
  for (int i = 0; rc == SQLITE_OK && i < inst; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) s.freq[static_cast<size_t>(phrase)] += 1.0;
  }
  if (rc == SQLITE_OK &&
      !length_from_blob(sqlite3_context_db_handle(ctx), s, api->xRowid(fts), api->xColumnCount(fts), length))
    rc = api->xColumnSize(fts, -1, &length);
  return rc;
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

int table_totals(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_int64& rows, double& avgdl) {
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  return rc;
}

// match_rank(memory_fts): the built-in bm25, with its weights from a pass over each phrase's rows.
void match_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  int rc = SQLITE_OK;
  QueryState* s = state_of(api, fts, rc);
  if (s && s->idf.size() != s->freq.size()) {
    sqlite3_int64 rows = 0;
    rc = table_totals(api, fts, rows, s->avgdl);
    for (int i = 0; rc == SQLITE_OK && i < static_cast<int>(s->freq.size()); ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_row);
      if (rc == SQLITE_OK) s->idf.push_back(phrase_weight(rows, hits));
    }
    if (rc != SQLITE_OK) s->idf.clear();
  }
  int length = 0;
  if (rc == SQLITE_OK) rc = read_row(api, fts, ctx, *s, length);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_double(ctx, bm25_of(s->idf, s->freq.data(), length, s->avgdl));
}

// What the collector keeps of a query's matches: per row its rowid, length and non-zero phrase
// counts (most rows hold few of the phrases).
struct MatchRows {
  sqlite3_int64 table_rows = 0;
  double avgdl = 0;
  size_t phrases = 0;
  bool started = false;
  std::vector<std::int64_t> rowid;
  std::vector<int> length;
  std::vector<std::uint32_t> first;                        // each row's first entry in `counts`
  std::vector<std::pair<std::uint32_t, double>> counts;  // (phrase, hits), in phrase order
};

constexpr const char* kRowsPointer = "brivane_match_rows";

// match_rows(memory_fts, pointer): appends the row to the collector; answers NULL.
void match_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* out = argc == 1 ? static_cast<MatchRows*>(sqlite3_value_pointer(argv[0], kRowsPointer)) : nullptr;
  if (!out) {
    sqlite3_result_error(ctx, "match_rows needs its collector", -1);
    return;
  }
  int rc = SQLITE_OK;
  QueryState* s = state_of(api, fts, rc);
  if (s && !out->started) {
    rc = table_totals(api, fts, out->table_rows, out->avgdl);
    out->phrases = s->freq.size();
    out->started = true;
  }
  int length = 0;
  if (rc == SQLITE_OK) rc = read_row(api, fts, ctx, *s, length);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  out->rowid.push_back(api->xRowid(fts));
  out->length.push_back(length);
  out->first.push_back(static_cast<std::uint32_t>(out->counts.size()));
  for (size_t i = 0; i < s->freq.size(); ++i)
    if (s->freq[i] != 0.0) out->counts.emplace_back(static_cast<std::uint32_t>(i), s->freq[i]);
  sqlite3_result_null(ctx);
}

}  // namespace

Status register_match_rank(Connection& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
    return Error{db.error_text()};
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!api) return Error{"the full-text module is not available"};
  if (api->xCreateFunction(api, kMatchRank, nullptr, match_rank, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, "match_rows", nullptr, match_rows, nullptr) != SQLITE_OK)
    return Error{db.error_text()};
  return {};
}

namespace {

// Every row the match expression matches, in rowid order, with the counts of its phrases
// `first` to `first + phrases - 1` (the query's own phrases; the expression may hold others
// before them).
Result<MatchRows> collect_matches(Connection& db, const std::string& expression) {
  MatchRows rows;
  auto q = db.prepare("SELECT match_rows(memory_fts,?2) FROM memory_fts WHERE memory_fts MATCH ?1");
  if (!q) return Error{q.error()};
  q->bind(1, expression);
  sqlite3_bind_pointer(q->handle(), 2, &rows, kRowsPointer, nullptr);
  while (q->next()) {
  }
  if (q->failed()) return Error{q->error().error()};
  return rows;
}

std::vector<RankedRow> rank_rows(const MatchRows& rows, size_t first, const std::vector<double>& idf) {
  std::vector<RankedRow> ranked(rows.rowid.size());
  std::vector<double> freq(idf.size(), 0.0);
  auto in_query = [&](std::uint32_t phrase) { return phrase >= first && phrase - first < idf.size(); };
  for (size_t r = 0; r < rows.rowid.size(); ++r) {
    const size_t end = r + 1 < rows.first.size() ? rows.first[r + 1] : rows.counts.size();
    std::uint32_t held = 0;
    for (size_t k = rows.first[r]; k < end; ++k)
      if (in_query(rows.counts[k].first)) {
        const size_t phrase = rows.counts[k].first - first;
        freq[phrase] = rows.counts[k].second;
        if (phrase < 32) held |= std::uint32_t{1} << phrase;
      }
    ranked[r] = {bm25_of(idf, freq.data(), rows.length[r], rows.avgdl), rows.rowid[r], held};
    std::fill(freq.begin(), freq.end(), 0.0);
  }
  return ranked;
}

// The rows that hold a term, as the table's list of terms counts them: `term` is already in the
// form the table's tokenizer gives (lower case ASCII).
Result<sqlite3_int64> rows_holding(Connection& db, const std::string& term) {
  auto q = db.cached("SELECT doc FROM temp.memory_fts_terms WHERE term=?1");
  if (!q) return Error{q.error()};
  q->bind(1, term);
  if (q->next()) return static_cast<sqlite3_int64>(q->integer(0));
  if (q->failed()) return Error{q->error().error()};
  return sqlite3_int64{0};
}

// The table's count of rows, from its record of totals.
Result<sqlite3_int64> table_row_count(Connection& db) {
  auto q = db.cached("SELECT block FROM main.memory_fts_data WHERE id=1");
  if (!q) return Error{q.error()};
  if (!q->next()) {
    if (q->failed()) return Error{q->error().error()};
    return sqlite3_int64{0};
  }
  auto data = static_cast<const unsigned char*>(sqlite3_column_blob(q->handle(), 0));
  size_t i = 0;
  return static_cast<sqlite3_int64>(read_varint(data, static_cast<size_t>(sqlite3_column_bytes(q->handle(), 0)), i));
}

// The single ASCII word of a quoted phrase, in lower case as the tokenizer stores it; empty when
// the phrase is anything else (the tokenizer may split it or fold its letters).
std::string plain_term(const std::string& phrase) {
  if (phrase.size() < 3 || phrase.front() != '"' || phrase.back() != '"') return {};
  std::string term = phrase.substr(1, phrase.size() - 2);
  for (char& c : term) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return term;
}

// A word held by at least this share of the rows is common.
constexpr sqlite3_int64 kCommonShare = 100;

}  // namespace

// The weights come from the matches: every row that holds a phrase matches the OR of the phrases,
// so the rows with a non-zero count of a phrase are exactly the rows a pass over that phrase
// finds.
Result<std::vector<RankedRow>> rank_all_matches(Connection& db, const std::string& match) {
  auto rows = collect_matches(db, match);
  if (!rows) return Error{rows.error()};
  std::vector<sqlite3_int64> hits(rows->phrases, 0);
  for (const auto& [phrase, count] : rows->counts) ++hits[phrase];
  std::vector<double> idf;
  for (auto h : hits) idf.push_back(phrase_weight(rows->table_rows, h));
  return rank_rows(*rows, 0, idf);
}

Result<std::optional<RarerMatches>> rank_rarer_matches(Connection& db, const std::vector<std::string>& phrases,
                                                       std::optional<double> reach) {
  using Out = std::optional<RarerMatches>;
  std::vector<std::string> terms;
  for (const auto& p : phrases) {
    terms.push_back(plain_term(p));
    if (terms.back().empty()) return Out{};
  }
  auto table_rows = table_row_count(db);
  if (!table_rows) return Error{table_rows.error()};
  if (*table_rows <= 0) return Out{};
  if (auto s = db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.memory_fts_terms USING fts5vocab(main,memory_fts,row)");
      !s)
    return Error{s.error()};
  const size_t n = terms.size();
  std::vector<sqlite3_int64> hits;
  std::vector<double> idf;
  for (size_t i = 0; i < n; ++i) {
    auto h = rows_holding(db, terms[i]);
    if (!h) return Error{h.error()};
    hits.push_back(*h);
    idf.push_back(phrase_weight(*table_rows, *h));
  }
  // A word's share of a row's value stays below its weight times (k1 + 1). The common words are
  // those of a hundredth of the rows or more; with `reach`, as many of the most common words as
  // stay below it together.
  std::vector<bool> common(n, false);
  if (reach) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return idf[a] < idf[b]; });
    double sum = 0;
    for (size_t i : order) {
      sum += idf[i] * (kK1 + 1.0);
      if (sum * (1 + 1e-9) >= *reach) break;
      common[i] = true;
    }
  } else {
    for (size_t i = 0; i < n; ++i) common[i] = hits[i] * kCommonShare >= *table_rows;
  }
  RarerMatches out;
  std::string rarer, all;
  for (size_t i = 0; i < n; ++i) {
    all += (all.empty() ? "" : " OR ") + phrases[i];
    if (common[i]) {
      out.bound += idf[i] * (kK1 + 1.0);
    } else {
      rarer += (rarer.empty() ? "" : " OR ") + phrases[i];
      ++out.rarer_words;
    }
  }
  out.bound *= 1 + 1e-9;
  if (out.rarer_words == 0 || out.rarer_words == n) return Out{};
  // The rows that hold a rarer word, with the counts of every word of the query (the second
  // group's phrases).
  auto rows = collect_matches(db, "(" + rarer + ") AND (" + all + ")");
  if (!rows) return Error{rows.error()};
  if (rows->rowid.empty()) return Out{};
  // Every row that holds a rarer word is here: the list of terms must agree, and so must the
  // count of rows.
  if (rows->table_rows != *table_rows) return Out{};
  std::vector<sqlite3_int64> seen(n, 0);
  for (const auto& [phrase, count] : rows->counts)
    if (phrase >= out.rarer_words) ++seen[phrase - out.rarer_words];
  for (size_t i = 0; i < n; ++i)
    if (!common[i] && seen[i] != hits[i]) return Out{};
  out.rows = rank_rows(*rows, out.rarer_words, idf);
  return Out{std::move(out)};
}

}  // namespace brivane::memory
