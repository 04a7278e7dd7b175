// Full-text search: tokens, ranking, the three kinds of hit, limits and snippets.
#include "memory/match_rank.hpp"
#include "memory/notes.hpp"
#include "memory/search.hpp"
#include "queries_support.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

memory::MemoryIndexConfig config_of(const HostProcess& host, const std::string& space, const fs::path& root) {
  return {space, fs::canonical(root), db_path(host, space), 1 << 20};
}

// An indexed space of one small file, for rows a test writes itself.
memory::MemoryIndexConfig almost_empty_space(HostProcess& host, const std::string& space, const fs::path& root) {
  write_file(root / "readme.md", "nothing to see\n");
  index_space(host, space, root);
  return config_of(host, space, root);
}

}  // namespace

TEST(QueryTokens, RunsOfWordCharactersOfAtLeastTwoBytes) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  std::vector<Case> cases = {
      {"a b c", {}},
      {"\xC3\xA9", {"\"\xC3\xA9\""}},  // é: two bytes
      {"foo-bar baz_qux", {"\"foo\"", "\"bar\"", "\"baz_qux\""}},
      {"x2 ab ab", {"\"x2\"", "\"ab\"", "\"ab\""}},
      {"\"quoted\" (parens)", {"\"quoted\"", "\"parens\""}},
      {"\xD9\xA1\xD9\xA2 \xE6\x97\xA5\xE6\x9C\xAC", {"\"\xD9\xA1\xD9\xA2\"", "\"\xE6\x97\xA5\xE6\x9C\xAC\""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(memory::query_tokens(c.text), c.tokens) << c.text;
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "word" + std::to_string(i) + " ";
  auto tokens = memory::query_tokens(twenty);
  ASSERT_EQ(tokens.size(), 12u);
  EXPECT_EQ(tokens.back(), "\"word11\"");
}

TEST(SearchIndex, TokenlessTextNeverOpensTheDatabase) {
  TempDir dir;
  auto db = dir / "missing/none.sqlite3";
  auto hits = memory::search_index(db, "a b c", 10);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  EXPECT_FALSE(fs::exists(db.parent_path()));
}

TEST(MemorySearch, FilesSymbolsAndNotesRankedWithSnippets) {
  TempDir dir;
  auto root = dir / "proj";
  write_sample_project(root);
  // A long file whose one match lies far from its start: its snippet leaves text out.
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "plain words about nothing in particular ";
  write_file(root / "docs/long.md", filler + "\nThe parseConfig step happens here.\n" + filler);
  git_commit_all(root);
  HostProcess host;
  index_space(host, "s1", root);
  auto config = config_of(host, "s1", root);
  auto note = memory::insert_note(config, "decision", "Keep parseConfig pure", "No reads inside parseConfig.",
                                  std::string("src/config.ts"));
  ASSERT_TRUE(note.ok()) << note.error();

  auto nodes = call_ok(host, "memory_search", space_args("s1", root, {{"query", "parseConfig"}}));
  ASSERT_TRUE(nodes.is_array());
  std::map<std::string, Json> by_label;
  double last = 1e300;
  for (const auto& n : nodes) {
    by_label[n["label"]] = n;
    double score = n["metadata"]["score"];
    EXPECT_LE(score, last) << "best first";
    last = score;
    EXPECT_EQ(n["metadata"].size(), 1u);
    EXPECT_EQ(n["freshness"], "fresh");
    auto summary = n["summary"].get<std::string>();
    EXPECT_EQ(summary.find('['), std::string::npos);  // no highlight marks
  }
  ASSERT_TRUE(by_label.count("parseConfig")) << nodes.dump(2);
  const auto& symbol = by_label["parseConfig"];
  EXPECT_EQ(symbol["kind"], "symbol");
  EXPECT_EQ(symbol["source"], Json({{"path", "src/config.ts"}, {"startLine", 3}, {"endLine", 6}}));

  ASSERT_TRUE(by_label.count("src/config.ts"));
  EXPECT_EQ(by_label["src/config.ts"]["source"], Json({{"path", "src/config.ts"}, {"startLine", nullptr}, {"endLine", nullptr}}));

  ASSERT_TRUE(by_label.count("Keep parseConfig pure"));
  const auto& decision = by_label["Keep parseConfig pure"];
  EXPECT_EQ(decision["kind"], "decision");
  EXPECT_TRUE(decision["source"].is_null());  // notes have no file, even with a source path
  EXPECT_EQ(decision["summary"], "No reads inside parseConfig.");

  ASSERT_TRUE(by_label.count("docs/long.md"));
  auto snippet = by_label["docs/long.md"]["summary"].get<std::string>();
  EXPECT_NE(snippet.find("parseConfig"), std::string::npos) << snippet;
  EXPECT_NE(snippet.find(" \xE2\x80\xA6 "), std::string::npos) << snippet;
  EXPECT_LT(snippet.size(), 300u);
}

TEST(MemorySearch, LimitsAndEqualRanksNewestFirst) {
  TempDir dir;
  auto root = dir / "proj";
  for (int i = 0; i < 120; ++i)
    write_file(root / ("many/w" + std::to_string(i) + ".ts"), "export const widget" + std::to_string(i) + " = 'widget'\n");
  HostProcess host;
  index_space(host, "lim", root);
  struct Case {
    Json limit;
    size_t expected;
  };
  for (const auto& c : std::vector<Case>{{nullptr, 30}, {500, 100}, {0, 0}, {7, 7}}) {
    Json args = space_args("lim", root, {{"query", "widget"}});
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(call_ok(host, "memory_search", args).size(), c.expected) << c.limit;
  }
  auto bad = host.call("memory_search", space_args("lim", root, {{"query", "widget"}, {"limit", -1}}));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(),
            "invalid args `limit` for command `memory_search`: invalid value: integer `-1`, expected a non-negative integer");

  // Two notes with the same text rank equally: the more recently updated node comes first.
  auto config = config_of(host, "lim", root);
  auto a = memory::insert_note(config, "note", "zebra crossing", "zebra zebra", std::nullopt);
  auto b = memory::insert_note(config, "idea", "zebra crossing", "zebra zebra", std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  auto db = open_db(config.db_path);
  for (auto [first, second] : {std::pair{a->id, b->id}, std::pair{b->id, a->id}}) {
    ASSERT_TRUE(db.exec(("UPDATE graph_nodes SET updated_at=100 WHERE id='" + second + "';"
                         "UPDATE graph_nodes SET updated_at=200 WHERE id='" + first + "'").c_str()));
    auto hits = memory::search_index(config.db_path, "zebra", 10);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_DOUBLE_EQ((*hits)[0].score, (*hits)[1].score);
    EXPECT_EQ((*hits)[0].node_id, first);
  }
  EXPECT_TRUE(memory::keep_symbol_hits(*memory::search_index(config.db_path, "zebra", 10)).empty());
}

// Snippets are made after the ranking: the hits and their snippets are those of the one ranked
// statement that makes a snippet for every match.
TEST(SearchIndex, SnippetsOfTheKeptRowsMatchTheOneStatementForm) {
  TempDir dir;
  auto root = dir / "proj";
  for (int i = 0; i < 60; ++i) {
    std::string text;
    for (int k = 0; k <= i % 9; ++k) text += "// the gadget number " + std::to_string(k) + " does work\n";
    write_file(root / ("g/g" + std::to_string(i) + ".ts"), text + "export function gadget" + std::to_string(i) + "() {}\n");
  }
  HostProcess host;
  index_space(host, "snip", root);
  auto path = db_path(host, "snip");
  auto hits = memory::search_index(path, "gadget work", 25);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 25u);
  auto db = open_db(path);
  auto q = db.prepare(
      "SELECT f.node_id,snippet(memory_fts,2,'','',' \xE2\x80\xA6 ',24),bm25(memory_fts) FROM memory_fts f JOIN "
      "graph_nodes n ON n.id=f.node_id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), n.updated_at DESC "
      "LIMIT 25");
  ASSERT_TRUE(q.ok());
  q->bind(1, std::string_view("\"gadget\" OR \"work\""));
  size_t i = 0;
  while (q->next()) {
    ASSERT_LT(i, hits->size());
    EXPECT_DOUBLE_EQ((*hits)[i].score, -sqlite3_column_double(q->handle(), 2));
    // Rows of equal rank may come in either order; their snippets must belong to their own rows.
    for (const auto& h : *hits)
      if (h.node_id == q->text(0)) {
        EXPECT_EQ(h.snippet, q->text(1));
      }
    ++i;
  }
  EXPECT_EQ(i, 25u);
}

// The ranking reads nodes for its best candidates only; orphan full-text rows ranked above every
// node, and ties wider than the candidates, must not change the answer.
TEST(SearchIndex, OrphanRowsAndWideTiesKeepTheOrder) {
  TempDir dir;
  HostProcess host;
  auto config = almost_empty_space(host, "tie", dir / "proj");
  std::vector<memory::ExternalNote> batch;
  for (int i = 0; i < 40; ++i) batch.push_back({"x" + std::to_string(i), "same title", "quasar in a body", std::nullopt});
  auto notes = memory::import_external_notes(config, "item", batch);
  ASSERT_TRUE(notes.ok()) << notes.error();
  auto db = open_db(config.db_path);
  // Newest last in input order, so the answer runs against the table's own order.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(db.exec(("UPDATE graph_nodes SET updated_at=" + std::to_string(1000 + i) + " WHERE id='" +
                         (*notes)[i].id + "'").c_str()));
  // Orphans: full-text rows without a node, all ranked above the notes.
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(db.exec(("INSERT INTO memory_fts(node_id,title,body,path) VALUES('orphan" + std::to_string(i) +
                         "','quasar','quasar quasar',NULL)").c_str()));

  auto hits = memory::search_index(config.db_path, "quasar", 5);
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*hits)[i].node_id, (*notes)[39 - i].id) << i;
  for (const auto& h : *hits) EXPECT_EQ(h.snippet, "quasar in a body");
}

