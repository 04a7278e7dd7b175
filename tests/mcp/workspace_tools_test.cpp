// The log rules of the health summary.
#include <gtest/gtest.h>

#include "mcp/workspace_tools.hpp"

using namespace brivane;

TEST(WorkspaceHealth, ErrorLines) {
  struct Case {
    const char* line;
    bool error;
  };
  const Case cases[] = {
      {"Build FAILED", true},          {"0 errors", true},        {"kernel Panic!", true},
      {"NullPointerException", true},  {"fatal: not a git", true}, {"compiled in 3 s", false},
      {"warning: unused", false},      {"ÉRROR in accent", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_error_log_line(c.line), c.error) << c.line;
}

TEST(WorkspaceHealth, RecentErrorLinesKeepTheLastInLogOrder) {
  std::string log;
  for (int i = 1; i <= 30; ++i) log += "ok " + std::to_string(i) + "\nerror " + std::to_string(i) + "\r\n";
  log += "trailing failed";  // a last line without a line feed counts
  auto lines = recent_error_lines(log, 20);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "error 12");
  EXPECT_EQ(lines[18], "error 30");
  EXPECT_EQ(lines.back(), "trailing failed");
  EXPECT_TRUE(recent_error_lines("", 20).empty());
  EXPECT_EQ(recent_error_lines("error\n", 20), std::vector<std::string>{"error"});
}
