// The workspace indexer over real git repositories and real database files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "memory/index_batch.hpp"
#include "memory/indexer.hpp"
#include "memory/memory_db.hpp"
#include "memory/record_ids.hpp"
#include "support/temp_dir.hpp"
#include "memory_support.hpp"

using namespace brivane::memory;
using namespace brivane::testing;

namespace {

const std::string kAwsKey = std::string("AK") + "IA" + "ABCDEFGHIJKLMNOP";

class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.path() / "config");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    root_ = tmp_.path() / "project";
    std::filesystem::create_directories(root_);
    config_ = {"space-1", root_, tmp_.path() / "data/memory/space-1.sqlite3", 1024};
  }

  Connection db() {
    auto c = open_index_connection(config_.db_path);
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }

  IndexRefreshSummary run() {
    auto r = refresh_index(config_);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : IndexRefreshSummary{};
  }

  std::string file_id(const std::string& rel) { return stable_id({"space-1", "file", rel}); }

  // Edges "source-path -> target" of a kind; the target is a path or a module title.
  std::set<std::string> edges(const std::string& kind) {
    auto c = db();
    return column_set(c, "SELECT s.title||' -> '||t.title FROM graph_edges e JOIN graph_nodes s ON s.id=e.source_id "
                         "JOIN graph_nodes t ON t.id=e.target_id WHERE e.kind='" + kind + "'");
  }

  // One full-text row per file and symbol, none without its node; no row that refers to a row
  // that is gone (the indexer removes a file's rows itself).
  void expect_one_fts_row_per_node() {
    auto c = db();
    EXPECT_EQ(column(c, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM memory_fts"),
              scalar(c, "SELECT count(*) FROM files") + scalar(c, "SELECT count(*) FROM symbols"));
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM memory_fts f LEFT JOIN graph_nodes n ON n.id=f.node_id WHERE n.id IS "
                        "NULL AND f.node_id NOT IN (SELECT id FROM memory_notes)"),
              0);
  }

  TempDir home_, tmp_;
  std::filesystem::path root_;
  MemoryIndexConfig config_;
};

std::uint64_t regular_files_below(const std::filesystem::path& dir) {
  std::uint64_t n = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) ++n;
  return n;
}

}  // namespace

