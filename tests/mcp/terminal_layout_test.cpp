// Splitting and removing panes of a terminal layout, and how approval details show agent text.
#include <gtest/gtest.h>

#include "mcp/space_loaders.hpp"
#include "mcp/tool_support.hpp"

using namespace brivane;

namespace {

// The tree in its store form with every "split-..." id the split made replaced by "new".
std::string shape(const Pane& pane) {
  auto text = store_form(pane);
  for (auto at = text.find("\"split-"); at != std::string::npos; at = text.find("\"split-", at)) {
    auto end = text.find('"', at + 1);
    text.replace(at, end - at + 1, "\"new\"");
  }
  return text;
}

Pane tree() {
  return Pane::split("s1", "h", 0.3, Pane::terminal("a"),
                     Pane::split("s2", "v", 0.7, Pane::terminal("b"), Pane::terminal("c")));
}

}  // namespace

TEST(TerminalLayout, SplitPane) {
  struct Case {
    Pane layout;
    std::string target, direction, want;
  };
  std::vector<Case> cases = {
      {Pane::terminal("a"), "a", "h",
       R"({"type":"split","id":"new","direction":"h","ratio":0.5,"first":{"type":"terminal","id":"a"},"second":{"type":"terminal","id":"n"}})"},
      {tree(), "b", "v",
       R"({"type":"split","id":"s1","direction":"h","ratio":0.3,"first":{"type":"terminal","id":"a"},"second":{"type":"split","id":"s2","direction":"v","ratio":0.7,"first":{"type":"split","id":"new","direction":"v","ratio":0.5,"first":{"type":"terminal","id":"b"},"second":{"type":"terminal","id":"n"}},"second":{"type":"terminal","id":"c"}}})"},
      // A split's own id is no target: only terminal leaves are split.
      {tree(), "s2", "h", store_form(tree())},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(split_pane(c.layout, c.target, c.direction, "n")), c.want) << c.target;
}

TEST(TerminalLayout, RemovePane) {
  struct Case {
    std::string id;
    std::optional<std::string> want;
  };
  std::vector<Case> cases = {
      {"a", R"({"type":"split","id":"s2","direction":"v","ratio":0.7,"first":{"type":"terminal","id":"b"},"second":{"type":"terminal","id":"c"}})"},
      {"c", R"({"type":"split","id":"s1","direction":"h","ratio":0.3,"first":{"type":"terminal","id":"a"},"second":{"type":"terminal","id":"b"}})"},
      {"s2", R"({"type":"terminal","id":"a"})"},
      {"zz", store_form(tree())},
      {"s1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rest = remove_pane(tree(), c.id);
    EXPECT_EQ(rest ? std::optional<std::string>(store_form(*rest)) : std::nullopt, c.want) << c.id;
  }
  EXPECT_FALSE(remove_pane(Pane::terminal("a"), "a"));
}

TEST(TerminalLayout, ApprovalDetailsShowHiddenCharacters) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"ls\n", "ls\\n"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J\x7f", "\\u{1b}[2J\\u{7f}"},
      {"x\xc2\x85y", "x\\u{85}y"},                         // NEL, a C1 control
      {"rm \xe2\x80\xae" "fdp.exe", "rm \\u{202e}fdp.exe"},  // right-to-left override
      {"\xe2\x81\xa6q\xe2\x81\xa9", "\\u{2066}q\\u{2069}"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},  // ordinary text stays
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown_text(text), shown);
}
