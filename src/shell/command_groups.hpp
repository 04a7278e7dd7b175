#pragma once
// The rows of each subsystem's commands; command_table.cpp joins them into the one table.
#include <vector>

#include "shell/command_table.hpp"

namespace brivane {

std::vector<CommandRow> store_commands();  // shell/store_commands.cpp
std::vector<CommandRow> pty_commands();  // workspace/pty_commands.cpp (terminals, agent sessions)
std::vector<CommandRow> auth_commands();   // shell/auth_commands.cpp
std::vector<CommandRow> mcp_commands();    // mcp/mcp_commands.cpp
std::vector<CommandRow> memory_commands();  // memory/memory_commands.cpp
std::vector<CommandRow> kanban_commands();  // workspace/kanban_commands.cpp
std::vector<CommandRow> git_commands();     // workspace/git_commands.cpp
std::vector<CommandRow> agent_skill_commands();  // workspace/agent_skills.cpp
std::vector<CommandRow> app_commands();     // workspace/app_commands.cpp (launched apps)
std::vector<CommandRow> file_commands();  // workspace/file_commands.cpp
std::vector<CommandRow> usage_commands();  // workspace/agent_usage.cpp
std::vector<CommandRow> webview_commands();  // shell/webview_commands.cpp
std::vector<CommandRow> stt_commands();  // capture/stt_commands.cpp (speech to text)
std::vector<CommandRow> screenshot_commands();  // capture/screenshot_commands.cpp

}  // namespace brivane
