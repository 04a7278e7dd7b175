// The ignore-aware walk, checked against real git on a table of rules and files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>

#include "memory/ignore_rules.hpp"
#include "memory/workspace_walk.hpp"
#include "support/temp_dir.hpp"
#include "memory_support.hpp"

using namespace brivane::memory;
using namespace brivane::testing;

namespace {

// A home and configuration folder of the test's own, so the user's git settings play no part.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.path() / "config/git");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  TempDir home_;
};

std::set<std::string> walked(const std::filesystem::path& root, bool with_git_dir = false) {
  std::set<std::string> out;
  walk_workspace(root, [&](WalkEntry&& e) {
    EXPECT_EQ(e.kind, WalkEntry::Kind::File) << e.path << ": " << e.error;
    if (with_git_dir || !(e.relative == ".git" || e.relative.starts_with(".git/"))) out.insert(e.relative);
  });
  return out;
}

std::set<std::string> git_untracked(const std::filesystem::path& dir) {
  std::istringstream in(sh(dir, "git ls-files -o --exclude-standard"));
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

}  // namespace

TEST(Wildmatch, GitPatterns) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.log", "a.log", true},        {"*.log", "d/a.log", false},     {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},     {"a/**/b", "a/xb", false},       {"**/foo", "foo", true},
      {"**/foo", "x/y/foo", true},     {"abc/**", "abc/x/y", true},     {"abc/**", "abc", false},
      {"a**b", "a/b", false},          {"a**b", "axxb", true},          {"?", "/", false},
      {"tmp[0-9].txt", "tmp5.txt", true}, {"tmp[!0-9].txt", "tmp5.txt", false}, {"[]]", "]", true},
      {"[[:digit:]]x", "7x", true},    {"\\#a", "#a", true},            {"*/b", "a/b", true},
      {"*/b", "a/c/b", false},         {"[a-", "a", false},             {"x[/]y", "x/y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildmatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Patterns whose matching by backtracking takes time exponential in their length: each runs here
// in steps of pattern times path (a backtracking matcher would not end within the suite's time).
TEST(Wildmatch, PatternsThatBacktrackingCannotFinish) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const struct {
    std::string pattern;
    std::string text;
    bool match;
  } cases[] = {
      {repeat("**/a/", 40) + "b", repeat("a/", 60) + "c", false},
      {repeat("**/a/", 40) + "b", repeat("a/", 60) + "b", true},
      {repeat("**/a/", 40) + "b", repeat("a/", 39) + "b", false},
      {repeat("a/**/", 40) + "z", repeat("a/", 80) + "y", false},
      {repeat("*a", 60) + "b", repeat("a", 200), false},
      {"**/" + repeat("*a*/", 30) + "x", repeat("aa/", 50) + "y", false},
      {"**/" + repeat("[a-c]*/", 30) + "x", repeat("b/", 50) + "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildmatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  // The same line in a .gitignore, matched against every path of a walk.
  TempDir tmp;
  write_file(tmp / ".ignore", repeat("**/a/", 40) + "b\n");
  write_file(tmp / (repeat("a/", 30) + "c.txt"), "x");
  EXPECT_EQ(walked(tmp.path()).size(), 2u);
}

TEST_F(WalkTest, MatchesGitOnATableOfRulesAndFiles) {
  TempDir tmp;
  auto repo = tmp.path() / "repo";
  std::filesystem::create_directories(repo);
  git_init(repo);
  write_file(repo / ".gitignore", "ws/from-parent.txt\n*.bak\n");
  write_file(repo / ".git/info/exclude", "excluded-by-info.txt\n");
  write_file(home_.path() / "config/git/ignore", "global-ignored.txt\n*.swp\n!wanted.swp\n");
  auto ws = repo / "ws";
  write_file(ws / ".gitignore",
             "# comment\n*.log\n!keep.log\nbuild-out/\n/anchored.txt\ndocs/**/*.tmp\n**/cache\na/**/z.txt\n"
             "tmp[0-9].txt\n\\#hash.txt\ntrailing.txt   \ndir-only/\n*.o\n!important.o\nfoo/*\n!foo/bar\n"
             "excluded-by-info.txt\n!excluded-by-info.txt\n**/ab*[c]\n");
  write_file(ws / "sub/.gitignore", "*.gen\n!root-wins.log\n/local-only.txt\n");
  const char* files[] = {
      "main.c", "x.log", "keep.log", "sub/y.log", "sub/root-wins.log", "build-out/a.js", "sub/build-out/b.js",
      "anchored.txt", "sub/anchored.txt", "docs/a/b/c.tmp", "docs/c.tmp", "docs/keep.md", "cache/x", "deep/er/cache/y",
      "a/z.txt", "a/q/r/z.txt", "a/q/z.txt.no", "tmp1.txt", "tmpx.txt", "#hash.txt", "trailing.txt", "dir-only",
      "x/dir-only/f", "m.o", "important.o", "foo/baz", "foo/bar", "sub/g.gen", "sub/local-only.txt",
      "local-only.txt", "from-parent.txt", "old.bak", "sub/old.bak", "excluded-by-info.txt",
      "global-ignored.txt", "sub/global-ignored.txt", "edit.swp", "wanted.swp", ".hidden/file", ".dotfile",
      "p/abx/abc", "p/abx/q",
  };
  for (auto f : files) write_file(ws / f, "x\n");

  auto want = git_untracked(ws);
  auto got = walked(ws);
  EXPECT_EQ(got, want);
  // Spot checks of the table itself, so a change in git would show too.
  for (auto f : {"keep.log", "sub/root-wins.log", "foo/bar", "important.o", "excluded-by-info.txt", "wanted.swp",
                 ".hidden/file", "dir-only", "sub/anchored.txt"})
    EXPECT_TRUE(got.count(f)) << f;
  for (auto f : {"x.log", "build-out/a.js", "docs/a/b/c.tmp", "a/q/r/z.txt", "from-parent.txt", "global-ignored.txt",
                 "old.bak", "sub/local-only.txt", "foo/baz", "x/dir-only/f", "p/abx/abc"})
    EXPECT_FALSE(got.count(f)) << f;
}

TEST_F(WalkTest, ConfiguredGlobalExcludesFileAndGitFolderContents) {
  TempDir tmp;
  git_init(tmp.path());
  write_file(home_.path() / "custom-ignore", "secret-notes/\n");
  write_file(home_.path() / "gitconfig", "[core]\n\texcludesFile = ~/custom-ignore\n");
  ::setenv("GIT_CONFIG_GLOBAL", (home_.path() / "gitconfig").c_str(), 1);
  write_file(home_.path() / "config/git/ignore", "a.txt\n");  // not used: core.excludesFile wins
  write_file(tmp / "secret-notes/n.md", "x");
  write_file(tmp / "a.txt", "x");
  auto got = walked(tmp.path(), true);
  EXPECT_EQ(got.count("secret-notes/n.md"), git_untracked(tmp.path()).count("secret-notes/n.md"));
  EXPECT_FALSE(got.count("secret-notes/n.md"));
  EXPECT_TRUE(got.count("a.txt"));
  EXPECT_TRUE(got.count(".git/HEAD")) << "the repository's own folder is walked";
}

TEST_F(WalkTest, DotIgnoreEverywhereGitRulesOnlyInsideRepositories) {
  TempDir tmp;
  // Not a repository: .gitignore and the global file do nothing, .ignore applies (also from above).
  write_file(home_.path() / "config/git/ignore", "*.md\n");
  write_file(tmp / ".ignore", "*.tmp\n");
  auto plain = tmp.path() / "plain";
  write_file(plain / ".gitignore", "*.txt\n");
  write_file(plain / "a.txt", "x");
  write_file(plain / "b.tmp", "x");
  write_file(plain / "c.md", "x");
  EXPECT_EQ(walked(plain), (std::set<std::string>{".gitignore", "a.txt", "c.md"}));

  // A repository below: its rules apply there, and .ignore beats .gitignore both ways.
  auto repo = plain / "nested";
  std::filesystem::create_directories(repo);
  git_init(repo);
  write_file(repo / ".gitignore", "*.log\n");
  write_file(repo / ".ignore", "!wanted.log\nunwanted.rs\n");
  for (auto f : {"x.log", "wanted.log", "unwanted.rs", "kept.rs", "n.md"}) write_file(repo / f, "x");
  auto got = walked(plain);
  for (auto f : {"nested/wanted.log", "nested/kept.rs", "nested/.gitignore", "nested/.ignore"})
    EXPECT_TRUE(got.count(f)) << f;
  for (auto f : {"nested/x.log", "nested/unwanted.rs", "nested/n.md"}) EXPECT_FALSE(got.count(f)) << f;
}

// Ignore and git files are read as git reads a working tree's: a link is not followed, a FIFO or
// device is not waited on, and a file too big to be rules is passed over. Each of these, taken as
// it was, hung the walk or read without end.
TEST_F(WalkTest, IgnoreAndGitFilesAreTakenOnlyAsSmallRegularFiles) {
  TempDir tmp;
  auto repo = tmp / "repo";
  std::filesystem::create_directories(repo);
  git_init(repo);
  write_file(tmp / "rules", "*.txt\n");
  // In-tree ignore files that are links: git leaves them out too.
  std::filesystem::create_symlink(tmp / "rules", repo / ".gitignore");
  write_file(repo / "sub/.gitignore", "*.md\n" + std::string(1 << 20, '#'));  // over the size limit
  std::vector<std::filesystem::path> fifos = {repo / "deep/.ignore", tmp / "fifo-excludes"};
  std::filesystem::create_directories(repo / "deep");
  for (const auto& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  write_file(tmp / "exclude-rules", "*.rs\n");
  std::filesystem::remove(repo / ".git/info/exclude");
  std::filesystem::create_symlink(tmp / "exclude-rules", repo / ".git/info/exclude");
  // The global excludes file is the user's own: a link to it is followed, a FIFO is not read.
  write_file(home_.path() / "gitconfig", "[core]\n\texcludesFile = " + (tmp / "fifo-excludes").string() + "\n");
  ::setenv("GIT_CONFIG_GLOBAL", (home_.path() / "gitconfig").c_str(), 1);

  // A linked working tree whose ".git" file and "commondir" lead to a FIFO.
  auto linked = tmp / "linked";
  auto gitdir = tmp / "linked-gitdir";
  std::filesystem::create_directories(gitdir / "info");
  write_file(gitdir / "info/exclude", "*.log\n");
  ASSERT_EQ(::mkfifo((gitdir / "commondir").c_str(), 0600), 0);
  fifos.push_back(gitdir / "commondir");
  write_file(linked / ".git", "gitdir: " + gitdir.string() + "\n");
  auto fifo_git = tmp / "fifo-git";
  std::filesystem::create_directories(fifo_git);
  ASSERT_EQ(::mkfifo((fifo_git / ".git").c_str(), 0600), 0);
  fifos.push_back(fifo_git / ".git");

  for (auto f : {"a.txt", "sub/b.md", "deep/c.txt", "deep/d.rs"}) write_file(repo / f, "x");
  for (auto f : {"e.log", "f.rs"}) write_file(linked / f, "x");
  write_file(fifo_git / "g.rs", "x");

  // A walk stuck on a FIFO is freed (its writer opened and closed) so that the test can fail.
  auto walk_all = [&] {
    std::set<std::string> out;
    for (auto dir : {repo, linked, fifo_git})
      for (const auto& rel : walked(dir)) out.insert(dir.filename().string() + "/" + rel);
    return out;
  };
  auto running = std::async(std::launch::async, walk_all);
  bool stuck = false;
  while (running.wait_for(std::chrono::seconds(stuck ? 0 : 20)) != std::future_status::ready) {
    stuck = true;
    for (const auto& f : fifos) {
      int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(stuck) << "the walk waited on a FIFO";
  auto got = running.get();
  for (auto f : {"repo/a.txt", "repo/sub/b.md", "repo/deep/c.txt", "repo/deep/d.rs", "linked/f.rs", "fifo-git/g.rs"})
    EXPECT_TRUE(got.count(f)) << f;
  EXPECT_FALSE(got.count("linked/e.log")) << "the .git file's folder gives the rules";
  // Where git itself can tell (without the FIFO, which git would wait on): it does not follow the
  // link of a .gitignore in the tree either.
  ::unsetenv("GIT_CONFIG_GLOBAL");
  for (const auto& rel : git_untracked(repo)) {
    if (rel != ".gitignore") {
      EXPECT_TRUE(got.count("repo/" + rel)) << rel;  // the link itself is no file
    }
  }
  EXPECT_TRUE(git_untracked(repo).count("a.txt"));
  ::setenv("GIT_CONFIG_GLOBAL", (home_.path() / "gitconfig").c_str(), 1);

  // A followed link of the user's global excludes file still counts.
  std::filesystem::remove(tmp / "fifo-excludes");
  std::filesystem::create_symlink(tmp / "rules", tmp / "fifo-excludes");
  EXPECT_FALSE(walked(repo).count("a.txt"));
}

TEST_F(WalkTest, ARelativeFolderIsWalkedAsItsAbsolutePath) {
  TempDir tmp;
  write_file(tmp / ".ignore", "*.tmp\n");
  write_file(tmp / "a/b/c.txt", "x");
  write_file(tmp / "a/b/d.tmp", "x");
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  auto got = walked("a/b");
  std::filesystem::current_path(before);
  EXPECT_EQ(got, (std::set<std::string>{"c.txt"}));
}

TEST_F(WalkTest, LinksAreNotFollowedAndUnreadableFoldersAreErrors) {
  TempDir tmp;
  write_file(tmp / "real/a.txt", "x");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link-dir");
  std::filesystem::create_symlink(tmp / "real/a.txt", tmp / "link-file");
  EXPECT_EQ(walked(tmp.path()), (std::set<std::string>{"real/a.txt"}));

  int errors = 0;
  walk_workspace(tmp / "missing", [&](WalkEntry&& e) {
    EXPECT_EQ(e.kind, WalkEntry::Kind::Error);
    EXPECT_EQ(e.error, "No such file or directory (os error 2)");
    ++errors;
  });
  EXPECT_EQ(errors, 1);
}
