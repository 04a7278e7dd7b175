// The kanban board files through the headless host.
#include <gtest/gtest.h>

#include <fstream>

#include <thread>

#include "support/file_text.hpp"
#include "support/host_client.hpp"
#include "workspace/kanban_support.hpp"

using namespace brivane::testing;

namespace {

// A host whose spaces list binds space "s1" to a project folder of its own.
struct MirrorHost {
  // The folder that "s1" names as its workdir; it lives as long as the host does.
  TempDir project;
  HostProcess host;
  // Two spaces are listed: "s1" with a workdir and "nofolder" without one. A board saved for the
  // second is stored but cannot be mirrored, which the failure test relies on.
  MirrorHost() {
    write_file(host.app_data() / "store" / "brivane-spaces.json",
               Json::array({{{"id", "s1"}, {"workdir", project.path().string()}}, {{"id", "nofolder"}}}).dump());
  }
  std::filesystem::path board_file() const { return host.app_data() / "kanban" / "s1.json"; }
  std::filesystem::path db() const { return host.app_data() / "memory" / "s1.sqlite3"; }
  // "expected" is sent only when given, so the default is an unconditional save that replaces
  // whatever board is there.
  Reply save(const std::string& text, std::optional<std::string> expected = std::nullopt, const std::string& space = "s1") {
    Json args = {{"spaceId", space}, {"value", text}};
    if (expected) args["expected"] = *expected;
    return host.call("save_kanban_board", args);
  }
  // Reads the database file directly, so no host command shapes the result. The map is empty while
  // the file does not exist.
  std::map<std::string, MirroredNote> notes() const { return mirrored_notes(db()); }
};

// Start of the line the host writes to stderr when a board was saved but its notes were not. Tests
// look for its absence after good saves and compare the whole line after failed ones.
const std::string kSkipped = "DAVevaza kanban sync skipped: ";

}  // namespace

TEST(KanbanBoard, LoadCreatesTheEmptyBoardAndSavesAreByteForByte) {
  HostProcess host;
  auto file = host.app_data() / "kanban" / "Space_1-x.json";
  auto loaded = host.call("load_kanban_board", {{"spaceId", "Space_1-x"}});
  ASSERT_TRUE(loaded.ok) << loaded.error();
  // The compact text is the same in the answer and in the file, so a load of a missing board also
  // writes it.
  EXPECT_EQ(loaded.value, R"({"version":1,"columns":[]})");
  EXPECT_EQ(read_file(file), R"({"version":1,"columns":[]})");

  // These include values that are no board at all ("[]", "null") and one with line breaks. Any
  // valid JSON is accepted, and parsing and writing it out again would alter the last one.
  for (std::string text : {"[]", "{}", "null", "{\"columns\":[],\"version\":1}", "{\n  \"version\": 1\n}"}) {
    ASSERT_TRUE(host.call("save_kanban_board", {{"spaceId", "Space_1-x"}, {"value", text}}).ok) << text;
    EXPECT_EQ(host.call("load_kanban_board", {{"spaceId", "Space_1-x"}}).value, text);
  }

  auto bad = host.call("save_kanban_board", {{"spaceId", "Space_1-x"}, {"value", "not json"}});
  EXPECT_FALSE(bad.ok);
  // rfind with position 0 is a "starts with" test; the parser's own detail after the prefix is
  // left open.
  EXPECT_EQ(bad.error().rfind("Invalid kanban JSON: ", 0), 0u) << bad.error();
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1\n}") << "a refused save leaves the file as it was";
}

