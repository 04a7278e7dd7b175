// The registry: resolving spaces, one indexing run per space, and the commands that start runs.
#include <thread>

#include "queries_support.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Replaces the whole list on each call, since write_file truncates, and creates the store folder
// if needed. The tests call it while the host is already running, so they also rely on the host
// reading the list after startup.
void write_spaces(HostProcess& host, const Json& spaces) {
  write_file(host.app_data() / "store/brivane-spaces.json", spaces.dump());
}

// Comparing the exact extension leaves out SQLite side files such as "x.sqlite3-wal", whose
// extension is ".sqlite3-wal". A missing memory folder sets ec and gives a count of 0 instead of
// throwing.
size_t database_files(HostProcess& host) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(host.app_data() / "memory", ec), end; !ec && it != end; it.increment(ec))
    n += it->path().extension() == ".sqlite3";
  return n;
}

}  // namespace

TEST(MemoryRegistry, ResolvesSpacesOrNamesTheFault) {
  TempDir dir;
  auto root = dir / "proj";
  auto other = dir / "other";
  write_file(root / "a.ts", "export const a = 1\n");
  write_file(other / "b.ts", "export const b = 1\n");
  write_file(dir / "plain.txt", "not a folder\n");
  HostProcess host;
  // "listed" appears twice to pin down that the first entry wins: the second folder does not
  // exist, so choosing it would turn the expected success into a folder error.
  write_spaces(host, Json::array({{{"id", "listed"}, {"workdir", root.string()}},
                                  {{"id", " padded "}, {"workdir", other.string()}},
                                  {{"id", "nofolder"}},
                                  {{"id", "badfolder"}, {"workdir", 5}},
                                  {{"id", "listed"}, {"workdir", "/ignored/second/entry"}}}));
  struct Case {
    std::string space;
    std::optional<std::string> workdir;
    std::string error;  // empty: resolves
  };
  const std::string no_such = "Invalid workspace folder: No such file or directory (os error 2)";
  // Without a workdir the id is looked up in the list exactly as sent, so " padded " resolves and
  // "padded" does not. The order of checks shows in "a/b": alone it fails the lookup, and with a
  // folder it gets as far as the id check.
  std::vector<Case> cases = {
      {" pad ", root.string(), ""},
      {"listed", std::nullopt, ""},
      {" padded ", std::nullopt, ""},
      {"padded", std::nullopt, "Workspace 'padded' has no folder"},
      {"nofolder", std::nullopt, "Workspace 'nofolder' has no folder"},
      {"badfolder", std::nullopt, "Workspace 'badfolder' has no folder"},
      {"a/b", std::nullopt, "Workspace 'a/b' has no folder"},
      {"a/b", root.string(), "Invalid workspace ID"},
      {"   ", root.string(), "Invalid workspace ID"},
      {"caf\xC3\xA9", root.string(), "Invalid workspace ID"},
      {"ok", "", no_such},
      {"ok", (dir / "missing").string(), no_such},
      {"ok", (dir / "plain.txt").string(), "Workspace path is not a directory"},
  };
  for (const auto& c : cases) {
    Json args = {{"spaceId", c.space}};
    // An absent workdir and an empty one are different requests: the first falls back to the
    // spaces list, the second is taken as a path and fails as one.
    if (c.workdir) args["workdir"] = *c.workdir;
    auto r = host.call("memory_status", args);
    if (c.error.empty())
      EXPECT_TRUE(r.ok) << c.space << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.space;
  }
  // Databases are named after the trimmed ids.
  for (const char* name : {"pad", "listed", "padded"}) EXPECT_TRUE(fs::exists(db_path(host, name))) << name;
  // The count also proves that the failing cases, such as "ok" with a missing folder, left no
  // database behind.
  EXPECT_EQ(database_files(host), 3u);
  // One id with two folders: two cache entries, one database.
  call_ok(host, "memory_status", space_args("pad", other));
  EXPECT_EQ(database_files(host), 3u);
}

