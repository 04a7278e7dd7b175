// The MCP switch file as read at start-up.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/startup.hpp"
#include "support/temp_dir.hpp"

using brivane::testing::TempDir;

TEST(Startup, McpSwitchFileIsTrimmedTrueOnly) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto folder = dir.path() / "com.orlo.brivane-desktop";
  EXPECT_FALSE(brivane::mcp_enabled_at_start()) << "missing folder";
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(brivane::mcp_enabled_at_start()) << "missing file";
  struct Case {
    std::string text;
    bool on;
  };
  // Whitespace goes from both ends, so "  true \r\n" is on, but what remains must equal "true"
  // exactly, case included.
  for (const auto& c : std::vector<Case>{{"true", true}, {"true\n", true}, {"  true \r\n", true}, {"True", false},
                                         {"TRUE", false}, {"1", false}, {"yes", false}, {"false", false},
                                         {"true story", false}, {"", false}, {"tr\xffue", false}}) {
    // The unnamed stream truncates the file and closes at the end of this statement, so the next
    // line reads just this case's bytes and no tail of a longer one before it.
    std::ofstream(folder / "mcp-enabled.dat", std::ios::binary) << c.text;
    EXPECT_EQ(brivane::mcp_enabled_at_start(), c.on) << c.text;
  }
}
