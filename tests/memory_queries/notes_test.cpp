// Notes: recording, superseding, importing batches, clearing an index, and the status.
#include <thread>

#include "memory/memory_db.hpp"
#include "memory/notes.hpp"
#include "memory/search.hpp"
#include "queries_support.hpp"
#include "workspace/pty_support.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Gives each test an indexed and committed project, with the host and the direct library calls
// working on the same database file.
class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "proj";
    write_sample_project(root);
    // The file exists beside the project, so a refusal of it is about its place and not about a
    // missing file.
    write_file(dir / "elsewhere.txt", "outside\n");
    // The commit comes before indexing, so that the status has a branch and a commit to report.
    git_commit_all(root);
    index_space(host, "n", root);
    config = {"n", fs::canonical(root), db_path(host, "n"), 1 << 20};
  }
  // Opens a connection of its own for each count, so it sees only what has been committed, and
  // keeps no handle open on a database that a test may delete.
  std::int64_t count(const std::string& sql) {
    auto db = open_db(config.db_path);
    return scalar(db, sql);
  }

  TempDir dir;
  fs::path root;
  HostProcess host;
  memory::MemoryIndexConfig config;
};

}  // namespace

// A refused note must leave the number of rows as it was, and a stored one must add exactly one.
TEST_F(NotesTest, InsertChecksAndStoresAsGiven) {
  struct Case {
    std::string kind, title, body;
    std::optional<std::string> source;
    std::string error;  // empty: stored
  };
  // Blank means white space in the Unicode sense, so an em space is refused too. Blanks around
  // real text are kept: "  x  " is stored with all its spaces. A source may be a folder, but it
  // must exist and lie inside the project.
  std::vector<Case> cases = {
      {"note", "t1", "   ", std::nullopt, "kind, title and body are required"},
      {" \t", "t2", "b", std::nullopt, "kind, title and body are required"},
      {"note", "\xE2\x80\x83", "b", std::nullopt, "kind, title and body are required"},  // em space
      {"note", "  x  ", "b", std::nullopt, ""},
      {"note", "with source", "b", std::string("src/config.ts"), ""},
      {"note", "folder source", "b", std::string("src"), ""},
      {"note", "outside", "b", std::string("../elsewhere.txt"), "source path is outside workspace"},
      {"note", "absolute outside", "b", (dir / "elsewhere.txt").string(), "source path is outside workspace"},
      {"note", "missing", "b", std::string("src/nope.ts"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // Counted anew for each case, since the stored ones before it have already added rows.
    auto before = count("SELECT count(*) FROM memory_notes");
    auto note = memory::insert_note(config, c.kind, c.title, c.body, c.source);
    if (c.error.empty()) {
      ASSERT_TRUE(note.ok()) << c.title << ": " << note.error();
      EXPECT_EQ(note->title, c.title);
      // The source comes back as it was given, relative, although the check has to resolve it to
      // know where it lies.
      EXPECT_EQ(note->source_path, c.source);
      EXPECT_EQ(note->id.size(), 64u);
      EXPECT_EQ(count("SELECT count(*) FROM memory_notes"), before + 1);
    } else {
      ASSERT_FALSE(note.ok()) << c.title;
      EXPECT_EQ(note.error(), c.error) << c.title;
      EXPECT_EQ(count("SELECT count(*) FROM memory_notes"), before) << c.title;
    }
  }
  // Two of the stored titles hold this word and were given a source, yet the first hit carries no
  // path.
  auto hits = memory::search_index(config.db_path, "source", 10);
  ASSERT_TRUE(hits.ok());
  ASSERT_FALSE(hits->empty());
  EXPECT_FALSE((*hits)[0].path.has_value());
}

TEST_F(NotesTest, SameTitleInOneSecondIsRefusedAndAFailedInsertLeavesNothing) {
  // The same kind and title twice within one second repeat the id.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt takes a new title, so that a round that crossed a second leaves nothing behind
    // that could disturb the next.
    auto title = "twice " + std::to_string(attempt);
    auto first = memory::insert_note(config, "note", title, "b", std::nullopt);
    ASSERT_TRUE(first.ok());
    auto second = memory::insert_note(config, "note", title, "b", std::nullopt);
    // If the clock moved on between the two inserts, the second one is rightly stored and the
    // round proves nothing, so another is tried. A second success within the same second goes on
    // to fail the assertion below.
    if (second.ok() && second->created_at != first->created_at) continue;  // crossed a second
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "UNIQUE constraint failed: memory_notes.id");
    break;
  }
  // A write that fails after the note's row: the row does not stay either.
  {
    // The trigger refuses the graph node only, so the note's row has been written by the time the
    // error comes, and only a rollback can remove it. The block closes this connection before the
    // insert.
    auto db = open_db(config.db_path);
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON graph_nodes WHEN NEW.kind='boom' "
                        "BEGIN SELECT RAISE(ABORT,'boom refused'); END"));
  }
  auto before = count("SELECT count(*) FROM memory_notes");
  auto refused = memory::insert_note(config, "boom", "half", "written", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "boom refused");
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes"), before);
  // The full-text row must be gone as well, or the search would return a note that does not exist.
  EXPECT_TRUE(memory::search_index(config.db_path, "written", 10)->empty());
}