TEST(MemoryRegistry, OneRunPerSpaceWhileItsTransactionWaits) {
  TempDir dir;
  auto root = dir / "proj";
  write_sample_project(root);
  HostProcess host;
  // The status call creates the database, so the file is in place before WriteLock opens it.
  call_ok(host, "memory_status", space_args("one", root));

  {
    // Held like an indexing run's transaction: the run scheduled now waits for it.
    WriteLock lock(db_path(host, "one"));
    // Four requests arrive while the lock is held, three refreshes and one ensure. The first
    // starts the run and the others must neither queue nor start another, which the single event
    // below confirms.
    for (int i = 0; i < 3; ++i) call_ok(host, "memory_refresh", space_args("one", root));
    call_ok(host, "memory_ensure_index", space_args("one", root));
    // The padded id is trimmed to the same space, so it must report the same run.
    for (const char* id : {"one", "  one  "}) {
      auto status = call_ok(host, "memory_status", space_args(id, root));
      EXPECT_EQ(status["state"], "indexing") << id;
    }
    // Clearing all memory waits for the runs: refused, nothing touched.
    auto refused = host.call("memory_clear", Json::object());
    EXPECT_EQ(refused.error(), "Wait for DAVevaza indexing to finish before clearing all memory");
    EXPECT_TRUE(fs::exists(db_path(host, "one")));
    // Keeps the run waiting for a while, yet well below the busy timeout, so it resumes and
    // succeeds once the lock's destructor rolls back at the end of this block.
    std::this_thread::sleep_for(300ms);
  }
  auto event = host.wait_event("memory-updated", 30s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["spaceId"], "one");
  EXPECT_TRUE((*event)["error"].is_null()) << event->dump();
  const auto& result = (*event)["result"];
  for (const char* key : {"scanned", "indexed", "unchanged", "removed", "skipped", "finishedAt"})
    EXPECT_TRUE(result.contains(key)) << key;
  // The three files of the sample project: config.ts, io.ts and guide.md.
  EXPECT_EQ(result["indexed"], 3);
  EXPECT_FALSE(host.wait_event("memory-updated", 1500ms)) << "one run only";
  EXPECT_EQ(call_ok(host, "memory_status", space_args("one", root))["state"], "ready");

  // After the event a new request starts a new run.
  call_ok(host, "memory_refresh", space_args("one", root));
  auto again = host.wait_event("memory-updated", 30s);
  ASSERT_TRUE(again);
  // The files were not touched between the runs, so the same three now count as unchanged.
  EXPECT_EQ((*again)["result"]["unchanged"], 3);
}

TEST(MemoryRegistry, AFailedRunReportsItsError) {
  TempDir dir;
  auto root = dir / "proj";
  write_sample_project(root);
  git_commit_all(root);
  HostProcess host;
  call_ok(host, "memory_status", space_args("busy", root));
  WriteLock lock(db_path(host, "busy"));  // longer than the 5 s busy timeout
  call_ok(host, "memory_refresh", space_args("busy", root));
  // The lock must stay held until this event arrives; released earlier, the run would get its turn
  // and succeed. The 30 s wait leaves room for the busy timeout to expire first.
  auto event = host.wait_event("memory-updated", 30s);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, Json({{"spaceId", "busy"}, {"result", nullptr}, {"error", "database is locked"}}));
  lock.release();
  // "empty" rather than "ready" or "indexing": the failed run stored nothing and no longer counts
  // as running.
  EXPECT_EQ(call_ok(host, "memory_status", space_args("busy", root))["state"], "empty");
}

TEST(MemoryRegistry, EnsureIndexAndRefreshAllFollowSettingsAndTheSpacesList) {
  TempDir dir;
  auto root = dir / "proj";
  auto second = dir / "second";
  write_sample_project(root);
  write_file(second / "x.ts", "export const x = 1\n");
  HostProcess host;

  // Either switch alone must stop automatic indexing: the ensure call still succeeds but returns
  // null and does not even create the database.
  for (Json off : {Json{{"enabled", false}}, Json{{"automaticIndexing", false}}}) {
    call_ok(host, "memory_update_settings", {{"settings", off}});
    EXPECT_TRUE(call_ok(host, "memory_ensure_index", space_args("auto", root)).is_null());
    EXPECT_FALSE(fs::exists(db_path(host, "auto")));
  }
  call_ok(host, "memory_update_settings", {{"settings", {{"enabled", false}}}});
  EXPECT_FALSE(call_ok(host, "memory_status", space_args("auto", root))["enabled"]);
  // An empty settings object turns memory back on, so a field left out takes its default instead
  // of keeping the value from the previous update.
  call_ok(host, "memory_update_settings", {{"settings", Json::object()}});
  EXPECT_TRUE(call_ok(host, "memory_status", space_args("auto", root))["enabled"]);
  call_ok(host, "memory_ensure_index", space_args("auto", root));
  auto event = host.wait_event("memory-updated", 30s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["spaceId"], "auto");

  // "Rebuild all": nothing without a spaces list; then every listed space with a usable folder.
  EXPECT_TRUE(call_ok(host, "memory_refresh", Json::object()).is_null());
  EXPECT_FALSE(host.wait_event("memory-updated", 500ms));
  // Two of the four entries are unusable, one for its missing folder and one for the space in its
  // id. They must be passed over without stopping the entry listed after them.
  write_spaces(host, Json::array({{{"id", "first"}, {"workdir", root.string()}},
                                  {{"id", "gone"}, {"workdir", (dir / "missing").string()}},
                                  {{"id", "bad id"}, {"workdir", root.string()}},
                                  {{"id", "second"}, {"workdir", second.string()}}}));
  // Without a spaceId the request covers the whole list, and the workdir is ignored: this path
  // would otherwise fail.
  call_ok(host, "memory_refresh", {{"workdir", "/not/read"}});
  // A set, because the two runs may finish in either order. Two events from one space would leave
  // a single element and fail the comparison.
  std::set<std::string> done;
  for (int i = 0; i < 2; ++i)
    if (auto e = host.wait_event("memory-updated", 30s)) done.insert((*e)["spaceId"]);
  EXPECT_EQ(done, (std::set<std::string>{"first", "second"}));
  // A third event would mean that an unusable entry had started a run or reported an error.
  EXPECT_FALSE(host.wait_event("memory-updated", 500ms));
}
