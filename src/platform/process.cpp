#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/page_allocator.hpp"
#include "platform/pty.hpp"

extern char** environ;

namespace brivane {

namespace {

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// The file to hand to posix_spawn: an absolute path, so that the working folder set by the spawn
// never decides which program runs (a repository holding its own "git" must not be it). Empty
// when a bare name is found nowhere in PATH.
std::string program_file(const std::string& name) {
  std::string found = resolve_program(name);
  if (found.find('/') == std::string::npos) return {};
  if (found.front() == '/') return found;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(found, ec);
  return ec ? found : absolute.string();
}

// A pipe whose read end is ours (non-blocking, close-on-exec) and whose write end goes to the child.
int open_pipe(int& read_end, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end = fds[0];
  write_end = fds[1];
  int flags = ::fcntl(read_end, F_GETFL);
  if (flags < 0 || ::fcntl(read_end, F_SETFL, flags | O_NONBLOCK) < 0) {
    int err = errno;
    close_fd(read_end);
    close_fd(write_end);
    return err;
  }
  return 0;
}

std::shared_ptr<ProcessPipe> pipe_reader(int fd, int& error) {
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    error = errno;
    close_fd(fd);
    return nullptr;
  }
  return std::make_shared<ProcessPipe>(fd, stop);
}

// Appends to the kept tail of a stream: at most `keep` bytes survive, trimmed in halves so a
// long stream is not moved on every read.
void append_tail(std::string& kept, const char* data, std::size_t size, std::size_t keep) {
  kept.append(data, size);
  if (keep != SIZE_MAX && kept.size() > 2 * keep) kept.erase(0, kept.size() - keep);
}

}  // namespace

