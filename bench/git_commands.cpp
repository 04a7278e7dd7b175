// Speed and memory of the git commands through the headless host, beside git itself.
//
//   git_status on a generated repository of 50,000 tracked files (2,000 modified, 5,000
//   untracked), against the same git runs made one after another by a shell script; goal: at
//   most 1.2x. Also a small repository, below every size the code cares about.
//   The host's peak RSS after a status of 100,000 untracked files.
//   git_diff of a 200 MB changed file (the answer is bounded at 4 MiB): time and the host's RSS
//   growth; goal under 32 MB.
//
// Each timing is the best of seven runs, the program's and the script's taking turns. Prints the
// load average: figures mean little on a busy machine.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/load_average.hpp"
#include "support/host_client.hpp"
#include "support/proc_status.hpp"

namespace fs = std::filesystem;
using namespace brivane;
using namespace brivane::testing;
using Clock = std::chrono::steady_clock;

namespace {

void sh(const std::string& script, const fs::path& folder) {
  auto run = run_process({.path = "/bin/sh", .argv = {"sh", "-c", script}, .workdir = folder.string()});
  if (!run.succeeded()) {
    std::fprintf(stderr, "set-up failed: %s\n%s\n", script.c_str(), run.errors.c_str());
    std::exit(1);
  }
}

// A repository of `tracked` committed files in folders of 500, `modified` of them changed
// afterwards, and `untracked` new files.
void make_repository(const fs::path& dir, int tracked, int modified, int untracked) {
  fs::create_directories(dir);
  sh("git init -q -b main", dir);
  for (int i = 0; i < tracked; ++i) {
    auto file = dir / ("src" + std::to_string(i / 500)) / ("file" + std::to_string(i) + ".txt");
    if (i % 500 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file) << "line of file " << i << "\n";
  }
  sh("git add -A && git -c user.name=b -c user.email=b@e commit -q -m base", dir);
  for (int i = 0; i < modified; ++i) {
    int n = i * (tracked / std::max(modified, 1));
    std::ofstream(dir / ("src" + std::to_string(n / 500)) / ("file" + std::to_string(n) + ".txt"), std::ios::app) << "more\n";
  }
  for (int i = 0; i < untracked; ++i) {
    auto file = dir / ("new" + std::to_string(i / 500)) / ("n" + std::to_string(i) + ".txt");
    if (i % 500 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file) << "new " << i << "\n";
  }
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return best;
}

// The git runs of one status, as a shell script runs them one after another.
const char* kStatusScript =
    "export GIT_OPTIONAL_LOCKS=0 GIT_TERMINAL_PROMPT=0; d=\"$1\";"
    "git -C \"$d\" rev-parse --is-inside-work-tree >/dev/null;"
    "git -C \"$d\" symbolic-ref --quiet --short HEAD >/dev/null;"
    "git -C \"$d\" rev-parse --abbrev-ref --symbolic-full-name '@{upstream}' >/dev/null 2>&1 ||"
    "  true;"
    "git -C \"$d\" status --porcelain=v1 -z --untracked-files=all >/dev/null";

void status_against_script(HostProcess& host, const std::string& label, const fs::path& repo) {
  // The two take turns, so that a change in the machine's load falls on both alike. The program
  // is timed to its answer's arrival: the script's output is not parsed either.
  double via_host = 1e9, via_script = 1e9;
  for (int round = 0; round < 7; ++round) {
    auto t = Clock::now();
    auto r = host.call("git_status", {{"workdir", repo.string()}}, 120s);
    if (!r.ok) std::fprintf(stderr, "git_status failed: %s\n", r.error().c_str());
    via_host = std::min(via_host, std::chrono::duration<double>(r.received - t).count());
    via_script = std::min(via_script, best_of(1, [&] {
      run_process({.path = "/bin/sh", .argv = {"sh", "-c", kStatusScript, "sh", repo.string()}});
    }));
  }
  std::printf("  %-40s host %7.1f ms   script %7.1f ms   ratio %.2fx (goal <= 1.20x)\n", label.c_str(), via_host * 1e3,
              via_script * 1e3, via_host / via_script);
}

}  // namespace

int main() {
  TempDir dir;
  std::printf("git commands (load average %s)\n", load_average().c_str());
  std::fflush(stdout);
  auto small = dir / "small";
  make_repository(small, 200, 10, 20);
  auto big = dir / "big";
  make_repository(big, 50000, 2000, 5000);
  auto untracked = dir / "untracked";
  make_repository(untracked, 10, 0, 100000);
  auto diff = dir / "diff";
  fs::create_directories(diff);
  sh("git init -q -b main && : > big.txt && git add big.txt && git -c user.name=b -c user.email=b@e commit -q -m e", diff);
  {
    // 200 MB of changed lines.
    std::ofstream out(diff / "big.txt");
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 2'000'000; ++i) out << line;
  }

  HostProcess host;
  host.call("git_status", {{"workdir", small.string()}}, 60s);  // warm: the program's first git run
  std::printf("git_status through the headless host against a shell script of the same git runs\n");
  status_against_script(host, "200 tracked, 10 modified, 20 untracked", small);
  status_against_script(host, "50,000 tracked, 2,000 modified, 5,000 new", big);

  auto before = status_kb(host.pid(), "VmHWM");
  auto t = Clock::now();
  auto r = host.call("git_status", {{"workdir", untracked.string()}}, 300s);
  auto secs = std::chrono::duration<double>(Clock::now() - t).count();
  std::printf("git_status of 100,000 untracked files: %.0f ms, %zu files, host peak RSS %.1f MB (before %.1f MB)\n",
              secs * 1e3, r.ok ? r.value["files"].size() : 0, status_kb(host.pid(), "VmHWM") / 1024.0, before / 1024.0);

  auto rss_before = status_kb(host.pid(), "VmRSS");
  auto hwm_before = status_kb(host.pid(), "VmHWM");
  t = Clock::now();
  auto d = host.call("git_diff", {{"workdir", diff.string()}, {"path", "big.txt"}, {"staged", false}}, 300s);
  secs = std::chrono::duration<double>(Clock::now() - t).count();
  auto growth = std::max(status_kb(host.pid(), "VmHWM") - hwm_before, status_kb(host.pid(), "VmRSS") - rss_before);
  std::printf("git_diff of a 200 MB changed file: %.0f ms, answer %.1f MB, host RSS growth %.1f MB (goal < 32 MB)\n",
              secs * 1e3, d.ok ? d.value.get<std::string>().size() / 1048576.0 : 0.0, growth / 1024.0);
  return 0;
}
