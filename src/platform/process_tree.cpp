#include "platform/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace brivane {

namespace {

constexpr std::chrono::seconds kKillSettle{2};

struct ProcEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';
  unsigned long long start_time = 0;
};

std::optional<ProcEntry> read_entry(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The name between parentheses may hold anything; the fields start after the last ')'.
  std::string text(buf, static_cast<std::size_t>(n));
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcEntry e;
  e.pid = pid;
  const char* p = text.c_str() + close + 2;
  e.state = *p;
  // Field 3 is the state; ppid is 4, pgrp 5, starttime 22.
  char* end = nullptr;
  p += 1;
  for (int field = 4; field <= 22; ++field) {
    unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p) return std::nullopt;
    if (field == 4) e.parent = static_cast<pid_t>(v);
    if (field == 5) e.group = static_cast<pid_t>(v);
    if (field == 22) e.start_time = v;
    p = end;
  }
  return e;
}

std::vector<ProcEntry> all_entries() {
  std::vector<ProcEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    if (auto e = read_entry(static_cast<pid_t>(std::strtol(d->d_name, nullptr, 10)))) out.push_back(*e);
  }
  ::closedir(proc);
  return out;
}

// The live descendants of `root` outside its group, with those already known.
void find_strays(pid_t root, const std::vector<ProcEntry>& entries, std::vector<TreeEnding::Stray>& strays) {
  std::multimap<pid_t, const ProcEntry*> children;
  for (const auto& e : entries) children.emplace(e.parent, &e);
  std::vector<pid_t> todo = {root};
  for (std::size_t i = 0; i < todo.size(); ++i) {
    auto [b, e] = children.equal_range(todo[i]);
    for (auto it = b; it != e; ++it) {
      const ProcEntry& child = *it->second;
      todo.push_back(child.pid);
      if (child.group == root || child.state == 'Z') continue;
      bool known = false;
      for (const auto& s : strays) known = known || (s.pid == child.pid && s.start_time == child.start_time);
      if (!known) strays.push_back({child.pid, child.start_time});
    }
  }
}

bool stray_alive(const TreeEnding::Stray& s) {
  auto e = read_entry(s.pid);
  return e && e->start_time == s.start_time && e->state != 'Z';
}

void signal_strays(const std::vector<TreeEnding::Stray>& strays, int signo) {
  for (const auto& s : strays)
    if (stray_alive(s)) ::kill(s.pid, signo);
}

// True while any process of the tree other than an ended leader lives.
bool tree_alive(TreeEnding& ending) {
  pid_t leader = ending.process->pid();
  if (!ending.process->has_ended()) return true;
  for (const auto& e : all_entries())
    if (e.group == leader && e.pid != leader && e.state != 'Z') return true;
  for (const auto& s : ending.strays)
    if (stray_alive(s)) return true;
  return false;
}

}  // namespace

TreeEnding begin_ending_tree(std::shared_ptr<Process> process) {
  TreeEnding ending{std::move(process), {}};
  find_strays(ending.process->pid(), all_entries(), ending.strays);
  for (int signo : {SIGTERM, SIGCONT}) {
    ending.process->signal_group(signo);
    signal_strays(ending.strays, signo);
  }
  return ending;
}

void finish_ending_tree(TreeEnding& ending, std::chrono::steady_clock::time_point deadline) {
  while (tree_alive(ending)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // Strays started since the first look are ended too, while the leader still holds its id.
      find_strays(ending.process->pid(), all_entries(), ending.strays);
      ending.process->signal_group(SIGKILL);
      signal_strays(ending.strays, SIGKILL);
      // A killed process is gone only once the kernel has run its exit; the caller is told the
      // tree has ended after that (bounded: one stuck in the kernel is not waited for forever).
      auto killed_by = std::chrono::steady_clock::now() + kKillSettle;
      while (tree_alive(ending) && std::chrono::steady_clock::now() < killed_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ending.process->wait();
}

void end_tree(std::shared_ptr<Process> process, std::chrono::milliseconds grace) {
  auto ending = begin_ending_tree(std::move(process));
  finish_ending_tree(ending, std::chrono::steady_clock::now() + grace);
}

}  // namespace brivane
