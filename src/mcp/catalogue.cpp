// The table of agent tools. One entry per tool; see catalogue.hpp for how to add one.
#include "mcp/catalogue.hpp"

#include <algorithm>

namespace brivane {

namespace {

std::vector<ToolEntry> build_catalogue() {
  std::vector<ToolEntry> tools = {
      {"browser_manage",
       "Control the workspace browser with safe navigation operations only: status, navigate, back, forward, and "
       "reload. Arbitrary JavaScript execution is not exposed.",
       &kBrowserParams, browser_manage},
  };
  std::sort(tools.begin(), tools.end(), [](const ToolEntry& a, const ToolEntry& b) { return a.name < b.name; });
  return tools;
}

}  // namespace

const std::vector<ToolEntry>& tool_catalogue() {
  static const std::vector<ToolEntry> tools = build_catalogue();
  return tools;
}

const ToolEntry* find_tool(std::string_view name) {
  for (const auto& t : tool_catalogue())
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace brivane