// A common word: a few rows rank above a tie of thousands. Only the newest of the tie that the
// limit needs are read, and the answer is still that of joining every match and sorting.
TEST(SearchIndex, ThousandsOfEqualRanksAnswerAsTheFullSort) {
  TempDir dir;
  HostProcess host;
  auto config = almost_empty_space(host, "wide", dir / "proj");
  std::vector<memory::ExternalNote> batch;
  for (int i = 0; i < 3000; ++i) batch.push_back({"t" + std::to_string(i), "fn", "fn of a body", std::nullopt});
  // Three rows ranked above the tie, each at a rank of its own.
  for (int i = 0; i < 3; ++i) {
    std::string body = "fn";
    for (int k = 0; k <= i; ++k) body += " fn";
    batch.push_back({"b" + std::to_string(i), "fn", body, std::nullopt});
  }
  auto notes = memory::import_external_notes(config, "item", batch);
  ASSERT_TRUE(notes.ok()) << notes.error();
  auto db = open_db(config.db_path);
  ASSERT_TRUE(db.exec("BEGIN"));
  // Distinct times in an order unrelated to the table's own.
  for (size_t i = 0; i < notes->size(); ++i)
    ASSERT_TRUE(db.exec(("UPDATE graph_nodes SET updated_at=" + std::to_string(1000 + (i * 7919) % 4001) +
                         " WHERE id='" + (*notes)[i].id + "'").c_str()));
  // Orphan rows inside the tie: never hits.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(db.exec(("INSERT INTO memory_fts(node_id,title,body,path) VALUES('orphan" + std::to_string(i) +
                         "','fn','fn of a body',NULL)").c_str()));
  ASSERT_TRUE(db.exec("COMMIT"));

  for (std::uint64_t limit : {1, 3, 4, 30, 100}) {
    SCOPED_TRACE(limit);
    auto hits = memory::search_index(config.db_path, "fn", limit);
    ASSERT_TRUE(hits.ok()) << hits.error();
    auto q = db.prepare(
        "SELECT f.node_id FROM memory_fts f JOIN graph_nodes n ON n.id=f.node_id WHERE memory_fts MATCH '\"fn\"' "
        "ORDER BY bm25(memory_fts), n.updated_at DESC LIMIT ?1");
    ASSERT_TRUE(q.ok());
    q->bind(1, static_cast<std::int64_t>(limit));
    std::vector<std::string> expected, got;
    while (q->next()) expected.emplace_back(q->text(0));
    for (const auto& h : *hits) got.push_back(h.node_id);
    EXPECT_EQ(got, expected);
  }

  // One run's rows share their time. Rows of equal rank and time may come in any order, but one
  // tied row updated later comes right after the better ones, wherever the table keeps it.
  const std::string& later = (*notes)[1234].id;
  for (bool one_later : {true, false}) {
    SCOPED_TRACE(one_later ? "one row later" : "all at one time");
    ASSERT_TRUE(db.exec("UPDATE graph_nodes SET updated_at=5000"));
    if (one_later) {
      ASSERT_TRUE(db.exec(("UPDATE graph_nodes SET updated_at=6000 WHERE id='" + later + "'").c_str()));
    }
    auto hits = memory::search_index(config.db_path, "fn", 30);
    ASSERT_TRUE(hits.ok()) << hits.error();
    ASSERT_EQ(hits->size(), 30u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*hits)[i].node_id, (*notes)[3002 - i].id) << i;
    if (one_later) {
      EXPECT_EQ((*hits)[3].node_id, later);
    }
    for (size_t i = 4; i < hits->size(); ++i) EXPECT_DOUBLE_EQ((*hits)[i].score, (*hits)[3].score);
  }
}

