// The table of agent tools. One entry per tool; see catalogue.hpp for how to add one.
#include "mcp/catalogue.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace brivane {

namespace {

std::mutex extra_mutex;
bool fixed = false;
std::vector<ToolEntry>& extra_tools() {
  static std::vector<ToolEntry> tools;
  return tools;
}

std::vector<ToolEntry> build_catalogue() {
  std::vector<ToolEntry> tools = {
      {"browser_manage",
       "Control the workspace browser with safe navigation operations only: status, navigate, back, forward, and "
       "reload. Arbitrary JavaScript execution is not exposed.",
       &kBrowserParams, browser_manage, Runs::Inline},
  };
  {
    std::lock_guard lock(extra_mutex);
    fixed = true;
    for (auto& t : extra_tools()) tools.push_back(t);
  }
  std::sort(tools.begin(), tools.end(), [](const ToolEntry& a, const ToolEntry& b) { return a.name < b.name; });
  return tools;
}

}  // namespace

void register_tool(ToolEntry entry) {
  std::lock_guard lock(extra_mutex);
  if (fixed) throw std::logic_error("tool catalogue already in use");
  extra_tools().push_back(std::move(entry));
}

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
