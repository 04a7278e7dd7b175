// The MCP switch and status commands, the answer to an approval request, and the agent tools'
// configuration.
#include <filesystem>
#include <mutex>

#include "mcp/client_config.hpp"

#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/command_groups.hpp"

namespace brivane {

namespace {

// McpServerInfo: enabled, running, endpoint.
Json server_info(bool enabled, const std::optional<McpServerHandle>& handle) {
  return Json{{"enabled", enabled},
              {"running", handle.has_value()},
              {"endpoint", handle ? Json(handle->endpoint()) : Json(nullptr)}};
}

// Writes "mcp-enabled.dat"; the error text, or an empty text.
std::string write_choice(bool enabled) {
  auto dir = app_data_dir();
  if (!dir.ok()) return dir.error;
  if (auto err = create_app_dirs(dir.path); !err.empty()) return err;
  return write_file_atomic(dir.path / "mcp-enabled.dat", enabled ? "true" : "false", kPrivateFile);
}

Answer set_mcp_enabled(App& app, const Args& a) {
  bool enabled = a.flag("enabled");
  auto& state = app.state<McpServerState>();
  // Held to the end: the start, the file and the answer are one step for every other reader.
  std::lock_guard lock(state.mutex);
  if (!enabled) {
    if (state.handle) {
      state.handle->server->stop();
      state.handle.reset();
    }
  }
  bool started_now = false;
  if (enabled && !state.handle) {
    auto started = start_mcp_server(app);
    if (!started.handle) return Answer::fail(started.error);
    state.keep(std::move(*started.handle));
    started_now = true;
  }

  auto error = write_choice(enabled);
  if (!error.empty()) {
    // A start the choice could not be kept for is taken back: a failed switch leaves the server
    // as it was, instead of answering a failure while it runs.
    if (started_now) {
      state.handle->server->stop();
      state.handle.reset();
    }
    return Answer::fail(error);
  }
  return Answer::ok(server_info(enabled, state.handle));
}

Answer get_mcp_server_info(App& app, const Args&) {
  auto& state = app.state<McpServerState>();
  std::lock_guard lock(state.mutex);
  return Answer::ok(server_info(state.handle.has_value(), state.handle));
}

Answer resolve_mcp_approval(App& app, const Args& a) {
  return Answer::ok(app.state<ApprovalBroker>().resolve(a.text("id"), a.flag("approved")));
}

// The running server's endpoint and token, or nothing when it is off.
std::optional<std::pair<std::string, std::string>> running_server(App& app) {
  auto& state = app.state<McpServerState>();
  std::lock_guard lock(state.mutex);
  if (!state.handle) return std::nullopt;
  return std::make_pair(state.handle->endpoint(), state.handle->token);
}

constexpr const char* kNotRunning = "MCP server is not running";

// Both run on the blocking pool: they start programs and read files that may be large.
Answer get_mcp_client_statuses(App& app, const Args&) {
  auto server = running_server(app);
  if (!server) return Answer::fail(kNotRunning);
  try {
    return Answer::ok_text(client_statuses_json(collect_client_statuses(server->first)));
  } catch (const std::exception& e) {
    return Answer::fail(mask_secret(e.what(), server->second));
  }
}

Answer configure_mcp_clients(App& app, const Args&) {
  // One run at a time: two would run the same tool's command lines and write the same files at once.
  static std::mutex runs;
  std::lock_guard one_at_a_time(runs);
  auto server = running_server(app);
  if (!server) return Answer::fail(kNotRunning);
  try {
    return Answer::ok_text(client_statuses_json(configure_all_clients(server->first, server->second)));
  } catch (const std::exception& e) {
    return Answer::fail(mask_secret(e.what(), server->second));
  }
}

}  // namespace

std::vector<CommandRow> mcp_commands() {
  using K = ArgKind;
  return {
      {"set_mcp_enabled", Mode::Sync, {{"enabled", K::Flag}}, set_mcp_enabled},
      {"get_mcp_server_info", Mode::Sync, {}, get_mcp_server_info},
      {"resolve_mcp_approval", Mode::Sync, {{"id", K::Text}, {"approved", K::Flag}}, resolve_mcp_approval},
      {"get_mcp_client_statuses", Mode::Blocking, {}, get_mcp_client_statuses},
      {"configure_mcp_clients", Mode::Blocking, {}, configure_mcp_clients},
  };
}

}  // namespace brivane
