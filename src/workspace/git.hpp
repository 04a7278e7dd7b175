#pragma once
// The git records and the bodies of the git commands: plain functions of a folder and their
// arguments, called by the command rows and by the agent git and health tools alike. Each runs
// the git program (git_run.hpp) to its end before it returns (git_status runs its reading
// runs side by side) and keeps nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/git_run.hpp"

namespace brivane {

struct GitFileStatus {
  std::string path;                          // relative to the repository root, "/" separators
  std::optional<std::string> original_path;  // the path before a rename or copy
  std::string index_status;                  // porcelain code X, one character
  std::string worktree_status;               // porcelain code Y, one character
};

struct GitStatus {
  bool is_repository = false;
  std::optional<std::string> branch;    // short name, "detached@<commit>", or none
  std::optional<std::string> upstream;  // e.g. "origin/main"
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<GitFileStatus> files;  // in git's order
};

struct GitBranch {
  std::string name;
  bool current = false;
};

struct GitRepository {
  std::string name;           // the folder's own name
  std::string path;           // the caller's text, joined with the subfolder's name
  std::string relative_path;  // "." for the space folder itself, else `name`
};

// The error texts of the bodies themselves.
namespace git_text {
inline constexpr const char* kEmptyMessage = "Commit message cannot be empty";
inline constexpr const char* kEmptyBranch = "Branch name cannot be empty";
inline constexpr const char* kDashBranch = "Branch name cannot start with \"-\"";
inline constexpr const char* kNoWorkspace = "Workspace directory does not exist";
inline constexpr const char* kDiffTruncated = "\\ Diff truncated at 4 MiB";
}  // namespace git_text

// The most of a diff answered; beyond it git is stopped and the text cut at a line end.
inline constexpr std::size_t kGitDiffMax = 4 * 1024 * 1024;

// The argument lists of pull and push, run through `run_git` by the commands and the agent tool.
inline const std::vector<std::string> kGitPullArgs = {"pull", "--ff-only"};
inline const std::vector<std::string> kGitPushArgs = {"push"};

GitResult<GitStatus> git_status(const std::string& workdir);
// The entries of `status --porcelain=v1 -z` output, in its order.
std::vector<GitFileStatus> parse_porcelain(std::string_view output);

GitResult<std::string> git_diff(const std::string& workdir, const std::string& path, bool staged);
GitDone git_stage(const std::string& workdir, const std::string& path);
GitDone git_unstage(const std::string& workdir, const std::string& path);
GitResult<std::string> git_commit(const std::string& workdir, const std::string& message);

GitResult<std::vector<GitBranch>> git_list_branches(const std::string& workdir);
// One line of the branch listing ("<name>\t<HEAD mark>"); nothing for a line without a tab.
std::optional<GitBranch> parse_branch_line(std::string_view line);
GitDone git_create_branch(const std::string& workdir, const std::string& branch);
GitDone git_switch_branch(const std::string& workdir, const std::string& branch);
GitDone git_delete_branch(const std::string& workdir, const std::string& branch);

// The space folder itself when it holds ".git", then its direct subfolders that do, by name.
GitResult<std::vector<GitRepository>> git_find_repositories(const std::string& workdir);
// The folder holds ".git" as a folder or a file (linked work trees, submodules); a link counts
// only when its target exists.
bool has_git_dir(const std::filesystem::path& folder);

}  // namespace brivane
