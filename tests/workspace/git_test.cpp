// The git commands on real git, in temporary repositories with a bare repository as remote,
// through the headless host; the parsers as tables.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "support/host_client.hpp"
#include "workspace/git.hpp"
#include "workspace/git_json.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;

namespace {

// Git of the tests' own set-up, with a name and no user or system configuration.
std::map<std::string, std::string> git_identity(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Tester"},
          {"GIT_AUTHOR_EMAIL", "tester@example.com"},
          {"GIT_COMMITTER_NAME", "Tester"},
          {"GIT_COMMITTER_EMAIL", "tester@example.com"}};
}

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    for (auto& [k, v] : git_identity(home())) ::setenv(k.c_str(), v.c_str(), 1);
    host_ = std::make_unique<HostProcess>(git_identity(home()));
  }

  fs::path home() const { return dir_ / "home"; }

  // Runs git in the folder for the test's set-up; fails the test when git fails.
  std::string git(const fs::path& folder, std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", folder.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_process({.path = "git", .argv = argv});
    EXPECT_TRUE(run.succeeded()) << args[0] << ": " << run.errors;
    return run.output;
  }

  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // A repository on branch main with one commit of a.txt.
  fs::path repo(const std::string& name = "repo") {
    auto path = dir_ / name;
    fs::create_directories(path);
    git(path, {"init", "-q", "-b", "main"});
    write(path / "a.txt", "one\n");
    git(path, {"add", "a.txt"});
    git(path, {"commit", "-q", "-m", "first"});
    return path;
  }

  Reply call(const std::string& cmd, Json args) { return host_->call(cmd, args, 30s); }
  Json ok(const std::string& cmd, Json args) {
    auto r = call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error();
    return r.value;
  }
  std::string fails(const std::string& cmd, Json args) {
    auto r = call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " answered " << r.value.dump();
    return r.error();
  }
  Json status(const fs::path& repo) { return ok("git_status", {{"workdir", repo.string()}}); }

  TempDir dir_;
  std::unique_ptr<HostProcess> host_;
};

Json file_entry(const std::string& path, Json original, const std::string& x, const std::string& y) {
  return {{"path", path}, {"originalPath", original}, {"indexStatus", x}, {"worktreeStatus", y}};
}

// A loopback server that answers every request with the given response, or never answers when
// it is empty. Closes its connections when it goes.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      if (response_.empty()) {
        clients_.push_back(c);  // held open, never answered
        continue;
      }
      char buf[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ssize_t ignored = ::write(c, response_.data(), response_.size());
      (void)ignored;
      ::close(c);
    }
  }
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;
  std::thread thread_;
};

}  // namespace

TEST(GitParsers, PorcelainPieces) {
  using std::string_literals::operator""s;
  struct Case {
    std::string output;
    std::vector<GitFileStatus> expected;
  };
  Case cases[] = {
      // A staged rename (new, then old) and an untracked file.
      {"R  new.txt\0old.txt\0?? a\0"s,
       {{"new.txt", "old.txt", "R", " "}, {"a", std::nullopt, "?", "?"}}},
      // A piece of three bytes has no path and is skipped.
      {"M \0 M b.txt\0"s, {{"b.txt", std::nullopt, " ", "M"}}},
      // A rename as the last piece has no original path.
      {" M c\0R  d"s, {{"c", std::nullopt, " ", "M"}, {"d", std::nullopt, "R", " "}}},
      // A code byte above 127 is the character of that code; bad UTF-8 in a path is replaced.
      {"\xE9M e\xFF\0"s, {{"e\xEF\xBF\xBD", std::nullopt, "\xC3\xA9", "M"}}},
      {""s, {}},
  };
  for (const auto& c : cases) {
    auto files = parse_porcelain(c.output);
    ASSERT_EQ(files.size(), c.expected.size()) << c.output;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].path, c.expected[i].path);
      EXPECT_EQ(files[i].original_path, c.expected[i].original_path);
      EXPECT_EQ(files[i].index_status, c.expected[i].index_status);
      EXPECT_EQ(files[i].worktree_status, c.expected[i].worktree_status);
    }
  }
}

