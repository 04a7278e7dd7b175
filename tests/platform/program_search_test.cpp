// Finding programs on a PATH, the login shell's PATH, and runs held to a time limit and bounded
// output.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/login_path.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using namespace brivane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brivane::testing::ScopedEnv;

namespace {

// Runs the program lookup, the login shell query and run_process against real scripts, links and
// folders laid out in a temporary folder. The lookup tests compare whole result lists, so order
// and omissions both count. The login shell tests swap SHELL for scripts that answer, hang or
// fail. The last two tests set limits on time and output, then read the run's flags, its kept text
// and the state of the processes it started.
ProcessProgram shell(const std::string& script) { return {.path = "/bin/sh", .argv = {"sh", "-c", script}}; }

}  // namespace

TEST(ProgramSearch, ListsEveryExecutableMatchInPathOrder) {
  TempDir dir;
  write_script(dir / "a/tool", "exit 0\n");
  write_file(dir / "b/tool", "not executable");
  fs::create_directories(dir / "c/tool");  // a folder of that name
  write_script(dir / "real/tool-1.2", "exit 0\n");
  fs::create_directories(dir / "d");
  fs::create_symlink(dir / "real/tool-1.2", dir / "d/tool");  // kept as the link
  write_script(dir / "e/tool", "exit 0\n");
  fs::create_directories(dir / "f");
  fs::create_symlink(dir / "missing", dir / "f/tool");  // dangling

  std::string list;
  // "f" goes before "e" so that the dangling link stands between two good matches: the search has
  // to step over it and still reach e/tool.
  for (auto sub : {"a", "b", "c", "d", "f", "e"}) list += (dir / sub).string() + ":";
  EXPECT_EQ(find_programs("tool", list, PathEntries::AbsoluteOnly),
            (std::vector<std::string>{(dir / "a/tool").string(), (dir / "d/tool").string(), (dir / "e/tool").string()}));
  // With the last argument true the search stops at its first match, a/tool.
  EXPECT_EQ(find_programs("tool", list, PathEntries::AbsoluteOnly, true),
            (std::vector<std::string>{(dir / "a/tool").string()}));
  // A name with a slash is not looked up at all, though a/tool does exist under the folder given.
  EXPECT_TRUE(find_programs("a/tool", dir.path().string(), PathEntries::All).empty());

  // Empty and relative entries name the current folder only where they are allowed to.
  auto cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder is removed.
  fs::current_path(dir.path());
  auto relative = find_programs("tool", "::a", PathEntries::AbsoluteOnly);
  // "e::a" means e, the current folder, then a. The current folder has no "tool", so two matches
  // remain, spelled relative just as their entries are.
  auto all = find_programs("tool", "e::a", PathEntries::All);
  fs::current_path(cwd);
  EXPECT_TRUE(relative.empty());
  EXPECT_EQ(all, (std::vector<std::string>{"e/tool", "a/tool"}));
}

TEST(ProgramSearch, LoginShellPath) {
  TempDir dir;
  // Surrounds the marked PATH with other lines and writes to the error stream as well; only the
  // text between the two markers may come back.
  write_script(dir / "greeting-shell",
                "echo \"args: $*\" >&2\necho 'Last login: today'\nprintf '__brivane_path__%s__brivane_path__\\n' "
                "'/opt/node/bin:/usr/bin'\necho bye\n");
  write_script(dir / "slow-shell", "sleep 30\n");
  write_script(dir / "failing-shell", "exit 1\n");
  {
    ScopedEnv shell_env("SHELL", (dir / "greeting-shell").string());
    EXPECT_EQ(login_shell_path(), "/opt/node/bin:/usr/bin");
  }
  {
    ScopedEnv shell_env("SHELL", (dir / "slow-shell").string());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(login_shell_path(300ms), std::nullopt);
    // The script sleeps for 30 seconds, so 10 leaves room for a slow machine and still proves that
    // the limit cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  // Three ways to get no answer: a shell that exits with 1, a SHELL that is not an absolute path,
  // and no SHELL at all.
  for (std::optional<std::string> shell : {std::optional<std::string>((dir / "failing-shell").string()),
                                           std::optional<std::string>("sh"), std::optional<std::string>()}) {
    ScopedEnv shell_env("SHELL", shell);
    EXPECT_EQ(login_shell_path(), std::nullopt) << shell.value_or("(unset)");
  }
}

TEST(ProgramSearch, RunsEndAtTheirTimeLimitWithTheirGroup) {
  TempDir dir;
  ProcessOutputLimits limits;
  limits.time_limit = 300ms;
  // The final "wait" keeps the shell itself alive until the limit strikes, and the file tells the
  // test which background process must end with it.
  auto run = run_process(shell("echo started; sleep 30 & echo $! > " + (dir / "pid").string() + "; wait"), limits);
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.succeeded());
  EXPECT_EQ(run.output, "started\n");
  auto pid = read_file(dir / "pid");
  bool gone = false;
  // Waits up to about 2 seconds. An empty stat means the process no longer exists; state Z means
  // it has died and only awaits reaping, which counts as gone too.
  for (int i = 0; i < 200 && !gone; ++i) {
    auto stat = read_file("/proc/" + std::string(pid.substr(0, pid.find('\n'))) + "/stat");
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);

  // A program that ended in time is not timed out, though what it left behind holds the pipes.
  run = run_process(shell("sleep 30 & echo done"), limits);
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(run.output, "done\n");
}

TEST(ProgramSearch, DrainedOutputKeepsOnlyTheStartOfEachStream) {
  ProcessOutputLimits limits;
  limits.output_max = 1000;
  limits.drain_output = true;
  limits.errors_keep = 10;
  limits.keep_first_errors = true;
  // The 30 million bytes go far past the 1000 kept. Had the run been ended at that bound, the
  // shell would never reach "exit 4", the code checked at the end.
  auto run = run_process(shell("echo first-error >&2; head -c 30000000 /dev/zero; echo later >&2; exit 4"), limits);
  EXPECT_EQ(run.output, std::string(1000, '\0'));
  EXPECT_TRUE(run.output_over);
  // Ten bytes of "first-error": the start of the stream is kept, not its end, where "later"
  // stands.
  EXPECT_EQ(run.errors, "first-erro");
  // Drained to the end: the program ran on and chose its own exit code.
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 4);
}
