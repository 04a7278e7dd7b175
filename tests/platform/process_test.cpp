// Programs started without a terminal: what the started program inherits, both streams read at
// once, bounds, start errors, and a long-running program read by threads and ended by signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace brivane;
using brivane::testing::TempDir;

namespace {

ProcessProgram shell(const std::string& script, std::optional<std::string> workdir = std::nullopt) {
  return {.path = "/bin/sh", .argv = {"sh", "-c", script}, .env = std::nullopt, .workdir = std::move(workdir)};
}

std::string read_to_end(ProcessPipe& pipe) {
  std::string text;
  std::uint8_t buf[8192];
  for (long n; (n = pipe.read(buf, sizeof buf)) > 0;) text.append(reinterpret_cast<char*>(buf), n);
  return text;
}

}  // namespace

TEST(Process, StartsCleanInItsOwnSessionAndFolder) {
  TempDir dir;
  // What the program runs in here must not pass on: an ignored SIGPIPE, a blocked SIGUSR1, an
  // inheritable descriptor.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC

  // The shell reads its own signal state first, with builtins only: while it waits for a command
  // of its own it may block signals for a moment, and a reader from outside could see that.
  auto run = run_process(shell(
      "while read -r k v; do case $k in SigIgn:|SigBlk:) printf '%s\\t%s\\n' \"$k\" \"$v\";; esac; done < /proc/$$/status;"
      "read -r sid_line < /proc/$$/stat; set -- ${sid_line##*)}; echo \"session=$4 pid=$$\";"
      "echo \"stdin=$(readlink /proc/$$/fd/0)\"; echo \"fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\";"
      "echo \"cwd=$(pwd -P)\"; echo err >&2",
      dir.path().string()));

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_EQ(run.start_error, 0);
  EXPECT_TRUE(run.succeeded());
  const std::string& out = run.output;
  auto field = [&](const std::string& key) {
    auto p = out.find(key);
    if (p == std::string::npos) return std::string("(missing)");
    p += key.size();
    return out.substr(p, out.find_first_of(" \n", p) - p);
  };
  EXPECT_EQ(field("session="), field("pid=")) << out;
  EXPECT_EQ(field("stdin="), "/dev/null");
  // 0, 1, 2 and the descriptor ls opens on the folder it lists.
  EXPECT_EQ(out.substr(out.find("fds=") + 4, 6), "0 1 2 ") << out;
  EXPECT_EQ(out.find("fds=0 1 2 3 4"), std::string::npos) << out;
  // Signals 1 to 31 at their defaults (glibc's spawn leaves its two internal real-time signals,
  // 32 and 33, ignored; every program's own C library installs their handlers again).
  auto mask = [&](const std::string& key) { return std::stoull(field(key + ":\t"), nullptr, 16); };
  EXPECT_EQ(mask("SigIgn") & 0x7fffffffULL, 0u) << out;
  EXPECT_EQ(mask("SigBlk"), 0u) << out;
  EXPECT_EQ(field("cwd="), std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(run.errors, "err\n");
}

TEST(Process, ReadsBothStreamsAtOnceWithinTheirBounds) {
  // 1 MiB of errors before any output: reading one stream after the other would never end.
  auto run = run_process(shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; printf done"),
                         {.output_max = SIZE_MAX, .errors_keep = 1000});
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(run.output, "done");
  EXPECT_EQ(run.errors, std::string(1000, 'e'));

  // Endless output past the bound: the program is ended and the first bytes kept.
  auto endless = run_process({.path = "yes", .argv = {"yes", "line"}}, {.output_max = 100000});
  EXPECT_TRUE(endless.output_over);
  EXPECT_EQ(endless.output.size(), 100000u);
  EXPECT_EQ(endless.output.substr(0, 10), "line\nline\n");
  EXPECT_TRUE(WIFSIGNALED(endless.status));
}

TEST(Process, StartErrorsAndTheProgramFile) {
  TempDir dir;
  std::ofstream(dir / "plain") << "not a program\n";
  struct Case {
    ProcessProgram program;
    int error;
  };
  Case cases[] = {
      {{.path = "no-such-program-here", .argv = {"no-such-program-here"}}, ENOENT},
      {shell("true", (dir / "gone").string()), ENOENT},
      {{.path = (dir / "plain").string(), .argv = {"plain"}}, EACCES},
  };
  for (const auto& c : cases) {
    auto run = run_process(c.program);
    EXPECT_EQ(run.start_error, c.error) << c.program.path;
  }

  // A program named like the one asked for, in the working folder, is not the one that runs.
  {
    std::ofstream fake(dir / "sh");
    fake << "#!/bin/sh\necho fake\n";
  }
  std::filesystem::permissions(dir / "sh", std::filesystem::perms::owner_all);
  auto run = run_process({.path = "sh", .argv = {"sh", "-c", "echo real"}, .workdir = dir.path().string()});
  EXPECT_EQ(run.output, "real\n");

  // The environment given is the whole environment.
  auto env = run_process({.path = "/usr/bin/env", .argv = {"env"}, .env = std::vector<std::string>{"ONLY=1"}});
  EXPECT_EQ(env.output, "ONLY=1\n");
}

TEST(Process, LongRunningProgramReadByThreadsAndEndedBySignal) {
  int error = 0;
  auto process = Process::start(shell("echo out; echo err >&2; exec sleep 30"), error);
  ASSERT_TRUE(process) << error;
  std::string out, err;
  std::thread out_reader([&] { out = read_to_end(*process->output()); });
  std::thread err_reader([&] { err = read_to_end(*process->errors()); });
  EXPECT_FALSE(process->try_wait());
  // A reader stops on request while the program still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  process->errors()->stop();
  err_reader.join();
  EXPECT_EQ(err, "err\n");

  EXPECT_TRUE(process->signal_group(SIGTERM));
  int status = process->wait();
  out_reader.join();
  EXPECT_EQ(out, "out\n");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(process->try_wait(), status);
  EXPECT_FALSE(process->signal_group(0));  // reaped: its id is no longer ours to signal
}

TEST(Process, DroppingARunningProgramEndsItsGroup) {
  int error = 0;
  pid_t pid = -1;
  {
    auto process = Process::start(shell("sleep 30 & sleep 30"), error);
    ASSERT_TRUE(process);
    pid = process->pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Neither the leader nor the background child of its group is left running (an orphan may
  // stay a zombie a moment until the system's first process reaps it).
  auto running_in_group = [pid] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) continue;
      std::istringstream rest(stat.substr(stat.rfind(')') + 1));
      std::string state;
      long ppid = 0, pgrp = 0;
      if (rest >> state >> ppid >> pgrp && pgrp == pid && state != "Z") ++count;
    }
    return count;
  };
  // SIGKILL is delivered, not awaited: give the orphan a moment to die.
  for (int i = 0; i < 200 && running_in_group() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(running_in_group(), 0);
}