TEST_F(IndexerTest, IndexesAGitProjectThenFollowsItsChanges) {
  git_init(root_);
  const std::pair<const char*, std::string> files[] = {
      {".gitignore", "ignored/\n"},
      {"src/app.ts", "import React from 'react'\nimport { helper } from './util'\nimport './styles/main.css?inline'\n"
                     "export function App() {\n  return helper();\n}\n"},
      {"src/util.ts", "export function helper() {\n  return 1;\n}\n"},
      {"src/util/index.ts", "export const other = () => 2;\n"},
      {"src/styles/main.css", ".logo { background: url(../../img/logo.png); }\n"},
      {"index.html", "<script src=\"src/app.ts\"></script>\n<a href=\"https://example.org\">x</a>\n"},
      {"lib/core.rs", "pub struct Core {\n    n: u32,\n}\n"},
      {"tools/gen.py", "import os\n\ndef main():\n    pass\n"},
      {"README.md", "# Project\ntext\n## Usage\n"},
      {"settings.ts", "export const API_KEY = \"" + std::string(32, 'k') + "\";\n"},
      {".env", "TOKEN=1\n"},
      {"config/aws.ts", "export const id = '" + kAwsKey + "';\n"},
      {"keys/deploy.txt", "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----\n"},
      {"node_modules/react/index.js", "export default {}\n"},
      {"yarn.lock", "x\n"},
      {"ignored/x.ts", "export const x = 1;\n"},
      {"exact.txt", std::string(1023, 'a') + "\n"},
      {"big.txt", std::string(1025, 'b')},
      {"img/logo.png", std::string("\x89PNG\0\0", 6)},
      {"latin1.txt", "caf\xe9\n"},
      {"notes/plain.txt", "ok\n"},
  };
  for (const auto& [path, text] : files) write_file(root_ / path, text);
  sh(root_, "git add -A && git commit -qm init");
  std::filesystem::create_directory_symlink(root_ / "src", root_ / "src-link");

  const std::set<std::string> admitted = {".gitignore", "src/app.ts", "src/util.ts", "src/util/index.ts",
                                          "src/styles/main.css", "index.html", "lib/core.rs", "tools/gen.py",
                                          "README.md", "exact.txt", "notes/plain.txt"};
  auto first = run();
  auto git_files = regular_files_below(root_ / ".git");
  EXPECT_EQ(first.scanned, git_files + 20) << "everything but the ignored file and the link";
  EXPECT_EQ(first.indexed, admitted.size());
  EXPECT_EQ(first.unchanged, 0u);
  EXPECT_EQ(first.removed, 0u);
  EXPECT_EQ(first.skipped, first.scanned - first.indexed);
  EXPECT_NE(first.finished_at, 0);
  {
    auto c = db();
    EXPECT_EQ(column_set(c, "SELECT path FROM files"), admitted);
    EXPECT_EQ(column(c, "SELECT id FROM files WHERE path='src/app.ts'"), std::vector<std::string>{file_id("src/app.ts")});
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM files WHERE content LIKE '%" + kAwsKey + "%' OR content LIKE '%PRIVATE KEY%'"), 0);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH '\"" + kAwsKey + "\"'"), 0);
    EXPECT_EQ(column(c, "SELECT language||' '||size||' '||indexed_at FROM files WHERE path='lib/core.rs'"),
              std::vector<std::string>{"rust 32 " + std::to_string(first.finished_at)});
    EXPECT_EQ(column(c, "SELECT content_hash FROM files WHERE path='src/util.ts'"),
              std::vector<std::string>{sha256_hex("export function helper() {\n  return 1;\n}\n")});
    EXPECT_EQ(column_set(c, "SELECT s.kind||' '||s.name||' '||s.start_line||'-'||s.end_line FROM symbols s JOIN files f "
                            "ON f.id=s.file_id"),
              (std::set<std::string>{"function App 4-6", "function helper 1-3", "function other 1-1",
                                     "struct Core 1-3", "function main 3-4", "section Project 1-2",
                                     "section Usage 3-3"}));
    EXPECT_EQ(column(c, "SELECT id FROM symbols WHERE name='helper'"),
              std::vector<std::string>{stable_id({file_id("src/util.ts"), "symbol", "function", "helper", "1"})});
    // Full-text search answers from the index: the file and its symbol.
    EXPECT_EQ(column_set(c, "SELECT node_id FROM memory_fts WHERE memory_fts MATCH 'helper' AND title='helper'"),
              (std::set<std::string>{stable_id({file_id("src/util.ts"), "symbol", "function", "helper", "1"})}));
    EXPECT_EQ(**get_metadata(c, "branch"), "main");
    EXPECT_EQ(**get_metadata(c, "commit"), trim_copy(sh(root_, "git rev-parse HEAD")));
    EXPECT_EQ(**get_metadata(c, "repository_root"), std::filesystem::canonical(root_).string());
    EXPECT_EQ(**get_metadata(c, "indexed_at"), std::to_string(first.finished_at));
  }
  expect_one_fts_row_per_node();
  EXPECT_EQ(edges("references"), (std::set<std::string>{"src/app.ts -> src/util.ts",
                                                         "src/app.ts -> src/styles/main.css",
                                                         "index.html -> src/app.ts"}));
  EXPECT_TRUE(edges("imports").count("src/app.ts -> ./util"));
  EXPECT_TRUE(edges("imports").count("index.html -> https://example.org"));
  EXPECT_TRUE(edges("contains").count("src/util.ts -> helper"));

  // Nothing changed: nothing is written but the run's time.
  auto second = run();
  EXPECT_EQ(second.indexed, 0u);
  EXPECT_EQ(second.unchanged, admitted.size());
  EXPECT_EQ(second.removed, 0u);
  EXPECT_EQ(second.scanned, first.scanned);
  EXPECT_EQ(edges("references").size(), 3u);

  // Changes: an edit that drops an import, a deletion, a rename, a new file, a file grown past the
  // limit, a newly ignored file and a stored file that gains a secret.
  write_file(root_ / "src/app.ts", "import React from 'react'\n\nexport function Main() {\n  return 1;\n}\n");
  std::filesystem::remove(root_ / "tools/gen.py");
  std::filesystem::rename(root_ / "lib/core.rs", root_ / "lib/kernel.rs");
  write_file(root_ / "src/new.ts", "import { helper } from './util'\nexport class New {}\n");
  write_file(root_ / "exact.txt", std::string(1024, 'a') + "\n");
  write_file(root_ / ".gitignore", "ignored/\nREADME.md\n");
  write_file(root_ / "notes/plain.txt", "ok\nGITHUB_ACCESS_TOKEN=" + std::string(40, 'z') + "\n");
  auto third = run();
  EXPECT_EQ(third.indexed, 4u) << "app.ts, kernel.rs, new.ts, .gitignore";
  EXPECT_EQ(third.removed, 5u) << "gen.py, core.rs, exact.txt, README.md, plain.txt";
  EXPECT_EQ(third.unchanged, admitted.size() - 5 - 2);
  {
    auto c = db();
    EXPECT_EQ(column_set(c, "SELECT path FROM files"),
              (std::set<std::string>{".gitignore", "src/app.ts", "src/util.ts", "src/util/index.ts",
                                     "src/styles/main.css", "index.html", "lib/kernel.rs", "src/new.ts"}));
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM symbols WHERE name IN ('App','main','Project')"), 0);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM graph_nodes WHERE kind='module' AND title='./util'"), 1)
        << "module nodes stay";
  }
  expect_one_fts_row_per_node();
  auto imports = edges("imports");
  EXPECT_FALSE(imports.count("src/app.ts -> ./util")) << "an import the file no longer has is gone";
  EXPECT_TRUE(imports.count("src/app.ts -> react"));
  EXPECT_EQ(edges("references"), (std::set<std::string>{"src/new.ts -> src/util.ts", "index.html -> src/app.ts"}));
}

