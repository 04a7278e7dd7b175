#pragma once
// Running the git program: one run with both streams kept, the same with the error rule applied,
// and the environment every run gets. Shared by the git commands, the agent git and health tools
// and the code memory; nothing here keeps state between calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brivane {

// A value, or the text of why there is none.
template <class T>
class GitResult {
 public:
  struct Failure {
    std::string text;
  };
  GitResult(T value) : v_(std::move(value)) {}
  GitResult(Failure failure) : v_(std::move(failure)) {}
  static GitResult fail(std::string text) { return GitResult(Failure{std::move(text)}); }

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Failure> v_;
};

// Success without a value, or the failure's text.
using GitDone = GitResult<std::monostate>;

// What a run sets in git's environment beyond the common rules.
struct GitRunOptions {
  // GIT_OPTIONAL_LOCKS=0: a reading run never holds the index lock against another git.
  bool no_optional_locks = false;
  // GIT_LITERAL_PATHSPECS=1: a path argument names that path, never a pattern or magic.
  bool literal_pathspecs = false;
  // Standard output beyond this ends the run (git is stopped); the first bytes are kept.
  std::size_t output_max = SIZE_MAX;
};

struct GitCommandOutput {
  int exit_code = 0;         // -1 when git ended by a signal
  std::string output;        // standard output bytes
  std::string errors;        // standard error bytes, the last 64 KiB
  bool output_over = false;  // more than `output_max` came
};

// The most of git's error output a run keeps: its end, where git says what went wrong.
inline constexpr std::size_t kGitErrorsKept = 64 * 1024;

// git -C <folder> <args...>; the failure is the system's text of a failed start.
GitResult<GitCommandOutput> git_command_output(const std::string& folder, const std::vector<std::string>& args,
                                               const GitRunOptions& options = {});

// git_command_output, then `git_run_text` of its outcome.
GitResult<std::string> run_git(const std::string& folder, const std::vector<std::string>& args,
                               const GitRunOptions& options = {});

// A run's outcome as run_git answers it: a failed start gives its text, a non-zero exit
// `git_error_text` of the error bytes, success the standard output as text (invalid UTF-8
// replaced), trimmed.
GitResult<std::string> git_run_text(GitResult<GitCommandOutput> run);

// Output bytes as text (invalid UTF-8 replaced), trimmed at both ends; valid text is trimmed in
// place, without a copy (a diff may be megabytes).
std::string git_output_text(std::string bytes);

// Git's error bytes as text, trimmed; "Git command failed" when nothing is left.
std::string git_error_text(std::string_view errors);

// The environment of a run: the program's own, with GIT_TERMINAL_PROMPT=0, without the variables
// that would point git at another repository than the folder after -C, plus what the options set.
std::vector<std::string> git_environment(const GitRunOptions& options = {});

}  // namespace brivane