// Ranking every match with the cheaper bm25 and reading nodes for the best ones only answers what
// the one ranked statement answers: the same rows, scores (bit for bit) and snippets, in order,
// for rare and common words, several words, words outside ASCII, titles and paths, ties at one
// time and ties where a few nodes are newer, orphan rows among the matches.
TEST(SearchIndex, AnswersEqualTheOneRankedStatement) {
  TempDir dir;
  auto root = dir / "proj";
  for (int i = 0; i < 90; ++i) {
    std::string text = "// größe of the value, round " + std::to_string(i % 4) + "\n";
    for (int k = 0; k <= i % 11; ++k)
      text += "export function step" + std::to_string(k) + "(value: number) { return value; }\n";
    if (i % 9 == 0) text += "const value = value + value; // the value again\n";
    write_file(root / ("pkg" + std::to_string(i % 5) + "/value_file" + std::to_string(i) + ".ts"), text);
  }
  HostProcess host;
  index_space(host, "same", root);
  auto config = config_of(host, "same", root);
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(
        memory::insert_note(config, "note", "value note " + std::to_string(i), "the value größe", std::nullopt).ok());
  auto db = open_db(config.db_path);
  ASSERT_TRUE(db.exec("INSERT INTO memory_fts(node_id,title,body,path) VALUES('orphan','value','value value',NULL)"));
  ASSERT_TRUE(memory::register_match_rank(db));

  const std::vector<std::string> queries = {"value",       "function",   "step3",        "return value", "größe",
                                            "pkg3",        "value_file7", "the of round", "note",         "missing",
                                            "value value", "__ value",    "step10 the value", "Step10 value",
                                            "größe step10"};
  auto plain = [&](const std::string& text, std::uint64_t limit) {
    std::string match;
    for (const auto& t : memory::query_tokens(text)) match += (match.empty() ? "" : " OR ") + t;
    auto q = db.prepare(
        "SELECT f.node_id,snippet(memory_fts,2,'','',' \xE2\x80\xA6 ',24),bm25(memory_fts) FROM memory_fts f JOIN "
        "graph_nodes n ON n.id=f.node_id WHERE memory_fts MATCH ?1 ORDER BY bm25(memory_fts), n.updated_at DESC "
        "LIMIT ?2");
    q->bind(1, match).bind(2, static_cast<std::int64_t>(limit));
    std::vector<std::tuple<std::string, std::string, double>> rows;
    while (q->next()) rows.emplace_back(q->text(0), q->text(1), -sqlite3_column_double(q->handle(), 2));
    return rows;
  };
  for (const char* times : {"", "UPDATE graph_nodes SET updated_at=updated_at+7 WHERE rowid%13=0"}) {
    ASSERT_TRUE(db.exec(times));
    for (const auto& text : queries) {
      SCOPED_TRACE(text + " " + times);
      std::string match;
      for (const auto& t : memory::query_tokens(text)) match += (match.empty() ? "" : " OR ") + t;
      auto q = db.prepare("SELECT bm25(memory_fts),match_rank(memory_fts) FROM memory_fts WHERE memory_fts MATCH ?1");
      ASSERT_TRUE(q.ok());
      q->bind(1, match);
      while (q->next()) ASSERT_EQ(sqlite3_column_double(q->handle(), 0), sqlite3_column_double(q->handle(), 1));
      ASSERT_FALSE(q->failed());
      // Ranking only the rows of rarer words: every match ranked above the bound is among them,
      // with the same value.
      auto all = memory::rank_all_matches(db, match);
      ASSERT_TRUE(all.ok());
      for (std::optional<double> reach : {std::optional<double>(), std::optional<double>(5.0)}) {
        auto rarer = memory::rank_rarer_matches(db, memory::query_tokens(text), reach);
        ASSERT_TRUE(rarer.ok()) << rarer.error();
        if (reach && (text == "step10 the value" || text == "Step10 value")) {
          ASSERT_TRUE(rarer->has_value());
        }
        if (!*rarer) continue;
        auto above = [&](const std::vector<memory::RankedRow>& rows) {
          std::vector<std::pair<std::int64_t, double>> out;
          for (const auto& r : rows)
            if (r.bm25 < -(*rarer)->bound) out.emplace_back(r.rowid, r.bm25);
          return out;
        };
        EXPECT_EQ(above((*rarer)->rows), above(*all));
        EXPECT_FALSE(above(*all).empty());
        EXPECT_LT((*rarer)->rows.size(), all->size());
      }
      for (std::uint64_t limit : {1, 5, 30, 100}) {
        auto hits = memory::search_index(config.db_path, text, limit);
        ASSERT_TRUE(hits.ok()) << hits.error();
        std::vector<std::tuple<std::string, std::string, double>> got;
        for (const auto& h : *hits) got.emplace_back(h.node_id, h.snippet, h.score);
        EXPECT_EQ(got, plain(text, limit)) << limit;
      }
    }
  }
}