TEST(GitParsers, BranchLines) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
    bool current;
  };
  Case cases[] = {{"main\t*", "main", true}, {"feature/x\t ", "feature/x", false},
                  {"no tab here", std::nullopt, false}, {"odd\t* ", "odd", true}, {"\t*", "", true}};
  for (const auto& c : cases) {
    auto branch = parse_branch_line(c.line);
    ASSERT_EQ(branch.has_value(), c.name.has_value()) << c.line;
    if (branch) {
      EXPECT_EQ(branch->name, *c.name);
      EXPECT_EQ(branch->current, c.current) << c.line;
    }
  }
}

TEST(GitRecords, KeysInTheRecordsOrder) {
  GitStatus status{true, "main", "origin/main", 2, 1, {{"n", "o", "R", " "}}};
  const char* expected =
      R"({"isRepository":true,"branch":"main","upstream":"origin/main","ahead":2,"behind":1,)"
      R"("files":[{"path":"n","originalPath":"o","indexStatus":"R","worktreeStatus":" "}]})";
  EXPECT_EQ(to_json(status).dump(), expected);
  EXPECT_EQ(to_json_text(status), expected);
  GitStatus none;
  none.files = {{"q\"\\\n", std::nullopt, "?", "?"}};
  EXPECT_EQ(nlohmann::json::parse(to_json_text(none)), nlohmann::json::parse(to_json(none).dump()));
  // The written text is the library's, byte for byte, whatever the names hold: every control
  // character, DEL, text beyond ASCII, and bytes that are not UTF-8.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  for (std::string name : {controls, std::string("a\x7f\"b\\c"), std::string("\xc3\xa9t\xc3\xa9 \xe2\x80\xae\xf0\x9f\x99\x82"),
                           std::string("bad \xff\xc3 end"), std::string()}) {
    GitStatus odd;
    odd.branch = name;
    odd.files = {{name, name, "?", "\xc3\x80"}};
    auto text = to_json(odd).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    EXPECT_EQ(to_json_text(odd), text);
    // The sorted record the agent tools print: the same as the record's text read back.
    EXPECT_EQ(to_sorted_json(odd).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              nlohmann::json::parse(text).dump());
  }
  EXPECT_EQ(to_json(std::vector<GitBranch>{{"b", false}}).dump(), R"([{"name":"b","current":false}])");
  EXPECT_EQ(to_json(GitRepository{"r", "/w/r", "r"}).dump(), R"({"name":"r","path":"/w/r","relativePath":"r"})");
}

TEST_F(GitTest, StatusOfRepositoriesInTheirStates) {
  // Not a repository, or no folder at all: a record, not an error; keys in the record's order.
  fs::create_directories(dir_ / "plain");
  for (auto folder : {dir_ / "plain", dir_ / "missing"}) {
    auto s = status(folder);
    EXPECT_EQ(s.dump(), R"({"ahead":0,"behind":0,"branch":null,"files":[],"isRepository":false,"upstream":null})");
  }
  auto r = repo();
  // Changed, staged, both, untracked inside an untracked folder, ignored.
  write(r / ".gitignore", "*.log\n");
  write(r / "a.txt", "one\ntwo\n");
  write(r / "b.txt", "b\n");
  git(r, {"add", "b.txt"});
  write(r / "b.txt", "b2\n");
  write(r / "new/deep/c.txt", "c\n");
  write(r / "x.log", "ignored\n");
  auto s = status(r);
  EXPECT_EQ(s["isRepository"], true);
  EXPECT_EQ(s["branch"], "main");
  EXPECT_EQ(s["upstream"], nullptr);
  Json files = s["files"];
  auto find = [&](const std::string& path) {
    for (auto& f : files)
      if (f["path"] == path) return f;
    return Json();
  };
  EXPECT_EQ(find("a.txt"), file_entry("a.txt", nullptr, " ", "M"));
  EXPECT_EQ(find("b.txt"), file_entry("b.txt", nullptr, "A", "M"));
  EXPECT_EQ(find("new/deep/c.txt"), file_entry("new/deep/c.txt", nullptr, "?", "?"));
  EXPECT_EQ(find("x.log"), Json());
  EXPECT_EQ(files.size(), 4u);  // and .gitignore

  // Detached HEAD.
  git(r, {"stash", "-q", "-u"});
  auto commit = git(r, {"rev-parse", "--short", "HEAD"});
  git(r, {"checkout", "-q", "--detach"});
  EXPECT_EQ(status(r)["branch"], "detached@" + commit.substr(0, commit.size() - 1));

  // A repository without a commit names its unborn branch.
  fs::create_directories(dir_ / "fresh");
  git(dir_ / "fresh", {"init", "-q", "-b", "trunk"});
  EXPECT_EQ(status(dir_ / "fresh")["branch"], "trunk");
}