TEST(KanbanBoard, InitialiseKeepsAnExistingFileAndDeleteIsIdempotent) {
  HostProcess host;
  std::filesystem::create_directories(host.app_data() / "kanban");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // host is asked. As it is not JSON, getting it back shows that neither initialise nor load
  // replaces or parses it.
  std::ofstream(host.app_data() / "kanban" / "s1.json") << "kept, not json";
  ASSERT_TRUE(host.call("initialize_kanban_board", {{"spaceId", "s1"}}).ok);
  EXPECT_EQ(host.call("load_kanban_board", {{"spaceId", "s1"}}).value, "kept, not json");
  EXPECT_TRUE(host.call("delete_kanban_board", {{"spaceId", "s1"}}).ok);
  // The file is already gone by now, and deleting it again still succeeds.
  EXPECT_TRUE(host.call("delete_kanban_board", {{"spaceId", "s1"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(host.app_data() / "kanban" / "s1.json"));
}

TEST(KanbanBoard, SpaceIdsOutsideTheRuleAreRefused) {
  HostProcess host;
  // Refused are the empty id, slashes, spaces, a non-ASCII letter and dots, while "Space_1-x" in
  // the first test passes. Since the id becomes the file name, this keeps the path inside the
  // kanban folder.
  for (std::string id : {"", "a/b", "a b", "\xc3\xa4", " s1", "..", "a.json"}) {
    for (std::string cmd : {"initialize_kanban_board", "load_kanban_board", "delete_kanban_board"})
      EXPECT_EQ(host.call(cmd, {{"spaceId", id}}).error(), "Invalid workspace id") << cmd << " '" << id << "'";
    EXPECT_EQ(host.call("save_kanban_board", {{"spaceId", id}, {"value", "{}"}}).error(), "Invalid workspace id");
  }
  EXPECT_FALSE(std::filesystem::exists(host.app_data())) << "nothing created";
}

TEST(KanbanMirror, BoardsBecomeNotesByKey) {
  struct Case {
    const char* name;
    std::string board;
    std::map<std::string, std::pair<std::string, std::string>> notes;  // external id -> title, body
  };
  // The cases share one host and run in order, each save replacing the notes of the one before.
  // The third therefore also shows that notes "a" and "b" of the second are removed. In the
  // second, the title 7 becomes "Kanban", the description 42 becomes empty, and tasks without a
  // string id are left out.
  const std::vector<Case> cases = {
      {"two columns in board order",
       R"({"columns":[{"title":"Todo","tasks":[{"id":"a","title":"A","description":"da"},{"id":"b","title":"B"}]},
                      {"title":"Done","tasks":[{"id":"c","title":"C","description":"dc"}]}]})",
       {{"a", {"A", "Column: Todo\nda"}}, {"b", {"B", "Column: Todo\n"}}, {"c", {"C", "Column: Done\ndc"}}}},
      {"wrong types count as absent",
       R"({"columns":[{"title":7,"tasks":[{"id":"a","description":42},{"id":5,"title":"num"},{"title":"no id"},
                      "task",{"id":"b","title":"B","description":"x\ny"}]},{"title":"Empty","tasks":"none"},[1],null]})",
       {{"a", {"Untitled task", "Column: Kanban\n"}}, {"b", {"B", "Column: Kanban\nx\ny"}}}},
      {"columns not an array", R"({"columns":{"title":"T","tasks":[{"id":"a","title":"A"}]}})", {}},
      {"an array is no board", R"([{"title":"T","tasks":[{"id":"a","title":"A"}]}])", {}},
  };
  MirrorHost env;
  for (const auto& c : cases) {
    ASSERT_TRUE(env.save(c.board).ok) << c.name;
    std::map<std::string, std::pair<std::string, std::string>> got;
    // Only title and body are compared; ids and times differ from run to run.
    for (const auto& [external, note] : env.notes()) got[external] = {note.title, note.body};
    EXPECT_EQ(got, c.notes) << c.name;
    // The event is due after each save, also when the board leaves no notes.
    auto event = env.host.wait_event("memory-updated");
    ASSERT_TRUE(event) << c.name;
    EXPECT_EQ(event->dump(), R"({"kanban":true,"spaceId":"s1"})") << c.name;
  }
  // Entries of the wrong type are passed over quietly and do not count as a failed sync.
  EXPECT_EQ(env.host.stderr_text().find(kSkipped), std::string::npos) << env.host.stderr_text();
}

