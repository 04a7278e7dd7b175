// The kanban board bodies called from several threads at once, as the command thread and the
// agent control server's workers call them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "shell/app.hpp"
#include "shell/startup.hpp"
#include "support/file_text.hpp"
#include "support/recording_desktop.hpp"
#include "support/temp_dir.hpp"
#include "workspace/kanban_board.hpp"
#include "workspace/kanban_support.hpp"

using namespace brivane;
using namespace brivane::testing;

namespace {

// Runs the board functions in the test's own process, on a real App with a recording desktop and
// temporary folders. The first test races two writers and a reader, then compares the file with
// the mirrored notes; the second holds a space's lock while another thread tries to save. Both
// rest on one rule: writing the file and updating its notes is a single step per space.
struct Core {
  // Members are destroyed in reverse order, so the app goes first, then the desktop it was given,
  // then the folders.
  TempDir data;
  TempDir project;
  RecordingDesktop desktop;
  std::unique_ptr<App> app;
  Core() {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // Built only after the environment is set, hence the pointer: the data folder is derived from
    // that variable.
    app = std::make_unique<App>(desktop);
    register_managed_states(*app);
    write_file(app_data() / "store" / "brivane-spaces.json",
               nlohmann::json::array({{{"id", "s1"}, {"workdir", project.path().string()}}}).dump());
  }
  std::filesystem::path app_data() const { return data.path() / "com.orlo.brivane-desktop"; }
};

// Drops order and columns, leaving just what can be compared with the notes' keys. The board must
// have "columns", each with "tasks".
std::set<std::string> task_ids(const std::string& text) {
  std::set<std::string> ids;
  const auto board = nlohmann::json::parse(text);
  for (const auto& column : board["columns"])
    for (const auto& task : column["tasks"]) ids.insert(task["id"].get<std::string>());
  return ids;
}

}  // namespace

TEST(KanbanThreads, SavesAndLoadsOfOneSpaceNeverMixAndTheMemoryFollowsTheFile) {
  Core core;
  const auto db = core.app_data() / "memory" / "s1.sqlite3";
  // Two writers with boards of their own, so every file names its writer.
  const std::string first = board_text({{"Todo", {"a1", "a2", "a3"}}, {"Done", {"a4"}}});
  const std::string second = board_text({{"Todo", {"b1"}}, {"Doing", {"b2", "b3"}}});
  ASSERT_EQ(initialize_kanban_board("s1"), "");
  // Every text a reader may see. A half-written or mixed file would match none of them.
  const std::set<std::string> boards = {R"({"version":1,"columns":[]})", first, second};

  for (int round = 0; round < 200; ++round) {
    // The threads spin on this flag so that they start nearly together.
    std::atomic<bool> go{false};
    std::string error_a, error_b;
    std::vector<std::string> seen;
    std::thread a([&] {
      while (!go) std::this_thread::yield();
      error_a = save_kanban_board(*core.app, "s1", first);
    });
    std::thread b([&] {
      while (!go) std::this_thread::yield();
      error_b = save_kanban_board(*core.app, "s1", second);
    });
    std::thread reader([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) seen.push_back(load_kanban_board("s1").text);
    });
    go = true;
    // All threads are joined before any check, as a failing ASSERT returns from the test and
    // "seen" belongs to the reader until then.
    a.join();
    b.join();
    reader.join();
    ASSERT_EQ(error_a, "");
    ASSERT_EQ(error_b, "");
    for (const auto& text : seen) ASSERT_TRUE(boards.count(text)) << "round " << round << ": " << text;

    // Either writer may finish last. If the file holds the second board, the notes must be exactly
    // b1, b2 and b3.
    auto file = read_file(core.app_data() / "kanban" / "s1.json");
    std::set<std::string> mirrored;
    for (const auto& [external, note] : mirrored_notes(db)) mirrored.insert(external);
    ASSERT_EQ(mirrored, task_ids(file)) << "round " << round;
  }
}

TEST(KanbanThreads, HeldLockKeepsOtherSavesOutUntilReleased) {
  Core core;
  std::atomic<bool> other_done{false};
  std::thread other;
  {
    auto held = lock_kanban_board("s1");
    auto loaded = load_kanban_board("s1");  // re-entrant on the holding thread
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    other = std::thread([&] {
      save_kanban_board(*core.app, "s1", board_text({{"Other", {"o1"}}}));
      other_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(other_done) << "a save of another thread waits for the holder";
    // The expected text still matches because no other save could come between the load and this
    // one.
    ASSERT_EQ(save_kanban_board(*core.app, "s1", board_text({{"Mine", {"m1"}}}), loaded.text), "");
  }
  // Joined after the block, since the other save can finish only once the lock is released at its
  // end.
  other.join();
  // The waiting save gave no expected board, so it replaces "m1".
  EXPECT_EQ(task_ids(read_file(core.app_data() / "kanban" / "s1.json")), std::set<std::string>{"o1"});
}
