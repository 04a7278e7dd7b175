#include "memory/workspace_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "memory/git_metadata.hpp"
#include "memory/ignore_rules.hpp"
#include "memory/text_utf8.hpp"
#include "shell/app_data.hpp"

namespace brivane::memory {

namespace {

// The largest ignore or git file taken in. git passes over a pattern file it finds too large; a
// real one holds at most some thousand lines, while every line of a huge one would cost memory
// and a match against every path of the walk.
constexpr off_t kMaxRulesFileBytes = 1 << 20;

enum class FinalLink { NotFollowed, Followed };

// An ignore or git file, taken only when it is a regular file of at most kMaxRulesFileBytes:
// opened without waiting (a FIFO or a device gives nothing) and, unless told, without following
// a link in its last component. Anything else counts as no file.
std::optional<std::string> read_rules_file(const std::string& path, FinalLink link = FinalLink::NotFollowed) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (link == FinalLink::NotFollowed) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRulesFileBytes) {
    // What the file held when it was opened; bytes added since are not read.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    out = std::move(text);
  }
  ::close(fd);
  return out;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The folder of the git data of a working tree folder: ".git" itself, or where a ".git" file
// points ("gitdir: ..."); for a linked worktree, its common folder.
std::optional<std::string> git_common_dir(const std::string& dir) {
  std::string dot_git = join(dir, ".git");
  struct stat st;
  if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
  std::string gitdir = dot_git;
  if (S_ISREG(st.st_mode)) {
    auto text = read_rules_file(dot_git);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    auto target = std::string(trim(std::string_view(*text).substr(7)));
    gitdir = target.starts_with("/") ? target : join(dir, target);
  }
  if (auto common = read_rules_file(join(gitdir, "commondir"))) {
    auto target = std::string(trim(*common));
    if (!target.empty()) gitdir = target.starts_with("/") ? target : join(gitdir, target);
  }
  return gitdir;
}

// The folder as an absolute path (the folders above it are walked up to "/").
std::string absolute_path(const std::filesystem::path& root) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(root, ec);
  return ec ? root.native() : abs.native();
}

std::string default_global_excludes() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return join(xdg, "git/ignore");
  const char* home = std::getenv("HOME");
  if (home && *home) return join(home, ".config/git/ignore");
  return {};
}

struct Frame {
  std::string dir;  // absolute, no trailing '/' except for "/"
  IgnoreRules dot_ignore;
  IgnoreRules git_ignore;
  IgnoreRules info_exclude;
  bool has_git = false;
  bool in_repo = false;
};

