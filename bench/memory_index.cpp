// Indexing speed of the code memory: a full run, an unchanged re-run and a run after a few edits,
// over a real source tree and a generated one, beside universal-ctags over the same files.
//
//   bench_memory_index [folder ...]     default: the front end's node_modules and a generated tree
//   bench_memory_index --generate DIR N  only writes the generated tree of N files into DIR
//
// Prints files/s, MB/s, database size / source size, the re-run time, and the ratio to ctags; each
// timing is the best of two runs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/load_average.hpp"
#include "memory/indexer.hpp"
#include "memory/memory_db.hpp"
#include "memory/workspace_walk.hpp"
#include "platform/allocator.hpp"

namespace fs = std::filesystem;
using namespace brivane::memory;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds (user + system) of this process so far: steadier than wall time on a busy machine.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// The machine's load average over the last minute (the figures mean little on a busy machine).
std::uint64_t db_bytes(const fs::path& db) {
  std::uint64_t n = 0;
  for (auto suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    auto size = fs::file_size(db.string() + suffix, ec);
    if (!ec) n += size;
  }
  return n;
}

// A tree of `count` source files in several languages, about 6 KB each, shaped like real code:
// a declaration every 350-450 bytes (this project's C++ has one per ~250 bytes, its TypeScript
// one per ~500, the front end's node_modules one per ~950), with bodies, comments and imports.
void generate_tree(const fs::path& root, int count) {
  auto n = [](int v) { return std::to_string(v); };
  for (int i = 0; i < count; ++i) {
    auto dir = root / ("pkg" + n(i % 200)) / ("mod" + n(i % 7));
    fs::create_directories(dir);
    std::string text;
    std::string ext;
    switch (i % 4) {
      case 0:
        ext = ".ts";
        text = "import { util" + n(i) + " } from '../mod" + n((i + 1) % 7) + "/f" + n(i + 1) +
               "'\nimport React from 'react'\nimport { useState, useEffect } from 'react'\n\n"
               "export interface Options" + n(i) + " {\n  limit: number;\n  label: string;\n}\n\n";
        for (int k = 0; k < 14; ++k)
          text += "// Collects the values of one request and hands them to the next stage; the count\n"
                  "// decides how many of them are kept.\n"
                  "export function handler" + n(k) + "(request: Request, count: number): number {\n"
                  "  const values: number[] = [];\n"
                  "  for (let index = 0; index < count; index++) {\n"
                  "    const value = request.body.length * index + " + n(k) + ";\n"
                  "    if (value % 3 === 0) continue;\n"
                  "    values.push(value);\n"
                  "  }\n"
                  "  return values.reduce((sum, v) => sum + v, 0);\n"
                  "}\n\n";
        break;
      case 1:
        ext = ".py";
        text = "import os\nimport json\nfrom typing import List, Optional\n\n\nclass Service" + n(i) + ":\n"
               "    \"\"\"Keeps the state of one service and answers its requests.\"\"\"\n\n";
        for (int k = 0; k < 15; ++k)
          text += "    def method_" + n(k) + "(self, items: List[int], limit: Optional[int] = None) -> int:\n"
                  "        \"\"\"Adds the items up to the limit, skipping the negative ones.\"\"\"\n"
                  "        total = 0\n"
                  "        for index, item in enumerate(items):\n"
                  "            if limit is not None and index >= limit:\n"
                  "                break\n"
                  "            if item < 0:\n"
                  "                continue\n"
                  "            total += item * " + n(k) + "\n"
                  "        return total\n\n";
        break;
      case 2:
        ext = ".rs";
        text = "use std::collections::HashMap;\nuse std::fmt;\n\n/// The state of one worker.\npub struct State" + n(i) +
               " {\n    map: HashMap<String, u32>,\n    limit: usize,\n}\n\n";
        for (int k = 0; k < 15; ++k)
          text += "/// Sums the weighted inputs below the limit.\n"
                  "pub fn compute_" + n(k) + "(input: &[u32], limit: usize) -> u32 {\n"
                  "    let mut total = 0u32;\n"
                  "    for (index, value) in input.iter().enumerate() {\n"
                  "        if index >= limit {\n"
                  "            break;\n"
                  "        }\n"
                  "        total = total.wrapping_add(value * " + n(k) + ");\n"
                  "    }\n"
                  "    total\n"
                  "}\n\n";
        break;
      default:
        ext = ".md";
        text = "# Notes on module " + n(i) + "\n\n";
        for (int k = 0; k < 14; ++k)
          text += "## Section " + n(k) + "\n\nSome prose about the design of part " + n(k) +
                  ", its inputs and its outputs, written for people who maintain it. It says what the part\n"
                  "expects from its callers, what it promises in return, and which of its limits were chosen on\n"
                  "purpose. The last paragraph lists what is left to do and who asked for it.\n\n"
                  "- keep the inputs small\n- answer within a second\n- log nothing secret\n\n";
    }
    std::ofstream(dir / ("f" + n(i) + ext)) << text;
  }
}