TEST_F(GitTest, RemoteAheadBehindPullAndPush) {
  auto origin = dir_ / "origin.git";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  auto r = repo();
  git(r, {"remote", "add", "origin", origin.string()});
  git(r, {"push", "-q", "-u", "origin", "main"});
  auto other = dir_ / "other";
  git(dir_.path(), {"clone", "-q", origin.string(), other.string()});

  // Three commits only upstream, then one only here.
  for (int i = 0; i < 3; ++i) {
    write(other / "up.txt", std::to_string(i));
    git(other, {"add", "."});
    git(other, {"commit", "-q", "-m", "up"});
  }
  git(other, {"push", "-q"});
  git(r, {"fetch", "-q"});
  auto s = status(r);
  EXPECT_EQ(s["upstream"], "origin/main");
  EXPECT_EQ(s["behind"], 3);
  EXPECT_EQ(s["ahead"], 0);

  // Pull fast-forwards; push sends a local commit.
  ok("git_pull", {{"workdir", r.string()}});
  EXPECT_EQ(status(r)["behind"], 0);
  write(r / "mine.txt", "m");
  git(r, {"add", "."});
  git(r, {"commit", "-q", "-m", "mine"});
  EXPECT_EQ(status(r)["ahead"], 1);
  auto pushed = ok("git_push", {{"workdir", r.string()}});
  EXPECT_TRUE(pushed.is_string());
  EXPECT_EQ(status(r)["ahead"], 0);

  // Diverged: the pull fails with git's text and changes nothing.
  write(other / "theirs.txt", "t");
  git(other, {"pull", "-q"});
  git(other, {"add", "."});
  git(other, {"commit", "-q", "-m", "theirs"});
  git(other, {"push", "-q"});
  write(r / "ours.txt", "o");
  git(r, {"add", "."});
  git(r, {"commit", "-q", "-m", "ours"});
  auto head = git(r, {"rev-parse", "HEAD"});
  auto error = fails("git_pull", {{"workdir", r.string()}});
  EXPECT_NE(error.find("fast-forward"), std::string::npos) << error;
  EXPECT_EQ(git(r, {"rev-parse", "HEAD"}), head);
}

