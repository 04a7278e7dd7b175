/*
 * Starts git as a child process and turns its outcome into a value or an error text.
 * git_command_output builds the arguments and the environment and hands back the raw outcome,
 * whatever the exit code; git_run_text then applies the error rule, and run_git is the two in a
 * row. Callers that need the exit code or the untrimmed bytes stop after the first step. The one
 * thing kept between runs is the set of repository variable names, filled when the first
 * environment is built.
 */
#include "workspace/git_run.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <set>

#include "platform/process.hpp"
#include "shell/app_data.hpp"
#include "shell/text_utf8.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace brivane {

namespace {

// The variables that tie git to a repository other than the one -C names. Git lists them itself
// (rev-parse --local-env-vars); this is that list as of git 2.39, used also when the list cannot
// be read.
const char* const kRepositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",
};

// Set by us on every run, or in conflict with what a run sets: any value of the program's own is dropped.
const char* const kSetByRuns[] = {
    "GIT_TERMINAL_PROMPT", "GIT_OPTIONAL_LOCKS", "GIT_LITERAL_PATHSPECS",
};

// Git refuses literal pathspecs together with any of these.
const char* const kOtherPathspecModes[] = {"GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"};

const std::set<std::string>& repository_variables() {
  // Filled once; threads that arrive during the first call wait for it, so runs side by side share
  // one lookup.
  static const std::set<std::string> names = [] {
    std::set<std::string> set(std::begin(kRepositoryVariables), std::end(kRepositoryVariables));
    // Calls run_process directly: git_command_output would build an environment, which asks for
    // this very set while it is still being initialised. Git's answer only adds to the built-in
    // names, so a failed run leaves those in force.
    auto run = run_process({.path = "git", .argv = {"git", "rev-parse", "--local-env-vars"}},
                           {.output_max = 64 * 1024, .errors_keep = 4096});
    if (run.succeeded()) {
      std::string_view rest = run.output;
      while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (!line.empty()) set.emplace(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
    return set;
  }();
  return names;
}

bool listed(std::string_view name, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* n) { return name == n; });
}

// A git ended by a signal has no exit code; -1 makes it count as failed wherever the code is
// compared with 0.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::vector<std::string> git_environment(const GitRunOptions& options) {
  const auto& repository = repository_variables();
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    auto name = entry.substr(0, entry.find('='));
    // Variables outside git's own prefix pass untouched, and so do git settings in none of the
    // lists.
    if (name.starts_with("GIT_")) {
      if (repository.count(std::string(name))) continue;
      // Dropped even when this run does not set them, so an inherited GIT_OPTIONAL_LOCKS=0 does
      // not reach a run that left the option off. It also avoids two entries of one name.
      if (listed(name, std::begin(kSetByRuns), std::end(kSetByRuns))) continue;
      if (options.literal_pathspecs && listed(name, std::begin(kOtherPathspecModes), std::end(kOtherPathspecModes)))
        continue;
    }
    env.emplace_back(entry);
  }
  // Without this git could wait for a user name or password at a terminal.
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  if (options.no_optional_locks) env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  if (options.literal_pathspecs) env.emplace_back("GIT_LITERAL_PATHSPECS=1");
  return env;
}

GitResult<GitCommandOutput> git_command_output(const std::string& folder, const std::vector<std::string>& args,
                                               const GitRunOptions& options) {
  ProcessProgram program{.path = "git", .argv = {"git", "-C", folder}, .env = git_environment(options)};
  program.argv.insert(program.argv.end(), args.begin(), args.end());
  auto run = run_process(program, {.output_max = options.output_max, .errors_keep = kGitErrorsKept});
  if (run.start_error) return GitResult<GitCommandOutput>::fail(os_error_text(run.start_error));
  // A non-zero exit is still a value here. With output_over set git was stopped early, so callers
  // have to look at that flag before they judge the exit code, as git_diff does.
  return GitCommandOutput{exit_code_of(run.status), std::move(run.output), std::move(run.errors), run.output_over};
}

std::string git_output_text(std::string bytes) {
  if (!valid_utf8(bytes)) bytes = lossy_utf8(bytes);
  auto kept = trim(bytes);
  // The kept part is a view into the same buffer, so its offset is taken before the buffer
  // changes. For "  ok\n" it is 2: the text is cut to 4 bytes, then loses its first 2.
  auto start = static_cast<std::size_t>(kept.data() - bytes.data());
  bytes.resize(start + kept.size());
  bytes.erase(0, start);
  return bytes;
}

std::string git_error_text(std::string_view errors) {
  // The trimmed view points into a temporary, so it is copied to a string within the same
  // statement.
  auto text = std::string(trim(lossy_utf8(errors)));
  return text.empty() ? "Git command failed" : text;
}

GitResult<std::string> git_run_text(GitResult<GitCommandOutput> run) {
  if (!run.ok()) return GitResult<std::string>::fail(run.error());
  if (run->exit_code != 0) return GitResult<std::string>::fail(git_error_text(run->errors));
  return git_output_text(std::move(run->output));
}

GitResult<std::string> run_git(const std::string& folder, const std::vector<std::string>& args,
                               const GitRunOptions& options) {
  return git_run_text(git_command_output(folder, args, options));
}

}  // namespace brivane
