// Finding the repositories of a space folder: the folder itself and its direct subfolders.
#include <algorithm>
#include <system_error>

#include "shell/app_data.hpp"
#include "workspace/git.hpp"

namespace brivane {

namespace {

// The last component of a path text, trailing separators aside.
std::string last_component(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  // "/srv/app/" has become "/srv/app" by now and gives "app"; "/" gives an empty name, as "." and
  // ".." do, and the caller picks a substitute.
  auto slash = text.rfind('/');
  auto name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return std::string(name);
}

}  // namespace

// A missing entry, a dangling link and a failed lookup all answer false, never an error.
bool has_git_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  auto status = std::filesystem::status(folder / ".git", ec);  // follows a link
  return !ec && (std::filesystem::is_directory(status) || std::filesystem::is_regular_file(status));
}

GitResult<std::vector<GitRepository>> git_find_repositories(const std::string& workdir) {
  using Result = GitResult<std::vector<GitRepository>>;
  std::error_code ec;
  if (workdir.empty() || !std::filesystem::is_directory(workdir, ec)) return Result::fail(git_text::kNoWorkspace);

  std::vector<GitRepository> found;
  if (has_git_dir(workdir)) {
    auto name = last_component(workdir);
    // Only the shown name is replaced; the path stays the caller's text.
    if (name.empty() || !valid_utf8(name)) name = "workspace";
    found.push_back({name, workdir, "."});
  }

  std::filesystem::directory_iterator it(workdir, ec);
  if (ec) return Result::fail(os_error_text(ec.value()));
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // Has its own error code, so an entry that cannot be examined is skipped alone and does not
    // fail the listing through the check after the loop.
    if (!it->is_directory(entry_ec) || entry_ec) continue;  // follows links
    if (has_git_dir(it->path())) names.push_back(it->path().filename().string());
  }
  // A failed step leaves the loop with the code set; a partly read folder is answered as an error,
  // not as a shorter list.
  if (ec) return Result::fail(os_error_text(ec.value()));
  std::sort(names.begin(), names.end());  // byte order: "B" before "a"

  std::string base = workdir.ends_with('/') ? workdir : workdir + "/";
  for (auto& name : names) {
    // Name and relative path must be valid text, while the path keeps the real bytes. Two such
    // folders both show as "repository" and differ only in their path.
    std::string shown = valid_utf8(name) ? name : "repository";
    found.push_back({shown, base + name, shown});
  }
  return found;
}

}  // namespace brivane
