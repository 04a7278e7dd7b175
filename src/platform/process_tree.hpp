#pragma once
// Ending a started program and everything it started: its process group, plus the descendants
// that left the group for one of their own (found through the parent links in /proc). SIGTERM
// first, SIGKILL to what is left after the grace, then the program is reaped.
//
// The group is signalled only while its leader is not reaped (an ended leader is kept as a zombie
// until the end, so its id, and the group's, cannot be reused meanwhile); a stray descendant only
// while its start time still matches the one seen.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/process.hpp"

namespace brivane {

struct TreeEnding {
  struct Stray {
    pid_t pid;
    unsigned long long start_time;  // clock ticks after boot, as /proc gives it
  };
  std::shared_ptr<Process> process;
  std::vector<Stray> strays;
};

// Sends SIGTERM (and SIGCONT, for stopped jobs) to the tree. Returns at once.
TreeEnding begin_ending_tree(std::shared_ptr<Process> process);
// Waits until nothing of the tree lives, at most until `deadline`; then SIGKILL to what is left
// (strays found meanwhile included), a short wait until it is gone, and the program is reaped.
void finish_ending_tree(TreeEnding& ending, std::chrono::steady_clock::time_point deadline);
// Both, with the given grace.
void end_tree(std::shared_ptr<Process> process, std::chrono::milliseconds grace);

}  // namespace brivane
