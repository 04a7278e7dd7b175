// Files whose names are not valid Unicode and read as the same relative path: an indexing run
// keeps one row for the path, as writing the files one after the other would leave it.
#include <gtest/gtest.h>

#include "memory/indexer.hpp"
#include "memory/memory_db.hpp"
#include "memory/workspace_walk.hpp"
#include "shell/app_data.hpp"
#include "support/temp_dir.hpp"
#include "memory_support.hpp"

using namespace brivane::memory;
using namespace brivane::testing;

TEST(SharedPaths, NamesThatReadAlikeKeepTheLastAdmittedFile) {
  TempDir tmp;
  auto root = tmp / "project";
  // Latin-1 names: each reads as "caf\uFFFD.ts". The symbol of both has the same id under that path.
  const std::string names[] = {"caf\xe9.ts", "caf\xe8.ts", "caf\xe7.ts"};
  write_file(root / names[0], "export function greet() { return 1 }\n");
  write_file(root / names[1], "export function greet() { return 2 }\n");
  write_file(root / names[2], std::string("export function greet() {}\n\0", 28));  // a zero byte: refused
  write_file(root / "n.ts", "export const n = 1\n");
  MemoryIndexConfig config{"s", root, tmp / "db.sqlite3", 1 << 20};
  const std::string shared = "caf\xEF\xBF\xBD.ts";

  // The admitted ones in the walk's order: the last of them stays stored.
  std::vector<std::string> order;
  walk_workspace(root, [&](WalkEntry&& e) {
    if (e.relative != names[2] && e.relative != "n.ts") order.push_back(e.relative);
  });
  ASSERT_EQ(order.size(), 2u);
  auto text_of = [&](const std::string& name) {
    std::string text;
    brivane::read_whole_file(root / name, text);
    return text;
  };
  auto stored = [&] {
    auto db = open_index_connection(config.db_path);
    EXPECT_TRUE(db.ok());
    auto q = db->prepare("SELECT content FROM files WHERE path=?1");
    q->bind(1, shared);
    EXPECT_TRUE(q->next());
    EXPECT_EQ(column(*db, "SELECT path FROM files ORDER BY path"), (std::vector<std::string>{shared, "n.ts"}));
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM symbols"), 1);
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM memory_fts"), 3);  // two files and the symbol
    return std::string(q->text(0));
  };

  struct Run {
    std::uint64_t indexed, unchanged;
  };
  auto run = [&](Run want) {
    auto r = index_workspace(config);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->scanned, 4u);
    EXPECT_EQ(r->skipped, 1u);
    EXPECT_EQ(r->indexed, want.indexed);
    EXPECT_EQ(r->unchanged, want.unchanged);
    EXPECT_EQ(r->removed, 0u);
  };
  // Each file is compared with what was stored before it: the row, then the file before it.
  run({3, 0});
  EXPECT_EQ(stored(), text_of(order[1]));
  run({2, 1});  // the first differs from the stored second, the second from the first
  EXPECT_EQ(stored(), text_of(order[1]));
  write_file(root / order[0], "export function greet() { return 3 }\n");
  write_file(root / order[1], "export function greet() { return 3 }\n");
  run({1, 2});
  EXPECT_EQ(stored(), "export function greet() { return 3 }\n");
  run({0, 3});
}