TEST_F(GitTest, StageUnstageDiffAndCommit) {
  auto r = repo();
  auto wd = r.string();
  write(r / "a.txt", "one\nchanged\n");
  write(r / "u.txt", "untracked\n");

  auto diff = ok("git_diff", {{"workdir", wd}, {"path", "a.txt"}, {"staged", false}}).get<std::string>();
  EXPECT_TRUE(diff.starts_with("diff --git a/a.txt b/a.txt")) << diff;
  EXPECT_TRUE(diff.ends_with("+changed")) << diff;
  EXPECT_EQ(ok("git_diff", {{"workdir", wd}, {"path", "u.txt"}, {"staged", false}}), "");
  EXPECT_EQ(ok("git_diff", {{"workdir", wd}, {"path", "nowhere.txt"}, {"staged", false}}), "");

  EXPECT_EQ(ok("git_stage", {{"workdir", wd}, {"path", "a.txt"}}), nullptr);
  EXPECT_EQ(ok("git_diff", {{"workdir", wd}, {"path", "a.txt"}, {"staged", false}}), "");
  EXPECT_NE(ok("git_diff", {{"workdir", wd}, {"path", "a.txt"}, {"staged", true}}).get<std::string>().find("+changed"),
            std::string::npos);
  ok("git_unstage", {{"workdir", wd}, {"path", "a.txt"}});
  EXPECT_EQ(status(r)["files"][0], file_entry("a.txt", nullptr, " ", "M"));

  // The user's colour and external diff settings do not reach the text.
  git(r, {"config", "color.ui", "always"});
  git(r, {"config", "diff.external", "/bin/echo"});
  EXPECT_EQ(ok("git_diff", {{"workdir", wd}, {"path", "a.txt"}, {"staged", false}}), diff);

  // Commit: the message trimmed, only what is staged.
  EXPECT_EQ(fails("git_commit", {{"workdir", wd}, {"message", " \n\t "}}), "Commit message cannot be empty");
  ok("git_stage", {{"workdir", wd}, {"path", "a.txt"}});
  auto report = ok("git_commit", {{"workdir", wd}, {"message", "  \n fix \n"}}).get<std::string>();
  EXPECT_NE(report.find("fix"), std::string::npos);
  EXPECT_EQ(git(r, {"log", "-1", "--format=%B"}), "fix\n\n");
  EXPECT_EQ(status(r)["files"][0], file_entry("u.txt", nullptr, "?", "?"));
  // Nothing staged: git's own refusal, from its output when its error stream is empty.
  EXPECT_FALSE(fails("git_commit", {{"workdir", wd}, {"message", "again"}}).empty());

  // Before the first commit, unstaging removes the path from the index and keeps the file.
  auto fresh = dir_ / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  write(fresh / "f.txt", "f");
  ok("git_stage", {{"workdir", fresh.string()}, {"path", "f.txt"}});
  ok("git_unstage", {{"workdir", fresh.string()}, {"path", "f.txt"}});
  EXPECT_EQ(status(fresh)["files"][0], file_entry("f.txt", nullptr, "?", "?"));
  EXPECT_TRUE(fs::exists(fresh / "f.txt"));
}

TEST_F(GitTest, BranchesAndHostileNamesAndPaths) {
  auto r = repo();
  auto wd = r.string();
  auto main_head = git(r, {"rev-parse", "main"});

  ok("git_create_branch", {{"workdir", wd}, {"branch", "  feature  "}});
  EXPECT_EQ(ok("git_list_branches", {{"workdir", wd}}),
            Json::parse(R"([{"name":"feature","current":true},{"name":"main","current":false}])"));
  write(r / "f.txt", "f");
  git(r, {"add", "."});
  git(r, {"commit", "-q", "-m", "feature work"});
  ok("git_switch_branch", {{"workdir", wd}, {"branch", "main"}});
  EXPECT_EQ(status(r)["branch"], "main");
  auto refusal = fails("git_delete_branch", {{"workdir", wd}, {"branch", "feature"}});
  EXPECT_NE(refusal.find("not fully merged"), std::string::npos) << refusal;

  // Names: each is one argument that git must never read as an option.
  struct NameCase {
    const char* command;
    std::string branch;
    std::string error;
  };
  NameCase names[] = {
      {"git_create_branch", "-Cmain", "Branch name cannot start with \"-\""},
      {"git_create_branch", " --orphan=x", "Branch name cannot start with \"-\""},
      {"git_switch_branch", "--discard-changes", "Branch name cannot start with \"-\""},
      {"git_delete_branch", "-D", "Branch name cannot start with \"-\""},
      {"git_switch_branch", "   ", "Branch name cannot be empty"},
  };
  git(r, {"switch", "-q", "feature"});
  for (const auto& c : names) EXPECT_EQ(fails(c.command, {{"workdir", wd}, {"branch", c.branch}}), c.error) << c.branch;
  EXPECT_EQ(git(r, {"rev-parse", "main"}), main_head);  // "-Cmain" did not reset main
  EXPECT_EQ(ok("git_list_branches", {{"workdir", wd}}).size(), 2u);

  // Paths are literal: the deleted "[ab].txt" stages alone, not a.txt and b.txt.
  write(r / "[ab].txt", "x");
  write(r / "b.txt", "b");
  git(r, {"add", "."});
  git(r, {"commit", "-q", "-m", "files"});
  fs::remove(r / "[ab].txt");
  write(r / "a.txt", "changed a\n");
  write(r / "b.txt", "changed b\n");
  ok("git_stage", {{"workdir", wd}, {"path", "[ab].txt"}});
  Json staged = Json::array();
  auto after = status(r);
  for (auto& f : after["files"])
    if (f["indexStatus"] != " " && f["indexStatus"] != "?") staged.push_back(f["path"]);
  EXPECT_EQ(staged, Json::array({"[ab].txt"})) << after.dump();

  // The diff of "app/[id]/page.tsx" is that file's only; ":/" is a file name, not the root.
  write(r / "app/[id]/page.tsx", "one\n");
  write(r / "app/i/page.tsx", "one\n");
  git(r, {"add", "."});
  git(r, {"commit", "-q", "-m", "pages"});
  write(r / "app/[id]/page.tsx", "two\n");
  write(r / "app/i/page.tsx", "two\n");
  auto page = ok("git_diff", {{"workdir", wd}, {"path", "app/[id]/page.tsx"}, {"staged", false}}).get<std::string>();
  EXPECT_NE(page.find("app/[id]/page.tsx"), std::string::npos);
  EXPECT_EQ(page.find("app/i/page.tsx"), std::string::npos) << page;
  EXPECT_EQ(ok("git_diff", {{"workdir", wd}, {"path", ":/"}, {"staged", false}}), "");
  // Folder paths still work, "." included.
  EXPECT_NE(ok("git_diff", {{"workdir", wd}, {"path", "app"}, {"staged", false}}).get<std::string>().find("app/i/page"),
            std::string::npos);
  ok("git_stage", {{"workdir", wd}, {"path", "."}});
  // A path outside the repository is git's error.
  EXPECT_NE(fails("git_stage", {{"workdir", wd}, {"path", "../x"}}).find("outside repository"), std::string::npos);
}