TEST_F(IndexerTest, UnreadableRootRemovesEveryFileButKeepsNotes) {
  write_file(root_ / "a.ts", "export function a() {}\n");
  write_file(root_ / "b.md", "# B\n");
  ASSERT_EQ(run().indexed, 2u);
  {
    auto c = db();
    ASSERT_TRUE(c.exec("INSERT INTO memory_notes(id,kind,title,body,created_at) VALUES('n1','note','Remember','the "
                       "milk',1); INSERT INTO graph_nodes(id,kind,title,updated_at) VALUES('n1','note','Remember',1);"
                       "INSERT INTO memory_fts(node_id,title,body,path) VALUES('n1','Remember','the milk',NULL);"));
  }
  std::filesystem::rename(root_, tmp_.path() / "moved");
  auto r = run();
  EXPECT_EQ(r.scanned, 0u);
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(r.removed, 2u);
  auto c = db();
  EXPECT_EQ(count_rows(c, "files").value(), 0u);
  EXPECT_EQ(column(c, "SELECT node_id FROM memory_fts"), std::vector<std::string>{"n1"});
  EXPECT_EQ(column(c, "SELECT id FROM graph_nodes"), std::vector<std::string>{"n1"});
  EXPECT_EQ(count_rows(c, "graph_edges").value() + count_rows(c, "symbols").value(), 0u);
  EXPECT_EQ(**get_metadata(c, "indexed_at"), std::to_string(r.finished_at));
}

