#pragma once
// The platform's pseudo terminal: a terminal pair, one program started on its far side as the
// leader of a session of its own, input and size on the near side, a separate output handle for a
// reader thread, and the end of everything that runs in the session.
//
// Every descriptor is close-on-exec; the started program gets the far side as its standard input,
// output and error and nothing else.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stoppable_fd.hpp"

namespace brivane {

// What to start on the terminal, built whole before the process is forked.
struct PtyProgram {
  std::string path;                    // the program file handed to execve
  std::vector<std::string> argv;       // argv[0] included
  std::vector<std::string> env;        // "KEY=value" entries, in this order
  std::optional<std::string> workdir;  // else the current folder
};

// The output side, for one reader thread: a descriptor of its own and a stop switch.
class PtyOutput : public StoppableFd {
 public:
  using StoppableFd::StoppableFd;
  // Waits for output, then takes all the terminal holds, up to `size` bytes, without waiting
  // again (the kernel hands a pseudo terminal's output over in pieces of a few KiB; one message
  // per piece would cost the page ten times the messages). The count; 0 at the end of the output
  // (every holder of the far side closed it, or stop() was called); -1 with errno on a read error.
  long read(std::uint8_t* data, std::size_t size);
};

// How long a program asked to end (SIGTERM) gets before SIGKILL: terminals and launched apps.
inline constexpr std::chrono::milliseconds kEndGrace{1500};

class Pty {
 public:
  // Opens a terminal pair of rows x cols cells (pixel size 0). Null with `error` (an errno
  // value) on failure.
  static std::unique_ptr<Pty> open(std::uint16_t rows, std::uint16_t cols, int& error);
  // Ends the session (terminate) when a program was started, then closes both sides.
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Starts the program as the leader of a new session whose controlling terminal is this one,
  // then closes the far side here. 0 when the program runs, else the errno value of the step that
  // failed in the child (working folder, exec) or in the fork; a failed child is reaped.
  int spawn(const PtyProgram& program);
  pid_t child() const { return child_; }

  // The near side, non-blocking: poll it for POLLOUT and write what it takes.
  int input_fd() const { return master_; }
  // Writes what the terminal takes now: the count (0 when it takes nothing now), -1 with errno.
  long write_some(const std::uint8_t* data, std::size_t size);
  // Sets the size in cells (pixel size 0); 0 or the errno value.
  int resize(std::uint16_t rows, std::uint16_t cols);

  // A reader of the output with its own descriptor; null with `error` set on failure.
  std::shared_ptr<PtyOutput> output(int& error);

  // Ends every process of the started program's session: SIGHUP and SIGTERM (and SIGCONT for
  // stopped jobs), then SIGKILL to what is left after `grace`; reaps the program. Idempotent.
  void terminate(std::chrono::milliseconds grace = kEndGrace);

 private:
  Pty(int master, int slave) : master_(master), slave_(slave) {}
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
};

// Looks a bare program name up in the folders of PATH (an executable regular file); a name
// with a '/' is returned unchanged, and so is a name found nowhere.
std::string resolve_program(const std::string& name);

enum class PathEntries {
  All,           // an empty entry is the current folder, a relative one is taken from it
  AbsoluteOnly,  // empty and relative entries are skipped
};

// Every executable regular file (links followed) named `name` in the folders of a PATH-style list,
// in the list's order, each path as found (a link stays the link); only the first with
// `first_only`. A name with a '/' finds nothing.
std::vector<std::string> find_programs(const std::string& name, std::string_view path_list, PathEntries entries,
                                       bool first_only = false);

// True when the path names an executable regular file.
bool is_executable_file(const std::string& path);

}  // namespace brivane
