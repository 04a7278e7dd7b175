// Space resolution, store values, item ids, result forms and the browser tool's address rules.
#include <gtest/gtest.h>

#include "mcp/browser_tool.hpp"
#include "mcp/tool_support.hpp"
#include "mcp_fixture.hpp"

using namespace brivane;
using namespace brivane::testing;

namespace {
const char* const kSpaces =
    R"([{"id":"s1","name":"One","hue":1,"pinned":true,"workdir":"/tmp/one"},
        {"id":"s2","name":"Two","hue":2,"pinned":false,"workdir":"  "}])";
}

TEST(ToolSupport, ResolvesSpacesAndFolders) {
  InProcessApp env;
  // Without a spaces file every given id is unknown; without an active space there is no default.
  EXPECT_EQ(resolve_space_id(std::string("s1")).error, "Workspace 's1' does not exist");
  EXPECT_EQ(resolve_space_id(std::nullopt).error, "No active workspace. Call workspaces_list and pass space_id.");

  env.write_store("brivane-spaces", kSpaces);
  EXPECT_EQ(resolve_space_id(std::string("  s1 \t")).value, "s1");
  EXPECT_EQ(resolve_space_id(std::string("S1")).error, "Workspace 'S1' does not exist");
  env.write_store("brivane-active-space", R"("")");
  EXPECT_EQ(resolve_space_id(std::string("   ")).error,
            "No active workspace. Call workspaces_list and pass space_id.");
  env.write_store("brivane-active-space", R"("gone")");
  EXPECT_EQ(resolve_space_id(std::nullopt).value, "gone");  // not checked against the list
  EXPECT_EQ(resolve_workspace_dir("gone").error, "Workspace 'gone' has no working directory");
  EXPECT_EQ(resolve_workspace_dir("s1").value, "/tmp/one");
  EXPECT_EQ(resolve_workspace_dir("s2").error, "Workspace 's2' has no working directory");

  // A broken spaces list fails every lookup with the reader's message.
  env.write_store("brivane-spaces", R"([{"id":"s1","name":"One","hue":1}])");
  auto broken = resolve_space_id(std::string("s1"));
  EXPECT_NE(broken.error.find("missing field `pinned`"), std::string::npos) << broken.error;
}

TEST(ToolSupport, StoreValuesAreJsonStrings) {
  InProcessApp env;
  EXPECT_FALSE(*read_store_value("brivane-x").value);
  ASSERT_FALSE(write_store_value("brivane-x", "a \"quoted\" \\ text\n"));
  std::string raw;
  std::ifstream in(env.app_data() / "store" / "brivane-x.json");
  raw.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(raw, R"("a \"quoted\" \\ text\n")");
  EXPECT_EQ(**read_store_value("brivane-x").value, "a \"quoted\" \\ text\n");
  env.write_store("brivane-x", "[1,2]");
  EXPECT_FALSE(read_store_value("brivane-x").ok());
  EXPECT_EQ(read_store_value("bad key").error, "Invalid store key");
  EXPECT_FALSE(remove_store_value("brivane-x"));
  EXPECT_FALSE(remove_store_value("brivane-x"));  // already gone counts as removed
  EXPECT_FALSE(std::filesystem::exists(env.app_data() / "store" / "brivane-x.json"));
}

TEST(ToolSupport, ItemIdsShareOneCounter) {
  auto a = new_item_id("task");
  auto b = new_item_id("app");
  auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(a.rfind("task-", 0), 0u);
  EXPECT_EQ(counter(b), counter(a) + 1);
  auto ms = std::stoull(a.substr(5, a.rfind('-') - 5));
  EXPECT_GT(ms, 1'600'000'000'000ull);
}

TEST(ToolSupport, ResultFormsAndEvents) {
  auto r = std::get<ToolResult>(json_tool_result(Json{{"title", "t"}, {"id", 1}, {"hue", 145.0}}));
  EXPECT_EQ(r.text, "{\n  \"hue\": 145.0,\n  \"id\": 1,\n  \"title\": \"t\"\n}");
  EXPECT_FALSE(r.is_error);
  OrderedJson list = OrderedJson::array({OrderedJson{{"title", "t"}, {"id", 1}}});
  EXPECT_EQ(std::get<ToolResult>(pretty_list_tool_result(list)).text, "[\n  {\n    \"title\": \"t\",\n    \"id\": 1\n  }\n]");
  // Bytes that are not UTF-8 are written as U+FFFD; the answer is still given.
  auto bad = json_tool_result(Json("a\xff"));
  ASSERT_TRUE(std::holds_alternative<ToolResult>(bad));
  EXPECT_EQ(std::get<ToolResult>(bad).text, "\"a\xef\xbf\xbd\"");
  EXPECT_EQ(require_argument(std::string(" \n"), "task_id").error, "task_id is required");
  EXPECT_EQ(require_text(std::string("  x "), "message").value, "x");
  // White space is trimmed as the code memory trims it: Unicode's, not only ASCII's.
  EXPECT_EQ(trimmed("\xc2\xa0\xe3\x80\x80 s1\xe2\x80\xa8\t"), "s1");
  EXPECT_EQ(require_argument(std::string("\xe2\x80\x83"), "space_id").error, "space_id is required");

  InProcessApp env;
  emit_ai_control_event(*env.app, {"terminals", "s1", Json{{"b", 1}, {"a", 2}}, std::string("p1"), std::nullopt,
                                   std::string("ls")});
  EXPECT_EQ(env.desktop.wait_event("ai-control-state-changed"),
            R"({"area":"terminals","spaceId":"s1","data":{"a":2,"b":1},"paneId":"p1","command":"ls"})");
  emit_ai_control_event(*env.app, {"git", "s1", nullptr, {}, {}, {}});
  EXPECT_EQ(env.desktop.wait_event("ai-control-state-changed"), R"({"area":"git","spaceId":"s1","data":null})");
  // Escapes and bytes that are not UTF-8, in the data and in the other fields.
  emit_ai_control_event(*env.app, {"kanban", "s\"2", Json{{"t", "a\nb\xff"}}, {}, std::string("T\t"), {}});
  EXPECT_EQ(env.desktop.wait_event("ai-control-state-changed"),
            "{\"area\":\"kanban\",\"spaceId\":\"s\\\"2\",\"data\":{\"t\":\"a\\nb\xEF\xBF\xBD\"},\"title\":\"T\\t\"}");
}

TEST(BrowserTool, AddressRules) {
  struct Case {
    std::string text, address;
  };
  std::vector<Case> cases = {
      {"https://example.com/a b", "https://example.com/a b"},
      {"http://x", "http://x"},
      {"HTTP://example.com", "https://HTTP://example.com"},
      {"localhost:5173/app", "http://localhost:5173/app"},
      {"localhostess", "http://localhostess"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"docs.example.org/path?q=1", "https://docs.example.org/path?q=1"},
      {"open files", "https://www.google.com/search?q=open+files"},
      {"c++ & rust~_-", "https://www.google.com/search?q=c%2B%2B+%26+rust~_-"},
      {"grüße", "https://www.google.com/search?q=gr%C3%BC%C3%9Fe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_browser_url(c.text), c.address) << c.text;
}