TEST_F(IndexerTest, ARunThatCannotWriteChangesNothing) {
  write_file(root_ / "a.ts", "export function a() {}\n");
  auto first = run();
  write_file(root_ / "a.ts", "export function b() {}\n");
  write_file(root_ / "c.ts", "export function c() {}\n");
  auto holder = db();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; UPDATE metadata SET value=value"));
  auto failed = index_workspace(config_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "database is locked");
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  {
    auto c = db();
    EXPECT_EQ(column(c, "SELECT name FROM symbols"), std::vector<std::string>{"a"});
    EXPECT_EQ(**get_metadata(c, "indexed_at"), std::to_string(first.finished_at));
  }
  auto again = run();
  EXPECT_EQ(again.indexed, 2u);
}

TEST_F(IndexerTest, ReadsAndSearchesAnswerWhileABigRunWrites) {
  // A tree big enough that the write transaction lasts a while.
  config_.max_file_bytes = 1 << 20;
  std::string body;
  for (int i = 0; i < 100; ++i) body += "export function fn" + std::to_string(i) + "(x: number) {\n  return x + 1;\n}\n";
  for (int i = 0; i < 400; ++i) write_file(root_ / ("m" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".ts"), body);
  write_file(root_ / "seed.ts", "export function needle() {}\n");
  ASSERT_EQ(run().indexed, 401u);
  // Change every file so the next run rewrites them all.
  for (int i = 0; i < 400; ++i)
    write_file(root_ / ("m" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".ts"), body + "// v2\n");

  std::atomic<bool> done{false};
  Result<IndexRefreshSummary> result = Error{"not run"};
  std::thread indexer([&] {
    result = index_workspace(config_);
    done = true;
  });
  int reads = 0, reads_while_writing = 0;
  std::vector<std::string> failures;
  while (!done) {
    auto c = open_index_connection(config_.db_path);
    if (!c) {
      failures.push_back(c.error());
      continue;
    }
    // Is a writer holding the database right now? (A probe that takes no lock when it fails.)
    sqlite3_busy_timeout(c->handle(), 0);
    bool writing = !c->exec("BEGIN IMMEDIATE").ok();
    if (!writing) c->exec("ROLLBACK");
    sqlite3_busy_timeout(c->handle(), 5000);
    auto files = count_rows(*c, "files");
    auto hits = c->prepare("SELECT node_id FROM memory_fts WHERE memory_fts MATCH 'needle'");
    bool found = hits && hits->next();
    if (!files || !found) failures.push_back(files ? "no search hit" : files.error());
    ++reads;
    if (writing) ++reads_while_writing;
  }
  indexer.join();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->indexed, 400u);
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(reads_while_writing, 0) << "reads: " << reads;
}

// 400 files of 60 functions each: enough rows that a first index fills its empty tables through
// scratch copies.
void write_big_tree(const std::filesystem::path& root) {
  for (int i = 0; i < 400; ++i) {
    std::string text = "import { f0 } from '../m" + std::to_string((i + 1) % 30) + "/f" + std::to_string(i + 1) +
                       "'\nimport React from 'react'\n";
    for (int k = 0; k < 60; ++k) text += "export function f" + std::to_string(k) + "(x: number) {\n  return x;\n}\n";
    write_file(root / ("m" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".ts"), text);
  }
}

// What full-text searches find, by node id, for a few terms.
std::vector<std::set<std::string>> fts_matches(Connection& c) {
  std::vector<std::set<std::string>> out;
  for (auto term : {"f59", "number", "seed", "m7", "react", "milk"})
    out.push_back(column_set(c, std::string("SELECT node_id FROM memory_fts WHERE memory_fts MATCH '") + term + "'"));
  return out;
}

// A run's batches: the default size, one that puts the tree in two (the first filled through
// scratch copies, the second written into tables that hold the first) and one that puts it in six.
struct BatchCase {
  const char* name;
  std::uint64_t bytes;
};
const BatchCase kBatchCases[] = {{"one batch", 64ull << 20}, {"two batches", 5ull << 20}, {"six batches", 1ull << 20}};