// A replaced note stays in the database; it is marked, linked to its replacement and shown as such
// by the commands.
TEST_F(NotesTest, SupersedingShowsInListsSearchAndGraph) {
  auto old_note = memory::insert_note(config, "decision", "Use tabs", "Indent with tabs everywhere", std::nullopt);
  auto new_note = memory::insert_note(config, "decision", "Use spaces", "Indent with two spaces", std::nullopt);
  ASSERT_TRUE(old_note.ok() && new_note.ok());

  EXPECT_EQ(memory::mark_note_superseded(config, "no-such-note", new_note->id).error(), "memory note not found");
  // A replacement without a graph node: refused by the database, and the note is left untouched.
  auto orphan = memory::mark_note_superseded(config, old_note->id, "not-a-node");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
  // The link, the edge and the mark on the node belong to one transaction: when the edge's key is
  // refused, neither the note's column nor the node's freshness may have changed.
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes WHERE superseded_by IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT fresh FROM graph_nodes WHERE id='" + old_note->id + "'"), 1);

  // Marking the same pair again succeeds and must not add a second edge.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(memory::mark_note_superseded(config, old_note->id, new_note->id).ok());
  EXPECT_EQ(count("SELECT count(*) FROM graph_edges WHERE kind='superseded_by'"), 1);

  auto decisions = call_ok(host, "memory_list_decisions", space_args("n", root));
  ASSERT_EQ(decisions.size(), 2u);
  for (const auto& d : decisions) {
    bool replaced = d["id"] == old_note->id;
    EXPECT_EQ(d["freshness"], replaced ? "superseded" : "fresh");
    EXPECT_EQ(d["metadata"]["supersededBy"], replaced ? Json(new_note->id) : Json(nullptr));
    // The database holds seconds and the command answers in milliseconds.
    EXPECT_EQ(d["metadata"]["createdAt"], (replaced ? old_note->created_at : new_note->created_at) * 1000);
    EXPECT_TRUE(d["source"].is_null());
  }
  auto found = call_ok(host, "memory_search", space_args("n", root, {{"query", "tabs"}}));
  ASSERT_EQ(found.size(), 1u);
  // The search knows only whether a node is fresh, so it says "stale" for the note that the list
  // of decisions calls "superseded".
  EXPECT_EQ(found[0]["freshness"], "stale");
  EXPECT_TRUE(call_ok(host, "memory_list_handoffs", space_args("n", root)).empty());
}

