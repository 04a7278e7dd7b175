/*
 * Has the shell print its PATH between two markers and cuts it out of the captured output; a
 * failure at any step gives no value.
 */
#include "platform/login_path.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/process.hpp"

namespace brivane {

namespace {

// Start-up files may print greetings around it: the value is taken between two markers.
constexpr std::string_view kMark = "__brivane_path__";

}  // namespace

std::optional<std::string> login_shell_path(std::chrono::milliseconds limit) {
  const char* shell = std::getenv("SHELL");
  if (!shell || shell[0] != '/') return std::nullopt;
  // The double quotes let the shell itself expand $PATH. With /a:/b the output holds
  // __brivane_path__/a:/b__brivane_path__, after any greeting.
  std::string script = "printf '%s%s%s' '" + std::string(kMark) + "' \"$PATH\" '" + std::string(kMark) + "'";
  ProcessProgram program{shell, {shell, "-lic", script}};
  ProcessOutputLimits limits;
  limits.output_max = 256 * 1024;
  limits.drain_output = true;
  limits.errors_keep = 0;
  limits.keep_first_errors = true;
  limits.time_limit = limit;
  auto run = run_process(program, limits);
  if (run.start_error || run.timed_out) return std::nullopt;
  auto begin = run.output.find(kMark);
  if (begin == std::string::npos) return std::nullopt;
  begin += kMark.size();
  auto end = run.output.find(kMark, begin);
  // An empty PATH leaves the markers touching, so end equals begin.
  if (end == std::string::npos || end == begin) return std::nullopt;
  return run.output.substr(begin, end - begin);
}

}  // namespace brivane
