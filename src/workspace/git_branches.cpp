// Local branches: listing, create, switch, delete.
#include "shell/text_utf8.hpp"
#include "workspace/git.hpp"

namespace brivane {

namespace {

// The trimmed name, or why git must not run: a name is one argument after the subcommand, so one
// that starts with "-" would be taken as an option ("-Cmain" resets main, "--orphan=x").
GitResult<std::string> branch_name(const std::string& branch) {
  auto name = trim(branch);
  if (name.empty()) return GitResult<std::string>::fail(git_text::kEmptyBranch);
  if (name.front() == '-') return GitResult<std::string>::fail(git_text::kDashBranch);
  return std::string(name);
}

GitDone run_with_branch(const std::string& workdir, std::vector<std::string> args, const std::string& branch) {
  auto name = branch_name(branch);
  if (!name.ok()) return GitDone::fail(name.error());
  args.push_back(name.value());
  auto out = run_git(workdir, args);
  if (!out.ok()) return GitDone::fail(out.error());
  return std::monostate{};
}

}  // namespace

std::optional<GitBranch> parse_branch_line(std::string_view line) {
  auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  return GitBranch{std::string(line.substr(0, tab)), trim(line.substr(tab + 1)) == "*"};
}

GitResult<std::vector<GitBranch>> git_list_branches(const std::string& workdir) {
  using Result = GitResult<std::vector<GitBranch>>;
  auto out = git_command_output(workdir, {"for-each-ref", "--format=%(refname:short)%09%(HEAD)", "refs/heads/"},
                                {.no_optional_locks = true});
  if (!out.ok()) return Result::fail(out.error());
  if (out->exit_code != 0) return Result::fail(git_error_text(out->errors));
  // Lines of the output as git wrote it: trimming the whole text first would take the tab and
  // blank that end the last line when that branch is not the current one, and lose the branch.
  std::string text = lossy_utf8(out->output);
  std::vector<GitBranch> branches;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto branch = parse_branch_line(line)) branches.push_back(std::move(*branch));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return branches;
}

GitDone git_create_branch(const std::string& workdir, const std::string& branch) {
  return run_with_branch(workdir, {"switch", "-c"}, branch);
}

GitDone git_switch_branch(const std::string& workdir, const std::string& branch) {
  return run_with_branch(workdir, {"switch"}, branch);
}

GitDone git_delete_branch(const std::string& workdir, const std::string& branch) {
  return run_with_branch(workdir, {"branch", "-d"}, branch);
}

}  // namespace brivane
