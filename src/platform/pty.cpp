#include "platform/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

#include "platform/process_limits.hpp"

namespace brivane {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The session id of a living process from /proc/<pid>/stat; -1 for a zombie (nothing to signal)
// or when it cannot be read.
pid_t session_of(const char* pid_text) {
  std::ifstream in(std::string("/proc/") + pid_text + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  auto close_paren = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close_paren + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  if (!(rest >> state >> ppid >> pgrp >> session) || state == "Z") return -1;
  return static_cast<pid_t>(session);
}

// Sends the signal to every process of the session; answers how many there were. The session
// id stays reserved while any of its processes lives, so no stranger can be hit.
int signal_session(pid_t session, int signo) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    // Without /proc at least the leader's own process group is reached.
    return ::kill(-session, signo) == 0 ? 1 : 0;
  }
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (session_of(e->d_name) != session) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    if (::kill(pid, signo) == 0) ++count;
  }
  ::closedir(proc);
  return count;
}

struct ChildFailure {
  int error;
};

// In the forked child: tells the parent why the start failed, and leaves.
[[noreturn]] void child_failed(int report, int error) {
  ChildFailure f{error};
  ssize_t ignored = ::write(report, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

// In the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void run_child(int slave, int report, const char* path, char* const* argv, char* const* envp,
                            const char* workdir) {
  auto fail = [report](int error) { child_failed(report, error); };
  // The parent may block or ignore signals (SIGPIPE is ignored): the shell starts clean.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) fail(errno);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail(errno);
  for (int target = 0; target <= 2; ++target)
    if (::dup2(slave, target) < 0) fail(errno);  // dup2 leaves the new descriptor inheritable
  if (workdir && ::chdir(workdir) < 0) fail(errno);
  // Whatever another thread opened without close-on-exec does not reach the shell either.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  platform::restore_descriptor_limit();
  ::execve(path, argv, envp);
  child_failed(report, errno);
}

}  // namespace

long PtyOutput::read(std::uint8_t* data, std::size_t size) {
  for (;;) {
    Wait w = wait_readable();
    if (w == Wait::stopped) return 0;
    if (w == Wait::failed) return -1;
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd_, data + got, size - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // 0 or EIO: the far side is closed by everyone, the end of the output (after what was
      // taken, which goes first). Any other error ends the output too, as an error.
      if (got > 0) break;
      return n == 0 || errno == EIO ? 0 : -1;
    }
    if (got > 0) return static_cast<long>(got);
  }
}

std::unique_ptr<Pty> Pty::open(std::uint16_t rows, std::uint16_t cols, int& error) {
  // posix_openpt rather than openpty: the descriptors are close-on-exec from their first moment,
  // so a fork on another thread never carries them into a stranger.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = errno;
    return nullptr;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    error = errno;
    ::close(master);
    return nullptr;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = errno;
    ::close(master);
    return nullptr;
  }
  std::unique_ptr<Pty> pty(new Pty(master, slave));
  if (int err = pty->resize(rows, cols)) {
    error = err;
    return nullptr;
  }
  int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0) {
    error = errno;
    return nullptr;
  }
  return pty;
}

Pty::~Pty() {
  terminate();
  close_fd(slave_);
  close_fd(master_);
}

int Pty::spawn(const PtyProgram& program) {
  if (child_ > 0 || slave_ < 0) return EBUSY;
  // Everything the child needs is built here, before the fork.
  std::vector<char*> argv;
  for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.path.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : program.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* workdir = program.workdir ? program.workdir->c_str() : nullptr;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (pid == 0) run_child(slave_, report[1], program.path.c_str(), argv.data(), envp.data(), workdir);

  ::close(report[1]);
  ChildFailure failure{0};
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failure.error ? failure.error : ECHILD;
  }
  // The pipe closed on exec: the program runs. Only it holds the far side from now on.
  child_ = pid;
  close_fd(slave_);
  return 0;
}

long Pty::write_some(const std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::write(master_, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

int Pty::resize(std::uint16_t rows, std::uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  return ::ioctl(master_, TIOCSWINSZ, &size) == 0 ? 0 : errno;
}

std::shared_ptr<PtyOutput> Pty::output(int& error) {
  int fd = ::fcntl(master_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<PtyOutput>(fd, stop);
}

void Pty::terminate(std::chrono::milliseconds grace) {
  if (child_ <= 0) return;
  pid_t session = child_;
  bool reaped = false;
  auto reap = [&](int flags) {
    if (reaped) return;
    pid_t r;
    do {
      r = ::waitpid(session, nullptr, flags);
    } while (r < 0 && errno == EINTR);
    if (r == session || (r < 0 && errno == ECHILD)) reaped = true;
  };
  // SIGHUP is what a closing terminal sends (an interactive shell ignores SIGTERM); SIGCONT
  // wakes stopped jobs so they see both.
  signal_session(session, SIGHUP);
  signal_session(session, SIGTERM);
  signal_session(session, SIGCONT);
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    reap(WNOHANG);
    if (reaped && signal_session(session, 0) == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      signal_session(session, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reap(0);
  child_ = -1;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> find_programs(const std::string& name, std::string_view path_list, PathEntries entries,
                                       bool first_only) {
  std::vector<std::string> found;
  if (name.empty() || name.find('/') != std::string::npos) return found;
  std::size_t start = 0;
  for (;;) {
    auto colon = path_list.find(':', start);
    std::string_view dir = path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    bool usable = entries == PathEntries::All || (!dir.empty() && dir.front() == '/');
    if (usable) {
      std::string candidate(dir.empty() ? std::string_view(".") : dir);  // an empty entry is the current folder
      candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) {
        found.push_back(std::move(candidate));
        if (first_only) break;
      }
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return found;
}

std::string resolve_program(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  if (!path) return name;
  auto found = find_programs(name, path, PathEntries::All, true);
  return found.empty() ? name : found.front();
}

}  // namespace brivane
