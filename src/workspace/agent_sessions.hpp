#pragma once
// Readers of the session logs that Codex CLI (~/.codex/sessions) and Claude Code
// (~/.claude/projects) keep: the list behind list_agent_sessions. The logs are only read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.hpp"

namespace brivane {

struct AgentSession {
  std::string id;       // as the agent tool expects it in its resume command
  std::string agent;    // "codex" or "claude"
  std::string title;    // one line, at most 120 characters and an ellipsis
  std::string cwd;      // the folder the session ran in; "" when the log names none
  std::uint64_t modified = 0;        // last write of the log, seconds since 1970
  std::uint32_t message_count = 0;   // user and assistant entries
};

Json to_json(const AgentSession& session);

// The home folder the agent tools keep their files in: USERPROFILE, else HOME (an unset, empty or
// relative value, or one that is not UTF-8, counts as absent); nothing when neither is there.
std::optional<std::filesystem::path> agent_home_folder();

// Appends every file below the folder whose extension is exactly "jsonl", depth first, following
// links to folders; a folder reached a second time (a loop of links) is not walked again. What
// cannot be listed adds nothing.
void collect_jsonl_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

// The files sorted by last write (whole seconds), newest first and stable, cut to 120.
std::vector<std::filesystem::path> newest_session_files(std::vector<std::filesystem::path> files);

// Line breaks become blanks, white space is trimmed, and more than 120 characters are cut to 120
// followed by "…".
std::string normalize_session_title(std::string_view text);

// The key folders are compared by: "\" as "/", no trailing "/", lower case.
std::string normalize_cwd(std::string_view path);

// Keeps, in order, the sessions whose folder has this key.
void filter_sessions_by_cwd(std::vector<AgentSession>& sessions, const std::string& key);

// The sessions of "codex" or "claude" (any other agent: none), newest first; the error text when
// there is no home folder.
struct AgentSessionList {
  std::vector<AgentSession> sessions;
  std::optional<std::string> error;
};
AgentSessionList list_agent_sessions(const std::string& agent, const std::optional<std::string>& cwd,
                                     std::optional<std::uint64_t> limit);

// The list_agent_sessions row.
std::vector<CommandRow> agent_session_commands();

}  // namespace brivane
