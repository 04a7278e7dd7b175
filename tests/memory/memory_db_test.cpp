// The memory database: schema, migration, ids, metadata, and opening beside a running writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "memory/memory_db.hpp"
#include "memory/record_ids.hpp"
#include "support/temp_dir.hpp"
#include "memory_support.hpp"

using namespace brivane::memory;
using namespace brivane::testing;

TEST(MemoryDb, NewDatabaseHasTheWholeSchemaAndOneMigrationRow) {
  EXPECT_EQ(std::strlen(kSchemaBatch), 1848u);
  TempDir tmp;
  auto path = tmp / "deep/memory/space.sqlite3";
  {
    auto db = open_index_connection(path);
    ASSERT_TRUE(db.ok()) << db.error();
    std::set<std::string> want_tables(kSchemaTables.begin(), kSchemaTables.end());
    auto tables = column_set(*db, "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'memory_fts_%'");
    EXPECT_EQ(tables, want_tables);
    std::set<std::string> want_indexes(kSchemaIndexes.begin(), kSchemaIndexes.end());
    EXPECT_EQ(column_set(*db, "SELECT name FROM sqlite_schema WHERE type='index' AND sql IS NOT NULL"), want_indexes);
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM schema_migrations"), 1);
    EXPECT_EQ(column(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(*db, "PRAGMA page_size"), 65536) << "a new database gets the indexer's page size";
    ASSERT_TRUE(db->exec("UPDATE schema_migrations SET applied_at=42"));
    for (auto t : kSchemaTables) EXPECT_EQ(count_rows(*db, t).value(), std::string_view(t) == "schema_migrations" ? 1u : 0u) << t;
    EXPECT_FALSE(count_rows(*db, "sqlite_schema").ok());
    auto missing = get_metadata(*db, "indexed_at");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
  }
  auto again = open_index_connection(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(scalar(*again, "SELECT applied_at FROM schema_migrations WHERE version=1"), 42);
  EXPECT_EQ(scalar(*again, "SELECT count(*) FROM schema_migrations"), 1);
}

TEST(MemoryDb, OldNotesTableGainsExternalIdAndItsIndex) {
  TempDir tmp;
  auto path = tmp / "old.sqlite3";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    Connection db(raw);
    ASSERT_TRUE(db.exec("CREATE TABLE memory_notes(id TEXT PRIMARY KEY,kind TEXT NOT NULL,title TEXT NOT NULL,body "
                        "TEXT NOT NULL,source_path TEXT,created_at INTEGER NOT NULL,superseded_by TEXT);"
                        "INSERT INTO memory_notes VALUES('n1','note','t','b',NULL,1,NULL);"));
  }
  auto db = open_index_connection(path);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(column(*db, "SELECT coalesce(external_id,'null') FROM memory_notes"), std::vector<std::string>{"null"});
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_schema WHERE name='memory_notes_external'"), 1);
  EXPECT_EQ(scalar(*db, "PRAGMA page_size"), 4096) << "an existing database keeps its pages";
  ASSERT_TRUE(db->exec("INSERT INTO memory_notes(id,external_id,kind,title,body,created_at) VALUES('n2','e1','kanban_task','t','b',1)"));
  auto dup = db->exec("INSERT INTO memory_notes(id,external_id,kind,title,body,created_at) VALUES('n3','e1','kanban_task','t','b',1)");
  EXPECT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("UNIQUE constraint failed"), std::string::npos) << dup.error();
}