TEST(KanbanMirror, NotesFollowMovesEditsAndDeletions) {
  MirrorHost env;
  ASSERT_TRUE(env.save(board_text({{"Todo", {"a", "b"}}, {"Done", {}}})).ok);
  auto first = env.notes();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(graph_node_exists(env.db(), first["b"].id));
  // Both words must match, so "a", whose text has "About" but no "b", is not found.
  EXPECT_EQ(fts_matches(env.db(), "About b").size(), 1u);

  // Waiting over a second makes the strict comparison below hold: saves at 10.05 and 11.15 are
  // stored as 10 and 11.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // times are whole seconds
  ASSERT_TRUE(env.save(board_text({{"Todo", {}}, {"Done", {"a"}}})).ok);
  auto moved = env.notes();
  ASSERT_EQ(moved.size(), 1u) << "b's note is gone";
  // Moving to another column updates the note in place, so its id and creation time survive.
  EXPECT_EQ(moved["a"].id, first["a"].id);
  EXPECT_EQ(moved["a"].created_at, first["a"].created_at);
  EXPECT_EQ(moved["a"].body, "Column: Done\nAbout a");
  EXPECT_GT(moved["a"].node_updated_at, first["a"].node_updated_at);
  EXPECT_TRUE(fts_matches(env.db(), "About b").empty()) << "b's full-text row is gone";
  EXPECT_FALSE(graph_node_exists(env.db(), first["b"].id)) << "b's graph node is gone";
  // "Done" occurs only in the column line of the body, so a match means the indexed text was
  // rewritten.
  EXPECT_EQ(fts_matches(env.db(), "Done").size(), 1u) << "a's full-text row follows its column";
  // What an agent or the Memory tool asks: the search command finds the moved task, never the
  // deleted one.
  auto search = [&](const std::string& query) {
    auto r = env.host.call("memory_search", {{"spaceId", "s1"}, {"workdir", env.project.path().string()}, {"query", query}});
    EXPECT_TRUE(r.ok) << r.error();
    std::vector<std::string> ids;
    for (const auto& node : r.value) ids.push_back(node["id"].get<std::string>());
    return ids;
  };
  // Both descriptions began with "About", so a leftover of "b" would show up here.
  EXPECT_EQ(search("About"), std::vector<std::string>{first["a"].id});

  // A save that changes nothing still gives every task's node the save's time, and keeps the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(env.save(board_text({{"Todo", {}}, {"Done", {"a"}}})).ok);
  auto again = env.notes();
  EXPECT_GT(again["a"].node_updated_at, moved["a"].node_updated_at);
  EXPECT_EQ(again["a"].created_at, first["a"].created_at);
  EXPECT_EQ(again["a"].body, moved["a"].body);
  EXPECT_TRUE(again["a"].has_fts);
}

TEST(KanbanMirror, AFailedMirrorKeepsTheSaveAndThePreviousNotes) {
  MirrorHost env;
  ASSERT_TRUE(env.save(board_text({{"Todo", {"a"}}})).ok);
  // Takes the good save's event, so the wait at the end of the test is not answered by it.
  ASSERT_TRUE(env.host.wait_event("memory-updated"));
  const auto kept = env.notes();
  const std::string long_title(1025, 't');
  struct Case {
    std::string space, board, line;
  };
  // Each board is valid JSON and is stored; only the mirror fails. In the second case "b" alone
  // would be a fine new note, yet the duplicate "x" keeps it out too: a sync is all or nothing. In
  // the last, an empty title is refused, whereas a missing one becomes "Untitled task".
  const std::vector<Case> cases = {
      {"nofolder", board_text({{"Todo", {"a"}}}), "Workspace 'nofolder' has no folder"},
      {"s1", board_text({{"Todo", {"x", "b"}}, {"Done", {"x"}}}), "duplicate external_id: x"},
      {"s1", R"({"columns":[{"title":"T","tasks":[{"id":"a","title":")" + long_title + R"("}]}]})",
       "external note exceeds size limits"},
      {"s1", R"({"columns":[{"title":"T","tasks":[{"id":"a","title":""}]}]})", "kind, external_id and title are required"},
  };
  for (const auto& c : cases) {
    // Remembers where stderr ends now. Waiting for a newline after this point yields the complete
    // new line, without those of earlier cases.
    auto before = env.host.stderr_text().size();
    ASSERT_TRUE(env.save(c.board, std::nullopt, c.space).ok) << c.line;
    EXPECT_EQ(read_file(env.host.app_data() / "kanban" / (c.space + ".json")), c.board) << "the board is saved";
    auto err = env.host.wait_stderr([&](const std::string& e) { return e.find('\n', before) != std::string::npos; });
    EXPECT_EQ(err.substr(before), kSkipped + c.line + "\n");
    // These are the notes of "s1" even when the case saved to "nofolder".
    auto now = env.notes();
    EXPECT_EQ(now.size(), kept.size());
    EXPECT_EQ(now.begin()->second.body, kept.begin()->second.body) << "the previous notes stay";
  }
  EXPECT_FALSE(env.host.wait_event("memory-updated", std::chrono::milliseconds(200))) << "no event after a failure";
}