TEST_F(GitTest, RepositoryDiscovery) {
  auto space = dir_ / "space";
  fs::create_directories(space);
  git(space, {"init", "-q"});
  for (auto name : {"b", "A", "deep/inner", "c"}) {
    fs::create_directories(space / name);
    git(space / name, {"init", "-q"});
  }
  fs::remove_all(space / "c" / ".git");
  write(space / "c" / ".git", "gitdir: ../.git\n");  // a linked work tree's pointer file
  fs::create_directories(space / "nothing");
  fs::create_directory_symlink(space / "A", space / "link-to-A");
  write(space / "file.txt", "x");

  auto found = ok("git_find_repositories", {{"workdir", space.string()}});
  auto expect = Json::array();
  expect.push_back({{"name", "space"}, {"path", space.string()}, {"relativePath", "."}});
  for (auto name : {"A", "b", "c", "link-to-A"})
    expect.push_back({{"name", name}, {"path", (space / name).string()}, {"relativePath", name}});
  EXPECT_EQ(found, expect);
  // A trailing separator is not doubled.
  EXPECT_EQ(ok("git_find_repositories", {{"workdir", space.string() + "/"}})[1]["path"], space.string() + "/A");

  for (auto bad : {space / "file.txt", dir_ / "missing"})
    EXPECT_EQ(fails("git_find_repositories", {{"workdir", bad.string()}}), "Workspace directory does not exist");
  EXPECT_EQ(ok("git_find_repositories", {{"workdir", (space / "nothing").string()}}), Json::array());
}

TEST_F(GitTest, GitRunsAtTheFolderGivenWhateverTheEnvironmentSays) {
  auto r = repo();
  auto other = repo("other");
  write(other / "only-in-other.txt", "x");
  // Variables that would point git at another repository do not.
  HostProcess host(
      [&] {
        auto env = git_identity(home());
        env["GIT_DIR"] = (other / ".git").string();
        env["GIT_WORK_TREE"] = other.string();
        env["GIT_INDEX_FILE"] = (other / ".git" / "index").string();
        env["GIT_GLOB_PATHSPECS"] = "1";  // would clash with literal paths
        return env;
      }());
  auto s = host.call("git_status", {{"workdir", r.string()}});
  ASSERT_TRUE(s.ok) << s.error();
  EXPECT_EQ(s.value["files"], Json::array());
  EXPECT_TRUE(host.call("git_stage", {{"workdir", r.string()}, {"path", "a.txt"}}).ok);

  // Without git on the search path: the system's start error.
  HostProcess no_git({{"PATH", (dir_ / "empty").string()}});
  EXPECT_EQ(no_git.call("git_status", {{"workdir", r.string()}}).error(), "No such file or directory (os error 2)");
}

