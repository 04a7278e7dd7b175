// The headless host: the program's core and command table without a window, for tests. One JSON
// call per line on stdin, answers, events and channel messages as JSON lines on stdout.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/allocator.hpp"
#include "platform/process_limits.hpp"
#include "capture/stt_sources.hpp"
#include "mcp/client_config.hpp"
#include "mcp/mcp_state.hpp"
#include "platform/channel.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/close.hpp"
#include "shell/dispatch.hpp"
#include "shell/startup.hpp"
#include "workspace/agent_usage.hpp"

namespace brivane {
namespace {

std::mutex out_mutex;

// One line made of the parts, written as they are (an event's payload may be megabytes).
void write_line_parts(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(out_mutex);
  for (auto part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_line(const std::string& line) { write_line_parts({line}); }

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class HostChannel : public Channel {
 public:
  explicit HostChannel(std::uint64_t id) : id_(id) {}
  // Writing to stdout blocks while the reader is behind: that is the host's flow control.
  bool send(const std::uint8_t* data, std::size_t size) override {
    write_line(nlohmann::json{{"channel", id_}, {"data", base64(data, size)}}.dump());
    return true;
  }

 private:
  std::uint64_t id_;
};

class HeadlessDesktop : public Desktop {
 public:
  void emit_event(const std::string& name, const std::string& payload_json) override {
    write_line_parts({"{\"event\":", nlohmann::json(name).dump(), ",\"payload\":", payload_json, "}"});
  }
  std::optional<std::string> eval_script(const std::string& label, const std::string&) override {
    return webview_not_found(label);
  }
  std::vector<std::string> webview_labels() override { return {}; }
  void show_main_window() override {}
  std::optional<std::string> open_url(const std::string&) override { return "No desktop to open URLs in"; }
};

int host_main(int argc, char** argv) {
  platform::tune_allocator();
  platform::raise_descriptor_limit();
  ::signal(SIGPIPE, SIG_IGN);
  // Requests are read through std::cin alone: without the sync to C's stdio, a line of a few
  // hundred kilobytes is read in large blocks instead of one character at a time.
  std::ios::sync_with_stdio(false);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Tests point the usage queries at their own loopback servers (this host is for tests only).
  use_test_usage_services_from_env();
  // ... and the speech downloads at theirs.
  if (auto error = apply_stt_sources_flag(argc, argv); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  HeadlessDesktop desktop;
  static App* running = nullptr;
  App app(desktop);
  running = &app;
  register_managed_states(app);
  // SIGTERM, SIGINT and SIGHUP close the host as the end of its input does.
  on_close_signals(+[](int) {
    close_app(*running);
    std::fflush(stdout);
    ::_exit(0);
  });
  // Tests of the MCP server read each new token from a file they name (this host is for tests only).
  if (const char* file = std::getenv("BRIVANE_TEST_TOKEN_FILE"); file && *file)
    write_token_file_on_start(app.state<McpServerState>(), file);
  // Tests of the agent tools' configuration shorten the time limit of a tool's command line.
  if (const char* ms = std::getenv("BRIVANE_TEST_CLI_TIME_LIMIT_MS"); ms && *ms)
    set_cli_time_limit(std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto call = nlohmann::json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      write_line(R"({"error":"bad request line"})");
      continue;
    }
    nlohmann::json id = call.value("id", nlohmann::json());
    Invocation inv;
    inv.name = call["cmd"].get<std::string>();
    inv.payload = call.contains("args") ? call["args"].dump() : "{}";
    // A test may give the arguments' exact text instead (a repeated key, text that is no JSON).
    if (auto text = call.find("argsText"); text != call.end() && text->is_string()) inv.payload = text->get<std::string>();
    inv.resolve_channel = [](std::uint64_t n) -> ChannelPtr { return std::make_shared<HostChannel>(n); };
    inv.respond = [id](bool ok, const std::string& json) {
      write_line_parts({"{\"id\":", id.dump(), ok ? ",\"ok\":" : ",\"err\":", json, "}"});
    };
    dispatch(app, std::move(inv));
  }
  // stdin closed: the normal close (the calls already queued finish, terminals and the MCP
  // server end), then leave without waiting for other background threads.
  close_app(app);
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace
}  // namespace brivane

int main(int argc, char** argv) { return brivane::host_main(argc, argv); }
