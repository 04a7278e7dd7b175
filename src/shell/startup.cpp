/*
 * Brings up the program's background parts. register_managed_states fills the App's state table,
 * and setup_app then works on that same App: it starts the Discord presence, copies the built-in
 * skills on a detached thread and, when the switch file says so, starts the MCP server and keeps
 * its handle in the registered McpServerState, so registration has to come first. A server that
 * does not start is handed back to the caller as text, while a thread that cannot be created ends
 * the process on the spot.
 */
#include "shell/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "capture/screenshot_state.hpp"
#include "capture/stt_state.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"
#include "memory/memory_registry.hpp"
#include "shell/app.hpp"
#include "shell/app_data.hpp"
#include "shell/discord_presence.hpp"
#include "workspace/agent_skills.hpp"
#include "workspace/process_manager.hpp"
#include "workspace/pty_manager.hpp"

namespace brivane {

void register_managed_states(App& app) {
  auto& s = app.states();
  s.manage(std::make_shared<PtyManager>());
  s.manage(std::make_shared<ScreenshotState>());
  s.manage(std::make_shared<ProcessManager>());
  s.manage(std::make_shared<McpServerState>());
  s.manage(std::make_shared<ApprovalBroker>());
  s.manage(std::make_shared<MemoryRegistry>());
  s.manage(std::make_shared<SttManager>());
}

bool mcp_enabled_at_start() {
  auto dir = app_data_dir();
  if (!dir.ok()) return false;
  std::string text;
  // read_whole_file answers with an error text, so empty means it worked. A missing or unreadable
  // file, or one that is not UTF-8, counts as switched off.
  if (!read_whole_file(dir.path / "mcp-enabled.dat", text).empty() || !valid_utf8(text)) return false;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // Trims by index: "true\n" ends with b = 0 and e = 4 and passes, while a file of blanks ends
  // with b equal to e and gives false.
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.compare(b, e - b, "true") == 0 && e - b == 4;
}

void exit_fatally(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _exit runs no exit handlers and flushes no stdio buffers, so buffered output would be lost
  // without this.
  std::fflush(nullptr);
  ::_exit(101);
}

std::optional<std::string> setup_app(App& app) {
  start_discord_presence();
  // The shipped skills are copied beside the rest of the start-up, on a thread nobody waits for.
  try {
    // The lambda captures nothing, so the thread does not depend on how long app lives.
    std::thread([] { install_builtin_skills(); }).detach();
  } catch (const std::system_error& e) {
    exit_fatally(std::string("failed to spawn thread: ") + e.what());
  }
  if (mcp_enabled_at_start()) {
    auto started = start_mcp_server(app);
    if (!started.handle) return started.error;
    auto& state = app.state<McpServerState>();
    std::lock_guard lock(state.mutex);
    state.keep(std::move(*started.handle));
  }
  return std::nullopt;
}

}  // namespace brivane
