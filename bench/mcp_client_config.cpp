// Speed and memory of the agent tools' configuration through the headless host.
//
//   get_mcp_client_statuses with a ~/.claude.json of 1, 11 and 40 MB (the real tool keeps
//   per-project history there), against `jq -e .mcpServers.brivane.url` on the same file, in the
//   same run; goal: at most jq's time. The status also asks the login shell for its PATH (the
//   user's $SHELL, here /bin/bash) because some tools are not installed.
//   configure_mcp_clients with a tool whose command line writes 1 MB, 100 MB and 1 GB and fails
//   (its output is bounded at 64 KiB per stream): the host's peak RSS growth, measured after a
//   warm-up; goal: a few MB.
//
// Each timing is the best of five runs. Prints the load average: figures mean little on a busy machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "support/file_text.hpp"
#include "support/host_client.hpp"
#include "support/load_average.hpp"
#include "support/proc_status.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace brivane;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;

namespace {

// A ~/.claude.json of about `bytes`: per-project history, then the MCP entry.
void write_claude_json(const fs::path& file, std::size_t bytes, const std::string& endpoint) {
  std::ofstream out(file, std::ios::binary);
  out << "{\"numStartups\": 412, \"projects\": {";
  std::size_t written = 0;
  for (int p = 0; written < bytes; ++p) {
    std::string project = std::string(p ? "," : "") + "\"/home/user/src/project-" + std::to_string(p) +
                          "\": {\"allowedTools\": [], \"history\": [";
    for (int h = 0; h < 40; ++h) {
      project += std::string(h ? "," : "") + "{\"display\": \"refactor the parser of module " + std::to_string(h) +
                 " and keep the tests green \\u00e9\", \"pastedContents\": {}}";
    }
    project += "], \"lastCost\": 0.4182, \"lastDuration\": 123456}";
    out << project;
    written += project.size();
  }
  out << "}, \"mcpServers\": {\"brivane\": {\"type\": \"http\", \"url\": \"" << endpoint << "\"}}}";
}

double best_of_five(const std::function<bool()>& run) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

struct Setup {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path bin = dir / "bin";
  std::unique_ptr<HostProcess> host;
  std::string endpoint;
  explicit Setup(const std::string& claude_script) {
    fs::create_directories(home);
    write_script(bin / "claude", claude_script);
    host = std::make_unique<HostProcess>(std::map<std::string, std::string>{
        {"HOME", home.string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}, {"SHELL", "/bin/bash"}});
    endpoint = host->call("set_mcp_enabled", {{"enabled", true}}).value["endpoint"];
  }
};

}  // namespace

int main() {
  std::printf("load average %s\n", load_average().c_str());
  {
    Setup s("exit 0\n");
    std::printf("%-10s %14s %14s %8s\n", "claude.json", "status (ms)", "jq (ms)", "ratio");
    for (std::size_t mb : {1, 11, 40}) {
      auto file = s.home / ".claude.json";
      write_claude_json(file, mb << 20, s.endpoint);
      double status = best_of_five([&] {
        auto r = s.host->call("get_mcp_client_statuses", Json::object(), std::chrono::seconds(60));
        return r.ok && r.value[0]["configured"] == true;
      });
      double jq = best_of_five([&] {
        return run_process({.path = "jq", .argv = {"jq", "-e", ".mcpServers.brivane.url", file.string()}}).succeeded();
      });
      std::printf("%7.1f MB %14.1f %14.1f %8.2f %s\n", fs::file_size(file) / 1048576.0, status, jq, status / jq,
                  status <= jq ? "(goal met)" : "(goal missed)");
    }
  }
  // One host for every size, warmed up first: the server's worker threads and the blocking
  // pool's threads (each of the pool's threads once it has run a command) take their memory
  // first, whatever the command does.
  Setup s("[ \"$2\" = add ] || exit 0\nhead -c \"$(cat \"$HOME/size\")\" /dev/zero | tr '\\0' 'x'\nexit 1\n");
  auto configure = [&](long long bytes) {
    write_file(s.home / "size", std::to_string(bytes));
    auto r = s.host->call("configure_mcp_clients", Json::object(), std::chrono::seconds(120));
    return r.ok && r.value[0]["success"] == false;
  };
  for (int i = 0; i < 64; ++i) configure(1 << 20);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("\n%-12s %16s %16s\n", "CLI output", "peak RSS before", "peak RSS growth");
  for (long long mb : {1LL, 100LL, 1024LL}) {
    long before = status_kb(s.host->pid(), "VmHWM");
    bool failed_as_expected = configure(mb << 20);
    long after = status_kb(s.host->pid(), "VmHWM");
    std::printf("%9lld MB %13.1f MB %13.1f MB %s\n", mb, before / 1024.0, (after - before) / 1024.0,
                failed_as_expected ? "" : "(unexpected answer)");
  }
  return 0;
}