TEST(KanbanMirror, MirrorsWithMemorySwitchedOff) {
  MirrorHost env;
  // In place before the save, so the single note shows that mirroring does not depend on these
  // settings.
  write_file(env.host.app_data() / "davevaza-settings.json", R"({"enabled":false,"automaticIndexing":false})");
  ASSERT_TRUE(env.save(board_text({{"Todo", {"a"}}})).ok);
  EXPECT_EQ(env.notes().size(), 1u);
}

TEST(KanbanBoard, NumbersOutOfRangeAreInvalidJson) {
  MirrorHost env;
  ASSERT_TRUE(env.save(board_text({{"Todo", {"a"}}})).ok);
  const auto board = read_file(env.board_file());
  // Both are well-formed JSON, but the numbers exceed a double, whose limit is about 1.8e308. The
  // second sits in a field no note uses, so the whole text is checked, not just what is mirrored.
  for (std::string text : {R"({"version":1e400})", R"({"columns":[{"tasks":[{"id":"a","n":-1e999}]}]})"}) {
    auto r = env.save(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error().rfind("Invalid kanban JSON: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("number overflow"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(env.board_file()), board);
  }
  EXPECT_EQ(env.notes().size(), 1u);
}

TEST(KanbanBoard, ExpectedBoardGuardsAgainstLostUpdates) {
  MirrorHost env;
  // A missing file counts as the empty board.
  ASSERT_TRUE(env.save(board_text({{"Todo", {"a"}}}), R"({ "columns": [], "version": 1 })").ok);
  // Kept as the version a client loaded: current for the next save, outdated for the one after.
  const auto on_disk = read_file(env.board_file());

  // Same value, other formatting and key order: saved.
  auto reformatted = Json::parse(on_disk).dump();
  auto changed = board_text({{"Todo", {"a", "b"}}});
  ASSERT_TRUE(env.save(changed, reformatted).ok);
  EXPECT_EQ(read_file(env.board_file()), changed);

  // Made on an older board: refused, the file and the memory as they were.
  auto stale = env.save(board_text({{"Todo", {"c"}}}), on_disk);
  // The file now holds "a" and "b", while the expected text still has only "a", so the values
  // differ.
  EXPECT_EQ(stale.error(), "Kanban board changed since it was loaded");
  EXPECT_EQ(read_file(env.board_file()), changed);
  auto notes = env.notes();
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes.count("c"), 0u);
}

TEST(KanbanBoard, AnUnreadableBoardIsKeptAsideWhenReplaced) {
  MirrorHost env;
  const auto aside = env.host.app_data() / "kanban" / "s1.json.unreadable";
  // The first text is not UTF-8, the second is UTF-8 but cut-off JSON; both count as unreadable.
  for (std::string bad : {std::string("\xff\xfe not text"), std::string("{\"columns\": [")}) {
    write_file(env.board_file(), bad);
    auto loaded = env.host.call("load_kanban_board", {{"spaceId", "s1"}});
    if (bad[0] == '\xff') {
      EXPECT_EQ(loaded.error(), "stream did not contain valid UTF-8");
    }
    ASSERT_TRUE(env.save(board_text({{"Todo", {"a"}}})).ok);
    EXPECT_EQ(read_file(aside), bad) << "the latest unreadable board replaces an earlier one";
  }
  // A readable board is simply replaced.
  ASSERT_TRUE(env.save("{}").ok);
  // Still the second bad text: replacing a readable board leaves the copy alone.
  EXPECT_EQ(read_file(aside), "{\"columns\": [");
  ASSERT_TRUE(env.host.call("delete_kanban_board", {{"spaceId", "s1"}}).ok);
  // Deleting a board removes its set-aside copy as well.
  EXPECT_FALSE(std::filesystem::exists(aside));
  EXPECT_FALSE(std::filesystem::exists(env.board_file()));
}
