// The kanban board files through the headless host.
#include <gtest/gtest.h>

#include <fstream>

#include "support/host_client.hpp"

using namespace brivane::testing;

namespace {
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(KanbanBoard, LoadCreatesTheEmptyBoardAndSavesAreByteForByte) {
  HostProcess host;
  auto file = host.app_data() / "kanban" / "Space_1-x.json";
  auto loaded = host.call("load_kanban_board", {{"spaceId", "Space_1-x"}});
  ASSERT_TRUE(loaded.ok) << loaded.error();
  EXPECT_EQ(loaded.value, R"({"version":1,"columns":[]})");
  EXPECT_EQ(read_file(file), R"({"version":1,"columns":[]})");

  for (std::string text : {"[]", "{}", "null", "{\"columns\":[],\"version\":1}", "{\n  \"version\": 1\n}"}) {
    ASSERT_TRUE(host.call("save_kanban_board", {{"spaceId", "Space_1-x"}, {"value", text}}).ok) << text;
    EXPECT_EQ(host.call("load_kanban_board", {{"spaceId", "Space_1-x"}}).value, text);
  }

  auto bad = host.call("save_kanban_board", {{"spaceId", "Space_1-x"}, {"value", "not json"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error().rfind("Invalid kanban JSON: ", 0), 0u) << bad.error();
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1\n}") << "a refused save leaves the file as it was";
}

TEST(KanbanBoard, InitialiseKeepsAnExistingFileAndDeleteIsIdempotent) {
  HostProcess host;
  std::filesystem::create_directories(host.app_data() / "kanban");
  std::ofstream(host.app_data() / "kanban" / "s1.json") << "kept, not json";
  ASSERT_TRUE(host.call("initialize_kanban_board", {{"spaceId", "s1"}}).ok);
  EXPECT_EQ(host.call("load_kanban_board", {{"spaceId", "s1"}}).value, "kept, not json");
  EXPECT_TRUE(host.call("delete_kanban_board", {{"spaceId", "s1"}}).ok);
  EXPECT_TRUE(host.call("delete_kanban_board", {{"spaceId", "s1"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(host.app_data() / "kanban" / "s1.json"));
}

TEST(KanbanBoard, SpaceIdsOutsideTheRuleAreRefused) {
  HostProcess host;
  for (std::string id : {"", "a/b", "a b", "\xc3\xa4", " s1", "..", "a.json"}) {
    for (std::string cmd : {"initialize_kanban_board", "load_kanban_board", "delete_kanban_board"})
      EXPECT_EQ(host.call(cmd, {{"spaceId", id}}).error(), "Invalid workspace id") << cmd << " '" << id << "'";
    EXPECT_EQ(host.call("save_kanban_board", {{"spaceId", id}, {"value", "{}"}}).error(), "Invalid workspace id");
  }
  EXPECT_FALSE(std::filesystem::exists(host.app_data())) << "nothing created";
}
