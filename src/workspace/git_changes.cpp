// Diff, stage, unstage and commit.
#include <algorithm>

#include "shell/text_utf8.hpp"
#include "workspace/git.hpp"

namespace brivane {

namespace {

// A path is that path: never a glob ("[ab].txt", "app/[id]/page.tsx") or pathspec magic (":/").
const GitRunOptions kPaths{.literal_pathspecs = true};

}  // namespace

GitResult<std::string> git_diff(const std::string& workdir, const std::string& path, bool staged) {
  // The user's colour and external-diff settings must not change the text the viewer parses.
  std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff"};
  if (staged) args.emplace_back("--cached");
  args.emplace_back("--");
  args.push_back(path);
  GitRunOptions options{.no_optional_locks = true, .literal_pathspecs = true, .output_max = kGitDiffMax};
  auto out = git_command_output(workdir, args, options);
  if (!out.ok()) return GitResult<std::string>::fail(out.error());
  if (!out->output_over) {
    if (out->exit_code != 0) return GitResult<std::string>::fail(git_error_text(out->errors));
    return git_output_text(std::move(out->output));
  }
  // Too long to show: the whole lines that fit, then a line that says so, within the bound.
  std::string_view marker = git_text::kDiffTruncated;
  auto& head = out->output;
  head.resize(std::min(head.size(), kGitDiffMax - marker.size() - 1));
  auto last_line_end = head.rfind('\n');
  head.resize(last_line_end == std::string::npos ? 0 : last_line_end);
  std::string text = git_output_text(std::move(head));
  if (!text.empty()) text += '\n';
  text += marker;
  return text;
}

GitDone git_stage(const std::string& workdir, const std::string& path) {
  auto out = run_git(workdir, {"add", "--", path}, kPaths);
  if (!out.ok()) return GitDone::fail(out.error());
  return std::monostate{};
}

GitDone git_unstage(const std::string& workdir, const std::string& path) {
  auto head = git_command_output(workdir, {"rev-parse", "--verify", "HEAD"});
  if (!head.ok()) return GitDone::fail(head.error());
  auto out = head->exit_code == 0 ? run_git(workdir, {"restore", "--staged", "--", path}, kPaths)
                                  : run_git(workdir, {"rm", "--cached", "--quiet", "--", path}, kPaths);
  if (!out.ok()) return GitDone::fail(out.error());
  return std::monostate{};
}

GitResult<std::string> git_commit(const std::string& workdir, const std::string& message) {
  auto trimmed = trim(message);
  if (trimmed.empty()) return GitResult<std::string>::fail(git_text::kEmptyMessage);
  return run_git(workdir, {"commit", "-m", std::string(trimmed)});
}

}  // namespace brivane