class Walker {
 public:
  Walker(const std::filesystem::path& root, const std::function<void(WalkEntry&&)>& visit)
      : root_(absolute_path(root)), visit_(visit) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  }

  void run() {
    build_ancestor_frames();
    walk_dir(root_, "");
  }

 private:
  void build_ancestor_frames() {
    // Every folder above the root, from "/" down to the root's parent.
    std::vector<std::string> dirs;
    std::string d = root_;
    while (d != "/" && !d.empty()) {
      auto slash = d.rfind('/');
      if (slash == std::string::npos) break;
      d = slash == 0 ? "/" : d.substr(0, slash);
      dirs.push_back(d);
    }
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
      Frame f;
      f.dir = *it;
      struct stat st;
      f.has_git = ::lstat(join(f.dir, ".git").c_str(), &st) == 0;
      load_frame(f, true, true);
      frames_.push_back(std::move(f));
    }
  }

  void load_frame(Frame& f, bool maybe_ignore, bool maybe_gitignore) {
    bool parent_in_repo = !frames_.empty() && frames_.back().in_repo;
    f.in_repo = parent_in_repo || f.has_git;
    if (maybe_ignore)
      if (auto text = read_rules_file(join(f.dir, ".ignore"))) f.dot_ignore = IgnoreRules::parse(*text);
    if (f.in_repo && maybe_gitignore)
      if (auto text = read_rules_file(join(f.dir, ".gitignore"))) f.git_ignore = IgnoreRules::parse(*text);
    if (f.has_git) {
      if (auto common = git_common_dir(f.dir))
        if (auto text = read_rules_file(join(*common, "info/exclude"))) f.info_exclude = IgnoreRules::parse(*text);
      load_global_excludes();
    }
  }

  void load_global_excludes() {
    if (global_loaded_) return;
    global_loaded_ = true;
    std::string path;
    if (auto configured = run_git(root_, {"config", "--path", "--get", "core.excludesFile"})) {
      path = std::string(trim(*configured));
    }
    if (path.empty()) path = default_global_excludes();
    if (path.empty()) return;
    // The user's own file, often a link into a folder of settings: its last link is followed.
    if (auto text = read_rules_file(path, FinalLink::Followed)) global_ = IgnoreRules::parse(*text);
  }

  static std::string_view relative_to(const std::string& path, const std::string& dir) {
    if (dir == "/") return std::string_view(path).substr(1);
    return std::string_view(path).substr(dir.size() + 1);
  }

  bool ignored(const std::string& path, bool is_dir) const {
    IgnoreMatch m_ignore = IgnoreMatch::None, m_git = IgnoreMatch::None;
    const Frame* repo = nullptr;
    for (size_t i = frames_.size(); i-- > 0;) {
      const Frame& f = frames_[i];
      if (m_ignore == IgnoreMatch::None && !f.dot_ignore.empty())
        m_ignore = f.dot_ignore.match(relative_to(path, f.dir), is_dir);
      if (!repo) {
        if (m_git == IgnoreMatch::None && f.in_repo && !f.git_ignore.empty())
          m_git = f.git_ignore.match(relative_to(path, f.dir), is_dir);
        if (f.has_git) repo = &f;
      }
      if (m_ignore != IgnoreMatch::None && repo) break;
    }
    if (m_ignore != IgnoreMatch::None) return m_ignore == IgnoreMatch::Ignore;
    if (m_git != IgnoreMatch::None) return m_git == IgnoreMatch::Ignore;
    if (!repo) return false;
    auto rel = relative_to(path, repo->dir);
    if (auto m = repo->info_exclude.match(rel, is_dir); m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    return global_.match(rel, is_dir) == IgnoreMatch::Ignore;
  }

  void walk_dir(const std::string& dir, const std::string& relative) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      visit_(WalkEntry{WalkEntry::Kind::Error, dir, relative, os_error_text(errno)});
      return;
    }
    struct Item {
      std::string name;
      unsigned char type;
    };
    std::vector<Item> items;
    bool has_git = false, has_ignore = false, has_gitignore = false;
    int fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (name == ".git") has_git = true;
      if (name == ".ignore") has_ignore = true;
      if (name == ".gitignore") has_gitignore = true;
      items.push_back({std::string(name), type});
    }
    ::closedir(d);

    Frame f;
    f.dir = dir;
    f.has_git = has_git;
    load_frame(f, has_ignore, has_gitignore);
    frames_.push_back(std::move(f));
    for (auto& item : items) {
      if (item.type != DT_REG && item.type != DT_DIR) continue;  // links and the rest
      std::string path = join(dir, item.name);
      bool is_dir = item.type == DT_DIR;
      if (ignored(path, is_dir)) continue;
      std::string rel = relative.empty() ? item.name : relative + "/" + item.name;
      if (is_dir) walk_dir(path, rel);
      else visit_(WalkEntry{WalkEntry::Kind::File, std::move(path), std::move(rel), {}});
    }
    frames_.pop_back();
  }

  std::string root_;
  const std::function<void(WalkEntry&&)>& visit_;
  std::vector<Frame> frames_;
  bool global_loaded_ = false;
  IgnoreRules global_;
};

}  // namespace

void walk_workspace(const std::filesystem::path& root, const std::function<void(WalkEntry&&)>& visit) {
  Walker(root, visit).run();
}

}  // namespace brivane::memory
