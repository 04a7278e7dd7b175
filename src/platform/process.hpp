#pragma once
// The one way the program starts another program without a terminal: git runs, launched apps.
//
// The started program leads a session of its own (hence its own process group and no
// controlling terminal), reads /dev/null as its standard input, writes its standard output and
// error into two pipes of ours, starts with default signal dispositions and an empty signal mask
// (we ignore SIGPIPE; it must not), holds no other descriptor of ours, and runs in the working
// folder the spawn itself sets, so a folder that is gone is a start error.
//
// Two ways to use it: `run_process` for a program that runs to its end (both streams read at once
// until they close), or `Process::start` with a reader thread per pipe for one that keeps running.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/stoppable_fd.hpp"

namespace brivane {

// What to start, built whole before the spawn.
struct ProcessProgram {
  std::string path;                                // a bare name is looked up in PATH
  std::vector<std::string> argv = {};                // argv[0] included; empty: the path alone
  std::optional<std::vector<std::string>> env = {};  // "KEY=value" entries; none: the program's own
  std::optional<std::string> workdir = {};           // else the current folder
  std::size_t pipe_bytes = 0;                        // capacity asked of the output pipes; 0: the system's
};

// The read end of one output stream, for one reader (a thread, or `read_all_output`).
class ProcessPipe : public StoppableFd {
 public:
  using StoppableFd::StoppableFd;
  // Waits for output and takes what is there, up to `size` bytes. The count; 0 at the end of the
  // stream (every holder of the write end closed it) or once stop() was called; -1 with errno.
  long read(std::uint8_t* data, std::size_t size);
};

class Process {
 public:
  // Starts the program. Null with `error` (an errno value) when it cannot start: no such
  // program, working folder missing, not executable.
  static std::unique_ptr<Process> start(const ProcessProgram& program, int& error);
  // A process not yet reaped is killed with its group (SIGKILL) and reaped, so none is left behind.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Also the id of its session and of its process group.
  pid_t pid() const { return pid_; }
  const std::shared_ptr<ProcessPipe>& output() const { return out_; }
  const std::shared_ptr<ProcessPipe>& errors() const { return err_; }

  // Sends the signal to the program's process group; false once the program is reaped (its id
  // may then belong to a stranger) or when the group is gone.
  bool signal_group(int signo);
  // The wait status once the program has ended (reaping it), none while it runs.
  std::optional<int> try_wait();
  // True once the program has ended, without reaping it: its id, and so its group's, stays ours.
  bool has_ended();
  // Waits for the end of the program and reaps it; the wait status. Other threads may signal the
  // group meanwhile.
  int wait();

 private:
  Process(pid_t pid, std::shared_ptr<ProcessPipe> out, std::shared_ptr<ProcessPipe> err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  std::optional<int> reap_locked(int flags);

  pid_t pid_;
  std::shared_ptr<ProcessPipe> out_;
  std::shared_ptr<ProcessPipe> err_;
  std::mutex mutex_;  // guards the reaping against signals sent to a reused id
  std::optional<int> status_;
};

// How much of each stream a run keeps.
struct ProcessOutputLimits {
  std::size_t output_max = SIZE_MAX;  // standard output beyond this ends the reading
  std::size_t errors_keep = SIZE_MAX;  // standard error keeps its last this many bytes
  // Standard output past `output_max` is read and dropped until the stream ends, instead of
  // ending the reading (and the program with it, in run_process).
  bool drain_output = false;
  // Standard error keeps its first `errors_keep` bytes instead of its last.
  bool keep_first_errors = false;
  // The reading (and, in run_process, the program's group) ends once this much time has passed.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
};

struct ProcessOutput {
  std::string output;
  std::string errors;
  bool output_over = false;  // more than `output_max` bytes came; `output` holds the first ones
  bool timed_out = false;    // the time limit ended the reading before both streams ended
};

// Reads both streams at once (one poll over both, so a program that fills one pipe while we wait
// on the other never stalls) until both end, or until standard output goes past its bound.
ProcessOutput read_all_output(Process& process, const ProcessOutputLimits& limits = {});

struct ProcessRun {
  int start_error = 0;  // errno value of a failed start; then nothing else is set
  int status = 0;       // wait status
  std::string output;
  std::string errors;
  bool output_over = false;
  bool timed_out = false;  // still running at the time limit: its group was ended
  // Ended by itself with exit code 0.
  bool succeeded() const;
};

// Starts the program, reads both streams to their end and reaps it. When standard output goes
// past its bound (unless drained) or the time limit passes, the program's group is ended
// (SIGTERM, then SIGKILL after a short grace).
ProcessRun run_process(const ProcessProgram& program, const ProcessOutputLimits& limits = {});

// Starts the program without waiting for it (a desktop opener, say); a thread of its own reaps it
// when it ends. 0, or the errno value of a failed start.
int start_unwaited(const ProcessProgram& program);

}  // namespace brivane