TEST_F(GitTest, ReadingCommandsLeaveTheIndexAlone) {
  // A file touched after the index was written: a plain "git status" would refresh the index
  // and write it back, holding index.lock meanwhile; status and the branch list must not. (git
  // diff still writes it when it can take the lock at once, whatever the variable says.)
  auto r = repo();
  auto index = r / ".git" / "index";
  auto written = fs::last_write_time(index);
  fs::last_write_time(r / "a.txt", written + std::chrono::seconds(5));
  status(r);
  ok("git_list_branches", {{"workdir", r.string()}});
  EXPECT_EQ(fs::last_write_time(index), written);
  git(r, {"status", "--porcelain"});  // the same file does make git itself write the index
  EXPECT_NE(fs::last_write_time(index), written);
}

TEST_F(GitTest, DiffBeyondItsBoundIsCut) {
  auto r = repo();
  // About 6 MiB of changed lines.
  std::string big;
  for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + " of a regenerated file\n";
  write(r / "big.txt", "");
  git(r, {"add", "."});
  git(r, {"commit", "-q", "-m", "empty big"});
  write(r / "big.txt", big);
  auto diff = ok("git_diff", {{"workdir", r.string()}, {"path", "big.txt"}, {"staged", false}}).get<std::string>();
  EXPECT_LE(diff.size(), kGitDiffMax);
  EXPECT_GT(diff.size(), kGitDiffMax - 100);
  const std::string tail = "\n\\ Diff truncated at 4 MiB";
  ASSERT_TRUE(diff.ends_with(tail));
  auto before = diff.substr(0, diff.size() - tail.size());
  EXPECT_TRUE(before.ends_with(" of a regenerated file")) << before.substr(before.size() - 40);
}

// A host started from a terminal: git must not ask there, and must fail at once instead.
TEST_F(GitTest, PushToAServerAskingForAPasswordFailsWithoutPrompting) {
  LoopbackServer server(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  auto r = repo();
  git(r, {"remote", "add", "origin", "http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git"});
  git(r, {"config", "branch.main.remote", "origin"});
  git(r, {"config", "branch.main.merge", "refs/heads/main"});

  int error = 0;
  auto pty = Pty::open(24, 80, error);
  ASSERT_TRUE(pty) << error;
  char name[128];
  ASSERT_EQ(::ptsname_r(pty->input_fd(), name, sizeof name), 0);
  HostProcess host(git_identity(home()), std::string(name));
  auto reply = host.call("git_push", {{"workdir", r.string()}}, 20s);
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error().find("terminal prompts disabled"), std::string::npos) << reply.error();
  EXPECT_GE(server.accepted(), 1);
}

// A remote that never answers holds its push, not the terminals or the store.
TEST_F(GitTest, CommandsAnswerWhileAPushWaitsOnTheNetwork) {
  LoopbackServer silent("");
  auto r = repo();
  git(r, {"remote", "add", "origin", "http://127.0.0.1:" + std::to_string(silent.port()) + "/repo.git"});
  git(r, {"config", "branch.main.remote", "origin"});
  git(r, {"config", "branch.main.merge", "refs/heads/main"});
  ASSERT_TRUE(call("create_pty", {{"id", "t"}, {"rows", 24}, {"cols", 80}, {"shell", "/bin/sh"},
                                  {"onData", {{"__channel", 1}}}})
                  .ok);

  int push = host_->send("git_push", {{"workdir", r.string()}});
  for (int i = 0; i < 200 && silent.accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.accepted(), 1);
  // The push is pending; the terminal, the store and other git calls answer meanwhile.
  EXPECT_TRUE(host_->call("write_pty", {{"id", "t"}, {"data", "echo typed\n"}}, 5s).ok);
  EXPECT_TRUE(host_->call("save_store", {{"key", "k"}, {"value", "1"}}, 5s).ok);
  EXPECT_TRUE(host_->call("git_status", {{"workdir", r.string()}}, 5s).ok);
  EXPECT_THROW(host_->wait_reply(push, 100ms), std::runtime_error);
}
