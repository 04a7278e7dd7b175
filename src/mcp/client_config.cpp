// The known agent tools, their statuses, and connecting each one to the endpoint.
#include "mcp/client_config.hpp"

#include "platform/login_path.hpp"

namespace brivane {

using Json = nlohmann::json;

namespace {

// Walks a fixed table of agent tools and produces one status record per tool, either by inspecting
// its configuration or by writing the endpoint into it. Both public walks share walk_clients,
// which finds the program, settles the not-installed and Pi cases itself and hands the other rows
// to a callback. When connecting, the callback goes through configure_client, which runs the
// tool's own command line, edits a JSON file or answers with a fixed sentence. Failure travels as
// a non-empty text, and the token is masked in it before it reaches a status.
constexpr const char* kNotInstalled = "CLI is not installed or not available on PATH.";
constexpr const char* kSkipped = "Skipped because the CLI is not installed.";
constexpr const char* kNoMcp = "This CLI does not expose built-in MCP configuration.";
constexpr const char* kConnected = "Connected to the current brivane MCP endpoint.";
constexpr const char* kReady = "Ready to connect.";
constexpr const char* kConfigured = "Connected. Restart an existing agent session to load the tools.";
constexpr const char* kDroid =
    "Droid's MCP CLI cannot configure the required Authorization header automatically. Configure this "
    "authenticated endpoint manually.";

// The login shell's PATH, asked at most once for a whole walk of the table.
class LoginPath {
 public:
  std::optional<std::string> operator()() {
    if (!asked_) {
      // Set before the lookup, so an answer of "none" is remembered as well; value_ alone could
      // not tell "not asked yet" from "asked, nothing found".
      asked_ = true;
      value_ = login_shell_path();
    }
    return value_;
  }

 private:
  bool asked_ = false;
  std::optional<std::string> value_;
};

McpClientStatus base_status(const McpClientSpec& row) {
  McpClientStatus s;
  s.id = row.id;
  s.label = row.label;
  s.supported = row.kind != McpClientKind::Pi;
  return s;
}

// The object under `key`, created when absent; a failure text when it holds something else.
std::string object_under(Json& parent, const char* key, const std::filesystem::path& path, Json*& out) {
  // The parent must already be an object (or null): emplace throws on other JSON types, so callers
  // check is_object() first.
  auto it = parent.find(key);
  if (it == parent.end()) it = parent.emplace(key, Json::object()).first;
  // A value of another type is refused, not overwritten: with "mcp": [] the user's file stays as
  // it is.
  if (!it->is_object()) return std::string(key) + " in " + path.string() + " must be an object";
  out = &*it;
  return {};
}

std::string configure_opencode(const std::string& endpoint, const std::string& token) {
  auto path = opencode_config_path();
  if (!path) return "Cannot locate the OpenCode config directory";
  auto jsonc = std::filesystem::path(*path).replace_extension(".jsonc");
  std::error_code ec;
  // Refuses only when the .jsonc file stands alone; if opencode.json exists too, that one is
  // edited. File system errors land in ec instead of being thrown.
  if (std::filesystem::exists(jsonc, ec) && !std::filesystem::exists(*path, ec))
    return jsonc.string() + " uses JSONC. Add brivane manually to preserve its comments.";
  // From here to the final write only the copy in memory changes, so each early return leaves the
  // file on disk untouched.
  auto config = read_json_config(*path);
  if (!config.error.empty()) return config.error;
  if (!config.value.is_object()) return path->string() + " must contain a JSON object";
  if (!config.value.contains("$schema")) config.value["$schema"] = kOpenCodeSchema;
  // The "brivane" entry is replaced as a whole, so no old endpoint or header survives in it, while
  // other servers under "mcp" are kept.
  Json* mcp = nullptr;
  if (auto err = object_under(config.value, "mcp", *path, mcp); !err.empty()) return err;
  (*mcp)["brivane"] = Json{{"type", "remote"},
                           {"url", endpoint},
                           {"enabled", true},
                           {"headers", Json{{"Authorization", "Bearer " + token}}}};
  // A plain "permission": "allow" is not an object and ends the update here, before the new "mcp"
  // entry has reached the disk.
  Json* permission = nullptr;
  if (auto err = object_under(config.value, "permission", *path, permission); !err.empty()) return err;
  (*permission)["brivane_*"] = "ask";
  return write_json_config(*path, config.value);
}

std::string configure_gemini(const std::string& endpoint, const std::string& token) {
  auto path = gemini_settings_path();
  if (!path) return "Cannot locate the Gemini config directory";
  Json entry{{"httpUrl", endpoint}, {"trust", false}, {"headers", Json{{"Authorization", "Bearer " + token}}}};
  auto config = read_json_config(*path);
  if (!config.error.empty()) return config.error;
  if (!config.value.is_object()) return path->string() + " must contain a JSON object";
  Json* servers = nullptr;
  if (auto err = object_under(config.value, "mcpServers", *path, servers); !err.empty()) return err;
  (*servers)["brivane"] = std::move(entry);
  return write_json_config(*path, config.value);
}

}  // namespace

const std::vector<McpClientSpec>& mcp_client_specs() {
  static const std::vector<McpClientSpec> specs = {
      {"claude", "Claude Code", "claude", McpClientKind::Claude},
      {"codex", "Codex CLI", "codex", McpClientKind::Codex},
      {"opencode", "OpenCode", "opencode", McpClientKind::OpenCode},
      {"gemini", "Gemini CLI", "gemini", McpClientKind::Gemini},
      {"droid", "Droid", "droid", McpClientKind::Droid},
      {"pi", "Pi", "pi", McpClientKind::Pi},
  };
  return specs;
}

std::string client_statuses_json(const std::vector<McpClientStatus>& statuses) {
  // ordered_json keeps insertion order, where plain json would sort the keys and put "configured"
  // first. An empty `success` becomes null, which keeps "not attempted" apart from false.
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : statuses) {
    list.push_back({{"id", s.id},
                    {"label", s.label},
                    {"installed", s.installed},
                    {"supported", s.supported},
                    {"configured", s.configured},
                    {"success", s.success ? nlohmann::ordered_json(*s.success) : nlohmann::ordered_json(nullptr)},
                    {"message", s.message}});
  }
  return list.dump();
}