// An import makes the imported notes of a kind equal to the batch: notes are updated by external
// id, missing ones are removed, and recorded notes of that kind are left alone.
TEST_F(NotesTest, ImportedBatchesReplaceTheirKind) {
  using memory::ExternalNote;
  // An empty body is accepted here, unlike for a recorded note, and so is a folder as the source.
  auto first = memory::import_external_notes(
      config, "kanban_task",
      {ExternalNote{"t1", "Write docs", "the guide", std::nullopt}, ExternalNote{"t2", "Fix bug", "", std::string("src")}});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->size(), 2u);
  // Without an external id this note belongs to no batch, so it has to outlive both the second
  // import and the empty one.
  ASSERT_TRUE(memory::insert_note(config, "kanban_task", "recorded", "kept: no external id", std::nullopt).ok());
  // Links t1 to t2, which the next batch leaves out. The import then has to clear the link and
  // make t1 fresh again, or t1 would name a replacement that is gone.
  ASSERT_TRUE(memory::mark_note_superseded(config, (*first)[0].id, (*first)[1].id).ok());

  // The same ids and creation times; the changed title reaches the row, the node and the full-text row.
  auto second = memory::import_external_notes(config, "kanban_task",
                                              {ExternalNote{"t1", "Write the manual", "the guide", std::nullopt}});
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].id, (*first)[0].id);
  EXPECT_EQ((*second)[0].created_at, (*first)[0].created_at);
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes WHERE kind='kanban_task'"), 2);  // t1 and the recorded one
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes WHERE superseded_by IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT fresh FROM graph_nodes WHERE id='" + (*first)[0].id + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM graph_nodes WHERE title='Write the manual'"), 1);
  auto hits = memory::search_index(config.db_path, "manual", 10);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].node_id, (*first)[0].id);
  // Removing t2 must reach the full-text index too.
  EXPECT_TRUE(memory::search_index(config.db_path, "bug", 10)->empty());

  // Refused batches write nothing.
  struct Case {
    std::string kind;
    ExternalNote item;
    std::string error;
  };
  // Each text is exactly as long as its field may be, so one more letter is the smallest input
  // that must be refused.
  const std::string k64(64, 'k'), e512(512, 'e'), t1024(1024, 't'), b1m(1'000'000, 'b');
  std::vector<Case> cases = {
      {"kanban_task", {" ", "t", "b", {}}, "kind, external_id and title are required"},
      {"kanban_task", {"x", "", "b", {}}, "kind, external_id and title are required"},
      {k64 + "k", {"x", "t", "b", {}}, "external note exceeds size limits"},
      {"kanban_task", {e512 + "e", "t", "b", {}}, "external note exceeds size limits"},
      {"kanban_task", {"x", t1024 + "t", "b", {}}, "external note exceeds size limits"},
      {"kanban_task", {"x", "t", b1m + "b", {}}, "external note exceeds size limits"},
      {"kanban_task", {"x", "t", "b", std::string("../elsewhere.txt")}, "source path is outside workspace"},
  };
  for (const auto& c : cases) {
    // A valid item comes before the bad one. A batch stored item by item would leave "ok" behind
    // and fail the count of 2 after the loop.
    auto r = memory::import_external_notes(config, c.kind, {ExternalNote{"ok", "fine", "", {}}, c.item});
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  auto dup = memory::import_external_notes(config, "kanban_task",
                                           {ExternalNote{"d", "a", "", {}}, ExternalNote{"d", "b", "", {}}});
  EXPECT_EQ(dup.error(), "duplicate external_id: d");
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes WHERE kind='kanban_task'"), 2);
  // The largest sizes pass.
  ASSERT_TRUE(memory::import_external_notes(config, k64, {ExternalNote{e512, t1024, b1m, {}}}).ok());

  // An empty batch removes every imported note of the kind and keeps recorded ones.
  auto none = memory::import_external_notes(config, "kanban_task", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The one left is the note recorded by hand.
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes WHERE kind='kanban_task'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM graph_nodes WHERE id='" + (*first)[0].id + "'"), 0);
}

// Clearing one space empties its tables but keeps the file and what is known of the repository;
// clearing without a space deletes the files.
TEST_F(NotesTest, ClearingASpaceKeepsBranchAndCommit) {
  ASSERT_TRUE(memory::insert_note(config, "decision", "d", "b", std::nullopt).ok());
  auto before = call_ok(host, "memory_status", space_args("n", root));
  EXPECT_EQ(before["state"], "ready");
  EXPECT_EQ(before["branch"], "main");
  // A full SHA-1 commit id in hexadecimal, not a short one.
  EXPECT_EQ(before["commit"].get<std::string>().size(), 40u);
  EXPECT_TRUE(before["lastIndexedAt"].is_number_integer());
  // The time is stored in whole seconds and shown in milliseconds, so it must be a multiple of
  // 1,000.
  EXPECT_EQ(before["lastIndexedAt"].get<std::int64_t>() % 1000, 0);

  call_ok(host, "memory_clear", space_args(" n", root));
  auto event = host.wait_event("memory-updated");
  ASSERT_TRUE(event);
  // The id was sent with a leading space. The event repeats it as sent, while the status below
  // shows that space "n" was cleared.
  EXPECT_EQ(*event, Json({{"spaceId", " n"}, {"cleared", true}}));
  auto after = call_ok(host, "memory_status", space_args("n", root));
  EXPECT_EQ(after["state"], "empty");
  for (const char* key : {"indexedFiles", "symbols", "nodes", "edges"}) EXPECT_EQ(after[key], 0) << key;
  EXPECT_TRUE(after["lastIndexedAt"].is_null());
  EXPECT_EQ(after["branch"], before["branch"]);
  EXPECT_EQ(after["commit"], before["commit"]);
  EXPECT_TRUE(after["message"].is_null());
  EXPECT_TRUE(fs::exists(config.db_path));
  EXPECT_EQ(count("SELECT count(*) FROM memory_notes"), 0);

  // The recorded indexing time is read as a whole decimal number only.
  for (auto [stored, shown] : {std::pair<const char*, Json>{"12abc", nullptr}, {"+42", 42000}, {"-", nullptr}}) {
    auto db = open_db(config.db_path);
    // Written past the indexer to try texts it would not store itself. A plus sign is accepted, so
    // "+42" shows as 42 x 1,000 = 42000, while trailing letters or a lone sign give null instead
    // of an error.
    ASSERT_TRUE(memory::set_metadata(db, "indexed_at", stored));
    EXPECT_EQ(call_ok(host, "memory_status", space_args("n", root))["lastIndexedAt"], shown) << stored;
  }

  // Clearing everything deletes the database files and empties the cache.
  call_ok(host, "memory_clear", Json::object());
  // The space is null in the event when everything was cleared.
  EXPECT_EQ(*host.wait_event("memory-updated"), Json({{"spaceId", nullptr}, {"cleared", true}}));
  EXPECT_FALSE(fs::exists(config.db_path));
  // Asking for the status creates the database anew, which is why the file exists again on the
  // next line.
  EXPECT_EQ(call_ok(host, "memory_status", space_args("n", root))["state"], "empty");
  EXPECT_TRUE(fs::exists(config.db_path));
}

TEST_F(NotesTest, RecordActivityStoresTheHandoffOfTheRun) {
  // The slash at the end makes any tidying of the path visible in the stored summary.
  auto workdir = root.string() + "/";  // stored exactly as passed
  call_ok(host, "memory_record_activity",
          {{"spaceId", "n"}, {"workdir", workdir}, {"agent", "codex"}, {"durationMs", 65432}});
  auto handoffs = call_ok(host, "memory_list_handoffs", space_args("n", root));
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0]["kind"], "handoff");
  EXPECT_EQ(handoffs[0]["label"], "codex agent run completed");
  // 65,432 ms are 65.432 s, shown with one decimal as 65.4.
  EXPECT_EQ(handoffs[0]["summary"], "Agent: codex\nDuration: 65.4s\nWorkspace: " + workdir);
  EXPECT_TRUE(handoffs[0]["source"].is_null());
  // It schedules indexing: the run's event follows.
  auto event = host.wait_event("memory-updated", std::chrono::seconds(30));
  // Waiting for this event also takes it off the queue before the next recordings wait for theirs.
  ASSERT_TRUE(event);
  EXPECT_TRUE((*event)["result"].is_object());

  struct Case {
    std::uint64_t ms;
    std::string line;
  };
  // One decimal is shown even for whole seconds, and the value is rounded, not cut: 1,234,567 ms
  // are 1234.567 s and give 1234.6. Minutes are not split off.
  for (const auto& c : std::vector<Case>{{0, "Duration: 0.0s"}, {5000, "Duration: 5.0s"}, {1234567, "Duration: 1234.6s"}}) {
    call_ok(host, "memory_record_activity",
            {{"spaceId", "n"}, {"workdir", root.string()}, {"agent", "agent" + std::to_string(c.ms)}, {"durationMs", c.ms}});
    // Lets the indexing set off by this recording end before the next one starts.
    host.wait_event("memory-updated", std::chrono::seconds(30));
    auto list = call_ok(host, "memory_list_handoffs", space_args("n", root));
    // The agent's name holds the duration, so each case finds its own note. The line is searched
    // with its line breaks, so a longer number that merely contains it does not pass.
    bool seen = false;
    for (const auto& h : list)
      if (h["label"] == "agent" + std::to_string(c.ms) + " agent run completed")
        seen = h["summary"].get<std::string>().find("\n" + c.line + "\n") != std::string::npos;
    EXPECT_TRUE(seen) << c.line;
  }

  // With session memory off nothing is recorded.
  call_ok(host, "memory_update_settings", {{"settings", {{"sessionMemory", false}}}});
  EXPECT_TRUE(call_ok(host, "memory_record_activity",
                      {{"spaceId", "n"}, {"workdir", root.string()}, {"agent", "pi"}, {"durationMs", 9000}})
                  .is_null());
  // The codex run and the three cases above make four; the run of "pi" is not among them.
  EXPECT_EQ(call_ok(host, "memory_list_handoffs", space_args("n", root)).size(), 4u);
  // Session memory is still off here, so the error shows that the arguments are checked before the
  // setting is looked at.
  auto bad = host.call("memory_record_activity", {{"spaceId", "n"}, {"workdir", root.string()}, {"agent", "pi"}, {"durationMs", 1.5}});
  EXPECT_EQ(bad.error(),
            "invalid args `durationMs` for command `memory_record_activity`: invalid type: floating point `1.5`, "
            "expected a non-negative integer");
}