// Restores the default batch size when a test ends.
struct BatchSize {
  explicit BatchSize(std::uint64_t bytes) { brivane::memory::indexing::set_batch_bytes(bytes); }
  ~BatchSize() { brivane::memory::indexing::set_batch_bytes(64ull << 20); }
};

TEST_F(IndexerTest, AFirstIndexOfABigTreeStoresWhatRowByRowWritesStore) {
  // A first index fills its empty tables (the full-text one too) through scratch copies, and a
  // first index of several batches writes the later ones into the tables the first filled and
  // builds their other indexes at its end; a run into tables that already hold rows writes row by
  // row: all must store the same rows, and the full-text index must find the same rows.
  config_.max_file_bytes = 1 << 20;
  write_file(root_ / "seed.ts", "export class Seed {}\n");
  write_big_tree(root_);

  auto other = config_;
  other.workspace_root = tmp_.path() / "other";
  other.db_path = tmp_.path() / "data/memory/other.sqlite3";
  write_file(other.workspace_root / "seed.ts", "export class Seed {}\n");
  ASSERT_TRUE(index_workspace(other).ok());
  write_big_tree(other.workspace_root);
  auto second = index_workspace(other);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_EQ(second->indexed, 400u);
  auto other_db = open_index_connection(other.db_path);
  ASSERT_TRUE(other_db.ok());

  const char* queries[] = {
      "SELECT id||path||language||content_hash||size||content FROM files",
      "SELECT id||file_id||name||kind||start_line||end_line||ifnull(signature,'-') FROM symbols",
      "SELECT id||kind||title||ifnull(file_id,'-')||data||fresh FROM graph_nodes",
      "SELECT id||source_id||target_id||kind||data||fresh FROM graph_edges",
      "SELECT rowid||node_id||title||body||path FROM memory_fts",
      "SELECT type||name||tbl_name||ifnull(sql,'') FROM sqlite_schema",
  };
  for (const auto& batches : kBatchCases) {
    SCOPED_TRACE(batches.name);
    BatchSize size(batches.bytes);
    config_.db_path = tmp_.path() / "data/memory" / (std::string(batches.name) + ".sqlite3");
    ASSERT_EQ(run().indexed, 401u);
    auto first_db = db();
    EXPECT_EQ(scalar(first_db, "SELECT count(*) FROM symbols"), 24001);
    // Each file but the last refers to the next one; the first index finds them without the tables.
    EXPECT_EQ(scalar(first_db, "SELECT count(*) FROM graph_edges WHERE kind='references'"), 399);
    for (auto sql : queries) EXPECT_EQ(column_set(first_db, sql), column_set(*other_db, sql)) << sql;
    EXPECT_EQ(fts_matches(first_db), fts_matches(*other_db));
    EXPECT_GT(fts_matches(first_db)[0].size(), 400u) << "symbols, files that define one, files named so";
    EXPECT_EQ(column(first_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(first_db.exec("INSERT INTO memory_fts(memory_fts) VALUES('integrity-check')").ok());
    for (auto sql : {"SELECT id||hex(sz) FROM memory_fts_docsize", "SELECT block FROM memory_fts_data WHERE id=1"})
      EXPECT_EQ(column_set(first_db, sql), column_set(*other_db, sql)) << "sizes and totals: " << sql;
    EXPECT_EQ(column(first_db, "SELECT count(*) FROM symbols WHERE name='f59'"), std::vector<std::string>{"400"});
    EXPECT_EQ(column(first_db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    expect_one_fts_row_per_node();
  }
}

TEST_F(IndexerTest, AFirstIndexKilledAnywhereLeavesAUsableDatabaseThatTheNextRunCompletes) {
  // A first index of several batches, killed with SIGKILL at points spread over its length: the
  // database opens, passes SQLite's and the full-text table's integrity checks, and the next run
  // stores the whole tree.
  config_.max_file_bytes = 1 << 20;
  write_file(root_ / "seed.ts", "export class Seed {}\n");
  write_big_tree(root_);
  BatchSize size(1ull << 20);
  auto full_run = [&] {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run().indexed, 401u);
    return std::chrono::steady_clock::now() - start;
  };
  config_.db_path = tmp_.path() / "data/memory/reference.sqlite3";
  auto length = full_run();
  int killed_mid_write = 0;
  for (int tenth : {2, 4, 6, 9}) {
    SCOPED_TRACE("killed at " + std::to_string(tenth) + "/10 of a run");
    config_.db_path = tmp_.path() / "data/memory" / ("killed-" + std::to_string(tenth) + ".sqlite3");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(index_workspace(config_).ok() ? 0 : 1);
    std::this_thread::sleep_for(length * tenth / 10);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ec;
    if (std::filesystem::exists(config_.db_path.string() + "-journal", ec) ||
        std::filesystem::file_size(config_.db_path.string() + "-wal", ec) > 0)
      ++killed_mid_write;
    {
      auto c = db();
      EXPECT_EQ(column(c, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      EXPECT_TRUE(c.exec("INSERT INTO memory_fts(memory_fts) VALUES('integrity-check')").ok()) << c.error_text();
    }
    auto next = run();
    EXPECT_EQ(next.indexed + next.unchanged, 401u);
    auto c = db();
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM symbols"), 24001);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM graph_edges WHERE kind='references'"), 399);
    EXPECT_EQ(column(c, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(c.exec("INSERT INTO memory_fts(memory_fts) VALUES('integrity-check')").ok()) << c.error_text();
    EXPECT_EQ(column(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    expect_one_fts_row_per_node();
  }
  EXPECT_GT(killed_mid_write, 0) << "no kill landed inside a write transaction";
}

TEST_F(IndexerTest, AFirstIndexKeepsWhatTheFullTextIndexAlreadyHeld) {
  // The full-text table is taken over by a scratch copy only while it holds nothing: a note (or
  // the traces of deleted rows) keeps the run on the row-by-row path. Its stored settings stay
  // as they were, and a connection that searched before the run finds the new rows after it.
  config_.max_file_bytes = 1 << 20;
  write_big_tree(root_);
  struct Case {
    const char* name;
    const char* before;
    std::set<std::string> milk;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"a note", "INSERT INTO memory_fts(node_id,title,body,path) VALUES('n1','Remember','the milk',NULL)", {"n1"}},
      {"rows deleted", "INSERT INTO memory_fts(node_id,title,body,path) VALUES('n1','Remember','the milk',NULL);"
                       "DELETE FROM memory_fts", {}},
      {"a stored setting", "INSERT INTO memory_fts(memory_fts,rank) VALUES('automerge',2)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.db_path = tmp_.path() / "data/memory" / (std::string(c.name) + ".sqlite3");
    auto before = db();
    ASSERT_TRUE(before.exec(c.before).ok()) << before.error_text();
    auto settings = column_set(before, "SELECT k||'='||v FROM memory_fts_config");
    EXPECT_EQ(fts_matches(before)[0].size(), 0u);
    ASSERT_EQ(run().indexed, 400u);
    auto fresh = db();
    EXPECT_EQ(fts_matches(before), fts_matches(fresh)) << "the searching connection sees the run";
    EXPECT_GT(fts_matches(before)[0].size(), 400u);
    EXPECT_EQ(fts_matches(before)[5], c.milk);
    EXPECT_EQ(column_set(before, "SELECT k||'='||v FROM memory_fts_config"), settings);
    EXPECT_TRUE(before.exec("INSERT INTO memory_fts(memory_fts) VALUES('integrity-check')").ok())
        << before.error_text();
    EXPECT_EQ(scalar(before, "SELECT count(*) FROM memory_fts"), 400 * 61 + static_cast<int>(c.milk.size()));
  }
}