TEST(MemoryDb, OpenBesideARunningWriteTransactionNeitherWaitsNorFails) {
  TempDir tmp;
  auto path = tmp / "busy.sqlite3";
  auto writer = open_index_connection(path);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(set_metadata(*writer, "indexed_at", "1"));
  auto start = std::chrono::steady_clock::now();
  auto reader = open_index_connection(path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(count_rows(*reader, "files").value(), 0u);
  EXPECT_FALSE(get_metadata(*reader, "indexed_at")->has_value()) << "the reader sees the last commit";
  // Far below the 5 s busy timeout that a write at open would have waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(writer->exec("COMMIT"));
}

TEST(MemoryDb, OpenIndexCanonicalisesTheRootAndRecordsIt) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "proj/sub");
  std::filesystem::create_symlink(tmp / "proj", tmp / "link");
  MemoryIndexConfig config{"space-1", tmp / "link/sub/..", tmp / "m/space-1.sqlite3", 1024};
  auto opened = open_index(config);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->workspace_root, std::filesystem::canonical(tmp / "proj"));
  auto db = open_index_connection(config.db_path);
  EXPECT_EQ(**get_metadata(*db, "workspace_id"), "space-1");
  EXPECT_EQ(**get_metadata(*db, "repository_root"), opened->workspace_root.string());

  MemoryIndexConfig missing{"s", tmp / "nowhere", tmp / "m2/s.sqlite3", 1024};
  auto failed = open_index(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "invalid workspace root: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(tmp / "m2"));
}

TEST(MemoryDb, FolderThatCannotBeCreatedGivesTheSystemMessage) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto db = open_index_connection(tmp / "file/sub/x.sqlite3");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "Not a directory (os error 20)");
}

TEST(MemoryDb, GraphUpsertsAndCascades) {
  TempDir tmp;
  auto db = open_index_connection(tmp / "g.sqlite3");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("INSERT INTO files VALUES('f','a.ts','typescript','h',1,1,1,'x')"));
  ASSERT_TRUE(upsert_graph_node(*db, "f", "file", "a.ts", "f", 10));
  ASSERT_TRUE(upsert_graph_node(*db, "m", "module", "./b", std::nullopt, 10));
  ASSERT_TRUE(upsert_graph_edge(*db, "f", "m", "imports", 10));
  ASSERT_TRUE(db->exec("UPDATE graph_edges SET fresh=0; UPDATE graph_nodes SET fresh=0"));
  ASSERT_TRUE(upsert_graph_edge(*db, "f", "m", "imports", 20));
  ASSERT_TRUE(upsert_graph_node(*db, "m", "module", "./b2", std::nullopt, 20));
  EXPECT_EQ(column(*db, "SELECT id||' '||fresh||' '||updated_at FROM graph_edges"),
            std::vector<std::string>{stable_id({"f", "m", "imports"}) + " 1 20"});
  EXPECT_EQ(column(*db, "SELECT title||' '||fresh FROM graph_nodes WHERE id='m'"), std::vector<std::string>{"./b2 1"});
  EXPECT_FALSE(upsert_graph_edge(*db, "f", "nowhere", "imports", 1).ok()) << "both ends must exist";
  ASSERT_TRUE(db->exec("DELETE FROM files"));
  EXPECT_EQ(count_rows(*db, "graph_edges").value(), 0u);
  EXPECT_EQ(column(*db, "SELECT id FROM graph_nodes"), std::vector<std::string>{"m"});
}

TEST(RecordIds, DigestsOfParts) {
  EXPECT_EQ(stable_id({"abc"}), "dc1114cd074914bd872cc1f9a23ec910ea2203bc79779ab2e17da25782a624fc");
  EXPECT_NE(stable_id({"ab", "c"}), stable_id({"a", "bc"}));
  EXPECT_EQ(sha256_hex(std::string("abc\0", 4)), stable_id({"abc"}));
  // A recorded note has no zero byte after its last part.
  EXPECT_EQ(recorded_note_id("s", "note", "t", 5), sha256_hex(std::string("s\0note\0t\0" "5", 10)));
  EXPECT_NE(recorded_note_id("s", "note", "t", 5), stable_id({"s", "note", "t", "5"}));
  EXPECT_GE(fts_rowid_for(stable_id({"x"})), 0);
  EXPECT_EQ(fts_rowid_for("ffffffffffffffff"), INT64_MAX);
  EXPECT_GT(now_secs(), 1700000000);
}