long ProcessPipe::read(std::uint8_t* data, std::size_t size) {
  // Output that is there already is taken without waiting first: a program printing fast keeps
  // the pipe full, and a poll before every read would double the system calls.
  if (!stop_asked_.load(std::memory_order_relaxed)) {
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
  for (;;) {
    Wait w = wait_readable();
    if (w == Wait::stopped) return 0;
    if (w == Wait::failed) return -1;
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

std::unique_ptr<Process> Process::start(const ProcessProgram& program, int& error) {
  std::string file = program_file(program.path);
  if (file.empty()) {
    error = ENOENT;
    return nullptr;
  }
  std::vector<char*> argv;
  for (const auto& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.path.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (program.env) {
    for (const auto& e : *program.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  int out_read = -1, out_write = -1, err_read = -1, err_write = -1;
  if ((error = open_pipe(out_read, out_write))) return nullptr;
  if ((error = open_pipe(err_read, err_write))) {
    close_fd(out_read);
    close_fd(out_write);
    return nullptr;
  }
  if (program.pipe_bytes > 0) {
    // Best effort: a pipe the system will not grow keeps its size.
    (void)::fcntl(out_write, F_SETPIPE_SZ, static_cast<int>(program.pipe_bytes));
    (void)::fcntl(err_write, F_SETPIPE_SZ, static_cast<int>(program.pipe_bytes));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write, 1);  // dup2 leaves 1 and 2 inheritable
  posix_spawn_file_actions_adddup2(&actions, err_write, 2);
  if (program.workdir) posix_spawn_file_actions_addchdir_np(&actions, program.workdir->c_str());
  // Whatever another thread opened without close-on-exec does not reach the program either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), program.env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(out_write);
  close_fd(err_write);
  if (rc != 0) {
    close_fd(out_read);
    close_fd(err_read);
    error = rc;
    return nullptr;
  }

  std::unique_ptr<Process> process(new Process(pid, nullptr, nullptr));
  process->out_ = pipe_reader(out_read, error);
  if (!process->out_) {
    close_fd(err_read);
    return nullptr;  // the destructor kills and reaps the program
  }
  process->err_ = pipe_reader(err_read, error);
  if (!process->err_) return nullptr;
  error = 0;
  return process;
}

Process::~Process() {
  std::lock_guard lock(mutex_);
  if (status_) return;
  ::kill(-pid_, SIGKILL);
  reap_locked(0);
}

std::optional<int> Process::reap_locked(int flags) {
  if (status_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = status;
  else if (r < 0) status_ = 0;  // not our child any more (ECHILD): nothing left to reap
  return status_;
}

bool Process::signal_group(int signo) {
  std::lock_guard lock(mutex_);
  if (status_) return false;
  return ::kill(-pid_, signo) == 0;
}

std::optional<int> Process::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_locked(WNOHANG);
}

bool Process::has_ended() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid_;
}

int Process::wait() {
  // Wait without reaping, so the id stays ours while other threads may still signal the group;
  // the reaping itself happens under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  return *reap_locked(0);
}

ProcessOutput read_all_output(Process& process, const ProcessOutputLimits& limits) {
  using Clock = std::chrono::steady_clock;
  ProcessOutput result;
  ProcessPipe* pipes[2] = {process.output().get(), process.errors().get()};
  bool open[2] = {true, true};
  std::optional<Clock::time_point> deadline;
  if (limits.time_limit) deadline = Clock::now() + *limits.time_limit;
  char buf[65536];
  // Output grows in blocks taken from the system and given back as soon as a larger one replaces
  // them, then is copied once into a block of its exact size: a read of megabytes (a diff) leaves
  // no freed blocks of its growth behind in the heap.
  std::basic_string<char, std::char_traits<char>, platform::PageAllocator<char>> output;
  while (open[0] || open[1]) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = {open[i] ? pipes[i]->fd() : -1, POLLIN, 0};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    int r = ::poll(fds, 2, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !fds[i].revents) continue;
      ssize_t n = ::read(pipes[i]->fd(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        open[i] = false;
        continue;
      }
      auto size = static_cast<std::size_t>(n);
      if (i == 1) {
        if (!limits.keep_first_errors) {
          append_tail(result.errors, buf, size, limits.errors_keep);
        } else if (result.errors.size() < limits.errors_keep) {
          result.errors.append(buf, std::min(size, limits.errors_keep - result.errors.size()));
        }
        continue;
      }
      std::size_t room = limits.output_max - output.size();
      if (size > room) {
        output.append(buf, room);
        result.output_over = true;
        if (limits.drain_output) continue;
        open[0] = open[1] = false;
        break;
      }
      output.append(buf, size);
    }
  }
  result.output.assign(output.data(), output.size());
  if (!limits.keep_first_errors && limits.errors_keep != SIZE_MAX && result.errors.size() > limits.errors_keep)
    result.errors.erase(0, result.errors.size() - limits.errors_keep);
  return result;
}

bool ProcessRun::succeeded() const { return start_error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

ProcessRun run_process(const ProcessProgram& program, const ProcessOutputLimits& limits) {
  ProcessRun run;
  auto process = Process::start(program, run.start_error);
  if (!process) return run;
  auto output = read_all_output(*process, limits);
  if (output.output_over && !limits.drain_output) process->signal_group(SIGKILL);
  if (output.timed_out) {
    // A program that ended while something it started still holds the pipes did finish in time;
    // what it left behind goes with its group either way.
    run.timed_out = !process->has_ended();
    process->signal_group(SIGTERM);
    auto grace_end = std::chrono::steady_clock::now() + kEndGrace;
    while (!process->has_ended() && std::chrono::steady_clock::now() < grace_end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    process->signal_group(SIGKILL);
  }
  run.status = process->wait();
  run.output = std::move(output.output);
  run.errors = std::move(output.errors);
  run.output_over = output.output_over;
  return run;
}

int start_unwaited(const ProcessProgram& program) {
  int error = 0;
  auto process = Process::start(program, error);
  if (!process) return error;
  std::thread([p = std::shared_ptr<Process>(std::move(process))] { p->wait(); }).detach();
  return 0;
}

}  // namespace brivane