std::string configure_client(const McpClientSpec& row, const std::string& path, const std::string& endpoint,
                             const std::string& token) {
  switch (row.kind) {
    case McpClientKind::Claude: {
      // The result is not checked, since a first setup has nothing to remove; the add alone
      // decides success.
      run_cli(path, {"mcp", "remove", "--scope", "user", "brivane"});
      auto added = run_cli(path, {"mcp", "add", "--transport", "http", "--scope", "user", "brivane", endpoint,
                                  "--header", "Authorization: Bearer " + token});
      return added.ok ? std::string() : added.text;
    }
    case McpClientKind::Codex: {
      run_cli(path, {"mcp", "remove", "brivane"});
      // Codex is given the name of an environment variable, not the token itself, so `token` plays
      // no part in this case.
      auto added = run_cli(path, {"mcp", "add", "brivane", "--url", endpoint, "--bearer-token-env-var",
                                  "BRIVANE_MCP_TOKEN"});
      return added.ok ? std::string() : added.text;
    }
    case McpClientKind::OpenCode: return configure_opencode(endpoint, token);
    case McpClientKind::Gemini: return configure_gemini(endpoint, token);
    case McpClientKind::Droid: return kDroid;
    case McpClientKind::Pi: return kNoMcp;
  }
  return kNoMcp;
}

namespace {

// Walks the table in order; `located` fills the row of an installed tool that can be configured.
template <typename Located>
std::vector<McpClientStatus> walk_clients(const char* not_installed, Located located) {
  LoginPath login;
  std::vector<McpClientStatus> out;
  for (const auto& row : mcp_client_specs()) {
    auto s = base_status(row);
    // std::ref matters: a std::function built from `login` itself would hold a copy for each row,
    // and the remembered answer would be lost between rows.
    auto path = locate_cli(row.command, std::ref(login));
    s.installed = path.has_value();
    // The order counts: a missing Pi is reported as not installed, an installed one as having no
    // MCP configuration. Neither reaches the callback, so `success` stays empty.
    if (!path) s.message = not_installed;
    else if (row.kind == McpClientKind::Pi) s.message = kNoMcp;
    else located(row, *path, s);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<McpClientStatus> collect_client_statuses(const std::string& endpoint) {
  return walk_clients(kNotInstalled, [&](const McpClientSpec& row, const std::string&, McpClientStatus& s) {
    // `success` is left empty here, because looking at a configuration attempts nothing.
    s.configured = is_client_configured(row.kind, endpoint);
    s.message = s.configured ? kConnected : kReady;
  });
}

std::vector<McpClientStatus> configure_all_clients(const std::string& endpoint, const std::string& token) {
  return walk_clients(kSkipped, [&](const McpClientSpec& row, const std::string& path, McpClientStatus& s) {
    auto err = configure_client(row, path, endpoint, token);
    s.success = err.empty();
    // A failed attempt can still find the tool connected: Droid always fails here, yet reports
    // configured when its file already names the endpoint.
    s.configured = err.empty() || is_client_configured(row.kind, endpoint);
    // Error text from a command line may repeat its arguments, and Claude's include the token,
    // hence the masking.
    s.message = err.empty() ? kConfigured : mask_secret(err, token);
  });
}

}  // namespace brivane
