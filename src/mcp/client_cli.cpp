// Finding an agent tool's program and running its command line.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>

#include "mcp/client_config.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "shell/app_data.hpp"
#include "shell/text_utf8.hpp"

extern char** environ;

namespace brivane {

namespace {

// Atomic because it can be set while other threads run command lines.
std::atomic<long long> g_time_limit_ms{60'000};

// Each stream keeps this much of its start: enough for any message, bounded for any flood.
constexpr std::size_t kKeptOutput = 64 * 1024;
constexpr std::size_t kMessageChars = 800;

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The first `count` characters (code points) of the text.
std::string first_chars(const std::string& text, std::size_t count) {
  // decode_utf8() moves `i` past one character each time, so the cut never falls inside a
  // multi-byte character.
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) decode_utf8(text, i);
  return text.substr(0, i);
}

// This process's environment with PATH led by `folder`.
std::vector<std::string> env_with_path_first(const std::string& folder) {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  for (char** e = environ; *e; ++e) {
    // The old entry is left out so that the new environment holds a single PATH. With folder
    // /opt/x/bin and PATH /usr/bin, the result is PATH=/opt/x/bin:/usr/bin.
    if (std::string_view(*e).starts_with("PATH=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("PATH=" + folder + (path ? ":" + std::string(path) : std::string()));
  return env;
}

// 60000 gives "60 seconds", 1000 "1 second" and 1500 "1500 milliseconds".
std::string seconds_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) {
    auto s = ms / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
  }
  return std::to_string(ms) + " milliseconds";
}

}  // namespace

std::chrono::milliseconds cli_time_limit() { return std::chrono::milliseconds(g_time_limit_ms.load()); }
void set_cli_time_limit(std::chrono::milliseconds limit) { g_time_limit_ms = limit.count(); }

// A rank in which the lower number is preferred by locate_cli(); case does not matter, so ".CMD"
// is 1. A name without an extension gets 3.
int cli_script_kind(const std::filesystem::path& path) {
  auto ext = lower(path.extension().string());
  if (ext == ".exe" || ext == ".com") return 0;
  if (ext == ".cmd" || ext == ".bat") return 1;
  if (ext == ".ps1") return 2;
  return 3;
}

std::optional<std::string> locate_cli(const std::string& command,
                                      const std::function<std::optional<std::string>()>& login_path) {
  std::vector<std::string> found;
  if (const char* path = std::getenv("PATH")) found = find_programs(command, path, PathEntries::AbsoluteOnly);
  // The login PATH is asked for only when this process's own PATH has no match.
  if (found.empty() && login_path) {
    if (auto more = login_path()) found = find_programs(command, *more, PathEntries::AbsoluteOnly);
  }
  if (found.empty()) return std::nullopt;
  // The first listed wins a tie.
  std::size_t best = 0;
  // If "tool" (3) comes before "tool.exe" (0), the second is chosen.
  for (std::size_t i = 1; i < found.size(); ++i)
    if (cli_script_kind(found[i]) < cli_script_kind(found[best])) best = i;
  return found[best];
}

CliResult run_cli(const std::string& path, const std::vector<std::string>& args) {
  ProcessProgram program{path};
  program.argv.push_back(path);
  program.argv.insert(program.argv.end(), args.begin(), args.end());
  auto folder = std::filesystem::path(path).parent_path();
  // The program's own folder leads PATH, so that a script started through env finds an interpreter
  // installed beside it.
  if (!folder.empty()) program.env = env_with_path_first(folder.string());

  ProcessOutputLimits limits;
  limits.output_max = kKeptOutput;
  limits.drain_output = true;
  limits.errors_keep = kKeptOutput;
  limits.keep_first_errors = true;
  limits.time_limit = cli_time_limit();
  auto run = run_process(program, limits);

  // Checked first: a program that never started has no exit status to read.
  if (run.start_error) return {false, os_error_text(run.start_error)};
  if (run.timed_out) {
    auto name = std::filesystem::path(path).filename().string();
    return {false, name + " did not finish within " + seconds_text(cli_time_limit()) + " and was stopped"};
  }
  if (run.succeeded()) return {true, std::string(trim(lossy_utf8(run.output)))};
  std::string text(trim(lossy_utf8(run.errors)));
  // Standard error explains a failure best; standard output is used only when that is blank.
  if (text.empty()) text = trim(lossy_utf8(run.output));
  if (!text.empty()) return {false, first_chars(text, kMessageChars)};
  // The signal is tested first because WEXITSTATUS has a meaning only for a process that exited by
  // itself.
  if (WIFSIGNALED(run.status)) return {false, "Command exited with signal: " + std::to_string(WTERMSIG(run.status))};
  return {false, "Command exited with exit code: " + std::to_string(WEXITSTATUS(run.status))};
}

}  // namespace brivane