struct Figures {
  std::uint64_t files = 0, bytes = 0;
};

// The files a run admits, as a list for ctags.
Figures admitted_files(const fs::path& db_path, const fs::path& root, const fs::path& list) {
  Figures f;
  auto db = open_index_connection(db_path);
  auto q = db->prepare("SELECT path,size FROM files");
  std::ofstream out(list);
  while (q->next()) {
    out << (root / std::string(q->text(0))).string() << "\n";
    ++f.files;
    f.bytes += static_cast<std::uint64_t>(q->integer(1));
  }
  return f;
}

double run_ctags(const fs::path& list, const fs::path& out) {
  auto start = Clock::now();
  std::string cmd = "ctags --fields=+n -f '" + out.string() + "' -L '" + list.string() + "' 2>/dev/null";
  int rc = std::system(cmd.c_str());
  double t = seconds_since(start);
  return rc == 0 ? t : -1;
}

// The bytes of the files a process holds open after removing them (SQLite's temporary files).
std::uint64_t removed_open_bytes(pid_t pid) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(fd.path(), ec);
    if (ec || target.string().find(" (deleted)") == std::string::npos) continue;
    struct stat st {};
    if (::stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) n += static_cast<std::uint64_t>(st.st_size);
  }
  return n;
}

// A first index in a child process: its peak memory (resident set) and the peak disk use of the
// database, its journal or log and its temporary files while it runs, sampled every 10 ms.
struct ChildRun {
  bool ok = false;
  double seconds = 0, peak_rss_mb = 0;
  std::uint64_t peak_disk = 0;
};