// An indexing run that waits for, or holds, the database's write lock keeps no command waiting:
// the handoff note and the clear of the space are done once the run lets go, in the order asked.
TEST_F(NotesTest, WritesAskedDuringARunDoNotWaitForIt) {
  // Reads through its own connection, so it sees the note only once the write has been committed.
  auto handoffs = [&] { return count("SELECT count(*) FROM memory_notes WHERE kind='handoff'"); };
  // The handoff round comes first and leaves its note in place, so the round that clears has
  // something to remove.
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear" : "handoff");
    // The flag is written as 0 or 1, so the file differs in each round and the run has a change to
    // store.
    write_file(root / "src/extra.ts", "export const n" + std::to_string(clear) + " = 1\n");
    // Must be held before the refresh is asked for, or the run could finish its writes before the
    // command under test is sent.
    WriteLock lock(config.db_path);
    call_ok(host, "memory_refresh", space_args("n", root));  // its write phase waits for the lock
    // Only sends the command; the answer is awaited apart, so that its time can be limited.
    int asked = clear ? host.send("memory_clear", space_args("n", root))
                      : host.send("memory_record_activity",
                                  {{"spaceId", "n"}, {"workdir", root.string()}, {"agent", "codex"}, {"durationMs", 6000}});
    // The lock is still held here, so a command that wrote to the database before answering could
    // not reply within the three seconds.
    auto answer = host.wait_reply(asked, std::chrono::seconds(3));
    EXPECT_TRUE(answer.ok) << answer.error();
    // Shows that the run was still under way when the answer came; without this the quick answer
    // would prove nothing.
    EXPECT_EQ(call_ok(host, "memory_status", space_args("n", root))["state"], "indexing");
    lock.release();
    if (clear) {
      for (;;) {
        auto event = host.wait_event("memory-updated", std::chrono::seconds(30));
        ASSERT_TRUE(event) << "no event of the clear";
        // The run that was let go may send its own event first, so events without "cleared" are
        // passed over.
        if (event->contains("cleared")) break;
      }
      // Neither the note of the first round nor anything the finished run wrote may bring a
      // handoff back after the clear.
      EXPECT_EQ(handoffs(), 0);
    } else {
      // The command was answered before its note was written, so the count is polled until the
      // note appears.
      EXPECT_TRUE(eventually([&] { return handoffs() == 1; }, std::chrono::seconds(30))) << "the note was lost";
    }
  }
}
