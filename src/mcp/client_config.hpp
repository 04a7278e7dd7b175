#pragma once
// Writing the MCP endpoint into the configuration of the agent command-line tools users run in
// the terminals, and telling whether each one's configuration names the current endpoint.
//
// Claude Code and Codex CLI are configured through their own command line, Gemini CLI and
// OpenCode by editing their JSON settings file (after a backup beside it), Droid only by hand,
// and Pi not at all.
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brivane {

enum class McpClientKind { Claude, Codex, OpenCode, Gemini, Droid, Pi };

struct McpClientSpec {
  const char* id;
  const char* label;
  const char* command;
  McpClientKind kind;
};

// The known tools, in the order of every answer.
const std::vector<McpClientSpec>& mcp_client_specs();

struct McpClientStatus {
  std::string id;
  std::string label;
  bool installed = false;
  bool supported = true;
  bool configured = false;
  std::optional<bool> success;  // none: not attempted
  std::string message;
};

// The list as JSON text, each record's keys in declared order.
std::string client_statuses_json(const std::vector<McpClientStatus>& statuses);

// Both walk the table in order, one tool after the other; they block.
std::vector<McpClientStatus> collect_client_statuses(const std::string& endpoint);
std::vector<McpClientStatus> configure_all_clients(const std::string& endpoint, const std::string& token);

// --- Finding and running a tool's program -----------------------------------------------------

// Finds the program of a command: the process's PATH first, then the PATH of the user's login
// shell (asked through `login_path` at most once, and only when needed). Only absolute PATH
// entries count. None when nowhere found.
std::optional<std::string> locate_cli(const std::string& command,
                                      const std::function<std::optional<std::string>()>& login_path);
// 0 "exe"/"com", 1 "cmd"/"bat", 2 "ps1", else 3: the preferred file of several matches.
int cli_script_kind(const std::filesystem::path& path);

struct CliResult {
  bool ok = false;
  std::string text;  // standard output (trimmed) on success, else the error sentence
};

// How long one run of a tool's command line may take; at the limit its process group is ended.
std::chrono::milliseconds cli_time_limit();
// For the test host only: a shorter limit.
void set_cli_time_limit(std::chrono::milliseconds limit);

// Runs the program directly with the arguments (no shell), standard input from /dev/null, the
// program's folder first on PATH, within cli_time_limit(); captured output is bounded.
CliResult run_cli(const std::string& path, const std::vector<std::string>& args);

// --- Configuration files ----------------------------------------------------------------------

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> gemini_settings_path();
std::optional<std::filesystem::path> opencode_config_path();

inline constexpr const char* kOpenCodeSchema = "https://opencode.ai/config.json";

bool is_client_configured(McpClientKind kind, const std::string& endpoint);
// An empty text on success, else the failure sentence.
std::string configure_client(const McpClientSpec& row, const std::string& path, const std::string& endpoint,
                             const std::string& token);

// True when the file's JSON holds, under section → "brivane" → field, exactly the endpoint.
bool json_config_has_url(const std::filesystem::path& path, const char* section, const char* field,
                         const std::string& endpoint);

struct JsonConfig {
  nlohmann::json value;  // an empty object for a missing file
  std::string error;     // empty on success
};
// Reads a settings file that is to be rewritten. A missing file is an empty object. A file that
// is not JSON, or whose values would not be written back unchanged (an integer beyond 64 bits, a
// number beyond the floating-point range, a repeated key), is refused with "Cannot safely update
// <path>: <reason>".
JsonConfig read_json_config(const std::filesystem::path& path);
// Backs the file up beside itself (name + ".brivane.bak"), then replaces it with the value as
// two-space JSON with sorted keys and a final line feed. Both are written whole, owner-only
// (0600); a link is written through to its target; folders made on the way are 0700.
std::string write_json_config(const std::filesystem::path& path, const nlohmann::json& value);

// The text with every occurrence of the secret hidden.
std::string mask_secret(std::string text, const std::string& secret);

}  // namespace brivane