ChildRun first_index_in_child(const MemoryIndexConfig& config) {
  ChildRun out;
  for (auto suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(config.db_path.string() + suffix);
  auto t0 = Clock::now();
  pid_t child = ::fork();
  if (child == 0) ::_exit(index_workspace(config).ok() ? 0 : 1);
  int status = 0;
  rusage usage{};
  for (;;) {
    out.peak_disk = std::max(out.peak_disk, db_bytes(config.db_path) + removed_open_bytes(child));
    pid_t done = ::wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    ::usleep(10000);
  }
  out.seconds = seconds_since(t0);
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.peak_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  return out;
}

// Where the database's bytes go: each table and index, its pages' size and how full they are.
void print_breakdown(const fs::path& db_path) {
  auto db = open_index_connection(db_path);
  if (!db) return;
  auto q = db->prepare(
      "SELECT name,sum(pgsize),sum(payload),sum(unused),count(*) FROM dbstat GROUP BY name ORDER BY 2 DESC");
  if (!q) {
    std::printf("  (no dbstat: %s)\n", q.error().c_str());
    return;
  }
  std::printf("  %-28s %10s %8s %6s\n", "table or index", "MB", "payload", "fill");
  while (q->next()) {
    double size = static_cast<double>(q->integer(1));
    if (size < 1e6) continue;
    std::printf("  %-28s %10.1f %7.0f%% %5.0f%%\n", std::string(q->text(0)).c_str(), size / 1e6,
                100.0 * static_cast<double>(q->integer(2)) / size,
                100.0 * (1 - static_cast<double>(q->integer(3)) / size));
  }
  auto free_pages = db->prepare("SELECT freelist_count*page_size FROM pragma_freelist_count, pragma_page_size");
  if (free_pages && free_pages->next())
    std::printf("  %-28s %10.1f\n", "(free pages)", static_cast<double>(free_pages->integer(0)) / 1e6);
}

// Each timing is the best of kRounds: on a shared machine one run can be slowed by others' work.
constexpr int kRounds = 2;

void bench_tree(const std::string& label, const fs::path& root, const fs::path& work) {
  auto db_path = work / (label + ".sqlite3");
  MemoryIndexConfig config{"bench", fs::canonical(root), db_path, 1024 * 1024};

  double full_s = 1e9, full_cpu = 0, rerun_s = 1e9;
  Result<IndexRefreshSummary> full = Error{"not run"}, again = Error{"not run"};
  for (int round = 0; round < kRounds; ++round) {
    for (auto suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    full = index_workspace(config);
    double wall = seconds_since(t0), cpu = cpu_seconds() - c0;
    if (!full) {
      std::printf("%s: index failed: %s\n", label.c_str(), full.error().c_str());
      return;
    }
    if (wall < full_s) {
      full_s = wall;
      full_cpu = cpu;
    }
    for (int k = 0; k < kRounds; ++k) {
      auto t1 = Clock::now();
      again = index_workspace(config);
      rerun_s = std::min(rerun_s, seconds_since(t1));
    }
  }
  // Once more in a child process, for its peak memory and disk.
  auto child = first_index_in_child(config);
  auto list = work / (label + ".files");
  auto figures = admitted_files(db_path, config.workspace_root, list);

  double ctags_s = -1;
  for (int round = 0; round < kRounds; ++round) {
    double t = run_ctags(list, work / (label + ".tags"));
    if (t > 0 && (ctags_s < 0 || t < ctags_s)) ctags_s = t;
  }


  double mb = figures.bytes / 1e6;
  std::printf("\n== %s (%s), load average %s, best of %d runs\n", label.c_str(), root.c_str(),
              brivane::testing::load_average().c_str(), kRounds);
  std::printf("  walked %llu files, admitted %llu files, %.1f MB of text\n",
              static_cast<unsigned long long>(full->scanned), static_cast<unsigned long long>(figures.files), mb);
  std::printf("  full index:      %7.3f s  %8.0f files/s  %6.1f MB/s  (%.3f s of CPU on all threads)\n", full_s,
              figures.files / full_s, mb / full_s, full_cpu);
  std::printf("  unchanged rerun: %7.3f s  (%.1fx faster than the full run; indexed %llu, unchanged %llu)\n",
              rerun_s, full_s / rerun_s, static_cast<unsigned long long>(again->indexed),
              static_cast<unsigned long long>(again->unchanged));
  auto final_bytes = db_bytes(db_path);
  std::printf("  database / source: %.2f (%.1f MB)\n", final_bytes / 1e6 / mb, final_bytes / 1e6);
  if (child.ok) {
    std::printf("  first index in a child: %.3f s, peak resident memory %.0f MB (goal <= 1024)\n", child.seconds,
                child.peak_rss_mb);
    std::printf("  peak disk during the run (database + journal or log + temporary files): %.1f MB = %.2fx the "
                "final database (goal <= 1.3)\n",
                child.peak_disk / 1e6, static_cast<double>(child.peak_disk) / static_cast<double>(final_bytes));
  } else {
    std::printf("  first index in a child: failed\n");
  }
  if (ctags_s > 0)
    std::printf("  universal-ctags: %7.3f s  %6.1f MB/s  -> index speed / ctags speed = %.2f\n", ctags_s, mb / ctags_s,
                ctags_s / full_s);
  else
    std::printf("  universal-ctags: not available\n");
  print_breakdown(db_path);
}

}  // namespace

int main(int argc, char** argv) {
  brivane::platform::tune_allocator();
  // Each line as it is printed: the large trees take minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    generate_tree(argv[2], std::atoi(argv[3]));
    return 0;
  }
  // A folder of this process's own: two benchmarks at once must not remove each other's files.
  auto work = fs::temp_directory_path() / ("brivane-bench-memory-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<std::pair<std::string, fs::path>> trees;
  for (int i = 1; i < argc; ++i) trees.emplace_back(fs::path(argv[i]).filename().string(), argv[i]);
  if (trees.empty()) {
    fs::path modules = fs::path(BRIVANE_SOURCE_DIR) / "ui" / "node_modules";
    if (fs::exists(modules)) trees.emplace_back("node_modules", modules);
    auto generated = work / "generated";
    generate_tree(generated, 20000);
    // The new files on disk before anything reads them: the kernel's writing them back would
    // otherwise compete with whichever run comes first.
    ::sync();
    trees.emplace_back("generated-20000", generated);
    // Dense C++ that the build installs.
    if (fs::is_directory("/usr/include/boost")) trees.emplace_back("boost", "/usr/include/boost");
    // Past every size threshold of the indexer: many batches, a rollback journal.
    auto large = work / "generated-large";
    generate_tree(large, 100000);
    ::sync();
    trees.emplace_back("generated-100000", large);
  }
  for (const auto& [label, root] : trees) bench_tree(label, root, work);
  fs::remove_all(work);
  return 0;
}
